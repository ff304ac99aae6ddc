#include "cmd/apiserver/app/router/common/conditions.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/raw_json.h"
#include "util/httpserver/request.h"
#include "util/log/log.h"
#include "util/restful/url_params.h"
#include "util/result/echo.h"

namespace quellith::router::common {
using JsonObject = std::map<std::string, v1::RawJson>;
using JsonList = std::vector<v1::RawJson>;
}  // namespace quellith::router::common
QL_JSON_INSTANTIATE(quellith::router::common::JsonObject);
QL_JSON_INSTANTIATE(quellith::router::common::JsonList);

namespace quellith::router::common {
namespace {

// The default text form of one JSON value given as canonical text.
std::string TextOf(const v1::RawJson& value) {
  const std::string& text = value.text;
  if (text.empty() || text == "null") return "<nil>";
  if (text.front() == '"') {
    auto decoded = v1::FromJson<std::string>(text);
    return decoded ? *decoded : text;
  }
  if (text == "true" || text == "false") return text;
  if (text.front() == '[' || text.front() == '{') return text;
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return text;
  return restful::ParamValue(number).Texts().front();
}

std::vector<std::string> TextsOf(const v1::RawJson& value) {
  if (!value.text.empty() && value.text.front() == '[') {
    auto items = v1::FromJson<JsonList>(value.text);
    if (items) {
      std::vector<std::string> texts;
      for (const v1::RawJson& item : *items) texts.push_back(TextOf(item));
      return texts;
    }
  }
  return {TextOf(value)};
}

void AppendWithoutRepeats(std::vector<std::string>& into, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    if (std::find(into.begin(), into.end(), value) == into.end()) into.push_back(value);
  }
}

bool NamesASecret(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view word : {"password", "passwd", "token", "secret", "verification", "code",
                                "credential", "authorization"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

Result<ConditionsParams> ConvertConditionsParams(
    const std::map<std::string, std::vector<std::string>>& query, std::string_view body) {
  ConditionsParams conditions;
  if (!body.empty()) {
    auto object = v1::FromJson<JsonObject>(body);
    if (!object) return std::unexpected("parse json params failed, " + object.error());
    for (const auto& [key, value] : *object) conditions[key] = TextsOf(value);
  }
  for (const auto& [key, values] : query) {
    auto found = conditions.find(key);
    if (found == conditions.end()) {
      AppendWithoutRepeats(conditions[key], values);
    } else {
      std::vector<std::string> merged;
      AppendWithoutRepeats(merged, found->second);
      AppendWithoutRepeats(merged, values);
      found->second = std::move(merged);
    }
  }
  if (log::V(5)) {
    log::Info("convert input json params to conditions params: {}",
              RedactedConditionsText(conditions));
  }
  return conditions;
}

Result<ConditionsParams> ConvertConditionsParams(const httpserver::Request& request) {
  return ConvertConditionsParams(request.query, request.body);
}

std::string UnsupportedParam(std::string_view key, const std::vector<std::string>& values) {
  std::string shown = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) shown += ' ';
    shown += NamesASecret(key) ? "***" : values[i];
  }
  shown += ']';
  return "Unsupport params " + Echo(key) + "=" + Echo(shown);
}

std::string RedactedConditionsText(const ConditionsParams& conditions) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, values] : conditions) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ":[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ' ';
      out += NamesASecret(key) ? "***" : values[i];
    }
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace quellith::router::common
