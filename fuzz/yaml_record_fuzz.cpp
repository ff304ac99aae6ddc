// The YAML reader of every record family, action content included. Input:
// the family's name on the first line (see record_types.h), then the YAML
// document. Checks that what is read is either written and read back to the
// same value (compared through its canonical JSON text), or refused by the writer
// with an error, never written as a text that reads as something else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/record_types.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/yaml.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [name, text] = fuzz::SplitFirstLine({reinterpret_cast<const char*>(data), size});
  fuzz::WithFamily(name, [&, text = text](auto family) {
    using T = typename decltype(family)::Type;
    auto value = v1::FromYaml<T>(text);
    if (!value) return;
    auto yaml = v1::ToYaml(*value);
    if (!yaml) {
      fuzz::Check(yaml.error().find("content nests deeper than") != std::string::npos,
                  "the YAML writer fails only on too deep content", yaml.error());
      return;
    }
    fuzz::Check(!yaml->empty(), "a written record is never an empty text");
    auto back = v1::FromYaml<T>(*yaml);
    fuzz::Check(back.has_value(), "written YAML reads back", *yaml + "\n" + fuzz::ErrorOf(back));
    // Compared with object keys sorted again: a map orders its keys by
    // their bytes, and a key's invalid UTF-8 bytes are replaced (by U+FFFD)
    // as it is written, so the value read back may order them otherwise.
    const std::string json = v1::ToJson(*value);
    const std::string json_back = v1::ToJson(*back);
    const auto canonical = v1::CanonicalJson(json);
    const auto canonical_back = v1::CanonicalJson(json_back);
    fuzz::Check(
        canonical.has_value() && canonical_back.has_value() && *canonical == *canonical_back,
        "YAML round trip keeps the value", *yaml + "\n" + json + "\n" + json_back);
    // The first writing may reorder keys whose invalid bytes it replaces;
    // the text is a fixed point from the value read back on, and is the
    // first text whenever the JSON forms agree byte for byte.
    auto again = v1::ToYaml(*back);
    fuzz::Check(again.has_value(), "written YAML is written again", fuzz::ErrorOf(again));
    if (json == json_back) {
      fuzz::Check(*again == *yaml, "YAML text is stable", *yaml + "\n" + *again);
    }
    auto third = v1::FromYaml<T>(*again);
    fuzz::Check(third.has_value(), "YAML written again reads back",
                *again + "\n" + fuzz::ErrorOf(third));
    auto fixed = v1::ToYaml(*third);
    fuzz::Check(fixed.has_value() && *fixed == *again, "YAML text is stable",
                *again + "\n" + fixed.value_or(fuzz::ErrorOf(fixed)));
  });
  return 0;
}
