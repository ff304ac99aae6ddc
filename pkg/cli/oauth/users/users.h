// The users commands: list users, create a user or change a user's
// password (optionally making or renewing the user's token), delete users.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/cli/flags/flags.h"
#include "pkg/cli/oauth/account.h"
#include "util/result/result.h"

namespace quellith::cli::oauth::users {

struct ListOptions {
  std::string config;
};

// users create and update.
struct CreateOptions {
  std::string config;
  std::string user_name;
  PasswordInput password;
  std::string expired_time;
};

struct DeleteOptions {
  std::string config;
  std::vector<std::string> user_names;
  bool delete_token = false;
};

// The flags of each leaf (without --config).
std::vector<Flag> CreateFlags(CreateOptions& options);
std::vector<Flag> DeleteFlags(DeleteOptions& options);

// GET oauth/users without query, with the configured token as bearer token
// (the server lists users to a known user only). None for a JSON text
// holding null or an empty list; "users reply data is missing or not a JSON
// text" for anything but a text; the decoder's error for a text that is no
// user list.
Result<std::vector<v1::UserInfo>> getUsers(const std::string& config);

// users list: "No resources found" or the table UserName, AGE. Failures:
// "list users info failed, <cause>".
Outcome ListUsers(const ListOptions& options, const Environment& env = {});

// users create / update (verb "create" or "update"): needs a user name and
// a new password (flag, --password-stdin, or typed twice at a terminal),
// else "<verb> user failed, please input --user-name and --password
// params."; builds the client set ("<verb> user failed, <cause>"); posts
// oauth/users/<verb> with the form, create without bearer token, update with
// the configured one ("<verb> user failed, <cause>"); with --expired-time
// then posts oauth/tokens/<verb> with the expiry, without bearer token
// ("<verb> user's token failed, <cause>", the user staying as changed);
// then "<verb> user success by cli command.".
Outcome CreateOrUpdateUser(const CreateOptions& options, std::string_view verb,
                           const Environment& env = {});

// users delete: refuses no names and, before anything is sent, any name
// "admin"; posts oauth/users/delete with {"user_name":[...]}, then with
// --delete-token oauth/tokens/delete with the same body, both with the
// configured token as bearer token; then "delete users=<names joined by ,>
// success by cli command.".
Outcome DeleteUsers(const DeleteOptions& options, const Environment& env = {});

}  // namespace quellith::cli::oauth::users
