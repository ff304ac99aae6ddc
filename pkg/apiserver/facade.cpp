#include "pkg/apiserver/facade.h"

#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"

namespace quellith::apiserver {
namespace {

class apiServer final : public Interface {
 public:
  explicit apiServer(Settings settings) : networkingApiServer(std::move(settings.networking)) {}

  const networkingapi::NetworkingAPIInterface& NetworkingAPI() const override {
    return networkingApiServer;
  }
  const oauth::SecretAPIInterface& SecretAPI() const override { return secretApiServer; }
  const oauth::TokenAPIInterface& TokenAPI() const override { return tokenApiServer; }
  const oauth::UserAPIInterface& UserAPI() const override { return userApiServer; }

 private:
  networkingapi::NetworkingApiServer networkingApiServer;
  oauth::UserAPIServer userApiServer;
  oauth::TokenAPIServer tokenApiServer;
  oauth::SecretAPIServer secretApiServer;
};

}  // namespace

std::unique_ptr<Interface> NewApiServer(Settings settings) {
  return std::make_unique<apiServer>(std::move(settings));
}

}  // namespace quellith::apiserver
