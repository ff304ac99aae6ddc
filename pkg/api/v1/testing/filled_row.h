// A row with every field of its one declaration set, for the tests that
// prove a row reaches another program whole: a column added to the row is
// filled too, so such a test covers it without a change.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"

namespace quellith::v1::testing {

// Gives every member a value of its own (texts and numbers differ by `n`);
// members hidden from JSON are left as they are.
template <class M>
void Fill(M& member, std::string_view key, int& n) {
  if constexpr (IsOptional<M>::value) {
    member.emplace();
    Fill(*member, key, n);
  } else if constexpr (std::is_same_v<M, std::string>) {
    member = std::string(key) + "-" + std::to_string(++n);
  } else if constexpr (std::is_same_v<M, bool>) {
    member = true;
  } else if constexpr (std::is_integral_v<M>) {
    member = static_cast<M>(100 + ++n);
  } else if constexpr (std::is_same_v<M, Time>) {
    member = *Time::Parse(fmt::format("2026-12-01T10:{:02}:00Z", ++n % 60));
  } else {
    static_assert(Record<M>, "a member kind the filler does not know");
    ForEachField<M>([&](const auto& field) {
      if (!field.Has(kNoJson)) Fill(field.Of(member), field.json, n);
    });
  }
}

// `Row` with every field that its JSON form carries set.
template <class Row>
Row Full() {
  Row row;
  int n = 0;
  Fill(row, "", n);
  return row;
}

}  // namespace quellith::v1::testing
