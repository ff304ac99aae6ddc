// Placing a job end to end against stub API servers on loopback addresses
// that share one port: the task on the chosen host, the job written back to
// every server, each request with its receiver's own token.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pkg/clientset/peers/peers.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/scheduler/scheduler.h"
#include "util/executor/executor.h"
#include "util/log/log_capture.h"

namespace quellith::scheduler {
namespace {

using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

constexpr const char* kPassword = "bind-wire-test-pw";
constexpr const char* kTokens = "/duzed-quellith/api/oauth/tokens";
constexpr const char* kJobs = "/duzed-quellith/api/resources/jobs";
constexpr const char* kJobSync = "/duzed-quellith/api/resources/jobs/sync";
constexpr const char* kTaskSync = "/duzed-quellith/api/resources/tasks/sync";
constexpr const char* kTaskDelete = "/duzed-quellith/api/resources/tasks/delete";

const std::string kOwn = "127.0.40.1";
std::string Peer(int i) { return fmt::format("127.0.40.{}", i + 2); }
std::string TokenOf(const std::string& ip) { return "tok-" + ip; }

std::string TextEnvelope(const nlohmann::json& json) {
  return OkEnvelope(nlohmann::json(json.dump()).dump());
}

// Prefers one node, so that the chosen host is known.
class Prefer : public framework::ScorePlugin {
 public:
  explicit Prefer(std::string host) : host_(std::move(host)) {}
  std::string Name() const override { return "Prefer"; }
  int64_t Weight() const override { return 1; }
  Result<int64_t> Score(const framework::PlacementState&, const v1::Job&,
                        const framework::NodeInfo& node) const override {
    return node.node.ObjectMeta.Name == host_ ? 10 : 0;
  }
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState&, const v1::Job&,
                                                  framework::NodeScoreList scores) const override {
    return scores;
  }

 private:
  std::string host_;
};

// The leader's API server at kOwn and the peers' servers (silent ones have
// none), all on one port. The leader lists `running` as its running server
// nodes and one pending job "j".
struct Cluster {
  std::map<std::string, std::unique_ptr<RecordingServer>> servers;
  int port = 0;
  nlohmann::json job = {
      {"id", 3}, {"name", "j"}, {"status", "Pending"}, {"labels", "{\"a\":\"b\"}"}};

  Cluster(const std::vector<std::string>& running, const std::set<std::string>& silent) {
    std::vector<std::string> ips{kOwn};
    for (const auto& ip : running) {
      if (ip != kOwn && !silent.contains(ip)) ips.push_back(ip);
    }
    // The first server picks a free port; the others must get the same
    // one on their addresses, which something else may hold: try again.
    for (int attempt = 0; attempt < 5 && !ok(); ++attempt) {
      servers.clear();
      port = 0;
      for (const auto& ip : ips) {
        auto server = std::make_unique<RecordingServer>(ip, port);
        if (!server->ok()) break;
        port = server->port();
        servers[ip] = std::move(server);
      }
      if (servers.size() != ips.size()) servers.clear();
    }
    if (!ok()) return;
    for (const auto& [ip, server] : servers) {
      server->Reply(kTokens, 200, TextEnvelope(nlohmann::json::array({{{"token", TokenOf(ip)}}})));
    }
    auto members =
        nlohmann::json::array({{{"ip", kOwn}, {"node_type", "server"}, {"relative_order", 0}}});
    auto rows = nlohmann::json::array();
    for (size_t i = 0; i < running.size(); ++i) {
      if (running[i] != kOwn) {
        members.push_back({{"ip", running[i]}, {"node_type", "server"}, {"relative_order", i + 1}});
      }
      rows.push_back({{"ip", running[i]}, {"nodeType", "server"}, {"status", "Running"}});
    }
    Own().Reply("/duzed-quellith/api/networking/nodes", 200,
                TextEnvelope({{"numbers", members.size()}, {"list", members}}));
    Own().Reply("/duzed-quellith/api/resources/nodes", 200, TextEnvelope(rows));
    Own().ReplyToQuery(kJobs, "deleted_at", 200, TextEnvelope(nlohmann::json::array()));
    ListPending();
  }

  bool ok() const { return servers.contains(kOwn) && port != 0; }
  RecordingServer& Own() { return *servers.at(kOwn); }

  // The own server lists the job while the last row it was sent (or the
  // first) is "Pending", as a real server would.
  void ListPending() {
    nlohmann::json row = job;
    for (const auto& r : Own().Requests()) {
      if (r.path == kJobSync) row = nlohmann::json::parse(r.body).at(0);
    }
    auto pending = nlohmann::json::array();
    if (row.value("status", "") == "Pending") pending.push_back(row);
    Own().Reply(kJobs, 200, TextEnvelope(pending));
  }

