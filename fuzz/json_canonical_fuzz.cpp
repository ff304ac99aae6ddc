// Canonical JSON of any text (the form action content and reply data are
// kept in): a second pass gives the same text, and nothing but one value is
// accepted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/json.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto once = v1::CanonicalJson(text);
  if (!once) return 0;
  fuzz::Check(text.find('\0') == std::string_view::npos, "a raw NUL byte is refused",
              std::string(text));
  auto twice = v1::CanonicalJson(*once);
  fuzz::Check(twice.has_value(), "canonical text reads back", *once + "\n" + fuzz::ErrorOf(twice));
  fuzz::Check(*twice == *once, "canonical text is stable", *once + "\n" + *twice);
  return 0;
}
