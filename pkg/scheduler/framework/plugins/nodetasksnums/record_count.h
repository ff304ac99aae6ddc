// Counts the records of a listing's reply data without building them: a
// node may run many tasks and the scheduler asks every fit node for every
// job, while only their number counts.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/result/result.h"

namespace quellith::scheduler::plugins {

// The number of task records of the JSON list that `data` holds as JSON
// text, the way the API server sends listing data: one JSON string literal
// (white space may follow it) whose content is the list. The list may be
// null (no records); its entries must be null or objects that decode as
// task records (v1::DBTask): every member the record codec would read
// (the exact key, else the first key that matches without regard to case)
// is null or of its field's type, texts as strings and counts as integers
// in range; other members may hold anything.
//
// The literal is decoded once, into one buffer (the parser's fastest input
// is contiguous bytes), and the list inside it is read by events (the JSON
// library's SAX parser), so no record is built: each member is matched to
// its field once, and each record keeps a few bits per field while it is
// read. Failures need no second reading.
//
// Fails with "reply data is not a JSON text" when `data` is not such a
// literal, and with "not a list of records" when its content is not such a
// list, or nests deeper than 1,024 levels.
Result<size_t> CountListedRecords(std::string_view data);

}  // namespace quellith::scheduler::plugins
