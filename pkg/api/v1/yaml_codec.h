// Definitions of the record YAML codec declared in yaml.h. Include only from
// source files: it pulls in yaml-cpp.
//
// Exceptions (DecodeError, the library's own) are thrown only inside this
// codec and caught by its entry points, which return error values: no
// exception leaves the codec (docs/errors.md).
#pragma once

#include <yaml-cpp/yaml.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/empty.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/api/v1/yaml.h"
#include "util/result/result.h"

namespace quellith::v1::yaml_codec {

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The YAML key of a field: its own, else its record's default (the JSON key
// or the member name in lower case).
template <class F>
std::string KeyOf(const F& field) {
  if (!field.yaml.empty()) return std::string(field.yaml);
  if constexpr (YamlKeysOf<typename F::owner_type>() == YamlKeys::kJsonKey) {
    return std::string(field.json);
  }
  std::string key(field.name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// ---- writing

// Writes a text as a plain scalar where that reads back unchanged, else
// double-quoted and escaped (control characters such as a carriage return,
// which a plain scalar would keep raw and the reader could take for a line
// break, or a terminal would act on). Bytes that are no valid UTF-8 are
// written as U+FFFD, one per byte, as the JSON writer does; noncharacters
// (U+FFFF, U+FDD0, ...) are kept, escaped in a double-quoted text, as JSON
// keeps them.
void WriteText(YAML::Emitter& out, const std::string& v);
// Writes a map key as WriteText does; keys of 100 bytes or more (counted
// after invalid bytes are replaced) are written
// as explicit ("? ") keys, since a YAML reader refuses implicit keys of 1024
// characters or more, escapes included.
void WriteKey(YAML::Emitter& out, const std::string& key);
void Write(YAML::Emitter& out, const std::string& v);
void Write(YAML::Emitter& out, bool v);
void Write(YAML::Emitter& out, double v);
void Write(YAML::Emitter& out, const Quantity& v);
void Write(YAML::Emitter& out, const Time& v);
void Write(YAML::Emitter& out, const RawJson& v);
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void Write(YAML::Emitter& out, T v) {
  out << v;
}
template <class T>
void Write(YAML::Emitter& out, const std::optional<T>& v);
template <class T>
void Write(YAML::Emitter& out, const std::vector<T>& v);
template <class V>
void Write(YAML::Emitter& out, const std::map<std::string, V>& v);
template <Record T>
void Write(YAML::Emitter& out, const T& v);

template <class T>
void Write(YAML::Emitter& out, const std::optional<T>& v) {
  if (v) {
    Write(out, *v);
  } else {
    out << YAML::Null;
  }
}

template <class T>
void Write(YAML::Emitter& out, const std::vector<T>& v) {
  out << YAML::BeginSeq;
  for (const auto& item : v) Write(out, item);
  out << YAML::EndSeq;
}

template <class V>
void Write(YAML::Emitter& out, const std::map<std::string, V>& v) {
  out << YAML::BeginMap;
  for (const auto& [key, value] : v) {
    WriteKey(out, key);
    out << YAML::Value;
    Write(out, value);
  }
  out << YAML::EndMap;
}

template <Record T>
void WriteFields(YAML::Emitter& out, const T& record) {
  ForEachField<T>([&](const auto& field) {
    if (field.Has(kNoYaml)) return;
    const auto& value = field.Of(record);
    using M = std::decay_t<decltype(value)>;
    if constexpr (Record<M>) {
      if (field.Has(kInlineYaml)) {
        WriteFields(out, value);
        return;
      }
    }
    if (!field.Has(kAlways) && IsEmpty<EmptyFor::kYamlOmit>(value)) return;
    out << YAML::Key << KeyOf(field) << YAML::Value;
    Write(out, value);
  });
}

template <Record T>
void Write(YAML::Emitter& out, const T& v) {
  out << YAML::BeginMap;
  WriteFields(out, v);
  out << YAML::EndMap;
}

// ---- reading

// Refuses a document whose aliases form a cycle, expand to more than
// kMaxYamlAliasExpansion, or whose nesting (aliases expanded) exceeds
// kMaxYamlDepth; throws DecodeError naming the place. Reads only the first
// document, as YAML::Load does.
void CheckDocumentBounds(const std::string& text);

void Read(const YAML::Node& n, std::string& v);
void Read(const YAML::Node& n, bool& v);
void Read(const YAML::Node& n, double& v);
void Read(const YAML::Node& n, Quantity& v);
void Read(const YAML::Node& n, Time& v);
void Read(const YAML::Node& n, RawJson& v);
// Amounts and device classes are read as maps of scalars, quantity by
// quantity; a nested value (such as a devices list) fails the read.
void Read(const YAML::Node& n, ResourceSets& v);
void Read(const YAML::Node& n, DeviceInfo& v);
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void Read(const YAML::Node& n, T& v) {
  if (n.IsNull()) return;
  v = n.as<T>();
}
template <class T>
void Read(const YAML::Node& n, std::optional<T>& v);
template <class T>
void Read(const YAML::Node& n, std::vector<T>& v);
template <class V>
void Read(const YAML::Node& n, std::map<std::string, V>& v);
template <Record T>
void Read(const YAML::Node& n, T& v);

template <class T>
void Read(const YAML::Node& n, std::optional<T>& v) {
  if (n.IsNull()) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  Read(n, *v);
}

template <class T>
void Read(const YAML::Node& n, std::vector<T>& v) {
  v.clear();
  if (n.IsNull()) return;
  if (!n.IsSequence()) throw YAML::TypedBadConversion<std::vector<T>>(n.Mark());
  v.resize(n.size());
  for (size_t i = 0; i < n.size(); ++i) Read(n[i], v[i]);
}

template <class V>
void Read(const YAML::Node& n, std::map<std::string, V>& v) {
  if (n.IsNull()) return;
  if (!n.IsMap()) throw YAML::TypedBadConversion<std::map<std::string, V>>(n.Mark());
  for (const auto& item : n) Read(item.second, v[item.first.as<std::string>()]);
}

template <Record T>
void ReadFields(const YAML::Node& n, T& record) {
  ForEachField<T>([&](const auto& field) {
    if (field.Has(kNoYaml)) return;
    auto& value = field.Of(record);
    using M = std::decay_t<decltype(value)>;
    if constexpr (Record<M>) {
      if (field.Has(kInlineYaml)) {
        ReadFields(n, value);
        return;
      }
    }
    const YAML::Node item = n[KeyOf(field)];
    if (item.IsDefined()) Read(item, value);
  });
}

template <Record T>
void Read(const YAML::Node& n, T& v) {
  if (n.IsNull()) return;
  if (!n.IsMap()) throw YAML::TypedBadConversion<T>(n.Mark());
  ReadFields(n, v);
}

}  // namespace quellith::v1::yaml_codec

namespace quellith::v1 {

template <class T>
Result<std::string> ToYaml(const T& value) {
  try {
    YAML::Emitter out;
    yaml_codec::Write(out, value);
    if (!out.good()) return std::unexpected("write yaml failed, " + out.GetLastError());
    return std::string(out.c_str()) + "\n";
  } catch (const std::exception& e) {
    return std::unexpected(std::string("write yaml failed, ") + e.what());
  }
}

template <class T>
Outcome FromYamlInto(std::string_view text, T& out) {
  try {
    const std::string document(text);
    yaml_codec::CheckDocumentBounds(document);
    yaml_codec::Read(YAML::Load(document), out);
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quellith::v1

#define QL_YAML_INSTANTIATE(T)                                              \
  template quellith::Result<std::string> quellith::v1::ToYaml<T>(const T&); \
  template quellith::Outcome quellith::v1::FromYamlInto<T>(std::string_view, T&)
