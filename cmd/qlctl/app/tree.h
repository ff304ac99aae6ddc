// qlctl's command tree as one table: groups, each with its leaves, and each
// leaf with its flags and its handler. The parser, the help command and the
// completion script are all built from it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "pkg/cli/flags/flags.h"
#include "pkg/cli/homeconfig/commands.h"
#include "pkg/cli/jobs/jobs.h"
#include "util/result/result.h"

namespace quellith::qlctl_app {

struct Leaf {
  std::string name;
  std::vector<std::string> aliases;
  std::string help;
  // Non-null when the leaf carries --config/-c: the options field it fills.
  std::string* config = nullptr;
  std::vector<cli::Flag> flags;
  // Runs once, after parsing, with the options filled.
  std::function<Outcome()> run;
};

struct Group {
  std::string name;
  std::vector<std::string> aliases;
  std::string help;
  std::vector<Leaf> leaves;
};

// Every leaf's options record. A process runs one command, so leaves with
// the same flags share one record.
struct Options {
  cli::homeconfig::HomeConfigOptions home_config;  // config generate and update
  cli::homeconfig::DownloadOptions download;       // config download
  cli::jobs::ListOptions jobs_list;
  cli::jobs::CreateOptions jobs_create;
  cli::jobs::DeleteOptions jobs_delete;
  cli::jobs::DescribeOptions jobs_describe;
};

inline constexpr const char* kRootName = "qlctl";
inline constexpr const char* kRootHelp =
    "duzed-quellith cli command for manage share-quellith resources.";

// The groups in registration order, bound to `options`, which must outlive
// the tree.
std::vector<Group> CommandTree(Options& options);

}  // namespace quellith::qlctl_app
