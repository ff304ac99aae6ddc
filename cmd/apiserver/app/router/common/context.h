// One request as the route chains see it: the request, its reply, the values
// the middleware attach (the proven user, the validated token, the work
// deadline) and what the server knows of itself. A context belongs to one
// request on one worker; nothing in it is shared with another request.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/apiserver/app/router/common/long_process.h"
#include "pkg/api/v1/raw_json.h"
#include "util/common/node_env.h"
#include "util/common/node_ip_reader.h"
#include "util/httpserver/request.h"
#include "util/log/budget.h"

namespace quellith::apiserver {
class Interface;
}
namespace quellith::executor {
class Executor;
}
namespace quellith::restful {
class HttpInterface;
class PeerProof;
}  // namespace quellith::restful

namespace quellith::router::common {

// The user whose credentials the request proved.
inline constexpr std::string_view kTokenUserNameKey = "token-user-name";
// The bearer token text as validated; a member forwards it to the leader.
inline constexpr std::string_view kTokenKey = "token";

// The request header that marks a request one server forwarded to another.
// A server never forwards a marked request again.
inline constexpr std::string_view kForwardedHeader = "X-Duzed-Quellith-Forwarded";

// Lines a minute, at most, that callers' requests make the server log
// (their refusals, the routine lines of open routes): a few dozen
// kilobytes of log.
inline constexpr int kCallerLogLines = 100;

// What this server knows of itself, fixed at start.
struct ServerIdentity {
  // The node env file whose NODE_IP is this server's own IP.
  std::string env_file = std::string(util::kNodeEnvFilePath);
  // This server's API port, which every server of a networking shares.
  int api_port = 0;
  // Keeps NODE_IP between reads of an unchanged env file; copies share it.
  std::shared_ptr<const util::NodeIpReader> node_ip_reader =
      std::make_shared<const util::NodeIpReader>();
  // The D-Bus address of the desktop session's bus (the configuration's
  // platform session-bus; empty: the process's DBUS_SESSION_BUS_ADDRESS):
  // its owner is the desktop user, who may change the node as root may.
  std::string session_bus;
  // The log lines that requests make, refusals above all, for the whole
  // server: any caller can repeat a request as often as it likes, so these
  // lines are bounded (kCallerLogLines a minute, then counted); copies
  // share it.
  std::shared_ptr<log::LineBudget> caller_log =
      std::make_shared<log::LineBudget>(kCallerLogLines, std::chrono::minutes(1));
  // Proves this server to other nodes' programs (the server-proof route,
  // as the server at NODE_IP) and makes the servers this one sends a
  // credential to prove themselves: the leader it forwards to, a peer whose
  // token it fetches. Made at start from the administrator password; null
  // only in tests, where the route proves nothing.
  std::shared_ptr<restful::PeerProof> proof;
  // The client of the requests forwarded to the leader: the forwarded
  // marker on each, and `proof` asked of the leader. The engine makes it
  // from `proof` when it is not given.
  std::shared_ptr<const restful::HttpInterface> forwarding;

  // NODE_IP of `env_file` as it is now; fails as GetIPFromLocalConfig.
  Result<std::string> NodeIp() const { return node_ip_reader->Get(env_file); }
};

// A reply's data: its JSON text, or a kept text that many replies share (a
// listing's encoding), which is sent as it is kept instead of copied into
// each reply. When `shared` is set, `text` is not read.
struct ReplyData : v1::RawJson {
  std::shared_ptr<const std::string> shared;

  ReplyData(v1::RawJson owned = {}) : v1::RawJson(std::move(owned)) {}  // NOLINT: implicit
  static ReplyData Shared(std::shared_ptr<const std::string> kept) {
    ReplyData data;
    data.shared = std::move(kept);
    return data;
  }
};

class RequestContext {
 public:
  RequestContext(const httpserver::Request& request, httpserver::Response& response,
                 std::shared_ptr<const apiserver::Interface> api, const ServerIdentity& identity,
                 executor::Executor& executor)
      : request_(request),
        response_(response),
        api_(std::move(api)),
        identity_(identity),
        executor_(executor) {}

  const httpserver::Request& request() const { return request_; }
  httpserver::Response& response() { return response_; }
  const apiserver::Interface& api() const { return *api_; }
  // The facade for work that may outlive the request (it runs on past the
  // request deadline): holding it keeps the services alive until the work ends.
  std::shared_ptr<const apiserver::Interface> shared_api() const { return api_; }
  const ServerIdentity& identity() const { return identity_; }
  // The server's one bounded executor: fan-outs and work that may outlive
  // the request (RunningLongProcessWithTimeOut) run on it.
  executor::Executor& executor() const { return executor_; }

  // The request context keys.
  void Set(std::string_view key, std::string value) { keys_[std::string(key)] = std::move(value); }
  std::optional<std::string> Get(std::string_view key) const {
    auto found = keys_.find(key);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
  }

  // The work deadline of a request whose chain holds the timeout middleware.
  std::optional<Deadline> deadline;

  // Answers with the success envelope and `data`.
  void Ok(ReplyData data, std::string_view duration = "");
  // Answers with the success envelope and a text as data.
  void OkText(std::string_view text, std::string_view duration = "");
  // Answers with the failure envelope (status 200, the code, the text).
  void Error(std::string_view message, std::string_view duration = "", int code = -1);
  // Answers as Error does and logs the message at error level within the
  // server's budget of callers' lines (ServerIdentity::caller_log). A quick
  // try that is to be done again (nowait::Deferred) logs nothing.
  void Refuse(std::string_view message, std::string_view duration = "", int code = -1);

  // True once the chain must stop: a middleware refused the request.
  bool aborted() const { return aborted_; }
  // Refuses the request as Refuse does and stops the chain.
  void AbortWithError(std::string_view message);

 private:
  const httpserver::Request& request_;
  httpserver::Response& response_;
  std::shared_ptr<const apiserver::Interface> api_;
  const ServerIdentity& identity_;
  executor::Executor& executor_;
  std::map<std::string, std::string, std::less<>> keys_;
  bool aborted_ = false;
};

}  // namespace quellith::router::common
