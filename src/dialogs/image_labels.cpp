// The built-in 5 x 5 label font and the routines that draw it, boxes and labels into named
// images through GetLine and PutLine (image store).
#include "dialogs/image_labels.h"

#include <cstring>

#include "imagestore/named_image.h"

// Draws short text labels into a named image, one row at a time, through a row buffer the caller
// supplies. DrawLabel places a box, fills it with MyDrawBox and then has MyDrawChar paint the
// characters over it, so the box must come first. MyDrawChar finds its glyph through GlyphIndexOf,
// whose results are row numbers of this table, so the two must be changed together. Each
// hexadecimal digit of a glyph row is one pixel, the highest of the five digits being the
// leftmost.
const uint32_t kLabelGlyphs[kGlyphCount][kGlyphSize] = {
    {0x01110, 0x10001, 0x10001, 0x10001, 0x01110},  // 0
    {0x00100, 0x01100, 0x00100, 0x00100, 0x01110},  // 1
    {0x01110, 0x10001, 0x00110, 0x01000, 0x11111},  // 2
    {0x11111, 0x00001, 0x01110, 0x00001, 0x11110},  // 3
    {0x00010, 0x00110, 0x01010, 0x11111, 0x00010},  // 4
    {0x11111, 0x10000, 0x11110, 0x00001, 0x11110},  // 5
    {0x01110, 0x10000, 0x11110, 0x10001, 0x01110},  // 6
    {0x11111, 0x00001, 0x00010, 0x00100, 0x01000},  // 7
    {0x01110, 0x10001, 0x01110, 0x10001, 0x01110},  // 8
    {0x01110, 0x10001, 0x01111, 0x00001, 0x01110},  // 9
    {0x00000, 0x00000, 0x11111, 0x00000, 0x00000},  // -
    {0x00100, 0x00100, 0x11111, 0x00100, 0x00100},  // +
    {0x00000, 0x00000, 0x00000, 0x00110, 0x00110},  // .
    {0x01110, 0x10001, 0x11111, 0x10000, 0x01111},  // e and E
    {0x00100, 0x01000, 0x01000, 0x01000, 0x00100},  // (
    {0x01000, 0x00100, 0x00100, 0x00100, 0x01000},  // )
    {0x00000, 0x00000, 0x00110, 0x00010, 0x00100},  // ,
    {0x10001, 0x01010, 0x00100, 0x01010, 0x10001},  // x
    {0x00000, 0x10001, 0x10001, 0x11001, 0x10110},  // micro sign
    {0x00000, 0x11011, 0x10101, 0x10001, 0x10001},  // m
    {0x00000, 0x01110, 0x10001, 0x10000, 0x01111},  // c
    {0x00000, 0x10010, 0x10100, 0x11010, 0x10001},  // k
    {0x00000, 0x01110, 0x00100, 0x00100, 0x01110},  // i
    {0x00000, 0x11001, 0x10101, 0x10011, 0x10001},  // n
    {0x00000, 0x11111, 0x10000, 0x11110, 0x10000},  // f
    {0x00000, 0x11111, 0x00100, 0x00100, 0x00100},  // t
    {0x00000, 0x10001, 0x10001, 0x11111, 0x10001},  // h
};

namespace {

// Sets one pixel of the buffer to the colour.
void SetPixel(unsigned char* p, int32_t bytesPerPixel, const unsigned char* colour) {
  if (bytesPerPixel == 1) {
    p[0] = colour[0];
  } else {
    std::memcpy(p, colour, size_t(bytesPerPixel));
  }
}

// Both drawing routines ask this before touching the buffer; a null colour therefore means nothing
// is drawn, and pixel sizes other than 1 and 3 bytes are refused.
bool Drawable(const NamedImage* image, const unsigned char* buffer, int32_t bytesPerPixel,
              const unsigned char* colour) {
  return image && buffer && colour && (bytesPerPixel == 1 || bytesPerPixel == 3);
}

}  // namespace

