// Preview proxies and the zoomed fetch. The binding table is one block from the memory stand-ins,
// grown by copying; each binding's buffer is a platform off-screen world whose 32-bit pixels (A,
// R, G, B bytes) are written directly from image rows read with GetLine. Drawing copies the
// buffer into the dialog's surface with CopyBits. FetchImageZoom reads source rows with GetLine,
// interpolates in single precision and writes each target row with PutLine.
#include "dialogs/preview_proxy.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "dialogs/dialog_utils.h"
#include "imagestore/named_image.h"
#include "platform/memory.h"

// Shows named images in dialog items and, separately, resamples one image into another.
// BindFrefToDITLitem must come first: it makes an item's buffer and records it in gProxyDataArray,
// the state that the redraw, draw and dispose functions share. A redraw call then converts image
// rows into that buffer and only invalidates the item; the pixels reach the screen later, when the
// dialog calls _ProxyDraw. DisposeAllDITLBindings ends the cycle, after which items must be bound
// again. FetchImageZoom uses none of this state and works row by row from source to target.
ProxyTable* gProxyDataArray = nullptr;

namespace {

constexpr CountedLiteral kNeverBound("BindFrefToDITLitem() was never called for this item");
constexpr CountedLiteral kGWorldFailed("QD Error from allocating a NewGWorld");
// Used with truncation in Byte16, whereas k16To8 is used with rounding in WritePixel, so the two
// paths can differ by one: 16384 gives 127 in a preview but 128 (127.5 rounded up) from
// FetchImageZoom.
constexpr double k16To8Bytes = 0.007782101167315175;   // 2/257: 32768 gives 255
constexpr float k16To8 = 0.007781982421875f;           // 255/32768
constexpr float k8To16 = 128.50196078431372f;          // 32768/255
constexpr RGBColor kMidGrey = {32768, 32768, 32768};

Size TableBytes(int32_t count) {
  // One record more than the count, because record 0 exists but is unused: a count of 3 takes four
  // records.
  return Size(offsetof(ProxyTable, records)) + Size(count + 1) * Size(sizeof(ProxyBinding));
}

// A record within the count may still be unbound, since binding item 5 first also creates 1 to 4;
// callers therefore test bound as well. The pointer holds only until GrowTable next replaces the
// table.
ProxyBinding* BindingOf(int16_t item) {
  if (!gProxyDataArray || item < 1 || item > gProxyDataArray->count) return nullptr;
  return &gProxyDataArray->records[item];
}

// Makes room in the table for `item`; false when memory runs out (the old table stays).
bool GrowTable(int16_t item) {
  if (gProxyDataArray && item <= gProxyDataArray->count) return true;
  // The cleared block leaves bound at 0 and offscreen null in the new records, which is how the
  // other functions recognise items not yet bound.
  ProxyTable* table = reinterpret_cast<ProxyTable*>(NewPtrClear(TableBytes(item)));
  if (!table) return false;
  table->count = item;
  if (gProxyDataArray) {
    // Copies the old records 0 to count before the old block is released. The buffers themselves
    // do not move; only the records that point to them do.
    std::memcpy(table->records, gProxyDataArray->records,
                size_t(gProxyDataArray->count + 1) * sizeof(ProxyBinding));
    DisposePtr(reinterpret_cast<Ptr>(gProxyDataArray));
  }
  gProxyDataArray = table;
  return true;
}

uint8_t Byte16(uint16_t s) {
  const double v = double(float(s)) * k16To8Bytes;
  // Samples above 32768 would pass 255 (40000 gives about 311), so they are limited before the
  // narrowing conversion.
  return v >= 255.0 ? 255 : uint8_t(v);
}

uint8_t ByteFloat(float f) {
  // Written as a negated comparison so that a NaN also gives 0 instead of reaching the conversion.
  if (!(f > 0.0f)) return 0;
  if (f >= 255.0f) return 255;
  return uint8_t(f);
}

// The 8-bit R, G, B of pixel x of an image row.
void RGBOf(const unsigned char* row, int16_t depth, int32_t x, uint8_t* rgb) {
  const unsigned char* p = row + int64_t(depth) * x;
  uint16_t s[3];
  float f[3];
  switch (depth) {
    case 1: rgb[0] = rgb[1] = rgb[2] = p[0]; break;
    case 2:
      std::memcpy(s, p, 2);
      rgb[0] = rgb[1] = rgb[2] = Byte16(s[0]);
      break;
    case 3: std::memcpy(rgb, p, 3); break;
    case 4:
      std::memcpy(f, p, 4);
      rgb[0] = rgb[1] = rgb[2] = ByteFloat(f[0]);
      break;
    case 6:
      std::memcpy(s, p, 6);
      for (int i = 0; i < 3; ++i) rgb[i] = Byte16(s[i]);
      break;
    case 12:
      std::memcpy(f, p, 12);
      for (int i = 0; i < 3; ++i) rgb[i] = ByteFloat(f[i]);
      break;
    default: rgb[0] = rgb[1] = rgb[2] = 0; break;
  }
}

// Fills the buffer from the image. `centred`: a smaller image is centred vertically on black.
void FillBuffer(ProxyBinding* b, bool centred) {
  ImageData g;
  GetImageData(b->source, &g);
  const int32_t voff = b->offset ? b->offset[0] : 0;
  // A negative horizontal offset counts as 0, but the vertical one keeps its sign and can move the
  // image down, leaving black rows above it.
  const int32_t hoff = b->offset && b->offset[1] > 0 ? b->offset[1] : 0;
  int32_t top = 0;
  if (centred && !(g.height == b->height && g.width == b->width) && b->height > g.height)
    top = (b->height - g.height) / 2;
  const int32_t rowBytes = g.width > 0 && g.depth > 0 ? int32_t(g.width) * g.depth : 0;
  // An empty image or a failed allocation leaves row null, and the loop then only blackens the
  // buffer.
  unsigned char* row = rowBytes > 0 ? reinterpret_cast<unsigned char*>(NewPtr(rowBytes)) : nullptr;
  for (int32_t y = 0; y < b->height; ++y) {
    unsigned char* out = reinterpret_cast<unsigned char*>(b->base) + int64_t(y) * b->rowBytes;
    // Blackening the whole row first lets the continue and break below leave any uncovered part
    // black.
    std::memset(out, 0, size_t(b->width) * 4);
    const int32_t iy = y - top + voff;
    if (!row || iy < 0 || iy >= g.height) continue;
    GetLine(b->source, 0, iy, rowBytes, row);
    for (int32_t x = 0; x < b->width; ++x) {
      const int32_t ix = hoff + x;
      if (ix >= g.width) break;
      // The extra 1 skips the A byte, which stays 0 from the clearing above.
      RGBOf(row, g.depth, ix, out + 4 * x + 1);
    }
  }
  DisposePtr(reinterpret_cast<Ptr>(row));
}

void Redraw(DialogPtr dialog, int16_t item, bool centred) {
  ProxyBinding* b = BindingOf(item);
  if (!b || !b->bound || !b->offscreen) {
    FakePStringDialog(kNeverBound.s);
    return;
  }
  // A binding without a source keeps its present buffer contents and is still invalidated.
  if (b->source) FillBuffer(b, centred);
  InvalWindowRect(dialog, &b->itemRect);
}

// ---- the zoomed fetch ------------------------------------------------------------------------

enum Scale { kScale8, kScale16 };

bool KnownDepth(int16_t d) { return d == 1 || d == 2 || d == 3 || d == 4 || d == 6 || d == 12; }
int Channels(int16_t d) { return (d == 3 || d == 6 || d == 12) ? 3 : 1; }
// Float samples count as 8-bit scale, 0 to 255, so only a change to or from 16-bit needs a factor.
Scale ScaleOf(int16_t d) { return (d == 2 || d == 6) ? kScale16 : kScale8; }

// The channels of pixel x of a row as floats in the image's own scale.
void ReadPixel(const unsigned char* row, int16_t depth, int32_t x, float* v) {
  const unsigned char* p = row + int64_t(depth) * x;
  const int n = Channels(depth);
  for (int i = 0; i < n; ++i) {
    switch (depth) {
      case 1:
      case 3: v[i] = float(p[i]); break;
      case 2:
      case 6: {
        uint16_t s;
        std::memcpy(&s, p + 2 * i, 2);
        v[i] = float(s);
        break;
      }
      default: std::memcpy(&v[i], p + 4 * i, 4); break;
    }
  }
}

// Integer samples are rounded by adding 0.5 and truncating, with NaN and negatives going to 0;
// float samples are stored without limits.
void WritePixel(unsigned char* row, int16_t depth, int32_t x, const float* v) {
  unsigned char* p = row + int64_t(depth) * x;
  const int n = Channels(depth);
  for (int i = 0; i < n; ++i) {
    const float f = v[i];
    switch (depth) {
      case 1:
      case 3: p[i] = !(f > 0.0f) ? 0 : (f >= 255.0f ? 255 : uint8_t(int32_t(f + 0.5f))); break;
      case 2:
      case 6: {
        const uint16_t s = !(f > 0.0f) ? 0 : (f >= 32768.0f ? 32768 : uint16_t(int32_t(f + 0.5f)));
        std::memcpy(p + 2 * i, &s, 2);
        break;
      }
      default: std::memcpy(p + 4 * i, &f, 4); break;
    }
  }
}

}  // namespace

