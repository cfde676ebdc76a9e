// Rectangle copy, clear and invert over named images. Every pixel format pair of a converting
// copy has its own loop (one template instantiation per pair with its rule inlined), chosen once
// per row, so no per-pixel dispatch happens. The row buffer holds the source run, a 12-byte-per-
// pixel scratch slack and the destination run; the destination run starts on a 4-byte boundary
// inside that slack. Relies on GetLine/PutLine (imagestore) and the format constants.
#include "pixel/image_rect.h"

#include <cstring>
#include <type_traits>

#include "pixel/sample_access.h"
#include "platform/memory.h"

using namespace pixel_detail;

namespace {

bool IsPixelFormat(int32_t depth) {
  return depth == 1 || depth == 2 || depth == 3 || depth == 4 || depth == 6 || depth == 12;
}

constexpr int32_t Pair(int32_t from, int32_t to) { return (from << 4) | to; }

// ---- the loop shapes ---------------------------------------------------------------------------

// One channel to one channel.
template <typename S, typename D, typename F>
void GrayToGray(const void* s, void* d, int32_t n, F f) {
  for (int64_t i = 0; i < n; ++i) Store<D>(d, i, f(Load<S>(s, i)));
}

// One channel to three: the converted gray value into R, G and B.
template <typename S, typename D, typename F>
void GrayToRGB(const void* s, void* d, int32_t n, F f) {
  for (int64_t i = 0; i < n; ++i) {
    const D v = f(Load<S>(s, i));
    Store<D>(d, 3 * i, v);
    Store<D>(d, 3 * i + 1, v);
    Store<D>(d, 3 * i + 2, v);
  }
}

// Three channels to three, each by the same rule.
template <typename S, typename D, typename F>
void RGBToRGB(const void* s, void* d, int32_t n, F f) {
  for (int64_t i = 0; i < 3 * int64_t(n); ++i) Store<D>(d, i, f(Load<S>(s, i)));
}

// Three channels to one, from the sum s = R + G + B (int32 for integer samples, float for floats).
template <typename S, typename D, typename F>
void RGBToGray(const void* s, void* d, int32_t n, F f) {
  using Sum = std::conditional_t<std::is_same_v<S, float>, float, int32_t>;
  for (int64_t i = 0; i < n; ++i) {
    const Sum sum = Sum(Load<S>(s, 3 * i)) + Sum(Load<S>(s, 3 * i + 1)) + Sum(Load<S>(s, 3 * i + 2));
    Store<D>(d, i, f(sum));
  }
}

// ---- the rules -----------------------------------------------------------------------------------

inline uint16_t Up16(uint8_t v) { return uint16_t(int32_t(double(v) * kTimes128_5)); }
inline uint8_t Down8(uint16_t v) { return uint8_t(int32_t(double(v) * kDivide128_5)); }
inline float U16ToF(uint16_t v) { return float(v) * k16ToFloat; }
inline uint8_t FToU8(float v) { return uint8_t(ClampTrunc(v, 0.0, 255.0)); }
inline uint16_t FToU16(float v) { return uint16_t(ClampTrunc(double(v) * kFloatTo16, 0.0, 32768.0)); }

// Converts n pixels from src (format `from`) into dst (format `to`); the pair is supported.
void ConvertPixels(int32_t from, int32_t to, const void* s, void* d, int32_t n) {
  switch (Pair(from, to)) {
    case Pair(1, 2): GrayToGray<uint8_t, uint16_t>(s, d, n, Up16); break;
    case Pair(1, 3): GrayToRGB<uint8_t, uint8_t>(s, d, n, [](uint8_t v) { return v; }); break;
    case Pair(1, 4): GrayToGray<uint8_t, float>(s, d, n, [](uint8_t v) { return float(v); }); break;
    case Pair(1, 6): GrayToRGB<uint8_t, uint16_t>(s, d, n, Up16); break;
    case Pair(1, 12): GrayToRGB<uint8_t, float>(s, d, n, [](uint8_t v) { return float(v); }); break;

    case Pair(2, 1): GrayToGray<uint16_t, uint8_t>(s, d, n, Down8); break;
    case Pair(2, 3): GrayToRGB<uint16_t, uint8_t>(s, d, n, Down8); break;
    case Pair(2, 4): GrayToGray<uint16_t, float>(s, d, n, U16ToF); break;
    case Pair(2, 6): GrayToRGB<uint16_t, uint16_t>(s, d, n, [](uint16_t v) { return v; }); break;
    case Pair(2, 12): GrayToRGB<uint16_t, float>(s, d, n, U16ToF); break;

    case Pair(3, 1):
      RGBToGray<uint8_t, uint8_t>(s, d, n, [](int32_t sum) {
        return uint8_t(int32_t(double(sum + 1) * kOneThird));
      });
      break;
    case Pair(3, 2):
      RGBToGray<uint8_t, uint16_t>(s, d, n, [](int32_t sum) {
        return uint16_t(int32_t(double(sum) * kRGB8ToGray16));
      });
      break;
    case Pair(3, 4):
      RGBToGray<uint8_t, float>(s, d, n, [](int32_t sum) { return float(double(sum) * kOneThird); });
      break;
    case Pair(3, 6): RGBToRGB<uint8_t, uint16_t>(s, d, n, Up16); break;
    case Pair(3, 12): RGBToRGB<uint8_t, float>(s, d, n, [](uint8_t v) { return float(v); }); break;

    case Pair(4, 1): GrayToGray<float, uint8_t>(s, d, n, FToU8); break;
    case Pair(4, 2): GrayToGray<float, uint16_t>(s, d, n, FToU16); break;
    case Pair(4, 3): GrayToRGB<float, uint8_t>(s, d, n, FToU8); break;
    case Pair(4, 6): GrayToRGB<float, uint16_t>(s, d, n, FToU16); break;
    case Pair(4, 12): GrayToRGB<float, float>(s, d, n, [](float v) { return v; }); break;

    case Pair(6, 1):
      RGBToGray<uint16_t, uint8_t>(s, d, n, [](int32_t sum) {
        return uint8_t(int32_t(double(sum) * kRGB16ToGray8));
      });
      break;
    case Pair(6, 2):
      RGBToGray<uint16_t, uint16_t>(s, d, n, [](int32_t sum) {
        return uint16_t(int32_t(double(sum + 1) * kOneThird));
      });
      break;
    case Pair(6, 3): RGBToRGB<uint16_t, uint8_t>(s, d, n, Down8); break;
    case Pair(6, 4):
      RGBToGray<uint16_t, float>(s, d, n, [](int32_t sum) { return float(sum) * kRGB16ToGrayFloat; });
      break;
    case Pair(6, 12): RGBToRGB<uint16_t, float>(s, d, n, U16ToF); break;

    case Pair(12, 1):
      RGBToGray<float, uint8_t>(s, d, n, [](float sum) {
        return uint8_t(ClampTrunc(double(sum + 1.0f) * kOneThird, 0.0, 255.0));
      });
      break;
    case Pair(12, 2):
      RGBToGray<float, uint16_t>(s, d, n, [](float sum) {
        return uint16_t(ClampTrunc(double(sum + 1.0f) * kRGBFloatToGray16, 0.0, 32768.0));
      });
      break;
    case Pair(12, 3): RGBToRGB<float, uint8_t>(s, d, n, FToU8); break;
    case Pair(12, 4):
      RGBToGray<float, float>(s, d, n, [](float sum) { return float(double(sum) * kOneThird); });
      break;
    case Pair(12, 6): RGBToRGB<float, uint16_t>(s, d, n, FToU16); break;
    default: break;
  }
}

// Pixels of a row run that lie inside an image `width` wide, starting at `left`: the rectangle's
// width cut at the right edge, none when left < 0 (line access refuses negative offsets).
int32_t RunPixels(int32_t left, int32_t rectWidth, int32_t imageWidth) {
  if (left < 0 || left >= imageWidth) return 0;
  return rectWidth < imageWidth - left ? rectWidth : imageWidth - left;
}

// A line access result that is a real failure (1 only says the row lies beyond the image).
bool Failed(OSErr err) { return err < 0; }

// Float inversion, 255.0 - v, over `count` float values.
void InvertFloats(void* row, int64_t count) {
  for (int64_t i = 0; i < count; ++i) Store<float>(row, i, 255.0f - Load<float>(row, i));
}

}  // namespace

