#include "pkg/api/v1/port.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace quellith::v1 {
namespace {

constexpr const char* kPortVariable = "BRIMVALE_API_SERVER_PORT";

// Written only during start-up; atomic so that a late reader never sees a
// torn value.
std::atomic<int> api_server_port{18080};

// A whole text of an optional sign and decimal digits that fits in an int.
bool ParseDecimal(std::string_view text, int& out) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;  // "+-5"
  }
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

}  // namespace

int APIServerPort() { return api_server_port.load(std::memory_order_relaxed); }

Outcome SetAPIServerPort(int port) {
  if (port != 0) {
    api_server_port.store(port, std::memory_order_relaxed);
    return {};
  }
  const char* value = std::getenv(kPortVariable);
  if (value == nullptr) return {};
  int parsed = 0;
  if (!ParseDecimal(value, parsed)) {
    return std::unexpected(fmt::format("paser env {} error.", kPortVariable));
  }
  api_server_port.store(parsed, std::memory_order_relaxed);
  return {};
}

}  // namespace quellith::v1
