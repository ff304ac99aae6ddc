#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/manager/garbage.h"
#include "pkg/manager/garbage_test_bed.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using ::testing::ElementsAreArray;
using testing::GarbageWorld;
using ::testing::HasSubstr;

// Hosts: 1 is this node, 2 and 3 members; {ip2} and {ip3} in the texts are
// replaced by their addresses.
struct DeleterCase {
  const char* name;
  bool leader;
  std::function<Outcome(GarbageManager&)> run;
  // Host -> the expected "<collection>/<verb> <body>" POSTs, in order.
  std::map<int, std::vector<std::string>> posts;
  std::set<int> failing;                 // hosts whose delete routes answer "boom"
  std::set<int> silent;                  // hosts whose token cannot be fetched
  std::vector<std::string> error_parts;  // empty: success
};

const std::string kBoom =
    "resource by api failed, get data from http failed, parse response error boom.";

TEST(GarbageDeleters, SendTheirBodiesToTheirServersAndWrapTheirFailures) {
  const std::vector<v1::DBNodeInfo> nodes = {{.IP = "10.1.0.7"}, {.IP = "10.1.0.8"}};
  // Grouped by IP in order of first sight; a row without IP is passed over.
  const std::vector<sync::DBDeviceInfo> devices = {{.Uuid = "GPU-1", .IP = "10.1.0.8"},
                                                   {.Uuid = "GPU-0", .IP = "10.1.0.7"},
                                                   {.Uuid = "GPU-9"},
                                                   {.Uuid = "GPU-2", .IP = "10.1.0.8"}};
  const std::vector<sync::DBTask> tasks = {{.Name = "b-0"}, {.Name = "a-0"}};
  const std::vector<sync::DBSecret> secrets = {{.Version = 1700000000123}, {.Version = 12}};
  const std::vector<sync::DBUser> users = {{.UserName = "zoe"}, {.UserName = "al"}};
  const std::vector<sync::DBToken> tokens = {{.Name = "zoe-token"}};
  const std::vector<sync::DBAlertEmail> emails = {{.Sender = "a@b"}};
  const std::string secretsBody =
      R"(secrets/delete {"force-delete":"true","sync":"true","version":["1700000000123","12"]})";
  const std::string usersBody =
      R"(users/delete {"force-delete":"true","sync":"true","user_name":["zoe","al"]})";
  const std::string softTokens = R"(tokens/delete {"name":["zoe-token"],"sync":"true"})";
  const std::string forcedTokens =
      R"(tokens/delete {"force-delete":"true","name":["zoe-token"],"sync":"true"})";
  const std::string emailsBody = R"(emails/delete {"force-delete":"true","sync":"true"})";
  const DeleterCase cases[] = {
      {"nodes on this node only",
       true,
       [&](auto& g) { return deleteNodes(g, nodes); },
       {{1, {R"(nodes/delete {"force-delete":"true","ip":["10.1.0.7","10.1.0.8"]})"}}}},
      {"devices",
       false,
       [&](auto& g) { return deleteDevices(g, devices); },
       {{1,
         {R"(devices/delete {"force-delete":"true","ip":["10.1.0.8"],"uuid":["GPU-1","GPU-2"]})",
          R"(devices/delete {"force-delete":"true","ip":["10.1.0.7"],"uuid":["GPU-0"]})"}}}},
      {"tasks",
       false,
       [&](auto& g) { return deleteTasks(g, tasks); },
       {{1, {R"(tasks/delete {"force-delete":"true","name":["b-0","a-0"]})"}}}},
      {"tasks failing",
       false,
       [&](auto& g) { return deleteTasks(g, tasks); },
       {{1, {R"(tasks/delete {"force-delete":"true","name":["b-0","a-0"]})"}}},
       {1},
       {},
       {"force-delete tasks resources from local database failed, delete tasks " + kBoom}},
      {"empty list: no request", true, [&](auto& g) { return deleteNodes(g, {}); }, {}},
      {"secrets on the leader: every member",
       true,
       [&](auto& g) { return deleteSecrets(g, secrets); },
       {{1, {secretsBody}}, {2, {secretsBody}}, {3, {secretsBody}}}},
      {"secrets on a member: this node",
       false,
       [&](auto& g) { return deleteSecrets(g, secrets); },
       {{1, {secretsBody}}}},
      {"users on the leader",
       true,
       [&](auto& g) { return deleteUsers(g, users); },
       {{1, {usersBody}}, {2, {usersBody}}, {3, {usersBody}}}},
      {"users on the leader, one member failing and one silent",
       true,
       [&](auto& g) { return deleteUsers(g, users); },
       {{1, {usersBody}}, {2, {usersBody}}},
       {2},
       {3},
       {"leader sync delete users from remote nodes failed, ",
        "node={ip2} delete users=[zoe, al] failed, delete users " + kBoom,
        "node={ip3} connection refused"}},
      {"users on a member failing: the request's text",
       false,
       [&](auto& g) { return deleteUsers(g, users); },
       {{1, {usersBody}}},
       {1},
       {},
       {"delete users=[zoe, al] failed, delete users " + kBoom}},
      {"tokens: marked deleted, then removed, on every member",
       true,
       [&](auto& g) { return deleteTokens(g, tokens); },
       {{1, {softTokens, forcedTokens}},
        {2, {softTokens, forcedTokens}},
        {3, {softTokens, forcedTokens}}}},
      {"tokens on a member",
       false,
       [&](auto& g) { return deleteTokens(g, tokens); },
       {{1, {softTokens, forcedTokens}}}},
      {"alert emails on the leader",
       true,
       [&](auto& g) { return deleteAlertEmails(g, emails); },
       {{1, {emailsBody}}, {2, {emailsBody}}, {3, {emailsBody}}}},
      {"alert emails on the leader failing",
       true,
       [&](auto& g) { return deleteAlertEmails(g, emails); },
       {{1, {emailsBody}}, {2, {emailsBody}}, {3, {emailsBody}}},
       {3},
       {},
       {"leader sync delete alert emails from remote nodes failed, node={ip3} delete alert emails "
        "failed, delete emails " +
        kBoom}},
      {"alert emails on a member failing: the prefix twice",
       false,
       [&](auto& g) { return deleteAlertEmails(g, emails); },
       {{1, {emailsBody}}},
       {1},
       {},
       {"delete alert emails failed, delete alert emails failed, delete emails " + kBoom}},
  };
  int block = 160;
  for (const DeleterCase& c : cases) {
    SCOPED_TRACE(c.name);
    GarbageWorld world(block++, 3);
    world.SetMembers({1, 2, 3});
    for (int host : c.failing)
      for (const char* type : {"tasks", "users", "emails"})
        world.Server(host).Fail(type, "delete", "boom");
    for (int host : c.silent) world.silent.insert(world.Ip(host));
    // Every server holds a live copy of the token.
    for (int host = 1; host <= 3; ++host)
      world.Server(host).Put("tokens", {{"name", "zoe-token"}, {"userName", "zoe"}});
    auto store = world.NewTokens();
    GarbageManager g = world.Worker(*store, c.leader);
    Outcome done = c.run(g);
    for (int host = 1; host <= 3; ++host) {
      std::vector<std::string> posts;
      for (const auto& request : world.Server(host).Requests()) {
        const std::string base = "/duzed-quellith/api/";
        std::string path = request.path.substr(request.path.find('/', base.size()) + 1);
        posts.push_back(path + " " + request.body);
      }
      auto expected = c.posts.contains(host) ? c.posts.at(host) : std::vector<std::string>{};
      EXPECT_THAT(posts, ElementsAreArray(expected)) << "host " << host;
    }
    if (c.error_parts.empty()) {
      EXPECT_TRUE(done.has_value()) << done.error();
      continue;
    }
    ASSERT_FALSE(done.has_value());
    for (std::string part : c.error_parts) {
      for (int host : {2, 3}) {
        const std::string mark = fmt::format("{{ip{}}}", host);
        if (auto at = part.find(mark); at != std::string::npos)
          part.replace(at, mark.size(), world.Ip(host));
      }
      EXPECT_THAT(done.error(), HasSubstr(part));
    }
    // Parallel failures are joined by line breaks.
    if (c.error_parts.size() > 2) {
      EXPECT_THAT(done.error(), HasSubstr("\nnode="));
    }
    world.ExpectOwnTokens();
  }
}

// The dispatch runs each collection's deleter and logs a failed one.
TEST(GarbageDeleters, TheDispatchLogsEachFailedCollection) {
  GarbageWorld world(175, 1);
  world.SetMembers({1});
  world.Server(1).Fail("tasks", "delete", "boom");
  auto store = world.NewTokens();
  GarbageManager g = world.Worker(*store, false);
  Candidates candidates;
  candidates["tasks"] = std::vector<sync::DBTask>{{.Name = "t"}};
  candidates["nodes"] = std::vector<v1::DBNodeInfo>{{.IP = "10.1.0.9"}};
  log::LogCapture logs;
  deleteResources(g, candidates);
  EXPECT_THAT(logs.Text(),
              HasSubstr("garbage-manager delete tasks resources failed, force-delete tasks "
                        "resources from local database failed, delete tasks " +
                        kBoom));
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr("delete nodes resources failed")));
  EXPECT_EQ(world.Server(1).Bodies("nodes", "delete").size(), 1u);
}

}  // namespace
}  // namespace quellith::manager
