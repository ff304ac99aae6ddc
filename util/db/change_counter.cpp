#include "util/db/change_counter.h"

#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "util/nowait/nowait.h"

namespace quellith::db {

ChangeCounter::~ChangeCounter() { Close(); }

void ChangeCounter::SetPath(std::string path) {
  std::lock_guard lock(mu_);
  path_ = std::move(path);
}

void ChangeCounter::Close() {
  std::unique_lock lock(mu_);
  read_done_.wait(lock, [this] { return !reading_; });  // the reader uses the connection
  CloseLocked();
}

void ChangeCounter::CloseLocked() {
  if (stmt_ != nullptr) sqlite_api::sqlite3_finalize(stmt_);
  if (conn_ != nullptr) sqlite_api::sqlite3_close_v2(conn_);
  stmt_ = nullptr;
  conn_ = nullptr;
}

bool ChangeCounter::WaitBriefly(std::unique_lock<std::mutex>& lock) {
  const uint64_t seen = ended_;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kBriefWait;
  while (ended_seen_.load(std::memory_order_acquire) == seen &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  lock.lock();
  return ended_ != seen || !reading_;
}

Result<uint64_t> ChangeCounter::Read() {
  std::unique_lock lock(mu_);
  // The first read that begins from now on answers this call.
  const uint64_t wanted = begun_ + 1;
  while (ended_ < wanted) {
    if (reading_) {
      if (WaitBriefly(lock)) continue;
      if (!nowait::MayWait()) {
        return std::unexpected(std::string("a change count waits, and this thread must not"));
      }
      read_done_.wait(lock);
      continue;
    }
    reading_ = true;
    ++begun_;
    // Others wait, or join the next read, while the file is read: the
    // connection is used by one thread at a time, the one that set reading_.
    lock.unlock();
    Result<uint64_t> outcome = ReadFile();
    lock.lock();
    last_ = std::move(outcome);
    ended_ = begun_;
    ended_seen_.store(ended_, std::memory_order_release);
    reading_ = false;
    read_done_.notify_all();
  }
  return last_;
}

Result<uint64_t> ChangeCounter::ReadFile() {
  if (conn_ == nullptr) {
    const int opened = sqlite_api::sqlite3_open_v2(
        path_.c_str(), &conn_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
      std::string error = "open the change counter failed, ";
      error += conn_ != nullptr ? sqlite_api::sqlite3_errmsg(conn_) : "out of memory";
      CloseLocked();
      return std::unexpected(std::move(error));
    }
    sqlite_api::sqlite3_busy_timeout(conn_, 10000);
    shift_ = highest_ + 1;
    if (sqlite_api::sqlite3_prepare_v2(conn_, "PRAGMA data_version", -1, &stmt_, nullptr) !=
        SQLITE_OK) {
      std::string error =
          std::string("prepare the change counter failed, ") + sqlite_api::sqlite3_errmsg(conn_);
      CloseLocked();
      return std::unexpected(std::move(error));
    }
  }
  const int stepped = sqlite_api::sqlite3_step(stmt_);
  uint64_t count = 0;
  if (stepped == SQLITE_ROW) {
    count = static_cast<uint64_t>(sqlite_api::sqlite3_column_int64(stmt_, 0));
  }
  sqlite_api::sqlite3_reset(stmt_);
  if (stepped != SQLITE_ROW) {
    std::string error =
        std::string("read the change counter failed, ") + sqlite_api::sqlite3_errmsg(conn_);
    CloseLocked();
    return std::unexpected(std::move(error));
  }
  highest_ = std::max(highest_, shift_ + count);
  return shift_ + count;
}

}  // namespace quellith::db
