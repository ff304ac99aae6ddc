// The ranges every program holds its numeric and duration flags to. A
// value outside its range is refused while the command line is parsed
// (ParseOrExit: logged at error level, status 1), the message naming the
// flag:
//   "--sync-interval-time: -1 is out of range: an interval must be from 0
//    to 3153600000 seconds (36500 days)"
// so that no program starts with a setting it would compute nonsense from.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace CLI {
class Validator;
}

namespace quellith::cliflags {

// The longest duration or interval any program takes: 36500 days, about a
// century. The programs' clocks count nanoseconds, which hold about 292
// years either side of 1970, so now plus or minus this much stays
// representable for another century; a clean-up cut-off a century back is
// older than any record.
inline constexpr std::chrono::seconds kLongestDuration{int64_t{36500} * 86400};

// The closed range of an integer flag, and how its refusal describes it:
// "<value> is out of range: <what> must be from <min> to <max><unit>".
struct Bounds {
  int64_t min = 0;
  int64_t max = 0;
  std::string what;  // "an interval"
  std::string unit;  // " seconds (36500 days)", or ""
};

// Refuses an integer outside `bounds`. It reads the text as the parser's
// own integer conversion does (so "0x10" is 16, and a number beyond the
// 64-bit range reads as its limit); a text that is no integer passes here
// and the conversion refuses it.
CLI::Validator Within(Bounds bounds);

// Whole seconds from 0 to kLongestDuration: the daemons' cycle intervals.
CLI::Validator IntervalSeconds();

// A port from 0 to 65535, where 0 leaves the choice to the program's other
// sources (a configuration file, an environment variable, its default).
CLI::Validator PortOrZero();

// A duration text as util::ParseDurationStringToSecondInt reads it
// ("1d12h", "90m", "0s") of at most kLongestDuration. A text that is no
// duration at all passes here: the program reads it and refuses it in its
// own words.
CLI::Validator DurationText();

}  // namespace quellith::cliflags
