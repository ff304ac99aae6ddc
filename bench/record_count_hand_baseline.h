// The baseline of the record-count benchmark only: the hand-written
// scanner that counted task records before the counter became a handler
// on the JSON library's events. Kept here, out of every program, so that
// the benchmark measures the counter against it in the same run.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/result/result.h"

namespace quellith::bench {

// The number of entries of the JSON list that `data` holds as one JSON
// string literal (white space may follow it); the list may be null, its
// entries objects or null. One pass, no allocation, every byte checked as
// the JSON parser checks it; nesting deeper than 1,024 levels fails.
// Unlike the counter it does not check that each entry decodes as a task
// record (field types), so it does a little less work than the counter.
Result<size_t> HandScannerCount(std::string_view data);

}  // namespace quellith::bench
