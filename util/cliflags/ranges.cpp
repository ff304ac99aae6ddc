#include "util/cliflags/ranges.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "util/common/duration.h"

namespace quellith::cliflags {
namespace {

constexpr int64_t kLongestDays = kLongestDuration.count() / 86400;

std::string LongestUnit() { return fmt::format(" seconds ({} days)", kLongestDays); }

}  // namespace

CLI::Validator Within(Bounds bounds) {
  return CLI::Validator(
      [bounds = std::move(bounds)](std::string& text) -> std::string {
        int64_t value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return "";
        if (value >= bounds.min && value <= bounds.max) return "";
        return fmt::format("{} is out of range: {} must be from {} to {}{}", text, bounds.what,
                           bounds.min, bounds.max, bounds.unit);
      },
      "");
}

CLI::Validator IntervalSeconds() {
  return Within({.min = 0,
                 .max = kLongestDuration.count(),
                 .what = "an interval",
                 .unit = LongestUnit()});
}

CLI::Validator PortOrZero() {
  return Within({.min = 0, .max = 65535, .what = "a port (0 for the default)", .unit = ""});
}

CLI::Validator DurationText() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto seconds = util::ParseDurationStringToSecondInt(text);
        if (!seconds || *seconds <= kLongestDuration.count()) return "";
        return fmt::format("{} is out of range: a duration must be from 0s to {}d ({} seconds)",
                           text, kLongestDays, kLongestDuration.count());
      },
      "");
}

}  // namespace quellith::cliflags
