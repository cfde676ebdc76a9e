// Colour-picker stand-in: conversions between 16-bit RGB colour records and 16-bit HSL records,
// as the platform's colour picker offers them. Each 16-bit component is a fraction of 65536.
// The stand-in is built on the toolkit's own 8-bit HSL arithmetic (pixel/hsl_arithmetic.h,
// header-only, so this library links nothing of the toolkit): a component's high byte is
// converted and the result's bytes come back as the high bytes of the 16-bit components, so an
// 8-bit colour times 256 converts exactly as the 8-bit conversion does.
#pragma once
#include <cstdint>

struct RGBColor {
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};

struct HSLColor {
  uint16_t hue;         // a full turn is 65536
  uint16_t saturation;
  uint16_t lightness;
};

void RGB2HSL(const RGBColor* rgbColor, HSLColor* hslColor);   // RGB to hue, saturation, lightness
void HSL2RGB(const HSLColor* hslColor, RGBColor* rgbColor);   // hue, saturation, lightness to RGB
