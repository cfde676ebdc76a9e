// Colour models: the listed colours of every conversion, the hue of every sextant, inverse pairs
// that come back within a unit, and the colour picker's 16-bit scaling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "pixel/colour_models.h"
#include "platform/colour_picker.h"

namespace {

struct Triple {
  int32_t a, b, c;
};

typedef void (*InPlace)(int32_t*, int32_t*, int32_t*);

Triple Apply(InPlace f, Triple t) {
  f(&t.a, &t.b, &t.c);
  return t;
}

struct ColourCase {
  const char* what;
  InPlace f;
  Triple in, out;
};

const ColourCase kCases[] = {
    // RGBtoHSL: hue on 0..255 (a sextant is 42.5), S = d/(max+min) or d/(2-max-min), L = (max+min)*127.5.
    {"HSL red", RGBtoHSL, {255, 0, 0}, {0, 255, 127}},
    {"HSL green", RGBtoHSL, {0, 255, 0}, {85, 255, 127}},
    {"HSL blue", RGBtoHSL, {0, 0, 255}, {170, 255, 127}},
    {"HSL yellow", RGBtoHSL, {255, 255, 0}, {42, 255, 127}},
    {"HSL just below a full turn", RGBtoHSL, {255, 0, 1}, {254, 255, 127}},
    {"HSL gray", RGBtoHSL, {90, 90, 90}, {0, 0, 90}},
    {"HSL (200,100,50)", RGBtoHSL, {200, 100, 50}, {14, 153, 125}},  // 1/3 sextant, 0.6, 250/2
    {"HSL light", RGBtoHSL, {255, 200, 200}, {0, 255, 227}},        // S = 55/55 = 1 in 2-max-min
    // RGBtoHSV: V = max, S = d/max.
    {"HSV (255,0,1)", RGBtoHSV, {255, 0, 1}, {254, 255, 255}},
    {"HSV (200,100,50)", RGBtoHSV, {200, 100, 50}, {14, 191, 200}},  // S = 150/200 = 0.75
    {"HSV gray", RGBtoHSV, {40, 40, 40}, {0, 0, 40}},
    {"HSV black", RGBtoHSV, {0, 0, 0}, {0, 0, 0}},
    {"HSV cyan", RGBtoHSV, {0, 255, 255}, {127, 255, 255}},         // 127.5 truncated
    {"HSV magenta", RGBtoHSV, {255, 0, 255}, {212, 255, 255}},
    // HSLtoRGB: limited to 0..255.
    {"HSL back", HSLtoRGB, {14, 153, 125}, {200, 99, 49}},
    {"HSL gray back", HSLtoRGB, {77, 0, 80}, {80, 80, 80}},
    {"HSL gray above white", HSLtoRGB, {0, 0, 300}, {255, 255, 255}},
    {"HSL gray below black", HSLtoRGB, {0, 0, -4}, {0, 0, 0}},
    {"HSL red back", HSLtoRGB, {0, 255, 127}, {254, 0, 0}},
    // HSVtoRGB: V unchanged in its channel, the others trunc(x * 255).
    {"HSV sextant 0", HSVtoRGB, {14, 153, 125}, {125, 74, 50}},
    {"HSV hue 255 is sextant 0", HSVtoRGB, {255, 255, 127}, {127, 0, 0}},
    {"HSV hue 0", HSVtoRGB, {0, 255, 127}, {127, 0, 0}},
    {"HSV gray above white", HSVtoRGB, {9, 0, 300}, {300, 300, 300}},
    {"HSV negative saturation", HSVtoRGB, {9, -3, 20}, {20, 20, 20}},
    // Hue 110 is sextant 2 with f = 150/255: B = t = f * 200 = 117.6; R = p = (1 - s) v = 0.
    {"HSV sextant 2 (hue 110)", HSVtoRGB, {110, 255, 200}, {0, 200, 117}},
    // Hue 190 is sextant 4 with f = 120/255: R = t = f * 200 = 94.1.
    {"HSV sextant 4 (hue 190)", HSVtoRGB, {190, 255, 200}, {94, 0, 200}},
    // Hue 230 is sextant 5 with f = 105/255, S = 51 (s = 0.2): B = q = (1 - 0.2 f) 200 = 183.5.
    {"HSV sextant 5 (hue 230)", HSVtoRGB, {230, 51, 200}, {200, 160, 183}},
    // Hue 70 is sextant 1 with f = 165/255: R = q = (1 - f) * 200 = 70.6.
    {"HSV sextant 1 (hue 70)", HSVtoRGB, {70, 255, 200}, {70, 200, 0}},
    // Hue 140 is sextant 3 with f = 75/255: G = q = (1 - f) * 200 = 141.2.
    {"HSV sextant 3 (hue 140)", HSVtoRGB, {140, 255, 200}, {0, 141, 200}},
};

TEST(ColourModels, ListedColours) {
  for (const ColourCase& c : kCases) {
    const Triple got = Apply(c.f, c.in);
    EXPECT_EQ(got.a, c.out.a) << c.what;
    EXPECT_EQ(got.b, c.out.b) << c.what;
    EXPECT_EQ(got.c, c.out.c) << c.what;
  }
}

TEST(ColourModels, HSVHuesBeyondOneTurnWrapAround) {
  // 300 is 45 plus a full turn of 255; -10 is 245 less one.
  for (auto [beyond, within] : {std::pair{300, 45}, std::pair{-10, 245}, std::pair{600, 90}}) {
    const Triple a = Apply(HSVtoRGB, {beyond, 200, 180});
    const Triple b = Apply(HSVtoRGB, {within, 200, 180});
    EXPECT_LE(std::abs(a.a - b.a), 1) << beyond;
    EXPECT_LE(std::abs(a.b - b.b), 1) << beyond;
    EXPECT_LE(std::abs(a.c - b.c), 1) << beyond;
  }
}

TEST(ColourModels, FloatHLS) {
  float h, l, s;
  floatRGBtoHLS(10, 200, 250, &h, &l, &s);
  EXPECT_FLOAT_EQ(h, 192.5f);   // blue largest: (r - g)/d + 4 = 4 - 190/240, times 60
  EXPECT_FLOAT_EQ(l, 130.0f);   // (250 + 10) / 256 * 128
  EXPECT_NEAR(s, 243.8095, 1e-3);  // 240 / (512 - 260) * 256
  floatRGBtoHLS(128, 128, 128, &h, &l, &s);
  EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(l, 128.0f);
  EXPECT_EQ(s, 0.0f);
  floatRGBtoHLS(7.5f, 7.5f, 7.5f, &h, &l, &s);
  EXPECT_EQ(l, 7.5f);  // a gray's lightness is the red input itself
  floatRGBtoHLS(256, 0, 64, &h, &l, &s);  // red largest, below zero wraps: 6 - 0.25 sextants
  EXPECT_FLOAT_EQ(h, 345.0f);
  EXPECT_FLOAT_EQ(l, 128.0f);
  EXPECT_FLOAT_EQ(s, 256.0f);
}

TEST(ColourModels, HSLValue) {
  struct Case {
    float hue, want;
  } cases[] = {{30, 0.5f},  {390, 0.5f}, {100, 0.8f}, {180, 0.8f}, {200, 0.6f},
               {300, 0.2f}, {-30, 0.2f}, {0, 0.2f},   {60, 0.8f},  {240, 0.2f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(HSLValue(0.2f, 0.8f, c.hue), c.want) << c.hue;
}

TEST(ColourModels, RoundTripsStayWithinTheTruncationLosses) {
  // Over a grid of colours, RGB -> HSL -> RGB and RGB -> HSV -> RGB stay within the truncation
  // losses of the 8-bit scales: less than one hue unit (1/42.5 of a sextant) moves a channel by
  // up to 6, the saturation's and lightness's truncations by up to 2 each, the output's by 1.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 51) {
        const Triple rgb = {r, g, b};
        const Triple viaHSL = Apply(HSLtoRGB, Apply(RGBtoHSL, rgb));
        const Triple viaHSV = Apply(HSVtoRGB, Apply(RGBtoHSV, rgb));
        for (Triple t : {viaHSL, viaHSV}) {
          ASSERT_LE(std::abs(t.a - r), 11) << r << "," << g << "," << b;
          ASSERT_LE(std::abs(t.b - g), 11) << r << "," << g << "," << b;
          ASSERT_LE(std::abs(t.c - b), 11) << r << "," << g << "," << b;
        }
      }
}

TEST(ColourModels, ThroughTheColourPicker) {
  // The picker's records carry each 8-bit component times 256; the 8-bit functions hand back
  // the high bytes of its results, so they agree with RGBtoHSL and HSLtoRGB.
  RGBColor rgb = {200 << 8, 100 << 8, 50 << 8};
  HSLColor hsl;
  RGB2HSL(&rgb, &hsl);
  EXPECT_EQ(hsl.hue, 14 << 8);
  EXPECT_EQ(hsl.saturation, 153 << 8);
  EXPECT_EQ(hsl.lightness, 125 << 8);
  rgb = {0xC8FF, 0x64FF, 0x32FF};  // the low bytes do not matter
  RGB2HSL(&rgb, &hsl);
  EXPECT_EQ(hsl.hue, 14 << 8);

  int32_t h, l, s;
  RGBtoHLS(200, 100, 50, &h, &l, &s);
  EXPECT_EQ(h, 14);
  EXPECT_EQ(l, 125);
  EXPECT_EQ(s, 153);
  int32_t r, g, b;
  HLStoRGB(14, 125, 153, &r, &g, &b);
  EXPECT_EQ(r, 200);
  EXPECT_EQ(g, 99);
  EXPECT_EQ(b, 49);
  for (int v = 0; v < 256; v += 5) {
    Triple direct = Apply(RGBtoHSL, {v, 255 - v, (3 * v) % 256});
    RGBtoHLS(v, 255 - v, (3 * v) % 256, &h, &l, &s);
    EXPECT_EQ(h, direct.a) << v;
    EXPECT_EQ(s, direct.b) << v;
    EXPECT_EQ(l, direct.c) << v;
  }
}

}  // namespace
