// Fixed error texts of the path updater.
#pragma once

#include <string>
#include <string_view>

namespace quellith::pathstruct::detail {

std::string NullRecordError();                         // v interface must be ...
std::string InvalidFieldError(std::string_view name);  // invalid field: %s
std::string RecoverError(std::string_view fault);      // Recover from panic, ...
std::string TypeMismatchError(std::string_view expected, std::string_view got);
std::string SliceTypeMismatchError(std::string_view element, std::string_view got);
std::string MapTypeMismatchError(std::string_view element, std::string_view got);
std::string DeleteValueTypeError(std::string_view kind);
std::string MergeTypeError(std::string_view field_type, std::string_view got);
std::string MergeKindError(std::string_view field_type);
// A map key that is not valid UTF-8: it would reach JSON as U+FFFD and
// collapse into another key.
std::string InvalidUtf8KeyError(std::string_view key);
std::string NotARecordFault(std::string_view type, std::string_view segment);
inline constexpr std::string_view kIndexOutOfRangeCannotDelete =
    "index out of range, cannot delete";
inline constexpr std::string_view kIndexOutOfRange = "index out of range";

}  // namespace quellith::pathstruct::detail
