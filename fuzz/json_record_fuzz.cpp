// The JSON reader of every record family. Input: the family's name on the
// first line (see record_types.h), then the JSON text. Checks that what is
// read is written, read back to the same value and written again to the
// same text; and that its YAML form reads back to the same value too, or
// is refused by the YAML writer with an error.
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
    auto value = v1::FromJson<T>(text);
    if (!value) return;
    const std::string once = v1::ToJson(*value);
    auto back = v1::FromJson<T>(once);
    fuzz::Check(back.has_value(), "written JSON reads back", once + "\n" + fuzz::ErrorOf(back));
    const std::string twice = v1::ToJson(*back);
    fuzz::Check(twice == once, "JSON text is stable", once + "\n" + twice);

    auto yaml = v1::ToYaml(*value);
    if (!yaml) {
      fuzz::Check(yaml.error().find("content nests deeper than") != std::string::npos,
                  "the YAML writer fails only on too deep content", yaml.error());
      return;
    }
    auto from_yaml = v1::FromYaml<T>(*yaml);
    fuzz::Check(from_yaml.has_value(), "the YAML form reads back",
                *yaml + "\n" + fuzz::ErrorOf(from_yaml));
    fuzz::Check(v1::ToJson(*from_yaml) == once, "the YAML form keeps the value",
                *yaml + "\n" + once + "\n" + v1::ToJson(*from_yaml));
  });
  return 0;
}
