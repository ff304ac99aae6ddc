// The check that keeps a stored row whole between programs: every sync (the
// agent's, the scheduler's, the leader's between API servers) moves rows as
// their JSON, so a column without a JSON key would stay on the node that
// stores it. Each row declaration is followed by
//   static_assert(EveryColumnTravels<DBTask>());
// and a column added without a JSON key (or hidden from JSON) stops the
// build there.
//
// A program that reads a row into a record of its own (the networking
// daemon keeps a peer's action as it was sent, so that a damaged one can be
// judged rather than fail the decode) states after that record
//   static_assert(ReadsEveryKeyOf<ActionRecord, DBNetworkingAction>());
// and a key added to the row but not to the reader stops the build there.
#pragma once

#include <string_view>
#include <type_traits>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/model.h"

namespace quellith::v1 {

// True when every column of row record T (its embedded column blocks
// included) has a JSON key and is part of the JSON form. The bookkeeping
// block (Model) is the store's own: each store fills it itself, so a row may
// hide it.
template <Record T>
consteval bool EveryColumnTravels() {
  bool travels = true;
  ForEachField<T>([&](const auto& field) {
    using M = typename std::decay_t<decltype(field)>::member_type;
    if constexpr (std::is_same_v<M, Model>) {
      return;
    } else if constexpr (Record<M>) {
      if (field.Has(kInlineColumns) && (field.Has(kNoJson) || !EveryColumnTravels<M>())) {
        travels = false;
      }
    } else {
      if (!field.column.empty() && (field.Has(kNoJson) || field.json.empty())) travels = false;
    }
  });
  return travels;
}

// True when record T reads the JSON key `key`: a field of T (or of a block
// T embeds at its own JSON level) has that key and is part of the JSON form.
// constexpr rather than consteval: its callers pass it a key read from a
// lambda's parameter, and a compiler that does not let consteval propagate
// into that lambda (GCC 12) refuses such a call to a consteval function.
// It is only ever evaluated inside the checks below, which are consteval.
template <Record T>
constexpr bool ReadsJsonKey(std::string_view key) {
  bool reads = false;
  ForEachField<T>([&](const auto& field) {
    using M = typename std::decay_t<decltype(field)>::member_type;
    if (field.Has(kNoJson)) return;
    if constexpr (Record<M>) {
      if (field.Has(kInlineJson)) {
        if (ReadsJsonKey<M>(key)) reads = true;
        return;
      }
    }
    if (field.json == key) reads = true;
  });
  return reads;
}

// True when reader record Reader reads every JSON key that row record Row
// writes (the keys of blocks Row embeds at its own JSON level included), so
// that nothing a peer sends of the row is dropped by the reader. The reader
// may read a value in another type (a time as its text, a kind as a plain
// integer); only the keys are compared.
template <Record Reader, Record Row>
consteval bool ReadsEveryKeyOf() {
  bool reads = true;
  ForEachField<Row>([&](const auto& field) {
    using M = typename std::decay_t<decltype(field)>::member_type;
    if (field.Has(kNoJson)) return;
    if constexpr (Record<M>) {
      if (field.Has(kInlineJson)) {
        if (!ReadsEveryKeyOf<Reader, M>()) reads = false;
        return;
      }
    }
    if (!field.json.empty() && !ReadsJsonKey<Reader>(field.json)) reads = false;
  });
  return reads;
}

}  // namespace quellith::v1
