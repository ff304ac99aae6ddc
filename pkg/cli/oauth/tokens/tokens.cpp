#include "pkg/cli/oauth/tokens/tokens.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

#include "pkg/api/v1/json.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/output/columns.h"
#include "pkg/cli/output/details.h"
#include "pkg/cli/output/list_flags.h"
#include "pkg/cli/output/printable.h"
#include "pkg/cli/output/summary.h"
#include "util/restful/client.h"
#include "util/result/echo.h"

namespace quellith::cli::oauth::tokens {

namespace {

constexpr const char* kNoTokens = "get tokens from database failed.";
constexpr const char* kAdminUser = "admin";
constexpr const char* kAdminToken = "admin-token";
// The server's refusal of a second token for one user.
constexpr std::string_view kTokenExists = "user's token already exist";

std::string Failed(std::string_view verb, std::string_view cause) {
  return fmt::format("{} tokens failed, {}", verb, cause);
}

Outcome RunCreateOrUpdate(const CreateOptions& options, std::string_view verb,
                          const Environment& env, std::string& password, std::string& token) {
  const std::string missing = Failed(verb, "please input --user-name and --password params.");
  if (options.user_name.empty()) return std::unexpected(missing);
  auto read = ReadPassword(options.password, password::Entry::kOnce, env);
  if (!read) return std::unexpected(Failed(verb, read.error()));
  password = std::move(*read);
  if (password.empty()) return std::unexpected(missing);
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return std::unexpected(Failed(verb, home.error()));
  token = home->token;
  const auto form = restful::JsonBody(v1::UserForm{.UserName = options.user_name,
                                                   .Password = password,
                                                   .TokenExpiredTime = options.expired_time});
  // The server proves the user by the password: no bearer token.
  const auto tokens = home->set.Resources("tokens", "").WithCredentialBody();
  auto sent = verb == "update" ? tokens.Update(form) : tokens.Create(form);
  // An account made with `config generate` has its token already, and a
  // user has one token: creating it with another lifetime replaces it, as
  // an update does, and the old token ends.
  const bool replaced =
      verb != "update" && !sent && sent.error().find(kTokenExists) != std::string::npos;
  if (replaced) sent = tokens.Update(form);
  if (!sent) return std::unexpected(Failed(verb, sent.error()));
  Out(env) << verb << " tokens success by cli command.\n";
  if (replaced) {
    Out(env) << fmt::format(
        "{0}'s token existed and is replaced, its old token has ended: run `qlctl config download "
        "-u {0}` where a home configuration held it.\n",
        output::EscapeControls(Echo(options.user_name)));
  }
  return {};
}

using Row = v1::Token;
using output::Shown;
constexpr output::Column<Row> kColumns[] = {
    {"Name", Shown::kAlways, output::cell::Name<Row>},
    {"UserName", Shown::kAlways, [](const Row& t, const v1::Time&) { return t.Status.UserName; }},
    {"DurationTime", Shown::kAlways,
     [](const Row& t, const v1::Time&) { return t.Status.DurationTime; }},
    {"ExpiredRemainTime", Shown::kWide,
     [](const Row& t, const v1::Time& now) {
       return ExpiredRemainTime(t.Status.ExpiredTime, now);
     }},
    {"AGE", Shown::kAlways, output::cell::Age<Row>},
};
constexpr output::Table<Row> kTable{.columns = kColumns};

clientset::Conditions Query(const std::string& name, const std::string& user_name) {
  clientset::Conditions query;
  if (!user_name.empty()) query.emplace("user_name", user_name);
  if (!name.empty()) query.emplace("name", name);
  return query;
}

}  // namespace

std::vector<Flag> CreateFlags(CreateOptions& o) {
  return {
      {"user-name", 'u', "user name which user need to create or update tokens.", &o.user_name},
      {"password", 'p', "user's password in brimvale which user need to create or update tokens.",
       &o.password},
      {"expired-time", 'e', "user's tokens how long will been expired, default 30d.",
       &o.expired_time},
  };
}

std::vector<Flag> ListFlags(ListOptions& o) {
  return {
      {"name", 'n', "list tokens more infos according name.", &o.name},
      {"user-name", 'u', "list tokens more infos of this user-name.", &o.user_name},
      {"output", 'o', "list more infos of token cli command, you can use -owide.", &o.output},
  };
}

std::vector<Flag> DescribeFlags(DescribeOptions& o) {
  return {
      {"name", 'n', "token's name which will been described the details.", &o.name},
      {"user-name", 'u', "token's user name which will been described the details.", &o.user_name},
      output::FormatFlag(o.format,
                         "token output format of details, you can select yaml or json format."),
  };
}

std::vector<Flag> DeleteFlags(DeleteOptions& o) {
  return {
      {"names", 'n',
       "tokens' name which cli will been deleted, multiple-tokens user names input format: "
       "--names=\"t1-token,t2-token\".",
       &o.names},
      {"user-names", 'u',
       "tokens' user-name which cli will been deleted, multiple-tokens user names input format: "
       "--user-names=\"u1,u2\".",
       &o.user_names},
  };
}

Outcome CreateOrUpdateToken(const CreateOptions& options, std::string_view verb,
                            const Environment& env) {
  std::string password, token;
  auto outcome = RunCreateOrUpdate(options, verb, env, password, token);
  return Hidden(std::move(outcome), {password, token});
}

Result<std::vector<v1::Token>> getTokens(const std::string& config, clientset::Conditions query) {
  auto home = homeconfig::NewClientset(config);
  if (!home) return ErrorOf(home);
  query.insert_or_assign("token", home->token);
  // The route reads the token from the query; no bearer header.
  auto data = home->set.Resources("tokens", "").Get(query);
  if (!data) return std::unexpected(password::Redact(data.error(), home->token));
  auto text = ListingText(*data, kNoTokens);
  if (!text) return ErrorOf(text);
  if (!*text) return std::vector<v1::Token>{};
  return v1::FromJson<std::vector<v1::Token>>(**text);
}

std::string ExpiredRemainTime(const std::optional<v1::Time>& expiry, const v1::Time& now) {
  if (!expiry) return "";
  if (!(now < *expiry)) return "expired";
  return output::ConvertDetailedTimeAgo(*expiry, now);
}

Outcome ListTokens(const ListOptions& options, const Environment& env) {
  auto tokens = getTokens(options.config, Query(options.name, options.user_name));
  if (!tokens) return std::unexpected("list tokens failed, " + tokens.error());
  if (tokens->empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return output::PrintTable(kTable, *tokens, {.output = options.output}, Now(env), Out(env));
}

Outcome DescribeToken(const DescribeOptions& options, const Environment& env) {
  const std::string failed = "exec token describe cli command failed, ";
  if (options.name.empty() && options.user_name.empty()) {
    return std::unexpected(failed + "please input --name params or -h to help.");
  }
  auto tokens = getTokens(options.config, Query(options.name, options.user_name));
  if (!tokens) return std::unexpected(failed + tokens.error());
  if (tokens->empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  // The token is its user's credential: never shown.
  v1::Token shown = tokens->front();
  shown.Status.Token = "***";
  auto printed = output::PrintRecordDetails(options.format, shown, Out(env));
  if (!printed) return std::unexpected(failed + printed.error());
  return {};
}

Outcome DeleteTokens(const DeleteOptions& options, const Environment& env) {
  const std::string failed = "exec tokens delete cli command failed, ";
  if (options.names.empty() && options.user_names.empty()) {
    return std::unexpected(failed + "please input --help params.");
  }
  bool protected_name = false;
  for (const auto& user : options.user_names) protected_name |= user == kAdminUser;
  for (const auto& name : options.names) protected_name |= name == kAdminToken;
  if (protected_name) return std::unexpected(failed + "brimvale-admin token cannot been deleted.");
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  // The server's delete answers success whatever matched: a name that names
  // no token is reported, not passed over as deleted. The listing reads the
  // token from the query.
  auto missing = NamesListingNothing(home->set.Resources("tokens", ""), "name", options.names,
                                     {{"token", home->token}});
  if (!missing) return Hidden(std::unexpected(failed + missing.error()), {home->token});
  std::vector<std::string> found;
  for (const auto& name : options.names) {
    if (std::find(missing->begin(), missing->end(), name) == missing->end()) found.push_back(name);
  }
  if (!found.empty() || !options.user_names.empty()) {
    const std::string body = NamesBody({{"name", found}, {"user_name", options.user_names}});
    auto deleted = home->set.Resources("tokens", home->token).Delete(body);
    if (!deleted) return Hidden(std::move(deleted), {home->token});
    Out(env) << "delete tokens=" << Joined(options.user_names) << " success by cli command.\n";
  }
  if (!missing->empty()) return std::unexpected(NamedNothing("delete tokens", "token", *missing));
  return {};
}

}  // namespace quellith::cli::oauth::tokens
