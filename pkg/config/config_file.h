// The API server's YAML configuration file.
//
//   server: "..."        # optional, loaded and not used
//   port: 18080          # optional; non-zero wins over --port
//   database:            # required
//     host: 127.0.0.1    # required, non-empty
//     port: 3306         # required, non-zero
//     user: root         # required, non-empty
//     password: "..."    # required, non-empty
//     dbname: quellith   # required, non-empty
//     driver: sqlite     # optional: "mysql" or "sqlite"
//     directory: /var/lib/duzed-quellith/sqlitedb   # optional; the SQLite
//                        # files, and the API server's lock file (with
//                        # MySQL: default /var/lib/duzed-quellith)
//   platform:            # optional, every key optional
//     systemctl: /usr/bin/systemctl
//     sudo: /usr/bin/sudo   # "" runs systemctl directly
//
// The five database keys are required whatever the driver; the loader checks
// nothing more (the registry refuses an unknown driver or a port out of
// range, the API port choice a port no listener can take). Other keys are
// ignored.
#pragma once

#include <expected>
#include <string>
#include <tuple>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"

namespace quellith::config {

// The commands through which the API server drives the node's services.
// Start-up reads them once and hands them to the service control; a later
// reload of the file does not change what a running server executes.
struct PlatformCommands {
  using Self = PlatformCommands;
  std::string Systemctl = "/usr/bin/systemctl";
  // Privilege helper put before systemctl for the verbs that change a unit.
  // Empty runs systemctl directly, as does a server whose effective user is
  // root.
  std::string Sudo = "/usr/bin/sudo";
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Systemctl, "systemctl"), QL_FIELD(Sudo, "sudo")};
  }
  friend bool operator==(const PlatformCommands&, const PlatformCommands&) = default;
};

struct ConfigFile {
  using Self = ConfigFile;
  std::string Server;
  int Port = 0;
  v1::Database Database;
  PlatformCommands Platform;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Server, "server"), QL_FIELD(Port, "port"),
                      QL_FIELD(Database, "database"), QL_FIELD(Platform, "platform")};
  }
  friend bool operator==(const ConfigFile&, const ConfigFile&) = default;
};

// Reads and checks the file at `path`. Fails with
// "read config file <path> failed, <cause>" when it cannot be read or is not
// valid YAML of this shape, and "config file <path> invalid, <key> is
// required" for a missing, empty or zero required key.
std::expected<ConfigFile, std::string> ReadConfigFile(const std::string& path);

// A one-line description for logs: every value except the database
// password.
std::string Describe(const ConfigFile& config);

}  // namespace quellith::config
