#include "cmd/apiserver/app/router/oauth/handlers.h"
#include "cmd/apiserver/app/router/oauth/steps.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/password.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "util/result/result.h"

namespace quellith::router::oauth::secrets {

void GetHandler(RequestContext& context) {
  constexpr std::string_view kParseFailed = "Get secrets failed, parse input params error: ";
  auto conditions = parseSecretGetParams(context.request().query);
  if (!conditions) return Fail(context, kParseFailed, conditions.error());
  const auto& secrets = context.api().SecretAPI();
  RunListing(context, {.resource = "secrets", .failed = "Get secrets failed, "},
             std::move(*conditions),
             [&secrets](const db::Conditions& table) { return secrets.Get(table); });
}

void CreateHandler(RequestContext& context) {
  const auto& secrets = context.api().SecretAPI();
  // Any registered user may create a secret; the leader proves the form
  // again against its own users.
  RunFormWrite(context,
               {.resource = "secrets",
                .action = "Create",
                .parse_failed = "Create secrets failed, parse input params to json error: ",
                .failed = "Create secrets failed, ",
                .check = [](const v1::UserForm& form) -> Outcome {
                  auto checked = quellith::oauth::CheckUserInfo(form);
                  if (!checked) return std::unexpected("check user info error, " + checked.error());
                  return {};
                },
                .run = [&secrets](const v1::UserForm&) { return secrets.Create(); },
                .done = "Create secret key success."});
}

void DeleteHandler(RequestContext& context) {
  const auto& secrets = context.api().SecretAPI();
  RunDelete(context, {.resource = "secrets",
                      .keys = {"secret", "version", "sync", "user-name", "force-delete"},
                      // Accepted for old callers; it names no secret.
                      .dropped = {"user-name"},
                      .parse_failed = "Delete secrets failed, parse data to json error: ",
                      .failed = "Delete secrets failed, ",
                      .allow = {},
                      .run =
                          [&secrets](bool force, const handler::DeleteParams& params) {
                            return secrets.Delete(force, params);
                          },
                      .done = "delete secrets from database success."});
}

void SyncHandler(RequestContext& context) {
  const auto& secrets = context.api().SecretAPI();
  RunSync<database::DBSecret>(
      context, "Sync secrets failed, parse data to json error: ",
      {.failed = "Sync secrets failed, ", .done = "Sync secrets to node success."},
      [&secrets](std::vector<database::DBSecret> rows) { return secrets.Sync(std::move(rows)); });
}

void ClearHandler(RequestContext& context) {
  const auto& secrets = context.api().SecretAPI();
  RunClear(context,
           {.failed = "clear local secrets table failed, error ",
            .done = "Clear secret from database success."},
           [&secrets] { return secrets.Clear(); });
}

}  // namespace quellith::router::oauth::secrets
