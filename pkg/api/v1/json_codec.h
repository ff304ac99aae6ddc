// Definitions of the record JSON codec declared in json.h. Include only from
// source files: it pulls in nlohmann-json.
//
// Exceptions (DecodeError, the library's own) are thrown only inside this
// codec and caught by its entry points, which return error values: no
// exception leaves the codec (docs/errors.md).
#pragma once

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/empty.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_text.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/raw_json.h"
#include "util/result/result.h"

namespace quellith::v1::json_codec {

using Json = nlohmann::json;

// Thrown inside the codec only; the entry points turn it into an error value.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- writing

void AppendValue(std::string& out, const Json& value);  // canonical text of a parsed value

inline void Write(std::string& out, const std::string& v) { json_text::AppendString(out, v); }
inline void Write(std::string& out, bool v) { out += v ? "true" : "false"; }
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void Write(std::string& out, T v) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}
inline void Write(std::string& out, double v) { json_text::AppendDouble(out, v); }
inline void Write(std::string& out, const Quantity& v) { json_text::AppendString(out, v.String()); }
inline void Write(std::string& out, const Time& v) { json_text::AppendString(out, v.RFC3339()); }
inline void Write(std::string& out, const RawJson& v) { out += v.empty() ? "null" : v.text; }
template <class T>
void Write(std::string& out, const std::optional<T>& v);
template <class T>
void Write(std::string& out, const std::vector<T>& v);
template <class V>
void Write(std::string& out, const std::map<std::string, V>& v);
template <Record T>
void Write(std::string& out, const T& v);

template <class T>
void Write(std::string& out, const std::optional<T>& v) {
  if (v) {
    Write(out, *v);
  } else {
    out += "null";
  }
}

template <class T>
void Write(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i != 0) out += ',';
    Write(out, v[i]);
  }
  out += ']';
}

template <class V>
void Write(std::string& out, const std::map<std::string, V>& v) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : v) {
    if (!first) out += ',';
    first = false;
    json_text::AppendString(out, key);
    out += ':';
    Write(out, value);
  }
  out += '}';
}

template <Record T>
void WriteFields(std::string& out, const T& record, bool& first) {
  ForEachField<T>([&](const auto& field) {
    if (field.Has(kNoJson)) return;
    const auto& value = field.Of(record);
    using M = std::decay_t<decltype(value)>;
    if constexpr (Record<M>) {
      if (field.Has(kInlineJson)) {
        WriteFields(out, value, first);
        return;
      }
    }
    if (!field.Has(kAlways) && IsEmpty<EmptyFor::kJsonOmit>(value)) return;
    if (!first) out += ',';
    first = false;
    json_text::AppendString(out, field.json);
    out += ':';
    Write(out, value);
  });
}

template <Record T>
void Write(std::string& out, const T& v) {
  out += '{';
  bool first = true;
  WriteFields(out, v, first);
  out += '}';
}

// ---- reading

std::string KindName(const Json& value);
[[noreturn]] void Mismatch(const Json& value, std::string_view want);
// The member of an object named `key`: exact match first, then any case.
const Json* FindKey(const Json& object, std::string_view key);

void Read(const Json& j, std::string& v);
void Read(const Json& j, bool& v);
void Read(const Json& j, double& v);
void Read(const Json& j, Quantity& v);
void Read(const Json& j, Time& v);
void Read(const Json& j, RawJson& v);

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void Read(const Json& j, T& v) {
  if (j.is_null()) return;
  if (j.is_number_unsigned()) {
    const auto n = j.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) Mismatch(j, "a smaller integer");
    v = static_cast<T>(n);
    return;
  }
  if (j.is_number_integer()) {
    const auto n = j.get<int64_t>();
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
      Mismatch(j, "a smaller integer");
    v = static_cast<T>(n);
    return;
  }
  Mismatch(j, "integer");
}
template <class T>
void Read(const Json& j, std::optional<T>& v);
template <class T>
void Read(const Json& j, std::vector<T>& v);
template <class V>
void Read(const Json& j, std::map<std::string, V>& v);
template <Record T>
void Read(const Json& j, T& v);

