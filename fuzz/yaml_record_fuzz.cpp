// The YAML reader of every record family, action content included. Input:
// the family's name on the first line (see record_types.h), then the YAML
// document. Checks that what is read is either written and read back to the
// same value (compared through its JSON text), or refused by the writer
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
    const std::string json = v1::ToJson(*value);
    const std::string json_back = v1::ToJson(*back);
    fuzz::Check(json == json_back, "YAML round trip keeps the value",
                *yaml + "\n" + json + "\n" + json_back);
    auto again = v1::ToYaml(*back);
    fuzz::Check(again.has_value() && *again == *yaml, "YAML text is stable",
                *yaml + "\n" + again.value_or(fuzz::ErrorOf(again)));
  });
  return 0;
}
