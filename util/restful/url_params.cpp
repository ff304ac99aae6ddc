#include "util/restful/url_params.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "pkg/api/v1/json_text.h"
#include "util/restful/url.h"

namespace quellith::restful {
namespace {

// Shortest round-trip text; scientific when the decimal exponent is below -4
// or at least 6 (two exponent digits at least: "1e+06", "2.5e-07").
std::string FormatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  auto sci = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, sci.ptr);
  const size_t e = text.find('e');
  const int exponent = std::stoi(text.substr(e + 1));
  if (exponent < -4 || exponent >= 6) return text;
  auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr);
}

Result<Url> ParseBase(std::string_view base) {
  auto url = ParseUrl(base);
  if (!url) return std::unexpected(fmt::format("invalid base URL: {}", url.error()));
  return url;
}

}  // namespace

ParamValue::ParamValue(double value) : texts_{FormatFloat(value)} {}

Result<std::string> GenUrlWithParamsMap(std::string_view base,
                                        const std::map<std::string, ParamValue>& params) {
  if (params.empty()) return std::string(base);
  auto url = ParseBase(base);
  if (!url) return ErrorOf(url);
  QueryValues query = ParseQuery(url->query);
  for (const auto& [key, value] : params) {
    if (key.empty()) return std::unexpected(std::string("empty parameter key"));
    // Texts go as a JSON body would carry them, invalid UTF-8 replaced:
    // stored names hold none, so a name looked up here matches the record
    // that a body with the same text created.
    const std::string written_key = v1::json_text::ReplaceInvalidUtf8(key);
    std::vector<std::string> texts;
    for (const auto& text : value.Texts()) texts.push_back(v1::json_text::ReplaceInvalidUtf8(text));
    bool too_long = written_key.size() > kMaxParamLength;
    for (const auto& text : texts) too_long = too_long || text.size() > kMaxParamLength;
    if (too_long) return std::unexpected(fmt::format("parameter too long, key={}", key));
    if (texts.empty()) {
      query.erase(written_key);
    } else {
      query[written_key] = std::move(texts);
    }
  }
  url->query = EncodeQuery(query);
  return url->String();
}

Result<std::string> GenUrlWithParamsStrings(std::string_view base,
                                            const std::vector<std::string>& items) {
  if (items.empty()) return std::string(base);
  QueryValues query;
  for (const auto& item : items) {
    const size_t eq = item.find('=');
    const bool two_parts = eq != std::string::npos && item.find('=', eq + 1) == std::string::npos;
    if (!two_parts || eq == 0 || eq + 1 == item.size()) {
      return std::unexpected(
          fmt::format("generate new url failed, input param=\"{}\" format error, please input like "
                      "\"key=value\"",
                      item));
    }
    query[item.substr(0, eq)] = {item.substr(eq + 1)};
  }
  auto url = ParseBase(base);
  if (!url) return ErrorOf(url);
  url->query = EncodeQuery(query);
  return url->String();
}

}  // namespace quellith::restful
