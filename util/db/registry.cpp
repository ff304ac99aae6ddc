#include "util/db/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "pkg/api/v1/types.h"
#include "util/log/log.h"

namespace quellith::db {
namespace {

constexpr PoolLimits kMysqlLimits{.max_open = 100,
                                  .max_idle = 10,
                                  .max_lifetime = std::chrono::seconds(1200),
                                  .max_idle_time = std::chrono::seconds(0)};
constexpr PoolLimits kSqliteLimits{.max_open = 10,
                                   .max_idle = 5,
                                   .max_lifetime = std::chrono::seconds(1800),
                                   .max_idle_time = std::chrono::seconds(300)};

struct Registry {
  std::shared_mutex mu;
  std::string driver;
  std::shared_ptr<Store> mysql;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> sqlite;
};

Registry& State() {
  static Registry registry;
  return registry;
}

// Creates the directory and its missing parents with mode 0700.
Outcome MakeDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return {};  // the open that follows reports it
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(
          fmt::format("create filepath={} failed: {}", dir, std::strerror(errno)));
    }
  }
  return {};
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::shared_ptr<Store>> OpenSqliteCollection(std::string_view directory,
                                                    std::string_view collection) {
  const std::string path = SqlitePath(directory, collection);
  if (auto made = MakeDirectories(DirectoryOf(path)); !made) {
    return ErrorOf(made);
  }
  return Store::OpenSqlite(path, kSqliteLimits);
}

Result<std::shared_ptr<Store>> ConnectMysql(const v1::Database& settings) {
  if (auto named = CheckDatabaseName(settings.DbName); !named) {
    return ErrorOf(named);
  }
  MysqlTarget target{.host = settings.Host,
                     .port = settings.Port == 0 ? 3306 : settings.Port,
                     .user = settings.User,
                     .password = settings.Password,
                     .database = ""};
  {
    auto server = Store::OpenMysql(target, PoolLimits{});
    if (!server) return std::unexpected("create db name failed at database, " + server.error());
    // The name passed the identifier check above and is quoted besides.
    auto created = (*server)->Exec("CREATE DATABASE IF NOT EXISTS `" + settings.DbName + "`;");
    if (!created) {
      log::Warning("create database {} failed, {}", settings.DbName, created.error());
    }
    (*server)->Close();
  }
  target.database = settings.DbName;
  return Store::OpenMysql(target, kMysqlLimits);
}

void CloseLocked(Registry& r) {
  if (r.mysql) r.mysql->Close();
  for (auto& [name, store] : r.sqlite) {
    if (store) store->Close();
  }
}

}  // namespace

std::string SqlitePath(std::string_view directory, std::string_view collection) {
  std::string dir(directory.empty() ? kDefaultSqliteDirectory : directory);
  return fmt::format("{}/{}.db", dir, collection);
}

Outcome CheckDatabaseName(std::string_view name) {
  const bool ok = !name.empty() && name.size() <= 64 &&
                  name.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                      "0123456789_") == std::string_view::npos;
  if (ok) return {};
  return std::unexpected(fmt::format(
      "database name \"{}\" refused: it must be 1 to 64 letters, digits or underscores", name));
}

Outcome InitDB(const v1::Database& settings, std::span<const std::string_view> collections) {
  Registry& r = State();
  std::unique_lock lock(r.mu);
  if (log::V(5)) log::Info("it will init db.");

  // A second call replaces the handles of the first.
  CloseLocked(r);
  r.mysql.reset();
  r.sqlite.clear();
  r.driver = settings.Driver.empty() ? "sqlite" : settings.Driver;

  // 0 stands for MySQL's default port; other values must be a TCP port,
  // checked for SQLite too so that one configuration is judged alike
  // whatever its driver.
  const bool known_driver = r.driver == "mysql" || r.driver == "sqlite";
  if (known_driver && (settings.Port < 0 || settings.Port > 65535)) {
    return std::unexpected(
        fmt::format("Init db failed, database port {} must be between 1 and 65535", settings.Port));
  }

  if (r.driver == "mysql") {
    auto store = ConnectMysql(settings);
    if (!store) {
      log::Error("Init db failed, connect mysql db failed, {}", store.error());
      return std::unexpected("Init db failed, " + store.error());
    }
    r.mysql = std::move(*store);
  } else if (r.driver == "sqlite") {
    std::map<std::string, std::shared_ptr<Store>, std::less<>> opened;
    for (std::string_view collection : collections) {
      auto store = OpenSqliteCollection(settings.Directory, collection);
      if (!store) {
        for (auto& [name, s] : opened) s->Close();
        log::Error("Init db failed, connect sqlite db failed, {}", store.error());
        return std::unexpected("Init db failed, " + store.error());
      }
      opened.emplace(collection, std::move(*store));
    }
    r.sqlite = std::move(opened);
  } else {
    log::Error(
        "Init db failed, you input db driver params error, only support mysql or sqlite driver.");
    return std::unexpected(
        std::string("Init db failed, input db driver error, only support mysql or sqlite driver."));
  }
  log::Info("Init db successfully...");
  return {};
}

std::shared_ptr<Store> GetDB(std::string_view collection) {
  Registry& r = State();
  std::string driver;
  std::shared_ptr<Store> store;
  {
    std::shared_lock lock(r.mu);
    driver = r.driver;
    if (driver == "mysql") {
      store = r.mysql;
    } else if (driver == "sqlite") {
      if (auto it = r.sqlite.find(collection); it != r.sqlite.end()) store = it->second;
    }
  }
  if (driver == "mysql") {
    if (!store) log::Error("get db from mysqldb failed, please initDB.");
  } else if (driver == "sqlite") {
    if (!store) log::Error("get db from sqlite db={} failed.", collection);
  } else {
    log::Error("Unsupported db driver: {}", driver);
  }
  return store;
}

void CloseDB() {
  Registry& r = State();
  std::unique_lock lock(r.mu);
  if (r.driver == "mysql") {
    if (!r.mysql) {
      log::Error("close mysql db failed.");
      return;
    }
    r.mysql->Close();
  } else if (r.driver == "sqlite") {
    for (auto& [name, store] : r.sqlite) {
      if (!store) {
        log::Error("close sqlite db failed.");
        continue;
      }
      store->Close();
    }
  } else {
    log::Error("Unsupported db driver: {}", r.driver);
    return;
  }
  log::Info("Close db successfully.");
}

std::string Driver() {
  Registry& r = State();
  std::shared_lock lock(r.mu);
  return r.driver;
}

}  // namespace quellith::db
