// The text rasteriser behind the off-screen drawing: FreeType renders each glyph anti-aliased
// (coverage 0 to 255), from a font file that fontconfig finds by family name. Text arrives as
// Mac OS Roman bytes and is turned into Unicode here, at the boundary, for FreeType alone.
//
// Faces are loaded once per font file and kept for the life of the process. Sizes are in pixels
// (one point is one pixel). Advances are hinted, summed in 1/64 pixels and rounded once, so the
// width of a text is the distance DrawString moves the pen.
#pragma once
#include <cstddef>
#include <cstdint>

// Called for each pixel a glyph covers: (x, y) in the caller's coordinates, coverage 1 to 255.
typedef void (*FontRasterPlotProc)(void* context, int32_t x, int32_t y, uint8_t coverage);

struct FontRasterMetrics {
  int32_t ascent;    // pixels above the baseline
  int32_t descent;   // pixels below it
  int32_t leading;   // extra space between lines
  int32_t widMax;    // widest advance
};

// The font file fontconfig gives for a family name (UTF-8) into path (cap bytes). False when
// there is none or it does not fit.
bool FontRasterFindFile(const char* family, char* path, size_t cap);
// The width in pixels of n Mac OS Roman bytes at `size` pixels in `family`; 0 when the font
// cannot be loaded.
int32_t FontRasterWidth(const char* family, int32_t size, const unsigned char* text, int32_t n);
// Renders the text with its baseline origin at (x, y), calling plot for every covered pixel, and
// returns its width (as FontRasterWidth). Returns 0 and plots nothing when the font cannot be
// loaded.
int32_t FontRasterDraw(const char* family, int32_t size, const unsigned char* text, int32_t n,
                       int32_t x, int32_t y, FontRasterPlotProc plot, void* context);
// Ascent, descent, leading and widest advance at `size`; false (all zero) when the font cannot
// be loaded.
bool FontRasterGetMetrics(const char* family, int32_t size, FontRasterMetrics* metrics);
