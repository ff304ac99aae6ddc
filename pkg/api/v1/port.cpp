#include "pkg/api/v1/port.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace quellith::v1 {
namespace {

constexpr const char* kPortVariable = "BRIMVALE_API_SERVER_PORT";
constexpr const char* kModelPortVariable = "BRIMVALE_MODEL_SERVER_PORT";

// Written only during start-up; atomic so that a late reader never sees a
// torn value.
std::atomic<int> api_server_port{kDefaultAPIServerPort};
std::atomic<int> model_server_port{8000};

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

// A non-zero port, else the variable's value when it is set.
Outcome SetPort(std::atomic<int>& setting, int port, const char* variable) {
  if (port != 0) {
    setting.store(port, std::memory_order_relaxed);
    return {};
  }
  const char* value = std::getenv(variable);
  if (value == nullptr) return {};
  int parsed = 0;
  if (!ParseDecimal(value, parsed)) {
    return std::unexpected(fmt::format("paser env {} error.", variable));
  }
  setting.store(parsed, std::memory_order_relaxed);
  return {};
}

}  // namespace

int APIServerPort() { return api_server_port.load(std::memory_order_relaxed); }

Outcome SetAPIServerPort(int port) { return SetPort(api_server_port, port, kPortVariable); }

int ModelServerPort() { return model_server_port.load(std::memory_order_relaxed); }

Outcome SetModelServerPort(int port) {
  return SetPort(model_server_port, port, kModelPortVariable);
}

}  // namespace quellith::v1
