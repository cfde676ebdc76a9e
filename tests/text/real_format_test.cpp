// The real format: worked values and edge cases (each derived by hand from the procedure: the
// truncated logarithm, the rounding term 5*10^(e-6), digits peeled by truncation), the
// single-precision variant with a limit on decimals, and a property sweep over 100 000 values
// that every text is short, well shaped and parses back within the digits it carries.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "text/text_test_util.h"
#include "text/number_parsing.h"
#include "text/real_format.h"

namespace {

std::string Format(float v) {
  unsigned char s[256];
  std::memset(s, 0xEE, sizeof s);
  RealToString(v, s);
  return FromP(s);
}

std::string FormatFIX(float v, int16_t decimals) {
  unsigned char s[256];
  RealToStringFIX(v, s, decimals);
  return FromP(s);
}

struct Case {
  float value;
  const char* text;
  const char* why;  // the hand derivation
};

const Case kCases[] = {
    {1.0f, "1.00000", "e=0, m=1.000005"},
    {123.456f, "123.456", "float 123.4560013, e=2, m=1.234565"},
    {0.5f, "0.50000", "log10 -0.30 truncates to e=0, m=0.500005"},
    {0.05f, "0.05000", "e=-1, m=0.500005 then times 10^-1: 0.0500005"},
    {0.001234f, "0.00123", "e=-2, m=0.1234049 then times 10^-2"},
    {-2.5f, "-2.50000", "sign, then 2.500005"},
    {1234.5678f, "1234.57", "float 1234.567749, e=3, m=1.234572749"},
    {10.0f, "10.0000", "ln10/ln10 is exactly 1: e=1, m=1.000005"},
    {9.999999f, "10.00000", "float 9.99999905, e=0, m=10.00000405: leading digit 10"},
    {12345.0f, "1.23450e+4", "e=4, m=1.234505"},
    {0.0001234f, "0.12340e-3", "log10 -3.91 truncates to e=-3, m=0.1234050"},
    {1.5e20f, "1.50000e+20", "e=20, m=1.500005"},
    {0.0f, "0.0", "zero"},
    {-0.0f, "0.0", "negative zero"},
    {std::numeric_limits<float>::quiet_NaN(), "0.0", "not a number"},
    {999999.0f, "9.99999e+5", "e=5, m=9.999995: five 9s after the point"},
    {100.0f, "100.000", "ln100/ln10 is exactly 2: e=2, m=1.000005"},
    // ln(1000)/ln(10) of the correctly rounded logarithms is 2.9999999999999996: e=2 and
    // m=10.000005, so the fixed form starts with the digit 10 and carries seven digits.
    {1000.0f, "1000.000", "truncated logarithm just below 3"},
    {10000.0f, "1.00000e+4", "quotient exactly 4: exponent form"},
    // ln(1e6)/ln(10) comes out 5.999999999999999: e=5, m=10.000005.
    {1e6f, "10.00000e+5", "truncated logarithm just below 6"},
    {0.001f, "0.00100", "float 0.00100000005, log10 -2.99999998 truncates to -2"},
    {0.0009f, "0.90000e-3", "log10 -3.05: e=-3, m=0.900005"},
    {0.01f, "0.01000", "float 0.0099999998, e=-2"},
    {0.1f, "0.10000", "log10 of float 0.1 is -6.5e-9: e=0"},
    {0.00999f, "0.00999", "e=-2, m=0.999005 then times 10^-2"},
    {9999.99f, "9999.99", "float 9999.990234, e=3, m=9.999995234"},
    {9999.996f, "10000.00", "float 9999.996094, m=10.00000109: digit 10 in the fixed form"},
    {FLT_MAX, "3.40282e+38", "e=38, m=3.402828466"},
    {1.4e-45f, "0.14013e-44", "smallest subnormal 1.4013e-45: e=-44, m=0.14013"},
    {-9.999999e20f, "-10.00000e+20", "float 9.99999879e20, m=10.0000038: the longest text"},
    {1e-10f, "0.10000e-9", "float 1.0000000134e-10: log10 -9.99999999 truncates to -9"},
    {1e-5f, "1.00000e-5", "float 9.9999997e-6: e=-5, m=0.99999997+0.000005"},
    {123456.789f, "1.23457e+5", "float 123456.789, m=1.23457289: rounded"},
    {std::numeric_limits<float>::infinity(), "inf", "no digits for an infinity"},
    {-std::numeric_limits<float>::infinity(), "-inf", "nor for its negative"},
};

TEST(RealToString, WorkedValuesAndEdgeCases) {
  for (const Case& c : kCases) EXPECT_EQ(Format(c.value), c.text) << c.value << ": " << c.why;
}

TEST(RealToString, OldRealToStringGivesTheSameText) {
  unsigned char a[256], b[256];
  for (const Case& c : kCases) {
    RealToString(c.value, a);
    OldRealToString(c.value, b);
    EXPECT_EQ(FromP(a), FromP(b));
  }
}

// Shape of a text: sign, digits of the mantissa, position of the point, exponent.
struct Shape {
  bool ok = false;
  bool negative = false;
  bool exponentForm = false;
  int digitCount = 0;      // mantissa digits
  int decimals = 0;        // digits after the point
  int exponent = 0;
};

Shape ShapeOf(const std::string& t) {
  Shape s;
  size_t i = 0;
  if (i < t.size() && t[i] == '-') {
    s.negative = true;
    ++i;
  }
  bool point = false;
  for (; i < t.size() && t[i] != 'e'; ++i) {
    if (t[i] == '.') {
      if (point) return s;
      point = true;
    } else if (t[i] >= '0' && t[i] <= '9') {
      ++s.digitCount;
      if (point) ++s.decimals;
    } else {
      return s;
    }
  }
  if (!point) return s;
  if (i < t.size()) {
    s.exponentForm = true;
    std::string e = t.substr(i + 1);
    if (e.size() < 2 || e.size() > 3 || (e[0] != '+' && e[0] != '-')) return s;
    if (e.size() == 3 && e[1] == '0') return s;  // no leading zero
    for (size_t k = 1; k < e.size(); ++k)
      if (e[k] < '0' || e[k] > '9') return s;
    s.exponent = std::stoi(e);
    if (s.decimals != 5) return s;
  } else if (s.decimals > 5) {
    return s;
  }
  s.ok = true;
  return s;
}

TEST(RealToString, EveryTextIsShortWellShapedAndParsesBackWithinItsDigits) {
  std::mt19937 rng(20240601u);  // the standard fixes mt19937's sequence
  int checked = 0;
  for (int i = 0; i < 100000; ++i) {
    double u = double(rng()) / 4294967296.0;            // [0, 1)
    double magnitude = std::pow(10.0, -30.0 + 60.0 * u);  // 1e-30 .. 1e30, log-uniform
    float v = static_cast<float>((rng() & 1u) ? -magnitude : magnitude);
    std::string t = Format(v);
    ASSERT_LE(t.size(), size_t(kMaxRealTextLength)) << v << " -> " << t;
    Shape s = ShapeOf(t);
    ASSERT_TRUE(s.ok) << v << " -> " << t;
    ASSERT_EQ(s.negative, v < 0) << t;
    // Six digits, or seven when the leading digit came out as 10 (then all others are 0).
    if (s.digitCount == 7) {
      std::string digits;
      for (char c : t)
        if (c >= '0' && c <= '9') digits += c;
      if (s.exponentForm) digits = digits.substr(0, 7);
      ASSERT_EQ(digits, "1000000") << t;
    } else {
      ASSERT_EQ(s.digitCount, 6) << v << " -> " << t;
    }
    // One unit of the last digit written.
    double unit = std::pow(10.0, double(s.exponent - s.decimals));
    double x = v;
    // The rounding term is half a unit, except in the fixed form below 1, where it is smaller
    // than half the last place and the digits are cut (at most one unit off).
    bool cut = !s.exponentForm && std::fabs(x) < 1.0;
    double tolerance = (cut ? 1.0 : 0.5) * unit * (1.0 + 1e-9) + 1e-12 * std::fabs(x);
    PText p(t);
    double back = StringToReal(p, nullptr);
    ASSERT_LE(std::fabs(back - x), tolerance) << v << " -> " << t << " -> " << back;
    ++checked;
  }
  EXPECT_EQ(checked, 100000);
}

TEST(RealToStringFIX, LimitsTheDecimalsOfTheFixedForm) {
  struct FixCase {
    float value;
    int16_t decimals;
    const char* text;
  };
  const FixCase cases[] = {
      // float 3.14159012 + 5e-6 = 3.14159512: digits 3 1 4 1 5 9
      {3.14159f, 0, "3."},
      {3.14159f, 2, "3.14"},
      {3.14159f, 5, "3.14159"},
      {3.14159f, 9, "3.14159"},     // six digits in all, whatever the limit
      {1234.5678f, 0, "1234."},
      {1234.5678f, 2, "1234.57"},   // 1.2345728: only two digits follow the point
      {1234.5678f, 5, "1234.57"},
      {0.05f, 0, "0."},
      {0.05f, 2, "0.05"},
      {0.05f, 5, "0.05000"},
      {-2.5f, 1, "-2.5"},
      {2.0f, -3, "2."},             // a negative limit counts as 0
      {12345.0f, 0, "1.23450e+4"},  // the exponent form keeps five digits
      {12345.0f, 2, "1.23450e+4"},
      {0.0001234f, 1, "0.12340e-3"},
      {0.0f, 2, "0.0"},
      {std::numeric_limits<float>::quiet_NaN(), 2, "0.0"},
  };
  for (const FixCase& c : cases)
    EXPECT_EQ(FormatFIX(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
}

TEST(RealToStringFIX, ExtremesWhosePowersHaveNoFloatFormStillGiveDigits) {
  // 10^44 (for the smallest subnormal) overflows single precision; FLT_MAX plus the rounding
  // term rounds past the largest float. Both take the double mantissa: the same digits as
  // RealToString.
  EXPECT_EQ(FormatFIX(1.4e-45f, 5), "0.14013e-44");
  EXPECT_EQ(FormatFIX(FLT_MAX, 5), "3.40282e+38");
  EXPECT_EQ(FormatFIX(-FLT_MAX, 0), "-3.40282e+38");
}

}  // namespace
