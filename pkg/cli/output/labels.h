// The Labels cell of the list tables: which of a record's labels the
// label filters of -l/-L matched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::cli::output {

// Every label "key=value" (in its own case) whose lower-cased key or value
// contains the lower-cased `word`, in key order.
std::vector<std::string> ContainsInMap(std::string_view word, const v1::Labels& labels);

// The Labels cell of one record for the filter items in use (each
// "key=value", "key=" for any value, or a bare word): nullopt when there are
// no items or the record has no labels (the row then has no cell);
// otherwise the matches joined by ",", possibly empty:
//   - "key=value" matches the record's label with exactly that key and
//     value, "key=" the label with that key (keys compare exactly); a later
//     item with the same key replaces an earlier one;
//   - a bare word matches as ContainsInMap, words in item order;
//   - key items come first, in key order, then the words' matches; repeats
//     are dropped, keeping each text's first place.
// An item with more than one "=" fails with
// "input labels params error, label=<item> format error.", but only for a
// record that has labels.
Result<std::optional<std::string>> PrintExistLables(const std::vector<std::string>& items,
                                                    const v1::Labels& labels);

}  // namespace quellith::cli::output
