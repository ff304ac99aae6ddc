// The YAML form of every record: the field list's YAML keys (or the record's
// default, see YamlKeys in fields.h), empty values and all-empty records left out.
// Instantiated for this package's records in records_yaml.cpp; other packages use
// yaml_codec.h and QL_YAML_INSTANTIATE.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::v1 {

// Content (a RawJson value) nests at most this deep in YAML, and a whole
// document at most kMaxYamlDepth levels: the YAML library refuses documents
// nested much deeper (about 500 levels), so the writer refuses what the
// reader could not read back.
inline constexpr int kMaxYamlContentDepth = 400;
inline constexpr int kMaxYamlDepth = 450;
// What aliases may add to a document, in bytes of expanded text (roughly):
// far more than any hand-written document shares, far less than a document
// of nested aliases ("billion laughs") could make of a few hundred bytes.
inline constexpr uint64_t kMaxYamlAliasExpansion = uint64_t{1} << 20;

// The YAML text of a value; every text reads back as it was written (texts
// holding control characters are double-quoted and escaped). Fails with
// "write yaml failed, <cause>" when the content nests deeper than
// kMaxYamlContentDepth or the YAML emitter reports an error. Never throws.
template <class T>
Result<std::string> ToYaml(const T& value);

// Reads a YAML document into `out`. Fails with the YAML library's error text
// or a field reader's message, and with "read yaml failed, <cause>" on an
// alias that refers to a node containing it, aliases that would expand to
// more than kMaxYamlAliasExpansion, or nesting (aliases expanded) deeper
// than kMaxYamlDepth.
template <class T>
Outcome FromYamlInto(std::string_view text, T& out);

// A JSON text written as YAML in block style, every mapping's keys in sorted
// order, as a details view shows a record in its JSON form. Texts are plain
// where that reads back as the same text, else quoted: a text that a YAML
// reader would take for a truth value, a number or null (true, 123, 0x1F,
// null, ~, the empty text) stays a text. Fails with the JSON codec's error
// for malformed JSON, or "write yaml failed, <cause>" for nesting deeper than
// kMaxYamlDepth.
Result<std::string> JsonToYaml(std::string_view json);

template <class T>
Result<T> FromYaml(std::string_view text) {
  T value{};
  auto read = FromYamlInto(text, value);
  if (!read) return ErrorOf(read);
  return value;
}

}  // namespace quellith::v1
