// The machine's host name.
#pragma once

#include <expected>
#include <string>

#include "util/result/result.h"

namespace quellith::util {

// The system host name; fails with "get hostname failed, <cause>".
Result<std::string> GetHostName();

}  // namespace quellith::util
