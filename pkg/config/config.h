// The process-wide configuration of the API server: loaded once at start,
// then reloaded from its file every 5 seconds.
#pragma once

#include <expected>
#include <string>

#include "pkg/config/config_file.h"
#include "util/result/result.h"

namespace quellith::config {

// Loads the YAML file at `path` (ReadConfigFile). On success the values
// become the process-wide configuration, replacing any earlier one, a
// reload every 5 seconds begins, and "config file init successfully..." is
// logged. On failure the earlier configuration, if any, stays; the program's
// start-up decides what a failed load means (the API server ends with
// status 255).
Result<ConfigFile> NewConfigByPath(const std::string& path);

// A copy of the process-wide configuration (empty before a load).
ConfigFile Current();

}  // namespace quellith::config
