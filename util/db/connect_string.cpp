#include "util/db/connect_string.h"

#include <fmt/format.h>

namespace quellith::db {
namespace {

std::string Quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string SqliteConnectString(const std::string& path) {
  return fmt::format("db=\"{}\" timeout=10", path);
}

std::string MysqlConnectString(const MysqlTarget& target) {
  std::string out = fmt::format("host={} port={} user={} password={}", Quoted(target.host),
                                target.port, Quoted(target.user), Quoted(target.password));
  if (!target.database.empty()) out += " db=" + Quoted(target.database);
  out += " charset=utf8mb4";
  out += fmt::format(" connect_timeout={} read_timeout={} write_timeout={}",
                     kMysqlConnectTimeout.count(), kMysqlReadWriteTimeout.count(),
                     kMysqlReadWriteTimeout.count());
  return out;
}

}  // namespace quellith::db
