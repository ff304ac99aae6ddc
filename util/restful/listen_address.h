// The listen address every listener of the programs takes.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/result/result.h"

namespace quellith::restful {

// Splits a listen address "host:port", ":port" (all IPv4 interfaces) or
// "[v6]:port" into the host to bind and the port (0 asks for any free port).
// Fails with "invalid listen address \"<address>\"".
Result<std::pair<std::string, int>> SplitListenAddress(std::string_view address);

}  // namespace quellith::restful
