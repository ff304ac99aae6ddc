#include "pkg/cli/password/password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quellith::cli::password {
namespace {

// Standard input is no terminal here: a pipe holding the given bytes.
TEST(PasswordReader, FromFlagOrStandardInput) {
  struct Case {
    PasswordInput input;
    std::string stdin_text;
    std::string password;
  };
  const Case cases[] = {
      {{"from-flag", false}, "ignored\n", "from-flag"},
      {{"", true}, "first-line\nsecond\n", "first-line"},
      {{"", true}, "windows-line\r\n", "windows-line"},
      {{"", true}, "no-line-end", "no-line-end"},
      {{"", true}, "", ""},
      {{"", false}, "not read without --password-stdin\n", ""},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.stdin_text.data(), c.stdin_text.size()),
              static_cast<ssize_t>(c.stdin_text.size()));
    ::close(fds[1]);
    auto read = ReadPassword(c.input, Entry::kTwice, {fds[0], -1});
    ::close(fds[0]);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.password) << c.stdin_text;
  }
}

TEST(PasswordRedact, HidesTheSecretOnly) {
  EXPECT_EQ(Redact("bad password pw-1234 for pw-1234", "pw-1234"),
            "bad password ****** for ******");
  EXPECT_EQ(Redact("a text", ""), "a text");
  EXPECT_EQ(Redact("a b a", "a"), "a b a");  // too short to hide without mangling
}

}  // namespace
}  // namespace quellith::cli::password
