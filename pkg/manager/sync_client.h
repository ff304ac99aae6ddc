// The resource client of the leader synchronisation's requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/clientset/clientset.h"
#include "pkg/clientset/resource_client.h"

namespace quellith::manager {

struct ResourceManager;

// A client of its own for the collection `type` on the API server at `ip`
// (the worker's API server port, the base path serving `type`), sending
// `token`.
clientset::ResourceClient ClientFor(const ResourceManager& rm, const std::string& ip,
                                    const std::string& type, const std::string& token);
// The same from a client set: its port and base paths, aimed at `ip`.
clientset::ResourceClient ClientFor(const clientset::Clientset& clients, const std::string& ip,
                                    const std::string& type, const std::string& token);

// The texts joined by `separator`.
std::string JoinWith(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace quellith::manager
