// Declarative field lists: the one description of a record's members that
// drives its JSON and YAML forms, its table columns, the update rule, the
// validators and the path updater.
//
// A record declares, inside its own body:
//
//   struct Owner {
//     using Self = Owner;
//     std::string JobName;
//     int TaskNums = 0;
//     static constexpr auto Fields() {
//       return std::tuple{QL_FIELD(JobName, "jobName"),
//                         QL_FIELD(TaskNums, "taskNums").Always()};
//     }
//   };
//
// Fields are visited in declaration order, which is also the JSON key order.
//
// YAML keys: a field's key is its .Yaml("...") when given, else the record's
// default: the member's name in lower case, or, for a record that declares
//   static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
// the field's JSON key. So .Yaml() appears only where a key differs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quellith::v1 {

enum FieldFlag : unsigned {
  kAlways = 1u << 0,      // JSON: written even when the value is empty
  kInlineJson = 1u << 1,  // embedded record whose JSON keys stand at the parent's level
  kInlineYaml = 1u << 2,  // embedded record whose YAML keys stand at the parent's level
  kNoJson = 1u << 3,      // not part of the JSON form
  kNoYaml = 1u << 4,      // not part of the YAML form
  kRequired = 1u << 5,    // validator: non-empty, or present when it may be absent
  // Table columns (see util/db/schema.h):
  kPrimaryKey = 1u << 6,      // the row number: primary key, filled by the store on insert
  kIndex = 1u << 7,           // the column has an index
  kUnique = 1u << 8,          // the column has a unique index
  kSecret = 1u << 9,          // statement logs show "***" instead of the value
  kInlineColumns = 1u << 10,  // embedded record whose columns stand in the parent's table
};

// Where a record's YAML keys come from when a field names none.
enum class YamlKeys { kLowerCaseName, kJsonKey };

template <class Owner, class Member>
struct Field {
  using owner_type = Owner;
  using member_type = Member;

  Member Owner::*member;
  std::string_view name;  // the member's name, as validator reports show it
  std::string_view json;  // JSON key
  unsigned flags = 0;
  std::string_view yaml{};    // YAML key; empty means the record's default (see YamlKeys)
  std::string_view column{};  // table column; empty means not a column
  std::string_view
      column_type{};  // SQL type of the column; empty means chosen by the member's type
  int min_len = -1;   // validator: minimum length of a text, -1 = none
  int max_len = -1;   // validator: maximum length of a text, -1 = none

  constexpr Field Always() const { return With(kAlways); }
  constexpr Field Inline() const { return With(kInlineJson | kInlineYaml); }
  constexpr Field InlineJson() const { return With(kInlineJson); }
  constexpr Field NoJson() const { return With(kNoJson); }
  constexpr Field NoYaml() const { return With(kNoYaml); }
  constexpr Field Required() const { return With(kRequired); }
  constexpr Field Yaml(std::string_view key) const {
    Field f = *this;
    f.yaml = key;
    return f;
  }
  constexpr Field Column(std::string_view col) const {
    Field f = *this;
    f.column = col;
    return f;
  }
  // Table column modifiers: .Column("ip").Index(), .Column("id").PrimaryKey(),
  // .Column("token").Secret(), .Column("nodes").ColumnType("longtext").
  constexpr Field PrimaryKey() const { return With(kPrimaryKey); }
  constexpr Field Index() const { return With(kIndex); }
  constexpr Field Unique() const { return With(kUnique); }
  constexpr Field Secret() const { return With(kSecret); }
  constexpr Field InlineColumns() const { return With(kInlineColumns); }
  constexpr Field ColumnType(std::string_view sql_type) const {
    Field f = *this;
    f.column_type = sql_type;
    return f;
  }
  constexpr Field Length(int min, int max) const {
    Field f = *this;
    f.min_len = min;
    f.max_len = max;
    return f;
  }
  constexpr bool Has(unsigned flag) const { return (flags & flag) != 0; }

  Member& Of(Owner& owner) const { return owner.*member; }
  const Member& Of(const Owner& owner) const { return owner.*member; }

 private:
  constexpr Field With(unsigned flag) const {
    Field f = *this;
    f.flags |= flag;
    return f;
  }
};

template <class Owner, class Member>
constexpr Field<Owner, Member> MakeField(Member Owner::*member, std::string_view name,
                                         std::string_view json) {
  return Field<Owner, Member>{member, name, json};
}

#define QL_FIELD(member, json) ::quellith::v1::MakeField(&Self::member, #member, json)

// A record is a type with a field list.
template <class T>
concept Record = requires {
  T::Fields();
};

// The default YAML key source of record T.
template <class T>
constexpr YamlKeys YamlKeysOf() {
  if constexpr (requires { T::kYamlKeys; }) {
    return T::kYamlKeys;
  } else {
    return YamlKeys::kLowerCaseName;
  }
}

// Calls fn(field) for every field of T, in declaration order.
template <Record T, class Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, T::Fields());
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

}  // namespace quellith::v1
