// The tokens commands: create and update a user's token (the server checks
// the user's password), list and describe tokens, delete tokens.
#pragma once

#include <string>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/types.h"
#include "pkg/cli/flags/flags.h"
#include "pkg/cli/oauth/account.h"
#include "pkg/clientset/resource_client.h"
#include "util/result/result.h"

namespace quellith::cli::oauth::tokens {

// tokens create and update.
struct CreateOptions {
  std::string config;
  std::string user_name;
  PasswordInput password;
  std::string expired_time;
};

struct ListOptions {
  std::string config;
  std::string name;
  std::string user_name;
  std::string output;
};

struct DescribeOptions {
  std::string config;
  std::string name;
  std::string user_name;
  std::string format = "yaml";
};

struct DeleteOptions {
  std::string config;
  std::vector<std::string> names;
  std::vector<std::string> user_names;
};

// The flags of each leaf (without --config).
std::vector<Flag> CreateFlags(CreateOptions& options);
std::vector<Flag> ListFlags(ListOptions& options);
std::vector<Flag> DescribeFlags(DescribeOptions& options);
std::vector<Flag> DeleteFlags(DeleteOptions& options);

// tokens create / update (verb "create" or "update"): needs a user name and
// a password (flag, --password-stdin or terminal), else "<verb> tokens
// failed, please input --user-name and --password params."; builds the
// client set ("<verb> tokens failed, <cause>"), posts oauth/tokens/<verb>
// with the user's form (tokenExpiredTime when --expired-time is given)
// without bearer token ("<verb> tokens failed, <cause>"), then prints
// "<verb> tokens success by cli command.".
Outcome CreateOrUpdateToken(const CreateOptions& options, std::string_view verb,
                            const Environment& env = {});

// GET oauth/tokens with the query keys and the configured token as the key
// "token" (no bearer header), from the home configuration at `config`.
// The tokens of the reply; none for a JSON text holding null or an empty
// list; "get tokens from database failed." for absent data or data that is
// not a text; the decoder's error for a text that is no token list.
Result<std::vector<v1::Token>> getTokens(const std::string& config, clientset::Conditions query);

// tokens list: "No resources found" or the table Name, UserName,
// DurationTime, AGE; with --output exactly "wide" ExpiredRemainTime before
// AGE: the time left until the expiry, "expired" for an expiry at or before
// now, empty when there is none. Failures: "list tokens failed, <cause>".
Outcome ListTokens(const ListOptions& options, const Environment& env = {});

// tokens describe: needs --name or --user-name; the first token of the
// reply in --format, its token text shown as "***". Failures: "exec token
// describe cli command failed, <cause>".
Outcome DescribeToken(const DescribeOptions& options, const Environment& env = {});

// tokens delete: refuses both lists empty and, before anything is sent, any
// user name "admin" or token name "admin-token"; posts oauth/tokens/delete
// with {"name":[...],"user_name":[...]} (each key only when its list has
// entries) and the configured token as bearer token; then "delete
// tokens=<user names joined by ,> success by cli command.".
Outcome DeleteTokens(const DeleteOptions& options, const Environment& env = {});

// The ExpiredRemainTime cell of a token at `now`.
std::string ExpiredRemainTime(const std::optional<v1::Time>& expiry, const v1::Time& now);

}  // namespace quellith::cli::oauth::tokens
