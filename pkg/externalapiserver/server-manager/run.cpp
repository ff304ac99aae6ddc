#include "pkg/externalapiserver/server-manager/run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quellith::servermanager {
namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor when it leaves scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string Describe(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
  return fmt::format("ended with wait status {}", status);
}

}  // namespace

Result<RunResult> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                             size_t output_cap) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    return std::unexpected(std::string("start failed, the program must be an absolute path"));
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return std::unexpected(fmt::format("start failed, {}", std::strerror(errno)));
  }
  Fd read_end{ends[0]};
  Fd write_end{ends[1]};

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 2);
  // A group of its own, so that the limit can end the run with everything
  // it started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return std::unexpected(fmt::format("start failed, {}", std::strerror(spawned)));
  close(write_end.fd);
  write_end.fd = -1;

  const auto deadline = Clock::now() + limit;
  RunResult result;
  bool eof = false;
  int status = 0;
  bool reaped = false;
  char buffer[4096];
  while (!reaped) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (!eof) {
      pollfd watch{read_end.fd, POLLIN, 0};
      const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) eof = true;
      if (ready > 0) {
        const ssize_t got = read(read_end.fd, buffer, sizeof buffer);
        if (got > 0) {
          const size_t keep = std::min(static_cast<size_t>(got),
                                       output_cap - std::min(output_cap, result.output.size()));
          result.output.append(buffer, keep);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          eof = true;
        }
      }
      continue;
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
  }
  if (!reaped) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(
        fmt::format("time limit of {}ms passed, the run was killed", limit.count()));
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) result.failure = Describe(status);
  return result;
}

}  // namespace quellith::servermanager
