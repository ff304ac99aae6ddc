#include "util/common/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/log/log.h"

namespace quellith::util {
namespace {

// Write end of the pipe the handler reports signals on; set during start-up.
std::atomic<int> signal_pipe{-1};

extern "C" void OnSignal(int) {
  const int saved = errno;
  const int fd = signal_pipe.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);  // a full pipe means a signal is pending anyway
  }
  errno = saved;
}

// Whether the process is stopping, and the sleepers to wake when it is.
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
};

StopState& Stop() {
  static StopState state;
  return state;
}

}  // namespace

void RequestProcessStop() {
  StopState& state = Stop();
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
  }
  state.changed.notify_all();
}

bool ProcessStopping() {
  StopState& state = Stop();
  std::lock_guard lock(state.mutex);
  return state.stopping;
}

bool SleepUnlessStopping(std::chrono::milliseconds duration) {
  StopState& state = Stop();
  std::unique_lock lock(state.mutex);
  if (duration.count() > 0) {
    state.changed.wait_for(lock, duration, [&] { return state.stopping; });
  }
  return state.stopping;
}

void SetupSignalHandler(std::function<void()> cancel, std::initializer_list<int> signals) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    log::Error("set up signal handler failed, {}", std::strerror(errno));
    return;
  }
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  signal_pipe.store(fds[1]);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : signals) sigaction(signal, &action, nullptr);

  std::thread([read_fd = fds[0], cancel = std::move(cancel)] {
    pthread_setname_np(pthread_self(), "signals");
    char byte;
    bool cancelled = false;
    for (;;) {
      const ssize_t n = read(read_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (cancelled) continue;
      cancelled = true;
      log::Info("Received an interrupt signal. Canceling all operations...");
      RequestProcessStop();
      if (cancel) cancel();
    }
  }).detach();
}

}  // namespace quellith::util
