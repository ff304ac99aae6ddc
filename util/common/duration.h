// Durations as text: the form the heartbeat's uptime and the external
// routes' "duration" are written in, and the lifetime texts of tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::util {

// "0s"; below one second the largest of "ms", "µs", "ns" that gives a
// leading digit other than zero, with a fraction without trailing zeros
// ("1.5ms"); from one second up hours, minutes and seconds with up to nine
// fraction digits, hours left out when zero and minutes left out when hours
// and minutes are both zero ("2.5s", "3m0s", "1h0m0s", "26h3m4.125s").
// Negative durations carry a leading "-".
std::string DurationString(std::chrono::nanoseconds duration);

// n days in seconds. Fails with "integer overflow detected" when the result
// does not fit a signed 64-bit integer (n of 106751991167301 or more).
Result<int64_t> calculateDaysInSeconds(int64_t days);

// Reads "30d", "1h30m", "5s5s" as a count of seconds: one or more groups of
// decimal digits each followed by one of the letters d, h, m, s (its unit).
// The groups are summed.
//
// Fails with "invalid input: durationStr contains invalid characters." for
// a text of other characters (empty, blanks, signs, capitals, trailing
// digits) or one that starts with a unit letter ("h", "m3d"); with
// "invalid input: duration \"<text>\" has the unit \"<u>\" without a number;
// ..." for a later unit that follows no number ("5hm", "300ms"; the text
// echoed at most 256 bytes); with
// "parse number \"<digits>\" failed, value out of range" for a number beyond
// the signed 64-bit range; with "integer overflow detected" when a group or
// the sum does not fit a signed 64-bit count of seconds.
Result<int64_t> ParseDurationStringToSecondInt(std::string_view text);

}  // namespace quellith::util
