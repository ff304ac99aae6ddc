#pragma once

// Resource quantities: "500m" CPU, "16Gi" memory, "1e3" of anything.
//
// A Quantity holds an exact amount in nano-units (1n = 10^-9 base units) and
// the notation it was written in, so that String() gives back the canonical
// form in the same notation. Every Quantity satisfies
// |amount| <= INT64_MAX base units; parsing and arithmetic refuse results
// beyond that instead of wrapping or saturating.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::v1 {

class Quantity {
 public:
  // The notation an amount is written in.
  //   DecimalSI:       suffixes n u m "" k M G T P E (powers of 1000).
  //   BinarySI:        suffixes Ki Mi Gi Ti Pi Ei (powers of 1024).
  //   DecimalExponent: suffix e<int> / E<int>, e.g. "1e3", "5e-3".
  enum class Format { DecimalSI, BinarySI, DecimalExponent };

  // Zero, in DecimalSI.
  Quantity() = default;

  // Reads "<sign?><digits with at most one '.'><suffix?>", blanks around the
  // text ignored. The suffix fixes the format (no suffix: DecimalSI; a bare
  // "E" is exa, "E3"/"e3" an exponent). Amounts finer than 1n are rounded up
  // to the next nano-unit, away from zero. Fails, with a message quoting the
  // text, on an empty or malformed text, an unknown suffix, or an amount
  // whose magnitude exceeds INT64_MAX base units ("overflow refused").
  static Result<Quantity> Parse(std::string_view text);

  // Exactly `units` base units. INT64_MIN, whose magnitude exceeds
  // INT64_MAX, is clamped to -INT64_MAX.
  static Quantity FromUnits(int64_t units, Format format = Format::DecimalSI);
  // Exactly `milli` thousandths of a base unit; never fails.
  static Quantity FromMilli(int64_t milli, Format format = Format::DecimalSI);

  // Canonical text: "0" for zero; otherwise mantissa and suffix in the
  // stored format. BinarySI uses the largest power of 1024 dividing the
  // amount ("1536Mi", "1Gi") and falls back to DecimalSI below 1024 or for a
  // fractional amount. DecimalSI/DecimalExponent use the largest exponent
  // that is a multiple of 3 and leaves an integer mantissa ("1500m", "1k",
  // "1e3"). Parse(String()) gives back an equal amount.
  std::string String() const;

  Format format() const { return format_; }
  bool IsZero() const { return nanos_ == 0; }

  // Base units rounded up toward +infinity (1.5 -> 2, 100m -> 1, -1.5 -> -1).
  // Always fits, by the magnitude bound above.
  int64_t Value() const;
  // Milli-units rounded up toward +infinity (1.5 -> 1500, 1n -> 1). Amounts
  // beyond the int64 milli range are clamped to INT64_MAX / INT64_MIN; use
  // CheckedMilliValue() where clamping would be wrong.
  int64_t MilliValue() const;
  // As MilliValue(), but fails with an error naming the amount instead of
  // clamping when the result does not fit in int64.
  Result<int64_t> CheckedMilliValue() const;

  // -1, 0 or 1 as this amount is below, equal to or above `other`; the
  // format plays no part ("1Ki" == "1024").
  int Cmp(const Quantity& other) const;
  bool operator==(const Quantity& other) const { return nanos_ == other.nanos_; }
  std::strong_ordering operator<=>(const Quantity& other) const { return Cmp(other) <=> 0; }

  // Exact sum / difference. The result keeps this operand's format, or the
  // other's when this one is zero. Fails ("overflow refused") when the
  // result's magnitude exceeds INT64_MAX base units; the operands are left
  // unchanged either way.
  Result<Quantity> Add(const Quantity& other) const;
  Result<Quantity> Sub(const Quantity& other) const;
  // The negated amount, same format; never fails (the bound is symmetric).
  Quantity Neg() const;

 private:
  __extension__ typedef __int128 Nanos;

  Quantity(Nanos nanos, Format format) : nanos_(nanos), format_(format) {}

  Nanos nanos_ = 0;
  Format format_ = Format::DecimalSI;
};

}  // namespace quellith::v1
