// Off-screen drawing stand-ins: drawing ports over plain pixel memory (off-screen worlds of 8 or
// 32 bits per pixel, and the 32-bit surface of every dialog window), the current port, colours,
// pen state, rectangles and lines, pixel copies between ports, and text drawn through the font
// rasteriser (font_raster.h).
//
// Pixel layouts. A 32-bit pixel is four bytes in memory order A, R, G, B (the first byte is
// unused and written 0). An 8-bit pixel is an index into the platform's standard 8-bit palette,
// which here is a grey ramp: index i is the grey 255 - i, so white is 0 and black is 255. Text
// drawn black on white into an 8-bit port therefore leaves its coverage, 0 (none) to 255
// (full), in each byte. A colour goes into the 8-bit palette by the mean of its three 8-bit
// channels.
//
// Rows start at the pixel map's base address and are rowBytes & 0x3FFF apart; the top two bits
// of rowBytes are the pixel map's flags (0x8000 is always set), as the toolkit masks them off.
//
// Drawing goes to the current port (SetGWorld) and is clipped to the port's bounds and its clip
// rectangle; with no current port every drawing call does nothing.
#pragma once
#include <cstdint>

#include "platform/types.h"

// ---- colours ---------------------------------------------------------------------------------
struct RGBColor {
  uint16_t red;    // 0 to 65535
  uint16_t green;
  uint16_t blue;
};

// The eight classic colour constants of ForeColor and BackColor.
constexpr int32_t blackColor = 33;
constexpr int32_t whiteColor = 30;
constexpr int32_t redColor = 205;
constexpr int32_t greenColor = 341;
constexpr int32_t blueColor = 409;
constexpr int32_t cyanColor = 273;
constexpr int32_t magentaColor = 137;
constexpr int32_t yellowColor = 69;

// The palette index of a colour (white 0, black 255), and the colour of an index.
uint8_t PaletteIndexOfColor(const RGBColor* colour);
RGBColor PaletteColorOfIndex(uint8_t index);

// ---- pixel maps and ports --------------------------------------------------------------------
constexpr int16_t kPixMapFlag = int16_t(0x8000);  // set in every pixel map's rowBytes
constexpr int16_t kRowBytesMask = 0x3FFF;          // the row length within rowBytes

struct PixMap {
  Ptr baseAddr;       // first pixel (row 0, column 0 of bounds); null while unlocked and purged
  int16_t rowBytes;   // row length in bytes, kPixMapFlag set
  Rect bounds;        // the pixel area: (0, 0) to (height, width)
  int16_t pixelSize;  // 8 or 32
};
typedef PixMap* PixMapHandle;

struct PenState {
  Point pnLoc;     // pen location (MoveTo, LineTo, DrawString)
  Point pnSize;    // pen width (h) and height (v), 1 by 1 after PenNormal
  int16_t pnMode;  // transfer mode; only patCopy (8) is drawn
};
constexpr int16_t srcCopy = 0;
constexpr int16_t patCopy = 8;

// A drawing port: an off-screen world or a dialog window's surface.
struct GrafPort {
  PixMap pixMap;      // the pixels
  Handle pixels;      // their storage
  bool locked;        // LockPixels has been called
  Rect portRect;      // the port's area, (0, 0) to (height, width)
  Rect clip;          // drawing is limited to this rectangle (and to portRect)
  RGBColor fgColor;   // foreground: lines, painted rectangles, text
  RGBColor bgColor;   // background: EraseRect
  PenState pen;
  int16_t txFont;     // font number (applFont after creation)
  int16_t txSize;     // text size in pixels (12 after creation)
  int16_t txFace;     // style; only plain (0) is drawn
};
typedef GrafPort* CGrafPtr;
typedef GrafPort* GWorldPtr;
typedef void* GDHandle;  // graphics devices exist in form only

// ---- off-screen worlds -----------------------------------------------------------------------
typedef uint32_t GWorldFlags;
constexpr GWorldFlags useTempMem = 4;  // take the pixels from temporary memory

// Makes an off-screen world of pixelDepth 8 or 32 bits over bounds (its top left becomes (0, 0)),
// erased to white, black on white, pen normal, application font at 12. Returns -108 when memory
// (or, with useTempMem, temporary memory) runs out, -50 for another depth, an empty bounds or a
// row longer than 0x3FFF bytes; *offscreen is then null.
OSErr NewGWorld(GWorldPtr* offscreen, int16_t pixelDepth, const Rect* bounds, GWorldFlags flags);
// Releases an off-screen world; null is ignored. It stops being the current port if it was.
void DisposeGWorld(GWorldPtr offscreen);
PixMapHandle GetGWorldPixMap(GWorldPtr offscreen);  // its pixel map
bool LockPixels(PixMapHandle pm);                   // pixels never move here; true
void UnlockPixels(PixMapHandle pm);
Ptr GetPixBaseAddr(PixMapHandle pm);                // the first pixel
GDHandle GetMainDevice();

