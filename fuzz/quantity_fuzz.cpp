// Quantities: canonical text reads back to the same amount and, from the
// second pass on, the same text; the arithmetic either fails or stays exact.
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
  // The canonical text may change once: a binary amount that is no multiple
  // of 1024 is written in plain decimal ("62.5Ki" gives "64000"), which
  // reads back as a decimal amount and is written with a decimal suffix
  // ("64k"). From the second pass on the text must stay.
  const std::string second_text = back->String();
  auto third = v1::Quantity::Parse(second_text);
  fuzz::Check(third.has_value() && *third == *a && third->String() == second_text,
              "canonical text is stable from the second pass", text + " " + second_text);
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