OSErr CopyImageRect(NamedImage* source, NamedImage* destination, const Rect* sourceRect,
                    const Rect* destRect) {
  if (!source || !destination || !sourceRect || !destRect) return paramErr;
  ImageData s, d;
  GetImageData(source, &s);
  GetImageData(destination, &d);
  const int32_t sd = s.depth, dd = d.depth;
  if (sd != dd && (!IsPixelFormat(sd) || !IsPixelFormat(dd))) return kUnsupportedPixelPair;

  const int32_t top = sourceRect->top, left = sourceRect->left;
  const int32_t w = int32_t(sourceRect->right) - left;
  const int32_t rows = int32_t(sourceRect->bottom) - top;
  if (w <= 0 || rows <= 0 || sd <= 0) return noErr;

  Ptr buffer = NewPtrClear(int64_t(sd + 12 + dd) * w);
  if (!buffer) return memFullErr;
  unsigned char* src = reinterpret_cast<unsigned char*>(buffer);
  // The destination run, 4-byte aligned within the slack after the source run.
  unsigned char* dst = src + ((int64_t(sd) * w + 3) & ~int64_t(3));

  OSErr err = noErr;
  for (int32_t r = top; r < top + rows && err == noErr; ++r) {
    const int32_t n = (r >= 0 && r < s.height) ? RunPixels(left, w, s.width) : 0;
    if (n > 0) {
      OSErr got = GetLine(source, left * sd, r, n * sd, src);
      if (Failed(got)) err = got;
    }
    const int32_t destRow = int32_t(destRect->top) + (r - top);
    if (err != noErr || destRow < 0 || destRow >= d.height) continue;

    unsigned char* out = src;
    if (sd == dd) {
      std::memset(src + int64_t(n) * sd, 0, size_t(int64_t(w - n) * sd));
    } else {
      ConvertPixels(sd, dd, src, dst, n);
      std::memset(dst + int64_t(n) * dd, 0, size_t(int64_t(w - n) * dd));
      out = dst;
    }
    OSErr put = PutLine(destination, int32_t(destRect->left) * dd, destRow, w * dd, out);
    if (Failed(put)) err = put;
  }
  DisposePtr(buffer);
  return err;
}

