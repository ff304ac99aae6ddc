// Objects to table rows and back, driven by the field lists of both.
//
// A row field is paired with the object field that has the same JSON key in
// one of the object's parts (its kind, metadata, spec and status), so that a
// field added to the object and to the row is stored, read back and compared
// without a further line. A kind describes only where it departs from that
// rule, in a rules type:
//
//   struct JobRows {
//     using Object = v1::Job;
//     static constexpr RowRule kRules[] = {{.row = "models", .object = "model"}, ...};
//     static constexpr std::string_view kNotStored[] = {"kind", "taints", ...};
//     static constexpr std::string_view kWriteError = "convert job to dbjob info failed, ";
//   };
//
// How a pair moves: a row text whose object field holds anything but a text
// (a record, list, map or an optional of one) holds the JSON text of the
// value; any other pair is copied. Writing leaves a row field absent when the
// object's value is empty (unless the rule keeps it); reading leaves the
// object's field as it is when the row's is absent.
//
// The build stops when a row field finds no object field (or more than one),
// and when an object field is neither stored nor listed in kNotStored: a new
// field cannot be dropped silently.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/api/v1/empty.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_nothrow.h"
#include "pkg/api/v1/types.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::convert {

enum RowFlag : unsigned {
  kRowOnly = 1u << 0,  // the row's own (its number, a column derived for lookups): no object field
  kKeepEmpty = 1u << 1,    // written even when the object's value is empty
  kNotCompared = 1u << 2,  // plays no part in whether a posted row differs from the stored one
  kLenientRead = 1u << 3,  // an unreadable text is logged and the object's field left empty
};

// Where a row field departs from the rule. `object` is the object field's
// JSON key when it differs from the row's; `read_error` the fixed text before
// the codec's error when the stored text cannot be read, when it differs
// from the one of the value's type (see ReadError).
struct RowRule {
  std::string_view row;
  std::string_view object{};
  unsigned flags = 0;
  std::string_view read_error{};
};

