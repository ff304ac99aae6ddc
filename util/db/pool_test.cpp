#include "util/db/pool.h"

#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace quellith::db {
namespace {

TEST(PoolTest, OpensOnDemandAndKeepsAtMostMaxIdle) {
  std::atomic<int> opens{0};
  Pool pool(PoolLimits{.max_open = 3, .max_idle = 1}, [&](soci::session& s) {
    s.open(soci::sqlite3, "db=:memory:");
    ++opens;
  });
  EXPECT_EQ(opens.load(), 0);  // nothing is opened before it is needed
  {
    auto a = pool.Acquire();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(opens.load(), 1);
    auto b = pool.Acquire();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(opens.load(), 2);
    int one = 0;
    b->session() << "SELECT 1", soci::into(one);
    EXPECT_EQ(one, 1);
  }
  // Both came back; only one stays open, and it is reused.
  {
    auto c = pool.Acquire();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(opens.load(), 2);
    auto d = pool.Acquire();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(opens.load(), 3);
  }
}

TEST(PoolTest, BrokenAndFailedConnectionsAreNotLentAgain) {
  std::atomic<int> opens{0};
  std::atomic<bool> fail{true};
  Pool pool(PoolLimits{.max_open = 1, .max_idle = 1}, [&](soci::session& s) {
    if (fail) throw std::runtime_error("server away");
    s.open(soci::sqlite3, "db=:memory:");
    ++opens;
  });
  auto refused = pool.Acquire();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "server away");

  fail = false;
  {
    auto lease = pool.Acquire();  // the slot was given back
    ASSERT_TRUE(lease.has_value());
    lease->MarkBroken();
  }
  auto again = pool.Acquire();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(opens.load(), 2);
}

TEST(PoolTest, ClosedPoolRefuses) {
  Pool pool(PoolLimits{.max_open = 2, .max_idle = 2},
            [](soci::session& s) { s.open(soci::sqlite3, "db=:memory:"); });
  ASSERT_TRUE(pool.Acquire().has_value());
  pool.CloseAll();
  EXPECT_TRUE(pool.closed());
  auto refused = pool.Acquire();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "database is closed");
}

}  // namespace
}  // namespace quellith::db
