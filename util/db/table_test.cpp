// The shared table conventions on a sample record that has every kind of
// column (plain and may-be-absent texts, integers, flags, times, a secret),
// over SQLite and MySQL.
#include "util/db/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <latch>
#include <thread>

#include "pkg/api/v1/json_codec.h"
#include "test/assert_ok.h"
#include "test/db/db_fixture.h"
#include "test/values.h"
#include "util/db/model.h"
#include "util/log/log_capture.h"
#include "util/result/result.h"

namespace quellith::db::sample {

struct SampleRow {
  using Self = SampleRow;
  uint64_t ID = 0;
  std::string Name;
  int64_t Count = 0;
  bool Flag = false;
  double Ratio = 0;
  std::optional<std::string> Note;
  std::optional<int64_t> Version;
  std::string Token;
  std::optional<v1::Time> Expires;
  std::optional<std::string> Labels;
  db::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Name, "name").Column("name").Index(),
                      QL_FIELD(Count, "count").Column("count"),
                      QL_FIELD(Flag, "flag").Column("flag"),
                      QL_FIELD(Ratio, "ratio").Column("ratio"),
                      QL_FIELD(Note, "note").Column("note"),
                      QL_FIELD(Version, "version").Column("version"),
                      QL_FIELD(Token, "token").Column("token").Secret(),
                      QL_FIELD(Expires, "expires").Column("expires"),
                      QL_FIELD(Labels, "labels").Column("labels"),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
};

// The same table as an older program knew it: fewer columns.
struct SampleRowV1 {
  using Self = SampleRowV1;
  uint64_t ID = 0;
  std::string Name;
  db::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Name, "name").Column("name"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
};

}  // namespace quellith::db::sample

QL_JSON_INSTANTIATE(quellith::db::sample::SampleRow);

namespace quellith::db {
namespace {

using sample::SampleRow;
using sample::SampleRowV1;
using ::testing::HasSubstr;
using ::testing::Not;

TableSpec SampleSpec() {
  return TableSpec{
      .name = "sample_rows",
      .collection = "jobs",
      .natural_key = {"name"},
      .order_by = "`name` ASC, `id` ASC",
      .get_keys = {{"name", Equal("name")},
                   {"flag", Equal("flag")},
                   {"token", Equal("token")},
                   {"labels", Fuzzy("labels")},
                   {"label_text", Contains("labels")},
                   {"deleted_at", OnlyDeleted()},
                   {"updated_at", AtOrAfter("updated_at")},
                   {"before_created_at", Before("created_at")}},
      .delete_keys = {{"name", Equal("name")}, {"before_created_at", Before("created_at")}},
      .exists_message = "sample already exist, not need to create again.",
      .not_found_message = "cannot update sample, sample not found from database.",
  };
}

const Table<SampleRow>& Samples() {
  static const Table<SampleRow> table(SampleSpec());
  return table;
}

using fixtures::At;

class TableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Samples().EnsureTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }

  SampleRow Stored(const std::string& name) {
    auto rows = Samples().Get({{"name", name}});
    EXPECT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ(rows->size(), 1u);
    return rows->empty() ? SampleRow{} : rows->front();
  }
};

TEST_P(TableTest, InsertFillsIdAndTimesAndReadsBackEveryColumn) {
  SampleRow row{.Name = "a",
                .Count = -7,
                .Flag = true,
                .Ratio = 0.25,
                .Note = "",
                .Version = 0,
                .Token = "t0k",
                .Expires = At("2030-01-02T03:04:05.123456789+02:00")};
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(row)));
  EXPECT_GT(row.ID, 0u);
  EXPECT_FALSE(row.Model.CreatedAt.IsZero());
  EXPECT_EQ(row.Model.CreatedAt, row.Model.UpdatedAt);

  const SampleRow back = Stored("a");
  EXPECT_EQ(back.ID, row.ID);
  EXPECT_EQ(back.Count, -7);
  EXPECT_TRUE(back.Flag);
  EXPECT_DOUBLE_EQ(back.Ratio, 0.25);
  EXPECT_EQ(back.Note, std::optional<std::string>(""));  // present-empty survives
  EXPECT_EQ(back.Version, std::optional<int64_t>(0));
  EXPECT_EQ(back.Token, "t0k");
  EXPECT_EQ(back.Expires, At("2030-01-02T01:04:05.123456789Z"));  // nanoseconds kept
  EXPECT_EQ(back.Model.CreatedAt, row.Model.CreatedAt);
  EXPECT_FALSE(back.Model.DeletedAt.has_value());
}

