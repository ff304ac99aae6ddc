// Whole agent cycles of a leader and a member against stub API servers
// that keep their rows: what the garbage worker removes stays removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/manager/garbage_test_bed.h"
#include "pkg/manager/manager.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using testing::GarbageWorld;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::json;
using ::testing::Not;

json UserRow(const std::string& name) { return {{"userName", name}, {"passwordHash", "h"}}; }
json TokenRow(const std::string& user, int64_t version) {
  return {{"name", user + "-token"},
          {"userName", user},
          {"version", version},
          {"token", "t-" + user},
          {"durationTime", "0"}};
}
json CycleSecretRow(int64_t version, int count) {
  return {{"secret", "s" + std::to_string(version)}, {"version", version}, {"count", count}};
}

std::unique_ptr<ManagerInterface> Leader(GarbageWorld& world,
                                         std::shared_ptr<executor::Executor> pool,
                                         std::chrono::seconds clean = std::chrono::seconds(0)) {
  return NewManager(world.Ip(1), "server", std::move(pool),
                    {WithRemote(world.Remote()), WithPassStandIns(world.standIns),
                     WithAPIServerPort(world.port()), WithCleanIntervalTime(clean)});
}

int CountOf(const std::vector<json>& rows, const std::string& key, const std::string& value) {
  int n = 0;
  for (const auto& row : rows)
    if (row.value(key, "") == value) ++n;
  return n;
}

// The member holds a live copy of a token that is soft-deleted on the
// leader; the gathering stores that copy on the leader again before the
// garbage worker runs.
TEST(GarbageCycle, ATokenDeletedOnTheLeaderGoesFromEveryNode) {
  GarbageWorld world(190, 2);
  world.SetMembers({1, 2});
  auto pool = std::make_shared<executor::Executor>(4, "cycle-test");
  auto& leader = world.Server(1);
  auto& member = world.Server(2);
  leader.Put("tokens", TokenRow("ann", 5), /*deleted=*/true);
  for (auto* server : {&leader, &member}) {
    server->Put("users", UserRow("ann"));
    server->Put("secrets", CycleSecretRow(5, 1));
    server->Put("secrets", CycleSecretRow(9, 0));
  }
  member.Put("tokens", TokenRow("ann", 5));
  log::LogCapture logs;
  Leader(world, pool)->Run();
  EXPECT_THAT(logs.Text(), HasSubstr("is a leader, agent run finish and sync all nodes resources"));
  // The gathering did bring the member's copy back to the leader.
  bool stored_again = false;
  for (const auto& body : leader.Bodies("tokens", "sync"))
    stored_again = stored_again || body.find("ann-token") != std::string::npos;
  EXPECT_TRUE(stored_again);
  EXPECT_THAT(member.Rows("tokens"), IsEmpty());
  EXPECT_THAT(leader.Rows("tokens"), IsEmpty());
  for (const auto& secret : member.Rows("secrets")) {
    if (secret["version"] == 5) {
      EXPECT_EQ(secret["count"], 0);
    }
  }
  EXPECT_THAT(logs.Text(), Not(HasSubstr("delete tokens resources failed")));
}

// The member keeps serving the user until the forced delete reaches it:
// deleted on the leader, the user is gone from every node after one cycle
// and stays gone.
TEST(GarbageCycle, AUserDeletedOnTheLeaderStaysGone) {
  GarbageWorld world(191, 2);
  world.SetMembers({1, 2});
  auto pool = std::make_shared<executor::Executor>(4, "cycle-test");
  world.Server(1).Put("users", UserRow("bob"), /*deleted=*/true);
  world.Server(2).Put("users", UserRow("bob"));
  auto manager = Leader(world, pool);
  for (int cycle = 1; cycle <= 4; ++cycle) {
    SCOPED_TRACE(cycle);
    manager->Run();
    for (int host : {1, 2})
      EXPECT_EQ(CountOf(world.Server(host).Rows("users"), "userName", "bob"), 0) << host;
  }
}

json DeviceRow(const std::string& uuid, const std::string& ip) {
  return {{"uuid", uuid}, {"ip", ip}, {"status", "Running"}};
}

// Rows as "<uuid>@<ip>", a soft-deleted one marked with a trailing "~".
std::vector<std::string> StoredDeviceRows(const std::vector<json>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows)
    out.push_back(row.value("uuid", "") + "@" + row.value("ip", "") +
                  (row.value("deleted", false) ? "~" : ""));
  return out;
}

// Nodes report the same device uuids (identical cards, a card moved
// between nodes). The rows of a node that left, and a soft-deleted row, go;
// the live rows of this node and of a member with the same uuids stay.
TEST(GarbageCycle, RowsOfANodeThatLeftGoWithoutTheLiveRowsOfTheSameDevices) {
  GarbageWorld world(193, 2);
  world.SetMembers({1, 2});
  auto pool = std::make_shared<executor::Executor>(4, "cycle-test");
  const std::string self = world.Ip(1);
  const std::string member = world.Ip(2);
  const std::string left = "127.0.193.9";
  auto& own = world.Server(1);
  for (const std::string& ip : {self, member, left}) {
    own.Put("devices", DeviceRow("GPU-0", ip));
    own.Put("devices", DeviceRow("GPU-1", ip));
  }
  own.Put("devices", DeviceRow("GPU-7", self), /*deleted=*/true);
  own.Put("devices", DeviceRow("GPU-7", member));
  own.Put("nodes", {{"ip", left}, {"nodeType", "server"}});
  Leader(world, pool)->Run();
  EXPECT_THAT(StoredDeviceRows(own.Rows("devices")),
              ::testing::UnorderedElementsAre("GPU-0@" + self, "GPU-1@" + self, "GPU-0@" + member,
                                              "GPU-1@" + member, "GPU-7@" + member));
  EXPECT_THAT(own.Rows("nodes"), IsEmpty());
}

// The clean-up outlives the pass and the cycle that started it: the stub
// holds its request until both have ended and the manager is gone.
TEST(GarbageCycle, TheCleanUpOutlivesItsCycle) {
  GarbageWorld world(192, 1);
  world.SetMembers({1});
  auto pool = std::make_shared<executor::Executor>(2, "cycle-test");
  auto& own = world.Server(1);
  own.Hold("jobs", "delete");
  log::LogCapture logs;
  {
    auto manager = Leader(world, pool, std::chrono::hours(24));
    manager->Run();
    own.WaitForHeld();
  }
  EXPECT_THAT(logs.Text(), HasSubstr("Agent manager run success..."));
  own.Release();
  pool.reset();  // waits for the running clean-up
  const auto bodies = own.Bodies("jobs", "delete");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_THAT(bodies[0], HasSubstr(R"("before_created_at":")"));
  EXPECT_THAT(logs.Text(),
              HasSubstr("Garbage manager auto clean jobs which created by user successfully."));
}

}  // namespace
}  // namespace quellith::manager
