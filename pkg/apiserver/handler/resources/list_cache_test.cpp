// The kept listing replies: every write path shows in the listing that
// follows it at once, on both stores; listers beside writers see only
// states the table passed through; a write by another connection to the
// store (another program) shows as well.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "pkg/api/v1/json_codec.h"
#include "pkg/apiserver/handler/resources/devices_server.h"
#include "pkg/apiserver/handler/resources/jobs_server.h"
#include "pkg/apiserver/handler/resources/nodes_server.h"
#include "pkg/apiserver/handler/resources/tasks_server.h"
#include "pkg/apiserver/handler/resources/test_fixture.h"
#include "pkg/inside/nodes.h"
#include "util/db/registry.h"
#include "util/db/store.h"

namespace quellith::resources {
namespace {

using namespace testing;  // NOLINT

// One long-lived service per kind, as the API server holds them.
struct Services {
  NodesAPIServer nodes;
  DeviceAPIServer devices;
  JobsAPIServer jobs;
  TasksAPIServer tasks;
};

// A kind's two whole-table listings (structured, raw rows) as one text.
using Lister = std::function<std::string(Services&)>;

template <class Service>
std::string Both(const Service& service) {
  std::string both;
  for (bool sync : {false, true}) {
    auto listed = Render(service.Get(sync, {}));
    EXPECT_TRUE(listed.has_value()) << listed.error();
    if (listed) both += listed->json + "\n";
  }
  return both;
}

struct WritePath {
  const char* name;
  Lister list;
  std::function<void(Services&)> write;
};

std::string Nodes(Services& s) { return Both(s.nodes); }
std::string Devices(Services& s) { return Both(s.devices); }
std::string Jobs(Services& s) { return Both(s.jobs); }
std::string Tasks(Services& s) { return Both(s.tasks); }

database::DBNodeInfo NodeRow(const std::string& ip) {
  return inside::ConvertNode2DBNode(Node(ip)).value();
}

// Every route and service that writes a listed table, and a writer that
// goes around them (the table itself).
std::vector<WritePath> WritePaths() {
  return {
      {"node sync adds", Nodes, [](Services& s) { Ok(s.nodes.Sync({NodeRow("10.0.0.9")})); }},
      {"node sync changes", Nodes,
       [](Services& s) {
         auto row = NodeRow("10.0.0.1");
         row.Status = "NotReady";
         Ok(s.nodes.Sync({row}));
       }},
      {"node soft delete", Nodes,
       [](Services& s) {
         Ok(s.nodes.Delete(false, {{"ip", {"10.0.0.1"}}}));
       }},
      {"node forced delete", Nodes,
       [](Services& s) {
         Ok(s.nodes.Delete(true, {{"ip", {"10.0.0.1"}}}));
       }},
      {"node clear", Nodes, [](Services& s) { Ok(s.nodes.Clear()); }},
      {"node table write", Nodes,
       [](Services&) {
         auto row = NodeRow("10.0.0.1");
         row.Message = "written by the table";
         ASSERT_TRUE(database::Nodes().CreateOrUpdate(row).has_value());
       }},
      {"device sync", Devices,
       [](Services& s) { Ok(s.devices.Sync({DeviceRow("GPU-9", "10.0.0.1")})); }},
      {"device delete", Devices,
       [](Services& s) {
         Ok(s.devices.Delete(true, {{"uuid", {"GPU-1"}}}));
       }},
      {"device clear", Devices, [](Services& s) { Ok(s.devices.Clear()); }},
      {"job create", Jobs,
       [](Services& s) {
         const v1::Job job = Job("other");
         Ok(s.jobs.Create(&job));
       }},
      {"job update", Jobs, [](Services& s) { Ok(s.jobs.Update(Job("train", "4"))); }},
      {"job status", Jobs,
       [](Services& s) {
         v1::JobStatus status;
         status.State = v1::kJobScheduleFailed;
         status.Reason = "placed";
         Ok(s.jobs.UpdateStatus("train", status));
       }},
      {"job soft delete", Jobs,
       [](Services& s) {
         Ok(s.jobs.Delete(false, {{"name", {"train"}}}));
       }},
      {"job forced delete", Jobs,
       [](Services& s) {
         Ok(s.jobs.Delete(true, {{"name", {"train"}}}));
       }},
      {"job sync", Jobs,
       [](Services& s) {
         database::DBJobInfo row;
         row.Name = "synced";
         row.Requests = R"({"cpu":"1"})";
         Ok(s.jobs.Sync({row}));
       }},
      {"job clear", Jobs, [](Services& s) { Ok(s.jobs.Clear()); }},
      {"task create", Tasks, [](Services& s) { Ok(s.tasks.Create(Task("train-1", "10.0.0.2"))); }},
      {"task update", Tasks,
       [](Services& s) {
         auto task = Task("train-0", "10.0.0.3");
         Ok(s.tasks.Update(task));
       }},
      {"task forced delete", Tasks,
       [](Services& s) {
         Ok(s.tasks.Delete(true, {{"name", {"train-0"}}}));
       }},
      {"task clear", Tasks, [](Services& s) { Ok(s.tasks.Clear()); }},
  };
}

class ListCacheTest : public testing::ResourceStoreTest {
 protected:
  // One row of each kind.
  void Seed(Services& s) {
    Ok(s.nodes.Sync({NodeRow("10.0.0.1")}));
    Ok(s.devices.Sync({DeviceRow("GPU-1", "10.0.0.1")}));
    const v1::Job job = Job("train");
    Ok(s.jobs.Create(&job));
    Ok(s.tasks.Create(Task("train-0", "10.0.0.1")));
  }
};

// Write, then list at once: the listing of the long-lived service (which
// kept its reply) shows the write, byte for byte what a service that kept
// nothing answers.
TEST_P(ListCacheTest, EveryWritePathShowsInTheNextListing) {
  for (const WritePath& path : WritePaths()) {
    SCOPED_TRACE(path.name);
    ASSERT_TRUE(database::Nodes().ClearTable());
    ASSERT_TRUE(database::Devices().ClearTable());
    ASSERT_TRUE(database::Jobs().ClearTable());
    ASSERT_TRUE(database::Tasks().ClearTable());
    Services kept;
    Seed(kept);
    const std::string before = path.list(kept);
    EXPECT_EQ(path.list(kept), before);  // answered from the kept reply
    path.write(kept);
    const std::string after = path.list(kept);
    Services fresh;
    EXPECT_EQ(after, path.list(fresh));
    EXPECT_NE(after, before);
  }
}

// A write through another connection to the store, as another program
// would make it, shows in the next listing too.
TEST_P(ListCacheTest, WritesOfAnotherConnectionShow) {
  Services kept;
  Seed(kept);
  const std::string before = Nodes(kept);
  std::shared_ptr<db::Store> other;
  if (mysql()) {
    auto opened = db::Store::OpenMysql(db::MysqlTarget{.host = settings_.Host,
                                                       .port = settings_.Port,
                                                       .user = settings_.User,
                                                       .password = settings_.Password,
                                                       .database = settings_.DbName},
                                       db::PoolLimits{});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    other = *opened;
  } else {
    auto opened =
        db::Store::OpenSqlite(db::SqlitePath(settings_.Directory, "nodes"), db::PoolLimits{});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    other = *opened;
  }
  for (int round = 0; round < 3; ++round) {
    const std::array<db::Value, 1> message = {db::Value::Text("round " + std::to_string(round))};
    auto written = other->Exec("UPDATE `resource_nodes` SET `message` = ?", message);
    ASSERT_TRUE(written.has_value()) << written.error();
    const std::string after = Nodes(kept);
    Services fresh;
    EXPECT_EQ(after, Nodes(fresh));
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("round " + std::to_string(round)), std::string::npos);
  }
  other->Close();
}

// A write shows in the writer's next listing while other listers keep the
// store's change count read without pause: a count read that was under way
// when the write ended must not answer the writer's listing.
TEST_P(ListCacheTest, AWriteShowsInTheNextListingWhileOthersList) {
  constexpr int kListers = 8;
  constexpr int kRounds = 100;
  Services kept;
  Seed(kept);
  std::atomic<bool> listing{true};
  std::vector<std::thread> listers;
  for (int l = 0; l < kListers; ++l) {
    listers.emplace_back([&kept, &listing] {
      while (listing.load()) (void)kept.nodes.Get(false, {});
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    auto row = NodeRow("10.9.0.1");
    row.Message = "round " + std::to_string(round);
    ASSERT_TRUE(kept.nodes.Sync({row}).has_value());
    auto listed = Render(kept.nodes.Get(false, {}));
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_NE(listed->json.find("round " + std::to_string(round)), std::string::npos)
        << "round " << round;
  }
  listing = false;
  for (auto& lister : listers) lister.join();
}

// Writers add rows one after another while listers list: every listing is
// a complete, valid list of the rows of some moment, so each writer's rows
// in it are a prefix of what that writer wrote.
TEST_P(ListCacheTest, ListersBesideWritersSeeOnlyStatesTheTablePassed) {
  constexpr int kWriters = 3;
  constexpr int kListers = 3;
  constexpr int kRowsEach = 12;
  Services kept;
  std::atomic<bool> writing{true};
  std::atomic<int> bad{0};
  std::atomic<int> listings{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w, &kept, &bad] {
      for (int i = 0; i < kRowsEach; ++i) {
        const std::string ip = "10." + std::to_string(w) + ".0." + std::to_string(i);
        if (!kept.nodes.Sync({NodeRow(ip)})) ++bad;
      }
    });
  }
  for (int l = 0; l < kListers; ++l) {
    threads.emplace_back([&kept, &bad, &writing, &listings] {
      // Bounded: at most this many listings per lister.
      for (int n = 0; n < 400 && (writing.load() || n < 2); ++n) {
        auto raw = Render(kept.nodes.Get(true, {}));
        auto structured = Render(kept.nodes.Get(false, {}));
        if (!raw || !structured) {
          ++bad;
          continue;
        }
        auto rows = v1::FromJson<std::vector<database::DBNodeInfo>>(raw->json);
        auto list = nlohmann::json::parse(structured->json, nullptr, false);
        if (!rows || list.is_discarded() || !list.contains("numbers")) {
          ++bad;
          continue;
        }
        std::vector<std::set<int>> seen(kWriters);
        for (const auto& row : *rows) {
          const std::string ip = row.IP.value_or("");
          const int w = ip[3] - '0';
          const int i = std::stoi(ip.substr(ip.rfind('.') + 1));
          seen[w].insert(i);
        }
        for (const auto& one : seen) {
          if (!one.empty() &&
              (*one.begin() != 0 || *one.rbegin() + 1 != static_cast<int>(one.size()))) {
            ++bad;
          }
        }
        ++listings;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writing = false;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(listings.load(), 0);
  Services fresh;
  EXPECT_EQ(Nodes(kept), Nodes(fresh));
}

INSTANTIATE_TEST_SUITE_P(Stores, ListCacheTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::resources
