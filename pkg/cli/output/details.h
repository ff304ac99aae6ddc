// The details view of the describe commands: one record as indented JSON or
// as YAML, both made from the record's JSON form.
#pragma once

#include <iosfwd>
#include <string_view>

#include "pkg/api/v1/json.h"
#include "util/result/result.h"

namespace quellith::cli::output {

inline constexpr const char* kUnsupportedFormat =
    "Unsupport output format, you can input --help params to get details.";

// Prints "\n<text>\n" on `out`, the text being, for `format`:
//   "json": the JSON text indented by two blanks (record fields in their
//           declared order, map keys sorted, <, > and & escaped);
//   "yaml": the JSON form written as block YAML, every mapping's keys sorted.
// Any other format, in any case, fails with kUnsupportedFormat and prints
// nothing; a YAML writer failure gives "convert struct to yaml error: <cause>\n".
Outcome PrintOutputDetails(std::string_view format, std::string_view record_json,
                           std::ostream& out);

// The same for a record, through its JSON codec (ToJson<T> is instantiated
// by the record's package).
template <class T>
Outcome PrintRecordDetails(std::string_view format, const T& record, std::ostream& out) {
  return PrintOutputDetails(format, v1::ToJson(record), out);
}

}  // namespace quellith::cli::output
