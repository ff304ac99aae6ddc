// The exclusive hold of one API server on its node's database state.
//
// Two servers on the same state would both create tables and bootstrap the
// administrator (two secrets, two tokens, two "admin" users). The first
// server therefore locks a file beside the state before it touches the
// store and keeps the lock until it ends; the kernel drops the lock with
// the process, however it ends, so a stale file never blocks a new start.
#pragma once

#include <expected>
#include <string>

#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::apiserver_app {

// The node's state directory, where the MySQL driver's lock file lives
// unless the configuration names a directory.
inline constexpr std::string_view kNodeStateDirectory = "/var/lib/duzed-quellith";
inline constexpr std::string_view kStateLockName = "apiserver.lock";

// The lock file for a database configuration: for SQLite (or no driver)
// inside the SQLite directory (the configured one, else the registry's
// default); for any other driver inside the configured directory, else
// kNodeStateDirectory.
std::string StateLockPath(const v1::Database& settings);

class StateLock {
 public:
  // Takes the lock file at `path` without waiting: creates its directory
  // and missing parents with mode 0700 and the file with mode 0600, refuses
  // a symbolic link at the path, locks the file exclusively (flock) and
  // writes this process's id into it. Fails with
  //   "the database state <dir> is held by another API server (pid <n>,
  //   lock file <path>)" when another process holds it ("pid unknown" when
  //   the holder has not written its id yet), or
  //   "lock the database state failed, <path>: <cause>" for any other
  //   failure.
  static Result<StateLock> Acquire(const std::string& path);

  StateLock(StateLock&& other) noexcept;
  StateLock& operator=(StateLock&& other) noexcept;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  // Releases the lock (the file stays).
  ~StateLock();

 private:
  explicit StateLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quellith::apiserver_app
