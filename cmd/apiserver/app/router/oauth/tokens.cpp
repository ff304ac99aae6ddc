#include "cmd/apiserver/app/router/oauth/access.h"
#include "cmd/apiserver/app/router/oauth/handlers.h"
#include "cmd/apiserver/app/router/oauth/steps.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "pkg/database/oauth_token/oauth_token.h"

namespace quellith::router::oauth::tokens {

void GetHandler(RequestContext& context) {
  constexpr std::string_view kParseFailed = "Get token failed, parse input params error: ";
  const auto& request = context.request();
  auto conditions = parseTokenGetParams(request.query);
  if (!conditions) return Fail(context, kParseFailed, conditions.error());
  // Every admitted request has a proven user; anyone but the administrator
  // reads only its own rows, so asking for another user's finds nothing.
  const std::string caller = Caller(context);
  bool another_user = false;
  if (caller != quellith::oauth::kAdminUserName) {
    const auto asked = conditions->find("user_name");
    another_user =
        asked != conditions->end() && !asked->second.empty() && asked->second.front() != caller;
    (*conditions)["user_name"] = {caller};
  }
  // The leader proves the caller again: by its token, or by the name and
  // password it gave.
  if (!context.Get(common::kTokenKey)) {
    if (auto token = request.Query("token")) {
      context.Set(common::kTokenKey, std::move(*token));
    } else if (auto user = request.Query("user-name"), password = request.Query("password");
               user && password) {
      (*conditions)["user-name"] = {std::move(*user)};
      (*conditions)["password"] = {std::move(*password)};
    }
  }
  const auto& tokens = context.api().TokenAPI();
  RunListing(context,
             {.resource = "tokens",
              .failed = "Get token failed, ",
              .forward_only = {"user-name", "password"}},
             std::move(*conditions),
             [&tokens,
              another_user](const db::Conditions& table) -> Result<quellith::oauth::TokenListing> {
               if (another_user) {
                 return quellith::oauth::TokenListing{.raw_rows = table.contains("sync")};
               }
               return tokens.Get(table);
             });
}

void CreateHandler(RequestContext& context) {
  const auto& tokens = context.api().TokenAPI();
  // The service proves the form's password.
  RunFormWrite(context, {.resource = "tokens",
                         .action = "Create",
                         .parse_failed = "Create token failed, parse input params to json error: ",
                         .failed = "Create token failed, ",
                         .check = {},
                         .run = [&tokens](const v1::UserForm& form) { return tokens.Create(form); },
                         .done = "Create user's token success."});
}

void UpdateHandler(RequestContext& context) {
  const auto& tokens = context.api().TokenAPI();
  RunFormWrite(context, {.resource = "tokens",
                         .action = "Update",
                         .parse_failed = "Update token failed, parse input params to json error: ",
                         .failed = "Update token failed, ",
                         .check = {},
                         .run = [&tokens](const v1::UserForm& form) { return tokens.Update(form); },
                         .done = "Update user's token success."});
}

void ValidateHandler(RequestContext& context) {
  auto token = context.request().Query("token");
  if (!token) {
    return Fail(context, "Validate token failed, not input params token string.", "");
  }
  auto user = context.api().TokenAPI().Validate(*token);
  if (!user) return Fail(context, "Validate token failed, ", user.error());
  context.OkText("Validate token success, token's userName is " + *user + ".");
}

void DeleteHandler(RequestContext& context) {
  const auto& tokens = context.api().TokenAPI();
  RunDelete(context, {.resource = "tokens",
                      .keys = {"name", "user_name", "sync", "force-delete"},
                      .dropped = {},
                      .parse_failed = "Delete token failed, parse input params to json error: ",
                      .failed = "Delete tokens failed, ",
                      .allow = AllowTokenDelete,
                      .run =
                          [&tokens](bool force, const handler::DeleteParams& params) {
                            return tokens.Delete(force, params);
                          },
                      .done = "delete tokens from database success."});
}

void SyncHandler(RequestContext& context) {
  const auto& tokens = context.api().TokenAPI();
  RunSync<database::DBToken>(
      context, "Sync token failed, parse input params to json error: ",
      {.failed = "Sync token failed, ", .done = "Sync tokens to nodes success."},
      [&tokens](std::vector<database::DBToken> rows) { return tokens.Sync(std::move(rows)); },
      [](const database::DBToken& row) -> Outcome {
        // Tokens are kept by their user's name; a row without it, or
        // without a token, proves no one.
        if (row.UserName.empty() || row.Token.empty())
          return std::unexpected("a token row without its user name or token");
        return {};
      });
}

void ClearHandler(RequestContext& context) {
  const auto& tokens = context.api().TokenAPI();
  RunClear(context,
           {.failed = "clear local tokens table failed, error ",
            .done = "Clear token from database success."},
           [&tokens] { return tokens.Clear(); });
}

}  // namespace quellith::router::oauth::tokens
