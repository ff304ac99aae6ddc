// Table columns from a record's field list, and the conversions between a
// row record and the values of its columns.
//
// A field is a column when it has .Column("name"); an embedded record
// marked .InlineColumns() contributes its own columns in place. Column
// member types: std::string, integers, bool, double, v1::Time, and
// std::optional of each ("may be absent": stored as NULL when absent).
// Date-times are stored as v1::Time::SortableUtc() text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/empty.h"
#include "pkg/api/v1/fields.h"
#include "util/db/value.h"

namespace quellith::db {

enum class ColumnType { kId, kInt, kBool, kReal, kText, kTime };

struct ColumnInfo {
  std::string name;
  ColumnType type = ColumnType::kText;
  bool nullable = false;  // "may be absent"
  bool primary_key = false;
  bool index = false;
  bool unique = false;
  bool secret = false;
  std::string sql_type;  // explicit SQL type, empty: chosen by `type`

  // How the column is read back.
  ValueKind kind() const {
    switch (type) {
      case ColumnType::kId:
      case ColumnType::kInt:
      case ColumnType::kBool:
        return ValueKind::kInt;
      case ColumnType::kReal:
        return ValueKind::kReal;
      case ColumnType::kText:
      case ColumnType::kTime:
        return ValueKind::kText;
    }
    return ValueKind::kText;
  }
};

namespace schema_detail {

template <class T>
struct Scalar;  // the column traits of a plain member type

template <>
struct Scalar<std::string> {
  static constexpr ColumnType type = ColumnType::kText;
  static Value To(const std::string& v) { return Value::Text(v); }
  static bool From(Value& v, std::string& out) {
    if (v.kind != ValueKind::kText) return false;
    out = std::move(v.s);
    return true;
  }
};

template <>
struct Scalar<bool> {
  static constexpr ColumnType type = ColumnType::kBool;
  static Value To(bool v) { return Value::Int(v ? 1 : 0); }
  static bool From(Value& v, bool& out) {
    if (v.kind != ValueKind::kInt) return false;
    out = v.i != 0;
    return true;
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Scalar<T> {
  static constexpr ColumnType type = ColumnType::kInt;
  static Value To(T v) { return Value::Int(static_cast<int64_t>(v)); }
  static bool From(Value& v, T& out) {
    if (v.kind != ValueKind::kInt) return false;
    if constexpr (std::is_unsigned_v<T>) {
      if (v.i < 0) return false;
    }
    if (!std::in_range<T>(v.i)) return false;
    out = static_cast<T>(v.i);
    return true;
  }
};

template <class T>
requires std::is_floating_point_v<T>
struct Scalar<T> {
  static constexpr ColumnType type = ColumnType::kReal;
  static Value To(T v) { return Value::Real(static_cast<double>(v)); }
  static bool From(Value& v, T& out) {
    if (v.kind == ValueKind::kReal) {
      out = static_cast<T>(v.d);
    } else if (v.kind == ValueKind::kInt) {
      out = static_cast<T>(v.i);
    } else {
      return false;
    }
    return true;
  }
};

template <>
struct Scalar<v1::Time> {
  static constexpr ColumnType type = ColumnType::kTime;
  static Value To(const v1::Time& v) { return Value::Text(v.SortableUtc()); }
  static bool From(Value& v, v1::Time& out) {
    if (v.kind != ValueKind::kText) return false;
    auto parsed = v1::Time::ParseSortableUtc(v.s);
    if (!parsed) return false;
    out = *parsed;
    return true;
  }
};

template <class M>
struct Column {
  using S = Scalar<M>;
  static constexpr bool nullable = false;
  static constexpr ColumnType type = S::type;
  static Value To(const M& v) { return S::To(v); }
  // A NULL read into a plain field gives the zero value.
  static bool From(Value& v, M& out) {
    if (v.is_null()) {
      out = M{};
      return true;
    }
    return S::From(v, out);
  }
};

template <class M>
struct Column<std::optional<M>> {
  using S = Scalar<M>;
  static constexpr bool nullable = true;
  static constexpr ColumnType type = S::type;
  static Value To(const std::optional<M>& v) { return v ? S::To(*v) : Value::Null(); }
  static bool From(Value& v, std::optional<M>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return S::From(v, *out);
  }
};

template <class F>
using MemberOf = typename std::decay_t<F>::member_type;

}  // namespace schema_detail

// The columns of record T, in field order.
template <v1::Record T>
void CollectColumns(std::vector<ColumnInfo>& out) {
  v1::ForEachField<T>([&](const auto& field) {
    using M = schema_detail::MemberOf<decltype(field)>;
    if constexpr (v1::Record<M>) {
      if (field.Has(v1::kInlineColumns)) CollectColumns<M>(out);
    } else {
      if (field.column.empty()) return;
      using C = schema_detail::Column<M>;
      ColumnInfo info;
      info.name = std::string(field.column);
      info.primary_key = field.Has(v1::kPrimaryKey);
      info.type = info.primary_key ? ColumnType::kId : C::type;
      info.nullable = C::nullable;
      info.index = field.Has(v1::kIndex);
      info.unique = field.Has(v1::kUnique);
      info.secret = field.Has(v1::kSecret);
      info.sql_type = std::string(field.column_type);
      out.push_back(std::move(info));
    }
  });
}

// The values of a row's columns, in CollectColumns order; `set` (when given)
// receives, per column, whether the field counts as set for the update rule.
template <v1::Record T>
void RowToValues(const T& row, std::vector<Value>& out, std::vector<bool>* set) {
  v1::ForEachField<T>([&](const auto& field) {
    using M = schema_detail::MemberOf<decltype(field)>;
    if constexpr (v1::Record<M>) {
      if (field.Has(v1::kInlineColumns)) RowToValues(field.Of(row), out, set);
    } else {
      if (field.column.empty()) return;
      using C = schema_detail::Column<M>;
      const M& member = field.Of(row);
      Value v = C::To(member);
      v.secret = field.Has(v1::kSecret);
      out.push_back(std::move(v));
      if (set != nullptr) set->push_back(!v1::IsEmpty<v1::EmptyFor::kUpdate>(member));
    }
  });
}

// Fills a row from the values of its columns (CollectColumns order), moving
// texts out. Gives the index of the first value that does not fit its
// field, or -1.
template <v1::Record T>
int ValuesToRow(Value* values, std::size_t& next, T& row) {
  int bad = -1;
  v1::ForEachField<T>([&](const auto& field) {
    using M = schema_detail::MemberOf<decltype(field)>;
    if constexpr (v1::Record<M>) {
      if (field.Has(v1::kInlineColumns)) {
        const int inner = ValuesToRow(values, next, field.Of(row));
        if (bad < 0) bad = inner;
      }
    } else {
      if (field.column.empty()) return;
      using C = schema_detail::Column<M>;
      const std::size_t at = next++;
      if (!C::From(values[at], field.Of(row)) && bad < 0) bad = static_cast<int>(at);
    }
  });
  return bad;
}

// Writes one value into the field of `column` (searched through embedded
// records). False when no field has that column or the value does not fit.
template <v1::Record T>
bool SetColumnValue(T& row, std::string_view column, Value value) {
  bool done = false;
  v1::ForEachField<T>([&](const auto& field) {
    if (done) return;
    using M = schema_detail::MemberOf<decltype(field)>;
    if constexpr (v1::Record<M>) {
      if (field.Has(v1::kInlineColumns)) done = SetColumnValue(field.Of(row), column, value);
    } else {
      if (field.column != column) return;
      done = schema_detail::Column<M>::From(value, field.Of(row));
    }
  });
  return done;
}

}  // namespace quellith::db