void BindFrefToDITLitem(DialogPtr dialog, int16_t item, NamedImage* source, int32_t* zoom,
                        int16_t* offset) {
  // When the table cannot grow, nothing is bound and no message appears.
  if (!dialog || item < 1 || !GrowTable(item)) return;
  ProxyBinding* b = &gProxyDataArray->records[item];
  if (b->offscreen) DisposeGWorld(b->offscreen);  // binding again: the old buffer goes
  Rect r;
  GetDRect(dialog, item, &r);
  const Rect local = {0, 0, int16_t(r.bottom - r.top), int16_t(r.right - r.left)};
  GWorldPtr world = nullptr;
  if (NewGWorld(&world, 32, &local, 0) != noErr) world = nullptr;
  if (!world) {
    FakePStringDialog(kGWorldFailed.s);
  } else {
    CGrafPtr savedPort;
    GDHandle savedDevice;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(world, nullptr);
    // The pixels stay locked for the life of the buffer because the base address is kept in the
    // record and FillBuffer writes through it.
    LockPixels(GetGWorldPixMap(world));
    // Until the first redraw fills the buffer, the item shows this grey.
    RGBBackColor(&kMidGrey);
    EraseRect(&local);
    BackColor(whiteColor);
    ForeColor(blackColor);
    SetGWorld(savedPort, savedDevice);
  }
  // The record is completed even when no buffer could be made; base is then null, so users of the
  // record must test offscreen too.
  b->bound = 1;
  b->offscreen = world;
  b->base = world ? GetPixBaseAddr(GetGWorldPixMap(world)) : nullptr;
  b->rowBytes = world ? (GetGWorldPixMap(world)->rowBytes & kRowBytesMask) : 0;
  // Source, offset and zoom are kept as pointers and read again later, so what they point to must
  // outlive the binding.
  b->source = source;
  b->offset = offset;
  b->zoom = zoom;
  b->itemRect = r;
  b->height = local.bottom;
  b->width = local.right;
  b->dialog = dialog;
  b->drawProc = _ProxyDraw;
  SetDialogItemProc(dialog, item, _ProxyDraw);
}

