// Conversions of single colours between RGB and the hue-based models HSL (also called HLS) and
// HSV. The 8-bit functions take signed 32-bit components on these scales: R, G, B 0..255; hue
// 0..255 for a full turn (a sextant is 42.5 units: red 0, yellow 42.5, green 85, cyan 127.5,
// blue 170, magenta 212.5); saturation, lightness and value 0..255. floatRGBtoHLS works on floats
// (RGB 0..256, hue in degrees). RGBtoHLS and HLStoRGB go through the platform's colour picker
// with 16-bit components (each 8-bit component times 256, the high byte taken back).
#pragma once
#include <cstdint>

// ---- 8-bit integer models, in place -----------------------------------------------------------
void RGBtoHSL(int32_t* r, int32_t* g, int32_t* b);   // R, G, B to H, S, L (no clamping)
void HSLtoRGB(int32_t* h, int32_t* s, int32_t* l);   // H, S, L to R, G, B, each limited to 0..255
void RGBtoHSV(int32_t* r, int32_t* g, int32_t* b);   // R, G, B to H, S, V, each limited to 0..255
void HSVtoRGB(int32_t* h, int32_t* s, int32_t* v);   // H, S, V to R, G, B (no clamping)

// ---- float models ----------------------------------------------------------------------------------
// R, G, B on 0..256 to hue in degrees (0 to below 360), lightness on the input scale and
// saturation 0..256. A gray gives hue 0, saturation 0 and lightness = the red input.
void floatRGBtoHLS(float r, float g, float b, float* h, float* l, float* s);
// One channel of an HSL colour: m1 + (m2 - m1) * hue/60 below 60 degrees, m2 below 180, the
// falling ramp below 240, m1 beyond; the hue is first wrapped once into 0..360.
float HSLValue(float m1, float m2, float hue);

// ---- through the colour picker ----------------------------------------------------------------------
// R, G, B (0..255) to hue, lightness and saturation: the picker's 16-bit results' high bytes.
void RGBtoHLS(int32_t r, int32_t g, int32_t b, int32_t* h, int32_t* l, int32_t* s);
// Hue, lightness and saturation (0..255) to R, G, B: the picker's 16-bit results' high bytes.
void HLStoRGB(int32_t h, int32_t l, int32_t s, int32_t* r, int32_t* g, int32_t* b);
