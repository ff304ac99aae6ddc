// The YAML form of every record: the field list's YAML keys (or the record's
// default, see YamlKeys in fields.h), empty values and all-empty records left out.
// Instantiated for this package's records in records_yaml.cpp; other packages use
// yaml_codec.h and QL_YAML_INSTANTIATE.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quellith::v1 {

// The YAML text of a value. Never throws.
template <class T>
std::string ToYaml(const T& value);

// Reads a YAML document into `out`. Fails with the YAML library's error text
// or a field reader's message.
template <class T>
std::expected<void, std::string> FromYamlInto(std::string_view text, T& out);

template <class T>
std::expected<T, std::string> FromYaml(std::string_view text) {
  T value{};
  auto read = FromYamlInto(text, value);
  if (!read) return std::unexpected(std::move(read.error()));
  return value;
}

}  // namespace quellith::v1
