#include "pkg/cli/output/details.h"

#include <ostream>

#include "pkg/api/v1/yaml.h"
#include "pkg/cli/output/printable.h"

namespace quellith::cli::output {

Outcome PrintOutputDetails(std::string_view format, std::string_view record_json,
                           std::ostream& out) {
  std::string text;
  if (format == "json") {
    // The codec's writer has no failure of its own (invalid UTF-8 is
    // replaced), so the JSON view cannot fail. It keeps DEL and C1 raw in
    // strings, where their escapes mean the same.
    text = EscapeControls(v1::IndentJson(record_json), ControlEscape::kJson);
  } else if (format == "yaml") {
    auto yaml = v1::JsonToYaml(record_json);
    if (!yaml) return std::unexpected("convert struct to yaml error: " + yaml.error() + "\n");
    text = std::move(*yaml);  // ends with its own newline, as a YAML document does
  } else {
    return std::unexpected(kUnsupportedFormat);
  }
  out << "\n" << text << "\n";
  return {};
}

}  // namespace quellith::cli::output