  // Every request to `path` on any server, as "ip" with its body parsed.
  std::vector<std::pair<std::string, RecordedRequest>> Posts(const std::string& path) const {
    std::vector<std::pair<std::string, RecordedRequest>> posts;
    for (const auto& [ip, server] : servers) {
      for (const auto& r : server->Requests()) {
        if (r.method == "POST" && r.path == path) posts.emplace_back(ip, r);
      }
    }
    return posts;
  }
};

struct Placer {
  executor::Executor pool{4, "bind-wire"};
  std::unique_ptr<scheduler> s;

  Placer(const Cluster& cluster, const std::string& host) {
    peers::Remote remote = peers::NewRemote(kPassword, cluster.port, pool);
    remote.probe = [](const std::string&) { return healthz::HealthSummary{"Ready", "4/4", ""}; };
    framework::Registry registry;
    EXPECT_TRUE(registry.Register("Prefer", std::make_shared<Prefer>(host)));
    auto made = NewScheduler(kOwn, "server", Environment{.remote = remote, .pool = &pool},
                             {WithRegistry(std::move(registry))});
    EXPECT_TRUE(made) << made.error();
    if (made) s = std::move(*made);
  }
};

// Each job sync: the receiver, its bearer, and the job's status.
std::vector<std::string> JobSyncs(const Cluster& cluster) {
  std::vector<std::string> syncs;
  for (const auto& [ip, r] : cluster.Posts(kJobSync)) {
    auto rows = nlohmann::json::parse(r.body);
    EXPECT_EQ(rows.size(), 1u);
    syncs.push_back(fmt::format("{} {} {}", ip, r.authorization, rows.at(0).value("status", "")));
  }
  return syncs;
}

std::string Running(const std::string& ip) {
  return fmt::format("{} Bearer {} Running", ip, TokenOf(ip));
}

// The claim on the own server: the row still pending, naming its host.
std::string Claim() { return fmt::format("{} Bearer {} Pending", kOwn, TokenOf(kOwn)); }

// The body of the last job sync to `ip` whose status is `status`.
nlohmann::json LastJobSync(const Cluster& cluster, const std::string& ip,
                           const std::string& status) {
  nlohmann::json found;
  for (const auto& [to, r] : cluster.Posts(kJobSync)) {
    auto row = nlohmann::json::parse(r.body).at(0);
    if (to == ip && row.value("status", "") == status) found = row;
  }
  return found;
}

TEST(BindingWire, PlacesOneJobOnTheChosenHostAndWritesItEverywhere) {
  Cluster cluster({kOwn, Peer(0), Peer(1)}, {});
  ASSERT_TRUE(cluster.ok());
  Placer placer(cluster, Peer(0));
  ASSERT_TRUE(placer.s);
  placer.s->Run();

  const auto tasks = cluster.Posts(kTaskSync);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].first, Peer(0));
  EXPECT_EQ(tasks[0].second.authorization, "Bearer " + TokenOf(Peer(0)));
  auto task = nlohmann::json::parse(tasks[0].second.body);
  ASSERT_EQ(task.size(), 1u);
  EXPECT_EQ(task[0].at("name"), "j-0");
  EXPECT_EQ(task[0].at("hostIp"), Peer(0));
  EXPECT_EQ(task[0].at("state"), "Running");

  // The own server is one of the nodes and gets the job once, after the
  // claim that named the host before the task was made.
  EXPECT_THAT(JobSyncs(cluster), UnorderedElementsAreArray(
                                     {Claim(), Running(kOwn), Running(Peer(0)), Running(Peer(1))}));
  const auto claim = LastJobSync(cluster, kOwn, "Pending");
  EXPECT_EQ(nlohmann::json::parse(claim.at("scheduleResult").get<std::string>()).at(0).at("ip"),
            Peer(0));
  auto job = LastJobSync(cluster, kOwn, "Running");
  EXPECT_EQ(job.at("id"), 3);
  EXPECT_EQ(job.at("reason"), "");
  EXPECT_EQ(nlohmann::json::parse(job.at("scheduleResult").get<std::string>()).at(0).at("ip"),
            Peer(0));
}

