// The model server's reply to the repository index, as the model collector
// reads it: the input is the reply body, raw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/json.h"
#include "pkg/manager/collection/model/model.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto models = model::ParseModels(body);
  if (!models) {
    fuzz::Check(models.error().starts_with("parse models error, "), "failure text", models.error());
    return 0;
  }
  // What was read writes out and reads back to the same entries.
  const std::string once = v1::ToJson(*models);
  auto back = model::ParseModels(once);
  fuzz::Check(back.has_value(), "written index reads back", once);
  fuzz::Check(*back == *models || v1::ToJson(*back) == once, "index round trip", once);
  return 0;
}