namespace rowmap {

template <class T>
struct Unwrap {
  using type = T;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
};
template <class T>
using UnwrapT = typename Unwrap<T>::type;

template <class Rules>
constexpr RowRule RuleOf(std::string_view row_key) {
  for (const RowRule& rule : Rules::kRules) {
    if (rule.row == row_key) return rule;
  }
  return RowRule{.row = row_key};
}

template <class Rules>
constexpr bool NotStored(std::string_view object_key) {
  for (std::string_view key : Rules::kNotStored) {
    if (key == object_key) return true;
  }
  return false;
}

// A row field with no object field to pair: hidden from the row's JSON (its
// bookkeeping block) or the row's own.
template <class Rules, class RowField>
constexpr bool Unpaired(const RowField& field) {
  return field.Has(v1::kNoJson) || (RuleOf<Rules>(field.json).flags & kRowOnly) != 0;
}

template <class Rules>
constexpr std::string_view ObjectKey(std::string_view row_key) {
  const RowRule rule = RuleOf<Rules>(row_key);
  return rule.object.empty() ? row_key : rule.object;
}

// Where an object field is: the index of the part and of the field in it,
// and how many fields of all parts have the key.
struct Place {
  int part = -1;
  int field = -1;
  int matches = 0;
};

// Calls fn(element) for every element of a tuple, in order.
template <class Tuple, class Fn>
constexpr void ForEachIn(const Tuple& tuple, Fn&& fn) {
  std::apply([&](const auto&... element) { (fn(element), ...); }, tuple);
}

// Calls fn(part field, its field) for every field of the object's parts
// that are records.
template <class Object, class Fn>
constexpr void ForEachPartField(Fn&& fn) {
  ForEachIn(Object::Fields(), [&](const auto& part) {
    using Part = typename std::decay_t<decltype(part)>::member_type;
    if constexpr (v1::Record<Part>) {
      ForEachIn(Part::Fields(), [&](const auto& field) { fn(part, field); });
    }
  });
}

template <class Object>
constexpr Place Locate(std::string_view key) {
  Place place;
  int part_index = 0;
  ForEachIn(Object::Fields(), [&](const auto& part) {
    using Part = typename std::decay_t<decltype(part)>::member_type;
    if constexpr (v1::Record<Part>) {
      int field_index = 0;
      ForEachIn(Part::Fields(), [&](const auto& field) {
        if (field.json == key) place = Place{part_index, field_index, place.matches + 1};
        ++field_index;
      });
    }
    ++part_index;
  });
  return place;
}

// Every field of the object's parts is paired with a row field or listed as
// not stored.
template <class Rules, class Row>
constexpr bool EveryObjectFieldStored() {
  bool stored = true;
  ForEachPartField<typename Rules::Object>([&](const auto&, const auto& field) {
    bool paired = NotStored<Rules>(field.json);
    ForEachIn(Row::Fields(), [&](const auto& column) {
      if (!Unpaired<Rules>(column) && ObjectKey<Rules>(column.json) == field.json) paired = true;
    });
    if (!paired) stored = false;
  });
  return stored;
}

// The pair of row field I and its object field.
template <class Rules, class Row, std::size_t I>
struct Link {
  using Object = typename Rules::Object;
  static constexpr auto kColumn = std::get<I>(Row::Fields());
  static constexpr RowRule kRule = RuleOf<Rules>(kColumn.json);
  static constexpr bool kUnpaired = Unpaired<Rules>(kColumn);
  static constexpr Place kPlace =
      kUnpaired ? Place{} : Locate<Object>(ObjectKey<Rules>(kColumn.json));
  static_assert(kUnpaired || kPlace.matches == 1,
                "a row field has no object field of its JSON key (or several): give it a "
                "RowRule with the object's key, or mark it kRowOnly");
};

// The object field of a paired link.
template <class L>
constexpr auto PartField() {
  return std::get<L::kPlace.part>(L::Object::Fields());
}
template <class L>
constexpr auto ObjectField() {
  using Part = typename decltype(PartField<L>())::member_type;
  return std::get<L::kPlace.field>(Part::Fields());
}
template <class L>
auto& ObjectValue(typename L::Object& object) {
  return ObjectField<L>().Of(PartField<L>().Of(object));
}
template <class L>
const auto& ObjectValue(const typename L::Object& object) {
  return ObjectField<L>().Of(PartField<L>().Of(object));
}

template <class L>
using ObjectMember = typename decltype(ObjectField<L>())::member_type;
template <class L>
using RowMember = typename decltype(L::kColumn)::member_type;

// The row keeps the JSON text of the object's value.
template <class L>
inline constexpr bool kAsText = std::is_same_v<UnwrapT<RowMember<L>>, std::string> &&
                                !std::is_same_v<UnwrapT<ObjectMember<L>>, std::string>;

// The fixed text before the codec's error when a stored text of a T cannot
// be read: the converters' texts for the values they have always read.
template <class T>
constexpr std::string_view ReadError() {
  if constexpr (std::is_same_v<T, v1::ResourceSets>) {
    return "convert string to resources failed, ";
  } else if constexpr (std::is_same_v<T, std::vector<v1::Restriction>>) {
    return "convert string to restriction failed, ";
  } else if constexpr (std::is_same_v<T, v1::Labels>) {
    return "convert labels string to map failed, ";
  } else if constexpr (std::is_same_v<T, std::vector<v1::ScheduleInfo>>) {
    return "convert string to scheduleResult info failed, ";
  } else if constexpr (std::is_same_v<T, v1::Owner>) {
    return "convert string to owner failed, ";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return "convert string to lists error, ";
  } else {
    return "convert string to value failed, ";
  }
}

template <class L>
Outcome WriteField(const typename L::Object& object, RowMember<L>& cell,
                   std::string_view write_error) {
  const auto& value = ObjectValue<L>(object);
  if (!(L::kRule.flags & kKeepEmpty) && v1::IsEmpty<v1::EmptyFor::kJsonOmit>(value)) return {};
  if constexpr (kAsText<L>) {
    if constexpr (v1::IsOptional<ObjectMember<L>>::value) {
      if (!value) return {};
      auto text = v1::ToJsonNoThrow(*value);
      if (!text) return std::unexpected(std::string(write_error) + text.error());
      cell = std::move(*text);
    } else {
      auto text = v1::ToJsonNoThrow(value);
      if (!text) return std::unexpected(std::string(write_error) + text.error());
      cell = std::move(*text);
    }
  } else {
    static_assert(std::is_assignable_v<RowMember<L>&, const ObjectMember<L>&>,
                  "a row field cannot hold its object field's value");
    cell = value;
  }
  return {};
}

template <class L>
Outcome ReadField(const RowMember<L>& cell, typename L::Object& object) {
  using Column = RowMember<L>;
  if constexpr (v1::IsOptional<Column>::value) {
    if (!cell) return {};
  }
  const auto& stored = [&]() -> const UnwrapT<Column>& {
    if constexpr (v1::IsOptional<Column>::value) {
      return *cell;
    } else {
      return cell;
    }
  }();
  auto& value = ObjectValue<L>(object);
  if constexpr (kAsText<L>) {
    using Value = UnwrapT<ObjectMember<L>>;
    auto read = v1::FromJsonNoThrow<Value>(stored);
    if (!read) {
      const std::string_view wrap =
          L::kRule.read_error.empty() ? ReadError<Value>() : L::kRule.read_error;
      std::string error = std::string(wrap) + read.error();
      if (!(L::kRule.flags & kLenientRead)) return std::unexpected(std::move(error));
      log::Error("{}", error);
      return {};
    }
    value = std::move(*read);
  } else {
    value = stored;
  }
  return {};
}

// The value a row field stands for, for comparing: the empty value for an
// absent or empty text, the text itself (as the error) when it cannot be read.
template <class L>
auto ComparedValue(const RowMember<L>& cell) {
  using Column = RowMember<L>;
  if constexpr (kAsText<L>) {
    using Value = UnwrapT<ObjectMember<L>>;
    std::string_view text;
    if constexpr (v1::IsOptional<Column>::value) {
      if (cell) text = *cell;
    } else {
      text = cell;
    }
    if (text.empty()) return Result<Value>(Value{});
    auto read = v1::FromJsonNoThrow<Value>(text);
    if (!read) return Result<Value>(std::unexpected(std::string(text)));
    return read;
  } else if constexpr (v1::IsOptional<Column>::value) {
    return cell.value_or(typename Column::value_type{});
  } else {
    return cell;
  }
}

template <class Rules, class Row, class Fn>
void ForEachLink(Fn&& fn) {
  constexpr std::size_t kCount = std::tuple_size_v<decltype(Row::Fields())>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn.template operator()<Link<Rules, Row, I>>(), ...);
  }
  (std::make_index_sequence<kCount>{});
}

