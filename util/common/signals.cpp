#include "util/common/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "util/log/log.h"
#include "util/stop/stop.h"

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

// The waiter outlives main. A signal that arrives while the process exits
// must not reach the logger or the objects `cancel` uses, which static
// destruction is taking apart: the exit hook closes this gate first, and
// the waiter acts only while it is open. It holds the gate while it acts,
// so exit also waits for a cancel that is under way. Never destroyed.
struct WaiterGate {
  std::mutex mutex;
  bool closed = false;
};

WaiterGate& Gate() {
  static auto* gate = new WaiterGate;
  return *gate;
}

extern "C" void CloseWaiterGate() {
  WaiterGate& gate = Gate();
  std::lock_guard lock(gate.mutex);
  gate.closed = true;
}

}  // namespace

Outcome SetupSignalHandler(std::function<void()> cancel, std::initializer_list<int> signals) {
  const auto failed = [](std::string_view cause) {
    return std::unexpected(fmt::format("set up signal handler failed, {}", cause));
  };
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return failed(std::strerror(errno));
  if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
    const std::string cause = std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return failed(cause);
  }
  // The logger exists before the exit hook is registered, so the hook runs
  // before the logger is destroyed.
  log::Flush();
  if (std::atexit(CloseWaiterGate) != 0) return failed("cannot register the exit hook");
  // The waiter first: a signal must never find a handler whose reader is
  // missing.
  std::thread waiter;
  try {
    waiter = std::thread([read_fd = fds[0], cancel = std::move(cancel)] {
      pthread_setname_np(pthread_self(), "signals");
      char byte;
      bool cancelled = false;
      for (;;) {
        const ssize_t n = read(read_fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (cancelled) continue;
        WaiterGate& gate = Gate();
        std::lock_guard lock(gate.mutex);
        if (gate.closed) return;
        cancelled = true;
        log::Info("Received an interrupt signal. Canceling all operations...");
        stop::RequestProcessStop();
        if (cancel) cancel();
      }
    });
  } catch (const std::system_error& e) {
    close(fds[0]);
    close(fds[1]);
    return failed(e.what());
  }
  // The waiter lives as long as the process: it is the start-up's own.
  waiter.detach();
  signal_pipe.store(fds[1]);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : signals) {
    if (sigaction(signal, &action, nullptr) != 0) {
      return failed(fmt::format("signal {}: {}", signal, std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace quellith::util
