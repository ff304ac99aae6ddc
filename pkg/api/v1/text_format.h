// Formatting of records in log lines and messages: `fmt::format("{}", x)`
// (and so log::Info("{}", x)) writes the record's String, its JSON text.
#pragma once

#include <fmt/core.h>

#include <string_view>

#include "pkg/api/v1/converters.h"

namespace quellith::v1 {

template <class T>
struct StringFormatter : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const T& value, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(String(value), ctx);
  }
};

}  // namespace quellith::v1

template <>
struct fmt::formatter<quellith::v1::ResourceSets>
    : quellith::v1::StringFormatter<quellith::v1::ResourceSets> {};
template <>
struct fmt::formatter<quellith::v1::ResourcesUtil>
    : quellith::v1::StringFormatter<quellith::v1::ResourcesUtil> {};
template <>
struct fmt::formatter<quellith::v1::Owner> : quellith::v1::StringFormatter<quellith::v1::Owner> {};
template <>
struct fmt::formatter<quellith::v1::ResourceAction>
    : quellith::v1::StringFormatter<quellith::v1::ResourceAction> {};
template <>
struct fmt::formatter<quellith::v1::Node> : quellith::v1::StringFormatter<quellith::v1::Node> {};
template <>
struct fmt::formatter<quellith::v1::NodeCommon>
    : quellith::v1::StringFormatter<quellith::v1::NodeCommon> {};
