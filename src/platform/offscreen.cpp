// Drawing ports over plain memory: every drawing call works on the current port's pixel map
// through PutPixel, which clips to the port and its clip rectangle and converts the colour to
// the pixel format (8-bit grey-ramp palette index or 32-bit A, R, G, B). Pixels come from the
// memory stand-ins (NewHandle or TempNewHandle), so the fault switches reach them. Text goes
// through the font rasteriser with the port's font, size and foreground colour.
#include "platform/offscreen.h"

#include <cstring>
#include <strings.h>

#include "platform/font_raster.h"
#include "platform/memory.h"
#include "platform/text_encoding.h"

namespace {

// Drawing calls share one current port, set by SetGWorld and borrowed, not owned; without one they
// draw nothing and the getters give defaults. Shapes and lines become rectangles in FillRect,
// which hands single pixels to PutPixel and StorePixel. Text takes another path: GetFNum turns a
// name into a number, TextFont stores it in the port, and DrawText turns it back into a name for
// the rasteriser, which calls PlotGlyphPixel for the pixels. CopyBits works on the two maps it is
// given and ignores the current port.
CGrafPtr gPort = nullptr;
int gDevice = 0;  // the one graphics device, in form only

constexpr const char* kApplicationFamily = "DejaVu Sans";
constexpr int kMaxFamilies = 64;
constexpr int16_t kFirstNamedFont = 1024;
// A font number is 1024 plus the index here, so entries must keep their places: ports hold these
// numbers. The 64 rows give 1024 to 1087.
char gFamilies[kMaxFamilies][256];  // UTF-8 names of fonts 1024 upward
int gFamilyCount = 0;

constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kWhite = {0xFFFF, 0xFFFF, 0xFFFF};

int16_t Width(const Rect& r) { return int16_t(r.right - r.left); }
int16_t Height(const Rect& r) { return int16_t(r.bottom - r.top); }
// The rowBytes field also carries kPixMapFlag, which must be masked off before any address
// arithmetic.
int32_t RowBytes(const PixMap* pm) { return pm->rowBytes & kRowBytesMask; }

// The rectangle drawing may touch in the port: its portRect within its clip.
Rect DrawArea(const GrafPort* p) {
  // When the port and clip do not meet, the result has bottom at or above top, or right at or
  // before left. The half-open tests of the callers then accept no pixel.
  Rect a = p->portRect;
  if (p->clip.top > a.top) a.top = p->clip.top;
  if (p->clip.left > a.left) a.left = p->clip.left;
  if (p->clip.bottom < a.bottom) a.bottom = p->clip.bottom;
  if (p->clip.right < a.right) a.right = p->clip.right;
  return a;
}

// Does no bounds check, so InBounds comes first. Coordinates count from the base address itself,
// matching the maps made by PlatformInitPort, whose bounds start at 0, 0. With 32-bit pixels and
// 400 bytes a row, h 3, v 2 lies at byte 2 * 400 + 3 * 4 = 812.
unsigned char* PixelAddress(const PixMap* pm, int32_t h, int32_t v) {
  return reinterpret_cast<unsigned char*>(pm->baseAddr) + int64_t(v) * RowBytes(pm) +
         int64_t(h) * (pm->pixelSize / 8);
}

// Right and bottom are exclusive. The baseAddr test also turns away a port that
// PlatformReleasePort has emptied.
bool InBounds(const PixMap* pm, int32_t h, int32_t v) {
  return pm->baseAddr && h >= pm->bounds.left && h < pm->bounds.right && v >= pm->bounds.top &&
         v < pm->bounds.bottom;
}

// Writes without clipping, so the caller must know the pixel is inside the map. Each 16-bit
// channel keeps its high byte, and the A byte of a 32-bit pixel is stored as 0.
void StorePixel(PixMap* pm, int32_t h, int32_t v, const RGBColor& c) {
  unsigned char* p = PixelAddress(pm, h, v);
  if (pm->pixelSize == 8) {
    *p = PaletteIndexOfColor(&c);
  } else {
    p[0] = 0;
    p[1] = uint8_t(c.red >> 8);
    p[2] = uint8_t(c.green >> 8);
    p[3] = uint8_t(c.blue >> 8);
  }
}

// Sets one pixel of the current port, clipped.
void PutPixel(int32_t h, int32_t v, const RGBColor& c) {
  if (!gPort) return;
  const Rect a = DrawArea(gPort);
  if (h < a.left || h >= a.right || v < a.top || v >= a.bottom) return;
  if (!InBounds(&gPort->pixMap, h, v)) return;
  StorePixel(&gPort->pixMap, h, v, c);
}

void FillRect(const Rect* r, const RGBColor& c) {
  if (!gPort || !r) return;
  // Clipping here keeps the loops short for a huge rectangle; PutPixel still checks each pixel
  // against the pixel map.
  const Rect a = DrawArea(gPort);
  const int32_t top = r->top > a.top ? r->top : a.top;
  const int32_t bottom = r->bottom < a.bottom ? r->bottom : a.bottom;
  const int32_t left = r->left > a.left ? r->left : a.left;
  const int32_t right = r->right < a.right ? r->right : a.right;
  for (int32_t v = top; v < bottom; ++v)
    for (int32_t h = left; h < right; ++h) PutPixel(h, v, c);
}

// A 16-bit colour channel from an 8-bit one (255 gives 65535).
uint16_t Wide(uint8_t c) { return uint16_t(c * 257); }

// The family name of the current port's font.
const char* CurrentFamily() {
  // A number GetFNum never gave out has no name and falls back to the application family.
  const char* f = gPort ? PlatformFontFamilyName(gPort->txFont) : nullptr;
  return f ? f : kApplicationFamily;
}

// Plots one covered pixel of a glyph: the pixel moves toward the foreground by coverage / 255.
void PlotGlyphPixel(void*, int32_t h, int32_t v, uint8_t coverage) {
  // The bounds test must precede the read of the old pixel, since PlatformPixelOf answers black
  // outside the map and that would blend as if it were real.
  if (!gPort || !InBounds(&gPort->pixMap, h, v)) return;
  const Rect a = DrawArea(gPort);
  if (h < a.left || h >= a.right || v < a.top || v >= a.bottom) return;
  const RGBColor old = PlatformPixelOf(&gPort->pixMap, h, v);
  const RGBColor& fg = gPort->fgColor;
  // Adding 127 before the division rounds to the nearest value. White under a black foreground at
  // coverage 128 gives (255 * 127 + 0 + 127) / 255 = 127, widened to 32639. Coverage 0 keeps the
  // old channel and 255 gives the foreground.
  auto blend = [coverage](uint16_t o, uint16_t f) {
    const int32_t o8 = o >> 8, f8 = f >> 8;
    return Wide(uint8_t((o8 * (255 - coverage) + f8 * coverage + 127) / 255));
  };
  PutPixel(h, v, RGBColor{blend(old.red, fg.red), blend(old.green, fg.green), blend(old.blue, fg.blue)});
}

RGBColor ClassicColor(int32_t colour) {
  switch (colour) {
    case whiteColor: return kWhite;
    case redColor: return RGBColor{0xFFFF, 0, 0};
    case greenColor: return RGBColor{0, 0xFFFF, 0};
    case blueColor: return RGBColor{0, 0, 0xFFFF};
    case cyanColor: return RGBColor{0, 0xFFFF, 0xFFFF};
    case magentaColor: return RGBColor{0xFFFF, 0, 0xFFFF};
    case yellowColor: return RGBColor{0xFFFF, 0xFFFF, 0};
    // Black and any unlisted value both land here.
    default: return kBlack;
  }
}

}  // namespace

