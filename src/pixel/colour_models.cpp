// Colour models of single colours. RGBtoHSL, HSLtoRGB and HSLValue are the shared arithmetic of
// hsl_arithmetic.h (also the platform colour picker's); RGBtoHSV, HSVtoRGB and floatRGBtoHLS are
// written out here on the same conventions: single precision unless a step says double, and
// truncation toward zero. RGBtoHLS and HLStoRGB scale 8-bit components into the picker's 16-bit
// records and take the high byte of each result.
#include "pixel/colour_models.h"

#include "pixel/hsl_arithmetic.h"
#include "platform/colour_picker.h"

using namespace hsl_arithmetic;

void RGBtoHSL(int32_t* r, int32_t* g, int32_t* b) { RGBtoHSL8(r, g, b); }

void HSLtoRGB(int32_t* h, int32_t* s, int32_t* l) { HSLtoRGB8(h, s, l); }

float HSLValue(float m1, float m2, float hue) { return hsl_arithmetic::HSLValue(m1, m2, hue); }

void RGBtoHSV(int32_t* rh, int32_t* gs, int32_t* bv) {
  const float r = float(*rh) * kOver255, g = float(*gs) * kOver255, b = float(*bv) * kOver255;
  float max = r > g ? r : g;
  if (b > max) max = b;
  float min = r < g ? r : g;
  if (b < min) min = b;
  const float d = max - min;
  float h = 0.0f, s = 0.0f;
  if (max != 0.0f && d != 0.0f) {
    s = d / max;
    h = HueSextants(r, g, b, max, d, true);
  }
  *rh = Trunc255(double(h) * 42.5);
  *gs = Trunc255(s * 255.0f);
  *bv = Trunc255(max * 255.0f);
}

void HSVtoRGB(int32_t* hr, int32_t* sg, int32_t* vb) {
  const int32_t H = *hr, S = *sg, V = *vb;
  if (S <= 0) {
    *hr = *sg = *vb = V;
    return;
  }
  const float h = float(double(float(H)) * 0.023529411764705882);  // 6/255
  int32_t i = Trunc(h);
  float f = h - float(i);
  if (i == 6) {  // hue 255 is a full turn: sextant 0
    i = 0;
    f = 0.0f;
  } else if (h < 0.0f || i > 6) {  // outside one turn: the hue wraps around
    const float turns = float(Trunc(double(h) / 6.0));
    float w = h - turns * 6.0f;
    if (w < 0.0f) w += 6.0f;
    i = Trunc(w);
    if (i > 5) i = 5;
    f = w - float(i);
  }
  const float s = float(S) * kOver255;
  const float v = float(V) * kOver255;
  const int32_t p = Trunc((1.0f - s) * v * 255.0f);
  const int32_t q = Trunc((1.0f - s * f) * v * 255.0f);
  const int32_t t = Trunc(((f - 1.0f) * s + 1.0f) * v * 255.0f);
  switch (i) {
    case 0: *hr = V; *sg = t; *vb = p; break;
    case 1: *hr = q; *sg = V; *vb = p; break;
    case 2: *hr = p; *sg = V; *vb = t; break;
    case 3: *hr = p; *sg = q; *vb = V; break;
    case 4: *hr = t; *sg = p; *vb = V; break;
    default: *hr = V; *sg = p; *vb = q; break;
  }
}

void floatRGBtoHLS(float R, float G, float B, float* h, float* l, float* s) {
  const float r = R * 0.00390625f, g = G * 0.00390625f, b = B * 0.00390625f;
  float max = r > g ? r : g;
  if (b > max) max = b;
  float min = r < g ? r : g;
  if (b < min) min = b;
  if (max == min) {
    *h = 0.0f;
    *s = 0.0f;
    *l = R;
    return;
  }
  const float d = max - min;
  const float sum = max + min;
  const float light = sum / 2.0f;
  const float sat = (light <= 0.5f) ? d / sum : float(double(d) / (2.0 - double(sum)));
  *h = HueSextants(r, g, b, max, d, false) * 60.0f;
  *l = sum * 128.0f;
  *s = sat * 256.0f;
}

void RGBtoHLS(int32_t r, int32_t g, int32_t b, int32_t* h, int32_t* l, int32_t* s) {
  const RGBColor rgb = {uint16_t(uint32_t(r) << 8), uint16_t(uint32_t(g) << 8),
                        uint16_t(uint32_t(b) << 8)};
  HSLColor hsl;
  RGB2HSL(&rgb, &hsl);
  *h = hsl.hue >> 8;
  *l = hsl.lightness >> 8;
  *s = hsl.saturation >> 8;
}

void HLStoRGB(int32_t h, int32_t l, int32_t s, int32_t* r, int32_t* g, int32_t* b) {
  const HSLColor hsl = {uint16_t(uint32_t(h) << 8), uint16_t(uint32_t(s) << 8),
                        uint16_t(uint32_t(l) << 8)};
  RGBColor rgb;
  HSL2RGB(&hsl, &rgb);
  *r = rgb.red >> 8;
  *g = rgb.green >> 8;
  *b = rgb.blue >> 8;
}
