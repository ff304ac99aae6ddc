#include "util/result/result.h"

#include "util/result/echo.h"

#include <gtest/gtest.h>

namespace quellith {
namespace {

Result<int> Parse(bool ok) {
  if (!ok) return std::unexpected(std::string("parse failed, bad digit"));
  return 7;
}

// A caller of another result type hands the error on unchanged.
Outcome Use(bool ok) {
  auto parsed = Parse(ok);
  if (!parsed) return ErrorOf(parsed);
  return {};
}

TEST(ErrorOfTest, HandsTheErrorTextOnAcrossResultTypes) {
  EXPECT_TRUE(Use(true).has_value());
  const Outcome failed = Use(false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "parse failed, bad digit");

  const Result<int> kept = Parse(false);
  const Result<std::string> copied = ErrorOf(kept);
  EXPECT_EQ(copied.error(), "parse failed, bad digit");
  EXPECT_EQ(kept.error(), "parse failed, bad digit");  // a const result is copied, not moved
}

Outcome Refuse(ErrorKind kind) { return Failure(kind, "refused"); }

Outcome HandOn(ErrorKind kind) {
  auto refused = Refuse(kind);
  if (!refused) return ErrorOf(refused);
  return {};
}

// Callers act on the kind, which travels with ErrorOf; a new text made from
// an error is a plain failure again.
TEST(ErrorKindTest, TravelsWithErrorOfAndNotWithANewText) {
  for (ErrorKind kind : {ErrorKind::kFailed, ErrorKind::kInvalid, ErrorKind::kExists,
                         ErrorKind::kTimeout, ErrorKind::kRetry}) {
    const Outcome handed = HandOn(kind);
    ASSERT_FALSE(handed.has_value());
    EXPECT_TRUE(handed.error().Is(kind));
    EXPECT_EQ(handed.error(), "refused");
    const Result<int> copied = ErrorOf(handed);
    EXPECT_EQ(copied.error().kind(), kind);
    const Outcome wrapped = std::unexpected(std::string("step failed, ") + handed.error());
    EXPECT_TRUE(wrapped.error().Is(ErrorKind::kFailed));
    EXPECT_EQ(wrapped.error(), "step failed, refused");
  }
  // A text-only result converts, as a plain failure.
  const std::expected<int, std::string> legacy = std::unexpected(std::string("old"));
  const Result<int> converted = legacy;
  EXPECT_EQ(converted.error(), "old");
  EXPECT_TRUE(converted.error().Is(ErrorKind::kFailed));
}

TEST(EchoTest, ShowsAtMost256BytesAndTheLength) {
  EXPECT_EQ(Echo(""), "");
  EXPECT_EQ(Echo(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(Echo(std::string(257, 'a')), std::string(256, 'a') + "... (257 bytes)");
  EXPECT_EQ(Echo(std::string(1 << 20, 'n')), std::string(256, 'n') + "... (1048576 bytes)");
  // The cut does not split a character: "\xc3\xa9" would straddle byte 256.
  const std::string accented = std::string(255, 'a') + "\xc3\xa9" + std::string(10, 'b');
  EXPECT_EQ(Echo(accented), std::string(255, 'a') + "... (267 bytes)");
}

}  // namespace
}  // namespace quellith
