#include "pkg/api/v1/quantity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quellith::v1 {
namespace {

using Format = Quantity::Format;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Quantity ParsedQuantity(const std::string& text) {
  auto q = Quantity::Parse(text);
  EXPECT_TRUE(q.has_value()) << text << ": " << (q ? "" : q.error().text());
  return q.value_or(Quantity());
}

struct ParseCase {
  std::string text;
  std::string canonical;  // empty: parsing must fail
  Format format = Format::DecimalSI;
  std::string error = {};  // part of the expected error message
};

constexpr const char* kRegexError = "quantities must match the regular expression";
constexpr const char* kOverflow = "overflow refused";

TEST(QuantityTest, ParseAndCanonicalText) {
  const ParseCase cases[] = {
      {"500m", "500m"},
      {"2", "2"},
      {"16Gi", "16Gi", Format::BinarySI},
      {"1536Mi", "1536Mi", Format::BinarySI},
      {"1024Ki", "1Mi", Format::BinarySI},
      {"1000Ki", "1000Ki", Format::BinarySI},
      {"1Ki", "1Ki", Format::BinarySI},
      {"0.5Gi", "512Mi", Format::BinarySI},
      {"1.5Ki", "1536", Format::BinarySI},     // not a whole Ki
      {"0.5Ki", "512", Format::BinarySI},      // below 1024: decimal text
      {"0.001Ki", "1024m", Format::BinarySI},  // fractional: decimal text
      {"7Ei", "7Ei", Format::BinarySI},
      {"1.5", "1500m"},
      {"0.1", "100m"},
      {".5", "500m"},
      {"1.", "1"},
      {"100m", "100m"},
      {"1000", "1k"},
      {"1k", "1k"},
      {"2000m", "2"},
      {"1024", "1024"},
      {"16G", "16G"},
      {"1E", "1E"},  // bare E is exa
      {"1e3", "1e3", Format::DecimalExponent},
      {"1E3", "1e3", Format::DecimalExponent},
      {"1E+3", "1e3", Format::DecimalExponent},
      {"1500e-3", "1500e-3", Format::DecimalExponent},
      {"1.5e3", "1500", Format::DecimalExponent},
      {"12e0", "12", Format::DecimalExponent},
      {"1e-3", "1e-3", Format::DecimalExponent},
      {"1e18", "1e18", Format::DecimalExponent},
      {"-1", "-1"},
      {"-1.5Gi", "-1536Mi", Format::BinarySI},
      {"+5", "5"},
      {"-0", "0"},
      {"0", "0"},
      {"0Ki", "0", Format::BinarySI},
      {"000000000000000000000000000000123", "123"},
      {" 2 ", "2"},
      {"\t3M\n", "3M"},
      {"1n", "1n"},
      {"1u", "1u"},
      {"1500n", "1500n"},
      {"1000u", "1m"},
      // Finer than 1n: rounded up, away from zero.
      {"0.0000000001", "1n"},
      {"-0.0000000001", "-1n"},
      {"1e-1000000000000", "1e-9", Format::DecimalExponent},
      {"1.0000000000000000000000000000001", "1000000001n"},
      {"0.0000000010000000000000000000", "1n"},
      // The largest magnitudes that fit.
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775807", "-9223372036854775807"},
      {"9223372036854775806.999999999", "9223372036854775806999999999n"},
      // Refused.
      {"", "", Format::DecimalSI, kRegexError},
      {"   ", "", Format::DecimalSI, kRegexError},
      {"abc", "", Format::DecimalSI, kRegexError},
      {"Ki", "", Format::DecimalSI, kRegexError},
      {"1Qi", "", Format::DecimalSI, kRegexError},
      {"1 k", "", Format::DecimalSI, kRegexError},
      {"+-1", "", Format::DecimalSI, kRegexError},
      {"1.2.3", "", Format::DecimalSI, "numeric"},
      {".", "", Format::DecimalSI, "numeric"},
      {"1K", "", Format::DecimalSI, "suffix"},
      {"1ki", "", Format::DecimalSI, "suffix"},
      {"1e", "", Format::DecimalSI, "suffix"},
      {"1e+", "", Format::DecimalSI, "suffix"},
      {"1Mi3", "", Format::DecimalSI, "suffix"},
      {"1mm", "", Format::DecimalSI, "suffix"},
      {"10E", "", Format::DecimalSI, kOverflow},
      {"8Ei", "", Format::DecimalSI, kOverflow},
      {"1e19", "", Format::DecimalSI, kOverflow},
      {"1e1000000000000", "", Format::DecimalSI, kOverflow},
      {"9223372036854775808", "", Format::DecimalSI, kOverflow},
      {"-9223372036854775808", "", Format::DecimalSI, kOverflow},
      {"9223372036854775807.0000000001", "", Format::DecimalSI, kOverflow},
      {"9223372036854775807000m", "9223372036854775807"},
      {"9223372036854775808000m", "", Format::DecimalSI, kOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    auto q = Quantity::Parse(c.text);
    if (c.canonical.empty()) {
      ASSERT_FALSE(q.has_value()) << "parsed as " << q->String();
      EXPECT_NE(q.error().find(c.error), std::string::npos) << q.error();
      EXPECT_NE(q.error().find("\"" + c.text + "\""), std::string::npos) << q.error();
      continue;
    }
    ASSERT_TRUE(q.has_value()) << q.error();
    EXPECT_EQ(q->String(), c.canonical);
    EXPECT_EQ(q->format(), c.format);
    // The canonical text reads back as the same amount and text.
    auto again = Quantity::Parse(q->String());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *q);
    EXPECT_EQ(again->String(), c.canonical);
  }
}

TEST(QuantityTest, ConstructorsAndFormats) {
  struct Case {
    Quantity q;
    std::string canonical;
  };
  const Case cases[] = {
      {Quantity(), "0"},
      {Quantity::FromUnits(1073741824, Format::BinarySI), "1Gi"},
      {Quantity::FromUnits(2048, Format::BinarySI), "2Ki"},
      {Quantity::FromUnits(1024, Format::BinarySI), "1Ki"},
      {Quantity::FromUnits(1025, Format::BinarySI), "1025"},
      {Quantity::FromUnits(1000, Format::BinarySI), "1k"},
      {Quantity::FromUnits(1024), "1024"},
      {Quantity::FromUnits(1000), "1k"},
      {Quantity::FromUnits(-3000, Format::DecimalExponent), "-3e3"},
      {Quantity::FromUnits(kMax), "9223372036854775807"},
      {Quantity::FromUnits(kMin), "-9223372036854775807"},  // clamped
      {Quantity::FromMilli(1500), "1500m"},
      {Quantity::FromMilli(2000), "2"},
      {Quantity::FromMilli(1500, Format::BinarySI), "1500m"},
      {Quantity::FromMilli(1024000, Format::BinarySI), "1Ki"},
      {Quantity::FromMilli(kMin), "-9223372036854775808m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.q.String(), c.canonical);
  }
  EXPECT_TRUE(Quantity().IsZero());
  EXPECT_FALSE(ParsedQuantity("1n").IsZero());
  EXPECT_TRUE(ParsedQuantity("-0.0Gi").IsZero());
}

TEST(QuantityTest, IntegerConversions) {
  struct Case {
    std::string text;
    int64_t value;
    int64_t milli;
  };
  const Case cases[] = {
      {"1.5", 2, 1500},
      {"100m", 1, 100},
      {"2", 2, 2000},
      {"-1.5", -1, -1500},
      {"-100m", 0, -100},
      {"1n", 1, 1},
      {"-1n", 0, 0},
      {"1001u", 1, 2},
      {"1Ki", 1024, 1024000},
      {"16Gi", 17179869184, 17179869184000},
      {"1e3", 1000, 1000000},
      {"0", 0, 0},
      {"9223372036854775.807", 9223372036854776, kMax},
      {"-9223372036854775.808", -9223372036854775, kMin},
      // Beyond the int64 milli range: MilliValue clamps.
      {"9223372036854775807", kMax, kMax},
      {"-9223372036854775807", -kMax, kMin},
      {"9223372036854775.8075", 9223372036854776, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Quantity q = ParsedQuantity(c.text);
    EXPECT_EQ(q.Value(), c.value);
    EXPECT_EQ(q.MilliValue(), c.milli);
  }

  // CheckedMilliValue agrees where the result fits and fails where it would clamp.
  struct CheckedCase {
    std::string text;
    bool fits;
    int64_t milli;
  };
  const CheckedCase checked[] = {
      {"1.5", true, 1500},
      {"9223372036854775.807", true, kMax},
      {"-9223372036854775.808", true, kMin},
      {"9223372036854775.8071", false, 0},  // rounds up past INT64_MAX
      {"-9223372036854775.809", false, 0},
      {"9223372036854775807", false, 0},
  };
  for (const auto& c : checked) {
    SCOPED_TRACE(c.text);
    auto milli = ParsedQuantity(c.text).CheckedMilliValue();
    ASSERT_EQ(milli.has_value(), c.fits) << (milli ? "" : milli.error().text());
    if (c.fits) {
      EXPECT_EQ(*milli, c.milli);
    } else {
      EXPECT_NE(milli.error().find("failed"), std::string::npos) << milli.error();
    }
  }
}

TEST(QuantityTest, CompareByAmountOnly) {
  struct Case {
    std::string a;
    std::string b;
    int cmp;
  };
  const Case cases[] = {
      {"1k", "1000", 0},
      {"1Ki", "1024", 0},
      {"1e3", "1k", 0},
      {"500m", "0.5", 0},
      {"0", "-0Ki", 0},
      {"1", "2", -1},
      {"999m", "1", -1},
      {"-1", "0", -1},
      {"-2", "-1", -1},
      {"1n", "0", 1},
      {"1E", "999P", 1},
      {"1Gi", "1G", 1},
      {"9223372036854775807", "9223372036854775806.999999999", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const Quantity a = ParsedQuantity(c.a);
    const Quantity b = ParsedQuantity(c.b);
    EXPECT_EQ(a.Cmp(b), c.cmp);
    EXPECT_EQ(b.Cmp(a), -c.cmp);
    EXPECT_EQ(a == b, c.cmp == 0);
    EXPECT_EQ(a < b, c.cmp < 0);
    EXPECT_EQ(a > b, c.cmp > 0);
    EXPECT_EQ(a <=> b, c.cmp <=> 0);
  }
}

TEST(QuantityTest, CheckedArithmetic) {
  enum class Op { Add, Sub };
  struct Case {
    std::string a;
    Op op;
    std::string b;
    std::string result;  // empty: refused
    Format format = Format::DecimalSI;
  };
  const Case cases[] = {
      {"1", Op::Add, "500m", "1500m"},
      {"1Gi", Op::Add, "512Mi", "1536Mi", Format::BinarySI},
      {"1Ki", Op::Add, "1k", "2024", Format::BinarySI},  // left's format
      {"1k", Op::Add, "1Ki", "2024"},
      {"0", Op::Add, "1Ki", "1Ki", Format::BinarySI},  // zero left takes right's
      {"0Ki", Op::Add, "1k", "1k"},
      {"1e3", Op::Add, "1e3", "2e3", Format::DecimalExponent},
      {"1Ki", Op::Sub, "1", "1023", Format::BinarySI},
      {"5", Op::Sub, "7", "-2"},
      {"0", Op::Sub, "2Ki", "-2Ki", Format::BinarySI},
      {"1n", Op::Sub, "1n", "0"},
      {"9223372036854775807", Op::Sub, "1", "9223372036854775806"},
      {"-9223372036854775807", Op::Add, "9223372036854775807", "0"},
      {"9223372036854775806", Op::Add, "1", "9223372036854775807"},
      {"9223372036854775807", Op::Add, "1", ""},
      {"9223372036854775807", Op::Add, "1n", ""},
      {"9223372036854775807", Op::Sub, "-1", ""},
      {"-9223372036854775807", Op::Sub, "1", ""},
      {"-9223372036854775807", Op::Add, "-9223372036854775807", ""},
      {"7Ei", Op::Add, "1Ei", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + (c.op == Op::Add ? " + " : " - ") + c.b);
    const Quantity a = ParsedQuantity(c.a);
    const Quantity b = ParsedQuantity(c.b);
    auto r = c.op == Op::Add ? a.Add(b) : a.Sub(b);
    if (c.result.empty()) {
      ASSERT_FALSE(r.has_value()) << r->String();
      EXPECT_NE(r.error().find(kOverflow), std::string::npos) << r.error();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->String(), c.result);
      EXPECT_EQ(r->format(), c.format);
    }
    // The operands are unchanged.
    EXPECT_EQ(a, ParsedQuantity(c.a));
    EXPECT_EQ(b, ParsedQuantity(c.b));
  }
}

TEST(QuantityTest, Neg) {
  const std::pair<std::string, std::string> cases[] = {
      {"1Ki", "-1Ki"},
      {"-500m", "500m"},
      {"0", "0"},
      {"1e3", "-1e3"},
      {"9223372036854775807", "-9223372036854775807"},
  };
  for (const auto& [in, out] : cases) {
    const Quantity q = ParsedQuantity(in);
    EXPECT_EQ(q.Neg().String(), out) << in;
    EXPECT_EQ(q.Neg().format(), q.format()) << in;
    EXPECT_EQ(q.Neg().Neg(), q) << in;
  }
}

}  // namespace
}  // namespace quellith::v1