void RedrawProxy(DialogPtr dialog, int16_t item) { Redraw(dialog, item, true); }

void xRedrawProxy(DialogPtr dialog, int16_t item) { Redraw(dialog, item, false); }

void _ProxyDraw(DialogPtr dialog, int16_t item) {
  ProxyBinding* b = BindingOf(item);
  if (!dialog || !b || !b->bound || !b->offscreen) return;
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  CGrafPtr port = GetDialogPort(dialog);
  SetGWorld(port, nullptr);
  PenState pen;
  GetPenState(&pen);
  RGBColor fg, bg;
  GetForeColor(&fg);
  GetBackColor(&bg);
  // CopyBits tints its result with the port's foreground and background colours; black on white
  // leaves the pixels as they are.
  ForeColor(blackColor);
  BackColor(whiteColor);
  Rect src = {0, 0, int16_t(b->height), int16_t(b->width)};
  const int32_t zoom = b->zoom ? *b->zoom : 1;
  if (zoom > 1) {
    // An item 100 wide and 80 high at zoom 3 takes 33 by 26 pixels from column 33 and row 27,
    // which CopyBits stretches over the item. FillBuffer does not use the zoom, so a new zoom
    // needs a redraw of the item but no refill.
    const int32_t w = b->width / zoom, h = b->height / zoom;
    const int32_t left = (b->width - w) / 2, top = (b->height - h) / 2;
    src = Rect{int16_t(top), int16_t(left), int16_t(top + h), int16_t(left + w)};
  }
  CopyBits(GetGWorldPixMap(b->offscreen), &port->pixMap, &src, &b->itemRect, srcCopy, nullptr);
  RGBForeColor(&fg);
  RGBBackColor(&bg);
  SetPenState(&pen);
  SetGWorld(savedPort, savedDevice);
}

void DisposeAllDITLBindings() {
  if (!gProxyDataArray) return;
  for (int32_t i = 1; i <= gProxyDataArray->count; ++i) {
    ProxyBinding& b = gProxyDataArray->records[i];
    if (b.bound && b.offscreen) DisposeGWorld(b.offscreen);
  }
  DisposePtr(reinterpret_cast<Ptr>(gProxyDataArray));
  // With the pointer null, a later _ProxyDraw finds no binding and returns, and a later bind
  // starts a new table.
  gProxyDataArray = nullptr;
}

