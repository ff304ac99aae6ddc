// Route prefixes of the API server's groups, and the prefix that serves each
// collection.
#pragma once

#include <optional>
#include <string_view>

namespace quellith::clientset {

inline constexpr std::string_view kResourcesPath = "duzed-quellith/api/resources";
inline constexpr std::string_view kOauthPath = "duzed-quellith/api/oauth";
inline constexpr std::string_view kAlertPath = "duzed-quellith/api/alert";
inline constexpr std::string_view kNetworkingPath = "duzed-quellith/api/networking";
inline constexpr std::string_view kExternalPath = "duzed-quellith/api/external";

// The prefix of a collection's routes: "jobs", "nodes", "tasks", "actions",
// "devices" -> resources; "users", "tokens", "secrets" -> oauth; "emails" ->
// alert; "networking" -> networking; the external prefix itself -> itself.
// None for anything else.
std::optional<std::string_view> BasePathFor(std::string_view resource);

}  // namespace quellith::clientset
