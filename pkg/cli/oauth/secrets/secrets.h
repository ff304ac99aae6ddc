// secrets create: a new token-signing secret on the server.
#pragma once

#include <string>
#include <vector>

#include "pkg/cli/flags/flags.h"
#include "pkg/cli/oauth/account.h"
#include "util/result/result.h"

namespace quellith::cli::oauth::secrets {

struct CreateOptions {
  std::string config;
  std::string user_name;
  PasswordInput password;
};

// The flags of secrets create (without --config).
std::vector<Flag> CreateFlags(CreateOptions& options);

// Checks that a user name and a password (flag, --password-stdin or the
// terminal) were given ("create secrets failed, please input --user-name
// and --password params."), builds the client set, posts oauth/secrets/create
// with the user's form and the configured token as bearer token, then prints
// "create secrets success by cli command.". Failures: "create secrets failed,
// <cause>"; no text holds the password or the token.
Outcome CreateSecret(const CreateOptions& options, const Environment& env = {});

}  // namespace quellith::cli::oauth::secrets
