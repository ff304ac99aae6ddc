#include "pkg/api/v1/yaml_codec.h"

#include <fmt/format.h>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_text.h"

namespace quellith::v1::yaml_codec {
namespace {

// Parses the quantity under `key` of a map of scalars, when present.
void ReadQuantityKey(const std::map<std::string, std::string>& values, const char* key,
                     std::optional<Quantity>& into) {
  auto it = values.find(key);
  if (it == values.end()) return;
  auto parsed = Quantity::Parse(it->second);
  if (!parsed) throw DecodeError(fmt::format("parse yaml {} params failed: {}", key, parsed.error()));
  into = *parsed;
}

}  // namespace

void Write(YAML::Emitter& out, const std::string& v) { out << v; }
void Write(YAML::Emitter& out, bool v) { out << v; }
void Write(YAML::Emitter& out, double v) {
  std::string text;
  json_text::AppendDouble(text, v);
  out << text;
}
void Write(YAML::Emitter& out, const Quantity& v) { out << v.String(); }
void Write(YAML::Emitter& out, const Time& v) { out << v.RFC3339(); }

namespace {

// Emits a node loaded from JSON text. JSON strings (quoted scalars) stay
// quoted, so that "1" or "true" is read back as text, not as a number or a
// truth value.
void EmitJsonNode(YAML::Emitter& out, const YAML::Node& n) {
  if (n.IsMap()) {
    out << YAML::BeginMap;
    for (const auto& item : n) {
      out << YAML::Key << item.first.Scalar() << YAML::Value;
      EmitJsonNode(out, item.second);
    }
    out << YAML::EndMap;
  } else if (n.IsSequence()) {
    out << YAML::BeginSeq;
    for (const auto& item : n) EmitJsonNode(out, item);
    out << YAML::EndSeq;
  } else if (n.IsNull()) {
    out << YAML::Null;
  } else if (n.Tag() == "!") {
    out << YAML::DoubleQuoted << n.Scalar();
  } else {
    out << n.Scalar();
  }
}

}  // namespace

void Write(YAML::Emitter& out, const RawJson& v) {
  if (v.empty()) {
    out << YAML::Null;
  } else {
    EmitJsonNode(out, YAML::Load(v.text));  // JSON is a subset of YAML
  }
}

void Read(const YAML::Node& n, std::string& v) {
  if (n.IsNull()) return;
  v = n.as<std::string>();
}
void Read(const YAML::Node& n, bool& v) {
  if (n.IsNull()) return;
  v = n.as<bool>();
}
void Read(const YAML::Node& n, double& v) {
  if (n.IsNull()) return;
  v = n.as<double>();
}
void Read(const YAML::Node& n, Quantity& v) {
  if (n.IsNull()) return;
  auto parsed = Quantity::Parse(n.as<std::string>());
  if (!parsed) throw DecodeError(parsed.error());
  v = *parsed;
}
void Read(const YAML::Node& n, Time& v) {
  if (n.IsNull()) return;
  auto parsed = Time::Parse(n.as<std::string>());
  if (!parsed) throw DecodeError(parsed.error());
  v = *parsed;
}
// JSON text of a YAML node: plain scalars that read as JSON numbers, booleans
// or null keep that meaning, every other scalar is a string.
void AppendNodeAsJson(std::string& out, const YAML::Node& n) {
  if (n.IsMap()) {
    std::map<std::string, YAML::Node> sorted;
    for (const auto& item : n) sorted.emplace(item.first.as<std::string>(), item.second);
    out += '{';
    bool first = true;
    for (const auto& [key, value] : sorted) {
      if (!first) out += ',';
      first = false;
      json_text::AppendString(out, key);
      out += ':';
      AppendNodeAsJson(out, value);
    }
    out += '}';
  } else if (n.IsSequence()) {
    out += '[';
    for (size_t i = 0; i < n.size(); ++i) {
      if (i != 0) out += ',';
      AppendNodeAsJson(out, n[i]);
    }
    out += ']';
  } else if (n.IsNull()) {
    out += "null";
  } else {
    const std::string& scalar = n.Scalar();
    auto as_json = n.Tag() == "!" ? std::expected<std::string, std::string>() : CanonicalJson(scalar);
    if (as_json && !as_json->empty() && (*as_json)[0] != '"' && (*as_json)[0] != '{' &&
        (*as_json)[0] != '[') {
      out += *as_json;
    } else {
      json_text::AppendString(out, scalar);
    }
  }
}

void Read(const YAML::Node& n, RawJson& v) {
  v.text.clear();
  if (!n.IsNull()) AppendNodeAsJson(v.text, n);
}

void Read(const YAML::Node& n, ResourceSets& v) {
  if (n.IsNull()) return;
  const auto values = n.as<std::map<std::string, std::string>>();
  ReadQuantityKey(values, "cpu", v.CPU);
  ReadQuantityKey(values, "memory", v.Memory);
  ReadQuantityKey(values, "storage", v.Storage);
}

void Read(const YAML::Node& n, DeviceInfo& v) {
  if (n.IsNull()) return;
  const auto values = n.as<std::map<std::string, std::string>>();
  ReadQuantityKey(values, "core", v.Core);
  ReadQuantityKey(values, "deviceMemory", v.DeviceMemory);
}

}  // namespace quellith::v1::yaml_codec
