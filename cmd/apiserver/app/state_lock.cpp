#include "cmd/apiserver/app/state_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <utility>

#include "util/db/registry.h"

namespace quellith::apiserver_app {
namespace {

std::string LockFailed(const std::string& path, int error) {
  return fmt::format("lock the database state failed, {}: {}", path, std::strerror(error));
}

// Creates `dir` and its missing parents, each with mode 0700, the mode the
// registry gives the SQLite directory.
Outcome MakePrivateDirectories(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(LockFailed(prefix.string(), errno));
    }
  }
  return {};
}

// The process id the holder wrote, or "unknown".
std::string HolderOf(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  long pid = 0;
  if (n > 0) {
    const auto [end, error] = std::from_chars(text, text + n, pid);
    if (error == std::errc() && pid > 0) return std::to_string(pid);
  }
  return "unknown";
}

}  // namespace

std::string StateLockPath(const v1::Database& settings) {
  const bool sqlite = settings.Driver.empty() || settings.Driver == "sqlite";
  std::string dir = settings.Directory;
  if (dir.empty()) {
    dir = std::string(sqlite ? db::kDefaultSqliteDirectory : kNodeStateDirectory);
  }
  return (std::filesystem::path(dir) / kStateLockName).string();
}

Result<StateLock> StateLock::Acquire(const std::string& path) {
  const std::filesystem::path file(path);
  if (auto made = MakePrivateDirectories(file.parent_path()); !made) {
    return ErrorOf(made);
  }
  // O_NOFOLLOW: a link planted at the path must not make this process
  // create or truncate a file elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(LockFailed(path, errno));
  StateLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(LockFailed(path, errno));
    return std::unexpected(
        fmt::format("the database state {} is held by another API server (pid {}, lock file {})",
                    file.parent_path().string(), HolderOf(fd), path));
  }
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    return std::unexpected(LockFailed(path, errno));
  }
  return lock;
}

StateLock::StateLock(StateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quellith::apiserver_app