// ---- colours ---------------------------------------------------------------------------------

uint8_t PaletteIndexOfColor(const RGBColor* c) {
  // The ramp runs backwards: white is index 0 and black 255. Pure red averages 255 / 3 = 85 and
  // becomes index 170, which PaletteColorOfIndex reads back as the grey 85. Greys with equal
  // channels keep their high byte through the round trip.
  const int32_t mean = ((c->red >> 8) + (c->green >> 8) + (c->blue >> 8)) / 3;
  return uint8_t(255 - mean);
}

RGBColor PaletteColorOfIndex(uint8_t index) {
  const uint16_t g = Wide(uint8_t(255 - index));
  return RGBColor{g, g, g};
}

RGBColor PlatformPixelOf(const PixMap* pm, int32_t h, int32_t v) {
  // Black also stands for "no such pixel", so a caller that must tell the two apart checks the
  // bounds itself.
  if (!pm || !InBounds(pm, h, v)) return kBlack;
  const unsigned char* p = PixelAddress(pm, h, v);
  if (pm->pixelSize == 8) return PaletteColorOfIndex(*p);
  return RGBColor{Wide(p[1]), Wide(p[2]), Wide(p[3])};
}

// ---- ports and off-screen worlds ---------------------------------------------------------------

OSErr PlatformInitPort(GrafPort* port, int16_t width, int16_t height, int16_t pixelDepth,
                       bool temporaryMemory) {
  if (!port) return paramErr;
  // Clearing before the checks means a port that fails to set up holds null pixels and can still
  // go to PlatformReleasePort. A port that already owns pixels must be released first, or its
  // handle is lost here.
  std::memset(port, 0, sizeof *port);
  if ((pixelDepth != 8 && pixelDepth != 32) || width <= 0 || height <= 0) return paramErr;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 8 bits take 8 bytes, while 32-bit rows
  // need no padding.
  const int32_t rowBytes = ((int32_t(width) * (pixelDepth / 8)) + 3) & ~3;
  // A longer row would spill into the bits that the mask removes, and RowBytes would then return a
  // wrong length.
  if (rowBytes > kRowBytesMask) return paramErr;
  const Size bytes = Size(rowBytes) * height;
  Handle pixels = nullptr;
  if (temporaryMemory) {
    OSErr err = noErr;
    pixels = TempNewHandle(bytes, &err);
  } else {
    pixels = NewHandle(bytes);
  }
  if (!pixels) return memFullErr;
  // baseAddr keeps the block's raw address, so the handle stays locked and must not be resized
  // while the port is in use.
  HLock(pixels);
  port->pixels = pixels;
  port->pixMap.baseAddr = *pixels;
  port->pixMap.rowBytes = int16_t(rowBytes | kPixMapFlag);
  port->pixMap.bounds = Rect{0, 0, height, width};
  port->pixMap.pixelSize = pixelDepth;
  port->portRect = port->pixMap.bounds;
  // The clip starts wide open, which leaves portRect as the effective limit until ClipRect narrows
  // it.
  port->clip = Rect{-32768, -32768, 32767, 32767};
  port->fgColor = kBlack;
  port->bgColor = kWhite;
  port->pen.pnSize = Point{1, 1};
  port->pen.pnMode = patCopy;
  port->txFont = applFont;
  port->txSize = 12;
  if (pixelDepth == 32) {  // white; 8-bit pixels are white (index 0) as made
    // StorePixel is used directly because PutPixel would draw into the current port, which need
    // not be this one.
    for (int16_t v = 0; v < height; ++v)
      for (int16_t h = 0; h < width; ++h) StorePixel(&port->pixMap, h, v, kWhite);
  }
  return noErr;
}

