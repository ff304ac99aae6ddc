// The one splitter of qlctl's list flags.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::qlctl_app {

// The entries of one list-flag value: comma-separated, with CSV quoting: an
// entry that begins with a double quote runs to the closing quote and may
// hold commas, and two double quotes inside it stand for one. The empty
// value has no entries; "a,,b" has an empty middle entry. Fails with
// "unterminated quote in <value>" or "bare or stray quote in <value>" (a
// quote inside an unquoted entry, or text after a closing quote).
Result<std::vector<std::string>> SplitListEntries(std::string_view value);

}  // namespace quellith::qlctl_app
