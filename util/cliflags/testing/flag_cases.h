// Tables of flag values for the programs' tests, and a parse that reports
// what a program would do with them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace CLI {
class App;
}

namespace quellith::cliflags::testing {

// One value tried on a flag: its text, and the seconds a program takes
// from it; none when the program must refuse it, naming the flag.
struct DurationCase {
  std::string text;
  std::optional<int64_t> seconds;
};

// Whole seconds either side of the longest interval and of every point
// where the arithmetic of an interval would wrap: a 32-bit count, the
// nanoseconds and the milliseconds of a 64-bit count, the 64-bit count
// itself; and negative ones.
const std::vector<DurationCase>& IntervalSecondsCases();

// Duration texts ("200000d") either side of the longest duration and of
// the points where now less the duration would wrap in nanoseconds
// (106,751 days for the product, about 127,500 for the difference) or the
// count of seconds itself.
const std::vector<DurationCase>& DurationTextCases();

// What ParseOrExit made of a command line: its status (none: the program
// goes on) and what it logged.
struct Parsed {
  std::optional<int> status;
  std::string log;
};

// Registers the flags with `add` on a fresh parser and parses `args` (the
// program name left out) with ParseOrExit.
Parsed Parse(const std::function<void(CLI::App&)>& add, std::vector<std::string> args);

// Parses "<flag>=<text>" for every case of IntervalSecondsCases with the
// flags `add` registers on a fresh parser, and describes each case whose
// outcome differs from the table: a value to take that was refused or did
// not reach the option (`taken` reads it after the parse), or a value to
// refuse that was taken or whose refusal does not name the flag. Empty
// when all agree.
std::vector<std::string> IntervalFlagMismatches(const std::function<void(CLI::App&)>& add,
                                                const std::string& flag,
                                                const std::function<int64_t()>& taken);

// The same for a program's interval: `add_flags` registers the program's
// flags bound to a fresh Options for each parse; `interval` is the member
// the flag sets (one of Options' own, or of a record it extends).
template <class Options, class Holder>
  requires std::is_base_of_v<Holder, Options>
std::vector<std::string> IntervalFlagMismatches(void (*add_flags)(CLI::App&, Options&),
                                                const std::string& flag,
                                                int64_t Holder::*interval) {
  Options options;
  return IntervalFlagMismatches(
      [&](CLI::App& app) {
        options = Options{};
        add_flags(app, options);
      },
      flag, [&] { return options.*interval; });
}

}  // namespace quellith::cliflags::testing
