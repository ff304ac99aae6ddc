#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <future>

#include "util/common/hostname.h"
#include "util/common/signals.h"

namespace quellith::util {
namespace {

TEST(GetHostName, MatchesTheSystem) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(GetHostName(), std::string(name));
}

TEST(SetupSignalHandler, FirstSignalCancelsOnceAndLaterOnesAreAbsorbed) {
  std::promise<void> cancelled;
  auto done = cancelled.get_future();
  std::atomic<int> calls{0};
  ASSERT_TRUE(SetupSignalHandler(
      [&] {
        ++calls;
        cancelled.set_value();
      },
      {SIGINT, SIGTERM}));
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  done.wait();
  // Neither signal ends the process now, and cancel is not called again.
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(calls, 1);
}

// A signal that comes while the process exits is not acted on: by then
// static destruction is taking apart the logger and what `cancel` uses.
TEST(SetupSignalHandler, ASignalDuringExitIsNotActedOn) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    static int report_fd = report[1];
    // Registered before the handler's own exit hook, so it runs after it:
    // the signal lands once exit is under way, and the waiter gets time.
    std::atexit([] {
      kill(getpid(), SIGTERM);
      usleep(300'000);
    });
    if (!SetupSignalHandler([] { (void)!write(report_fd, "c", 1); }, {SIGTERM})) _exit(2);
    std::exit(0);
  }
  close(report[1]);
  char byte = 0;
  const ssize_t n = read(report[0], &byte, 1);  // 0 once the child has ended
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(n, 0) << "cancel ran during exit";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quellith::util