template <class Rules, class Row>
constexpr void CheckPairs() {
  static_assert(EveryObjectFieldStored<Rules, Row>(),
                "an object field is neither paired with a row field nor listed in kNotStored");
}

}  // namespace rowmap

// The row of an object: every paired field, set as the header says; the
// row's own fields keep their defaults. Fails with Rules::kWriteError and
// the cause when a value cannot be encoded.
template <class Rules, class Row>
Result<Row> ObjectToRow(const typename Rules::Object& object) {
  rowmap::CheckPairs<Rules, Row>();
  Row row{};
  Outcome written;
  rowmap::ForEachLink<Rules, Row>([&]<class L>() {
    if constexpr (!L::kUnpaired) {
      if (written) written = rowmap::WriteField<L>(object, L::kColumn.Of(row), Rules::kWriteError);
    }
  });
  if (!written) return ErrorOf(written);
  return row;
}

// Reads the row's paired fields into `object`, in the row's field order. The
// first text that cannot be read fails it with its read error and the codec's
// cause (a lenient field's is logged instead); `object` may then be partly set.
template <class Rules, class Row>
Outcome RowToObject(const Row& row, typename Rules::Object& object) {
  rowmap::CheckPairs<Rules, Row>();
  Outcome read;
  rowmap::ForEachLink<Rules, Row>([&]<class L>() {
    if constexpr (!L::kUnpaired) {
      if (read) read = rowmap::ReadField<L>(L::kColumn.Of(row), object);
    }
  });
  return read;
}

// Whether two rows hold the same values in every paired field that is
// compared (only the fields of the object's part `part`, "spec" say, when
// given). Texts are compared as the values they hold (see ComparedValue), so
// another writer's key order or a quantity in another notation is no change.
template <class Rules, class Row>
bool SameRows(const Row& a, const Row& b, std::string_view part = {}) {
  bool same = true;
  rowmap::ForEachLink<Rules, Row>([&]<class L>() {
    if constexpr (!L::kUnpaired && !(L::kRule.flags & kNotCompared)) {
      if (!same || (!part.empty() && rowmap::PartField<L>().json != part)) return;
      same =
          rowmap::ComparedValue<L>(L::kColumn.Of(a)) == rowmap::ComparedValue<L>(L::kColumn.Of(b));
    }
  });
  return same;
}

}  // namespace quellith::convert