TEST_P(TableTest, CreateRefusesALiveDuplicateButNotASoftDeletedOne) {
  SampleRow first{.Name = "dup"};
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(first)));
  SampleRow second{.Name = "dup", .Count = 2};
  auto refused = Samples().Create(second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "sample already exist, not need to create again.");

  ASSERT_TRUE(Samples().Delete(false, {{"name", "dup"}}).has_value());
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(second)));
  EXPECT_EQ(Stored("dup").Count, 2);
  auto deleted = Samples().Get({{"name", "dup"}, {"deleted_at", ""}});
  ASSERT_TRUE(fixtures::IsOk(deleted));
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ(deleted->front().ID, first.ID);
}

TEST_P(TableTest, UpdateWritesOnlySetFields) {
  SampleRow row{.Name = "u",
                .Count = 5,
                .Flag = true,
                .Ratio = 1.5,
                .Note = "keep me",
                .Version = 9,
                .Token = "secret",
                .Expires = At("2031-01-01T00:00:00Z")};
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(row)));
  const SampleRow before = Stored("u");

  struct Case {
    const char* what;
    SampleRow change;
    std::function<void(const SampleRow&)> check;
  };
  const std::vector<Case> cases = {
      {"zero, false and empty plain fields keep the stored values", SampleRow{.Name = "u"},
       [&](const SampleRow& r) {
         EXPECT_EQ(r.Count, 5);
         EXPECT_TRUE(r.Flag);
         EXPECT_DOUBLE_EQ(r.Ratio, 1.5);
         EXPECT_EQ(r.Token, "secret");
         EXPECT_EQ(r.Note, std::optional<std::string>("keep me"));
         EXPECT_EQ(r.Version, std::optional<int64_t>(9));
         EXPECT_EQ(r.Expires, At("2031-01-01T00:00:00Z"));
       }},
      {"present-empty optionals are written", SampleRow{.Name = "u", .Note = "", .Version = 0},
       [&](const SampleRow& r) {
         EXPECT_EQ(r.Note, std::optional<std::string>(""));
         EXPECT_EQ(r.Version, std::optional<int64_t>(0));
         EXPECT_EQ(r.Count, 5);
       }},
      {"non-zero plain fields are written",
       SampleRow{.Name = "u", .Count = -1, .Ratio = 2.5, .Token = "new"},
       [&](const SampleRow& r) {
         EXPECT_EQ(r.Count, -1);
         EXPECT_DOUBLE_EQ(r.Ratio, 2.5);
         EXPECT_EQ(r.Token, "new");
         EXPECT_TRUE(r.Flag);  // a flag cannot be set back to false
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleRow change = c.change;
    ASSERT_TRUE(fixtures::IsOk(Samples().Update(change)));
    EXPECT_EQ(change.ID, before.ID);  // the record takes the found row's id
    const SampleRow after = Stored("u");
    c.check(after);
    EXPECT_EQ(after.Model.CreatedAt, before.Model.CreatedAt);
    EXPECT_GE(after.Model.UpdatedAt, before.Model.UpdatedAt);
  }
}

TEST_P(TableTest, UpdateAndCreateOrUpdateByNaturalKey) {
  SampleRow missing{.Name = "nobody", .Count = 1};
  auto refused = Samples().Update(missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cannot update sample, sample not found from database.");
  EXPECT_TRUE(Samples().Get({}).value().empty());

  SampleRow row{.Name = "cu", .Count = 1};
  ASSERT_TRUE(fixtures::IsOk(Samples().CreateOrUpdate(row)));
  SampleRow again{.Name = "cu", .Count = 2};
  ASSERT_TRUE(fixtures::IsOk(Samples().CreateOrUpdate(again)));
  EXPECT_EQ(again.ID, row.ID);
  auto rows = Samples().Get({});
  ASSERT_TRUE(fixtures::IsOk(rows));
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().Count, 2);
}

// A batch of create-or-updates ends in the same rows as the same records
// written one at a time: new keys inserted, live rows written with the set
// fields only, a soft-deleted row left alone and its key inserted anew, a
// key given twice updating the row its first record inserted, and more
// records (or bytes) than one batch holds.
TEST_P(TableTest, CreateOrUpdateAllEndsAsOneAtATime) {
  TableSpec spec = SampleSpec();
  spec.name = "sample_batched";
  const Table<SampleRow> batched(spec);
  ASSERT_TRUE(fixtures::IsOk(batched.EnsureTable()));
  auto records = [] {
    std::vector<SampleRow> rows{{.Name = "a", .Count = 10},
                                {.Name = "f", .Count = 6},
                                {.Name = "d", .Count = 4, .Note = "again"},
                                {.Name = "f", .Ratio = 0.5, .Note = "second"},
                                {.Name = "b", .Note = ""},
                                {.Name = "", .Count = 3}};
    // Two large records: the second starts a batch of its own.
    for (const char* name : {"big-1", "big-2"}) {
      rows.push_back(SampleRow{.Name = name, .Note = std::string(1536 * 1024, 'x')});
    }
    for (int i = 0; i < 450; ++i) {
      rows.push_back(SampleRow{.Name = "g" + std::to_string(i % 300), .Count = i + 1});
    }
    return rows;
  };
  struct Seen {
    std::string name;
    int64_t count;
    double ratio;
    std::optional<std::string> note;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [](const Table<SampleRow>& table, const Conditions& conditions) {
    std::vector<Seen> out;
    auto rows = table.Get(conditions);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    for (const SampleRow& row : rows.value_or(std::vector<SampleRow>{})) {
      out.push_back(Seen{row.Name, row.Count, row.Ratio, row.Note});
    }
    return out;
  };
  for (const Table<SampleRow>* table : {&Samples(), &batched}) {
    for (const char* name : {"a", "b", "c", "d"}) {
      SampleRow row{.Name = name, .Count = 1, .Note = "first"};
      ASSERT_TRUE(fixtures::IsOk(table->Create(row)));
    }
    ASSERT_TRUE(fixtures::IsOk(table->Delete(false, {{"name", "d"}})));
  }
  for (SampleRow row : records()) ASSERT_TRUE(fixtures::IsOk(Samples().CreateOrUpdate(row)));
  std::vector<SampleRow> rows = records();
  ASSERT_TRUE(fixtures::IsOk(batched.CreateOrUpdateAll(rows)));

  const std::vector<Seen> live = seen(Samples(), {});
  EXPECT_EQ(live.size(), 4u + 2u + 2u + 300u);
  EXPECT_EQ(seen(batched, {}), live);
  EXPECT_EQ(seen(batched, {{"deleted_at", ""}}), seen(Samples(), {{"deleted_at", ""}}));
  EXPECT_EQ(seen(batched, {{"name", "f"}}), (std::vector<Seen>{{"f", 6, 0.5, "second"}}));
  EXPECT_EQ(seen(batched, {{"name", "b"}}), (std::vector<Seen>{{"b", 1, 0, ""}}));
}

TEST_P(TableTest, RowsCarryTheirOwnTimesAndDeletionIntoTheStore) {
  // Rows that show their bookkeeping block bring it from another server.
  SampleRow row{.Name = "synced"};
  row.Model.CreatedAt = At("2020-01-01T00:00:00Z");
  row.Model.UpdatedAt = At("2020-01-02T00:00:00Z");
  ASSERT_TRUE(fixtures::IsOk(Samples().Insert(row)));
  SampleRow back = Stored("synced");
  EXPECT_EQ(back.Model.CreatedAt, At("2020-01-01T00:00:00Z"));
  EXPECT_EQ(back.Model.UpdatedAt, At("2020-01-02T00:00:00Z"));

  SampleRow gone{.Name = "synced"};
  gone.Model.DeletedAt = At("2021-01-01T00:00:00Z");
  ASSERT_TRUE(fixtures::IsOk(Samples().CreateOrUpdate(gone)));
  EXPECT_TRUE(Samples().Get({{"name", "synced"}}).value().empty());
  auto deleted = Samples().Get({{"deleted_at", true}});
  ASSERT_TRUE(fixtures::IsOk(deleted));
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ(deleted->front().Model.DeletedAt, At("2021-01-01T00:00:00Z"));
}

TEST_P(TableTest, ReplacingUpdateAndUndelete) {
  SampleRow row{
      .Name = "r", .Count = 4, .Note = "n", .Version = 2, .Expires = At("2030-01-01T00:00:00Z")};
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(row)));
  const v1::Time created = row.Model.CreatedAt;

  // Every field is written: absent optionals become NULL, zeros are stored.
  SampleRow replacement{.ID = row.ID, .Name = "r"};
  ASSERT_TRUE(Samples().UpdateById(replacement, WriteMode::kAllFields).has_value());
  SampleRow back = Stored("r");
  EXPECT_EQ(back.Count, 0);
  EXPECT_FALSE(back.Note.has_value());
  EXPECT_FALSE(back.Version.has_value());
  EXPECT_FALSE(back.Expires.has_value());
  EXPECT_EQ(back.Model.CreatedAt, created);  // not carried: kept

  ASSERT_TRUE(Samples().Delete(false, {{"name", "r"}}).has_value());
  EXPECT_TRUE(Samples().Get({{"name", "r"}}).value().empty());
  Query query = Samples().NewQuery();
  ASSERT_TRUE(query.Equal("name", std::string("r")).has_value());
  ASSERT_TRUE(fixtures::IsOk(Samples().Undelete(query)));
  EXPECT_EQ(Stored("r").ID, row.ID);
}

