// Keeps a listener's member addresses (util/httpserver) in step with the
// member table of the node's own API server, so that every program of the
// node keeps room for the networking's members on its ports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/clientset/networking_client.h"
#include "util/httpserver/member_addresses.h"
#include "util/httpserver/server.h"
#include "util/result/result.h"

namespace quellith::clientset {

// How often the member table is read again.
inline constexpr std::chrono::seconds kMemberWatchPeriod{3};

// The addresses that count as members whatever the table holds: the node's
// own IP (when given) and the loopback addresses, from which the node's own
// programs call. Any local account can call from them too, so a listener
// gives such a caller a member's room only when its socket is the node's
// own programs' (see httpserver::MemberAddresses).
std::vector<std::string> OwnAddresses(const std::string& node_ip);

class MemberWatch {
 public:
  // Reads the member list (GET networking/nodes, which needs no token) of
  // the API server `client` names, at once and then every `period` on a
  // thread of its own, and puts every member row's IP and `always` into
  // `members`; `always` are this node's own addresses (ReplaceOwn). A read that fails leaves the
  // addresses as they were: a member is never dropped because its own API server was busy.
  MemberWatch(NetworkingClient client, std::shared_ptr<httpserver::MemberAddresses> members,
              std::vector<std::string> always,
              std::chrono::milliseconds period = kMemberWatchPeriod);
  ~MemberWatch();  // stops the thread
  MemberWatch(const MemberWatch&) = delete;
  MemberWatch& operator=(const MemberWatch&) = delete;

  // One read; fails with the request's error (the addresses unchanged).
  Outcome Refresh();

 private:
  void Loop();

  const NetworkingClient client_;
  const std::shared_ptr<httpserver::MemberAddresses> members_;
  const std::vector<std::string> always_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  // One refresh at a time, read and replace together: a slow refresh that
  // read an older table can never replace a newer one read after it.
  std::mutex refresh_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// A daemon's heartbeat listener that keeps room for the networking's
// members, with the watch that tells it who they are. The watch goes first.
struct MemberHeartbeat {
  std::unique_ptr<httpserver::Server> server;
  std::unique_ptr<MemberWatch> watch;
};

// util::RunHeartbeatService on `address`, its member addresses read from
// the API server at `node_ip`:`api_port` (the node's own), `node_ip` and
// loopback always among them. Fails as RunHeartbeatService does.
Result<MemberHeartbeat> RunMemberHeartbeat(std::string_view address, const std::string& node_ip,
                                           int api_port);

}  // namespace quellith::clientset
