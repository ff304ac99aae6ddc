#include "util/pathstruct/path.h"

#include <gtest/gtest.h>

#include "util/result/echo.h"

namespace quellith::pathstruct {
namespace {

TEST(SplitPathTest, SplitsAtDotsOutsideBrackets) {
  struct Case {
    std::string path;
    std::vector<std::string> segments;
  };
  const std::vector<Case> cases = {
      {"metadata.labels", {"metadata", "labels"}},
      {"spec.items[a.b].x", {"spec", "items[a.b]", "x"}},
      {".metadata..labels.", {"metadata", "labels"}},
      {"", {}},
      {"...", {}},
      {"a[1].b[x.y.z]", {"a[1]", "b[x.y.z]"}},
      // A closing bracket ends the bracketed part whatever came before.
      {"a]b.c", {"a]b", "c"}},
      {"a[b.c", {"a[b.c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitPath(c.path), c.segments) << c.path;
  }
}

TEST(ParseIndexedTest, FindsNameAndKeyLikeThePattern) {
  struct Case {
    std::string segment;
    std::string name;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"items[2]", "items", "2"},
      {"labels[a.b]", "labels", "a.b"},
      {"labels[]", "labels", ""},
      {"labels[a]]", "labels", "a"},
      {"x-y[3]", "y", "3"},  // searched anywhere: the word run before "["
      {"a[b][c]", "a", "b"},
      {"a[b\n]c[d]", "c", "d"},  // "." of the pattern stops at a line break
  };
  for (const auto& c : cases) {
    auto parsed = ParseIndexed(c.segment);
    ASSERT_TRUE(parsed) << c.segment << ": " << parsed.error();
    EXPECT_EQ(parsed->name, c.name) << c.segment;
    EXPECT_EQ(parsed->key, c.key) << c.segment;
  }
  for (std::string bad : {"[2]", "]x[", "-[1]", "a[b"}) {
    auto parsed = ParseIndexed(bad);
    ASSERT_FALSE(parsed) << bad;
    // The refused segment is echoed at most 256 bytes long.
    EXPECT_EQ(parsed.error(), "invalid field format: " + Echo(bad));
  }
}

// Segments that made a backtracking search rescan the rest of the text from
// every "[": parsing must stay linear in their length. A quadratic parse of
// one of these takes minutes, a linear one milliseconds.
TEST(ParseIndexedTest, HostileSegmentsAreParsedInLinearTime) {
  auto repeat = [](std::string_view part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
  };
  const std::string open_brackets = repeat("a[", 400'000);
  for (const std::string& bad :
       {"]" + open_brackets, open_brackets + "\n]", "]" + repeat("a[\n", 300'000)}) {
    auto parsed = ParseIndexed(bad);
    ASSERT_FALSE(parsed);
    // The refused segment is echoed at most 256 bytes long.
    EXPECT_EQ(parsed.error(), "invalid field format: " + Echo(bad));
  }
  struct Case {
    std::string segment;
    std::string name;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"]" + open_brackets + "\nb[k]", "b", "k"},
      {open_brackets + "]", "a", open_brackets.substr(2)},
      {std::string(400'000, 'w') + "[" + std::string(400'000, 'k') + "]", std::string(400'000, 'w'),
       std::string(400'000, 'k')},
  };
  for (const auto& c : cases) {
    auto parsed = ParseIndexed(c.segment);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->key, c.key);
  }
}

TEST(ParseIndexTest, DecimalIntegersOnly) {
  EXPECT_EQ(ParseIndex("0").value(), 0);
  EXPECT_EQ(ParseIndex("17").value(), 17);
  EXPECT_EQ(ParseIndex("+3").value(), 3);
  EXPECT_EQ(ParseIndex("-1").value(), -1);
  for (std::string bad : {"", "x", "1x", " 1", "0x10", "+-1", "--1", "+", "99999999999999999999"}) {
    auto index = ParseIndex(bad);
    ASSERT_FALSE(index) << bad;
    EXPECT_EQ(index.error(), "invalid slice index: " + bad);
  }
}

}  // namespace
}  // namespace quellith::pathstruct
