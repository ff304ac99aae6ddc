#include "pkg/cli/homeconfig/commands.h"

#include <fmt/format.h>

#include <iostream>
#include <sstream>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "pkg/api/v1/validation.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/homeconfig/locations.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/listing.h"
#include "util/restful/client.h"
#include "util/settings/admin_password.h"

namespace quellith::cli::homeconfig {

namespace {

constexpr std::string_view kNoTokens = "get tokens from database failed.";

std::ostream& Out(const Environment& env) { return env.out != nullptr ? *env.out : std::cout; }

// The oauth client of one collection at the address, without a token.
clientset::ResourceClient OauthClient(const std::string& address, int port,
                                      std::string_view collection) {
  return clientset::NewClientset({.Server = address, .Port = port})
      .resources.WithResourceType(std::string(collection))
      .WithAPIBasePath(collection);
}

// The token of the first record of a token listing. `parse_failure` wraps
// the decoder's error ("{}" keeps it as it is).
Result<std::string> FirstToken(const clientset::ResourceClient& tokens,
                               const clientset::Conditions& query, std::string_view parse_failure) {
  auto data = tokens.Get(query);
  if (!data) return ErrorOf(data);
  if (data->empty() || data->text == "null") return std::unexpected(std::string(kNoTokens));
  auto text = clientset::JsonText(*data);
  if (!text) {
    return std::unexpected(std::string("the token listing's data is not a JSON text"));
  }
  auto list = v1::FromJson<std::vector<v1::Token>>(*text);
  if (!list) return std::unexpected(fmt::format(fmt::runtime(parse_failure), list.error()));
  if (list->empty()) return std::unexpected(std::string(kNoTokens));
  return list->front().Status.Token;
}

// The token of the home configuration at its read location, for the
// requests that must prove who asks.
Result<std::string> HomeToken() {
  const std::string path = ReadLocation();
  auto config = BuildCliConfig(path);
  const std::string advice =
      "run config download first, or ask the administrator to change the password";
  if (!config) {
    return std::unexpected(
        fmt::format("cannot read the token of the home configuration {} ({}): {}", path,
                    config.error(), advice));
  }
  if (config->Token.empty()) {
    return std::unexpected(
        fmt::format("the home configuration {} holds no token: {}", path, advice));
  }
  return config->Token;
}

Outcome WriteHome(const BrimConfig& config, const Environment& env) {
  return SaveHomeConfig(GetWriteLocation(), config, env.write_fault);
}

Outcome RunHomeConfig(const HomeConfigOptions& options, std::string_view verb,
                      const Environment& env, std::string& password) {
  auto fail = [&](const std::string& cause) {
    return std::unexpected(fmt::format("exec {} home config failed, {}", verb, cause));
  };
  const std::string missing = "please input params ip, user-name and password.";
  if (options.ip.empty() || options.user_name.empty()) return fail(missing);
  if (auto ip = v1::ValidationIP(options.ip); !ip) return fail(ip.error());
  const bool generate = verb == "generate";
  std::string home_token;
  if (!generate) {
    auto token = HomeToken();
    if (!token) return fail(token.error());
    home_token = std::move(*token);
  }
  auto read = password::ReadPassword(options.password, password::Entry::kTwice, env.terminal);
  if (!read) return fail(read.error());
  password = std::move(*read);
  if (password.empty()) return fail(missing);

  // The form carries the password.
  const auto users = OauthClient(options.ip, env.port, "users").WithCredentialBody();
  const auto tokens = OauthClient(options.ip, env.port, "tokens").WithCredentialBody();
  const auto form = restful::JsonBody(v1::UserForm{.UserName = options.user_name,
                                                   .Password = password,
                                                   .TokenExpiredTime = options.token_expired_time});
  if (generate) {
    if (auto made = users.Create(form); !made) return fail("create user failed, " + made.error());
    if (auto made = tokens.Create(form); !made) {
      return fail("create user's token failed, " + made.error());
    }
  } else {
    if (auto made = users.WithOauthToken(home_token).Update(form); !made) {
      return fail("update user failed, " + made.error());
    }
    if (auto made = tokens.Update(form); !made) {
      return fail("update user's token failed, " + made.error());
    }
  }
  Out(env) << verb << " home config success." << std::endl;

  auto token = FirstToken(
      tokens,
      {{"user_name", options.user_name}, {"user-name", options.user_name}, {"password", password}},
      "{}");
  if (!token) return fail(token.error());
  const WriteLocation where = GetWriteLocation();
  if (auto dir = PrepareDirectory(where.dir); !dir) return fail(dir.error());
  if (auto saved = WriteHome({.Server = options.ip,
                              .Port = kDefaultPort,
                              .UserName = options.user_name,
                              .Token = *token},
                             env);
      !saved) {
    return fail("save config to home path failed, " + saved.error());
  }
  return {};
}

// The password download sends: the one given; for "admin" without one, the
// administrator password file, else a terminal.
Result<std::string> DownloadPassword(const DownloadOptions& options, const Environment& env) {
  const bool admin = options.user_name == "admin";
  if (admin && options.password.value.empty() && !options.password.from_stdin) {
    // The file only, never the environment: only root can prove the
    // administrator without typing the password.
    auto from_file = settings::ReadAdminPassword({.env_name = "", .file = env.admin_password_file});
    if (from_file) return from_file;
    if (!password::IsTerminal(env.terminal.in_fd)) {
      return std::unexpected(fmt::format(
          "cannot read the administrator password from {}: run as root, or give the password "
          "with --password or --password-stdin",
          env.admin_password_file.string()));
    }
  }
  auto read = password::ReadPassword(options.password, password::Entry::kOnce, env.terminal);
  if (!read) return read;
  if (read->empty()) {
    return std::unexpected(std::string("please input params --password(-p) or use --help."));
  }
  return read;
}

Outcome RunDownload(const DownloadOptions& options, const Environment& env, std::string& password) {
  const std::string address = options.ip.empty() ? "127.0.0.1" : options.ip;
  if (options.user_name.empty()) {
    return std::unexpected(std::string("please input params --user-name(-u) or use --help."));
  }
  if (auto ip = v1::ValidationIP(address); !ip) return ErrorOf(ip);
  auto read = DownloadPassword(options, env);
  if (!read) return ErrorOf(read);
  password = std::move(*read);

  clientset::Conditions query{
      {"user-name", options.user_name}, {"user_name", options.user_name}, {"password", password}};
  if (options.user_name == "admin") query.emplace("redirect", "false");
  auto token = FirstToken(OauthClient(address, env.port, "tokens"), query,
                          "parse token string to json failed, {}");
  if (!token) return ErrorOf(token);
  const WriteLocation where = GetWriteLocation();
  if (auto dir = PrepareDirectory(where.dir); !dir) return ErrorOf(dir);
  if (auto saved = WriteHome(
          {.Server = address, .Port = kDefaultPort, .UserName = options.user_name, .Token = *token},
          env);
      !saved) {
    return std::unexpected("save config to home path failed, " + saved.error());
  }
  Out(env) << "exec download home config success, save config to home path success." << std::endl;
  return {};
}

// The outcome with the password, should a server have echoed it, hidden.
Outcome Hidden(Outcome outcome, const std::string& password) {
  if (outcome) return outcome;
  return std::unexpected(password::Redact(std::move(outcome.error()), password));
}

}  // namespace

Outcome HomeConfigHandler(const HomeConfigOptions& options, std::string_view verb,
                          const Environment& env) {
  std::string password;
  auto outcome = RunHomeConfig(options, verb, env, password);
  return Hidden(std::move(outcome), password);
}

Outcome DownloadConfigHandler(const DownloadOptions& options, const Environment& env) {
  std::string password;
  auto outcome = RunDownload(options, env, password);
  return Hidden(std::move(outcome), password);
}

}  // namespace quellith::cli::homeconfig
