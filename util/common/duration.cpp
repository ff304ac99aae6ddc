#include "util/common/duration.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "util/result/echo.h"

namespace quellith::util {
namespace {

constexpr std::string_view kOverflow = "integer overflow detected";

// Writes v / 10^precision's fraction digits (trailing zeros dropped, no dot
// when the fraction is zero) in front of `out`; returns v / 10^precision.
uint64_t PrependFraction(std::string& out, uint64_t v, int precision) {
  std::string digits;
  bool printing = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    printing = printing || digit != '0';
    if (printing) digits.insert(digits.begin(), digit);
    v /= 10;
  }
  if (printing) out.insert(0, "." + digits);
  return v;
}

void PrependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

bool IsUnit(char c) { return c == 'd' || c == 'h' || c == 'm' || c == 's'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string DurationString(std::chrono::nanoseconds duration) {
  const int64_t count = duration.count();
  const bool negative = count < 0;
  // Two's complement negation in unsigned arithmetic also covers INT64_MIN.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string out;
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u == 0) return "0s";
    int precision;
    if (u < 1'000) {
      precision = 0;
      out = "ns";
    } else if (u < 1'000'000) {
      precision = 3;
      out = "\u00b5s";
    } else {
      precision = 6;
      out = "ms";
    }
    u = PrependFraction(out, u, precision);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

Result<int64_t> calculateDaysInSeconds(int64_t days) {
  int64_t seconds = 0;
  if (__builtin_mul_overflow(days, int64_t{86400}, &seconds)) {
    return std::unexpected(std::string(kOverflow));
  }
  return seconds;
}

Result<int64_t> ParseDurationStringToSecondInt(std::string_view text) {
  // Only digits and unit letters, starting with a digit and ending in a
  // unit.
  const bool known =
      !text.empty() && IsDigit(text.front()) && IsUnit(text.back()) &&
      std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || IsUnit(c); });
  if (!known) {
    return std::unexpected(std::string("invalid input: durationStr contains invalid characters."));
  }
  // Every unit follows a number of its own: "5hm" or "300ms" (no unit "ms")
  // would otherwise be read as something the caller did not write.
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsUnit(text[i]) && (i == 0 || !IsDigit(text[i - 1]))) {
      return std::unexpected(fmt::format(
          "invalid input: duration \"{}\" has the unit \"{}\" without a number; the units are "
          "d, h, m and s, each after its own number (\"1h30m\")",
          Echo(text), text[i]));
    }
  }

  int64_t total = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t digits_start = i;
    while (IsDigit(text[i])) ++i;
    const std::string_view digits = text.substr(digits_start, i - digits_start);
    const char unit = text[i++];

    int64_t number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      return std::unexpected("parse number \"" + Echo(digits) + "\" failed, value out of range");
    }
    int64_t seconds = 0;
    if (unit == 'd') {
      auto days = calculateDaysInSeconds(number);
      if (!days) return ErrorOf(days);
      seconds = *days;
    } else {
      const int64_t factor = unit == 'h' ? 3600 : unit == 'm' ? 60 : 1;
      if (__builtin_mul_overflow(number, factor, &seconds)) {
        return std::unexpected(std::string(kOverflow));
      }
    }
    if (__builtin_add_overflow(total, seconds, &total)) {
      return std::unexpected(std::string(kOverflow));
    }
  }
  return total;
}

}  // namespace quellith::util
