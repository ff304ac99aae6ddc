#include "pkg/apiserver/handler/oauth/lifetime.h"

#include <fmt/format.h>

#include <ctime>

#include "util/common/duration.h"

namespace quellith::oauth {
namespace {

constexpr int64_t kFirstSupportedSecond = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kLastSupportedSecond = 253402300799;   // 9999-12-31T23:59:59Z

// The local zone's offset east of UTC at that instant.
int LocalOffsetAt(int64_t unix_seconds) {
  const std::time_t at = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace

Result<int64_t> parseTokenExpiredDurationTime(std::string_view text) {
  if (text.empty()) return kDefaultTokenLifetimeSeconds;
  if (text == "0") return 0;
  auto seconds = util::ParseDurationStringToSecondInt(text);
  if (!seconds) {
    return std::unexpected(fmt::format("parse token expired time error, {}", seconds.error()));
  }
  return *seconds;
}

Result<std::optional<v1::Time>> genExpiredTimeUnix(int64_t issued_unix, int64_t lifetime) {
  if (lifetime <= 0) return std::optional<v1::Time>();
  if (issued_unix > kLastSupportedSecond || lifetime > kLastSupportedSecond - issued_unix) {
    return std::unexpected(std::string(
        "parse token expired time error, the token would expire after 9999-12-31T23:59:59Z"));
  }
  const int64_t expires = issued_unix + lifetime;
  // The expiry is shown in the local zone; east of UTC the last hours of the
  // range would show a year 10000 that no reader accepts, and a token
  // holding it could not be read back.
  const int offset = LocalOffsetAt(expires);
  if (expires + offset > kLastSupportedSecond || expires + offset < kFirstSupportedSecond) {
    return std::unexpected(std::string(
        "parse token expired time error, the token would expire after 9999-12-31T23:59:59 in "
        "the local time zone"));
  }
  // Whole seconds from the epoch, added in steps that fit the nanosecond
  // arithmetic of Time.
  constexpr int64_t kStep = 1'000'000'000;  // seconds, about 31 years
  v1::Time at = v1::Time::FromUnixNanos(0);
  for (int64_t left = expires; left != 0;) {
    const int64_t step = left > kStep ? kStep : (left < -kStep ? -kStep : left);
    at = at.Add(std::chrono::seconds(step));
    left -= step;
  }
  return std::optional<v1::Time>(at.In(offset));
}

}  // namespace quellith::oauth
