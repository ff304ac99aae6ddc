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
//     session-bus: unix:path=/run/user/1000/bus   # the desktop's D-Bus
//                        # session bus; "" the process's
//                        # DBUS_SESSION_BUS_ADDRESS
//     scan-ranges: [192.168.1.0/24]   # IPv4 prefixes the LAN scan may
//                        # touch; none: the private, shared, link-local and
//                        # loopback ranges and the node's own subnets
//
// The five database keys are required whatever the driver; the loader checks
// nothing more (the registry refuses an unknown driver or a port out of
// range, the API port choice a port no listener can take). Other keys are
// ignored.
#pragma once

#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::config {

// How the API server reaches the node's platform: the commands that drive
// its services, its desktop session bus, and the ranges the LAN scan may
// touch. Start-up reads them once and hands them to the handlers; a later
// reload of the file does not change what a running server does.
struct PlatformCommands {
  using Self = PlatformCommands;
  std::string Systemctl = "/usr/bin/systemctl";
  // Privilege helper put before systemctl for the verbs that change a unit.
  // Empty runs systemctl directly, as does a server whose effective user is
  // root.
  std::string Sudo = "/usr/bin/sudo";
  // The D-Bus address of the desktop session's bus, on which consent
  // notices are shown; empty: the process's DBUS_SESSION_BUS_ADDRESS.
  std::string SessionBus;
  // IPv4 prefixes ("10.0.0.0/8"); empty: the scan's default ranges.
  std::vector<std::string> ScanRanges;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Systemctl, "systemctl"), QL_FIELD(Sudo, "sudo"),
                      QL_FIELD(SessionBus, "session-bus").Yaml("session-bus"),
                      QL_FIELD(ScanRanges, "scan-ranges").Yaml("scan-ranges")};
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
Result<ConfigFile> ReadConfigFile(const std::string& path);

// A one-line description for logs: every value except the database
// password.
std::string Describe(const ConfigFile& config);

}  // namespace quellith::config
