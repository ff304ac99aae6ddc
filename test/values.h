// Short spellings of quantities and date-times for tests. A text that does
// not parse fails the running test and gives the zero value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/quantity.h"

namespace quellith::fixtures {

inline v1::Quantity Q(std::string_view text) {
  auto parsed = v1::Quantity::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(v1::Quantity());
}

// An RFC 3339 date-time, as the wire carries it.
inline v1::Time T(std::string_view text) {
  auto parsed = v1::Time::ParseRFC3339(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(v1::Time());
}

// Any accepted date-time form: RFC 3339, "YYYY-MM-DD HH:MM:SS[.f][ zone]".
inline v1::Time At(std::string_view text) {
  auto parsed = v1::Time::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(v1::Time());
}

}  // namespace quellith::fixtures
