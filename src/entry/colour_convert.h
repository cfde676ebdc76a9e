// Row conversions between the image's own colour mode and the RGB the operation works on: the
// system's opponent-colour Lab (a power-law lightness and two difference channels, not a
// colorimetric Lab) and CMYK, at 8 and 16 bits per sample. Each works in place on one row of n
// interleaved pixels and does nothing when n <= 0.
//
// Samples: 8-bit 0..255; 16-bit 0..32768 (full scale 32768). 8-bit CMYK is inverted (255 = no
// ink), 16-bit CMYK is direct (0 = no ink). The 8-bit CMYK pair carries a colour correction the
// 16-bit pair does not. The arithmetic is fixed, step by step in single or double precision as
// commented in the source; outputs are truncated toward zero and clamped where stated.
#pragma once
#include <cstdint>

void _ConvertLAB8toRGB24(uint8_t* row, int32_t n);      // 3 bytes -> 3 bytes
void _ConvertLAB16toRGB48(uint16_t* row, int32_t n);    // 3 words -> 3 words
void _ConvertRGB24toLAB8(uint8_t* row, int32_t n);      // 3 bytes -> 3 bytes
void _ConvertRGB48toLAB16(uint16_t* row, int32_t n);    // 3 words -> 3 words
void _ConvertCMYK8toRGB24(uint8_t* row, int32_t n);     // 4 bytes -> 3 bytes; the row shrinks
void _ConvertCMYK16toRGB48(uint16_t* row, int32_t n);   // 4 words -> 3 words; the row shrinks
void _ConvertRGB24toCMYK8(uint8_t* row, int32_t n);     // 3 bytes -> 4 bytes; needs 4n bytes
void _ConvertRGB48toCMYK16(uint16_t* row, int32_t n);   // 3 words -> 4 words; needs 4n words

// The conversions of the filter pass: the ones above with the ends of each model exact, so that
// the white and black a filter writes are what a CMYK or Lab file means by them, and white paper
// is white to the filter. The fixed arithmetic alone reads no ink as a tinted white (255 254 224,
// or 32735 at 16 bits), writes RGB white as 9 % cyan (or 0.1 % black at 16 bits) and RGB black
// as 400 % ink (or 7 % black ink with no colour at 8 bits); the pass's conversions instead
//   - read no ink (8-bit 255 255 255 255, 16-bit 0 0 0 0) as full white;
//   - write full white as no ink, and black (0 0 0) as black ink alone (8-bit 255 255 255 0,
//     16-bit 0 0 0 32768);
//   - write full white as Lab white (L 255 or 32768) and black as L 0, a and b neutral (128 or
//     16384).
// Every other pixel gets exactly the fixed arithmetic's result. Lab to RGB needs no pass form:
// Lab white and black already give full white and black.
void _PassConvertCMYK8toRGB24(uint8_t* row, int32_t n);
void _PassConvertCMYK16toRGB48(uint16_t* row, int32_t n);
void _PassConvertRGB24toCMYK8(uint8_t* row, int32_t n);
void _PassConvertRGB48toCMYK16(uint16_t* row, int32_t n);
void _PassConvertRGB24toLAB8(uint8_t* row, int32_t n);
void _PassConvertRGB48toLAB16(uint16_t* row, int32_t n);

// Turns the vector paths of the conversions (four pixels at a time with AVX2, where the
// processor has it; the same bits as the scalar path) off or back on, so that tests can check
// both paths against the definition. Returns whether they were on. On by default.
bool _SetColourConvertVectorPaths(bool on);

float _min(float p, float q);             // the smaller of two
float _min3(float p, float q, float r);   // the smallest of three
