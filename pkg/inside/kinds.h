// The kind and action names that requests use, mapped onto the system's
// internal names.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::inside {

// "Job", "job", "Jobs" and "jobs" give "Job"; likewise Node, Task, Action,
// Device and Networking (their plural adds an "s"). These exact texts only:
// anything else fails with "Unsupport internal KindType.".
Result<v1::KindType> ConvertKind2InternalKind(std::string_view kind);

// The path updater's operation (a pathstruct::Operation) of an action word:
// "add", "set", "merge" and "delete" give themselves, "update" gives "set".
// Anything else fails with "Unsupport action.".
Result<std::string> ConvertAction2InternalOperation(std::string_view action);

}  // namespace quellith::inside
