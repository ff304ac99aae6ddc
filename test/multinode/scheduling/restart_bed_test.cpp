// Restarts on a networking of three servers of the multi-node bed, each
// running the four unmodified programs at an interval of 1 s.
//
// A member whose API server comes back with an emptied store holds every
// job, user, token and signing secret of the leader again within two of
// the leader's cycles, and once the old leader is stopped and it leads, no
// job is lost. Restarting the leader's networking daemon, or all four of
// its programs, quicker than the other daemons' cycle, leaves one leader
// that every node names within two cycles of the restarted daemon, and a
// job created afterwards is placed. The bed
// removes everything it made, also on failure.
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "test/multinode/scheduling/scheduling_bed.h"

namespace quellith::testbed {
namespace {

class RestartBed : public SchedulingBed {
 protected:
  // Lines of the program's log holding `line`.
  int Count(int handle, const std::string& line) const {
    const std::string log = bed_->Log(handle);
    int count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  }

  // The values of `key` in the node's rows of `path`, live rows only.
  std::set<std::string> Keys(const std::string& node, const std::string& path,
                             const std::string& key, const std::string& query = "") {
    std::set<std::string> keys;
    for (const json& row : Rows(node, path, query))
      if (Text(row, "deletedAt").empty() && Text(row, "DeletedAt").empty())
        keys.insert(Text(row, key));
    return keys;
  }

  // What the node holds of what the leader pushes: its jobs, users, tokens
  // and signing secrets, each as "<type>:<key>".
  std::set<std::string> Holdings(const std::string& node) {
    std::set<std::string> held;
    for (const auto& job : Keys(node, "/resources/jobs", "name")) held.insert("job:" + job);
    for (const auto& user : Keys(node, "/oauth/users", "userName")) held.insert("user:" + user);
    for (const auto& token :
         Keys(node, "/oauth/tokens", "token", "user-name=admin&token=" + Token(node)))
      held.insert("token:" + token);
    for (const auto& secret : Keys(node, "/oauth/secrets", "secret"))
      held.insert("secret:" + secret);
    return held;
  }

  // What the leader A holds that the node lacks.
  std::set<std::string> Missing(const std::string& node) {
    const std::set<std::string> held = Holdings(node);
    std::set<std::string> missing;
    for (const auto& key : Holdings("a"))
      if (!held.contains(key)) missing.insert(key);
    return missing;
  }

  // The servers in the order of A's member table.
  std::vector<std::string> Order() {
    std::map<int, std::string> by_place;
    for (const auto& entry : Members(*bed_, "a")) {
      std::istringstream fields(entry);  // "<ip> <relative order> <status>"
      std::string ip;
      int place = -1;
      fields >> ip >> place;
      for (const char* node : kNodes)
        if (Ip(node) == ip) by_place[place] = node;
    }
    std::vector<std::string> order;
    for (const auto& [place, node] : by_place) order.push_back(node);
    return order;
  }

  // Every node names the same leader; its node name, "" while they differ.
  std::string OneLeader() {
    const std::string leader = Leader("a");
    for (const char* node : {"b", "c"})
      if (Leader(node) != leader) return "";
    for (const char* node : kNodes)
      if (Ip(node) == leader) return node;
    return "";
  }