// ---- the current port ------------------------------------------------------------------------
void GetGWorld(CGrafPtr* port, GDHandle* device);  // either pointer may be null
void SetGWorld(CGrafPtr port, GDHandle device);    // null: no current port
CGrafPtr GetCurrentPort();

// ---- colours and pen of the current port -------------------------------------------------------
void RGBForeColor(const RGBColor* colour);
void RGBBackColor(const RGBColor* colour);
void GetForeColor(RGBColor* colour);
void GetBackColor(RGBColor* colour);
void ForeColor(int32_t colour);  // one of the eight constants; an unknown one gives black
void BackColor(int32_t colour);
void GetPenState(PenState* state);
void SetPenState(const PenState* state);
void PenNormal();                       // 1 x 1, patCopy
void PenSize(int16_t width, int16_t height);
void MoveTo(int16_t h, int16_t v);
void Move(int16_t dh, int16_t dv);
void ClipRect(const Rect* r);           // the clip rectangle of the current port
void GetClip(Rect* r);

// ---- drawing ---------------------------------------------------------------------------------
void EraseRect(const Rect* r);          // fills with the background colour
void PaintRect(const Rect* r);          // fills with the foreground colour
void FrameRect(const Rect* r);          // the outline, pen-size wide, inside r
void LineTo(int16_t h, int16_t v);      // pen-size line from the pen location; moves the pen
void GetCPixel(int16_t h, int16_t v, RGBColor* colour);  // black outside the port
void SetCPixel(int16_t h, int16_t v, const RGBColor* colour);

// Copies the pixels of srcRect in src into dstRect in dst, scaled to dstRect by nearest pixel
// when the sizes differ, converting between 8 and 32 bits through the palette. Only srcCopy is
// known; the mask region must be null. Parts outside either pixel map's bounds are skipped;
// dst's port clip does not apply (a pixel map carries none).
void CopyBits(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect,
              int16_t mode, void* maskRgn);

// ---- text --------------------------------------------------------------------------------------
constexpr int16_t systemFont = 0;
constexpr int16_t applFont = 1;   // DejaVu Sans
constexpr int16_t normal = 0;     // plain style

struct FontInfo {
  int16_t ascent;
  int16_t descent;
  int16_t widMax;
  int16_t leading;
};

// The number of the font family `name` (counted, Mac OS Roman). Every name gets a number (1024
// upward, the same one for the same name, ignoring case); fontconfig picks the installed face
// that serves it best, as a desktop text system does. An empty name gives applFont.
void GetFNum(ConstStr255Param name, int16_t* familyID);
void TextFont(int16_t font);
void TextSize(int16_t size);   // pixels; 0 means 12
void TextFace(int16_t face);
// Draws the text anti-aliased in the foreground colour with its baseline origin at the pen
// location, and moves the pen on by its width. Each pixel moves toward the foreground colour
// by the glyph's coverage.
void DrawString(ConstStr255Param text);
void DrawText(const void* text, int16_t firstByte, int16_t byteCount);
// The width of the text in pixels with the current port's font and size (the sum of the glyphs'
// advances, rounded once at the end; DrawString moves the pen by exactly this much). 0 when
// there is no current port or the font cannot be loaded.
int16_t StringWidth(ConstStr255Param text);
int16_t TextWidth(const void* text, int16_t firstByte, int16_t byteCount);
void GetFontInfo(FontInfo* info);

// ---- the platform's own side and tests' ------------------------------------------------------
// The family name behind a font number (UTF-8), "DejaVu Sans" for 0 and 1; null when unknown.
const char* PlatformFontFamilyName(int16_t font);
// Makes the pixels of a port of width x height at pixelDepth 8 or 32 (white, black on white, pen
// normal, application font at 12), as NewGWorld does for its record; the dialog windows' surfaces
// are made this way. Returns NewGWorld's codes; on failure the port holds no pixels.
OSErr PlatformInitPort(GrafPort* port, int16_t width, int16_t height, int16_t pixelDepth,
                       bool temporaryMemory);
// Releases a port's pixels (it stops being the current port if it was).
void PlatformReleasePort(GrafPort* port);
// The colour of pixel (h, v) of a pixel map, black outside its bounds.
RGBColor PlatformPixelOf(const PixMap* pm, int32_t h, int32_t v);