void PlatformReleasePort(GrafPort* port) {
  if (!port) return;
  // Later drawing calls then find no port instead of one whose pixels are gone.
  if (gPort == port) gPort = nullptr;
  DisposeHandle(port->pixels);
  // Nulling both fields makes a second release harmless, as DisposeHandle ignores null.
  port->pixels = nullptr;
  port->pixMap.baseAddr = nullptr;
}

// Only the size of bounds is used; the new port's coordinates start at 0, 0. Bounds with top 10,
// left 20, bottom 110, right 220 give a port 200 wide and 100 high. On any failure after the first
// check *offscreen is null and nothing stays allocated.
OSErr NewGWorld(GWorldPtr* offscreen, int16_t pixelDepth, const Rect* bounds, GWorldFlags flags) {
  if (!offscreen) return paramErr;
  *offscreen = nullptr;
  if (!bounds) return paramErr;
  GrafPort* port = reinterpret_cast<GrafPort*>(NewPtrClear(sizeof(GrafPort)));
  if (!port) return memFullErr;
  OSErr err = PlatformInitPort(port, Width(*bounds), Height(*bounds), pixelDepth,
                               (flags & useTempMem) != 0);
  if (err) {
    DisposePtr(reinterpret_cast<Ptr>(port));
    return err;
  }
  *offscreen = port;
  return noErr;
}

