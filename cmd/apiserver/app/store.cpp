#include "cmd/apiserver/app/store.h"

#include <fmt/format.h>

#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/database/all/all_tables.h"
#include "util/db/registry.h"
#include "util/log/log.h"

namespace quellith::apiserver_app {
namespace {

std::string OauthFailed(std::string_view cause) {
  return fmt::format("Apiserver start failed, init share-quellith-admin oauth error, {}", cause);
}

// The administrator's secret, user and token, in that order; the first
// error stops the sequence.
Outcome initOauth4System() {
  for (const auto& step : {+[] { return oauth::SecretAPIServer().Init(); },
                           +[] { return oauth::UserAPIServer().Init(); },
                           +[] { return oauth::TokenAPIServer().Init(); }}) {
    if (auto done = step(); !done) return ErrorOf(done);
  }
  return {};
}

}  // namespace

Result<StateLock> OpenStore(const v1::Database& settings, bool new_networking) {
  const auto failed = [](std::string text) {
    return std::unexpected(Error(std::move(text)));
  };
  // Checked first: without a usable administrator password the node could
  // not finish starting, and must not empty its database on the way.
  if (auto admin = oauth::AdminUserForm(); !admin) {
    return failed(OauthFailed(admin.error()));
  }
  auto lock = StateLock::Acquire(StateLockPath(settings));
  if (!lock) return failed("Apiserver start failed, " + lock.error());
  if (auto opened = db::InitDB(settings, database::AllCollections()); !opened)
    return failed(std::move(opened.error()));

  if (new_networking) {
    if (auto cleared = networkingapi::NetworkingApiServer().Clear("all"); !cleared) {
      CloseStore();
      return failed(std::move(cleared.error()));
    }
    log::Info(
        "Apiserver clear all resources success, because of input params --new-networking=true.");
  }

  // A table that cannot be created ends start-up as a fatal error.
  if (auto made = database::CreateAllTables(); !made) {
    CloseStore();
    return std::unexpected(Error(std::move(made.error()), ErrorKind::kFatal));
  }

  if (auto bootstrapped = initOauth4System(); !bootstrapped) {
    CloseStore();
    return failed(OauthFailed(bootstrapped.error()));
  }
  return std::move(*lock);
}

void CloseStore() {
  if (db::Driver().empty()) return;  // nothing was opened
  db::CloseDB();
}

}  // namespace quellith::apiserver_app
