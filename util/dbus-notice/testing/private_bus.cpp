#include "util/dbus-notice/testing/private_bus.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace quellith::dbusnotice::testing {
namespace {

constexpr int kAddressFd = 3;
constexpr int kStartLimitMs = 10000;

std::string Errno(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

}  // namespace

Result<std::unique_ptr<PrivateBus>> PrivateBus::Start() {
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  std::string pattern = (std::filesystem::temp_directory_path() / "quellith-bus-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(Errno("mkdtemp"));
  bus->directory_ = pattern;

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(Errno("pipe2"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kAddressFd);
  const std::string listen = fmt::format("--address=unix:path={}/bus", bus->directory_);
  const std::string print = fmt::format("--print-address={}", kAddressFd);
  std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork",
                                   "--nopidfile", listen,      print};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned =
      ::posix_spawnp(&bus->pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    bus->pid_ = -1;
    return std::unexpected(fmt::format("spawn dbus-daemon: {}", std::strerror(spawned)));
  }

  std::string printed;
  pollfd fd{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
  while (printed.find('\n') == std::string::npos) {
    if (::poll(&fd, 1, kStartLimitMs) <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    printed.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  const auto end = printed.find('\n');
  if (end == std::string::npos)
    return std::unexpected(std::string("dbus-daemon printed no address"));
  bus->address_ = printed.substr(0, end);
  return bus;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

std::vector<std::string> PrivateBus::Connections() const {
  auto connection = sdbus::createSessionBusConnectionWithAddress(address_);
  const std::string self = connection->getUniqueName();
  auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  std::vector<std::string> names;
  bus->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
  std::vector<std::string> unique;
  for (auto& name : names) {
    if (name.starts_with(':') && name != self) unique.push_back(std::move(name));
  }
  return unique;
}

}  // namespace quellith::dbusnotice::testing
