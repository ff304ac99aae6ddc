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
  return set;
}

}  // namespace quellith::clientset
