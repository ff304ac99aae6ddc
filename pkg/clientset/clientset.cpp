#include "pkg/clientset/clientset.h"

#include "pkg/clientset/paths.h"

namespace quellith::clientset {

Clientset NewClientset(const Config& config) {
  Clientset set;
  set.networking.address = config.Server;
  set.networking.port = config.Port;
  set.networking.apiPath = std::string(kNetworkingPath);
  set.resources.address = config.Server;
  set.resources.port = config.Port;
  set.resources.apiBasePath = config.APIPath.empty() ? std::string(kResourcesPath) : config.APIPath;
  set.networking.proof = config.proof;
  set.resources.proof = config.proof;
  return set;
}

NetworkingClient Clientset::Networking(const std::string& token) const {
  return networking.WithOauthToken(token);
}

ResourceClient Clientset::Resources(const v1::ResourceType& name, const std::string& token) const {
  return resources.WithResourceType(name).WithAPIBasePath(name).WithOauthToken(token);
}

}  // namespace quellith::clientset
