// Writing the home configuration safely: a private directory, a new file
// that replaces the old one in one step, and the old file untouched by any
// failure.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/cli/homeconfig/brim_config.h"
#include "pkg/cli/homeconfig/locations.h"
#include "util/result/result.h"

namespace quellith::cli::homeconfig {

// Makes `dir` (and any missing parent) with mode 0700. An existing `dir` is
// used only when it is a real directory of the running user, and is set to
// 0700 when it is not already. Fails with "mkdir <dir> failed, <cause>",
// the cause naming a symbolic link, a non-directory or another user's
// directory as such.
Outcome PrepareDirectory(const std::string& dir);

// Test seam: called with "write", "flush", "close" and "rename" before each
// of these steps, once the temporary file exists; an error it returns is
// taken as that step's failure.
using FaultHook = std::function<Outcome(std::string_view step)>;

// Writes the record to a new temporary file of mode 0600 in the (prepared)
// directory, created exclusively and without following links, flushes it
// to disk and renames it over the file; a symbolic link named like the file
// is replaced, never written through. On any failure the old file stays as
// it was and the temporary file is removed. Fails with "cannot create or
// open filepath=<path>, error=<cause>", "encode home config data to yaml
// failed, <cause>", or "<step> <path> failed, <cause>" for a failed write,
// flush, close or rename.
Outcome SaveHomeConfig(const WriteLocation& where, const BrimConfig& config,
                       const FaultHook& fault = {});

}  // namespace quellith::cli::homeconfig
