#include "util/allocator/allocator.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace quellith::util {
namespace {

// Two pools going idle together trim from two threads at once, and those
// threads then end. Under a sanitizer's allocator the C library's own is
// first set up by such a trim; run twice at once, that set-up made the
// second thread's exit abort the process. Each try runs in a fresh child,
// where no trim has happened yet.
TEST(GiveFreeMemoryBack, TwoThreadsTrimmingAtOnceThenEndingLeaveTheProcessWhole) {
  constexpr int kTries = 100;
  int aborted = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<bool> go{false};
      auto trim = [&go] {
        while (!go.load()) {
        }
        GiveFreeMemoryBack();
      };
      std::thread first(trim);
      std::thread second(trim);
      go = true;
      first.join();
      second.join();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++aborted;
  }
  EXPECT_EQ(aborted, 0) << "of " << kTries << " children";
}

}  // namespace
}  // namespace quellith::util
