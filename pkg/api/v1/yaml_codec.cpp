#include "pkg/api/v1/yaml_codec.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/json_text.h"

namespace quellith::v1::yaml_codec {
namespace {

// Parses the quantity under `key` of a map of scalars, when present.
void ReadQuantityKey(const std::map<std::string, std::string>& values, const char* key,
                     std::optional<Quantity>& into) {
  auto it = values.find(key);
  if (it == values.end()) return;
  auto parsed = Quantity::Parse(it->second);
  if (!parsed)
    throw DecodeError(fmt::format("parse yaml {} params failed: {}", key, parsed.error()));
  into = *parsed;
}

}  // namespace

void WriteText(YAML::Emitter& out, const std::string& v) {
  // Invalid UTF-8 is replaced here, one U+FFFD per byte as the JSON writer
  // does: the emitter's own replacement takes a lead byte and the bytes
  // that follow it as one, so the YAML and JSON forms would disagree.
  const std::string text = json_text::ReplaceInvalidUtf8(v);
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  if (control) out << YAML::DoubleQuoted;
  out << text;
}
void WriteKey(YAML::Emitter& out, const std::string& key) {
  out << YAML::Key;
  // A reader refuses implicit keys of 1024 characters or more as written,
  // and escapes can make a key up to ten times longer than its bytes.
  if (key.size() >= 100) out << YAML::LongKey;
  WriteText(out, key);
}
void Write(YAML::Emitter& out, const std::string& v) { WriteText(out, v); }
void Write(YAML::Emitter& out, bool v) { out << v; }
void Write(YAML::Emitter& out, double v) {
  std::string text;
  json_text::AppendDouble(text, v);
  out << text;
}
void Write(YAML::Emitter& out, const Quantity& v) { out << v.String(); }
void Write(YAML::Emitter& out, const Time& v) { out << v.RFC3339(); }

namespace {

// Emits a JSON value. JSON strings stay double-quoted, so that "1" or "true"
// is read back as text, not as a number or a truth value. `depth` counts the
// levels of the content opened so far.
void EmitJson(YAML::Emitter& out, const json_codec::Json& value, int depth) {
  using Json = json_codec::Json;
  if ((value.is_object() || value.is_array()) && ++depth > kMaxYamlContentDepth) {
    throw DecodeError(fmt::format("content nests deeper than {} levels", kMaxYamlContentDepth));
  }
  switch (value.type()) {
    case Json::value_t::object:
      out << YAML::BeginMap;
      for (const auto& [key, item] : value.items()) {
        WriteKey(out, key);
        out << YAML::Value;
        EmitJson(out, item, depth);
      }
      out << YAML::EndMap;
      return;
    case Json::value_t::array:
      out << YAML::BeginSeq;
      for (const auto& item : value) EmitJson(out, item, depth);
      out << YAML::EndSeq;
      return;
    case Json::value_t::null:
      out << YAML::Null;
      return;
    case Json::value_t::string:
      out << YAML::DoubleQuoted
          << json_text::ReplaceInvalidUtf8(value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_float: {
      std::string text;
      json_text::AppendDouble(text, value.get<double>());
      out << text;
      return;
    }
    default:  // integers and booleans
      out << value.dump();
      return;
  }
}

}  // namespace

void Write(YAML::Emitter& out, const RawJson& v) {
  if (v.empty()) {
    out << YAML::Null;
  } else {
    // Read with the JSON reader, whose limits the text already met: the
    // YAML parser has lower ones (keys of 1024 bytes, about 500 levels).
    EmitJson(out, json_codec::Parse(v.text), 0);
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
  const double read = n.as<double>();
  // YAML spells infinities and NaN (.inf, .nan), JSON cannot: such a value
  // would be written as 0 and not read back as it was.
  if (!std::isfinite(read)) {
    throw DecodeError(
        fmt::format("yaml: line {}: {} is not a finite number", n.Mark().line + 1, n.Scalar()));
  }
  v = read;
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
    auto as_json = n.Tag() == "!" ? Result<std::string>() : CanonicalJson(scalar);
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

namespace {

// Follows the parser's events and weighs every node as its text would be
// with every alias expanded.
class DocumentBounds : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Finish(anchor, 1, 0); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    Finish(anchor, 1 + value.size(), 0);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (open_anchors_.contains(anchor)) {
      throw DecodeError(Where(mark) + "an alias refers to a node that contains it");
    }
    auto it = done_.find(anchor);
    if (it == done_.end()) return;  // the parser refuses unknown aliases itself
    const auto [weight, height] = it->second;
    expanded_ += weight;
    if (expanded_ > kMaxYamlAliasExpansion) {
      throw DecodeError(Where(mark) + fmt::format("aliases expand to more than {} bytes",
                                                  kMaxYamlAliasExpansion));
    }
    if (static_cast<int>(open_.size()) + height > kMaxYamlDepth) TooDeep(mark);
    Finish(0, weight, height);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Node {
    YAML::anchor_t anchor = 0;
    uint64_t weight = 1;
    int height = 1;  // levels of containers, this one included
  };

  static std::string Where(const YAML::Mark& mark) {
    return fmt::format("read yaml failed, line {}, column {}: ", mark.line + 1, mark.column + 1);
  }
  [[noreturn]] static void TooDeep(const YAML::Mark& mark) {
    throw DecodeError(Where(mark) + fmt::format("nesting deeper than {} levels", kMaxYamlDepth));
  }

  void Open(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (static_cast<int>(open_.size()) >= kMaxYamlDepth) TooDeep(mark);
    open_.push_back(Node{anchor});
    if (anchor != 0) open_anchors_.insert(anchor);
  }
  void Close() {
    if (open_.empty()) return;
    const Node node = open_.back();
    open_.pop_back();
    if (node.anchor != 0) open_anchors_.erase(node.anchor);
    Finish(node.anchor, node.weight, node.height);
  }
  // A node is complete: remember it under its anchor, add it to its parent.
  void Finish(YAML::anchor_t anchor, uint64_t weight, int height) {
    if (anchor != 0) done_[anchor] = {weight, height};
    if (open_.empty()) return;
    open_.back().weight += weight;
    open_.back().height = std::max(open_.back().height, height + 1);
  }

  std::vector<Node> open_;
  std::unordered_set<YAML::anchor_t> open_anchors_;
  std::unordered_map<YAML::anchor_t, std::pair<uint64_t, int>> done_;
  uint64_t expanded_ = 0;
};

}  // namespace

void CheckDocumentBounds(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentBounds bounds;
  parser.HandleNextDocument(bounds);
}

}  // namespace quellith::v1::yaml_codec
