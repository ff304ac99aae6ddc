// Internal to util/db: SOCI's MySQL backend, and with it the MariaDB client
// and the TLS libraries that client needs, loaded the first time a MySQL
// store is opened. A server on SQLite never maps them, which keeps their
// relocated data and touched pages out of its resident memory.
#pragma once

#include "util/result/result.h"

namespace soci {
class backend_factory;
}

namespace quellith::db {

// The MySQL backend's factory, loading its library (by its versioned name,
// through the system's library search, never from the working directory)
// on the first call; the library stays loaded for the life of the process.
// Fails with "load mysql client library failed, <cause>"; a later call
// tries again.
Result<const soci::backend_factory*> MysqlBackend();

}  // namespace quellith::db
