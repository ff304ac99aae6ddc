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

// Reads the first document of a YAML text into `out` through its JSON form:
// the document becomes JSON (mappings objects, sequences arrays) and is read
// by the JSON codec, so keys match as JSON keys do (exactly first, then
// without regard to case) and unknown keys are ignored. A quoted scalar is
// text; a plain one is null (~, null, empty), true or false, or a number
// only where the number's JSON text is the scalar as written, else text; and
// a field that holds text takes any plain scalar as written (0123 stays
// "0123", true stays "true"). Fails with the YAML reader's error, "read yaml
// failed, <cause>" for hostile aliases or nesting (see yaml.h), or the JSON
// codec's error naming the field.
template <class T>
Outcome FromYamlDocumentInto(std::string_view yaml, T& out);

template <class T>
Result<T> FromYamlDocument(std::string_view yaml) {
  T value{};
  auto read = FromYamlDocumentInto(yaml, value);
  if (!read) return ErrorOf(read);
  return value;
}

// Lays out a compact JSON text of this codec with an indent of two blanks
// per level (a blank after each colon, empty objects and arrays kept as {}
// and []), as a details view shows a record. Text inside strings is kept.
std::string IndentJson(std::string_view compact);

// Re-writes any JSON text in the codec's canonical compact form (object keys
// sorted, same escaping). Fails on malformed JSON and on nesting deeper than
// 1000 levels.
Result<std::string> CanonicalJson(std::string_view text);

}  // namespace quellith::v1
