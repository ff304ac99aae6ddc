// The node's database as start-up opens and the shutdown closes it.
#pragma once

#include <expected>
#include <string>

#include "pkg/api/v1/types.h"

namespace quellith::apiserver_app {

// Opens the database named by the configuration, empties it first when
// `new_networking` is set, creates or migrates the twelve tables and
// bootstraps the administrator's secret, user and token. Its errors end
// start-up with status 1 (a table that cannot be created ends the process
// through a fatal log instead).
//
// Not wired yet: the database layer and the account bootstrap come later;
// until then nothing is opened and the call succeeds.
std::expected<void, std::string> OpenStore(const v1::Database& settings, bool new_networking);

// Closes what OpenStore opened; safe to call when nothing is open.
void CloseStore();

}  // namespace quellith::apiserver_app
