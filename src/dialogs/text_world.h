// The TextWorld and the drawing it serves: anti-aliased text, tinted rectangles and thick
// anti-aliased lines drawn straight into named images, so that an operation can label or
// annotate the images it produces.
//
// The TextWorld is one 8-bit off-screen buffer of 1024 columns by 128 rows, made on first use
// and kept until _DestroyTWBuffer (the filter pass destroys it at the end of every operating
// step, so one buffer serves all the text of one pass). Its bytes are indices of the platform's
// 8-bit palette, white 0 and black 255, so text drawn black on white leaves its coverage 0 to
// 255 in each byte. Text is drawn at twice the requested size with its baseline origin at column
// 4, row 96, reduced by 2 x 2 averaging to a 512 x 64 coverage strip, and blended into the image:
//
//   orientation 0: horizontal, the baseline origin on (x, y);
//   orientation 2: turned 180 degrees about (x, y) (the text runs leftwards, upside down);
//   orientation 1: vertical, reading upwards, the origin at (x, y - 5);
//   orientation 3: vertical, reading downwards, the origin at (x, y + 5);
//   any other orientation draws as 1.
//
// Images drawn into have 1 (8-bit grey), 2 (16-bit grey), 3 (8-bit RGB) or 6 (16-bit RGB) bytes
// per pixel; rows of other images are read and written back unchanged. Colours are three bytes
// R, G, B; grey images use the first. For 16-bit images a colour byte is scaled by 128.5. A
// pixel p under coverage a (0 to 1) becomes (integer) p * (1 - a) + a * colour, in single
// precision. Everything outside the image is clipped pixel by pixel.
#pragma once
#include <cstdint>

#include "platform/offscreen.h"
#include "platform/types.h"

struct NamedImage;

constexpr int16_t kTWWidth = 1024;       // columns of the TextWorld
constexpr int16_t kTWHeight = 128;       // rows
constexpr int16_t kTWOriginH = 4;        // the baseline origin of the text drawn in it
constexpr int16_t kTWOriginV = 96;
constexpr int32_t kTWStripWidth = 512;   // the reduced coverage strip
constexpr int32_t kTWStripHeight = 64;

// The TextWorld and its three companions: the buffer, its pixel map, the address of its first
// pixel and its row length in bytes (the flag bits masked off). All null or 0 while there is no
// buffer.
extern GWorldPtr gTW;
extern PixMapHandle gTWPixMap;
extern Ptr gTWBase;
extern int32_t gTWRowBytes;

// Makes the TextWorld if it does not exist: locked, erased, its companions recorded. When it
// cannot be made the message "QD Error allocating TextWorld" is shown and it stays absent.
void _CreateTWBuffer();
// Releases the TextWorld if one has been made and clears the four globals.
void _DestroyTWBuffer();

// Width in pixels of the counted text at `size` points in the named font (a counted name, or
// null for the application font): measured at twice the size, (w2 + 1) / 2. 0 for an empty text,
// and when the TextWorld cannot be made.
int32_t TW_PStringWidth(int16_t size, const unsigned char* font, const unsigned char* text);
// The same for a zero-terminated text (its first 255 characters).
int32_t TW_CStringWidth(int16_t size, const unsigned char* font, const char* text);
// Draws the counted text into the image in the colour (three bytes), at anchor (x, y), in the
// orientation (0 to 3, above), at `size` points in the named font (null: the application font).
void TW_DrawPString(NamedImage* image, int32_t x, int32_t y, const unsigned char* colour,
                    int16_t orientation, int16_t size, const unsigned char* font,
                    const unsigned char* text);
// The same for a zero-terminated text (its first 255 characters).
void TW_DrawCString(NamedImage* image, int32_t x, int32_t y, const unsigned char* colour,
                    int16_t orientation, int16_t size, const unsigned char* font, const char* text);
// Tints the rectangle (null: the whole image), clipped to the image, toward the colour by
// percent (0 leaves it, 100 fills it with the colour; 16-bit colour: byte * 128.5 truncated).
// Returns 0.
OSErr TW_TintRect(NamedImage* image, const Rect* rect, const unsigned char* colour, float percent);
// Draws the line from (x1, y1) to (x2, y2), `width` wide and lengthened by width / 2 beyond each
// end, integer coordinates at pixel centres; each pixel is blended by the area of it the line
// covers. Equal end points give a square of side width. A width below 0.01 draws nothing.
void TW_DrawLine(NamedImage* image, float x1, float y1, float x2, float y2, float width,
                 const unsigned char* colour);
