// A loopback HTTP server for tests of the clients and the stub peers: it
// records every request (method, path, raw query, body, Authorization
// header) and answers each path with a reply set by the test, by default a
// success envelope with null data, or through a responder of the test's
// own. The one recorder of the tests. Header-only; include it from tests
// only (it pulls in cpp-httplib).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/restful/peer_proof.h"
#include "util/restful/testing/server_thread.h"

namespace quellith::clientset::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;                               // raw, as sent, without "?"
  std::multimap<std::string, std::string> params;  // the query as the server decodes it
  std::string body;
  std::string authorization;  // "" when the header was not sent
  bool has_authorization = false;
  std::string remote_addr;  // the peer address the server saw
  // Rises with every request any RecordingServer of the process records, so
  // tests can tell the order of requests to different servers.
  uint64_t sequence = 0;
};

inline std::atomic<uint64_t>& RequestSequence() {
  static std::atomic<uint64_t> sequence{0};
  return sequence;
}

// A success envelope carrying `data_json` (any JSON text) as "data".
inline std::string OkEnvelope(const std::string& data_json) {
  return R"({"code":0,"success":true,"message":"","data":)" + data_json + R"(,"duration":""})";
}

// A failure envelope with the code and the message (plain text, no quotes).
inline std::string ErrorEnvelope(int code, const std::string& message) {
  return R"({"code":)" + std::to_string(code) + R"(,"success":false,"message":")" + message +
         R"(","data":null,"duration":""})";
}

class RecordingServer {
 public:
  // Listens on host (a loopback address) at `port`, 0 for a free one; ok()
  // tells whether binding worked.
  explicit RecordingServer(const std::string& host = "127.0.0.1", int port = 0) {
    auto server = std::make_unique<httplib::Server>();
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      Handle(request, response);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    const std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                ":" + std::to_string(port);
    auto started = restful::testing::ServerThread::Start(std::move(server), address, "test-server");
    if (started) thread_ = std::move(*started);
  }

  bool ok() const { return thread_ != nullptr; }
  int port() const { return thread_->port(); }
  void Stop() { thread_->Stop(); }

  // Answers `path` with this status and body from now on.
  void Reply(const std::string& path, int status, std::string body,
             std::string content_type = "application/json") {
    std::lock_guard lock(mutex_);
    replies_[path] = {status, std::move(body), std::move(content_type)};
  }
  // Answers `path` with this status and body from now on, each only after
  // `delay`.
  void ReplyAfter(const std::string& path, std::chrono::milliseconds delay, int status,
                  std::string body) {
    std::lock_guard lock(mutex_);
    replies_[path] = {status, std::move(body), "application/json", delay};
  }
  // Answers requests to `path` whose body contains `body_part` with this
  // status and body, before any reply set for the path as a whole.
  void ReplyToBody(const std::string& path, const std::string& body_part, int status,
                   std::string body) {
    std::lock_guard lock(mutex_);
    body_replies_.push_back({path, body_part, {status, std::move(body), "application/json"}});
  }
  // Answers requests to `path` whose raw query contains `query_part` with
  // this status and body, before any reply set for the path as a whole.
  void ReplyToQuery(const std::string& path, const std::string& query_part, int status,
                    std::string body) {
    std::lock_guard lock(mutex_);
    body_replies_.push_back(
        {path, query_part, {status, std::move(body), "application/json"}, /*in_query=*/true});
  }
  // Answers every path without a reply of its own with this status and body.
  void ReplyToAll(int status, std::string body) {
    std::lock_guard lock(mutex_);
    default_ = {status, std::move(body), "application/json"};
  }

  // Answers the server-proof route as the API server at `own_ip` holding
  // `admin_password` does, from now on: a member's stand-in must prove the
  // password before another node's programs send it a credential.
  void ProveAs(std::string_view admin_password, std::string own_ip) {
    std::lock_guard lock(mutex_);
    proof_ = std::make_shared<const restful::PeerProof>(admin_password);
    proof_ip_ = std::move(own_ip);
  }

  // A reply a responder computes.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  using Responder = std::function<Answer(const RecordedRequest&)>;
  // Answers every request through `responder` from now on, in place of the
  // replies set above. It runs after the request is recorded, without the
  // server's lock, so it may take its time while other requests go on.
  void RespondWith(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::make_shared<const Responder>(std::move(responder));
  }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  struct Canned {
    int status = 200;
    std::string body = OkEnvelope("null");
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
  };

  void Handle(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    if (auto mark = request.target.find('?'); mark != std::string::npos) {
      recorded.query = request.target.substr(mark + 1);
    }
    recorded.params = request.params;
    recorded.body = request.body;
    recorded.has_authorization = request.has_header("Authorization");
    recorded.authorization = request.get_header_value("Authorization");
    recorded.remote_addr = request.remote_addr;
    recorded.sequence = ++RequestSequence();
    requests_.push_back(recorded);
    if (proof_ != nullptr && request.path == restful::kServerProofPath) {
      auto answer = proof_->Answer(
          request.get_header_value(std::string(restful::kProofNonceHeader)), proof_ip_);
      if (answer) response.set_header(std::string(restful::kProofAnswerHeader), *answer);
      response.status = 200;
      response.set_content(R"({"code":0,"success":true,"message":"","data":"proven"})",
                           "application/json");
      return;
    }
    if (auto responder = responder_) {
      lock.unlock();
      const Answer answer = (*responder)(recorded);
      response.status = answer.status;
      response.set_content(answer.body, answer.content_type.c_str());
      return;
    }
    auto found = replies_.find(request.path);
    Canned canned = found != replies_.end() ? found->second : default_;
    for (const auto& rule : body_replies_) {
      const std::string& text = rule.in_query ? requests_.back().query : request.body;
      if (rule.path == request.path && text.find(rule.body_part) != std::string::npos) {
        canned = rule.canned;
        break;
      }
    }
    lock.unlock();
    std::this_thread::sleep_for(canned.delay);
    response.status = canned.status;
    response.set_content(canned.body, canned.content_type.c_str());
  }

  std::shared_ptr<const restful::PeerProof> proof_;
  std::string proof_ip_;

  struct BodyReply {
    std::string path;
    std::string body_part;  // or a part of the raw query, with in_query
    Canned canned;
    bool in_query = false;
  };

  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<BodyReply> body_replies_;
  std::map<std::string, Canned> replies_;
  Canned default_;
  std::shared_ptr<const Responder> responder_;
  std::unique_ptr<restful::testing::ServerThread> thread_;  // last: it stops first
};

// The first value of query parameter `name` as the server decoded it, ""
// when absent.
inline std::string Param(const RecordedRequest& request, const std::string& name) {
  auto found = request.params.find(name);
  return found == request.params.end() ? "" : found->second;
}

// Expects that the server recorded exactly one request, with these parts;
// `authorization` is the whole header, or nullopt when none may be sent.
inline void ExpectOnlyRequest(const RecordingServer& server, const std::string& method,
                              const std::string& path, const std::string& query,
                              const std::string& body,
                              const std::optional<std::string>& authorization) {
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, method);
  EXPECT_EQ(requests[0].path, path);
  EXPECT_EQ(requests[0].query, query);
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].has_authorization, authorization.has_value());
  if (authorization) {
    EXPECT_EQ(requests[0].authorization, *authorization);
  }
}

}  // namespace quellith::clientset::testing
