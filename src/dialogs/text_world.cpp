// Off-screen text, tints and lines drawn into named images. Text is rendered by the platform's
// text drawing (FreeType) into the shared 8-bit TextWorld at twice its size, reduced in place to
// a coverage strip, turned for the upside-down orientations, and blended into the image row by
// row (GetLine, PutLine). Lines are quadrilaterals whose coverage of each pixel square is its area
// inside it (_ClipAreaConvexPolygon). Relies on the platform's off-screen drawing, the image
// store and the pixel toolkit's polygon clipping; a TextWorld that cannot be made is reported
// through the message dialog.
#include "dialogs/text_world.h"

#include <cmath>
#include <cstring>

#include "dialogs/dialog_utils.h"
#include "imagestore/named_image.h"
#include "pixel/polygon_clip.h"
#include "platform/memory.h"

GWorldPtr gTW = nullptr;
PixMapHandle gTWPixMap = nullptr;
Ptr gTWBase = nullptr;
int32_t gTWRowBytes = 0;

namespace {

constexpr CountedLiteral kTWErrorMessage("QD Error allocating TextWorld");
constexpr double kByteToUnit = 0.00392156862745098;  // 1 / 255
constexpr float kByteTo16 = 128.5f;                  // 255 * 128.5 = 32767.5

// The working colour of one image: channel values in the image's scale, as floats for the
// blends, and as integers for the tints (16-bit: the scaled byte truncated).
struct Paint {
  float blend[3];
  float tint[3];
};

Paint PaintOf(const unsigned char* colour, int16_t depth) {
  Paint p{};
  for (int i = 0; i < 3; ++i) {
    const unsigned char byte = colour ? colour[i] : 0;
    if (depth == 2 || depth == 6) {
      p.blend[i] = float(byte) * kByteTo16;
      p.tint[i] = float(int32_t(float(byte) * kByteTo16));
    } else {
      p.blend[i] = float(byte);
      p.tint[i] = float(byte);
    }
  }
  return p;
}

bool Drawable(int16_t depth) { return depth == 1 || depth == 2 || depth == 3 || depth == 6; }

// Moves pixel `x` of a row toward the colour by weight a: each channel p becomes
// (integer) p * (1 - a) + a * colour, in single precision.
void BlendPixel(unsigned char* row, int16_t depth, int32_t x, float a, const float* colour) {
  const float keep = 1.0f - a;
  switch (depth) {
    case 1: {
      unsigned char* p = row + x;
      *p = uint8_t(int32_t(float(*p) * keep + a * colour[0]));
      break;
    }
    case 3:
      for (int i = 0; i < 3; ++i) {
        unsigned char* p = row + 3 * x + i;
        *p = uint8_t(int32_t(float(*p) * keep + a * colour[i]));
      }
      break;
    case 2:
    case 6: {
      const int channels = depth / 2;
      for (int i = 0; i < channels; ++i) {
        unsigned char* p = row + int64_t(depth) * x + 2 * i;
        uint16_t s;
        std::memcpy(&s, p, 2);
        s = uint16_t(int32_t(float(s) * keep + a * colour[channels == 1 ? 0 : i]));
        std::memcpy(p, &s, 2);
      }
      break;
    }
    default: break;
  }
}

// The font number of a counted font name, the application font for none.
int16_t FontNumberOf(const unsigned char* font) {
  int16_t num = applFont;
  if (font && font[0]) GetFNum(font, &num);
  return num;
}

// The first 255 characters of a zero-terminated text as a counted string.
void CountedOf(const char* text, Str255 out) {
  int n = 0;
  if (text)
    while (n < 255 && text[n]) ++n;
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, text, size_t(n));
}

// Renders the text at twice `size` into the TextWorld and reduces it to the 512 x 64 coverage
// strip at the buffer's top left (same row length). The caller has made the buffer.
void RenderStrip(int16_t size, const unsigned char* font, const unsigned char* text) {
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(gTW, nullptr);
  ForeColor(blackColor);
  BackColor(whiteColor);
  const Rect all = {0, 0, kTWHeight, kTWWidth};
  EraseRect(&all);
  TextFace(normal);
  TextFont(FontNumberOf(font));
  TextSize(int16_t(2 * size));
  MoveTo(kTWOriginH, kTWOriginV);
  DrawString(text);
  SetGWorld(savedPort, savedDevice);

  unsigned char* b = reinterpret_cast<unsigned char*>(gTWBase);
  const int32_t rb = gTWRowBytes;
  for (int32_t r = 0; r < kTWStripHeight; ++r)
    for (int32_t c = 0; c < kTWStripWidth; ++c) {
      const unsigned char* top = b + 2 * r * rb + 2 * c;
      const unsigned char* bottom = top + rb;
      b[r * rb + c] = uint8_t((top[0] + top[1] + bottom[0] + bottom[1] + 2) / 4);
    }
}

