#include "pkg/api/v1/quantity.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "util/result/echo.h"

namespace quellith::v1 {
namespace {

__extension__ typedef __int128 Int128;

constexpr int64_t kNanosPerUnit = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;
// Largest magnitude a Quantity may hold: INT64_MAX base units, in nano-units.
constexpr Int128 kMaxNanos = Int128{std::numeric_limits<int64_t>::max()} * kNanosPerUnit;
// kMaxNanos has 28 decimal digits; anything with more digits is too large.
constexpr int64_t kMaxNanosDigits = 28;
// Exponents beyond this are clamped while parsing; they already push any
// non-zero amount past the bound or below 1n.
constexpr int64_t kExponentClamp = 1'000'000;

constexpr std::string_view kFormatMessage =
    "quantities must match the regular expression "
    "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
constexpr std::string_view kNumericMessage = "unable to parse numeric part of quantity";
constexpr std::string_view kSuffixMessage = "unable to parse quantity's suffix";
constexpr std::string_view kOverflowMessage =
    "overflow refused: magnitude exceeds 9223372036854775807 base units";

// Decimal suffixes for exponents -9, -6, ..., 18.
constexpr std::array<std::string_view, 10> kDecimalSuffixes = {"n", "u", "m", "",  "k",
                                                               "M", "G", "T", "P", "E"};
// Binary suffixes for powers 1024^0 .. 1024^6.
constexpr std::array<std::string_view, 7> kBinarySuffixes = {"",   "Ki", "Mi", "Gi",
                                                             "Ti", "Pi", "Ei"};

Int128 Pow10(int n) {
  Int128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

Int128 Abs(Int128 v) { return v < 0 ? -v : v; }

std::string ToString(Int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  Int128 m = Abs(v);
  std::string out;
  while (m > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  if (negative) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

// Quotes a text for an error message, shortening very long input.
std::string QuoteAmount(std::string_view text) { return "\"" + Echo(text) + "\""; }

std::unexpected<std::string> Invalid(std::string_view text, std::string_view reason) {
  return std::unexpected("invalid quantity " + QuoteAmount(text) + ": " + std::string(reason));
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Multiplies a decimal digit string (most significant first) in place.
void MultiplyDigits(std::string& digits, int factor) {
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int v = (*it - '0') * factor + carry;
    *it = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

struct Suffix {
  Quantity::Format format = Quantity::Format::DecimalSI;
  int64_t exponent = 0;  // power of ten (DecimalSI, DecimalExponent)
  int binary_power = 0;  // power of 1024 (BinarySI)
};

// Reads a suffix into `out`; false when it is not one we know.
bool ParseSuffix(std::string_view s, Suffix& out) {
  if (s.empty()) return true;
  if (s.size() == 1) {
    for (size_t i = 0; i < kDecimalSuffixes.size(); ++i) {
      if (!kDecimalSuffixes[i].empty() && kDecimalSuffixes[i] == s) {
        out.exponent = static_cast<int64_t>(i) * 3 - 9;
        return true;
      }
    }
  }
  if (s.size() == 2 && s[1] == 'i') {
    for (size_t i = 1; i < kBinarySuffixes.size(); ++i) {
      if (kBinarySuffixes[i][0] == s[0]) {
        out.format = Quantity::Format::BinarySI;
        out.binary_power = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  if (s[0] == 'e' || s[0] == 'E') {
    std::string_view rest = s.substr(1);
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      negative = rest[0] == '-';
      rest.remove_prefix(1);
    }
    if (rest.empty()) return false;
    int64_t value = 0;
    for (char c : rest) {
      if (!IsDigit(c)) return false;
      value = std::min<int64_t>(value * 10 + (c - '0'), kExponentClamp);
    }
    out.format = Quantity::Format::DecimalExponent;
    out.exponent = negative ? -value : value;
    return true;
  }
  return false;
}

}  // namespace

Result<Quantity> Quantity::Parse(std::string_view text) {
  const std::string_view s = Trim(text);

  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const size_t number_start = i;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == '.')) ++i;
  const std::string_view number = s.substr(number_start, i - number_start);
  const std::string_view suffix_text = s.substr(i);

  if (number.empty()) return Invalid(text, kFormatMessage);
  constexpr std::string_view kSuffixChars = "eEinumkKMGTP+-0123456789";
  for (char c : suffix_text) {
    if (kSuffixChars.find(c) == std::string_view::npos) return Invalid(text, kFormatMessage);
  }

  // The number as a digit string plus how many of its digits follow the dot.
  std::string digits;
  int64_t fraction_digits = 0;
  bool seen_dot = false;
  for (char c : number) {
    if (c == '.') {
      if (seen_dot) return Invalid(text, kNumericMessage);
      seen_dot = true;
      continue;
    }
    digits.push_back(c);
    if (seen_dot) ++fraction_digits;
  }
  if (digits.empty()) return Invalid(text, kNumericMessage);

  Suffix suffix;
  if (!ParseSuffix(suffix_text, suffix)) return Invalid(text, kSuffixMessage);

  const size_t first_significant = digits.find_first_not_of('0');
  if (first_significant == std::string::npos) return Quantity(0, suffix.format);
  digits.erase(0, first_significant);
  for (int p = 0; p < suffix.binary_power; ++p) MultiplyDigits(digits, 1024);

  // amount in nano-units = digits * 10^(exponent + 9 - fraction_digits).
  // The first `integer_length` digits (zero-padded on the right) form the
  // integer part; any non-zero digit after them is a fraction of 1n.
  const int64_t length = static_cast<int64_t>(digits.size());
  const int64_t integer_length = length + suffix.exponent + 9 - fraction_digits;
  if (integer_length > kMaxNanosDigits) return Invalid(text, kOverflowMessage);

  Int128 magnitude = 0;
  for (int64_t k = 0; k < integer_length; ++k) {
    const int d = k < length ? digits[static_cast<size_t>(k)] - '0' : 0;
    magnitude = magnitude * 10 + d;
  }
  const int64_t fraction_start = std::max<int64_t>(integer_length, 0);
  bool inexact = false;
  for (int64_t k = fraction_start; k < length && !inexact; ++k) {
    inexact = digits[static_cast<size_t>(k)] != '0';
  }
  if (inexact) ++magnitude;  // round up, away from zero
  if (magnitude > kMaxNanos) return Invalid(text, kOverflowMessage);

  return Quantity(negative ? -magnitude : magnitude, suffix.format);
}

Quantity Quantity::FromUnits(int64_t units, Format format) {
  if (units == std::numeric_limits<int64_t>::min()) ++units;
  return Quantity(Nanos{units} * kNanosPerUnit, format);
}

Quantity Quantity::FromMilli(int64_t milli, Format format) {
  return Quantity(Nanos{milli} * kNanosPerMilli, format);
}

std::string Quantity::String() const {
  if (nanos_ == 0) return "0";
  const std::string sign = nanos_ < 0 ? "-" : "";
  const Int128 magnitude = Abs(nanos_);

  if (format_ == Format::BinarySI && magnitude % kNanosPerUnit == 0 &&
      magnitude / kNanosPerUnit >= 1024) {
    Int128 mantissa = magnitude / kNanosPerUnit;
    size_t power = 0;
    while (power + 1 < kBinarySuffixes.size() && mantissa % 1024 == 0) {
      mantissa /= 1024;
      ++power;
    }
    return sign + ToString(mantissa) + std::string(kBinarySuffixes[power]);
  }

  // Largest exponent (multiple of 3, from 18 down to -9) leaving an integer
  // mantissa; -9 always does.
  int exponent = 18;
  while (exponent > -9 && magnitude % Pow10(exponent + 9) != 0) exponent -= 3;
  const Int128 mantissa = magnitude / Pow10(exponent + 9);
  std::string out = sign + ToString(mantissa);
  if (format_ == Format::DecimalExponent) {
    if (exponent != 0) out += "e" + std::to_string(exponent);
  } else {
    out += kDecimalSuffixes[static_cast<size_t>((exponent + 9) / 3)];
  }
  return out;
}

int64_t Quantity::Value() const {
  Nanos q = nanos_ / kNanosPerUnit;  // truncates toward zero
  if (nanos_ % kNanosPerUnit > 0) ++q;
  return static_cast<int64_t>(q);
}

namespace {

Int128 CeilMilli(Int128 nanos) {
  Int128 q = nanos / kNanosPerMilli;
  if (nanos % kNanosPerMilli > 0) ++q;
  return q;
}

}  // namespace

int64_t Quantity::MilliValue() const {
  const Int128 milli = CeilMilli(nanos_);
  if (milli > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (milli < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(milli);
}

Result<int64_t> Quantity::CheckedMilliValue() const {
  const Int128 milli = CeilMilli(nanos_);
  if (milli > std::numeric_limits<int64_t>::max() || milli < std::numeric_limits<int64_t>::min()) {
    return std::unexpected("quantity " + String() + " in milli-units failed: out of int64 range");
  }
  return static_cast<int64_t>(milli);
}

int Quantity::Cmp(const Quantity& other) const {
  if (nanos_ < other.nanos_) return -1;
  if (nanos_ > other.nanos_) return 1;
  return 0;
}

Result<Quantity> Quantity::Add(const Quantity& other) const {
  // Both magnitudes are at most kMaxNanos, so the sum cannot overflow Int128.
  const Nanos sum = nanos_ + other.nanos_;
  if (Abs(sum) > kMaxNanos) {
    return std::unexpected("adding quantities " + String() + " and " + other.String() +
                           " failed: " + std::string(kOverflowMessage));
  }
  return Quantity(sum, IsZero() ? other.format_ : format_);
}

Result<Quantity> Quantity::Sub(const Quantity& other) const {
  const Nanos difference = nanos_ - other.nanos_;
  if (Abs(difference) > kMaxNanos) {
    return std::unexpected("subtracting quantity " + other.String() + " from " + String() +
                           " failed: " + std::string(kOverflowMessage));
  }
  return Quantity(difference, IsZero() ? other.format_ : format_);
}

Quantity Quantity::Neg() const { return Quantity(-nanos_, format_); }

}  // namespace quellith::v1
