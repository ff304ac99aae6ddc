// YAML documents in their JSON form and back: the YAML reader of record
// files and the YAML view of records both go through the JSON codec, so that
// keys and values mean what they mean in JSON.
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/json_text.h"
#include "pkg/api/v1/yaml.h"
#include "pkg/api/v1/yaml_codec.h"

namespace quellith::v1 {
namespace {

using json_codec::Json;

bool IsNullScalar(const std::string& text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// A plain scalar as JSON: null, true, false, or a number whose JSON text is
// the scalar as written; anything else stays text.
Json PlainScalar(const std::string& text) {
  if (IsNullScalar(text)) return nullptr;
  if (text == "true") return true;
  if (text == "false") return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (int64_t n = 0; std::from_chars(first, last, n).ptr == last) {
    Json number = n;
    if (number.dump() == text) return number;
    return text;
  }
  if (uint64_t n = 0; std::from_chars(first, last, n).ptr == last) {
    Json number = n;
    if (number.dump() == text) return number;
    return text;
  }
  if (text.find_first_of(".eE") != std::string::npos) {
    double d = 0;
    if (std::from_chars(first, last, d).ptr == last && std::isfinite(d)) {
      std::string written;
      json_text::AppendDouble(written, d);
      if (written == text) return d;
    }
  }
  return text;
}

Json NodeToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Json object = Json::object();
      for (const auto& item : node) {
        if (!item.first.IsScalar()) {
          throw json_codec::DecodeError(": yaml mapping key is not a scalar");
        }
        object[item.first.Scalar()] = NodeToJson(item.second);
      }
      return object;
    }
    case YAML::NodeType::Sequence: {
      Json array = Json::array();
      for (const auto& item : node) array.push_back(NodeToJson(item));
      return array;
    }
    case YAML::NodeType::Scalar:
      // "!" marks a quoted scalar (or an explicit non-specific tag): text.
      if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return node.Scalar();
      return PlainScalar(node.Scalar());
    default:
      return nullptr;
  }
}

// True when a YAML reader would take the plain scalar `text` for something
// other than a text: null, a truth value (YAML 1.1 spellings included) or a
// number in any notation.
bool ReadsAsOtherType(const std::string& text) {
  if (IsNullScalar(text)) return true;
  static const char* const kWords[] = {"true", "false", "yes", "no", "on", "off", "y", "n"};
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : kWords) {
    if (lower == word) return true;
  }
  // Numbers of YAML 1.1 and 1.2: integers (leading zeros and underscores
  // included), fractions and exponents, base 60, hexadecimal, octal, binary,
  // infinities and not-a-number. An address such as 10.0.0.1 is none.
  static const std::regex kNumber(
      "[-+]?("
      "[0-9][0-9_]*"
      "|[0-9][0-9_]*[eE][-+]?[0-9]+"
      "|[0-9_]*\\.[0-9_]*([eE][-+]?[0-9]+)?"
      "|[1-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?"
      "|0x[0-9a-f_]+|0o?[0-7_]+|0b[01_]+"
      "|\\.inf|\\.nan)");
  return std::regex_match(lower, kNumber);
}

void Emit(YAML::Emitter& out, const Json& value, int depth) {
  if ((value.is_object() || value.is_array()) && ++depth > kMaxYamlDepth) {
    throw std::runtime_error(
        fmt::format("write yaml failed, nests deeper than {} levels", kMaxYamlDepth));
  }
  switch (value.type()) {
    case Json::value_t::object:
      if (value.empty()) out << YAML::Flow;  // "spec: {}" rather than {} on a line of its own
      out << YAML::BeginMap;
      for (const auto& [key, item] : value.items()) {  // std::map: sorted keys
        if (ReadsAsOtherType(key)) {
          out << YAML::Key << YAML::DoubleQuoted << key;
        } else {
          yaml_codec::WriteKey(out, key);
        }
        out << YAML::Value;
        Emit(out, item, depth);
      }
      out << YAML::EndMap;
      return;
    case Json::value_t::array:
      if (value.empty()) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& item : value) Emit(out, item, depth);
      out << YAML::EndSeq;
      return;
    case Json::value_t::null:
      out << YAML::Null;
      return;
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (ReadsAsOtherType(text)) {
        out << YAML::DoubleQuoted << text;
      } else {
        yaml_codec::WriteText(out, text);
      }
      return;
    }
    case Json::value_t::number_float: {
      std::string text;
      json_text::AppendDouble(text, value.get<double>());
      out << text;
      return;
    }
    default:  // integers and truth values
      out << value.dump();
      return;
  }
}

}  // namespace

namespace json_codec {

Json YamlDocumentToJson(std::string_view yaml) {
  const std::string document(yaml);
  yaml_codec::CheckDocumentBounds(document);
  return NodeToJson(YAML::Load(document));
}

}  // namespace json_codec

Result<std::string> JsonToYaml(std::string_view json) {
  try {
    const Json value = json_codec::Parse(json);
    YAML::Emitter out;
    out << YAML::Block;
    Emit(out, value, 0);
    if (!out.good()) return std::unexpected("write yaml failed, " + out.GetLastError());
    return std::string(out.c_str()) + "\n";
  } catch (const json_codec::DecodeError& e) {
    return std::unexpected(json_codec::DescribeDecodeError(e));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string IndentJson(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int level = 0;
  bool in_string = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(2 * level), ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++level;
          newline();
        }
        break;
      case '}':
      case ']':
        --level;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quellith::v1
