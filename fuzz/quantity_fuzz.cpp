// Quantities: canonical text reads back to the same amount and format-stable
// text; the arithmetic either fails or stays exact.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/quantity.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [first, second] = fuzz::SplitFirstLine({reinterpret_cast<const char*>(data), size});
  auto a = v1::Quantity::Parse(first);
  if (!a) return 0;
  const std::string text = a->String();
  auto back = v1::Quantity::Parse(text);
  fuzz::Check(back.has_value() && *back == *a, "canonical text reads back", text);
  fuzz::Check(back->String() == text, "canonical text is stable", text + " " + back->String());
  (void)a->Value();
  (void)a->MilliValue();
  (void)a->CheckedMilliValue();
  fuzz::Check(a->Neg().Neg() == *a, "negation is exact", text);
  auto zero = a->Sub(*a);
  fuzz::Check(zero.has_value() && zero->IsZero(), "a - a is zero", text);

  auto b = v1::Quantity::Parse(second);
  if (!b) return 0;
  auto sum = a->Add(*b);
  if (sum) {
    auto diff = sum->Sub(*b);
    fuzz::Check(diff.has_value() && *diff == *a, "(a + b) - b is a", text + " " + b->String());
    fuzz::Check((a->Cmp(*b) < 0) == (*a < *b), "Cmp agrees with <", text);
  }
  return 0;
}