TEST(BindingWire, ASilentNodeIsNamedAndTheOthersGetTheJob) {
  Cluster cluster({kOwn, Peer(0), Peer(1)}, {Peer(1)});
  ASSERT_TRUE(cluster.ok());
  Placer placer(cluster, Peer(0));
  ASSERT_TRUE(placer.s);
  log::LogCapture logs;
  placer.s->Run();

  EXPECT_EQ(cluster.Posts(kTaskSync).size(), 1u);
  EXPECT_THAT(JobSyncs(cluster),
              UnorderedElementsAreArray({Claim(), Running(kOwn), Running(Peer(0))}));
  EXPECT_THAT(logs.Text(),
              HasSubstr(fmt::format("schedule failed, schedule job=j failed, sync jobs info to "
                                    "networking nodes failed, sync job=j info to remote "
                                    "nodes=[{}] failed.",
                                    Peer(1))));
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr(kPassword)));
}

TEST(BindingWire, TheOwnServerGetsTheJobWhenItsNodeIsNotRunning) {
  Cluster cluster({Peer(0), Peer(1), Peer(2)}, {});
  ASSERT_TRUE(cluster.ok());
  Placer placer(cluster, Peer(2));
  ASSERT_TRUE(placer.s);
  placer.s->Run();
  EXPECT_THAT(JobSyncs(cluster),
              UnorderedElementsAreArray(
                  {Claim(), Running(kOwn), Running(Peer(0)), Running(Peer(1)), Running(Peer(2))}));

  // The next cycle finds nothing pending: one task in all.
  cluster.ListPending();
  placer.s->Run();
  const auto tasks = cluster.Posts(kTaskSync);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].first, Peer(2));
  EXPECT_EQ(JobSyncs(cluster).size(), 5u);
}

TEST(BindingWire, AFailedTaskCreationWritesTheJobFailedToTheOwnServerOnly) {
  Cluster cluster({kOwn, Peer(0)}, {});
  ASSERT_TRUE(cluster.ok());
  cluster.servers.at(Peer(0))->Reply(kTaskSync, 200,
                                     clientset::testing::ErrorEnvelope(-1, "disk full"));
  Placer placer(cluster, Peer(0));
  ASSERT_TRUE(placer.s);
  placer.s->Run();

  const auto syncs = cluster.Posts(kJobSync);
  ASSERT_EQ(syncs.size(), 2u);  // the claim, then the outcome
  for (const auto& [ip, r] : syncs) {
    EXPECT_EQ(ip, kOwn);
    EXPECT_EQ(r.authorization, "Bearer " + TokenOf(kOwn));
  }
  auto job = LastJobSync(cluster, kOwn, "ScheduleFailed");
  ASSERT_TRUE(job.is_object());
  // The reason names the host and task; the host's own message stays in
  // the log.
  EXPECT_EQ(job.at("reason"), fmt::format("binding to hosts failed, remote node={} sync create "
                                          "task=j-0 failed.",
                                          Peer(0)));
  // The claimed host stays named: a task written in spite of the error
  // is found there (and was removed at once).
  EXPECT_EQ(nlohmann::json::parse(job.at("scheduleResult").get<std::string>()).at(0).at("ip"),
            Peer(0));
  ASSERT_EQ(cluster.Posts(kTaskDelete).size(), 1u);
  EXPECT_EQ(cluster.Posts(kTaskDelete)[0].first, Peer(0));
  EXPECT_EQ(job.at("labels"), "{\"a\":\"b\"}");
}

// The job was deleted (or changed) after the snapshot: before the claim,
// nothing is placed; after the claim, the own server refuses the outcome,
// no other server gets the job, and the task just made goes again, from its
// host and from the own server's copies. Every write to the own server
// names the version it expects the row at.
TEST(BindingWire, ARefusedClaimOrWriteBackLeavesNoTask) {
  const std::string refusal = clientset::testing::ErrorEnvelope(
      -1,
      "sync jobs resources failed, error sync job=j from database failed, job=j write-back "
      "refused, the job is no longer pending here as it was read");
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "refused after the claim" : "claim refused");
    Cluster cluster({kOwn, Peer(0), Peer(1)}, {});
    ASSERT_TRUE(cluster.ok());
    cluster.job["resourceVersion"] = 41;
    cluster.ListPending();
    if (claimed) {
      cluster.Own().ReplyToBody(kJobSync, R"("status":"Running")", 200, refusal);
    } else {
      cluster.Own().Reply(kJobSync, 200, refusal);
    }
    Placer placer(cluster, Peer(0));
    ASSERT_TRUE(placer.s);
    log::LogCapture logs;
    placer.s->Run();

    // Only the own server heard of the job.
    std::vector<std::string> expected;
    for (const auto& [ip, r] : cluster.Posts(kJobSync)) {
      EXPECT_EQ(ip, kOwn);
      expected.push_back(r.query);
    }
    std::vector<std::string> removed;
    for (const auto& [ip, r] : cluster.Posts(kTaskDelete)) removed.push_back(ip + " " + r.body);
    const std::string body = R"({"name":"j-0","force-delete":"true"})";
    if (!claimed) {
      // The claim, then the failure write-back: both onto the row as read.
      EXPECT_THAT(expected, ::testing::ElementsAre("write-back=41", "write-back=41"));
      EXPECT_TRUE(cluster.Posts(kTaskSync).empty());
      EXPECT_THAT(removed, ::testing::IsEmpty());
      EXPECT_THAT(logs.Text(), HasSubstr("sync job status to leader failed"));
      EXPECT_THAT(logs.Text(), HasSubstr("write-back refused"));
      continue;
    }
    ASSERT_EQ(cluster.Posts(kTaskSync).size(), 1u);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[0], "write-back=41");
    EXPECT_NE(expected[1], "write-back=41");  // the claim's version
    EXPECT_THAT(removed, UnorderedElementsAreArray({Peer(0) + " " + body, kOwn + " " + body}));
    EXPECT_THAT(logs.Text(), HasSubstr("write-back refused"));
    EXPECT_THAT(logs.Text(), HasSubstr("its tasks were removed"));
  }
}

