// Time arithmetic that stops at the ends of a clock's range instead of
// wrapping. A nanosecond clock holds only about 292 years either side of its
// epoch: "now minus a long interval" or "now plus a long wait" computed the
// plain way wraps to the other end, and a cut-off in the past becomes one in
// the future. Every sum of an instant and a duration taken from a setting
// goes through these.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>

namespace quellith::util {

namespace saturating_detail {

// `d` counted in ticks of `To`, truncated toward zero like duration_cast,
// without any limit. Every standard unit pair keeps the product within 128
// bits: a 64-bit count times at most 10^18.
template <class To, class Rep, class Period>
constexpr __int128 Ticks(std::chrono::duration<Rep, Period> d) {
  static_assert(std::is_integral_v<Rep> && std::is_integral_v<typename To::rep>);
  using Ratio = std::ratio_divide<Period, typename To::period>;
  return static_cast<__int128>(d.count()) * Ratio::num / Ratio::den;
}

// `count` held within [low, high].
template <class T>
constexpr T Clamp(__int128 count, T low, T high) {
  if (count > high) return high;
  if (count < low) return low;
  return static_cast<T>(count);
}

}  // namespace saturating_detail

// `d` in the unit of `To`, truncated toward zero like duration_cast, and
// held at To::min() or To::max() when it lies beyond them. Integer counts
// only.
template <class To, class Rep, class Period>
constexpr To SaturatingDurationCast(std::chrono::duration<Rep, Period> d) {
  return To(saturating_detail::Clamp(saturating_detail::Ticks<To>(d), To::min().count(),
                                     To::max().count()));
}

// at + d, held at the clock's first or last representable instant.
template <class Clock, class Duration, class Rep, class Period>
constexpr std::chrono::time_point<Clock, Duration> SaturatingAdd(
    std::chrono::time_point<Clock, Duration> at, std::chrono::duration<Rep, Period> d) {
  const __int128 sum = at.time_since_epoch().count() + saturating_detail::Ticks<Duration>(d);
  return std::chrono::time_point<Clock, Duration>(
      Duration(saturating_detail::Clamp(sum, Duration::min().count(), Duration::max().count())));
}

// at - d, held at the clock's first or last representable instant.
template <class Clock, class Duration, class Rep, class Period>
constexpr std::chrono::time_point<Clock, Duration> SaturatingSub(
    std::chrono::time_point<Clock, Duration> at, std::chrono::duration<Rep, Period> d) {
  const __int128 difference =
      at.time_since_epoch().count() - saturating_detail::Ticks<Duration>(d);
  return std::chrono::time_point<Clock, Duration>(Duration(
      saturating_detail::Clamp(difference, Duration::min().count(), Duration::max().count())));
}

}  // namespace quellith::util
