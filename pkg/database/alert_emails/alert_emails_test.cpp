// The alert settings table over SQLite and MySQL: one row, updated in place
// and revived when it was soft-deleted, the three ways of a sync, deletion,
// the list union, the JSON wire form with its shown bookkeeping block, and
// the mail credential kept out of statement logs.
#include "pkg/database/alert_emails/alert_emails.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "pkg/api/v1/email_merge.h"
#include "pkg/api/v1/json.h"
#include "test/assert_ok.h"
#include "test/db/db_fixture.h"
#include "util/db/row_string.h"
#include "test/values.h"
#include "util/log/log_capture.h"
#include "util/result/result.h"

namespace quellith::database {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using fixtures::At;

DBAlertEmail Settings(std::optional<std::string> sender,
                      std::optional<std::string> receivers = std::nullopt) {
  DBAlertEmail e;
  e.Sender = std::move(sender);
  e.Receviers = std::move(receivers);
  return e;
}

std::vector<DBAlertEmail> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(AlertEmails(), conditions);
}

// Every row, live or deleted, lowest id first.
std::vector<DBAlertEmail> AllRows() {
  auto live = MustGet({});
  auto deleted = MustGet({{"deleted_at", ""}});
  live.insert(live.end(), deleted.begin(), deleted.end());
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return live;
}

// The one live row; fails the test when there is none.
DBAlertEmail Live() {
  auto rows = MustGet({});
  EXPECT_EQ(rows.size(), 1u);
  return rows.empty() ? DBAlertEmail{} : rows[0];
}

class AlertTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = AlertEmails().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(AlertTableTest, CreateOrUpdateKeepsOneRow) {
  DBAlertEmail first = Settings("ops@example.com", R"(["a@example.com"])");
  first.Server = "smtp.example.com";
  first.Port = 465;
  first.EmailToken = "mail-secret";
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(first)));
  ASSERT_GT(first.ID, 0u);

  DBAlertEmail second = Settings(std::nullopt, R"(["b@example.com"])");
  second.Port = 587;
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(second)));
  EXPECT_EQ(second.ID, first.ID);

  auto rows = AllRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, first.ID);
  EXPECT_EQ(rows[0].Sender, "ops@example.com");
  EXPECT_EQ(rows[0].Server, "smtp.example.com");
  EXPECT_EQ(rows[0].EmailToken, "mail-secret");
  EXPECT_EQ(rows[0].Port, 587);
  EXPECT_EQ(rows[0].Receviers, R"(["b@example.com"])");
  EXPECT_FALSE(rows[0].IsSync.has_value());
}

// Settings whose row is soft-deleted come back with what is written,
// whichever way it is written, instead of staying deleted.
TEST_P(AlertTableTest, WritesOntoDeletedSettingsReviveTheRow) {
  struct Case {
    const char* what;
    std::function<Outcome(DBAlertEmail&)> write;
    std::optional<bool> is_sync;
  };
  const std::vector<Case> cases = {
      {"create-or-update", [](DBAlertEmail& e) { return AlertEmails().CreateOrUpdate(e); }, std::nullopt},
      {"sync", [](DBAlertEmail& e) { return AlertEmails().Sync(e, false); }, true},
      {"merging sync", [](DBAlertEmail& e) { return AlertEmails().Sync(e, true); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(AlertEmails().ClearTable().has_value());
    DBAlertEmail old = Settings("old@example.com", R"(["old@example.com"])");
    old.Server = "old.example.com";
    old.IsSync = false;
    ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(old)));
    ASSERT_TRUE(AlertEmails().Delete(false).has_value());
    ASSERT_THAT(MustGet({}), IsEmpty());

    DBAlertEmail fresh = Settings("new@example.com", R"(["new@example.com"])");
    ASSERT_TRUE(fixtures::IsOk(c.write(fresh)));
    EXPECT_EQ(fresh.ID, old.ID);

    auto rows = AllRows();
    ASSERT_EQ(rows.size(), 1u);  // revived, not a second row
    EXPECT_FALSE(rows[0].Model.DeletedAt.has_value());
    EXPECT_EQ(rows[0].Sender, "new@example.com");
    EXPECT_EQ(rows[0].Receviers, R"(["new@example.com"])");
    EXPECT_EQ(rows[0].Server, "old.example.com");  // not set: kept
    EXPECT_EQ(rows[0].IsSync, c.is_sync.has_value() ? c.is_sync : std::optional(false));
    EXPECT_EQ(MustGet({}).size(), 1u);
  }
}

