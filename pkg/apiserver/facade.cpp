#include "pkg/apiserver/facade.h"

#include "pkg/apiserver/handler/alert/email_server.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/apiserver/handler/resources/actions_server.h"
#include "pkg/apiserver/handler/resources/devices_server.h"
#include "pkg/apiserver/handler/resources/jobs_server.h"
#include "pkg/apiserver/handler/resources/nodes_server.h"
#include "pkg/apiserver/handler/resources/tasks_server.h"
#include "pkg/apiserver/handler/triton/triton_server.h"

namespace quellith::apiserver {
namespace {

class apiServer final : public Interface {
 public:
  explicit apiServer(Settings settings) : networkingApiServer(std::move(settings.networking)) {}

  const alert::EmailAPIInterface& AlertAPI() const override { return emailApiServer; }
  const resources::DevicesAPIInterface& DevicesAPI() const override { return devicesApiServer; }
  const resources::JobsAPIInterface& JobsAPI() const override { return jobsApiServer; }
  const networkingapi::NetworkingAPIInterface& NetworkingAPI() const override {
    return networkingApiServer;
  }
  const resources::NodesAPIInterface& NodesAPI() const override { return nodesApiServer; }
  const resources::ResourceActionsAPIInterface& ResourceAction() const override {
    return resourceActionServer;
  }
  const oauth::SecretAPIInterface& SecretAPI() const override { return secretApiServer; }
  const resources::TasksAPIInterface& TasksAPI() const override { return tasksApiServer; }
  const oauth::TokenAPIInterface& TokenAPI() const override { return tokenApiServer; }
  const triton::TritonNodeAPIInterface& TritonNodeAPI() const override {
    return tritonNodeApiServer;
  }
  const oauth::UserAPIInterface& UserAPI() const override { return userApiServer; }

 private:
  networkingapi::NetworkingApiServer networkingApiServer;
  resources::DeviceAPIServer devicesApiServer;
  resources::NodesAPIServer nodesApiServer;
  resources::JobsAPIServer jobsApiServer;
  resources::TasksAPIServer tasksApiServer;
  resources::ResourceActionAPIServer resourceActionServer;
  oauth::UserAPIServer userApiServer;
  oauth::TokenAPIServer tokenApiServer;
  oauth::SecretAPIServer secretApiServer;
  alert::EmailAPIServer emailApiServer;
  triton::TritonNodeAPIServer tritonNodeApiServer;
};

}  // namespace

std::unique_ptr<Interface> NewApiServer(Settings settings) {
  return std::make_unique<apiServer>(std::move(settings));
}

}  // namespace quellith::apiserver