TEST_P(TableTest, ConcurrentWritersAllSucceed) {
  constexpr int kThreads = 8;
  constexpr int kRowsEach = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRowsEach; ++i) {
        SampleRow row{.Name = "t" + std::to_string(t) + "-" + std::to_string(i), .Count = i + 1};
        if (!Samples().CreateOrUpdate(row).has_value()) ++failures;
        if (!Samples().Get({{"name", row.Name}}).has_value()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Samples().Get({}).value().size(), static_cast<std::size_t>(kThreads * kRowsEach));
}

// Simultaneous creates of one key: the check and the insert are one step,
// so one create wins, the others are told the key exists, and one live row
// is left; a create-or-update race leaves one row as well.
TEST_P(TableTest, SimultaneousCreatesOfOneKeyLeaveOneLiveRow) {
  constexpr int kThreads = 20;
  // Several rounds, each on a key of its own: a check and an insert made
  // apart leave two rows in some round; made as one step, in none.
  constexpr int kRounds = 25;
  for (const bool create_or_update : {false, true}) {
    SCOPED_TRACE(create_or_update ? "create or update" : "create");
    for (int round = 0; round < kRounds; ++round) {
      const std::string name =
          (create_or_update ? "upserted-" : "created-") + std::to_string(round);
      std::latch start(kThreads);
      std::atomic<int> created{0};
      std::vector<std::string> errors(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          SampleRow row{.Name = name, .Count = t + 1};
          start.arrive_and_wait();
          auto done = create_or_update ? Samples().CreateOrUpdate(row) : Samples().Create(row);
          if (done) {
            ++created;
          } else {
            errors[t] = done.error();
          }
        });
      }
      for (auto& th : threads) th.join();
      auto rows = Samples().Get({{"name", name}});
      ASSERT_TRUE(rows.has_value()) << rows.error();
      ASSERT_EQ(rows->size(), 1u) << name;
      if (create_or_update) {
        EXPECT_EQ(created.load(), kThreads);
        continue;
      }
      EXPECT_EQ(created.load(), 1);
      for (const std::string& error : errors) {
        if (!error.empty()) {
          EXPECT_EQ(error, "sample already exist, not need to create again.");
        }
      }
    }
  }
  // A deleted row does not hold the key; a live one does.
  ASSERT_TRUE(Samples().Delete(false, {{"name", "created-0"}}).has_value());
  SampleRow again{.Name = "created-0"};
  EXPECT_TRUE(fixtures::IsOk(Samples().Create(again)));
  EXPECT_NE(again.ID, 0u);
  SampleRow third{.Name = "created-0"};
  auto refused = Samples().Create(third);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(third.ID, 0u);
  EXPECT_EQ(Samples().Get({{"name", "created-0"}}).value().size(), 1u);
}