// Turns the strip by 180 degrees.
void TurnStrip() {
  unsigned char* b = reinterpret_cast<unsigned char*>(gTWBase);
  const int32_t rb = gTWRowBytes;
  for (int32_t r = 0; r < kTWStripHeight / 2; ++r)
    for (int32_t c = 0; c < kTWStripWidth; ++c) {
      unsigned char* p = b + r * rb + c;
      unsigned char* q = b + (kTWStripHeight - 1 - r) * rb + (kTWStripWidth - 1 - c);
      const unsigned char t = *p;
      *p = *q;
      *q = t;
    }
}

}  // namespace

void _CreateTWBuffer() {
  if (gTW) return;
  const Rect bounds = {0, 0, kTWHeight, kTWWidth};
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, 8, &bounds, 0) != noErr || !world) {
    FakePStringDialog(kTWErrorMessage.s);
    return;
  }
  gTW = world;
  gTWPixMap = GetGWorldPixMap(world);
  LockPixels(gTWPixMap);
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(world, nullptr);
  EraseRect(&bounds);
  SetGWorld(savedPort, savedDevice);
  gTWBase = GetPixBaseAddr(gTWPixMap);
  gTWRowBytes = gTWPixMap->rowBytes & kRowBytesMask;
}

void _DestroyTWBuffer() {
  if (gTW) DisposeGWorld(gTW);
  gTW = nullptr;
  gTWPixMap = nullptr;
  gTWBase = nullptr;
  gTWRowBytes = 0;
}

int32_t TW_PStringWidth(int16_t size, const unsigned char* font, const unsigned char* text) {
  if (!text || text[0] == 0) return 0;
  _CreateTWBuffer();
  if (!gTW) return 0;
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(gTW, nullptr);
  TextFace(normal);
  TextFont(FontNumberOf(font));
  TextSize(int16_t(2 * size));
  const int32_t w2 = StringWidth(text);
  SetGWorld(savedPort, savedDevice);
  return (w2 + 1) / 2;
}

int32_t TW_CStringWidth(int16_t size, const unsigned char* font, const char* text) {
  Str255 s;
  CountedOf(text, s);
  return TW_PStringWidth(size, font, s);
}

void TW_DrawPString(NamedImage* image, int32_t x, int32_t y, const unsigned char* colour,
                    int16_t orientation, int16_t size, const unsigned char* font,
                    const unsigned char* text) {
  if (!image || !text) return;
  _CreateTWBuffer();
  if (!gTW) return;
  ImageData g;
  GetImageData(image, &g);
  if (!Drawable(g.depth) || g.width <= 0 || g.height <= 0) return;
  const int32_t longest = g.width > g.height ? g.width : g.height;
  unsigned char* row = reinterpret_cast<unsigned char*>(NewPtr(Size(longest) * g.depth));
  if (!row) return;

  RenderStrip(size, font, text);
  if (orientation == 2 || orientation == 3) TurnStrip();
  int32_t xo = 2, yo = 48;
  bool horizontal = false;
  switch (orientation) {
    case 0: horizontal = true; break;
    case 2: horizontal = true, xo = 509, yo = 15; break;
    case 3: xo = -515, yo = 15; break;
    default: break;  // 1 and any other value: vertical, (2, 48)
  }
  const Paint paint = PaintOf(colour, g.depth);
  const unsigned char* strip = reinterpret_cast<const unsigned char*>(gTWBase);
  const int32_t rb = gTWRowBytes;
  const int32_t rowBytes = int32_t(g.width) * g.depth;

  if (horizontal) {
    for (int32_t b = 0; b < kTWStripHeight; ++b) {
      const int32_t iy = y - yo + b;
      if (iy < 0 || iy >= g.height) continue;
      GetLine(image, 0, iy, rowBytes, row);
      for (int32_t c = 0; c < kTWStripWidth; ++c) {
        const int32_t ix = x - xo + c;
        const unsigned char v = strip[b * rb + c];
        if (ix < 0 || ix >= g.width || v == 0) continue;
        BlendPixel(row, g.depth, ix, float(v * kByteToUnit), paint.blend);
      }
      PutLine(image, 0, iy, rowBytes, row);
    }
  } else {
    for (int32_t i = 0; i < kTWStripWidth; ++i) {
      const int32_t iy = y - xo - kTWStripWidth + i;
      if (iy < 0 || iy >= g.height) continue;
      GetLine(image, 0, iy, rowBytes, row);
      for (int32_t b = 0; b < kTWStripHeight; ++b) {
        const int32_t ix = x - yo + b;
        const unsigned char v = strip[b * rb + (kTWStripWidth - 1 - i)];
        if (ix < 0 || ix >= g.width || v == 0) continue;
        BlendPixel(row, g.depth, ix, float(v * kByteToUnit), paint.blend);
      }
      PutLine(image, 0, iy, rowBytes, row);
    }
  }
  DisposePtr(reinterpret_cast<Ptr>(row));
}