template <class T>
void Read(const Json& j, std::optional<T>& v) {
  if (j.is_null()) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  Read(j, *v);
}

template <class T>
void Read(const Json& j, std::vector<T>& v) {
  if (j.is_null()) {
    v.clear();
    return;
  }
  if (!j.is_array()) Mismatch(j, "array");
  v.clear();
  v.resize(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    try {
      Read(j[i], v[i]);
    } catch (const DecodeError& e) {
      throw DecodeError("[" + std::to_string(i) + "]" + e.what());
    }
  }
}

template <class V>
void Read(const Json& j, std::map<std::string, V>& v) {
  if (j.is_null()) {
    v.clear();
    return;
  }
  if (!j.is_object()) Mismatch(j, "object");
  for (const auto& [key, item] : j.items()) {
    try {
      Read(item, v[key]);
    } catch (const DecodeError& e) {
      throw DecodeError("." + key + e.what());
    }
  }
}

template <Record T>
void ReadFields(const Json& object, T& record) {
  ForEachField<T>([&](const auto& field) {
    if (field.Has(kNoJson)) return;
    auto& value = field.Of(record);
    using M = std::decay_t<decltype(value)>;
    if constexpr (Record<M>) {
      if (field.Has(kInlineJson)) {
        ReadFields(object, value);
        return;
      }
    }
    const Json* item = FindKey(object, field.json);
    if (item == nullptr) return;
    try {
      Read(*item, value);
    } catch (const DecodeError& e) {
      throw DecodeError("." + std::string(field.json) + e.what());
    }
  });
}

template <Record T>
void Read(const Json& j, T& v) {
  if (j.is_null()) return;
  if (!j.is_object()) Mismatch(j, "object");
  ReadFields(j, v);
}

// Parses text with nlohmann; throws DecodeError with the parser's message.
Json Parse(std::string_view text);

// "json: field <path>: <what>" for an error thrown while reading.
std::string DescribeDecodeError(const DecodeError& error);

// The first document of a YAML text in JSON form, as FromYamlDocumentInto
// describes. Throws DecodeError or the YAML library's exception.
Json YamlDocumentToJson(std::string_view yaml);

// While one lives on this thread, a field that holds text also takes a
// number or a truth value, as its JSON text: the YAML reader's plain
// scalars. Only FromYamlDocumentInto opens one.
class ScalarTextsScope {
 public:
  ScalarTextsScope();
  ~ScalarTextsScope();
  ScalarTextsScope(const ScalarTextsScope&) = delete;
  ScalarTextsScope& operator=(const ScalarTextsScope&) = delete;

 private:
  bool previous_;
};

}  // namespace quellith::v1::json_codec

namespace quellith::v1 {

template <class T>
std::string ToJson(const T& value) {
  std::string out;
  json_codec::Write(out, value);
  return out;
}

template <class T>
Outcome FromJsonInto(std::string_view text, T& out) {
  try {
    json_codec::Read(json_codec::Parse(text), out);
    return {};
  } catch (const json_codec::DecodeError& e) {
    return std::unexpected(json_codec::DescribeDecodeError(e));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("json: ") + e.what());
  }
}

template <class T>
Outcome FromYamlDocumentInto(std::string_view yaml, T& out) {
  try {
    json_codec::Json document = json_codec::YamlDocumentToJson(yaml);
    json_codec::ScalarTextsScope texts;
    json_codec::Read(document, out);
    return {};
  } catch (const json_codec::DecodeError& e) {
    return std::unexpected(json_codec::DescribeDecodeError(e));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quellith::v1

// Instantiates the codec entry points for type T (use at namespace scope in
// exactly one source file per type).
#define QL_JSON_INSTANTIATE(T)                                                    \
  template std::string quellith::v1::ToJson<T>(const T&);                         \
  template quellith::Outcome quellith::v1::FromJsonInto<T>(std::string_view, T&); \
  template quellith::Outcome quellith::v1::FromYamlDocumentInto<T>(std::string_view, T&)
