// Real-number formatting. The digits come from a fixed procedure, not from the C library's
// conversions, so the text is the same on every machine: the exponent from the truncated
// logarithm, powers of ten as exp(k * ln 10), a rounding term of half a unit in the sixth digit,
// then digits peeled off by truncation. The build keeps the arithmetic as written
// (-ffp-contract=off), so each float step stays a float step and each double step a double step.
#include "text/real_format.h"

#include <cfloat>
#include <cmath>

#include "text/strings.h"

namespace {

// 10^k computed as exp(k * ln 10), in double.
double PowerOfTen(int k) {
  static const double ln10 = std::log(10.0);
  return std::exp(double(k) * ln10);
}

// Appends characters to a counted string under construction.
struct TextOut {
  unsigned char* s;
  int n;
  void Put(char c) { s[++n] = static_cast<unsigned char>(c); }
  void PutText(const char* t) {
    while (*t) Put(*t++);
  }
  // A non-negative integer in decimal, without leading zeros (a digit of 10 comes out as "10").
  void PutNumber(int v) {
    char buf[12];
    int k = 0;
    do {
      buf[k++] = char('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (k > 0) Put(buf[--k]);
  }
  void Finish() { s[0] = static_cast<unsigned char>(n); }
};

// The text of a non-zero finite magnitude x whose exponent is e and mantissa m, with at most
// `decimals` digits after the point in the fixed form. Real is the type of the mantissa steps.
template <typename Real>
void PutDigits(TextOut* out, Real m, int e, int decimals) {
  if (e < -2 || e > 3) {
    int d = int(m);
    out->PutNumber(d);
    out->Put('.');
    Real f = m - Real(d);
    for (int i = 0; i < 5; ++i) {
      f = f * Real(10);
      int g = int(f);
      out->PutNumber(g);
      f = f - Real(g);
    }
    out->Put('e');
    out->Put(e < 0 ? '-' : '+');
    out->PutNumber(e < 0 ? -e : e);
    return;
  }
  if (e < 0) {
    m = m * Real(PowerOfTen(e));
    e = 0;
  }
  for (int i = 0; i < 6; ++i) {
    int d = int(m);
    if (i <= e || i - e <= decimals) out->PutNumber(d);
    m = (m - Real(d)) * Real(10);
    if (i == e) out->Put('.');
  }
}

// Writes "0.0" for zero and not-a-number, "inf"/"-inf" for infinities; true when it did.
bool PutSpecial(TextOut* out, float value) {
  if (value == 0.0f || std::isnan(value)) {
    out->PutText("0.0");
    return true;
  }
  if (std::isinf(value)) {
    out->PutText(value < 0 ? "-inf" : "inf");
    return true;
  }
  return false;
}

// The exponent of x: ln x / ln 10, truncated toward zero.
int ExponentOf(double x) { return int(std::log(x) / std::log(10.0)); }

}  // namespace

void RealToString(float value, unsigned char* s) {
  if (!s) return;
  TextOut out{s, 0};
  if (!PutSpecial(&out, value)) {
    double x = value;
    if (x < 0) {
      out.Put('-');
      x = -x;
    }
    int e = ExponentOf(x);
    double m = (x + 5.0 * PowerOfTen(e - 6)) * PowerOfTen(-e);
    PutDigits<double>(&out, m, e, 5);
  }
  out.Finish();
}

void RealToStringFIX(float value, unsigned char* s, int16_t decimals) {
  if (!s) return;
  if (decimals < 0) decimals = 0;
  TextOut out{s, 0};
  if (!PutSpecial(&out, value)) {
    float x = value;
    if (x < 0) {
      out.Put('-');
      x = -x;
    }
    int e = ExponentOf(double(x));
    double rounding = PowerOfTen(e - 6), scale = PowerOfTen(-e);
    float m = HUGE_VALF;
    if (scale <= double(FLT_MAX) && double(x) + 5.0 * rounding <= double(FLT_MAX)) {
      // Single-precision mantissa; the powers are computed in double and rounded to float.
      m = (x + 5.0f * float(rounding)) * float(scale);
    }
    if (std::isfinite(m)) {
      PutDigits<float>(&out, m, e, decimals);
    } else {
      // 10^-e (for values below 1e-38) or the rounded sum (near the largest float) has no
      // float form: these extremes take the mantissa in double rather than an infinity.
      PutDigits<double>(&out, (double(x) + 5.0 * rounding) * scale, e, decimals);
    }
  }
  out.Finish();
}

void OldRealToString(float value, unsigned char* s) { RealToString(value, s); }
