// What "empty" means for a record member, per purpose, in one place. Every
// codec, the validator, the table's update rule and the path updater ask
// here; none keeps a rule of its own.
//
// | member kind              | JSON omit | YAML omit     | required fails | update skips | merge
// keeps |
// |--------------------------|-----------|---------------|----------------|--------------|-------------|
// | text, list, map, RawJson | empty     | empty         | empty (*)      | empty        | empty |
// | bool                     | false     | false         | false          | false        | false |
// | number                   | 0         | 0             | 0              | 0            | 0 | |
// Quantity                 | never     | never         | never          | never        | zero | |
// Time                     | never     | never         | never          | zero time    | zero time
// | | optional                 | absent    | absent        | absent         | absent       | absent
// | | record                   | never     | all fields    | never          | never        | never
// | |                          |           | YAML-empty    |                |              | |
//
// JSON omit: a field without .Always() is left out of the JSON text.
// YAML omit: likewise for YAML; a record whose YAML fields are all empty is
//   left out too (JSON writes it as {}).
// required fails: a .Required() field fails the struct validator.
//   (*) RawJson never fails it: its text is checked by the JSON reader.
// update skips: the table's update rule leaves the column as stored.
// merge keeps: the path updater's deep merge keeps the old value instead of
//   taking this one (lists, maps, records and optionals merge element-wise
//   before this rule is asked).
// A present optional counts as set for every purpose, even when it holds an
// empty value.
//
// A member type outside this table fails to compile with a message naming
// the overload sets to extend.
#pragma once

#include <string>
#include <type_traits>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/raw_json.h"

namespace quellith::v1 {

enum class MemberKind {
  kText,
  kBool,
  kNumber,
  kQuantity,
  kTime,
  kRawJson,
  kOptional,
  kList,
  kMap,
  kRecord
};

template <class M>
inline constexpr bool kUnknownMember = false;

// The kind of member type M (and, for optionals, lists and maps, of what
// they hold). Any other type stops the build.
template <class M>
consteval MemberKind KindOf() {
  if constexpr (std::is_same_v<M, std::string>) {
    return MemberKind::kText;
  } else if constexpr (std::is_same_v<M, bool>) {
    return MemberKind::kBool;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return MemberKind::kNumber;
  } else if constexpr (std::is_same_v<M, Quantity>) {
    return MemberKind::kQuantity;
  } else if constexpr (std::is_same_v<M, Time>) {
    return MemberKind::kTime;
  } else if constexpr (std::is_same_v<M, RawJson>) {
    return MemberKind::kRawJson;
  } else if constexpr (IsOptional<M>::value) {
    KindOf<typename M::value_type>();
    return MemberKind::kOptional;
  } else if constexpr (IsVector<M>::value) {
    KindOf<typename M::value_type>();
    return MemberKind::kList;
  } else if constexpr (IsStringMap<M>::value) {
    KindOf<typename M::mapped_type>();
    return MemberKind::kMap;
  } else if constexpr (Record<M>) {
    return MemberKind::kRecord;
  } else {
    static_assert(kUnknownMember<M>,
                  "a record member of a type the record machinery does not know: add it to "
                  "KindOf and the table in pkg/api/v1/empty.h, then to the Write/Read overloads "
                  "of json_codec.h and yaml_codec.h, LengthOf in validate.h, TypeName in "
                  "util/pathstruct/type_name.h and, for a table column, Scalar in "
                  "util/db/schema.h");
    return MemberKind::kText;
  }
}

enum class EmptyFor { kJsonOmit, kYamlOmit, kRequired, kUpdate, kMerge };

// True when `value` counts as empty for `purpose` (see the table above).
template <EmptyFor purpose, class M>
bool IsEmpty(const M& value) {
  constexpr MemberKind kind = KindOf<M>();
  if constexpr (kind == MemberKind::kOptional) {
    return !value.has_value();
  } else if constexpr (kind == MemberKind::kText || kind == MemberKind::kList ||
                       kind == MemberKind::kMap) {
    return value.empty();
  } else if constexpr (kind == MemberKind::kRawJson) {
    return purpose != EmptyFor::kRequired && value.empty();
  } else if constexpr (kind == MemberKind::kBool) {
    return !value;
  } else if constexpr (kind == MemberKind::kNumber) {
    return value == M{};
  } else if constexpr (kind == MemberKind::kQuantity) {
    return purpose == EmptyFor::kMerge && value.IsZero();
  } else if constexpr (kind == MemberKind::kTime) {
    return (purpose == EmptyFor::kUpdate || purpose == EmptyFor::kMerge) && value.IsZero();
  } else {  // a record
    if constexpr (purpose != EmptyFor::kYamlOmit) {
      return false;
    } else {
      bool empty = true;
      ForEachField<M>([&](const auto& field) {
        if (!field.Has(kNoYaml) && !IsEmpty<EmptyFor::kYamlOmit>(field.Of(value))) empty = false;
      });
      return empty;
    }
  }
}

}  // namespace quellith::v1
