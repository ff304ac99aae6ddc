#include "pkg/cli/oauth/users/users.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "pkg/api/v1/json.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/output/summary.h"
#include "pkg/cli/output/table.h"
#include "util/restful/client.h"

namespace quellith::cli::oauth::users {

namespace {

Outcome RunCreateOrUpdate(const CreateOptions& options, std::string_view verb,
                          const Environment& env, std::string& password, std::string& token) {
  auto failed = [verb](std::string_view cause) {
    return std::unexpected(fmt::format("{} user failed, {}", verb, cause));
  };
  const std::string missing = "please input --user-name and --password params.";
  if (options.user_name.empty()) return failed(missing);
  auto read = ReadPassword(options.password, password::Entry::kTwice, env);
  if (!read) return failed(read.error());
  password = std::move(*read);
  if (password.empty()) return failed(missing);
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return failed(home.error());
  token = home->token;
  const bool update = verb == "update";
  const auto form =
      restful::JsonBody(v1::UserForm{.UserName = options.user_name, .Password = password});
  // A new user proves nothing yet; a password change needs the caller's
  // token (a user may change its own, the administrator anyone's).
  const auto users = home->set.Resources("users", update ? token : "").WithCredentialBody();
  if (auto sent = update ? users.Update(form) : users.Create(form); !sent) {
    return failed(sent.error());
  }
  if (!options.expired_time.empty()) {
    const auto token_form =
        restful::JsonBody(v1::UserForm{.UserName = options.user_name,
                                       .Password = password,
                                       .TokenExpiredTime = options.expired_time});
    const auto tokens = home->set.Resources("tokens", "").WithCredentialBody();
    if (auto sent = update ? tokens.Update(token_form) : tokens.Create(token_form); !sent) {
      return std::unexpected(fmt::format("{} user's token failed, {}", verb, sent.error()));
    }
  }
  Out(env) << verb << " user success by cli command.\n";
  return {};
}

}  // namespace

std::vector<Flag> CreateFlags(CreateOptions& o) {
  return {
      {"user-name", 'u', "user name which can been created or updated.", &o.user_name},
      {"password", 'p', "user's password in brimvale which can been created or updated.",
       &o.password},
      {"expired-time", 'e',
       "user's token expired time, add this params it will create token for user.",
       &o.expired_time},
  };
}

std::vector<Flag> DeleteFlags(DeleteOptions& o) {
  return {
      {"user-names", 'u',
       "users' name which cli will been deleted, multiple-tokens user names input format: "
       "--user-names=\"u1,u2\".",
       &o.user_names},
      {"delete-token", 'd',
       "delete user information and delete corresponding token information too.", &o.delete_token},
  };
}

Result<std::vector<v1::UserInfo>> getUsers(const std::string& config) {
  auto home = homeconfig::NewClientset(config);
  if (!home) return ErrorOf(home);
  auto data = home->set.Resources("users", home->token).Get();
  if (!data) return std::unexpected(password::Redact(data.error(), home->token));
  auto text = ListingText(*data, "users reply data is missing or not a JSON text");
  if (!text) return ErrorOf(text);
  if (!*text) return std::vector<v1::UserInfo>{};
  return v1::FromJson<std::vector<v1::UserInfo>>(**text);
}

Outcome ListUsers(const ListOptions& options, const Environment& env) {
  auto users = getUsers(options.config);
  if (!users) return std::unexpected("list users info failed, " + users.error());
  if (users->empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  const v1::Time now = Now(env);
  output::TableWriter table;
  table.Cells({"UserName", "AGE"});
  for (const auto& user : *users) {
    std::string age;
    if (user.Timestamp && user.Timestamp->CreatedTime) {
      age = output::ConvertDetailedTimeAgo(*user.Timestamp->CreatedTime, now);
    }
    table.Cells({user.UserName, age});
  }
  table.Flush(Out(env));
  return {};
}

Outcome CreateOrUpdateUser(const CreateOptions& options, std::string_view verb,
                           const Environment& env) {
  std::string password, token;
  auto outcome = RunCreateOrUpdate(options, verb, env, password, token);
  return Hidden(std::move(outcome), {password, token});
}

Outcome DeleteUsers(const DeleteOptions& options, const Environment& env) {
  const std::string failed = "exec users delete cli command failed, ";
  if (options.user_names.empty()) return std::unexpected(failed + "please input --help params.");
  for (const auto& name : options.user_names) {
    if (name == "admin") {
      return std::unexpected(failed + "brimvale-admin user cannot been deleted.");
    }
  }
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  const auto client = home->set.Resources("users", home->token);
  // The server's delete answers success whatever matched: a name that names
  // no user is reported, not passed over as deleted.
  auto missing = NamesListingNothing(client, "user_name", options.user_names);
  if (!missing) {
    return Hidden(std::unexpected(failed + "get users info failed, " + missing.error()),
                  {home->token});
  }
  std::vector<std::string> found;
  for (const auto& name : options.user_names) {
    if (std::find(missing->begin(), missing->end(), name) == missing->end()) found.push_back(name);
  }
  if (!found.empty()) {
    const std::string body = NamesBody({{"user_name", found}});
    if (auto deleted = client.Delete(body); !deleted) {
      return Hidden(std::unexpected(failed + "delete users info failed, " + deleted.error()),
                    {home->token});
    }
  }
  if (options.delete_token) {
    // Tokens left by a user deleted before go too.
    const std::string body = NamesBody({{"user_name", options.user_names}});
    if (auto deleted = home->set.Resources("tokens", home->token).Delete(body); !deleted) {
      return Hidden(std::unexpected(failed + "delete tokens info failed, " + deleted.error()),
                    {home->token});
    }
  }
  if (!found.empty()) {
    Out(env) << "delete users=" << Joined(found) << " success by cli command.\n";
  }
  if (!missing->empty()) return std::unexpected(NamedNothing("delete users", "user", *missing));
  return {};
}

}  // namespace quellith::cli::oauth::users