void TW_DrawCString(NamedImage* image, int32_t x, int32_t y, const unsigned char* colour,
                    int16_t orientation, int16_t size, const unsigned char* font, const char* text) {
  Str255 s;
  CountedOf(text, s);
  TW_DrawPString(image, x, y, colour, orientation, size, font, s);
}

OSErr TW_TintRect(NamedImage* image, const Rect* rect, const unsigned char* colour, float percent) {
  if (!image) return noErr;
  ImageData g;
  GetImageData(image, &g);
  if (!Drawable(g.depth) || g.width <= 0 || g.height <= 0) return noErr;
  const float t = float(double(percent) * 0.01);
  int32_t top = 0, left = 0, bottom = g.height, right = g.width;
  if (rect) {
    top = rect->top > 0 ? rect->top : 0;
    left = rect->left > 0 ? rect->left : 0;
    bottom = rect->bottom < g.height ? rect->bottom : g.height;
    right = rect->right < g.width ? rect->right : g.width;
  }
  if (top >= bottom || left >= right) return noErr;
  unsigned char* row = reinterpret_cast<unsigned char*>(NewPtr(Size(g.width) * g.depth));
  if (!row) return noErr;
  const Paint paint = PaintOf(colour, g.depth);
  const int32_t rowBytes = int32_t(g.width) * g.depth;
  for (int32_t y = top; y < bottom; ++y) {
    GetLine(image, 0, y, rowBytes, row);
    for (int32_t x = left; x < right; ++x) BlendPixel(row, g.depth, x, t, paint.tint);
    PutLine(image, 0, y, rowBytes, row);
  }
  DisposePtr(reinterpret_cast<Ptr>(row));
  return noErr;
}

void TW_DrawLine(NamedImage* image, float x1, float y1, float x2, float y2, float width,
                 const unsigned char* colour) {
  if (!(width >= 0.01f) || !image) return;
  ImageData g;
  GetImageData(image, &g);
  if (!Drawable(g.depth) || g.width <= 0 || g.height <= 0) return;

  PolygonVertex quad[4];
  const float half = width / 2.0f;
  if (x1 == x2 && y1 == y2) {
    const float cx = x1 + 0.5f, cy = y1 + 0.5f;
    quad[0] = {cx - half, cy - half};
    quad[1] = {cx + half, cy - half};
    quad[2] = {cx + half, cy + half};
    quad[3] = {cx - half, cy + half};
  } else {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    const float u = dx * width / (2.0f * length), v = dy * width / (2.0f * length);
    const float ax = x1 + 0.5f, ay = y1 + 0.5f, bx = x2 + 0.5f, by = y2 + 0.5f;
    quad[0] = {ax - u + v, ay - v - u};
    quad[1] = {bx + u + v, by + v - u};
    quad[2] = {bx + u - v, by + v + u};
    quad[3] = {ax - u - v, ay - v + u};
  }
  double minX = quad[0].x, maxX = quad[0].x, minY = quad[0].y, maxY = quad[0].y;
  for (const PolygonVertex& p : quad) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    minX = p.x < minX ? p.x : minX;
    maxX = p.x > maxX ? p.x : maxX;
    minY = p.y < minY ? p.y : minY;
    maxY = p.y > maxY ? p.y : maxY;
  }
  // Columns from the integer part of the least x (at least 0) up to, not including, that of
  // the greatest x + 1.9999 (at most the width); rows likewise. Limits are applied before the
  // conversions so that no value beyond the image is turned into an integer.
  auto first = [](double v) { return v <= 0.0 ? 0 : (v >= 32767.0 ? 32767 : int32_t(v)); };
  auto last = [](double v, int32_t limit) {
    v += 1.9999;
    return v >= double(limit) ? limit : (v <= 0.0 ? 0 : int32_t(v));
  };
  const int32_t left = first(minX), right = last(maxX, g.width);
  const int32_t top = first(minY), bottom = last(maxY, g.height);
  if (left >= right || top >= bottom) return;

  unsigned char* row = reinterpret_cast<unsigned char*>(NewPtr(Size(g.width) * g.depth));
  if (!row) return;
  const Paint paint = PaintOf(colour, g.depth);
  const int32_t rowBytes = int32_t(g.width) * g.depth;
  for (int32_t y = top; y < bottom; ++y) {
    GetLine(image, 0, y, rowBytes, row);
    for (int32_t x = left; x < right; ++x) {
      float a = _ClipAreaConvexPolygon(quad, 4, float(x), float(x + 1), float(y), float(y + 1));
      if (a <= 0.0f) continue;
      if (a > 1.0f) a = 1.0f;
      BlendPixel(row, g.depth, x, a, paint.blend);
    }
    PutLine(image, 0, y, rowBytes, row);
  }
  DisposePtr(reinterpret_cast<Ptr>(row));
}
