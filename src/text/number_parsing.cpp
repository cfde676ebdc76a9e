// Integer and real parsers. The real parser works in double: the mantissa and divisor grow digit
// by digit and the exponent is applied from a constant table of powers of ten, so a text always
// gives the same value whatever the C library does. Relies on nothing beyond the language.
#include "text/number_parsing.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

const double kPowersOfTen[kPowerOfTenMax - kPowerOfTenMin + 1] = {
    1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26,
    1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13,
    1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,
    1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
    1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,
    1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38};
static_assert(sizeof kPowersOfTen / sizeof kPowersOfTen[0] == 77, "10^-38 .. 10^38");

namespace {

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The integer rule over n characters: only "-" and digits count; blanks, the line bytes that
// CStringToNum passes over and every other character are passed over.
int32_t ParseInteger(const unsigned char* chars, size_t n) {
  uint32_t v = 0;  // unsigned, so an overflow wraps as 32-bit arithmetic does
  bool negative = false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = chars[i];
    if (c == '-')
      negative = !negative;
    else if (IsDigit(c))
      v = v * 10u + uint32_t(c - '0');
    // Blanks and every other character are passed over.
  }
  return static_cast<int32_t>(negative ? 0u - v : v);
}

// The real rule over n characters; without `exponent`, "e" and "E" are ordinary characters.
double ParseReal(const unsigned char* chars, size_t n, bool exponent) {
  if (n == 0) return 0.0;
  size_t i = 0;
  bool negative = chars[0] == '-';
  if (negative) i = 1;
  double mantissa = 0.0, divisor = 1.0;
  bool point = false, inExponent = false, negativeExponent = false;
  int32_t e = 0;
  for (; i < n; ++i) {
    unsigned char c = chars[i];
    if (inExponent) {
      if (c == '-')
        negativeExponent = true;
      else if (IsDigit(c) && e < 100000)  // beyond +-38 only the side matters; stop growing
        e = e * 10 + (c - '0');
    } else if (IsDigit(c)) {
      mantissa = mantissa * 10.0 + double(c - '0');
      if (point) divisor *= 10.0;
    } else if (c == '.') {
      if (point) return 0.0;
      point = true;
    } else if (exponent && (c == 'e' || c == 'E')) {
      inExponent = true;
    }
  }
  if (negative) mantissa = -mantissa;
  if (!exponent) return mantissa / divisor;
  int32_t x = negativeExponent ? -e : e;
  if (x < kPowerOfTenMin) return kPowersOfTen[0];
  if (x > kPowerOfTenMax) return kPowersOfTen[kPowerOfTenMax - kPowerOfTenMin];
  return (mantissa / divisor) * kPowersOfTen[x - kPowerOfTenMin];
}

}  // namespace

bool StrIsNum(const unsigned char* s) {
  if (!s) return true;
  for (int i = 1; i <= s[0]; ++i) {
    unsigned char c = s[i];
    bool ok = IsDigit(c) || c == '-' || c == '+' || c == ' ' || c == '\t' || c == 'e' ||
              c == 'E' || c == '.';
    if (!ok) return false;
  }
  return true;
}

int32_t myStringToNum(const unsigned char* s, int32_t* value) {
  int32_t v = s ? ParseInteger(s + 1, s[0]) : 0;
  if (value) *value = v;
  return v;
}

int32_t CStringToNum(const char* text, int32_t* value) {
  int32_t v = 0;
  if (text) {
    size_t n = 0;
    while (text[n]) ++n;
    v = ParseInteger(reinterpret_cast<const unsigned char*>(text), n);
  }
  if (value) *value = v;
  return v;
}

double StringToReal(const unsigned char* s, double* value) {
  double v = s ? ParseReal(s + 1, s[0], true) : 0.0;
  if (value) *value = v;
  return v;
}

float myStringToFloat(const unsigned char* s, float* value) {
  double d = StringToReal(s, nullptr);
  float v;
  if (std::fabs(d) <= double(FLT_MAX) || std::isnan(d)) {
    v = static_cast<float>(d);
  } else {
    // Rounded as IEEE rounding does, spelt out because the cast is undefined out of range:
    // from halfway past the largest float (2^128 - 2^103) the value becomes an infinity.
    float big = std::fabs(d) < 0x1p128 - 0x1p103 ? FLT_MAX : HUGE_VALF;
    v = d < 0 ? -big : big;
  }
  if (value) *value = v;
  return v;
}

double xStringToReal(const unsigned char* s, double* value) {
  double v = s ? ParseReal(s + 1, s[0], false) : 0.0;
  if (value) *value = v;
  return v;
}
