// Internal to util/db: SOCI connection strings with every value quoted, so
// that a password or a path cannot add options of its own.
#pragma once

#include <string>

#include "util/db/store.h"

namespace quellith::db {

// "db=\"<path>\" timeout=10": the SQLite file with a 10 s busy time-out.
// The path must hold no double quote (OpenSqlite refuses such a path).
std::string SqliteConnectString(const std::string& path);

// host, port, user, password and database (when given), each value in single
// quotes with \ and ' escaped, the character set utf8mb4 and the connect,
// read and write time-outs of store.h.
std::string MysqlConnectString(const MysqlTarget& target);

}  // namespace quellith::db
