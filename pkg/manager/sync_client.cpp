#include "pkg/manager/sync_client.h"

#include "pkg/manager/workers.h"

namespace quellith::manager {

clientset::ResourceClient ClientFor(const ResourceManager& rm, const std::string& ip,
                                    const std::string& type, const std::string& token) {
  return ClientFor(rm.clients, ip, type, token);
}

clientset::ResourceClient ClientFor(const clientset::Clientset& clients, const std::string& ip,
                                    const std::string& type, const std::string& token) {
  clientset::Clientset aimed = clients;
  aimed.resources.address = ip;
  return aimed.Resources(type, token);
}

std::string JoinWith(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

}  // namespace quellith::manager
