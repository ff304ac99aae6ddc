// SQLite writers that share a commit: each is answered its own outcome,
// a failing one undoes only its own work, and every write answered as done
// is in the file when the process that wrote it ends at once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "util/db/store.h"
#include "util/result/result.h"

namespace quellith::db {
namespace {

class GroupCommitDir {
 public:
  GroupCommitDir() {
    char pattern[] = "/tmp/quellith-group-commit-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
  }
  ~GroupCommitDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File() const { return path_ + "/store.db"; }

 private:
  std::string path_;
};

std::shared_ptr<Store> OpenGroupStore(const std::string& path) {
  auto store = Store::OpenSqlite(path, PoolLimits{.max_open = 8, .max_idle = 8});
  EXPECT_TRUE(store.has_value()) << store.error();
  return store.value_or(nullptr);
}

std::vector<std::string> GroupValues(Store& store) {
  std::vector<std::string> values;
  const ValueKind kind = ValueKind::kText;
  auto read = store.Query("SELECT v FROM t ORDER BY v", {}, std::span(&kind, 1),
                          [&](std::span<Value> row) -> Outcome {
                            values.push_back(row[0].s);
                            return {};
                          });
  EXPECT_TRUE(read.has_value()) << read.error();
  return values;
}

Outcome InsertGroupValue(Store& store, const std::string& v) {
  const Value arg = Value::Text(v);
  auto inserted = store.Exec("INSERT INTO t (v) VALUES (?)", std::span(&arg, 1));
  if (!inserted) return ErrorOf(inserted);
  return {};
}

// Writers queue behind a transaction that holds the turn until all of them
// have started, so that most of them share the next commit. Among them a
// single statement that breaks the unique key and a transaction that writes
// and then fails: each is answered its own error and leaves nothing, every
// other writer's row lands. The outcomes hold however the writers were
// grouped.
TEST(GroupCommitTest, AFailingWriterUndoesOnlyItsOwnWork) {
  GroupCommitDir dir;
  auto store = OpenGroupStore(dir.File());
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE)").has_value());
  ASSERT_TRUE(InsertGroupValue(*store, "taken").has_value());

  constexpr int kWriters = 12;
  constexpr int kDuplicate = 3;  // inserts "taken" again
  constexpr int kGivesUp = 7;    // a transaction that writes, then fails
  std::latch started(kWriters + 1);
  std::vector<Outcome> outcomes(kWriters);
  std::thread holder([&] {
    auto held = store->Transaction([&]() -> Outcome {
      if (auto first = InsertGroupValue(*store, "holder"); !first) return first;
      started.arrive_and_wait();
      return {};
    });
    EXPECT_TRUE(held.has_value()) << held.error();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      started.arrive_and_wait();
      if (w == kDuplicate) {
        outcomes[w] = InsertGroupValue(*store, "taken");
      } else if (w == kGivesUp) {
        outcomes[w] = store->Transaction([&]() -> Outcome {
          if (auto wrote = InsertGroupValue(*store, "given-up"); !wrote) return wrote;
          return std::unexpected("given up");
        });
      } else {
        outcomes[w] = InsertGroupValue(*store, "w" + std::to_string(100 + w));
      }
    });
  }
  holder.join();
  for (auto& writer : writers) writer.join();

  std::vector<std::string> expected{"holder", "taken"};
  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE(w);
    if (w == kDuplicate) {
      ASSERT_FALSE(outcomes[w].has_value());
      EXPECT_NE(outcomes[w].error().find("UNIQUE"), std::string::npos) << outcomes[w].error();
    } else if (w == kGivesUp) {
      ASSERT_FALSE(outcomes[w].has_value());
      EXPECT_EQ(outcomes[w].error(), "given up");
    } else {
      EXPECT_TRUE(outcomes[w].has_value()) << outcomes[w].error();
      expected.push_back("w" + std::to_string(100 + w));
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(GroupValues(*store), expected);
  // A new connection to the file sees the same rows: they were committed.
  store->Close();
  auto reopened = OpenGroupStore(dir.File());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(GroupValues(*reopened), expected);
}

// A child process writes from several threads and ends at once (no close,
// no checkpoint) after its last write was answered; every write it was
// answered as done is in the file.
TEST(GroupCommitTest, AnsweredWritesOutliveTheProcess) {
  GroupCommitDir dir;
  {
    auto store = OpenGroupStore(dir.File());
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE)").has_value());
    store->Close();
  }
  constexpr int kThreads = 6;
  constexpr int kEach = 20;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = Store::OpenSqlite(dir.File(), PoolLimits{.max_open = 4, .max_idle = 4});
    if (!opened) ::_exit(2);
    std::shared_ptr<Store> store = *opened;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          if (!InsertGroupValue(*store, std::to_string(t) + "-" + std::to_string(i))) ++failures;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ::_exit(failures.load() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "a write of the child failed";
  auto reopened = OpenGroupStore(dir.File());
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(GroupValues(*reopened).size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace quellith::db
