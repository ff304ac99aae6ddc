#include "util/result/result.h"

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

}  // namespace
}  // namespace quellith