// A pending row that names a host (its scheduler stopped between binding
// and write-back, or the job was re-specified): that task goes, from the
// host and the own server's copies, before the job is placed anew; when it
// cannot be removed, nothing is placed.
TEST(BindingWire, AnEarlierTaskOfTheJobGoesBeforeTheJobIsPlaced) {
  const nlohmann::json earlier = nlohmann::json::array({{{"taskName", "j-0"}, {"ip", Peer(1)}}});
  {
    Cluster cluster({kOwn, Peer(0), Peer(1)}, {});
    ASSERT_TRUE(cluster.ok());
    cluster.job["scheduleResult"] = earlier.dump();
    cluster.ListPending();
    Placer placer(cluster, Peer(0));
    ASSERT_TRUE(placer.s);
    placer.s->Run();
    std::vector<std::string> removed;
    for (const auto& [ip, r] : cluster.Posts(kTaskDelete)) removed.push_back(ip + " " + r.body);
    const std::string body = R"({"name":"j-0","force-delete":"true"})";
    EXPECT_THAT(removed, UnorderedElementsAreArray({Peer(1) + " " + body, kOwn + " " + body}));
    const auto tasks = cluster.Posts(kTaskSync);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].first, Peer(0));
    EXPECT_THAT(JobSyncs(cluster), UnorderedElementsAreArray({Claim(), Running(kOwn),
                                                              Running(Peer(0)), Running(Peer(1))}));
  }
  {
    Cluster cluster({kOwn, Peer(0), Peer(1)}, {});
    ASSERT_TRUE(cluster.ok());
    cluster.job["scheduleResult"] = earlier.dump();
    cluster.ListPending();
    cluster.servers.at(Peer(1))->Reply(kTaskDelete, 200,
                                       clientset::testing::ErrorEnvelope(-1, "database locked"));
    Placer placer(cluster, Peer(0));
    ASSERT_TRUE(placer.s);
    placer.s->Run();
    EXPECT_TRUE(cluster.Posts(kTaskSync).empty());
    auto job = LastJobSync(cluster, kOwn, "ScheduleFailed");
    ASSERT_TRUE(job.is_object());
    EXPECT_THAT(job.at("reason").get<std::string>(),
                HasSubstr("binding to hosts failed, remove earlier tasks of job=j failed, "
                          "remote node=" +
                          Peer(1) + " remove task=j-0 failed"));
    // The host stays named until its task is gone.
    EXPECT_EQ(job.at("scheduleResult"), earlier.dump());
  }
  {
    // Begun by another leader whose claim this server has not seen: the
    // task is found by name on a server of the snapshot.
    Cluster cluster({kOwn, Peer(0), Peer(1)}, {});
    ASSERT_TRUE(cluster.ok());
    cluster.servers.at(Peer(1))->Reply(
        "/duzed-quellith/api/resources/tasks", 200,
        TextEnvelope(nlohmann::json::array({{{"name", "j-0"}, {"hostIp", Peer(1)}}})));
    Placer placer(cluster, Peer(0));
    ASSERT_TRUE(placer.s);
    placer.s->Run();
    const auto removed = cluster.Posts(kTaskDelete);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].first, Peer(1));
    EXPECT_EQ(removed[0].second.body, R"({"name":"j-0","force-delete":"true"})");
    ASSERT_EQ(cluster.Posts(kTaskSync).size(), 1u);
    EXPECT_EQ(cluster.Posts(kTaskSync)[0].first, Peer(0));
  }
}

}  // namespace
}  // namespace quellith::scheduler
