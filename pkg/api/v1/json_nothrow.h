// ToJson and FromJson for code that promises never to throw (the record
// converters and the record-to-row mapping): running out of memory, the one
// failure the codec throws, becomes an error value with the exception's
// text. Bad input fails as FromJson fails.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "pkg/api/v1/json.h"
#include "util/result/result.h"

namespace quellith::v1 {

template <class T>
Result<std::string> ToJsonNoThrow(const T& value) noexcept {
  try {
    return ToJson(value);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure"));
  }
}

template <class T>
Result<T> FromJsonNoThrow(std::string_view text) noexcept {
  try {
    return FromJson<T>(text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown failure"));
  }
}

}  // namespace quellith::v1