OSErr ClearImageRect(NamedImage* image, const Rect* rect) {
  if (!image || !rect) return paramErr;
  ImageData g;
  GetImageData(image, &g);
  const int32_t w = int32_t(rect->right) - rect->left;
  if (w <= 0 || rect->bottom <= rect->top || g.depth <= 0) return noErr;
  Ptr zeros = NewPtrClear(int64_t(g.depth) * w);
  if (!zeros) return memFullErr;
  OSErr err = noErr;
  const int32_t first = rect->top < 0 ? 0 : rect->top;
  const int32_t end = rect->bottom < g.height ? rect->bottom : g.height;
  for (int32_t r = first; r < end && err == noErr; ++r) {
    OSErr put = PutLine(image, int32_t(rect->left) * g.depth, r, w * g.depth, zeros);
    if (Failed(put)) err = put;
  }
  DisposePtr(zeros);
  return err;
}

OSErr InvertImageRect(NamedImage* image, const Rect* rect) {
  if (!image || !rect) return paramErr;
  ImageData g;
  GetImageData(image, &g);
  const int32_t depth = g.depth;
  const int32_t w = int32_t(rect->right) - rect->left;
  if (w <= 0 || rect->bottom <= rect->top || depth <= 0) return noErr;
  Ptr row = NewPtrClear(int64_t(depth) * w);
  if (!row) return memFullErr;
  const int32_t run = RunPixels(rect->left, w, g.width);
  const int32_t first = rect->top < 0 ? 0 : rect->top;
  const int32_t end = rect->bottom < g.height ? rect->bottom : g.height;
  const int32_t offset = int32_t(rect->left) * depth;
  const int64_t bytes = int64_t(run) * depth;
  OSErr err = noErr;
  for (int32_t r = first; r < end && run > 0 && err == noErr; ++r) {
    OSErr got = GetLine(image, offset, r, int32_t(bytes), row);
    if (Failed(got)) {
      err = got;
      break;
    }
    unsigned char* p = reinterpret_cast<unsigned char*>(row);
    switch (depth) {
      case 1:
      case 3:
        for (int64_t i = 0; i < bytes; ++i) p[i] = uint8_t(~p[i]);
        break;
      case 2:
      case 6:
        for (int64_t i = 0; i < bytes / 2; ++i)
          Store<uint16_t>(p, i, uint16_t(32768 - int32_t(Load<uint16_t>(p, i))));
        break;
      case 4:
      case 12:
        InvertFloats(p, bytes / 4);
        break;
      default:
        break;  // not a pixel format: written back as read
    }
    OSErr put = PutLine(image, offset, r, int32_t(bytes), row);
    if (Failed(put)) err = put;
  }
  DisposePtr(row);
  return err;
}
