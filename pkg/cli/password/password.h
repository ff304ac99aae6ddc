// The one way every qlctl command that takes a password gets it.
#pragma once

#include <expected>
#include <string>

#include "pkg/cli/flags/flags.h"
#include "util/result/result.h"

namespace quellith::cli::password {

// How many times the terminal asks: once for a password that proves who the
// user is, twice for a new password, whose two entries must agree.
enum class Entry { kOnce, kTwice };

// The descriptors the reader uses; standard input and standard error by
// default (tests hand it a pseudo-terminal).
struct Terminal {
  int in_fd = 0;
  int prompt_fd = 2;
};

// The password, in this order:
//   - the --password text when it is not empty;
//   - with --password-stdin, the first line of in_fd without its line end
//     ("\n" or "\r\n"); an empty input gives the empty text;
//   - when in_fd is a terminal, what the user types there with echo off,
//     after the prompt "Password: " on prompt_fd (twice with kTwice, the
//     second time "Confirm password: ");
//   - else the empty text, for the command's own missing-password failure.
// Fails with "read password from standard input failed, <cause>",
// "read password from terminal failed, <cause>" or, with kTwice, "the two
// passwords entered differ". No text ever holds the password.
Result<std::string> ReadPassword(const PasswordInput& input, Entry entry,
                                 const Terminal& terminal = {});

// True when the descriptor is a terminal the reader would ask at.
bool IsTerminal(int fd);

// `text` with every occurrence of `secret` replaced by "******"; for error
// texts made of what a server answered, which may echo what it was sent.
// A secret shorter than 4 characters is left alone (it would mangle words).
std::string Redact(std::string text, const std::string& secret);

}  // namespace quellith::cli::password
