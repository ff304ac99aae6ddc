// Internal to util/db: the change counter of one SQLite file, read on a
// connection of its own that never writes. SQLite's data_version of a
// connection changes whenever another connection, of this process or of
// another program, commits to the file; a connection that never writes
// therefore sees every commit.
//
// Callers at the same time share reads: one read is in flight at a time,
// and a caller takes the value of the first read that began after it
// called (never one already under way, which may predate a commit the
// caller saw end). However many callers come, each waits for at most the
// read under way and the next one, and the file is read once per round.
//
// A connection's data_version starts afresh when it is opened, so a count
// read on a connection opened again (after Close or a failed read) is
// shifted above every count given before: no count is ever given twice,
// and a copy kept under an old count never passes for current.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "util/result/result.h"

namespace sqlite_api {
struct sqlite3;
struct sqlite3_stmt;
}  // namespace sqlite_api

namespace quellith::db {

class ChangeCounter {
 public:
  ChangeCounter() = default;
  ~ChangeCounter();  // Close()
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  // The file to watch; before the first Read.
  void SetPath(std::string path);
  // The file's data_version as of a read begun after this call, opening
  // the connection on first use. On a thread that must not wait (see
  // util/nowait), fails instead of sleeping while another caller's read
  // runs longer than a brief look.
  Result<uint64_t> Read();
  // Closes the connection; a later Read opens it again.
  void Close();

 private:
  void CloseLocked();
  // While a read is under way: looks for its end for at most kBriefWait
  // without sleeping (a read takes microseconds; a sleep and its wake-up
  // take longer), the lock let go meanwhile and taken again before
  // returning. True when that read ended (or none is under way any more).
  bool WaitBriefly(std::unique_lock<std::mutex>& lock);
  static constexpr std::chrono::microseconds kBriefWait{50};
  // One read of the file, by the caller that began it, without the lock.
  Result<uint64_t> ReadFile();

  std::mutex mu_;
  std::condition_variable read_done_;
  bool reading_ = false;     // a read is under way (unlocked)
  uint64_t begun_ = 0;       // reads begun so far
  uint64_t ended_ = 0;       // of those, the ones that ended (in order)
  Result<uint64_t> last_ = 0;  // the outcome of the last ended read
  std::atomic<uint64_t> ended_seen_{0};  // ended_, for WaitBriefly's look without the lock
  std::string path_;
  // Owned by the reader (see reading_): the shift of the open connection's
  // counts, and the highest count given so far.
  uint64_t shift_ = 0;
  uint64_t highest_ = 0;
  sqlite_api::sqlite3* conn_ = nullptr;
  sqlite_api::sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quellith::db
