#include "pkg/clientset/clientset.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pkg/clientset/paths.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::clientset {
namespace {

using testing::RecordingServer;

// Workers of a daemon share one client set and aim copies of its clients at
// their own collection with their own token, all at the same time. Each
// request must carry the token of the worker that sent it, and the shared
// set must come out as it went in.
TEST(ClientsetTest, WorkersSharingOneSetEachSendTheirOwnTokenAndCollection) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const Clientset shared = NewClientset({"127.0.0.1", server.port(), ""});

  struct Worker {
    std::string collection;  // "jobs", "users", ...
    std::string token;
  };
  const std::vector<Worker> workers = {
      {"jobs", "tok-jobs"},   {"nodes", "tok-nodes"},     {"users", "tok-users"},
      {"tokens", "tok-tok"},  {"emails", "tok-emails"},   {"tasks", "tok-tasks"},
      {"devices", "tok-dev"}, {"secrets", "tok-secrets"},
  };
  constexpr int kRounds = 10;
  {
    std::vector<std::jthread> threads;
    for (const Worker& worker : workers) {
      threads.emplace_back([&shared, worker] {
        for (int round = 0; round < kRounds; ++round) {
          EXPECT_TRUE(shared.resources.WithResourceType(worker.collection)
                          .WithAPIBasePath(worker.collection)
                          .WithOauthToken(worker.token)
                          .Get({{"worker", worker.collection}}));
          EXPECT_TRUE(shared.networking.WithOauthToken(worker.token).GetNetworking());
        }
      });
    }
  }

  // The shared set is untouched.
  EXPECT_FALSE(shared.resources.oauthToken);
  EXPECT_TRUE(shared.resources.resourceName.empty());
  EXPECT_EQ(shared.resources.apiBasePath, "duzed-quellith/api/resources");
  EXPECT_FALSE(shared.networking.oauthToken);

  std::map<std::string, std::string> token_of;  // collection -> token
  std::map<std::string, std::string> path_of;   // collection -> expected route
  for (const Worker& worker : workers) {
    token_of[worker.collection] = "Bearer " + worker.token;
    path_of[worker.collection] =
        "/" + std::string(*BasePathFor(worker.collection)) + "/" + worker.collection;
  }
  std::map<std::string, int> networking_calls;  // Authorization -> count
  int resource_calls = 0;
  for (const auto& request : server.Requests()) {
    SCOPED_TRACE(request.path + "?" + request.query);
    if (request.path == "/duzed-quellith/api/networking") {
      ++networking_calls[request.authorization];
      continue;
    }
    ++resource_calls;
    auto worker = request.params.find("worker");
    ASSERT_NE(worker, request.params.end());
    EXPECT_EQ(request.path, path_of[worker->second]);
    EXPECT_EQ(request.authorization, token_of[worker->second]);
  }
  EXPECT_EQ(resource_calls, static_cast<int>(workers.size()) * kRounds);
  ASSERT_EQ(networking_calls.size(), workers.size());
  for (const Worker& worker : workers) {
    EXPECT_EQ(networking_calls["Bearer " + worker.token], kRounds) << worker.token;
  }
}

// Resources(name, token) picks the base path by the collection's name and
// binds the token to the one client it hands out; the agent's two workers
// ask for "users" and "jobs" at the same time.
TEST(ClientsetTest, ResourcesAndNetworkingBindNameBasePathAndTokenPerClient) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  const Clientset shared = NewClientset({"127.0.0.1", server.port(), "custom/base"});

  struct Case {
    std::string name;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"jobs", "/duzed-quellith/api/resources/jobs"},
      {"nodes", "/duzed-quellith/api/resources/nodes"},
      {"tasks", "/duzed-quellith/api/resources/tasks"},
      {"actions", "/duzed-quellith/api/resources/actions"},
      {"devices", "/duzed-quellith/api/resources/devices"},
      {"users", "/duzed-quellith/api/oauth/users"},
      {"tokens", "/duzed-quellith/api/oauth/tokens"},
      {"secrets", "/duzed-quellith/api/oauth/secrets"},
      {"emails", "/duzed-quellith/api/alert/emails"},
      {"networking", "/duzed-quellith/api/networking/networking"},
      {"duzed-quellith/api/external", "/duzed-quellith/api/external/duzed-quellith/api/external"},
      {"other", "/custom/base/other"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(shared.Resources(c.name, "tok-" + c.name).Get());
  }
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i].path, cases[i].path);
    EXPECT_EQ(requests[i].authorization, "Bearer tok-" + cases[i].name);
  }

  server.ClearRequests();
  constexpr int kRounds = 20;
  {
    std::vector<std::jthread> threads;
    for (std::string name : {"users", "jobs"}) {
      threads.emplace_back([&shared, name] {
        for (int round = 0; round < kRounds; ++round) {
          EXPECT_TRUE(shared.Resources(name, "tok-" + name).Get({{"worker", name}}));
          EXPECT_TRUE(shared.Networking("tok-" + name).GetNetworking());
        }
      });
    }
  }
  std::map<std::string, int> seen;  // "<path> <authorization>" -> count
  for (const auto& request : server.Requests()) {
    ++seen[request.path + " " + request.authorization];
  }
  const std::map<std::string, int> expected = {
      {"/duzed-quellith/api/oauth/users Bearer tok-users", kRounds},
      {"/duzed-quellith/api/resources/jobs Bearer tok-jobs", kRounds},
      {"/duzed-quellith/api/networking Bearer tok-users", kRounds},
      {"/duzed-quellith/api/networking Bearer tok-jobs", kRounds},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(shared.resources.oauthToken);
  EXPECT_FALSE(shared.networking.oauthToken);
}

}  // namespace
}  // namespace quellith::clientset