// A refused value is echoed at most 256 bytes long, followed by its length.
// A transaction reads its own writes, lands all of them when it succeeds
// and none when it fails; a transaction inside another joins it.
TEST_P(TableTest, TransactionLandsAllWritesOrNone) {
  auto committed = Samples().InTransaction([]() -> Outcome {
    for (const char* name : {"a", "b", "c"}) {
      SampleRow row{.Name = name, .Count = 1};
      if (auto made = Samples().CreateOrUpdate(row); !made) return made;
    }
    SampleRow again{.Name = "b", .Count = 2};
    if (auto made = Samples().CreateOrUpdate(again); !made) return made;
    auto inner = Samples().InTransaction([]() -> Outcome {
      SampleRow row{.Name = "d", .Count = 4};
      return Samples().Create(row);
    });
    if (!inner) return inner;
    auto seen = Samples().Get({});
    if (!seen) return ErrorOf(seen);
    if (seen->size() != 4) return std::unexpected("the transaction does not see its own rows");
    return {};
  });
  ASSERT_TRUE(committed.has_value()) << committed.error();
  EXPECT_EQ(Stored("b").Count, 2);
  EXPECT_EQ(Samples().Get({}).value().size(), 4u);

  auto failed = Samples().InTransaction([]() -> Outcome {
    SampleRow row{.Name = "e", .Count = 5};
    if (auto made = Samples().Create(row); !made) return made;
    SampleRow changed{.Name = "a", .Count = 9};
    if (auto made = Samples().Update(changed); !made) return made;
    return std::unexpected("given up");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "given up");
  EXPECT_EQ(Samples().Get({}).value().size(), 4u);
  EXPECT_EQ(Stored("a").Count, 1);
  EXPECT_TRUE(Samples().Get({{"name", "e"}}).value().empty());
}

// Writers inside transactions and single-statement writers at once: every
// write lands and none fails on a busy store.
TEST_P(TableTest, TransactionsAndSingleWritesTakeTurns) {
  constexpr int kThreads = 6;
  constexpr int kRowsEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string prefix = "t" + std::to_string(t) + "-";
      auto write = [&prefix](int i) -> Outcome {
        SampleRow row{.Name = prefix + std::to_string(i), .Count = i + 1};
        return Samples().CreateOrUpdate(row);
      };
      if (t % 2 == 0) {
        auto done = Samples().InTransaction([&]() -> Outcome {
          for (int i = 0; i < kRowsEach; ++i) {
            if (auto made = write(i); !made) return made;
          }
          return {};
        });
        if (!done) ++failures;
      } else {
        for (int i = 0; i < kRowsEach; ++i) {
          if (!write(i)) ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Samples().Get({}).value().size(), static_cast<std::size_t>(kThreads * kRowsEach));
}

// Statements stay prepared on their connection between calls, and the
// whole table is kept between commits; a read that stopped after its first
// row must not keep the connection on an old view of the file: a write from
// another connection to the same file (another program, say) shows in the
// next read.
TEST_P(TableTest, KeptStatementsSeeWritesOfOtherConnections) {
  if (mysql()) GTEST_SKIP() << "statements are kept on SQLite connections only";
  for (const char* name : {"a", "b"}) {
    SampleRow row{.Name = name, .Count = 1};
    ASSERT_TRUE(fixtures::IsOk(Samples().Insert(row)));
  }
  auto other = Store::OpenSqlite(SqlitePath(settings_.Directory, "jobs"), PoolLimits{});
  ASSERT_TRUE(other.has_value()) << other.error();
  for (int round = 2; round < 6; ++round) {
    auto first = Samples().First(Samples().NewQuery());
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->Count, round - 1);
    const std::array<Value, 1> count = {Value::Int(round)};
    ASSERT_TRUE(fixtures::IsOk((*other)->Exec("UPDATE `sample_rows` SET `count` = ?", count)));
    EXPECT_EQ(Stored("a").Count, round);
    // The whole-table read, which keeps a copy between commits, too.
    auto all = Samples().Get({});
    ASSERT_TRUE(all.has_value()) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(all->back().Count, round);
  }
  (*other)->Close();
}

TEST_P(TableTest, RefusedValuesAreEchoedShort) {
  const std::string huge(1 << 20, 'x');
  auto refused = Samples().Delete(false, {{"nope", huge}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Unsupport params nope=" + std::string(256, 'x') + "... (1048576 bytes)");
  auto bad_time = Samples().Get({{"before_created_at", huge}});
  ASSERT_FALSE(bad_time.has_value());
  EXPECT_LT(bad_time.error().size(), 1024u);
  EXPECT_THAT(bad_time.error(), HasSubstr("... (1048576 bytes) failed"));
}

TEST_P(TableTest, UpdateByIdNeedsAnId) {
  SampleRow row{.Name = "x", .Count = 3};
  auto refused = Samples().UpdateById(row);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("WHERE conditions required"));
}

TEST_P(TableTest, CreationTimeCutOffIsComparedAsATime) {
  for (auto [name, created] :
       {std::pair{"old", "2024-01-01T00:00:00Z"}, std::pair{"new", "2024-06-01T00:00:00Z"}}) {
    SampleRow row{.Name = name};
    row.Model.CreatedAt = At(created);
    ASSERT_TRUE(fixtures::IsOk(Samples().Insert(row)));
  }
  // The same instant written in another zone: compared as text it would
  // select both rows.
  auto rows = Samples().Get({{"before_created_at", "2024-03-01T09:00:00+09:00"}});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().Name, "old");

  ASSERT_TRUE(Samples().Delete(true, {{"before_created_at", "2024-03-01 00:00:00"}}).has_value());
  auto left = Samples().Get({});
  ASSERT_EQ(left.value().size(), 1u);
  EXPECT_EQ(left->front().Name, "new");

  auto bad = Samples().Delete(true, {{"before_created_at", "yesterday"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), HasSubstr("parse condition before_created_at=yesterday failed"));
  EXPECT_EQ(Samples().Get({}).value().size(), 1u);
}

TEST_P(TableTest, CreateTableAddsMissingColumnsAndKeepsRows) {
  static const Table<SampleRowV1> v1_table(TableSpec{.name = "sample_v", .collection = "jobs"});
  ASSERT_TRUE(fixtures::IsOk(v1_table.EnsureTable()));
  SampleRowV1 old{.Name = "kept"};
  ASSERT_TRUE(fixtures::IsOk(v1_table.Insert(old)));

  TableSpec wider = SampleSpec();
  wider.name = "sample_v";
  const Table<SampleRow> v2_table(wider);
  ASSERT_TRUE(fixtures::IsOk(v2_table.EnsureTable()));
  ASSERT_TRUE(fixtures::IsOk(v2_table.EnsureTable()));  // a second run changes nothing
  auto rows = v2_table.Get({});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().Name, "kept");
  EXPECT_FALSE(rows->front().Note.has_value());
  SampleRow full{.Name = "new", .Note = "n"};
  ASSERT_TRUE(fixtures::IsOk(v2_table.Create(full)));
  EXPECT_EQ(v2_table.Get({{"name", "new"}}).value().front().Note, "n");
}

TEST_P(TableTest, ValuesAreBoundNeverSpliced) {
  const std::string hostile = "x' OR '1'='1'; DROP TABLE sample_rows; --";
  SampleRow row{.Name = hostile, .Token = "a\\'b\"c"};
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(row)));
  SampleRow other{.Name = "plain"};
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(other)));
  auto rows = Samples().Get({{"name", hostile}});
  ASSERT_TRUE(fixtures::IsOk(rows));
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().Token, "a\\'b\"c");
  EXPECT_EQ(Samples().Get({}).value().size(), 2u);
}