OSErr FetchImageZoom(NamedImage* source, float x0, float y0, float zoom, NamedImage* target) {
  // The negated test also rejects a NaN zoom.
  if (!source || !target || !(zoom > 0.0f)) return paramErr;
  ImageData s, t;
  GetImageData(source, &s);
  GetImageData(target, &t);
  if (!KnownDepth(s.depth) || !KnownDepth(t.depth)) return paramErr;
  // An empty source or target counts as success, and the target is left unchanged.
  if (s.width <= 0 || s.height <= 0 || t.width <= 0 || t.height <= 0) return noErr;
  const int32_t srcBytes = int32_t(s.width) * s.depth, dstBytes = int32_t(t.width) * t.depth;
  unsigned char* rows = reinterpret_cast<unsigned char*>(NewPtr(2 * Size(srcBytes)));
  unsigned char* out = reinterpret_cast<unsigned char*>(NewPtr(dstBytes));
  if (!rows || !out) {
    DisposePtr(reinterpret_cast<Ptr>(rows));
    DisposePtr(reinterpret_cast<Ptr>(out));
    return memFullErr;
  }
  unsigned char* row0 = rows;
  unsigned char* row1 = rows + srcBytes;
  const float f = 1.0f / zoom;
  // The cap keeps the conversion to an integer in range. Zoom 2.5 gives a run of 2, while zooms of
  // 1 or less give 1, so each target pixel has its own position.
  const int32_t run = zoom > 1.0f ? (zoom >= 32767.0f ? 32767 : int32_t(zoom)) : 1;
  const int sc = Channels(s.depth), tc = Channels(t.depth);
  float scale = 1.0f;
  if (ScaleOf(s.depth) == kScale16 && ScaleOf(t.depth) == kScale8) scale = k16To8;
  if (ScaleOf(s.depth) == kScale8 && ScaleOf(t.depth) == kScale16) scale = k8To16;

  for (int32_t r = 0; r < t.height; ++r) {
    std::memset(out, 0, size_t(dstBytes));
    // Rounds r down to the start of its run. At zoom 2.5, rows 0 and 1 use y0, rows 2 and 3 use y0
    // + 0.8, and rows 4 and 5 use y0 + 1.6.
    const float sy = y0 + f * float(r - r % run);
    // Testing the float before converting it keeps iy inside the source; a row that fails is still
    // written below, as black.
    if (sy >= 0.0f && sy < float(s.height)) {
      const int32_t iy = int32_t(sy);
      const float fy = sy - float(iy);
      GetLine(source, 0, iy, srcBytes, row0);
      GetLine(source, 0, iy + 1 < s.height ? iy + 1 : iy, srcBytes, row1);
      for (int32_t c = 0; c < t.width; ++c) {
        const float sx = x0 + f * float(c - c % run);
        if (!(sx >= 0.0f && sx < float(s.width))) continue;
        const int32_t ix = int32_t(sx);
        const int32_t ix1 = ix + 1 < s.width ? ix + 1 : ix;
        const float fx = sx - float(ix);
        float p00[3], p10[3], p01[3], p11[3], v[3] = {0.0f, 0.0f, 0.0f};
        ReadPixel(row0, s.depth, ix, p00);
        ReadPixel(row0, s.depth, ix1, p10);
        ReadPixel(row1, s.depth, ix, p01);
        ReadPixel(row1, s.depth, ix1, p11);
        for (int i = 0; i < sc; ++i) {
          // Blends across in both rows, then down: 100 and 200 at fx 0.25 give 125, and with 225
          // from the lower row at fy 0.5 the result is 175 before scaling.
          const float upper = (1.0f - fx) * p00[i] + fx * p10[i];
          const float lower = (1.0f - fx) * p01[i] + fx * p11[i];
          v[i] = ((1.0f - fy) * upper + fy * lower) * scale;
        }
        float w[3];
        if (sc == 3 && tc == 1) {
          w[0] = (v[0] + v[1] + v[2]) * (1.0f / 3.0f);
        } else if (sc == 1 && tc == 3) {
          w[0] = w[1] = w[2] = v[0];
        } else {
          // Copying all three values is sound for a single channel too, because v starts as zeros.
          std::memcpy(w, v, sizeof w);
        }
        WritePixel(out, t.depth, c, w);
      }
    }
    PutLine(target, 0, r, dstBytes, out);
  }
  DisposePtr(reinterpret_cast<Ptr>(rows));
  DisposePtr(reinterpret_cast<Ptr>(out));
  return noErr;
}