  // Restarts the leader A's networking daemon, or all four of its
  // programs; then one leader named by all within two cycles of the
  // restarted daemon, and a job created on a member afterwards is placed.
  void RestartLeader(bool all_four) {
    FormNetworking();
    if (HasFatalFailure()) return;
    const std::string token = UserToken("a", "b");
    ASSERT_GE(PlaceJobs("b", "a", {"before-restart"}, token)["before-restart"], 0) << Logs();

    // The other daemons wait out the restart, as a restart quicker than
    // their cycle finds them: they never see A's daemon silent, so they
    // still follow A when it registers again.
    auto signal_others = [&](int signal) {
      for (const char* node : {"b", "c"}) ::kill(bed_->Pid(daemons_.at(node)), signal);
    };
    signal_others(SIGSTOP);
    if (all_four) {
      for (int handle : programs_.at("a")) bed_->Stop(handle);
      programs_.at("a").clear();
      auto api = bed_->StartApiServer("a", {"-v", "5"});
      ASSERT_TRUE(api.has_value()) << api.error();
      programs_["a"].push_back(*api);
      tokens_.erase("a");
    } else {
      bed_->Stop(daemons_.at("a"));
    }
    daemons_["a"] = Start("a", NETWORKING_BINARY);
    if (all_four) StartWorkers("a");
    const int daemon = daemons_.at("a");
    const bool registered = WaitUntil([&] { return Count(daemon, "Networking init success") > 0; });
    signal_others(SIGCONT);
    ASSERT_TRUE(registered) << Logs();
    // Two cycles of the restarted daemon after its registration (and the
    // one under way when the others first all agree).
    std::string leader;
    ASSERT_TRUE(WaitUntil([&] {
      leader = OneLeader();
      return !leader.empty() || Count(daemon, "Networking controller running...") > 3;
    })) << Logs();
    EXPECT_NE(leader, "") << "the nodes name a=" << Leader("a") << " b=" << Leader("b")
                          << " c=" << Leader("c") << " after "
                          << Count(daemon, "Networking controller running...")
                          << " cycles of the restarted daemon\n"
                          << Logs();
    if (leader.empty()) return;
    // And it stays so.
    const int cycles = Count(daemon, "Networking controller running...");
    ASSERT_TRUE(WaitUntil([&] {
      return Count(daemon, "Networking controller running...") >= cycles + 3;
    })) << Logs();
    EXPECT_EQ(OneLeader(), leader) << Logs();

    const std::string member = leader == "b" ? "c" : "b";
    const long ms = PlaceJobs(member, leader, {"after-restart"}, token)["after-restart"];
    EXPECT_GE(ms, 0) << "a job created on " << member << " after the restart is never placed\n"
                     << Logs();
    for (const auto& [node, handles] : programs_)
      for (int handle : handles) bed_->Stop(handle, milliseconds(500));
  }
};

TEST_F(RestartBed, AMemberBackWithAnEmptyStoreIsMadeWholeAndLosesNoJobWhenItLeads) {
  FormNetworking();
  if (HasFatalFailure()) return;
  const std::vector<std::string> order = Order();
  ASSERT_EQ(order.size(), 3u) << Logs();
  ASSERT_EQ(order[0], "a");
  // The member that leads once A stops.
  const std::string emptied = order[1];
  const std::string other = order[2];

  const std::string token = UserToken("a", emptied);
  const std::vector<std::string> jobs = {"kept-1", "kept-2", "kept-3"};
  for (const auto& job : jobs)
    ASSERT_GE(PlaceJobs(other, "a", {job}, token)[job], 0) << job << "\n" << Logs();
  const std::set<std::string> leader_holds = Holdings("a");
  for (const auto& job : jobs) ASSERT_TRUE(leader_holds.contains("job:" + job));
  ASSERT_TRUE(WaitUntil([&] { return Missing(emptied).empty(); })) << Logs();

  // The member's API server comes back with its store moved aside.
  const int api = programs_.at(emptied).front();
  bed_->Stop(api);
  const std::string store = bed_->StateDir(emptied) + "/sqlitedb";
  std::filesystem::rename(store, store + ".aside");
  auto restarted = bed_->StartApiServer(emptied, {"-v", "5"});
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  programs_.at(emptied).front() = *restarted;
  tokens_.erase(emptied);

  // Within two of the leader's cycles (and the one under way) it holds
  // everything the leader holds, and admits the user's token.
  const int agent = programs_.at("a")[2];
  const std::string cycle = "Agent resource-manager running...";
  const int begun = Count(agent, cycle);
  std::set<std::string> missing;
  ASSERT_TRUE(WaitUntil([&] {
    missing = Missing(emptied);
    return missing.empty() || Count(agent, cycle) - begun > 3;
  })) << Logs();
  EXPECT_TRUE(missing.empty()) << missing.size() << " records still missing on " << emptied
                               << " after " << Count(agent, cycle) - begun
                               << " cycles of the leader: " << ::testing::PrintToString(missing)
                               << "\n"
                               << Logs();
  EXPECT_EQ(Call(*bed_, emptied, emptied,
                 {.path = "/resources/jobs", .query = "sync=true", .token = token})
                .code,
            0);

  // A stops; the emptied member leads and keeps every job.
  for (int handle : programs_.at("a")) bed_->Stop(handle, milliseconds(100));
  ASSERT_TRUE(WaitUntil([&] {
    return Leader(emptied) == Ip(emptied) && Leader(other) == Ip(emptied);
  })) << Logs();
  const int new_agent = programs_.at(emptied)[2];
  const int led = Count(new_agent, cycle);
  ASSERT_TRUE(WaitUntil([&] { return Count(new_agent, cycle) >= led + 3; })) << Logs();
  for (const char* node : {emptied.c_str(), other.c_str()}) {
    const std::set<std::string> held = Keys(node, "/resources/jobs", "name");
    for (const auto& job : jobs) EXPECT_TRUE(held.contains(job)) << job << " lost on " << node;
  }
  for (const auto& [node, handles] : programs_)
    for (int handle : handles) bed_->Stop(handle, milliseconds(500));
}

TEST_F(RestartBed, RestartingTheLeadersNetworkingDaemonLeavesOneLeader) {
  RestartLeader(/*all_four=*/false);
}

TEST_F(RestartBed, RestartingAllFourProgramsOfTheLeaderLeavesOneLeader) {
  RestartLeader(/*all_four=*/true);
}

}  // namespace
}  // namespace quellith::testbed
