// The names of the path updater's operations, apart from the updater itself:
// code that only maps words onto operations need not compile the updater.
#pragma once

#include <string>
#include <string_view>

namespace quellith::pathstruct {

// The operation's name: "set", "add", "merge" or "delete"; any other text
// changes nothing.
using Operation = std::string;
inline constexpr std::string_view kOperationSet = "set";
inline constexpr std::string_view kOperationAdd = "add";
inline constexpr std::string_view kOperationMerge = "merge";
inline constexpr std::string_view kOperationDelete = "delete";

}  // namespace quellith::pathstruct
