#include "util/dbus-notice/wrap.h"

#include <gtest/gtest.h>

#include <string>

namespace quellith::dbusnotice {
namespace {

TEST(WrapTextTest, BreaksBetweenWordsAtThirtyBytes) {
  const std::string forty(40, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"short", "a b", "a b"},
      {"exactly thirty bytes stay on one line", "aaaaaaaaaaaaaa bbbbbbbbbbbbbbb",
       "aaaaaaaaaaaaaa bbbbbbbbbbbbbbb"},
      {"the word passing byte 30 starts a line", "aaaaaaaaaaaaaa bbbbbbbbbbbbbbbb c",
       "aaaaaaaaaaaaaa\nbbbbbbbbbbbbbbbb c"},
      {"a 40-byte word stands alone, unbroken", "a " + forty + " b", "a\n" + forty + "\nb"},
      // 13 Chinese characters are 39 bytes: never broken, however long.
      {"Chinese without blanks is never broken", "算力共享组网申请加入后将共享",
       "算力共享组网申请加入后将共享"},
      // Bytes, not characters: 3 + 1 + 24 = 28 fits, 3 + 1 + 27 = 31 (11
      // characters) does not.
      {"Chinese counted in bytes", "算 一二三四五六七八", "算 一二三四五六七八"},
      {"Chinese counted in bytes past the width", "算 一二三四五六七八九",
       "算\n一二三四五六七八九"},
      {"ideographic space and no-break space are white space", "a\u3000b\u00a0c", "a b c"},
      {"leading and trailing white space vanish", " \t\n a b \n\u3000", "a b"},
      {"line breaks in the text are white space", "a\nb\r\n\nc", "a b c"},
      {"empty", "", ""},
      {"only white space", " \n\t\u3000", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapText(c.text, kWrapWidth), c.want) << c.name;
  }
}

TEST(WrapTextTest, BytesThatAreNotUtf8AreOrdinaryCharacters) {
  const std::string text = "a \xff\xfe b \xe3\x80";  // a truncated U+3000 at the end
  EXPECT_EQ(wrapText(text, kWrapWidth), "a \xff\xfe b \xe3\x80");
}

}  // namespace
}  // namespace quellith::dbusnotice