void DisposeGWorld(GWorldPtr offscreen) {
  if (!offscreen) return;
  // The pixels go first because their handle is stored in the record freed next.
  PlatformReleasePort(offscreen);
  DisposePtr(reinterpret_cast<Ptr>(offscreen));
}

// The result points into the port itself, so it must not be used after DisposeGWorld.
PixMapHandle GetGWorldPixMap(GWorldPtr offscreen) { return offscreen ? &offscreen->pixMap : nullptr; }

// PlatformInitPort has already locked the pixels for the port's life, so this merely reports
// whether there is a map.
bool LockPixels(PixMapHandle pm) { return pm != nullptr; }

void UnlockPixels(PixMapHandle) {}

Ptr GetPixBaseAddr(PixMapHandle pm) { return pm ? pm->baseAddr : nullptr; }

GDHandle GetMainDevice() { return &gDevice; }

void GetGWorld(CGrafPtr* port, GDHandle* device) {
  if (port) *port = gPort;
  if (device) *device = &gDevice;
}

// Ownership stays with the caller. Null is accepted and leaves no current port; the device is
// ignored.
void SetGWorld(CGrafPtr port, GDHandle) { gPort = port; }

CGrafPtr GetCurrentPort() { return gPort; }

// ---- colours and pen ----------------------------------------------------------------------------

void RGBForeColor(const RGBColor* c) {
  if (gPort && c) gPort->fgColor = *c;
}
void RGBBackColor(const RGBColor* c) {
  if (gPort && c) gPort->bgColor = *c;
}
void GetForeColor(RGBColor* c) {
  if (c) *c = gPort ? gPort->fgColor : kBlack;
}
void GetBackColor(RGBColor* c) {
  if (c) *c = gPort ? gPort->bgColor : kWhite;
}
void ForeColor(int32_t colour) {
  if (gPort) gPort->fgColor = ClassicColor(colour);
}
void BackColor(int32_t colour) {
  if (gPort) gPort->bgColor = ClassicColor(colour);
}

void GetPenState(PenState* state) {
  if (!state) return;
  if (gPort) {
    *state = gPort->pen;
  } else {
    *state = PenState{Point{0, 0}, Point{1, 1}, patCopy};
  }
}
void SetPenState(const PenState* state) {
  if (gPort && state) gPort->pen = *state;
}
// The pen's location is kept; only size and mode go back to their defaults.
void PenNormal() {
  if (!gPort) return;
  gPort->pen.pnSize = Point{1, 1};
  gPort->pen.pnMode = patCopy;
}
void PenSize(int16_t width, int16_t height) {
  // Point holds v before h, hence height first.
  if (gPort) gPort->pen.pnSize = Point{height, width};
}
void MoveTo(int16_t h, int16_t v) {
  if (gPort) gPort->pen.pnLoc = Point{v, h};
}
void Move(int16_t dh, int16_t dv) {
  if (!gPort) return;
  gPort->pen.pnLoc.h = int16_t(gPort->pen.pnLoc.h + dh);
  gPort->pen.pnLoc.v = int16_t(gPort->pen.pnLoc.v + dv);
}
void ClipRect(const Rect* r) {
  if (gPort && r) gPort->clip = *r;
}
void GetClip(Rect* r) {
  // Without a port the answer is an empty rectangle.
  if (r) *r = gPort ? gPort->clip : Rect{0, 0, 0, 0};
}

// ---- drawing -------------------------------------------------------------------------------------

void EraseRect(const Rect* r) {
  if (gPort) FillRect(r, gPort->bgColor);
}

void PaintRect(const Rect* r) {
  if (gPort) FillRect(r, gPort->fgColor);
}

