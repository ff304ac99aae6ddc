// The flags of qlctl's commands as data: each leaf of the command tree lists
// its flags in this form, and the tree registers them with the parser, so
// that help, completion and the list-flag rules come from one description.
// Parser-free on purpose: the command packages include it cheaply.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quellith::cli {

// A password as the command line gives it: the text of --password, or the
// mark of --password-stdin (the first line of standard input). The two are
// exclusive; with neither, the password reader may ask at a terminal.
struct PasswordInput {
  std::string value;
  bool from_stdin = false;
};

// Where a parsed flag lands, and so its kind:
//   std::string*               text, the target's value at registration is its default
//   std::vector<std::string>*  list: comma-separated entries with CSV quoting, repeatable,
//                              entries adding up
//   bool*                      switch
//   int*                       integer; a word that is no integer is a parse error
//   PasswordInput*             --password/-p and --password-stdin together
using FlagTarget =
    std::variant<std::string*, std::vector<std::string>*, bool*, int*, PasswordInput*>;

struct Flag {
  std::string name;     // long name without dashes, "user-name"
  char short_name = 0;  // one letter, or 0 for none
  std::string help;     // for a password flag: the help of --password
  FlagTarget target;
};

}  // namespace quellith::cli
