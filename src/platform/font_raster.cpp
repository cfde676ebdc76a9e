// FreeType rendering of Mac OS Roman text, with font files found through fontconfig. One
// FreeType library and a small table of faces (one per family name asked for) live for the
// process. Control characters (below 32) have no glyph and no advance here.
#include "platform/font_raster.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/text_encoding.h"

namespace {

constexpr int kMaxFaces = 32;
constexpr int kMaxFamilyName = 128;
constexpr int32_t kDefaultSize = 12;
constexpr int32_t kLargestSize = 2048;

struct FaceEntry {
  char family[kMaxFamilyName];  // the name asked for
  FT_Face face;                 // null when its file could not be loaded
};

FT_Library gLibrary = nullptr;
bool gLibraryFailed = false;
FaceEntry gFaces[kMaxFaces];
int gFaceCount = 0;

FcConfig* gConfig = nullptr;

// Releases the faces, FreeType and our fontconfig configuration when the library holding this
// code is unloaded or the process ends. Fontconfig's own global state is left alone: a host may
// use it too.
void ReleaseFontSystem() {
  for (int i = 0; i < gFaceCount; ++i)
    if (gFaces[i].face) FT_Done_Face(gFaces[i].face);
  gFaceCount = 0;
  if (gLibrary) FT_Done_FreeType(gLibrary);
  gLibrary = nullptr;
  if (gConfig) FcConfigDestroy(gConfig);
  gConfig = nullptr;
}

// Our own fontconfig configuration (the system's fonts and rules), loaded on first use with the
// release above registered; null when it cannot be loaded.
FcConfig* Config() {
  static bool registered = false;
  if (!gConfig) gConfig = FcInitLoadConfigAndFonts();
  if (gConfig && !registered) {
    std::atexit(ReleaseFontSystem);
    registered = true;
  }
  return gConfig;
}

// The FreeType library, made on first use; null when FreeType cannot start.
FT_Library Library() {
  if (!gLibrary && !gLibraryFailed && FT_Init_FreeType(&gLibrary) != 0) {
    gLibrary = nullptr;
    gLibraryFailed = true;
  }
  return gLibrary;
}

// The face of a family at `size` pixels, loaded on first use; null when it cannot be had.
FT_Face FaceOf(const char* family, int32_t size) {
  if (!family) return nullptr;
  FT_Face face = nullptr;
  int i = 0;
  for (; i < gFaceCount; ++i)
    if (strcasecmp(gFaces[i].family, family) == 0) break;
  if (i < gFaceCount) {
    face = gFaces[i].face;
  } else {
    char path[1024];
    FT_Library lib = Library();
    if (lib && FontRasterFindFile(family, path, sizeof path) && FT_New_Face(lib, path, 0, &face) != 0)
      face = nullptr;
    if (gFaceCount < kMaxFaces && std::strlen(family) < kMaxFamilyName) {
      std::strcpy(gFaces[gFaceCount].family, family);
      gFaces[gFaceCount].face = face;
      ++gFaceCount;
    } else {
      // The table is full of other families: this one is served by the first face kept.
      if (face) FT_Done_Face(face);
      face = gFaces[0].face;
    }
  }
  if (!face) return nullptr;
  if (size <= 0) size = kDefaultSize;
  if (size > kLargestSize) size = kLargestSize;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) return nullptr;
  return face;
}

// Walks the text glyph by glyph: loads each (rendered when plot is given), plots it with its
// origin at the pen, and returns the summed advance in pixels.
int32_t Walk(FT_Face face, const unsigned char* text, int32_t n, int32_t x, int32_t y,
             FontRasterPlotProc plot, void* context) {
  int64_t pen = 0;  // 1/64 pixels from x
  for (int32_t i = 0; i < n; ++i) {
    if (text[i] < 32) continue;
    const FT_ULong cp = MacRomanToUnicode(text[i]);
    if (FT_Load_Char(face, cp, plot ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    if (plot && g->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const int32_t left = x + int32_t((pen + 32) >> 6) + g->bitmap_left;
      const int32_t top = y - g->bitmap_top;
      const FT_Bitmap& b = g->bitmap;
      for (unsigned r = 0; r < b.rows; ++r) {
        const unsigned char* row = b.buffer + long(r) * b.pitch;
        for (unsigned c = 0; c < b.width; ++c)
          if (row[c]) plot(context, left + int32_t(c), top + int32_t(r), row[c]);
      }
    }
    pen += g->advance.x;
  }
  return int32_t((pen + 32) >> 6);
}

}  // namespace

bool FontRasterFindFile(const char* family, char* path, size_t cap) {
  if (!path || cap == 0) return false;
  path[0] = 0;
  FcConfig* config = family ? Config() : nullptr;
  if (!config) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  bool found = false;
  FcChar8* file = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    const size_t len = std::strlen(reinterpret_cast<const char*>(file));
    if (len + 1 <= cap) {
      std::memcpy(path, file, len + 1);
      found = true;
    }
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

int32_t FontRasterWidth(const char* family, int32_t size, const unsigned char* text, int32_t n) {
  FT_Face face = FaceOf(family, size);
  if (!face || !text || n <= 0) return 0;
  return Walk(face, text, n, 0, 0, nullptr, nullptr);
}

int32_t FontRasterDraw(const char* family, int32_t size, const unsigned char* text, int32_t n,
                       int32_t x, int32_t y, FontRasterPlotProc plot, void* context) {
  FT_Face face = FaceOf(family, size);
  if (!face || !text || n <= 0 || !plot) return 0;
  return Walk(face, text, n, x, y, plot, context);
}

bool FontRasterGetMetrics(const char* family, int32_t size, FontRasterMetrics* metrics) {
  if (!metrics) return false;
  *metrics = FontRasterMetrics{};
  FT_Face face = FaceOf(family, size);
  if (!face) return false;
  const FT_Size_Metrics& m = face->size->metrics;
  metrics->ascent = int32_t((m.ascender + 63) >> 6);
  metrics->descent = int32_t((-m.descender + 63) >> 6);
  metrics->leading = int32_t((m.height >> 6)) - metrics->ascent - metrics->descent;
  if (metrics->leading < 0) metrics->leading = 0;
  metrics->widMax = int32_t((m.max_advance + 63) >> 6);
  return true;
}
