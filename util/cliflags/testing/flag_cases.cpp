#include "util/cliflags/testing/flag_cases.h"

#include <CLI/CLI.hpp>

#include "util/cliflags/cliflags.h"
#include "util/log/log_capture.h"

namespace quellith::cliflags::testing {

const std::vector<DurationCase>& IntervalSecondsCases() {
  static const std::vector<DurationCase> cases = {
      {"0", 0},
      {"1", 1},
      {"10", 10},
      {"2147483647", 2147483647},          // the last 32-bit count
      {"2147483648", 2147483648},          // beyond it
      {"3153600000", 3153600000},          // 36500 days, the longest
      {"3153600001", std::nullopt},        // a second more
      {"9223372036", std::nullopt},        // the last second nanoseconds hold
      {"9223372037", std::nullopt},        // beyond it
      {"9223372036854775", std::nullopt},  // the last second milliseconds hold
      {"9223372036854776", std::nullopt},
      {"9223372036854775807", std::nullopt},  // the 64-bit limit
      {"9223372036854775808", std::nullopt},  // beyond it: read as the limit
      {"-1", std::nullopt},
      {"-9223372036854775808", std::nullopt},
  };
  return cases;
}

const std::vector<DurationCase>& DurationTextCases() {
  static const std::vector<DurationCase> cases = {
      {"0s", 0},
      {"1d", 86400},
      {"36500d", 3153600000},            // the longest
      {"36499d23h59m60s", 3153600000},   // the same, summed
      {"36500d1s", std::nullopt},        // a second more
      {"106751d", std::nullopt},         // its nanoseconds still fit
      {"106752d", std::nullopt},         // its nanoseconds wrap
      {"127000d", std::nullopt},         // now less it still fits
      {"128000d", std::nullopt},         // now less it wraps
      {"150000d", std::nullopt},
      {"200000d", std::nullopt},
      {"213504d", std::nullopt},
      {"106751991167300d", std::nullopt},  // the most days a count of seconds holds
      {"106751991167301d", std::nullopt},  // beyond it
      {"9223372036854775808s", std::nullopt},
  };
  return cases;
}

Parsed Parse(const std::function<void(CLI::App&)>& add, std::vector<std::string> args) {
  CLI::App app{"test", "test"};
  add(app);
  args.insert(args.begin(), "test");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  log::LogCapture logs;
  Parsed parsed;
  parsed.status = ParseOrExit(app, static_cast<int>(argv.size()), argv.data());
  parsed.log = logs.Text();
  return parsed;
}

std::vector<std::string> IntervalFlagMismatches(const std::function<void(CLI::App&)>& add,
                                                const std::string& flag,
                                                const std::function<int64_t()>& taken) {
  std::vector<std::string> mismatches;
  for (const DurationCase& c : IntervalSecondsCases()) {
    const Parsed parsed = Parse(add, {flag + "=" + c.text});
    const std::string name = flag + "=" + c.text;
    if (c.seconds) {
      if (parsed.status) {
        mismatches.push_back(name + " refused: " + parsed.log);
      } else if (taken() != *c.seconds) {
        mismatches.push_back(name + " took " + std::to_string(taken()));
      }
    } else if (!parsed.status) {
      mismatches.push_back(name + " taken as " + std::to_string(taken()));
    } else if (parsed.log.find(flag + ": " + c.text + " is out of range") == std::string::npos) {
      mismatches.push_back(name + " refused without naming the flag: " + parsed.log);
    }
  }
  return mismatches;
}

}  // namespace quellith::cliflags::testing
