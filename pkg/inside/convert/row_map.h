// Objects to table rows and back, driven by the field lists of both.
//
// A row field is paired with the object field that has the same JSON key:
// for an API object (kind, metadata, spec, status) a field of one of its
// parts, for any other record one of its own fields; a key found nowhere
// there is looked for one level down, in the fields of a record-valued
// field (a device's `Vender` keeps the row's "factory" and "product"). So a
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
// (a record, list, map, raw JSON or an optional of one) holds the stored text
// of the value (see StoredText); any other pair is copied. Writing leaves a
// row field absent when the object's value is empty or lies in an absent
// record (unless the rule keeps it); reading leaves the object's field as it
// is when the row's is absent, and makes the absent record a value lies in.
// Fields are moved in the object's field order, so the first of several
// unreadable texts reported is the first in the object.
//
// The build stops when a row field finds no object field (or more than one
// at the same depth), and when an object field is neither stored (itself, or
// every field of it when it is a record) nor listed in kNotStored: a new
// field cannot be dropped silently.
#pragma once

#include <array>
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
#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::convert {

enum RowFlag : unsigned {
  kRowOnly = 1u << 0,  // the row's own (its number, a column derived for lookups): no object field
  kKeepEmpty = 1u << 1,        // written even when the object's value is empty
  kNotCompared = 1u << 2,      // plays no part in whether a posted row differs from the stored one
  kLenientRead = 1u << 3,      // an unreadable text is logged and the object's field left empty
  kNullWhenEmpty = 1u << 4,    // an empty value is written as the text null, which reads as none
  kEmptyTextIsNone = 1u << 5,  // a present empty text reads as no value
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

// How a value that a row keeps as text is written and read: its JSON text.
// A kind of value with a text of its own specialises it; kReadNeverFails
// says that any text reads.
template <class T>
struct StoredText {
  static constexpr bool kReadNeverFails = false;
  // The text, or none to leave the row's field absent.
  static Result<std::optional<std::string>> Write(const T& value) noexcept {
    auto text = v1::ToJsonNoThrow<T>(value);
    if (!text) return ErrorOf(text);
    return std::optional<std::string>(std::move(*text));
  }
  static Result<T> Read(std::string_view text) noexcept { return v1::FromJsonNoThrow<T>(text); }
};

// Raw JSON (an action's content) is stored as the text itself when it is a
// JSON string and as its canonical JSON otherwise; null is no text. Content
// that is not JSON at all is refused. A stored text reads back as JSON when
// it is JSON (null giving none), else as the JSON string of the text: a
// stored text does not say which of the two it was, so any text reads.
template <>
struct StoredText<v1::RawJson> {
  static constexpr bool kReadNeverFails = true;
  static Result<std::optional<std::string>> Write(const v1::RawJson& value) noexcept {
    const std::string& content = value.text;
    if (!content.empty() && content.front() == '"') {
      auto text = v1::FromJsonNoThrow<std::string>(content);
      if (!text) return ErrorOf(text);
      return std::optional<std::string>(std::move(*text));
    }
    auto json = v1::CanonicalJson(content);
    if (!json) return ErrorOf(json);
    if (*json == "null") return std::optional<std::string>();
    return std::optional<std::string>(std::move(*json));
  }
  static Result<v1::RawJson> Read(std::string_view text) noexcept {
    auto json = v1::CanonicalJson(text);
    if (json) return v1::RawJson{*json == "null" ? std::string() : std::move(*json)};
    auto quoted = v1::ToJsonNoThrow(std::string(text));
    if (!quoted) return ErrorOf(quoted);
    return v1::RawJson{std::move(*quoted)};
  }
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

template <class FieldT>
using MemberOf = typename std::decay_t<FieldT>::member_type;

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

// A row field with no object field to pair: hidden from the row's JSON or
// inlined into it (its bookkeeping block), or the row's own.
template <class Rules, class RowField>
constexpr bool Unpaired(const RowField& field) {
  return field.Has(v1::kNoJson) || field.json.empty() ||
         (RuleOf<Rules>(field.json).flags & kRowOnly) != 0;
}

template <class Rules>
constexpr std::string_view ObjectKey(std::string_view row_key) {
  const RowRule rule = RuleOf<Rules>(row_key);
  return rule.object.empty() ? row_key : rule.object;
}

// Where an object field is: the field indices from the object down (`depth`
// of them), its level below where the search starts (1: a field of a part or
// of a plain record, 2: a field of one of those fields), and how many fields
// of the key the search found at that level.
struct Place {
  int depth = 0;
  int index[3] = {-1, -1, -1};
  int level = 0;
  int matches = 0;
};

constexpr bool SamePath(const Place& a, const Place& b) {
  return a.depth == b.depth && a.index[0] == b.index[0] && a.index[1] == b.index[1] &&
         a.index[2] == b.index[2];
}

// Object field order: a path before another when its first differing index is
// smaller, a field before the fields within it.
constexpr bool PathBefore(const Place& a, const Place& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.index[i] != b.index[i]) return a.index[i] < b.index[i];
  }
  return false;
}

