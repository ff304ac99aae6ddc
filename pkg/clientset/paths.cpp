#include "pkg/clientset/paths.h"

#include <array>
#include <utility>

namespace quellith::clientset {

std::optional<std::string_view> BasePathFor(std::string_view resource) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTable{{
      {"jobs", kResourcesPath},
      {"nodes", kResourcesPath},
      {"tasks", kResourcesPath},
      {"actions", kResourcesPath},
      {"devices", kResourcesPath},
      {"users", kOauthPath},
      {"tokens", kOauthPath},
      {"secrets", kOauthPath},
      {"emails", kAlertPath},
      {"networking", kNetworkingPath},
      {kExternalPath, kExternalPath},
  }};
  for (const auto& [name, path] : kTable) {
    if (name == resource) return path;
  }
  return std::nullopt;
}

}  // namespace quellith::clientset
