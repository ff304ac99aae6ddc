// Test helper: rows with every field of their one declaration set, and the
// comparison that names what a trip between programs lost. A column added to
// a row is filled too, so a test built on these covers it without a change.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"

namespace quellith::manager::filled {

// Gives every member a value of its own (texts and numbers differ by `n`).
template <class M>
void Fill(M& member, std::string_view key, int& n) {
  if constexpr (v1::IsOptional<M>::value) {
    member.emplace();
    Fill(*member, key, n);
  } else if constexpr (std::is_same_v<M, std::string>) {
    member = std::string(key) + "-" + std::to_string(++n);
  } else if constexpr (std::is_same_v<M, bool>) {
    member = true;
  } else if constexpr (std::is_integral_v<M>) {
    member = static_cast<M>(100 + ++n);
  } else if constexpr (std::is_same_v<M, v1::Time>) {
    member = *v1::Time::Parse(fmt::format("2026-12-01T10:{:02}:00Z", ++n % 60));
  } else {
    static_assert(v1::Record<M>, "a member kind the filler does not know");
    v1::ForEachField<M>([&](const auto& field) {
      if (!field.Has(v1::kNoJson)) Fill(field.Of(member), field.json, n);
    });
  }
}

// A row with every field of its one declaration set (what the JSON form
// carries).
template <class Row>
Row Full() {
  Row row;
  int n = 0;
  Fill(row, "", n);
  return row;
}

// The keys of `sent` whose value `arrived` lacks or holds otherwise.
inline std::set<std::string> LostKeys(const nlohmann::json& sent,
                                      const nlohmann::json& arrived) {
  std::set<std::string> lost;
  for (const auto& [key, value] : sent.items())
    if (!arrived.contains(key) || arrived[key] != value) lost.insert(key);
  return lost;
}

}  // namespace quellith::manager::filled
