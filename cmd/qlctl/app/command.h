// qlctl's start-up: builds the parser from the command tree, parses, runs
// the chosen leaf's handler and ends with the process's exit status:
//   0  the handler succeeded, or help was printed (-h/--help anywhere, the
//      root or a group alone, a group followed by a word that is none of
//      its commands, the help command);
//   1  the parser refused the command line: its text and a usage hint on
//      standard error;
//   2  the handler failed: "Failed to <leaf> <group>: <error>" on standard
//      output (registered names, never the alias typed).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cmd/qlctl/app/tree.h"

namespace quellith::qlctl_app {

int Main(int argc, char** argv);

// Main's work on a given tree and streams; `args` without the program name.
int Run(const std::vector<Group>& tree, const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err);

// The bash completion script of the tree: groups, commands, their aliases
// and each leaf's flags.
std::string BashCompletion(const std::vector<Group>& tree);

}  // namespace quellith::qlctl_app
