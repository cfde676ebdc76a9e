// The number parsers: integer and real rules over a table of texts, each expected value worked
// out from the rules (characters outside the grammar are passed over), the exponent's clamping
// to the table of powers of ten, and the character check of StrIsNum.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

#include "text/number_parsing.h"
#include "text/text_test_util.h"

namespace {

TEST(NumberParsing, PowersOfTenTableRunsFrom1eMinus38To1e38) {
  EXPECT_EQ(sizeof kPowersOfTen / sizeof kPowersOfTen[0], 77u);
  EXPECT_EQ(kPowersOfTen[0], 1e-38);
  EXPECT_EQ(kPowersOfTen[38], 1.0);
  EXPECT_EQ(kPowersOfTen[76], 1e38);
  for (int k = -38; k <= 38; ++k) EXPECT_EQ(kPowersOfTen[k + 38], std::stod("1e" + std::to_string(k)));
}

TEST(NumberParsing, RealsWithExponent) {
  const struct {
    const char* text;
    double value;
    const char* why;
  } cases[] = {
      {"1.5e3", 1500.0, "M=15, D=10, x=3"},
      {"-2.5E-2", -0.025, "M=-25, D=10, x=-2"},
      {"1.2.3", 0.0, "a second point ends parsing with 0"},
      {"12,5", 125.0, "the comma is passed over"},
      {"1e45", 1e38, "x > 38: 10^38 whatever the digits"},
      {"-1e45", 1e38, "the clamp ignores the sign too"},
      {"5e-45", 1e-38, "x < -38: 10^-38"},
      {"1e38", 1e38, "the last power of the table"},
      {"2e-38", 2e-38, "2 * 10^-38"},
      {"", 0.0, "an empty text"},
      {"  3.25", 3.25, "blanks are passed over"},
      {"+4", 4.0, "so is a plus sign"},
      {"7e+2", 700.0, "and a plus in the exponent"},
      {" -5", 5.0, "negative only when the first character is '-'"},
      {"-.5", -0.5, "M=5, D=10"},
      {"0.000123", 0.000123, "123 / 10^6"},
      {"1e2e3", 1e23, "a second e is passed over inside the exponent: x=23"},
      {"3e-", 3.0, "an empty exponent is 0"},
      {"1e99999999999", 1e38, "a huge exponent still clamps"},
      {"abc", 0.0, "no digits"},
      {"12.5%", 12.5, "a trailing unit sign is passed over"},
  };
  for (const auto& c : cases) {
    double out = -99;
    double r = StringToReal(PText(c.text), &out);
    EXPECT_EQ(r, c.value) << c.text << ": " << c.why;
    EXPECT_EQ(out, r);
  }
  EXPECT_EQ(StringToReal(nullptr, nullptr), 0.0);
}

TEST(NumberParsing, RealsWithoutExponent) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"2e3", 23.0},       // e is an ordinary character
      {"-1.25", -1.25},
      {"1.2.3", 0.0},
      {"", 0.0},
      {"4E-1", 41.0},      // "-" after the start is passed over
      {"0.5x", 0.5},
  };
  for (const auto& c : cases) {
    double out = -99;
    EXPECT_EQ(xStringToReal(PText(c.text), &out), c.value) << c.text;
    EXPECT_EQ(out, c.value);
  }
}

TEST(NumberParsing, SinglePrecisionRoundsTheDoubleResult) {
  float out = 0;
  EXPECT_EQ(myStringToFloat(PText("0.1"), &out), 0.1f);
  EXPECT_EQ(out, 0.1f);
  EXPECT_EQ(myStringToFloat(PText("-2.5E-2"), nullptr), -0.025f);
  EXPECT_EQ(myStringToFloat(PText("3.4028235e38"), nullptr), FLT_MAX);
  EXPECT_EQ(myStringToFloat(PText("1e45"), nullptr), 1e38f);
  // 4 * 10^38 is past the largest float: an infinity, as IEEE rounding gives.
  EXPECT_TRUE(std::isinf(myStringToFloat(PText("4e38"), nullptr)));
  EXPECT_LT(myStringToFloat(PText("-4e38"), nullptr), 0.0f);
  // Just past FLT_MAX but below the halfway point to 2^128 still rounds to FLT_MAX.
  EXPECT_EQ(myStringToFloat(PText("3.40282356e38"), nullptr), FLT_MAX);
}

TEST(NumberParsing, Integers) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"--7", 7},           // each '-' reverses the sign
      {"", 0},
      {"-12", -12},
      {" 12 ", 12},         // blanks are passed over
      {"1-2", -12},         // digits keep accumulating around a '-'
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MIN},  // 32-bit arithmetic wraps
      {"-2147483648", INT32_MIN},
      {"4294967297", 1},
      {"0007", 7},
  };
  for (const auto& c : cases) {
    int32_t out = -99;
    EXPECT_EQ(myStringToNum(PText(c.text), &out), c.value) << c.text;
    EXPECT_EQ(out, c.value);
    EXPECT_EQ(CStringToNum(c.text, nullptr), c.value) << c.text;
  }
  EXPECT_EQ(myStringToNum(nullptr, nullptr), 0);
  // CStringToNum also passes over line bytes and byte 26.
  int32_t v = 0;
  EXPECT_EQ(CStringToNum("\r\n 42\x1a", &v), 42);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(CStringToNum(nullptr, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST(NumberParsing, StrIsNumAcceptsOnlyTheNumberCharacters) {
  const struct {
    const char* text;
    bool isNum;
  } cases[] = {
      {"", true},           {"-1.5e+3 \t", true}, {"1E5", true},   {"0123456789", true},
      {"12a", false},       {"1,5", false},       {"x", false},    {"1\r", false},
      {"e", true},          {"1.5f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StrIsNum(PText(c.text)), c.isNum) << c.text;
}

}  // namespace
