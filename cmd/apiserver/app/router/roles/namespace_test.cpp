// The verification code's caller rule with real addresses: the engine
// serves inside a network namespace of this test whose eth0 holds the
// node's address in 198.18.0.0/24; callers from another node sit in a
// second namespace on eth0's peer. The caller's place comes from the
// socket peer and the addresses the node holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cmd/apiserver/app/router/roles/handlers.h"
#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/facade.h"
#include "test/netns/namespace_thread.h"
#include "util/httpserver/server.h"
#include "util/log/log_capture.h"
#include "util/restful/envelope.h"

namespace quellith::serverendsideapi {
namespace {

constexpr const char* kNode = "198.18.0.10";
constexpr const char* kOther = "198.18.0.50";
constexpr const char* kOther2 = "198.18.0.51";
constexpr const char* kCode = "5093";

using nettest::IpAll;
using nettest::NamespaceThread;

TEST(RolesInNamespaces, TheCallerIsTheSocketPeer) {
  NamespaceThread node, other;
  ASSERT_EQ(node.failure(), "");
  ASSERT_EQ(other.failure(), "");
  const std::string env_file =
      (std::filesystem::temp_directory_path() / ("quellith-roles-ns-" + std::to_string(getpid())))
          .string();
  {
    std::ofstream out(env_file);
    out << "NODE_IP=" << kNode << "\nNODE_TYPE=server\nVerification_Code=" << kCode << "\n";
  }
  ASSERT_EQ(node.Run([&] {
    return IpAll({{"link", "add", "eth0", "type", "veth", "peer", "name", "oth0"},
                  {"link", "set", "dev", "oth0", "netns", std::to_string(other.tid())},
                  {"addr", "add", std::string(kNode) + "/24", "dev", "eth0"},
                  {"link", "set", "dev", "eth0", "up"}});
  }),
            "");
  ASSERT_EQ(other.Run([&] {
    return IpAll({{"addr", "add", std::string(kOther) + "/24", "dev", "oth0"},
                  {"addr", "add", std::string(kOther2) + "/24", "dev", "oth0"},
                  {"link", "set", "dev", "oth0", "up"}});
  }),
            "");

  log::LogCapture logs(10);
  auto started = node.Run([&] {
    RoleSettings settings;
    settings.roles.env_file = env_file;
    auto roles = NewRoleHandlers(std::move(settings), std::make_shared<WrongCodeLimit>());
    router::RouteObjects objects;
    objects.ui_server = roles.server;
    return httpserver::Server::Start(
        router::SetRouter(objects, {.api = apiserver::NewApiServer(), .identity = {}}),
        std::string(kNode) + ":0", "roles-ns-test");
  });
  ASSERT_TRUE(started) << started.error();
  auto server = std::move(*started);
  const int port = server->port();

  struct Answer {
    int code = 0;
    std::string text;
  };
  auto ask = [&](NamespaceThread& from, std::string source, std::string query,
                 std::string route = "get-verification-code", uid_t account = 0) {
    return from.Run([&] {
      // The sockets this thread makes belong to `account` meanwhile.
      syscall(SYS_setfsuid, account);
      auto http = router::testing::Call(kNode, port, "GET",
                                        "/duzed-quellith/api/external/ui/server/" + route + query,
                                        {}, "", source);
      syscall(SYS_setfsuid, 0);
      auto envelope = v1::FromJson<restful::HttpResponse>(http.body);
      if (!envelope) return Answer{99, http.body};
      if (envelope->Code != 0) return Answer{envelope->Code, envelope->Message};
      auto text = v1::FromJson<std::string>(envelope->Data.text);
      return Answer{0, text ? *text : envelope->Data.text};
    });
  };
  const std::string wrong = "Get verification code failed, the input verificationCode is error.";
  // The node itself, by loopback and by its own address, needs no code.
  EXPECT_EQ(ask(node, "127.0.0.1", "").text, kCode);
  EXPECT_EQ(ask(node, kNode, "").text, kCode);
  // Another local account is asked for the code like another node, and may
  // not set it: the code is the node's secret, not the machine's.
  constexpr uid_t kNobody = 65534;
  for (const char* source : {"127.0.0.1", kNode}) {
    EXPECT_EQ(ask(node, source, "", "get-verification-code", kNobody).text,
              "Get verification code failed, please input params verification-code.");
    EXPECT_THAT(
        ask(node, source, "?verification-code=1", "set-verification-code", kNobody).text,
        ::testing::MatchesRegex(std::string("Local interceptor: the caller's socket ") + source +
                                ":[0-9]+ belongs to nobody \\(uid 65534\\), only root or the "
                                "desktop user of this node may use this api\\."));
  }
  EXPECT_EQ(ask(node, "127.0.0.1", std::string("?verification-code=") + kCode,
                "get-verification-code", kNobody)
                .text,
            kCode);
  // Another node must give it.
  EXPECT_EQ(ask(other, kOther, "").text,
            "Get verification code failed, please input params verification-code.");
  EXPECT_EQ(ask(other, kOther, std::string("?verification-code=") + kCode).text, kCode);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ask(other, kOther, "?verification-code=999" + std::to_string(i)).text, wrong);
  }
  const Answer refused = ask(other, kOther, std::string("?verification-code=") + kCode);
  EXPECT_EQ(refused.code, -5);
  EXPECT_THAT(refused.text,
              ::testing::HasSubstr("too many wrong verification codes from 198.18.0.50"));
  EXPECT_EQ(ask(other, kOther2, std::string("?verification-code=") + kCode).text, kCode);
  // The node's own routes answer no other node.
  for (const char* route : {"set-verification-code", "manager-services", "list-end-side-nodes"}) {
    EXPECT_THAT(
        ask(other, kOther2, "?verification-code=1&action=close", route).text,
        ::testing::StartsWith("Local interceptor: 198.18.0.51 is not an address of this node"))
        << route;
  }
  // The code never reaches a log line (its digits inside a port or a
  // duration are no mention of it).
  EXPECT_FALSE(log::MentionsNumber(logs.Text(), kCode)) << logs.Text();

  node.Run([&] {
    server->Stop();
    return 0;
  });
  std::filesystem::remove(env_file);
}

}  // namespace
}  // namespace quellith::serverendsideapi
