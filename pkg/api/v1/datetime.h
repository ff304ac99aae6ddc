#pragma once

// Date-times: an instant plus the zone offset it was written with.
//
// On the wire a Time is RFC 3339 text; in the database it is SortableUtc()
// text, whose byte order equals time order. Every Time lies between
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z (UTC); parsing
// refuses instants outside, arithmetic saturates at the two ends.
// Offsets are whole minutes of magnitude below 24 hours. An instant whose
// local date in its offset would fall before year 1 or after year 9999 (the
// first and last hours of the range, shown east or west of UTC) is shown in
// UTC instead, so that RFC3339() always gives text the parsers accept.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::v1 {

class Time {
 public:
  // 0001-01-01T00:00:00Z, the earliest supported instant (see IsZero()).
  Time() = default;

  // The current instant, with the process's local zone offset (from
  // localtime_r's tm_gmtoff).
  static Time Now();
  // The instant `nanos` nanoseconds after 1970-01-01T00:00:00Z, shown with
  // `offset_seconds` east of UTC. Every int64 value is in range. The offset
  // is truncated to whole minutes and clamped to +-23:59.
  static Time FromUnixNanos(int64_t nanos, int offset_seconds = 0);

  // Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS[.f{1,9}](Z|+HH:MM|-HH:MM)", with
  // 't' and 'z' accepted as well. Checks every field's range (real calendar
  // days, leap years included; no leap second; offset below 24h) and the
  // supported year range. Fails with
  // "parsing time \"<text>\" as RFC 3339 failed".
  static Result<Time> ParseRFC3339(std::string_view text);

  // Accepts, besides RFC 3339:
  //   "YYYY-MM-DD HH:MM:SS[.f{1,9}]" followed by nothing (UTC), or by a zone
  //   "Z", "+HHMM" or "+HH:MM" (optionally after one blank), and
  //   "YYYY-MM-DD HH:MM:SS[.f] -0700 MST[ m=+0.000123]": a numeric offset,
  //   then a zone abbreviation (ignored) and optionally the monotonic-clock
  //   reading that Go's time.String() appends (ignored).
  // Ranges are checked as in ParseRFC3339. Fails with
  // "unsupported date-time \"<text>\"".
  static Result<Time> Parse(std::string_view text);

  // Reads SortableUtc() text back (any form Parse() accepts).
  static Result<Time> ParseSortableUtc(std::string_view text);

  // "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM)" in the stored offset ("Z" for
  // offset zero); the fraction has up to 9 digits, trailing zeros dropped,
  // and no dot when it is zero.
  std::string RFC3339() const;
  // "YYYY-MM-DD HH:MM:SS.nnnnnnnnn" in UTC, always this width, so that
  // comparing texts byte-wise compares instants.
  std::string SortableUtc() const;

  // Nanoseconds since the Unix epoch. Only instants from 1677-09-21 to
  // 2262-04-11 fit in int64; others are clamped to INT64_MIN / INT64_MAX.
  // Use CheckedUnixNanos() where clamping would be wrong.
  int64_t UnixNanos() const;
  // As UnixNanos(), but fails instead of clamping.
  Result<int64_t> CheckedUnixNanos() const;
  // Milliseconds / seconds since the Unix epoch, rounded toward -infinity
  // (so 1969-12-31T23:59:59.5Z gives -500 ms and -1 s). Always fit.
  int64_t UnixMillis() const;
  int64_t UnixSeconds() const { return seconds_; }
  // Nanoseconds within the second of UnixSeconds(), 0 to 999'999'999.
  int32_t SubsecondNanos() const { return nanos_; }

  // Offset east of UTC the time is shown in, in seconds.
  int offset_seconds() const { return offset_; }
  // The same instant shown in another offset (normalised as in
  // FromUnixNanos).
  Time In(int offset_seconds) const;
  // The instant `d` later (earlier when negative), same offset; saturates at
  // the supported range's ends instead of leaving it.
  Time Add(std::chrono::nanoseconds d) const;
  // True for 0001-01-01T00:00:00Z, the default value.
  bool IsZero() const { return *this == Time(); }

  // By instant only: the same instant in two offsets is equal.
  bool operator==(const Time& other) const {
    return seconds_ == other.seconds_ && nanos_ == other.nanos_;
  }
  std::strong_ordering operator<=>(const Time& other) const {
    if (auto c = seconds_ <=> other.seconds_; c != 0) return c;
    return nanos_ <=> other.nanos_;
  }

 private:
  static constexpr int64_t kMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  static constexpr int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z

  Time(int64_t seconds, int32_t nanos, int offset)
      : seconds_(seconds), nanos_(nanos), offset_(ShownOffset(seconds, offset)) {}

  // `offset`, or 0 where it would show `seconds` with a five-digit or zero
  // year that no reader accepts.
  static int32_t ShownOffset(int64_t seconds, int offset) {
    const int64_t local = seconds + offset;
    return local < kMinSeconds || local > kMaxSeconds ? 0 : offset;
  }

  int64_t seconds_ = kMinSeconds;  // since the Unix epoch, floor
  int32_t nanos_ = 0;              // 0 .. 999'999'999 within the second
  int32_t offset_ = 0;             // seconds east of UTC
};

}  // namespace quellith::v1
