// Colour-picker stand-in: the 16-bit record conversions through the toolkit's 8-bit HSL
// arithmetic. The low byte of each input component is dropped and each 8-bit result fills the
// high byte of its 16-bit output component (low byte 0).
#include "platform/colour_picker.h"

#include "pixel/hsl_arithmetic.h"

void RGB2HSL(const RGBColor* rgbColor, HSLColor* hslColor) {
  int32_t a = rgbColor->red >> 8, b = rgbColor->green >> 8, c = rgbColor->blue >> 8;
  hsl_arithmetic::RGBtoHSL8(&a, &b, &c);  // now hue, saturation, lightness, 0..255
  hslColor->hue = uint16_t(uint32_t(a) << 8);
  hslColor->saturation = uint16_t(uint32_t(b) << 8);
  hslColor->lightness = uint16_t(uint32_t(c) << 8);
}

void HSL2RGB(const HSLColor* hslColor, RGBColor* rgbColor) {
  int32_t a = hslColor->hue >> 8, b = hslColor->saturation >> 8, c = hslColor->lightness >> 8;
  hsl_arithmetic::HSLtoRGB8(&a, &b, &c);  // now red, green, blue, 0..255
  rgbColor->red = uint16_t(uint32_t(a) << 8);
  rgbColor->green = uint16_t(uint32_t(b) << 8);
  rgbColor->blue = uint16_t(uint32_t(c) << 8);
}
