#include "pkg/config/config_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/yaml_codec.h"

QL_JSON_INSTANTIATE(quellith::config::ConfigFile);
QL_YAML_INSTANTIATE(quellith::config::ConfigFile);

namespace quellith::config {
namespace {

// The first rule the configuration breaks, or "".
std::string Violation(const ConfigFile& config) {
  const v1::Database& db = config.Database;
  if (db.Host.empty()) return "database.host is required";
  if (db.Port == 0) return "database.port is required";
  if (db.User.empty()) return "database.user is required";
  if (db.Password.empty()) return "database.password is required";
  if (db.DbName.empty()) return "database.dbname is required";
  // The driver and the ranges of both ports are checked where they are
  // used: the database registry and the API port choice fail start-up with
  // their own messages.
  return "";
}

}  // namespace

Result<ConfigFile> ReadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(
        fmt::format("read config file {} failed, {}", path, std::strerror(errno)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("read config file {} failed, read error", path));

  ConfigFile config;
  auto read = v1::FromYamlInto(text.str(), config);
  if (!read) {
    return std::unexpected(fmt::format("read config file {} failed, {}", path, read.error()));
  }
  if (std::string why = Violation(config); !why.empty()) {
    return std::unexpected(fmt::format("config file {} invalid, {}", path, why));
  }
  return config;
}

std::string Describe(const ConfigFile& config) {
  ConfigFile shown = config;
  shown.Database.Password.clear();
  return v1::ToJson(shown);
}

}  // namespace quellith::config
