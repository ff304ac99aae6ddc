// The config commands of qlctl: generate and update register an account on
// a server and store its token in the home configuration, download stores
// the token of an existing account.
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include "pkg/cli/flags/flags.h"
#include "pkg/cli/homeconfig/brim_config.h"
#include "pkg/cli/homeconfig/write.h"
#include "pkg/cli/password/password.h"
#include "util/result/result.h"
#include "util/settings/admin_password.h"

namespace quellith::cli::homeconfig {

// The flags of config generate and config update.
struct HomeConfigOptions {
  std::string ip;
  std::string user_name;
  PasswordInput password;
  std::string token_expired_time = "30d";
};

// The flags of config download.
struct DownloadOptions {
  std::string ip;
  std::string user_name;
  PasswordInput password;
};

// What the commands reach outside their flags; production values by
// default, tests aim them elsewhere.
struct Environment {
  std::ostream* out = nullptr;  // nullptr: standard output
  int port = kDefaultPort;      // of every request
  // The root-only file of the administrator's initial password.
  std::filesystem::path admin_password_file = settings::kAdminPasswordFile;
  password::Terminal terminal;
  FaultHook write_fault;  // see SaveHomeConfig
};

// config generate and config update (verb "generate" or "update"). The
// address must be an IP literal, checked before any request. generate:
// users/create, tokens/create, then "generate home config success."; update:
// users/update carrying the home configuration's token (read location) as
// bearer token, tokens/update, then "update home config success."; both then
// fetch the user's token and write the home configuration. A missing
// password is asked twice at a terminal. Failures: "exec <verb> home config
// failed, <cause>", a failed write "exec <verb> home config failed, save
// config to home path failed, <cause>". No output or failure carries the
// password.
Outcome HomeConfigHandler(const HomeConfigOptions& options, std::string_view verb,
                          const Environment& env = {});

// config download: the user's token from the server at --ip (127.0.0.1 when
// empty) into the home configuration, then "exec download home config
// success, save config to home path success.". The user "admin" without a
// given password is proven by the administrator password file, readable by
// root only, and redirect=false is sent; when the file cannot be read the
// password is asked at a terminal, and without one the command fails before
// any request.
Outcome DownloadConfigHandler(const DownloadOptions& options, const Environment& env = {});

}  // namespace quellith::cli::homeconfig
