// The command line every daemon shares: the node it runs on, the interval
// of its cycle and the logger's options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/cliflags/cliflags.h"

namespace CLI {
class App;
}

namespace quellith::daemon {

// The shared flags' values; a daemon's own options extend this record.
struct Options {
  std::string node_ip;
  std::string node_type;
  int64_t sync_interval_time = 10;  // seconds between the end of a cycle and the next
  cliflags::LogOptions log;         // verbosity and log file
};

// The help texts of the shared flags, which each daemon words its own way.
struct FlagTexts {
  std::string_view node_ip;
  std::string_view node_type;
  std::string_view sync_interval_time;
  bool show_interval_default = true;  // the help shows "[10]"
};

// Makes a repeated flag take its last value, as with most command lines,
// and adds "-i,--node-ip", "-t,--node-type", "-s,--sync-interval-time" and
// the logger's options, bound to `options`. The parse refuses, naming the
// flag, an interval outside 0 to 36500 days in seconds (cliflags/ranges.h).
// A daemon adds these first, then its own flags.
void AddSharedFlags(CLI::App& app, Options& options, const FlagTexts& texts);

}  // namespace quellith::daemon