// Calls fn(element) for every element of a tuple, in order.
template <class Tuple, class Fn>
constexpr void ForEachIn(const Tuple& tuple, Fn&& fn) {
  std::apply([&](const auto&... element) { (fn(element), ...); }, tuple);
}

// Calls fn(field, place) for every field of record R, below `base`.
template <class R, class Fn>
constexpr void VisitFieldsOf(const Place& base, Fn& fn) {
  int index = 0;
  ForEachIn(R::Fields(), [&](const auto& field) {
    Place here = base;
    here.index[here.depth++] = index++;
    ++here.level;
    fn(field, here);
  });
}

// Calls fn(field, place) for every object field a row field may pair with,
// in the object's field order: the fields of the object's parts (or of the
// object itself when it has none) and, right after each of those that holds
// a record, the fields of that record.
template <class Object, class Fn>
constexpr void ForEachCandidate(Fn&& fn) {
  auto with_nested = [&](const auto& field, const Place& here) {
    fn(field, here);
    using Held = UnwrapT<MemberOf<decltype(field)>>;
    if constexpr (v1::Record<Held>) VisitFieldsOf<Held>(here, fn);
  };
  if constexpr (v1::kIsObject<Object>) {
    int part_index = 0;
    ForEachIn(Object::Fields(), [&](const auto& part) {
      using Part = MemberOf<decltype(part)>;
      Place base;
      base.index[0] = part_index++;
      base.depth = 1;
      if constexpr (v1::Record<Part>) VisitFieldsOf<Part>(base, with_nested);
    });
  } else {
    VisitFieldsOf<Object>(Place{}, with_nested);
  }
}

// The object field of a key: the one at the lowest level that has it.
template <class Object>
constexpr Place Locate(std::string_view key) {
  Place best;
  ForEachCandidate<Object>([&](const auto& field, const Place& here) {
    if (field.json != key) return;
    if (best.matches == 0 || here.level < best.level) {
      best = here;
      best.matches = 1;
    } else if (here.level == best.level) {
      ++best.matches;
    }
  });
  return best;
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

// Where each row field's object field is (an empty place for a row field
// that pairs with none). Each place is located once here, so the pairing
// check below costs row fields times object fields instead of locating
// every row field again for every object field.
template <class Rules, class Row>
inline constexpr auto kRowPlaces = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<Place, sizeof...(I)>{Link<Rules, Row, I>::kPlace...};
}
(std::make_index_sequence<std::tuple_size_v<decltype(Row::Fields())>>{});

// Whether some row field pairs with the object field at `place`.
template <class Rules, class Row>
constexpr bool PairedWithRow(const Place& place) {
  for (const Place& found : kRowPlaces<Rules, Row>) {
    if (found.matches == 1 && SamePath(found, place)) return true;
  }
  return false;
}

// Every field of the object is paired with a row field or listed as not
// stored; a record-valued field may instead have every field of it paired.
template <class Rules, class Row>
constexpr bool EveryObjectFieldStored() {
  bool stored = true;
  bool parent_covered = true;
  ForEachCandidate<typename Rules::Object>([&](const auto& field, const Place& here) {
    const bool covered = NotStored<Rules>(field.json) || PairedWithRow<Rules, Row>(here);
    if (here.level == 1) {
      parent_covered = covered;
      if (!covered && !v1::Record<UnwrapT<MemberOf<decltype(field)>>>) stored = false;
    } else if (!parent_covered && !covered) {
      stored = false;
    }
  });
  return stored;
}

// The value at `P` below record R: a pointer to it, null when it lies in an
// absent record.
template <Place P, int D, class R>
auto ValueIn(const R& record) {
  const auto& value = std::get<P.index[D]>(R::Fields()).Of(record);
  using M = std::decay_t<decltype(value)>;
  if constexpr (D + 1 == P.depth) {
    return &value;
  } else if constexpr (v1::IsOptional<M>::value) {
    using Pointer = decltype(ValueIn<P, D + 1>(std::declval<const typename M::value_type&>()));
    if (!value) return Pointer{nullptr};
    return ValueIn<P, D + 1>(*value);
  } else {
    return ValueIn<P, D + 1>(value);
  }
}