TEST_P(AlertTableTest, SyncIntoAnEmptyTableInsertsMarkedSynced) {
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge);
    ASSERT_TRUE(AlertEmails().ClearTable().has_value());
    DBAlertEmail sent = Settings("ops@example.com");
    ASSERT_TRUE(fixtures::IsOk(AlertEmails().Sync(sent, merge)));
    EXPECT_EQ(Live().IsSync, true);
    EXPECT_EQ(Live().Sender, "ops@example.com");
  }
}

TEST_P(AlertTableTest, SyncWithoutMergeOverwritesTheSetFields) {
  DBAlertEmail stored = Settings("old@example.com", R"(["a@example.com"])");
  stored.Server = "smtp.example.com";
  stored.Port = 465;
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(stored)));

  DBAlertEmail sent = Settings("new@example.com");
  sent.CcReceviers = R"(["c@example.com"])";
  sent.Port = 25;
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().Sync(sent, false)));
  const DBAlertEmail row = Live();
  EXPECT_EQ(row.ID, stored.ID);
  EXPECT_EQ(row.Sender, "new@example.com");
  EXPECT_EQ(row.Port, 25);
  EXPECT_EQ(row.CcReceviers, R"(["c@example.com"])");
  EXPECT_EQ(row.Receviers, R"(["a@example.com"])");
  EXPECT_EQ(row.Server, "smtp.example.com");
  EXPECT_EQ(row.IsSync, true);
}

TEST_P(AlertTableTest, MergingSyncOntoSyncedSettingsUnitesTheLists) {
  DBAlertEmail stored = Settings("leader@example.com", R"(["a@example.com","b@example.com"])");
  stored.EmailToken = "leader-credential";
  stored.IsSync = true;
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(stored)));

  DBAlertEmail sent = Settings("member@example.com", R"(["b@example.com","c@example.com"])");
  sent.EmailToken = "member-credential";
  sent.CcReceviers = R"(["x@example.com"])";
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().Sync(sent, true)));
  const DBAlertEmail row = Live();
  EXPECT_EQ(row.Receviers, R"(["a@example.com","b@example.com","c@example.com"])");
  EXPECT_EQ(row.CcReceviers, R"(["x@example.com"])");
  EXPECT_EQ(row.Sender, "leader@example.com");
  EXPECT_EQ(row.EmailToken, "leader-credential");
  EXPECT_EQ(row.IsSync, true);

  // A list that is not a JSON list fails the sync and changes nothing.
  DBAlertEmail bad = Settings(std::nullopt, "not a list");
  auto failed = AlertEmails().Sync(bad, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), StartsWith("convert string to lists error, "));
  EXPECT_EQ(Live(), row);
}

TEST_P(AlertTableTest, MergingSyncOntoUnsyncedSettingsOnlyMarksThem) {
  DBAlertEmail stored = Settings("leader@example.com", R"(["a@example.com"])");
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(stored)));

  log::LogCapture logs;
  DBAlertEmail sent = Settings("member@example.com", R"(["z@example.com"])");
  sent.Port = 25;
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().Sync(sent, true)));
  EXPECT_THAT(
      logs.Text(),
      HasSubstr("new alert email had new action, not need merged to others before synced."));
  const DBAlertEmail row = Live();
  EXPECT_EQ(row.Sender, "leader@example.com");
  EXPECT_EQ(row.Receviers, R"(["a@example.com"])");
  EXPECT_FALSE(row.Port.has_value());
  EXPECT_EQ(row.IsSync, true);
}

TEST_P(AlertTableTest, DeleteSoftlyOrForGood) {
  EXPECT_TRUE(AlertEmails().Delete(false).has_value());  // no row
  EXPECT_TRUE(AlertEmails().Delete(true).has_value());

  DBAlertEmail first = Settings("ops@example.com");
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(first)));
  ASSERT_TRUE(AlertEmails().Delete(false).has_value());
  auto deleted = MustGet({{"deleted_at", ""}});
  ASSERT_EQ(deleted.size(), 1u);
  ASSERT_TRUE(deleted[0].Model.DeletedAt.has_value());
  // A second soft delete leaves the deletion time as it was.
  ASSERT_TRUE(AlertEmails().Delete(false).has_value());
  EXPECT_EQ(MustGet({{"deleted_at", ""}}), deleted);

  ASSERT_TRUE(AlertEmails().Delete(true).has_value());
  EXPECT_THAT(AllRows(), IsEmpty());
  DBAlertEmail next = Settings("next@example.com");
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(next)));
  EXPECT_NE(next.ID, first.ID);
  EXPECT_EQ(AllRows().size(), 1u);
}

