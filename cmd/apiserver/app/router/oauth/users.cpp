#include "cmd/apiserver/app/router/oauth/access.h"
#include "cmd/apiserver/app/router/oauth/handlers.h"
#include "cmd/apiserver/app/router/oauth/steps.h"
#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/facade.h"
#include "pkg/database/oauth_user/oauth_user.h"

namespace quellith::router::oauth::users {

void GetHandler(RequestContext& context) {
  auto conditions = parseUserGetParams(context.request().query);
  if (!conditions) {
    return Fail(context, "Get users failed, parse input params error: ", conditions.error());
  }
  // "sync" answers the raw rows with their password hashes.
  if (conditions->contains("sync")) {
    if (auto allowed = AllowRawUserRows(Caller(context)); !allowed) {
      return Fail(context, "Get users failed, ", allowed.error());
    }
  }
  const auto& users = context.api().UserAPI();
  RunListing(context, {.resource = "users", .failed = "Get users failed, "}, std::move(*conditions),
             [&users](const db::Conditions& table) { return users.Get(table); });
}

void CreateHandler(RequestContext& context) {
  const auto& users = context.api().UserAPI();
  // Registration is open: a new user then proves its own password for its
  // token.
  RunFormWrite(context, {.resource = "users",
                         .action = "Create",
                         .parse_failed = "Create user failed, parse input params to json error: ",
                         .failed = "Create user failed, ",
                         .check =
                             [](const v1::UserForm& form) {
                               return v1::ValidateName("userName", form.UserName);
                             },
                         .run = [&users](const v1::UserForm& form) { return users.Create(form); },
                         .done = "Create user info success."});
}

void UpdateHandler(RequestContext& context) {
  const auto& users = context.api().UserAPI();
  const std::string caller = Caller(context);
  RunFormWrite(context, {.resource = "users",
                         .action = "Update",
                         .parse_failed = "Update user failed, parse input params to json error: ",
                         .failed = "Update user failed, ",
                         .check =
                             [&caller](const v1::UserForm& form) {
                               return AllowUserUpdate(caller, form.UserName);
                             },
                         .run = [&users](const v1::UserForm& form) { return users.Update(form); },
                         .done = "Update user info success."});
}

void DeleteHandler(RequestContext& context) {
  const auto& users = context.api().UserAPI();
  RunDelete(context, {.resource = "users",
                      .keys = {"user_name", "sync", "force-delete"},
                      .dropped = {},
                      .parse_failed = "Delete users failed, parse input params to json error: ",
                      .failed = "Delete users failed, ",
                      .allow = AllowUserDelete,
                      .run =
                          [&users](bool force, const handler::DeleteParams& params) {
                            return users.Delete(force, params);
                          },
                      .done = "delete users from database success."});
}

void SyncHandler(RequestContext& context) {
  const auto& users = context.api().UserAPI();
  RunSync<database::DBUser>(
      context, "Sync users failed, parse input params to json error: ",
      {.failed = "Sync users failed, ", .done = "Sync user info to database success."},
      [&users](std::vector<database::DBUser> rows) { return users.Sync(std::move(rows)); },
      [](const database::DBUser& row) -> Outcome {
        // The user name is the row's key: a row without one is no user.
        if (row.UserName.empty()) return std::unexpected("a user row without its user name");
        return {};
      });
}

void ClearHandler(RequestContext& context) {
  const auto& users = context.api().UserAPI();
  RunClear(context,
           {.failed = "clear local users table failed, error ",
            .done = "Clear user from database success."},
           [&users] { return users.Clear(); });
}

}  // namespace quellith::router::oauth::users