// The value at `P` below record R, for setting: absent records on the way
// are made.
template <Place P, int D, class R>
auto& ValueIn(R& record) {
  auto& value = std::get<P.index[D]>(R::Fields()).Of(record);
  using M = std::decay_t<decltype(value)>;
  if constexpr (D + 1 == P.depth) {
    return value;
  } else if constexpr (v1::IsOptional<M>::value) {
    if (!value) value.emplace();
    return ValueIn<P, D + 1>(*value);
  } else {
    return ValueIn<P, D + 1>(value);
  }
}

// The object's part (or own field) that a paired link lies in.
template <class L>
constexpr std::string_view TopKey() {
  return std::get<L::kPlace.index[0]>(L::Object::Fields()).json;
}

template <class L>
using ObjectMember = std::remove_cvref_t<decltype(*ValueIn<L::kPlace, 0>(
    std::declval<const typename L::Object&>()))>;
template <class L>
using RowMember = typename decltype(L::kColumn)::member_type;
template <class L>
using ValueOf = UnwrapT<ObjectMember<L>>;

// The row keeps the stored text of the object's value.
template <class L>
inline constexpr bool kAsText =
    std::is_same_v<UnwrapT<RowMember<L>>, std::string> && !std::is_same_v<ValueOf<L>, std::string>;