void FrameRect(const Rect* r) {
  if (!gPort || !r || r->right <= r->left || r->bottom <= r->top) return;
  const int16_t pw = gPort->pen.pnSize.h, ph = gPort->pen.pnSize.v;
  if (pw <= 0 || ph <= 0) return;
  const RGBColor c = gPort->fgColor;
  // The four bands lie along the inside of the edges: with a 1 by 1 pen, a rectangle whose bottom
  // is 10 gets its lower band in row 9. Corners are filled twice, which changes nothing because
  // FillRect stores a plain colour.
  const Rect top = {r->top, r->left, int16_t(r->top + ph), r->right};
  const Rect bottom = {int16_t(r->bottom - ph), r->left, r->bottom, r->right};
  const Rect left = {r->top, r->left, r->bottom, int16_t(r->left + pw)};
  const Rect right = {r->top, int16_t(r->right - pw), r->bottom, r->right};
  FillRect(&top, c);
  FillRect(&bottom, c);
  FillRect(&left, c);
  FillRect(&right, c);
}

// Steps along the line with an integer error term, so no fractions are needed. From 0, 0 to h 3, v
// 1, dx is 3, dy is 1 and err starts at 2; the dots fall at h, v = 0,0 then 1,0 then 2,1 then 3,1.
// Both end points are drawn.
void LineTo(int16_t h, int16_t v) {
  if (!gPort) return;
  int32_t x = gPort->pen.pnLoc.h, y = gPort->pen.pnLoc.v;
  const int32_t dx = h > x ? h - x : x - h, dy = v > y ? v - y : y - v;
  const int32_t sx = x < h ? 1 : -1, sy = y < v ? 1 : -1;
  const int16_t pw = gPort->pen.pnSize.h, ph = gPort->pen.pnSize.v;
  int32_t err = dx - dy;
  for (;;) {
    if (pw > 0 && ph > 0) {
      // The pen hangs to the right of and below its location. An empty pen skips this step but
      // still travels to the end point.
      const Rect dot = {int16_t(y), int16_t(x), int16_t(y + ph), int16_t(x + pw)};
      FillRect(&dot, gPort->fgColor);
    }
    if (x == h && y == v) break;
    const int32_t e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
  gPort->pen.pnLoc = Point{v, h};
}

// Reads straight from the pixel map, so the clip rectangle has no effect here.
void GetCPixel(int16_t h, int16_t v, RGBColor* colour) {
  if (!colour) return;
  *colour = gPort ? PlatformPixelOf(&gPort->pixMap, h, v) : kBlack;
}

void SetCPixel(int16_t h, int16_t v, const RGBColor* colour) {
  if (colour) PutPixel(h, v, *colour);
}

void CopyBits(const PixMap* src, PixMap* dst, const Rect* srcRect, const Rect* dstRect,
              int16_t mode, void* maskRgn) {
  // Only a plain srcCopy without a mask region is carried out; any other request leaves dst
  // unchanged.
  if (!src || !dst || !srcRect || !dstRect || mode != srcCopy || maskRgn) return;
  if (!src->baseAddr || !dst->baseAddr) return;
  const int64_t sw = Width(*srcRect), sh = Height(*srcRect);
  const int64_t dw = Width(*dstRect), dh = Height(*dstRect);
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  for (int64_t y = 0; y < dh; ++y) {
    const int32_t dv = int32_t(dstRect->top + y);
    // Picks one source row per destination row, rounding down, with no averaging. Stretching 2
    // rows to 4 takes rows 0, 0, 1, 1; shrinking 4 to 2 takes rows 0 and 2. Columns work the same
    // way.
    const int32_t sv = int32_t(srcRect->top + y * sh / dh);
    for (int64_t x = 0; x < dw; ++x) {
      const int32_t dhx = int32_t(dstRect->left + x);
      const int32_t shx = int32_t(srcRect->left + x * sw / dw);
      // Skipping single pixels, rather than trimming the rectangles, keeps the scale the same when
      // part of either rectangle lies outside its map.
      if (!InBounds(dst, dhx, dv) || !InBounds(src, shx, sv)) continue;
      // Equal depths copy the raw bytes, including the A byte. Different depths go through
      // RGBColor, so colours entering an 8-bit map turn grey.
      if (src->pixelSize == dst->pixelSize) {
        std::memcpy(PixelAddress(dst, dhx, dv), PixelAddress(src, shx, sv), size_t(src->pixelSize / 8));
      } else {
        StorePixel(dst, dhx, dv, PlatformPixelOf(src, shx, sv));
      }
    }
  }
}

// ---- text ----------------------------------------------------------------------------------------

const char* PlatformFontFamilyName(int16_t font) {
  if (font == systemFont || font == applFont) return kApplicationFamily;
  const int index = font - kFirstNamedFont;
  // Null means the number has not been given out. Other names point into the static table and stay
  // valid, as entries are not removed.
  if (index < 0 || index >= gFamilyCount) return nullptr;
  return gFamilies[index];
}

// Returns the number of a name, adding the name on first use without asking whether such a font
// exists. Case is ignored: if "Courier" was given 1024, "courier" gets 1024 too. Null, empty and
// application font names, and new names once the table is full, give applFont.
void GetFNum(ConstStr255Param name, int16_t* familyID) {
  if (!familyID) return;
  *familyID = applFont;
  if (!name || name[0] == 0) return;
  char utf8[256];
  if (MacRomanToUTF8(name + 1, name[0], utf8, sizeof utf8) < 0) {
    // The UTF-8 form of a long name does not fit: keep its first characters.
    Str255 shorter;
    std::memcpy(shorter, name, size_t(name[0]) + 1);
    while (shorter[0] > 0 && MacRomanToUTF8(shorter + 1, shorter[0], utf8, sizeof utf8) < 0) --shorter[0];
  }
  if (strcasecmp(utf8, kApplicationFamily) == 0) return;
  for (int i = 0; i < gFamilyCount; ++i)
    if (strcasecmp(gFamilies[i], utf8) == 0) {
      *familyID = int16_t(kFirstNamedFont + i);
      return;
    }
  if (gFamilyCount == kMaxFamilies) return;  // no room: the application font serves
  // Fits because utf8 and each table row are both 256 bytes.
  std::strcpy(gFamilies[gFamilyCount], utf8);
  *familyID = int16_t(kFirstNamedFont + gFamilyCount);
  ++gFamilyCount;
}

void TextFont(int16_t font) {
  if (gPort) gPort->txFont = font;
}
void TextSize(int16_t size) {
  if (gPort) gPort->txSize = size;
}
void TextFace(int16_t face) {
  if (gPort) gPort->txFace = face;
}

// Glyph pixels arrive through PlotGlyphPixel and are clipped there. The pen then moves right by
// the drawn width, so successive calls continue the same line of text.
void DrawText(const void* text, int16_t firstByte, int16_t byteCount) {
  if (!gPort || !text || byteCount <= 0 || firstByte < 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(text) + firstByte;
  const int32_t width = FontRasterDraw(CurrentFamily(), gPort->txSize, bytes, byteCount,
                                       gPort->pen.pnLoc.h, gPort->pen.pnLoc.v, PlotGlyphPixel, nullptr);
  Move(int16_t(width), 0);
}

void DrawString(ConstStr255Param text) {
  if (text) DrawText(text + 1, 0, text[0]);
}

// Font and size come from the current port, so without one the width is 0. Widths above 32767 are
// held at that value to fit the result.
int16_t TextWidth(const void* text, int16_t firstByte, int16_t byteCount) {
  if (!gPort || !text || byteCount <= 0 || firstByte < 0) return 0;
  const int32_t w = FontRasterWidth(CurrentFamily(), gPort->txSize,
                                    static_cast<const unsigned char*>(text) + firstByte, byteCount);
  return int16_t(w > 32767 ? 32767 : w);
}

int16_t StringWidth(ConstStr255Param text) { return text ? TextWidth(text + 1, 0, text[0]) : 0; }

void GetFontInfo(FontInfo* info) {
  if (!info) return;
  FontRasterMetrics m;
  // Works without a port too, using the application family at 12, the size PlatformInitPort gives
  // a new port.
  FontRasterGetMetrics(CurrentFamily(), gPort ? gPort->txSize : 12, &m);
  info->ascent = int16_t(m.ascent);
  info->descent = int16_t(m.descent);
  info->widMax = int16_t(m.widMax);
  info->leading = int16_t(m.leading);
}
