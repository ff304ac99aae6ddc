#include "pkg/api/v1/json_codec.h"

namespace quellith::v1::json_codec {

void AppendValue(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {  // std::map: sorted keys
        if (!first) out += ',';
        first = false;
        json_text::AppendString(out, key);
        out += ':';
        AppendValue(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i != 0) out += ',';
        AppendValue(out, value[i]);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      json_text::AppendString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_float:
      json_text::AppendDouble(out, value.get<double>());
      return;
    default:
      out += value.dump();
      return;
  }
}

std::string KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

void Mismatch(const Json& value, std::string_view want) {
  std::string detail = ": cannot read ";
  detail += value.is_number() ? value.dump() : KindName(value);
  detail += " as ";
  detail += want;
  throw DecodeError(detail);
}

const Json* FindKey(const Json& object, std::string_view key) {
  auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (json_text::EqualsFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

namespace {
thread_local bool scalar_texts = false;
}  // namespace

ScalarTextsScope::ScalarTextsScope() : previous_(scalar_texts) { scalar_texts = true; }
ScalarTextsScope::~ScalarTextsScope() { scalar_texts = previous_; }

void Read(const Json& j, std::string& v) {
  if (j.is_null()) return;
  if (scalar_texts && (j.is_number() || j.is_boolean())) {
    v = j.dump();
    return;
  }
  if (!j.is_string()) Mismatch(j, "string");
  v = j.get_ref<const std::string&>();
}

void Read(const Json& j, bool& v) {
  if (j.is_null()) return;
  if (!j.is_boolean()) Mismatch(j, "bool");
  v = j.get<bool>();
}

void Read(const Json& j, double& v) {
  if (j.is_null()) return;
  if (!j.is_number()) Mismatch(j, "number");
  v = j.get<double>();
}

void Read(const Json& j, Quantity& v) {
  if (j.is_null()) return;
  std::string text;
  if (j.is_string()) {
    text = j.get_ref<const std::string&>();
  } else if (j.is_number()) {
    text = j.dump();
  } else {
    Mismatch(j, "quantity");
  }
  auto parsed = Quantity::Parse(text);
  if (!parsed) throw DecodeError(": " + parsed.error());
  v = *parsed;
}

void Read(const Json& j, Time& v) {
  if (j.is_null()) return;
  if (!j.is_string()) Mismatch(j, "date-time");
  auto parsed = Time::ParseRFC3339(j.get_ref<const std::string&>());
  if (!parsed) throw DecodeError(": " + parsed.error());
  v = *parsed;
}

void Read(const Json& j, RawJson& v) {
  v.text.clear();
  if (!j.is_null()) AppendValue(v.text, j);
}

namespace {

constexpr int kMaxDepth = json_text::kMaxNesting;

// True when arrays and objects in `text` nest deeper than kMaxDepth
// (brackets inside strings do not count).
bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Json Parse(std::string_view text) {
  if (NestsTooDeep(text)) throw DecodeError(": exceeded max depth");
  // The parser takes a NUL byte for the end of the input, so that a value
  // followed by a NUL and anything at all would be read as the value alone.
  // No valid JSON text holds a raw NUL (inside strings it must be escaped).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw DecodeError(": syntax error at byte " + std::to_string(nul + 1) +
                      ": invalid character NUL");
  }
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw DecodeError(std::string(": ") + e.what());
  }
}

std::string DescribeDecodeError(const DecodeError& error) {
  std::string_view text = error.what();
  const size_t colon = text.find(": ");
  std::string_view path = text.substr(0, colon);
  std::string_view detail = colon == std::string_view::npos ? text : text.substr(colon + 2);
  if (!path.empty() && path[0] == '.') path.remove_prefix(1);
  std::string out = "json: ";
  if (!path.empty()) {
    out += "field ";
    out += path;
    out += ": ";
  }
  out += detail;
  return out;
}

}  // namespace quellith::v1::json_codec

namespace quellith::v1 {

Result<std::string> CanonicalJson(std::string_view text) {
  try {
    std::string out;
    json_codec::AppendValue(out, json_codec::Parse(text));
    return out;
  } catch (const json_codec::DecodeError& e) {
    return std::unexpected(json_codec::DescribeDecodeError(e));
  }
}

}  // namespace quellith::v1
