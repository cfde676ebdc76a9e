// Image labels: short texts (numbers and unit names) written into named images in a tiny
// built-in font of 27 glyphs, 5 by 5 pixels, each on a filled box. Images of 1 byte per pixel
// (grey) or 3 (RGB); colours are given as 1 or 3 bytes; the caller supplies a row buffer of at
// least width x bytesPerPixel bytes (15 bytes at the least). Pixels are moved with GetLine and
// PutLine, so nothing lands outside the image.
//
// Glyph rows are 32-bit words whose five hexadecimal digits, from the fifth-lowest to the lowest,
// are the row's pixels from left to right (1 drawn, 0 not): ".###." is 0x01110.
#pragma once
#include <cstdint>

struct NamedImage;

constexpr int kGlyphCount = 27;
constexpr int kGlyphSize = 5;      // rows and columns of a glyph
constexpr int kGlyphAdvance = 6;   // columns from one character to the next

// The 27 glyphs: 0 to 9, "-", "+", ".", "e" and "E", "(", ")", ",", "x", the micro sign (Mac
// OS Roman 0xB5), "m", "c", "k", "i", "n", "f", "t", "h".
extern const uint32_t kLabelGlyphs[kGlyphCount][kGlyphSize];

// The glyph index of a character, or -1 when it has none.
int GlyphIndexOf(unsigned char character);

// Draws the glyph of `character` with its top-left pixel at (x, y) in the colour (grey: its
// first byte; RGB: its three bytes); undrawn pixels keep their values. A character without a
// glyph draws nothing.
void MyDrawChar(NamedImage* image, unsigned char* buffer, int32_t width, int32_t height,
                int32_t bytesPerPixel, int32_t x, int32_t y, unsigned char character,
                const unsigned char* colour);
// Fills columns left to right - 1 of rows top to bottom - 1 with the colour (the part inside
// the image).
void MyDrawBox(NamedImage* image, unsigned char* buffer, int32_t width, int32_t height,
               int32_t bytesPerPixel, int32_t left, int32_t top, int32_t right, int32_t bottom,
               const unsigned char* colour);
// Draws a non-empty counted text of n characters on a box 6n + 1 pixels wide and 7 high,
// centred on x (moved left to end inside the image; from column 0, text from column 1, when
// that would be negative), rows y - 3 to y + 3 (rows 0 to 6 when y - 3 is negative); the
// characters in the text colour, 6 pixels apart, from column left + 1 and the box's second row.
void DrawLabel(NamedImage* image, unsigned char* buffer, int32_t width, int32_t height,
               int32_t bytesPerPixel, int32_t x, int32_t y, const unsigned char* text,
               const unsigned char* textColour, const unsigned char* boxColour);
