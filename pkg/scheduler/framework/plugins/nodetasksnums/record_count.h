// Counts the records of a listing's reply data without building them: a
// node may run many tasks and the scheduler asks every fit node for every
// job, while only their number counts.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/result/result.h"

namespace quellith::scheduler::plugins {

// The number of entries of the JSON list that `data` holds as JSON text,
// the way the API server sends listing data: one JSON string literal
// (white space may follow it) whose content is the list. The list may be
// null (no records); its entries must be objects or null, each counting as
// one record, and anything may nest inside an object.
//
// One pass over `data` that allocates nothing (bar a number longer than
// 512 characters): the literal is decoded as it is read, and both the
// literal and the list inside it are checked as strictly as the JSON
// parser checks them (escapes and surrogate pairs, UTF-8, control
// characters, numbers and their range, literals, a byte order mark at the
// start of the list, nothing but white space after each value).
//
// Fails with "reply data is not a JSON text" when `data` is not such a
// literal, and with "not a list of records" when its content is not such a
// list, or nests deeper than 1,024 levels.
Result<size_t> CountListedRecords(std::string_view data);

}  // namespace quellith::scheduler::plugins
