// The JSON codec of every record: compact text, record fields in declaration
// order, map keys sorted, <, > and & written as \u003c, \u003e and \u0026,
// invalid UTF-8 replaced. Reading ignores unknown keys, accepts null for any
// field and matches keys exactly first, then without regard to case.
//
// These templates are instantiated for the records of this package in
// records_json_*.cpp; a package with records of its own includes json_codec.h in a
// source file and instantiates them there (QL_JSON_INSTANTIATE).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::v1 {

// The JSON text of a value. There is no failure of its own (invalid UTF-8
// is replaced); only running out of memory throws (std::bad_alloc).
template <class T>
std::string ToJson(const T& value);

// Reads a JSON text into `out`, overwriting the fields the text names.
// Fails with the codec's error text (which names the offending field) on
// malformed JSON or a value of the wrong kind, and with "json: exceeded max
// depth" on arrays and objects nested deeper than 1000 levels; `out` may then
// be partly set.
template <class T>
Outcome FromJsonInto(std::string_view text, T& out);

// Reads a JSON text into a fresh value.
template <class T>
Result<T> FromJson(std::string_view text) {
  T value{};
  auto read = FromJsonInto(text, value);
  if (!read) return ErrorOf(read);
  return value;
}

// Re-writes any JSON text in the codec's canonical compact form (object keys
// sorted, same escaping). Fails on malformed JSON and on nesting deeper than
// 1000 levels.
Result<std::string> CanonicalJson(std::string_view text);

}  // namespace quellith::v1
