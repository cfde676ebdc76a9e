// The HSL arithmetic of the toolkit's 8-bit colour models, header-only so that the platform's
// colour-picker stand-in (platform/colour_picker.cpp), which cannot link the toolkit, is built on
// exactly the same conversions as RGBtoHSL, HSLtoRGB and HSLValue (colour_models.h). Single
// precision throughout except where a step says double; conversions to integers truncate toward
// zero and saturate (NaN gives 0) where no integer could hold the value.
#pragma once
#include <cstdint>

namespace hsl_arithmetic {

constexpr float kOver255 = 0.003921569f;    // the float 1/255
constexpr float kOver60 = 0.016666668f;     // the float 1/60
constexpr float kDegreesPerUnit = 1.4117647f;  // 360/255
constexpr float kTwoOver255 = 0.007843138f;    // 2/255

// Truncation toward zero into int32, saturating outside its range; NaN gives 0.
inline int32_t Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// trunc(v) limited to 0..255 (the limit taken first, which gives the same for every finite v).
inline int32_t Trunc255(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return int32_t(v);
}

// Hue in sextants of r, g, b whose largest is max and d = max - min (not 0); ties go to red,
// then green. Below 0 adds 6; with `wrapTop`, 6 or more subtracts 6.
inline float HueSextants(float r, float g, float b, float max, float d, bool wrapTop) {
  float h;
  if (max == r)
    h = (g - b) / d;
  else if (max == g)
    h = (b - r) / d + 2.0f;
  else
    h = (r - g) / d + 4.0f;
  if (h < 0.0f) h += 6.0f;
  if (wrapTop && h >= 6.0f) h -= 6.0f;
  return h;
}

// RGB (0..255 each) to H, S, L on the 8-bit scales, in place, unclamped.
inline void RGBtoHSL8(int32_t* rh, int32_t* gs, int32_t* bl) {
  const float r = float(*rh) * kOver255, g = float(*gs) * kOver255, b = float(*bl) * kOver255;
  float max = r > g ? r : g;
  if (b > max) max = b;
  float min = r < g ? r : g;
  if (b < min) min = b;
  const float d = max - min;
  int32_t H = 0, S = 0;
  if (d != 0.0f) {
    const float sum = max + min;
    const float s = (sum / 2.0f <= 0.5f) ? d / sum : d / (2.0f - max - min);
    S = Trunc(s * 255.0f);
    H = Trunc(double(HueSextants(r, g, b, max, d, true)) * 42.5);
  }
  *rh = H;
  *gs = S;
  *bl = Trunc((max + min) * 127.5f);
}

// One channel of an HSL colour: the value at `hue` degrees between m1 and m2, after a single
// wrap of the hue into 0..360.
inline float HSLValue(float m1, float m2, float hue) {
  if (hue > 360.0f) hue -= 360.0f;
  if (hue < 0.0f) hue += 360.0f;
  if (hue < 60.0f) return m1 + (m2 - m1) * hue * kOver60;
  if (hue < 180.0f) return m2;
  if (hue < 240.0f) return m1 + (m2 - m1) * (240.0f - hue) * kOver60;
  return m1;
}

// H, S, L on the 8-bit scales to R, G, B, in place, each limited to 0..255.
inline void HSLtoRGB8(int32_t* hr, int32_t* sg, int32_t* lb) {
  const int32_t H = *hr, S = *sg, L = *lb;
  if (S == 0) {
    const int32_t v = L < 0 ? 0 : (L > 255 ? 255 : L);
    *hr = *sg = *lb = v;
    return;
  }
  const float degrees = float(H) * kDegreesPerUnit;
  const float l = float(L) * kOver255;
  const float s = float(S) * kOver255;
  const float m2 = (l <= 0.5f) ? (s + 1.0f) * l : s + l - s * l;
  const float m1 = float(L) * kTwoOver255 - m2;
  *hr = Trunc255(HSLValue(m1, m2, degrees + 120.0f) * 255.0f);
  *sg = Trunc255(HSLValue(m1, m2, degrees) * 255.0f);
  *lb = Trunc255(HSLValue(m1, m2, degrees - 120.0f) * 255.0f);
}

}  // namespace hsl_arithmetic