// The fixed text before the codec's error when a stored text of a T cannot
// be read: the converters' texts for the values they have always read.
template <class T>
constexpr std::string_view ReadError() {
  if constexpr (std::is_same_v<T, v1::ResourceSets>) {
    return "convert string to resources failed, ";
  } else if constexpr (std::is_same_v<T, v1::ResourcesUtil>) {
    return "";  // the codec's own text, as node utilization has always been reported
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

// Writes the object's value into the row's field. `write_empty` writes an
// empty value whatever the rule says (an absent optional stays absent).
template <class L>
Outcome WriteField(const typename L::Object& object, RowMember<L>& cell,
                   std::string_view write_error, bool write_empty = false) {
  const auto* value = ValueIn<L::kPlace, 0>(object);
  if (value == nullptr) return {};
  if (v1::IsEmpty<v1::EmptyFor::kJsonOmit>(*value)) {
    if constexpr ((L::kRule.flags & kNullWhenEmpty) != 0) {
      static_assert(kAsText<L>, "only a row text can hold null");
      cell = std::string("null");
      return {};
    }
    if (!write_empty && !(L::kRule.flags & kKeepEmpty)) return {};
  }
  if constexpr (kAsText<L>) {
    const ValueOf<L>* held = nullptr;
    if constexpr (v1::IsOptional<ObjectMember<L>>::value) {
      if (!*value) return {};
      held = &**value;
    } else {
      held = value;
    }
    auto text = StoredText<ValueOf<L>>::Write(*held);
    if (!text) return std::unexpected(std::string(write_error) + text.error().text());
    if (*text) cell = std::move(**text);
  } else {
    static_assert(std::is_assignable_v<RowMember<L>&, const ObjectMember<L>&>,
                  "a row field cannot hold its object field's value");
    cell = *value;
  }
  return {};
}

// The text `stored` is the text null.
inline bool IsNullText(std::string_view stored) {
  auto json = v1::CanonicalJson(stored);
  return json && *json == "null";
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
  if constexpr (kAsText<L>) {
    if ((L::kRule.flags & kEmptyTextIsNone) && stored.empty()) return {};
    auto read = StoredText<ValueOf<L>>::Read(stored);
    if (!read) {
      const std::string_view wrap =
          L::kRule.read_error.empty() ? ReadError<ValueOf<L>>() : L::kRule.read_error;
      std::string error = std::string(wrap) + read.error().text();
      if (!(L::kRule.flags & kLenientRead)) return std::unexpected(std::move(error));
      log::Error("{}", error);
      return {};
    }
    if ((L::kRule.flags & kNullWhenEmpty) && IsNullText(stored)) return {};
    ValueIn<L::kPlace, 0>(object) = std::move(*read);
  } else {
    ValueIn<L::kPlace, 0>(object) = stored;
  }
  return {};
}

// The value a row field stands for, for comparing: the empty value for an
// absent or empty text, the text itself (as the error) when it cannot be read.
template <class L>
auto ComparedValue(const RowMember<L>& cell) {
  using Column = RowMember<L>;
  if constexpr (kAsText<L>) {
    using Value = ValueOf<L>;
    std::string_view text;
    if constexpr (v1::IsOptional<Column>::value) {
      if (cell) text = *cell;
    } else {
      text = cell;
    }
    if (text.empty()) return Result<Value>(Value{});
    auto read = StoredText<Value>::Read(text);
    if (!read) return Result<Value>(std::unexpected(std::string(text)));
    return read;
  } else if constexpr (v1::IsOptional<Column>::value) {
    return cell.value_or(typename Column::value_type{});
  } else {
    return cell;
  }
}

// The row's field indices in the order of their object fields (the row's
// own last).
template <class Rules, class Row>
consteval auto LinkOrder() {
  constexpr std::size_t kCount = std::tuple_size_v<decltype(Row::Fields())>;
  constexpr auto kPlaces = kRowPlaces<Rules, Row>;
  // Paired fields in object order (an insertion sort keeps equal places in
  // row order), the row's own after them.
  const auto before = [&](std::size_t a, std::size_t b) {
    if (kPlaces[a].depth == 0 || kPlaces[b].depth == 0) {
      return kPlaces[b].depth == 0 && kPlaces[a].depth != 0;
    }
    return PathBefore(kPlaces[a], kPlaces[b]);
  };
  std::array<std::size_t, kCount> order{};
  for (std::size_t i = 0; i < kCount; ++i) {
    std::size_t at = i;
    while (at > 0 && before(i, order[at - 1])) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = i;
  }
  return order;
}

template <class Rules, class Row, class Fn>
constexpr void ForEachLink(Fn&& fn) {
  constexpr auto kOrder = LinkOrder<Rules, Row>();
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    (fn.template operator()<Link<Rules, Row, kOrder[J]>>(), ...);
  }
  (std::make_index_sequence<kOrder.size()>{});
}

template <class Rules, class Row>
constexpr void CheckPairs() {
  static_assert(EveryObjectFieldStored<Rules, Row>(),
                "an object field is neither paired with a row field nor listed in kNotStored");
}

// Whether reading the row can fail: only a stored text whose reader may
// refuse it can.
template <class Rules, class Row>
consteval bool ReadCannotFail() {
  bool cannot_fail = true;
  ForEachLink<Rules, Row>([&]<class L>() {
    if constexpr (!L::kUnpaired) {
      if constexpr (kAsText<L>) {
        if (!StoredText<ValueOf<L>>::kReadNeverFails && !(L::kRule.flags & kLenientRead)) {
          cannot_fail = false;
        }
      }
    }
  });
  return cannot_fail;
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

// Reads the row's paired fields into `object`, in the object's field order.
// The first text that cannot be read fails it with its read error and the
// codec's cause (a lenient field's is logged instead); `object` may then be
// partly set.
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

// How ComparedPartToRow writes empty values.
enum class EmptyValues {
  kAsRules,  // as ObjectToRow does: left out unless the rule keeps them
  kWritten,  // written, so that they replace the stored ones
};

// The row of the fields of the object's part `part` ("spec", "status") that
// take part in comparing rows (see SameRows), as an update of that part
// writes them; every other field of the row keeps its default (unset, which
// the table's update rule leaves as stored). Fails as ObjectToRow does.
template <class Rules, class Row>
Result<Row> ComparedPartToRow(const typename Rules::Object& object, std::string_view part,
                              EmptyValues empties) {
  rowmap::CheckPairs<Rules, Row>();
  Row row{};
  Outcome written;
  rowmap::ForEachLink<Rules, Row>([&]<class L>() {
    if constexpr (!L::kUnpaired && !(L::kRule.flags & kNotCompared)) {
      if (!written || rowmap::TopKey<L>() != part) return;
      written = rowmap::WriteField<L>(object, L::kColumn.Of(row), Rules::kWriteError,
                                      empties == EmptyValues::kWritten);
    }
  });
  if (!written) return ErrorOf(written);
  return row;
}

// Reads a row that cannot fail to read (the build checks it: no stored text
// whose reader may refuse it) into `object`.
template <class Rules, class Row>
void ReadInfallibleRow(const Row& row, typename Rules::Object& object) {
  static_assert(rowmap::ReadCannotFail<Rules, Row>(),
                "a stored text of this row may fail to read: use RowToObject");
  // Nothing in this row can fail to read (checked above).
  (void)RowToObject<Rules>(row, object);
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
      if (!same || (!part.empty() && rowmap::TopKey<L>() != part)) return;
      same =
          rowmap::ComparedValue<L>(L::kColumn.Of(a)) == rowmap::ComparedValue<L>(L::kColumn.Of(b));
    }
  });
  return same;
}

}  // namespace quellith::convert
