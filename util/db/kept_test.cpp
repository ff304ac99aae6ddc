// A value kept while its store is unchanged, and a store on a thread that
// must not wait.
#include "util/db/kept.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "util/nowait/nowait.h"

namespace quellith::db {
namespace {

class KeptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quellith-kept-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto opened = Store::OpenSqlite((dir_ / "store.db").string(), PoolLimits{});
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
    ASSERT_TRUE(store_->Exec("CREATE TABLE t (v INTEGER)"));
  }
  void TearDown() override {
    if (store_) store_->Close();
    std::filesystem::remove_all(dir_);
  }
  // The rows of t, counting the reads.
  Result<int> Rows() {
    ++reads_;
    const ValueKind columns[] = {ValueKind::kInt};
    auto counted =
        store_->Query("SELECT v FROM t", {}, columns, [](std::span<Value>) { return Outcome(); });
    if (!counted) return ErrorOf(counted);
    return static_cast<int>(*counted);
  }

  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
  int reads_ = 0;
};

TEST_F(KeptTest, AValueIsReadAgainExactlyWhenTheStoreHadACommit) {
  Kept<int> kept;
  auto make = [this] { return Rows(); };
  ASSERT_EQ(kept.Get(store_, make), 0);
  ASSERT_EQ(kept.Get(store_, make), 0);
  EXPECT_EQ(reads_, 1);
  ASSERT_TRUE(store_->Exec("INSERT INTO t (v) VALUES (1)"));
  EXPECT_EQ(kept.Get(store_, make), 1);
  EXPECT_EQ(kept.Get(store_, make), 1);
  EXPECT_EQ(reads_, 2);
  // A failure is never kept.
  Kept<int> failing;
  auto broken = [this]() -> Result<int> {
    ++reads_;
    return std::unexpected(std::string("broken"));
  };
  EXPECT_FALSE(failing.Get(store_, broken));
  EXPECT_FALSE(failing.Get(store_, broken));
  EXPECT_EQ(reads_, 4);
}

TEST_F(KeptTest, OnAThreadThatMustNotWaitOnlyKeptValuesAndCountsAreGiven) {
  Kept<int> kept;
  auto make = [this] { return Rows(); };
  {
    nowait::Scope scope;
    // Nothing kept yet: reading the rows would wait for a connection.
    auto refused = kept.Get(store_, make);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(scope.deferred());
  }
  ASSERT_EQ(kept.Get(store_, make), 0);
  {
    nowait::Scope scope;
    EXPECT_EQ(kept.Get(store_, make), 0);  // the count is read, the rows are not
    EXPECT_FALSE(scope.deferred());
    EXPECT_FALSE(store_->Exec("INSERT INTO t (v) VALUES (1)"));
    EXPECT_TRUE(scope.deferred());
  }
  EXPECT_EQ(kept.Get(store_, make), 0);  // the refused write wrote nothing
}

}  // namespace
}  // namespace quellith::db
