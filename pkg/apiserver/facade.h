// The facade through which route handlers and middleware reach the API
// server's services. The services hold no state of their own (the database
// is the only shared state), so a facade is cheap to build and may be used
// by any number of request threads at once.
//
// Accessors in slot order: alert e-mails, devices, jobs, networking, nodes,
// resource actions, secrets, tasks, tokens, inference-server nodes, users.
#pragma once

#include <memory>

#include "pkg/apiserver/handler/alert/service.h"
#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/oauth/service.h"
#include "pkg/apiserver/handler/resources/service.h"
#include "pkg/apiserver/handler/triton/service.h"

namespace quellith::apiserver {

class Interface {
 public:
  virtual ~Interface() = default;
  virtual const alert::EmailAPIInterface& AlertAPI() const = 0;
  virtual const resources::DevicesAPIInterface& DevicesAPI() const = 0;
  virtual const resources::JobsAPIInterface& JobsAPI() const = 0;
  virtual const networkingapi::NetworkingAPIInterface& NetworkingAPI() const = 0;
  virtual const resources::NodesAPIInterface& NodesAPI() const = 0;
  virtual const resources::ResourceActionsAPIInterface& ResourceAction() const = 0;
  virtual const oauth::SecretAPIInterface& SecretAPI() const = 0;
  virtual const resources::TasksAPIInterface& TasksAPI() const = 0;
  virtual const oauth::TokenAPIInterface& TokenAPI() const = 0;
  virtual const triton::TritonNodeAPIInterface& TritonNodeAPI() const = 0;
  virtual const oauth::UserAPIInterface& UserAPI() const = 0;
};

// Where the services find this node and its peers; the defaults are the
// production places (the node env file, the process's API port).
struct Settings {
  networkingapi::PeerSettings networking;
};

// A new facade over the production services. Never fails.
std::unique_ptr<Interface> NewApiServer(Settings settings = {});

}  // namespace quellith::apiserver
