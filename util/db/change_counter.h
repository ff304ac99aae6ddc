// Internal to util/db: the change counter of one SQLite file, read on a
// connection of its own that never writes. SQLite's data_version of a
// connection changes whenever another connection, of this process or of
// another program, commits to the file; a connection that never writes
// therefore sees every commit.
#pragma once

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
  // The file's data_version now, opening the connection on first use.
  Result<uint64_t> Read();
  // Closes the connection; a later Read opens it again.
  void Close();

 private:
  void CloseLocked();

  std::mutex mu_;
  std::string path_;
  sqlite_api::sqlite3* conn_ = nullptr;
  sqlite_api::sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quellith::db
