#include "util/db/mysql_backend.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace quellith::db {

namespace {

// The entry point every SOCI backend library exports for loading at run
// time (SOCI's own dynamic backends use the same name).
using MysqlFactoryEntry = const soci::backend_factory* (*)();
constexpr const char* kMysqlFactorySymbol = "factory_mysql";

}  // namespace

Result<const soci::backend_factory*> MysqlBackend() {
  static std::mutex loading;
  static const soci::backend_factory* loaded = nullptr;
  std::lock_guard lock(loading);
  if (loaded != nullptr) return loaded;
  const auto failed = [](const char* cause) {
    return Failure(ErrorKind::kFailed, std::string("load mysql client library failed, ") +
                                           (cause != nullptr ? cause : "unknown error"));
  };
  // Never closed: sessions and the exceptions they throw use its code.
  void* library = ::dlopen(QUELLITH_SOCI_MYSQL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return failed(::dlerror());
  auto entry = reinterpret_cast<MysqlFactoryEntry>(::dlsym(library, kMysqlFactorySymbol));
  if (entry == nullptr) return failed(::dlerror());
  const soci::backend_factory* factory = entry();
  if (factory == nullptr) return failed("the library gave no backend");
  loaded = factory;
  return loaded;
}

}  // namespace quellith::db
