#include "pkg/apiserver/handler/triton/triton_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "test/db/db_fixture.h"
#include "util/log/log_capture.h"

namespace quellith::triton {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class TritonServiceTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(database::TritonNodes().CreateTable());
    for (const auto& [app, local, remote] :
         {std::tuple{"app-a", "10.0.0.1", "10.0.0.9"}, std::tuple{"app-b", "10.0.0.2", "10.0.0.9"},
          std::tuple{"app-c", "10.0.0.1", "10.0.0.8"}}) {
      ASSERT_TRUE(service_.CreateOrUpdate(
          v1::TritonNode{.Application = app, .LocalIp = local, .RemoteIp = remote}));
    }
  }
  static std::vector<std::string> Apps() {
    std::vector<std::string> apps;
    for (const auto& row : dbtest::MustGetRows(database::TritonNodes(), {})) {
      apps.push_back(row.Application);
    }
    return apps;
  }
  TritonNodeAPIServer service_;
};

TEST_P(TritonServiceTest, DeleteAliasKeys) {
  struct Case {
    DeleteParams conditions;
    std::vector<std::string> left;
    std::string result;
  };
  const std::vector<Case> cases = {
      {{{"remoteIp", "10.0.0.8"}, {"sync", "true"}},
       {"app-a", "app-b"},
       "delete triton client= success from db."},
      {{{"local-ip", "10.0.0.2"}, {"force-delete", "true"}},
       {"app-a"},
       "delete triton client= success from db."},
      {{{"localIP", "10.0.0.1"}, {"application", "app-a"}},
       {},
       "delete triton client=app-a success from db."},
  };
  for (const auto& c : cases) {
    log::LogCapture logs;
    auto deleted = service_.Delete(false, c.conditions);
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_THAT(logs.Text(), HasSubstr(c.result));
    EXPECT_EQ(Apps(), c.left);
  }
}

TEST_P(TritonServiceTest, DeleteRefusesUnknownAndMissingKeys) {
  auto unknown = service_.Delete(true, {{"localIp", "10.0.0.1"}, {"node", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unsupport params node=x");
  // Only skipped keys: the table refuses a delete without conditions.
  auto none = service_.Delete(true, {{"sync", "true"}, {"force-delete", "true"}});
  EXPECT_FALSE(none);
  EXPECT_EQ(Apps(), (std::vector<std::string>{"app-a", "app-b", "app-c"}));
}

TEST_P(TritonServiceTest, GetRowsOrTheirJsonText) {
  auto rows = service_.Get({{"sync", "true"}, {"local_ip", "10.0.0.1"}});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_TRUE(std::holds_alternative<std::vector<database::DBTritonNode>>(*rows));
  const auto& list = std::get<std::vector<database::DBTritonNode>>(*rows);
  ASSERT_EQ(list.size(), 2u);

  auto text = service_.Get({{"local_ip", "10.0.0.1"}});
  ASSERT_TRUE(text) << text.error();
  ASSERT_TRUE(std::holds_alternative<std::string>(*text));
  EXPECT_EQ(std::get<std::string>(*text), v1::ToJson(list));

  auto last = service_.Get({{"last", "1"}, {"application", "none"}});
  ASSERT_FALSE(last);
  EXPECT_THAT(last.error(), StartsWith("get triton nodes from db failed, "));
}

TEST_P(TritonServiceTest, ClearEmptiesTheTable) {
  EXPECT_TRUE(service_.Clear().has_value());
  EXPECT_TRUE(Apps().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, TritonServiceTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::triton
