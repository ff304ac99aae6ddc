// Token rows to their API form: the exact JSON of a live, a soft-deleted and
// a never-expiring token, and no token for no row.
#include "pkg/inside/tokens.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/values.h"

namespace quellith::inside {
namespace {

using fixtures::At;

TEST(TokenConverterTest, RowsBecomeTokensWithTheirTimes) {
  database::DBToken row;
  row.ID = 7;
  row.Name = "alice-token";
  row.UserName = "alice";
  row.Version = 1714557600000;
  row.Token = "aaa.bbb.ccc";
  row.DurationTime = "30d";
  row.ExpiredTime = At("2024-06-01T08:00:00+08:00");
  row.Model.CreatedAt = At("2024-05-02T00:00:00Z");
  row.Model.UpdatedAt = At("2024-05-02T00:00:01Z");

  database::DBToken deleted = row;
  deleted.Model.DeletedAt = At("2024-05-03T00:00:00Z");

  database::DBToken never = row;
  never.DurationTime = "0";
  never.ExpiredTime.reset();
  never.Model = {};

  struct Case {
    const char* what;
    const database::DBToken* row;
    const char* json;
  };
  const Case cases[] = {
      {"live", &row,
       R"({"kind":"Token","metadata":{"name":"alice-token"},"spec":{},"status":{"userName":"alice",)"
       R"("token":"aaa.bbb.ccc","durationTime":"30d","expiredTime":"2024-06-01T08:00:00+08:00",)"
       R"("timestamp":{"createdTime":"2024-05-02T00:00:00Z","updatedTime":"2024-05-02T00:00:01Z"}}})"},
      {"soft-deleted", &deleted,
       R"({"kind":"Token","metadata":{"name":"alice-token"},"spec":{},"status":{"userName":"alice",)"
       R"("token":"aaa.bbb.ccc","durationTime":"30d","expiredTime":"2024-06-01T08:00:00+08:00",)"
       R"("timestamp":{"createdTime":"2024-05-02T00:00:00Z","updatedTime":"2024-05-02T00:00:01Z",)"
       R"("deleteTime":"2024-05-03T00:00:00Z"}}})"},
      {"never expires, never stored", &never,
       R"({"kind":"Token","metadata":{"name":"alice-token"},"spec":{},"status":{"userName":"alice",)"
       R"("token":"aaa.bbb.ccc","durationTime":"0"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(v1::ToJson(ConvertDBToken2Token(*c.row)), c.json);
    auto maybe = ConvertDBToken2Token(c.row);
    ASSERT_TRUE(maybe.has_value());
    EXPECT_EQ(*maybe, ConvertDBToken2Token(*c.row));
  }
  EXPECT_FALSE(ConvertDBToken2Token(nullptr).has_value());
}

}  // namespace
}  // namespace quellith::inside
