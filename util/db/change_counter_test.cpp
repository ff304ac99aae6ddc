// The change counter of a SQLite file: a commit by another connection
// changes the count, and a connection opened again never gives a count it
// gave before, so a copy kept under an old count never passes for current.
#include "util/db/change_counter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "util/db/store.h"

namespace quellith::db {
namespace {

TEST(ChangeCounterTest, CountsChangeWithCommitsAndNeverRepeatAcrossReopenings) {
  char pattern[] = "/tmp/quellith-change-counter-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string file = (dir / "store.db").string();
  {
    auto store = Store::OpenSqlite(file, PoolLimits{.max_open = 2, .max_idle = 2});
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->Exec("CREATE TABLE t (v TEXT)"));
    ChangeCounter counter;
    counter.SetPath(file);
    std::set<uint64_t> given;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      auto first = counter.Read();
      ASSERT_TRUE(first) << first.error();
      // A count of the connection opened again is none given before.
      EXPECT_FALSE(given.contains(*first));
      auto again = counter.Read();
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(*again, *first);
      ASSERT_TRUE((*store)->Exec("INSERT INTO t (v) VALUES ('x')"));
      auto after = counter.Read();
      ASSERT_TRUE(after) << after.error();
      EXPECT_NE(*after, *first);
      EXPECT_FALSE(given.contains(*after));
      given.insert({*first, *after});
      counter.Close();
    }
    (*store)->Close();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quellith::db