TEST_P(TableTest, StatementLogAtVerbosityFiveRedactsSecrets) {
  log::LogCapture logs(5);
  SampleRow row{.Name = "logged", .Token = "hunter2-token"};
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(row)));
  ASSERT_TRUE(Samples().Get({{"token", "hunter2-token"}}).has_value());
  log::SetVerbosity(0);
  SampleRow quiet{.Name = "quiet"};
  ASSERT_TRUE(fixtures::IsOk(Samples().Create(quiet)));

  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("INSERT INTO `sample_rows`"));
  EXPECT_THAT(text, HasSubstr("\"logged\""));
  EXPECT_THAT(text, HasSubstr("`token` = \"***\""));
  EXPECT_THAT(text, Not(HasSubstr("hunter2")));
  EXPECT_THAT(text, Not(HasSubstr("quiet")));
}

// The names of the rows the conditions select, in the table's order.
std::vector<std::string> NamesOf(const Conditions& conditions) {
  auto rows = Samples().Get(conditions);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  std::vector<std::string> names;
  for (const SampleRow& r : rows.value_or(std::vector<SampleRow>{})) names.push_back(r.Name);
  return names;
}

TEST_P(TableTest, KeysEqualityAndOrderCompareTheStoredBytes) {
  for (const char* name : {"Train", "Train ", "train", "B", "a", "\xc3\xa9"}) {
    SampleRow row{.Name = name};
    ASSERT_TRUE(Samples().Create(row).has_value()) << name;  // no two are the same key
  }
  SampleRow again{.Name = "Train"};
  EXPECT_FALSE(Samples().Create(again).has_value());
  EXPECT_EQ(NamesOf({{"name", "train"}}), std::vector<std::string>{"train"});
  EXPECT_EQ(NamesOf({{"name", "Train"}}), std::vector<std::string>{"Train"});
  EXPECT_EQ(NamesOf({{"name", "Train "}}), std::vector<std::string>{"Train "});
  // Byte order: upper case before lower case, a trailing blank after none.
  EXPECT_EQ(NamesOf({}),
            (std::vector<std::string>{"B", "Train", "Train ", "a", "train", "\xc3\xa9"}));

  SampleRow update{.Name = "train", .Count = 7};
  ASSERT_TRUE(Samples().Update(update).has_value());
  EXPECT_EQ(Stored("Train").Count, 0);
  EXPECT_EQ(Stored("train").Count, 7);
  ASSERT_TRUE(Samples().Delete(false, {{"name", "train"}}).has_value());
  EXPECT_EQ(NamesOf({{"deleted_at", ""}}), std::vector<std::string>{"train"});
  EXPECT_EQ(Stored("Train").Name, "Train");
}

