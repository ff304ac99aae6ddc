// The lowest level that is written. Lines below it are dropped by Write;
// callers that build a costly line (long lists) check Enabled first, so
// that a program or a measurement running above info builds none of them.
#pragma once

#include "util/log/log.h"

namespace quellith::log {

// Lines below `level` are dropped from now on (default: info, every line).
// Called by start-up or by a measurement, not while other threads log.
void SetLevel(Level level);

// True when a line of `level` is written.
bool Enabled(Level level);

}  // namespace quellith::log
