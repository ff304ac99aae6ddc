// Condition maps of table queries and deletions.
//
// A table's Get takes Conditions (key -> a text, a list of texts, a truth
// value or an integer); its Delete takes DeleteConditions (key -> text).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quellith::db {

using CondValue = std::variant<std::string, std::vector<std::string>, bool, int64_t>;
using Conditions = std::map<std::string, CondValue, std::less<>>;
using DeleteConditions = std::map<std::string, std::string, std::less<>>;

// A value in its default text form: a text unchanged, a list as its items
// between square brackets separated by blanks, true/false, a decimal.
std::string FormatCondValue(const CondValue& value);

// "Unsupport params <key>=<value>".
std::string UnsupportedParam(std::string_view key, const CondValue& value);

}  // namespace quellith::db