TEST_P(TableTest, SearchesMatchAlikeOnBothStores) {
  // Label texts as the rows store them: compact JSON, escapes included.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"gpu", R"({"Pool":"GPU-A","zone":"a"})"},
      {"quote", R"({"path":"C:\\x\"y"})"},  // the value C:\x"y
      {"pct", R"({"ratio":"50%_off"})"},
      {"accent", "{\"name\":\"\xc3\x89t\xc3\xa9\"}"},  // the value Été
  };
  for (const auto& [name, labels] : rows) {
    SampleRow row{.Name = name, .Labels = labels};
    ASSERT_TRUE(Samples().Create(row).has_value());
  }
  using Terms = std::vector<std::string>;
  struct Case {
    const char* what;
    Conditions conditions;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"ASCII letters without regard to case", {{"labels", Terms{"gpu-a"}}}, {"gpu"}},
      {"k=v without regard to case", {{"labels", Terms{"pool=gpu-a"}}}, {"gpu"}},
      {"non-ASCII letters only as stored", {{"labels", Terms{"\xc3\xa9t\xc3\xa9"}}}, {}},
      {"non-ASCII letters as stored", {{"labels", Terms{"\xc3\x89t\xc3\xa9"}}}, {"accent"}},
      {"a backslash is plain", {{"labels", Terms{R"(path=C:\\x\"y)"}}}, {"quote"}},
      {"a lone backslash", {{"labels", Terms{"\\"}}}, {"quote"}},
      {"% stands for any run", {{"labels", Terms{"ratio=5%off"}}}, {"pct"}},
      {"_ stands for one character", {{"labels", Terms{"gpu_a"}}}, {"gpu"}},
      {"! is plain", {{"labels", Terms{"!"}}}, {}},
      {"or", {{"labels", Terms{"zone=a", "ratio"}}, {"condition", "or"}}, {"gpu", "pct"}},
      {"k= is the key with any value", {{"labels", Terms{"zone="}}}, {"gpu"}},
      {"k= with another term", {{"labels", Terms{"pool=", "zone=a"}}}, {"gpu"}},
      {"k= takes the whole key", {{"labels", Terms{"one="}}}, {}},
      {"k= never matches a value", {{"labels", Terms{"a="}}}, {}},
      {"k= in an or",
       {{"labels", Terms{"ratio=", "path="}}, {"condition", "or"}},
       {"pct", "quote"}},
      {"contains: % and _ are plain", {{"label_text", "50%_"}}, {"pct"}},
      {"contains: % and _ are plain, no wildcard", {{"label_text", "5%off"}}, {}},
      {"contains: ASCII without regard to case", {{"label_text", "gpu-A"}}, {"gpu"}},
      {"contains: a backslash is plain", {{"label_text", "C:\\\\x"}}, {"quote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NamesOf(c.conditions), c.names);
  }
}

