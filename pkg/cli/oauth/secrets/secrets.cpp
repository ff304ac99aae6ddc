#include "pkg/cli/oauth/secrets/secrets.h"

#include <ostream>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "pkg/cli/homeconfig/loader.h"
#include "util/restful/client.h"

namespace quellith::cli::oauth::secrets {

namespace {

constexpr const char* kFailed = "create secrets failed, ";

Outcome Run(const CreateOptions& options, const Environment& env, std::string& password,
            std::string& token) {
  const std::string missing = "please input --user-name and --password params.";
  if (options.user_name.empty()) return std::unexpected(kFailed + missing);
  auto read = ReadPassword(options.password, password::Entry::kOnce, env);
  if (!read) return std::unexpected(kFailed + read.error());
  password = std::move(*read);
  if (password.empty()) return std::unexpected(kFailed + missing);
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return std::unexpected(kFailed + home.error());
  token = home->token;
  const auto form =
      restful::JsonBody(v1::UserForm{.UserName = options.user_name, .Password = password});
  if (auto made = home->set.Resources("secrets", token).WithCredentialBody().Create(form); !made) {
    return std::unexpected(kFailed + made.error());
  }
  Out(env) << "create secrets success by cli command.\n";
  return {};
}

}  // namespace

std::vector<Flag> CreateFlags(CreateOptions& o) {
  return {
      {"user-name", 'u', "user name which must been registered in brimvale.", &o.user_name},
      {"password", 'p', "user's password which must been registered in brimvale.", &o.password},
  };
}

Outcome CreateSecret(const CreateOptions& options, const Environment& env) {
  std::string password, token;
  auto outcome = Run(options, env, password, token);
  return Hidden(std::move(outcome), {password, token});
}

}  // namespace quellith::cli::oauth::secrets
