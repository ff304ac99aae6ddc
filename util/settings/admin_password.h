// The initial administrator password: one setting shared by every program
// of every node of a networking. Programs send it to fetch a server's
// administrator token; the API server seeds the administrator with it.
// There is no built-in value.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "util/result/result.h"

namespace quellith::settings {

inline constexpr const char* kAdminPasswordEnv = "BRIMVALE_ADMIN_PASSWORD";
inline constexpr const char* kAdminPasswordFile = "/etc/duzed-quellith/secret/admin-password";

// Where the password is looked for; the production places by default
// (tests point them elsewhere).
struct AdminPasswordSource {
  std::string env_name = kAdminPasswordEnv;
  std::filesystem::path file = kAdminPasswordFile;
};

// Reads the password now: the environment variable when it is set and not
// empty, else the file's content without its trailing line break(s). A file
// that others than its owner may read is used but warned about. Fails with
// "read admin password failed, <why>" when neither gives a non-empty
// password; the text names the variable and the file, never a password.
Result<std::string> ReadAdminPassword(const AdminPasswordSource& source = {});

// The process's password, read from the production places on first use and
// kept for the life of the process, so every caller sees one value. Programs
// call it at start-up and stop with its error when it has one.
const Result<std::string>& AdminPassword();

}  // namespace quellith::settings
