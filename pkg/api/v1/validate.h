// The struct validator: checks a record against the rules of its field list
// (.Required(), .Length(min, max)) and reports every failing field.
//
// A report has one line per failing field, joined by "\n":
//   Key: 'AlertEmail.Sender' Error:Field validation for 'Sender' failed on the 'required' tag
// A field's rules are checked in the order required, min, max, and only its
// first failing rule is reported. Nested records are checked too, their
// fields named by the path from the top ("Outer.Inner.Field").
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/api/v1/empty.h"
#include "pkg/api/v1/fields.h"
#include "util/result/result.h"

namespace quellith::v1 {
namespace validate_detail {

// Characters of a UTF-8 text (bytes that do not continue a sequence).
inline size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The length that "min" and "max" check: characters of a text, items of a
// list or map; none for other values or an absent one.
template <class M>
std::optional<size_t> LengthOf(const M& value) {
  if constexpr (IsOptional<M>::value) {
    if (!value) return std::nullopt;
    return LengthOf(*value);
  } else if constexpr (std::is_same_v<M, std::string>) {
    return CharacterCount(value);
  } else if constexpr (IsVector<M>::value || IsStringMap<M>::value) {
    return value.size();
  } else {
    return std::nullopt;
  }
}

// The first rule of `field` that `value` breaks, or empty.
template <class F, class M>
std::string_view FailedRule(const F& field, const M& value) {
  if (field.Has(kRequired) && IsEmpty<EmptyFor::kRequired>(value)) return "required";
  if (field.min_len < 0 && field.max_len < 0) return {};
  const std::optional<size_t> length = LengthOf(value);
  if (!length) return {};
  if (field.min_len >= 0 && *length < static_cast<size_t>(field.min_len)) return "min";
  if (field.max_len >= 0 && *length > static_cast<size_t>(field.max_len)) return "max";
  return {};
}

template <Record T>
void Check(const T& record, const std::string& path, std::string& report) {
  ForEachField<T>([&](const auto& field) {
    const auto& value = field.Of(record);
    using M = std::decay_t<decltype(value)>;
    const std::string_view rule = FailedRule(field, value);
    if (!rule.empty()) {
      if (!report.empty()) report += '\n';
      report += "Key: '";
      report += path;
      report += field.name;
      report += "' Error:Field validation for '";
      report += field.name;
      report += "' failed on the '";
      report += rule;
      report += "' tag";
      return;
    }
    if constexpr (Record<M>) {
      Check(value, path + std::string(field.name) + ".", report);
    } else if constexpr (IsOptional<M>::value) {
      if constexpr (Record<typename M::value_type>) {
        if (value) Check(*value, path + std::string(field.name) + ".", report);
      }
    }
  });
}

}  // namespace validate_detail

// Checks `record` against its field list's rules. Fails with the report of
// every failing field; T names itself in the report by T::kTypeName.
template <Record T>
requires requires { T::kTypeName; }
Outcome ValidateStruct(const T& record) {
  std::string report;
  validate_detail::Check(record, std::string(T::kTypeName) + ".", report);
  if (!report.empty()) return std::unexpected(std::move(report));
  return {};
}

}  // namespace quellith::v1