TEST_P(AlertTableTest, ConditionKeys) {
  DBAlertEmail stored = Settings("ops@example.com");
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().Sync(stored, false)));
  EXPECT_EQ(MustGet({{"is_sync", true}}).size(), 1u);
  EXPECT_THAT(MustGet({{"is_sync", false}}), IsEmpty());
  EXPECT_EQ(MustGet({{"sync", "true"}}).size(), 1u);  // unknown: ignored
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
  ASSERT_TRUE(AlertEmails().Delete(false).has_value());
  EXPECT_THAT(MustGet({{"is_sync", true}}), IsEmpty());
  EXPECT_EQ(MustGet({{"is_sync", true}, {"deleted_at", ""}}).size(), 1u);
}

TEST_P(AlertTableTest, StatementLogsNeverShowTheMailCredential) {
  log::LogCapture logs(5);
  DBAlertEmail e = Settings("ops@example.com");
  e.EmailToken = "smtp-password-123";
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().CreateOrUpdate(e)));
  ASSERT_TRUE(fixtures::IsOk(AlertEmails().Sync(e, false)));
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("`alert_emails`"));
  EXPECT_THAT(text, Not(HasSubstr("smtp-password")));
}

INSTANTIATE_TEST_SUITE_P(Stores, AlertTableTest, dbtest::AllStores(), dbtest::StoreName);

using AlertStoreTest = dbtest::StoreTest;

TEST_P(AlertStoreTest, TableMessagesNameAlertEmail) {
  log::LogCapture logs;
  EXPECT_TRUE(AlertEmails().ClearTable().has_value());
  EXPECT_THAT(logs.Text(), HasSubstr("alert_email table not exist, not need to clear."));
  auto made = AlertEmails().CreateTable();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_THAT(logs.Text(), HasSubstr("auto create alert_email table on database successfully..."));
}

INSTANTIATE_TEST_SUITE_P(Stores, AlertStoreTest, dbtest::AllStores(), dbtest::StoreName);

TEST(AlertMergeTest, ListsAreUnitedStoredFirstEachAddressOnce) {
  using Text = std::optional<std::string>;
  struct Case {
    const char* what;
    Text stored, incoming, united;
  };
  const std::vector<Case> cases = {
      {"both absent", std::nullopt, std::nullopt, std::nullopt},
      {"stored absent", std::nullopt, R"(["b"])", R"(["b"])"},
      {"incoming absent", R"(["a"])", std::nullopt, R"(["a"])"},
      {"overlap", R"(["a","b"])", R"(["b","c"])", R"(["a","b","c"])"},
      {"duplicates within one side", R"(["a","a","b"])", R"(["c","c"])", R"(["a","b","c"])"},
      {"empty lists", "[]", "[]", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DBAlertEmail stored = Settings("s@example.com", c.stored);
    stored.CcReceviers = c.stored;
    stored.Port = 465;
    DBAlertEmail incoming = Settings("i@example.com", c.incoming);
    incoming.CcReceviers = c.incoming;
    auto merged = v1::MegreTwoEmails(stored, incoming);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(merged->Receviers, c.united);
    EXPECT_EQ(merged->CcReceviers, c.united);
    EXPECT_EQ(merged->Sender, "s@example.com");
    EXPECT_EQ(merged->Port, 465);
  }
  DBAlertEmail bad = Settings("s", R"(["a"])");
  bad.CcReceviers = R"({"not":"a list"})";
  DBAlertEmail incoming = Settings("i", R"(["b"])");
  incoming.CcReceviers = R"(["c"])";
  EXPECT_FALSE(v1::MegreTwoEmails(bad, incoming).has_value());
}

TEST(AlertRowTest, JsonKeepsTheWireSpellingsAndShowsTheBookkeepingBlock) {
  DBAlertEmail e = Settings("ops@example.com", R"(["a@example.com"])");
  e.ID = 1;
  e.Server = "smtp.example.com";
  e.Port = 465;
  e.EmailToken = "credential";
  e.CcReceviers = "[]";
  e.IsSync = false;
  e.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  e.Model.UpdatedAt = At("2024-05-01T10:00:00Z");
  EXPECT_EQ(AlertEmails().info().name, "alert_emails");
  EXPECT_EQ(db::RowString(e),
            R"({"id":1,"server":"smtp.example.com","port":465,"sender":"ops@example.com",)"
            R"("email_token":"credential","receviers":"[\"a@example.com\"]","cc_receviers":"[]",)"
            R"("is_sync":false,"ID":0,"CreatedAt":"2024-05-01T10:00:00Z",)"
            R"("UpdatedAt":"2024-05-01T10:00:00Z","DeletedAt":null})");
  EXPECT_EQ(db::RowString(DBAlertEmail{}),
            R"({"ID":0,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
            R"("DeletedAt":null})");
  auto back = v1::FromJson<DBAlertEmail>(db::RowString(e));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, e);
}

}  // namespace
}  // namespace quellith::database
