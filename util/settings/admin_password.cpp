#include "util/settings/admin_password.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "util/log/log.h"

namespace quellith::settings {

namespace {

// Far more than any password; a longer file is not a password file.
constexpr std::uintmax_t kMaxFileSize = 4096;

std::string Failure(std::string_view why) {
  return fmt::format("read admin password failed, {}", why);
}

void WarnIfOthersMayRead(const std::filesystem::path& file) {
  std::error_code error;
  const auto perms = std::filesystem::status(file, error).permissions();
  if (error) return;
  using std::filesystem::perms;
  if ((perms & (perms::group_all | perms::others_all)) != perms::none) {
    log::Warning("admin password file {} may be read by others than its owner, use mode 0600",
                 file.string());
  }
}

}  // namespace

Result<std::string> ReadAdminPassword(const AdminPasswordSource& source) {
  if (const char* value = std::getenv(source.env_name.c_str()); value != nullptr && *value != 0) {
    return std::string(value);
  }
  const std::string not_set =
      fmt::format("set the environment variable {} or write the password to {} (mode 0600)",
                  source.env_name, source.file.string());
  std::error_code error;
  const auto size = std::filesystem::file_size(source.file, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) {
      return std::unexpected(Failure("no password is set: " + not_set));
    }
    return std::unexpected(
        Failure(fmt::format("cannot read {}: {}", source.file.string(), error.message())));
  }
  if (size > kMaxFileSize) {
    return std::unexpected(
        Failure(fmt::format("{} is larger than {} bytes", source.file.string(), kMaxFileSize)));
  }
  std::ifstream in(source.file, std::ios::binary);
  std::string password(static_cast<size_t>(size), '\0');
  if (!in || !in.read(password.data(), static_cast<std::streamsize>(size))) {
    return std::unexpected(
        Failure(fmt::format("cannot read {}: {}", source.file.string(), std::strerror(errno))));
  }
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  if (password.empty()) {
    return std::unexpected(Failure(fmt::format("{} is empty: {}", source.file.string(), not_set)));
  }
  WarnIfOthersMayRead(source.file);
  return password;
}

const Result<std::string>& AdminPassword() {
  static const Result<std::string> password = ReadAdminPassword();
  return password;
}

}  // namespace quellith::settings
