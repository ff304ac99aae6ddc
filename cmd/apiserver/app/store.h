// The node's database as start-up opens and the shutdown closes it.
#pragma once

#include <expected>
#include <string>

#include "cmd/apiserver/app/start_error.h"
#include "cmd/apiserver/app/state_lock.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::apiserver_app {

// Prepares the node's database, in this order:
//   - reads the initial administrator password (the shared setting) and
//     checks it, before anything is opened or emptied;
//   - takes the exclusive lock on the node's database state (StateLock at
//     StateLockPath), so that a second server on the same state stops
//     here, before it touches the store;
//   - opens the database the configuration names (InitDB);
//   - with `new_networking`, empties every table;
//   - creates or migrates the twelve tables;
//   - bootstraps the administrator's secret, user and token.
// Its errors end start-up with status 1: "Apiserver start failed, init
// share-quellith-admin oauth error, %s" for a missing or refused password
// and a failed bootstrap, "Apiserver start failed, <lock's error>" when the
// state is held by another server, InitDB's text, or the clear's text. What
// it opened is closed again on failure. A table that cannot be created is a
// fatal error (status kFatalStatus, the table's error). On success gives
// the state lock, to be kept for as long as the server runs.
Result<StateLock> OpenStore(const v1::Database& settings, bool new_networking);

// Closes what OpenStore opened; safe to call when nothing is open.
void CloseStore();

}  // namespace quellith::apiserver_app