TEST_P(TableTest, MoreThan256FuzzyTermsAreRefusedBeforeAnyStatement) {
  SampleRow row{.Name = "t", .Labels = R"({"a":"b"})"};
  ASSERT_TRUE(Samples().Create(row).has_value());
  for (const char* condition : {"and", "or"}) {
    SCOPED_TRACE(condition);
    std::vector<std::string> terms(256, "a");
    auto most = Samples().Get({{"labels", terms}, {"condition", condition}});
    ASSERT_TRUE(most.has_value()) << most.error();
    EXPECT_EQ(most->size(), 1u);

    terms.push_back("a");
    log::LogCapture logs(5);  // a statement that ran would be logged
    auto refused = Samples().Get({{"labels", terms}, {"condition", condition}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "fuzzy search from database failed, too many search terms: 257, at most 256");
    EXPECT_EQ(logs.Text(), "");  // no statement ran, none was logged
  }
}

TEST_P(TableTest, ExistingTablesAreBroughtToTheByteCollation) {
  // The table as an older program made it on MySQL: the server's default
  // collation, which ignores case and trailing blanks.
  static const Table<SampleRowV1> old_table(TableSpec{.name = "sample_c", .collection = "jobs"});
  ASSERT_TRUE(old_table.EnsureTable().has_value());
  auto store = GetDB("jobs");
  ASSERT_NE(store, nullptr);
  if (mysql()) {
    ASSERT_TRUE(store
                    ->Exec("ALTER TABLE `sample_c` CONVERT TO CHARACTER SET utf8mb4 "
                           "COLLATE utf8mb4_general_ci")
                    .has_value());
  }
  SampleRowV1 kept{.Name = "Train"};
  ASSERT_TRUE(old_table.Insert(kept).has_value());

  TableSpec spec = SampleSpec();
  spec.name = "sample_c";
  const Table<SampleRow> table(spec);
  ASSERT_TRUE(table.EnsureTable().has_value());
  ASSERT_TRUE(table.EnsureTable().has_value());  // a second start changes nothing
  SampleRow lower{.Name = "train"};
  ASSERT_TRUE(table.Create(lower).has_value());
  auto rows = table.Get({{"name", "Train"}});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().ID, kept.ID);
  EXPECT_EQ(table.Get({}).value().size(), 2u);
  if (mysql()) {
    const ValueKind kind = ValueKind::kText;
    std::vector<std::string> collations;
    auto read = store->Query(
        "SELECT DISTINCT collation_name FROM information_schema.columns WHERE table_schema = "
        "DATABASE() AND table_name = 'sample_c' AND collation_name IS NOT NULL",
        {}, std::span(&kind, 1), [&](std::span<Value> row) -> Outcome {
          collations.push_back(row[0].s);
          return {};
        });
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(collations, std::vector<std::string>{"utf8mb4_nopad_bin"});
  }
}

