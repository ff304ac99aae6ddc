#include "pkg/cli/homeconfig/loader.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>

#include "pkg/api/v1/validation.h"
#include "pkg/cli/password/password.h"
#include "pkg/clientset/paths.h"

namespace quellith::cli::homeconfig {

namespace {

// Far beyond any home configuration; a larger file is not one.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

Result<std::string> ReadSmallFile(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(fmt::format("read {} failed, {}", path, error.message()));
  if (size > kMaxFileSize) {
    return std::unexpected(fmt::format("read {} failed, larger than {} bytes", path, kMaxFileSize));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    if (size == 0 && in) return std::string();
    return std::unexpected(fmt::format("read {} failed, cannot read the file", path));
  }
  return text.str();
}

std::string CheckFailure(std::string_view why) {
  return fmt::format("check share-quellith home config failed, {}", why);
}

}  // namespace

Result<BrimConfig> BuildCliConfig(const std::string& path) {
  BrimConfig config;
  std::error_code error;
  const bool missing = path.empty() || (std::filesystem::status(path, error).type() ==
                                            std::filesystem::file_type::not_found &&
                                        (!error || error == std::errc::no_such_file_or_directory));
  if (!missing && error) {
    return std::unexpected(fmt::format("read {} failed, {}", path, error.message()));
  }
  if (missing) {
    return std::unexpected(
        fmt::format("find configuration {} failed, there is no such file", path));
  }
  auto text = ReadSmallFile(path);
  if (!text) return ErrorOf(text);
  auto decoded = DecodeBrimConfig(*text);
  if (!decoded) return ErrorOf(decoded);
  config = std::move(*decoded);
  if (config.Server.empty()) return std::unexpected(std::string("Server is required, but blank"));
  return config;
}

Outcome CheckBrimConfig(const BrimConfig& config) {
  if (config.Server.empty()) return std::unexpected(CheckFailure("cli config server is nil."));
  if (!v1::ValidationIP(config.Server)) {
    return std::unexpected(CheckFailure("validate config's server error."));
  }
  if (config.Token.empty()) {
    return std::unexpected(CheckFailure("cli config's token is nil, please input token info."));
  }
  if (config.Port < 0 || config.Port > 65535) {
    return std::unexpected(CheckFailure(
        fmt::format("cli config's port {} is out of range, it must be 1 to 65535.", config.Port)));
  }
  return {};
}

int PortOf(const BrimConfig& config) { return config.Port == 0 ? kDefaultPort : config.Port; }

Result<HomeClientset> NewClientset(const std::string& path) {
  auto config = BuildCliConfig(path);
  if (!config) return std::unexpected(fmt::format("parse cli config failed, {}", config.error()));
  if (auto checked = CheckBrimConfig(*config); !checked) return ErrorOf(checked);

  HomeClientset home{config->Token,
                     clientset::NewClientset({.Server = config->Server, .Port = PortOf(*config)})};
  home.set.resources = home.set.resources.WithResourceType("tokens").WithAPIBasePath("tokens");
  // The token travels as the query key the route reads; an item that the
  // query builder refuses would be quoted in its error, so hide it there.
  auto validated = home.set.resources.Validator(std::nullopt, {"token=" + home.token});
  if (!validated) return std::unexpected(password::Redact(validated.error(), home.token));
  return home;
}

}  // namespace quellith::cli::homeconfig
