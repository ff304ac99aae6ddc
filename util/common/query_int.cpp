#include "util/common/query_int.h"

#include <fmt/format.h>

#include <charconv>

#include "util/result/echo.h"

namespace quellith::util {

Result<int64_t> ParseQueryInt(std::string_view text) {
  const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::string_view digits = text.substr(sign);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(fmt::format("parsing \"{}\": invalid syntax", Echo(text)));
  }
  // from_chars takes a leading '-' but not a '+'.
  const std::string_view number = text[0] == '+' ? digits : text;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) {
    return std::unexpected(fmt::format("parsing \"{}\": value out of range", Echo(text)));
  }
  return value;
}

}  // namespace quellith::util
