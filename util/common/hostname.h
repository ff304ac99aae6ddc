// The machine's host name.
#pragma once

#include <expected>
#include <string>

namespace quellith::util {

// The system host name; fails with "get hostname failed, <cause>".
std::expected<std::string, std::string> GetHostName();

}  // namespace quellith::util
