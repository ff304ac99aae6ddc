#include <charconv>
#include <cstdint>

#include "cmd/apiserver/app/router/interceptor/interceptor.h"

namespace quellith::router::interceptor {
namespace {

// Whole seconds from the query: digits only, above 0, and small enough that
// the deadline can be held by the clock (about a century and a half).
std::optional<std::chrono::seconds> ParseTimeout(std::string_view text) {
  constexpr int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(common::Deadline::duration::max()).count() /
      2;
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (seconds <= 0 || seconds > kMaxSeconds) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace

void TimeoutMiddleware(RequestContext& context) {
  std::chrono::seconds timeout = kDefaultTimeout;
  if (auto text = context.request().Query("timeout"); text && !text->empty()) {
    auto parsed = ParseTimeout(*text);
    if (!parsed) {
      context.AbortWithError("Timeout interceptor error, input invalid timeout parameter.");
      return;
    }
    timeout = *parsed;
  }
  context.deadline = std::chrono::steady_clock::now() + timeout;
}

}  // namespace quellith::router::interceptor