TEST_P(TableTest, IndexesThatAppearedMeanwhileCountAsMade) {
  auto store = GetDB("jobs");
  ASSERT_NE(store, nullptr);
  const TableInfo& info = Samples().info();
  const ColumnInfo& name = info.columns[info.Find("name")];
  // Another server made it between this one's look and its creation.
  EXPECT_TRUE(EnsureIndex(*store, info, name).has_value());
  EXPECT_TRUE(EnsureIndex(*store, info, name).has_value());

  // Several servers bringing the same new table up at once.
  TableSpec spec = SampleSpec();
  spec.name = "sample_race";
  const Table<SampleRow> table(spec);
  std::vector<std::thread> threads;
  std::vector<std::string> errors(6);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    threads.emplace_back([&table, &errors, i] {
      auto made = table.EnsureTable();
      if (!made) errors[i] = made.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
}

TEST(TableJsonTest, ShownBookkeepingIsInlineAndAlwaysWritten) {
  SampleRow row{.ID = 4, .Name = "j"};
  row.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  row.Model.UpdatedAt = At("2024-05-01T10:00:00.5Z");
  EXPECT_EQ(v1::ToJson(row),
            "{\"id\":4,\"name\":\"j\",\"ID\":0,\"CreatedAt\":\"2024-05-01T10:00:00Z\","
            "\"UpdatedAt\":\"2024-05-01T10:00:00.5Z\",\"DeletedAt\":null}");
}

INSTANTIATE_TEST_SUITE_P(Stores, TableTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::db
