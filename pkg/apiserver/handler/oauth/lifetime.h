// Token lifetimes: the text a user gives and the expiry it works out to.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/api/v1/datetime.h"
#include "util/result/result.h"

namespace quellith::oauth {

// The lifetime an empty text stands for, as stored and in seconds.
inline constexpr std::string_view kDefaultTokenLifetime = "30d";
inline constexpr int64_t kDefaultTokenLifetimeSeconds = 2592000;

// Seconds of a lifetime text: "" gives 30 days, "0" gives 0 (never
// expires), anything else the duration grammar ("1h30m", "7d"). Fails with
// "parse token expired time error, %s".
Result<int64_t> parseTokenExpiredDurationTime(std::string_view text);

// The expiry of a token issued at `issued_unix` (Unix seconds) living
// `lifetime` seconds: absent for 0, else the instant in whole seconds shown
// in the node's local zone. Fails with "parse token expired time error,
// %s" when the expiry lies beyond the last supported date-time
// (9999-12-31T23:59:59Z), or when shown in the local zone it would fall
// after 9999-12-31T23:59:59 local time (a five-digit year, which no reader
// accepts).
Result<std::optional<v1::Time>> genExpiredTimeUnix(int64_t issued_unix, int64_t lifetime);

}  // namespace quellith::oauth
