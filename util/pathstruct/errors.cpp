#include "util/pathstruct/errors.h"

#include <fmt/core.h>

#include "pkg/api/v1/json_text.h"
#include "util/result/echo.h"

namespace quellith::pathstruct::detail {

std::string NullRecordError() { return "v interface must be a non-null structure pointer"; }

std::string InvalidFieldError(std::string_view name) {
  return fmt::format("invalid field: {}", Echo(name));
}

std::string RecoverError(std::string_view fault) {
  return fmt::format("Recover from panic, which update struct field by path, error: {}", fault);
}

std::string TypeMismatchError(std::string_view expected, std::string_view got) {
  return fmt::format("type mismatch: expected {}, got {}", expected, got);
}

// The comma before "got" is a full-width comma (U+FF0C) in both texts below;
// clients match these texts as they are.
std::string SliceTypeMismatchError(std::string_view element, std::string_view got) {
  return fmt::format("slice type mismatch: expected slice elem type {}\uFF0Cgot value type {}",
                     element, got);
}

std::string MapTypeMismatchError(std::string_view element, std::string_view got) {
  return fmt::format(
      "type mismatch: expected map key type string, value type {}\uFF0Cgot key type string, "
      "value type {}",
      element, got);
}

std::string DeleteValueTypeError(std::string_view kind) {
  return fmt::format("delete value type error={}, please input string or slice type.", kind);
}

std::string MergeTypeError(std::string_view field_type, std::string_view got) {
  return fmt::format("merge failed, value of type {} cannot merge into {}", got, field_type);
}

std::string MergeKindError(std::string_view field_type) {
  return fmt::format("merge failed, only records, maps and lists merge, not {}", field_type);
}

std::string InvalidUtf8KeyError(std::string_view key) {
  // The key's invalid bytes shown as \xNN, so that the message itself is
  // valid text.
  std::string shown;
  for (size_t i = 0; i < key.size();) {
    const size_t valid = v1::json_text::ValidPrefixLength(key.substr(i));
    shown.append(key.substr(i, valid));
    i += valid;
    if (i < key.size()) {
      shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(key[i]));
      ++i;
    }
  }
  return fmt::format("map key \"{}\" is not valid UTF-8 text, refused", Echo(shown));
}

std::string NotARecordFault(std::string_view type, std::string_view segment) {
  return fmt::format("field {} looked up in a value of type {}, which has no fields", segment,
                     type);
}

}  // namespace quellith::pathstruct::detail
