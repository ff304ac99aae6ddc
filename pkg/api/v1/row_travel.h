// The check that keeps a stored row whole between programs: every sync (the
// agent's, the scheduler's, the leader's between API servers) moves rows as
// their JSON, so a column without a JSON key would stay on the node that
// stores it. Each row declaration is followed by
//   static_assert(EveryColumnTravels<DBTask>());
// and a column added without a JSON key (or hidden from JSON) stops the
// build there.
#pragma once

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

}  // namespace quellith::v1