// Letters are matched by case except e and E, which share a glyph. For -1 MyDrawChar draws
// nothing, but DrawLabel still leaves the character's place empty.
int GlyphIndexOf(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  switch (c) {
    case '-': return 10;
    case '+': return 11;
    case '.': return 12;
    case 'e':
    case 'E': return 13;
    case '(': return 14;
    case ')': return 15;
    case ',': return 16;
    case 'x': return 17;
    case 0xB5: return 18;
    case 'm': return 19;
    case 'c': return 20;
    case 'k': return 21;
    case 'i': return 22;
    case 'n': return 23;
    case 'f': return 24;
    case 't': return 25;
    case 'h': return 26;
    default: return -1;
  }
}

void MyDrawChar(NamedImage* image, unsigned char* buffer, int32_t, int32_t, int32_t bytesPerPixel,
                int32_t x, int32_t y, unsigned char character, const unsigned char* colour) {
  const int g = GlyphIndexOf(character);
  if (g < 0 || !Drawable(image, buffer, bytesPerPixel, colour)) return;
  const int32_t span = kGlyphSize * bytesPerPixel;
  for (int r = 0; r < kGlyphSize; ++r) {
    // Pixels left of the image are not part of the row: the run starts at column 0 then.
    const int32_t first = x < 0 ? -x : 0;
    // With x = -2 and 3 bytes per pixel, first is 2, the offset is 0 and count is 9 of the 15
    // bytes; from x = -5 leftward nothing of the glyph is left.
    if (first >= kGlyphSize) return;
    const int32_t offset = (x + first) * bytesPerPixel;
    const int32_t count = span - first * bytesPerPixel;
    // The row is read first so that pixels between the strokes keep what the image holds; the
    // buffer needs room for span bytes.
    GetLine(image, offset, y + r, count, buffer);
    // Column 0 is shifted down by 16 bits and column 4 by none, so 0x01100 sets columns 1 and 2.
    // The buffer starts at column first, hence c - first.
    for (int c = first; c < kGlyphSize; ++c)
      if ((kLabelGlyphs[g][r] >> (4 * (kGlyphSize - 1 - c))) & 1)
        SetPixel(buffer + (c - first) * bytesPerPixel, bytesPerPixel, colour);
    PutLine(image, offset, y + r, count, buffer);
  }
}

void MyDrawBox(NamedImage* image, unsigned char* buffer, int32_t width, int32_t height,
               int32_t bytesPerPixel, int32_t left, int32_t top, int32_t right, int32_t bottom,
               const unsigned char* colour) {
  if (!Drawable(image, buffer, bytesPerPixel, colour)) return;
  // Only the part inside the image: the row buffer holds one image row.
  if (left < 0) left = 0;
  if (right > width) right = width;
  if (top < 0) top = 0;
  if (bottom > height) bottom = height;
  if (left >= right) return;
  // One row is filled once and written for each row of the box, which relies on PutLine leaving
  // the buffer as it was.
  for (int32_t c = 0; c < right - left; ++c) SetPixel(buffer + c * bytesPerPixel, bytesPerPixel, colour);
  for (int32_t row = top; row < bottom; ++row)
    PutLine(image, left * bytesPerPixel, row, (right - left) * bytesPerPixel, buffer);
}

void DrawLabel(NamedImage* image, unsigned char* buffer, int32_t width, int32_t height,
               int32_t bytesPerPixel, int32_t x, int32_t y, const unsigned char* text,
               const unsigned char* textColour, const unsigned char* boxColour) {
  if (!text || text[0] == 0) return;
  const int32_t n = text[0];
  const int32_t w = kGlyphAdvance * n + 1;
  int32_t left = x - w / 2;
  if (left + w > width) left = width - w;
  // Tested after the right edge, so a label wider than the image starts at column 0. In an image
  // 100 wide, w = 19 at x = 95 starts at 86 and is moved to 81.
  if (left < 0) left = 0;
  // y is the box's middle row: it spans y - 3 to y + 3, one row of margin above and below the five
  // glyph rows, and is moved down when it would start above the image.
  int32_t top = y - 3;
  if (top < 0) top = 0;
  MyDrawBox(image, buffer, width, height, bytesPerPixel, left, top, left + w, top + 7, boxColour);
  for (int32_t i = 0; i < n; ++i)
    MyDrawChar(image, buffer, width, height, bytesPerPixel, left + 1 + kGlyphAdvance * i, top + 1,
               text[1 + i], textColour);
}
