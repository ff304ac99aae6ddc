#include "pkg/api/v1/yaml_codec.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

// U+FDD0..U+FDEF and the last two code points of every plane.
bool IsNoncharacter(char32_t code) {
  return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

// U+2028 and U+2029, which YAML 1.1 readers take for line breaks, in a
// plain scalar and in a quoted one alike.
bool IsLineSeparator(char32_t code) { return code == 0x2028 || code == 0x2029; }

// A scalar's finished text.
struct Verbatim {
  std::string text;
  friend std::ostream& operator<<(std::ostream& out, const Verbatim& v) { return out << v.text; }
};

// The double-quoted YAML form of a valid UTF-8 text, every control
// character, byte order mark and noncharacter (which JSON keeps) written as
// an escape.
std::string QuotedWithEscapes(std::string_view text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto [code, length, valid] = json_text::DecodeAt(text, i);
    if (code == '"' || code == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(code);
    } else if (code < 0x20 || (code >= 0x7F && code <= 0xA0) || code == 0xFEFF ||
               IsNoncharacter(code) || IsLineSeparator(code)) {
      quoted += code <= 0xFFFF ? fmt::format("\\u{:04X}", static_cast<uint32_t>(code))
                               : fmt::format("\\U{:08X}", static_cast<uint32_t>(code));
    } else {
      quoted.append(text.substr(i, length));
    }
    i += length;
  }
  quoted += '"';
  return quoted;
}

// Writes a text already cleared of invalid UTF-8, double-quoted when
// `quoted` or when it holds a control character, which a plain scalar would
// keep raw (a reader could take a carriage return for a line break, a
// terminal showing the text would act on an escape).
void WriteValidText(YAML::Emitter& out, const std::string& text, bool quoted) {
  bool control = false;
  for (size_t i = 0; i < text.size();) {
    const auto [code, length, valid] = json_text::DecodeAt(text, i);
    // The emitter turns noncharacters into U+FFFD and writes DEL and the
    // line and paragraph separators raw even in a quoted text: such texts
    // are quoted here.
    if (IsNoncharacter(code) || code == 0x7F || IsLineSeparator(code)) {
      // The emitter's integer path streams the value as it stands (its
      // place, indentation and key form still the emitter's).
      out.WriteIntegralType(Verbatim{QuotedWithEscapes(text)});
      return;
    }
    control = control || code < 0x20 || (code >= 0x80 && code <= 0x9F);
    i += length;
  }
  if (quoted || control) out << YAML::DoubleQuoted;
  out << text;
}

}  // namespace

void WriteText(YAML::Emitter& out, const std::string& v) {
  // Invalid UTF-8 is replaced here, one U+FFFD per byte as the JSON writer
  // does: the emitter's own replacement takes a lead byte and the bytes
  // that follow it as one, so the YAML and JSON forms would disagree.
  WriteValidText(out, json_text::ReplaceInvalidUtf8(v), false);
}
void WriteKey(YAML::Emitter& out, const std::string& key) {
  out << YAML::Key;
  // A reader refuses implicit keys of 1024 characters or more as written,
  // and escapes can make a key up to ten times longer than its bytes. The
  // length is the written text's, so that a key that grows past the mark
  // when invalid bytes are replaced has one form on every pass.
  const std::string text = json_text::ReplaceInvalidUtf8(key);
  if (text.size() >= 100) out << YAML::LongKey;
  WriteValidText(out, text, false);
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
      WriteValidText(out, json_text::ReplaceInvalidUtf8(value.get_ref<const std::string&>()), true);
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
