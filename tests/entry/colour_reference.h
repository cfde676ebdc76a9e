// The row conversions written plainly, one pixel at a time, exactly as their arithmetic is
// defined: the reference the table-driven conversions of src/entry/colour_convert.cpp are proven
// against (tests/entry, and the exhaustive check in bench/colour_identity_check.cpp). Keep it the
// plain definition: every step in the precision it is written in, outputs truncated toward zero.
// Header-only; relies on <cmath> and a build without fused multiply-add (-ffp-contract=off).
#pragma once
#include <cmath>
#include <cstdint>

namespace colour_ref {

namespace colour_ref_detail {

// Truncates v toward zero after clamping it to 0..max.
template <typename T>
T Clamp(float v, int max) {
  // Handles fractions too: -0.5 gives 0, 254.97 gives 254, and anything above max gives max
  // itself.
  if (v < 0.0f) return T(0);
  if (v > float(max)) return T(max);
  return T(int32_t(v));
}

// RGB to Lab with the neutral value `mid` and the lightness scale `scale`.
template <typename T>
void RGBtoLAB(T* row, int32_t n, double mid, double scale, int max) {
  for (int32_t i = 0; i < n; ++i, row += 3) {
    const float R = float(row[0]), G = float(row[1]), B = float(row[2]);
    const float s = R + G;
    const float rg = R - G;
    // Equal R and G leave a at mid. At 8 bits R - G = 255 gives 212.99, stored as 212.
    const float a = float(double(rg) * 0.33333 + mid);
    // Grey gives mid. This one needs the clamp: 8-bit yellow (255, 255, 0) reaches about 340 and
    // pure blue about -84.
    const float b = float((double(s) * 0.5 - double(B)) * 0.83333 + mid);
    const float sb = s + B;
    const float t = float((double(sb) + 1.0) * 0.3333333333333333);
    // t is at least 1/3, so the logarithm stays finite. 8-bit black gives about 1.13 and white
    // about 255.28, stored as 1 and 255. 16-bit samples above 32768 can lift L past max, to about
    // 57054 at most, which still fits the word.
    const float L = float((std::exp(0.8 * std::log(double(t) + 0.05)) - 0.09102821) * scale);
    row[0] = T(int32_t(L));  // within range for every input: truncated, not clamped
    row[1] = Clamp<T>(a, max);
    row[2] = Clamp<T>(b, max);
  }
}

// Lab to RGB with the neutral value `mid` and the lightness scale `scale`.
template <typename T>
void LABtoRGB(T* row, int32_t n, double mid, double scale, int max) {
  for (int32_t i = 0; i < n; ++i, row += 3) {
    const double L = double(row[0]), a = double(row[1]), b = double(row[2]);
    // The 0.05 keeps the logarithm finite at L = 0, where Lf comes out slightly negative.
    const float Lf = float((std::exp(1.28 * std::log(L + 0.05)) - 0.216113355) * scale);
    const float af = float((a - mid) * 3.0);
    // af stands for R - G and bf for (R + G) / 2 - B, undoing the factors of RGBtoLAB.
    const float bf = float((b - mid) * 1.2);
    const double t = double(bf) * 0.3333333333333333;
    // With Lf as the mean of the three channels, (R + G) / 2 is Lf + bf / 3 and B is Lf - 2 bf /
    // 3; R and G lie af / 2 either side of the former. The added 0.5 makes the later truncation
    // round to nearest.
    const float R = float(double(af) * 0.5 + double(Lf) + t + 0.5);
    const float G = float(double(af) * -0.5 + double(Lf) + t + 0.5);
    const float B = float(double(Lf) + double(bf) * -0.6666666666666666 + 0.5);
    row[0] = Clamp<T>(R, max);
    row[1] = Clamp<T>(G, max);
    row[2] = Clamp<T>(B, max);
  }
}

}  // namespace colour_ref_detail

inline float RefMin(float p, float q) { return p < q ? p : q; }

inline float RefMin3(float p, float q, float r) { return RefMin(RefMin(p, q), r); }

inline void RefRGB24toLAB8(uint8_t* row, int32_t n) { colour_ref_detail::RGBtoLAB(row, n, 128.0, 3.032, 255); }

inline void RefRGB48toLAB16(uint16_t* row, int32_t n) {
  colour_ref_detail::RGBtoLAB(row, n, 16384.0, 8.0002901, 32768);
}

inline void RefLAB8toRGB24(uint8_t* row, int32_t n) {
  colour_ref_detail::LABtoRGB(row, n, 128.0, 0.21190331370015586, 255);
}

inline void RefLAB16toRGB48(uint16_t* row, int32_t n) {
  colour_ref_detail::LABtoRGB(row, n, 16384.0, 0.054410153680922994, 32768);
}

inline void RefCMYK8toRGB24(uint8_t* row, int32_t n) {
  const uint8_t* in = row;
  uint8_t* out = row;
  // Four samples shrink to three in place, so the walk runs forward: pixel i writes up to 3i + 2
  // and the next read starts at 4i + 4. The last n samples of the row keep their old values, which
  // the checker also compares.
  for (int32_t i = 0; i < n; ++i, in += 4, out += 3) {
    // 8-bit CMYK is stored inverted: 255 is no ink, 0 is full ink.
    const float cf = float((255.0 - in[0]) * 0.00392156862745098);
    const float mf = float((255.0 - in[1]) * 0.00392156862745098);
    const float yf = float((255.0 - in[2]) * 0.00392156862745098);
    const float kf = float((255.0 - in[3]) * 0.00392156862745098 + 0.0001);
    const float d = 1.0f - kf;
    auto coverage = [&](float ink) {
      const float v = ink * d + kf;
      // Full black makes kf about 1.0001, so the sum can pass 1 and is capped.
      return v >= 1.0f ? 255.0f : v * 255.0f;
    };
    const float red = 255.0f - coverage(cf);
    const float green = 255.0f - coverage(mf);
    const float blue = 255.0f - coverage(yf);
    // Red is raised and blue lowered, then each channel is pulled towards the average. All samples
    // at 255 (no ink) give 285.6, 254.97 and 224.4, stored as 255, 254, 224.
    const float r1 = float(double(red) * 1.15);
    const float b1 = float(double(blue) * 0.85);
    const float avg = (green + r1 + b1) * 0.33333334f;
    const float R = float(double(r1) * 0.8 + double(avg) * 0.2);
    const float G = float(double(green) * 0.6 + double(avg) * 0.4);
    const float B = float(double(b1) * 0.8 + double(avg) * 0.2);
    out[0] = colour_ref_detail::Clamp<uint8_t>(R, 255);
    out[1] = colour_ref_detail::Clamp<uint8_t>(G, 255);
    out[2] = colour_ref_detail::Clamp<uint8_t>(B, 255);
  }
}

inline void RefCMYK16toRGB48(uint16_t* row, int32_t n) {
  const uint16_t* in = row;
  uint16_t* out = row;
  for (int32_t i = 0; i < n; ++i, in += 4, out += 3) {
    // Here 0 is no ink and 32768 full ink, and the factor is exactly 1/32768. No ink at all still
    // gives 32735, because of the 0.001 added to black.
    const float cf = float(in[0]) * 3.0517578125e-05f;
    const float mf = float(in[1]) * 3.0517578125e-05f;
    const float yf = float(in[2]) * 3.0517578125e-05f;
    const float kf = float(double(in[3]) * 3.0517578125e-05 + 0.001);
    const float d = 1.0f - kf;
    auto coverage = [&](float ink) {
      const float v = ink * d + kf;
      return v >= 1.0f ? 32768.0f : v * 32768.0f;
    };
    const float R = 32768.0f - coverage(cf);
    const float G = 32768.0f - coverage(mf);
    const float B = 32768.0f - coverage(yf);
    out[0] = colour_ref_detail::Clamp<uint16_t>(R, 32768);
    out[1] = colour_ref_detail::Clamp<uint16_t>(G, 32768);
    out[2] = colour_ref_detail::Clamp<uint16_t>(B, 32768);
  }
}

inline void RefRGB24toCMYK8(uint8_t* row, int32_t n) {
  // Three samples grow to four in place, so the walk runs backwards; going forward, pixel 0 would
  // overwrite the first sample of pixel 1. The row must have room for 4n samples.
  for (int32_t i = n - 1; i >= 0; --i) {
    const uint8_t* in = row + 3 * i;
    uint8_t* out = row + 4 * i;
    const float cf = float(255 - in[0]) * 0.003921568859368563f;
    const float mf = float(255 - in[1]) * 0.003921568859368563f;
    const float yf = float(255 - in[2]) * 0.003921568859368563f;
    // The factor holds kf to about 0.9303 even for black, so the divisor below stays well above
    // zero.
    const float kf = float(double(RefMin3(cf, mf, yf)) * 0.9302325581395349 + 0.0001);
    const float s = 1.0f / (1.0f - kf);
    const float K = (1.0f - kf) * 255.0f;
    const float M = (1.0f - (mf - kf) * s) * 255.0f;
    const float Y = (1.0f - (yf - kf) * s) * 255.0f;
    const float c255 = (1.0f - (cf - kf) * s) * 255.0f;
    // White gives C 231, M 255, Y 255 and K 254: M and Y reach 255.03 and are clamped, while C is
    // scaled down first.
    const float C = float(double(c255) * 0.9090909090909091);
    out[0] = colour_ref_detail::Clamp<uint8_t>(C, 255);
    out[1] = colour_ref_detail::Clamp<uint8_t>(M, 255);
    out[2] = colour_ref_detail::Clamp<uint8_t>(Y, 255);
    out[3] = colour_ref_detail::Clamp<uint8_t>(K, 255);
  }
}

inline void RefRGB48toCMYK16(uint16_t* row, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    const uint16_t* in = row + 3 * i;
    uint16_t* out = row + 4 * i;
    // The subtraction is signed, so a sample above 32768 gives a negative ink.
    const float cf = float(32768 - int32_t(in[0])) * 3.0517578125e-05f;
    const float mf = float(32768 - int32_t(in[1])) * 3.0517578125e-05f;
    const float yf = float(32768 - int32_t(in[2])) * 3.0517578125e-05f;
    const float kf = float(double(RefMin3(cf, mf, yf)) + 0.001);
    // kf can pass 1 but not equal it: a smallest ink of 32735 gives about 0.99999 and 32736 about
    // 1.00002. Beyond 1 both factors turn negative, so black still gives full inks.
    const float s = 1.0f / (1.0f - kf);
    const float K = kf * 32768.0f;
    const float C = (cf - kf) * s * 32768.0f;
    const float M = (mf - kf) * s * 32768.0f;
    const float Y = (yf - kf) * s * 32768.0f;
    // White gives 0, 0, 0, 32: its inks fall just below zero and are clamped, and K is 32.768
    // truncated.
    out[0] = colour_ref_detail::Clamp<uint16_t>(C, 32768);
    out[1] = colour_ref_detail::Clamp<uint16_t>(M, 32768);
    out[2] = colour_ref_detail::Clamp<uint16_t>(Y, 32768);
    out[3] = colour_ref_detail::Clamp<uint16_t>(K, 32768);
  }
}

}  // namespace colour_ref
