#include "pkg/cli/homeconfig/locations.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace quellith::cli::homeconfig {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string GetHomeDir() {
  std::string home = Env("HOME");
  return home.empty() ? Env("USERPROFILE") : home;
}

std::string ReadLocation() {
  if (std::string path = Env(kConfigEnv); !path.empty()) return path;
  const std::string home = GetHomeDir();
  if (home.empty()) return "";
  return (std::filesystem::path(home) / ".duzed-quellith" / "config").lexically_normal().string();
}

WriteLocation GetWriteLocation() {
  const std::string dir = fmt::format("{}/.{}", GetHomeDir(), "duzed-quellith");
  return {dir, fmt::format("{}/config", dir)};
}

}  // namespace quellith::cli::homeconfig
