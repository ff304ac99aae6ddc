// The database registry: opens the store once at start-up and hands each
// table the handle of its collection.
//
// The store is either one MySQL database shared by every collection, or one
// SQLite file per collection under the settings' directory (default
// kDefaultSqliteDirectory, created with mode 0700; files 0600). The
// collections are the caller's (the API server's come from its one list of
// tables, database::AllCollections).
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/db/store.h"
#include "util/result/result.h"

namespace quellith::v1 {
struct Database;
}

namespace quellith::db {

inline constexpr std::string_view kDefaultSqliteDirectory = "/var/lib/duzed-quellith/sqlitedb";

// Opens the store the settings name (driver "mysql" or "sqlite"; empty means
// "sqlite"), for the given collections: on SQLite one file each, opened in
// that order; other names then have no handle. Fails with "Init db failed, <cause>"; the registry
// then holds no handles. Another driver fails with "Init db failed, input db driver error, only
// support mysql or sqlite driver."; a port below 0 or above 65535 with "Init db failed, database
// port <n> must be between 1 and 65535" (0 means MySQL's default, 3306). A MySQL host that accepts
// and never answers fails it within the connect time-out of store.h instead of holding start-up.
// Calling it again replaces (and closes) the handles of the previous call.
Outcome InitDB(const v1::Database& settings, std::span<const std::string_view> collections);

// The handle of a collection, or null (logged) when the registry has none.
std::shared_ptr<Store> GetDB(std::string_view collection);

// Closes every handle; they stay registered, closed.
void CloseDB();

// The driver that InitDB recorded; empty before InitDB.
std::string Driver();

// A MySQL database name must match ^[A-Za-z0-9_]{1,64}$; fails with a text
// saying why the name is refused.
Outcome CheckDatabaseName(std::string_view name);

// The path of a collection's SQLite file under `directory` (empty means the
// default directory).
std::string SqlitePath(std::string_view directory, std::string_view collection);

}  // namespace quellith::db
