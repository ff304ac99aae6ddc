#include "util/nowait/nowait.h"

#include <gtest/gtest.h>

#include <thread>

namespace quellith::nowait {
namespace {

TEST(NoWait, AWaitInsideAScopeIsRefusedAndMarksOnlyThatScope) {
  EXPECT_TRUE(MayWait());
  EXPECT_FALSE(Deferred());
  {
    Scope scope;
    EXPECT_FALSE(scope.deferred());
    EXPECT_FALSE(Deferred());
    // Another thread is not in the scope: its waits are its own.
    std::thread other([] {
      EXPECT_TRUE(MayWait());
      EXPECT_FALSE(Deferred());
    });
    other.join();
    EXPECT_FALSE(scope.deferred());
    EXPECT_FALSE(MayWait());
    EXPECT_TRUE(scope.deferred());
    EXPECT_TRUE(Deferred());
  }
  // The scope's end frees the thread again.
  EXPECT_TRUE(MayWait());
  EXPECT_FALSE(Deferred());
}

}  // namespace
}  // namespace quellith::nowait
