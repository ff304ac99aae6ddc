// Assertions on std::expected results that show the error text when they
// fail, where a bare has_value() check would print only "false":
//
//   ASSERT_TRUE(IsOk(table.Insert(row)));
//   EXPECT_TRUE(IsOk(parsed)) << text;
#pragma once

#include <gtest/gtest.h>

#include <expected>

namespace quellith::fixtures {

template <class T, class E>
::testing::AssertionResult IsOk(const std::expected<T, E>& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with: " << result.error();
}

}  // namespace quellith::fixtures
