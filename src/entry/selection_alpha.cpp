// Extra planes and the selection mask in the filter pass. An image can come with more planes
// than its colour mode needs; the pass sets them aside in the alpha image while the operation
// runs on packed colour samples, and puts them back on the way out, untouched. The first extra
// plane is read as transparency: its zero pixels are made white for the operation. The host's
// selection mask is recorded row by row in the selection image; which mask the operation
// receives is decided once, in the operating step. The pass itself writes every pixel back;
// blending under the selection is the host's business. Relies on the Globals record, the image
// store's line access, and lineBuffer (width + width x planes x bytes per sample bytes).
#include <cstring>
#include <type_traits>

#include "entry/filter_pass.h"

namespace {

// Sample kinds of the three depths.
template <typename T>
struct AlphaSample;
template <>
struct AlphaSample<uint8_t> {
  static constexpr uint8_t kWhite = 255;
};
template <>
struct AlphaSample<uint16_t> {
  static constexpr uint16_t kWhite = 32768;
};
template <>
struct AlphaSample<float> {
  static constexpr float kWhite = 1.0f;
};

// Copies the extra samples of every pixel into line (floats times 255.0 in single precision).
template <typename T>
void CopyExtraSamples(const T* in, T* line, int32_t width, int32_t planes, int32_t colour,
                      int32_t extra) {
  for (int32_t x = 0; x < width; ++x)
    for (int32_t e = 0; e < extra; ++e) {
      const T v = in[x * planes + colour + e];
      if constexpr (std::is_same_v<T, float>)
        line[x * extra + e] = v * 255.0f;
      else
        line[x * extra + e] = v;
    }
}

// Packs the colour samples at the start of the row, forward; pixels whose first extra sample is
// 0 become white. Returns true when some pixel did.
template <typename T>
bool PackColourSamples(T* row, const T* line, int32_t width, int32_t planes, int32_t colour,
                       int32_t extra) {
  bool transparent = false;
  int32_t d = 0;
  for (int32_t x = 0; x < width; ++x, d += colour) {
    if (line[x * extra] != T(0)) {
      for (int32_t p = 0; p < colour; ++p) row[d + p] = row[x * planes + p];
    } else {
      for (int32_t p = 0; p < colour; ++p) row[d + p] = AlphaSample<T>::kWhite;
      transparent = true;
    }
  }
  return transparent;
}

// Spreads a packed row back to `planes` samples a pixel, from the last pixel down: the extra
// samples from line after the colour samples (floats times 1/255 in double, stored as single),
// then the colour samples from their packed place.
template <typename T>
void SpreadRow(T* row, const T* line, int32_t width, int32_t planes, int32_t colour,
               int32_t extra) {
  for (int32_t x = width - 1; x >= 0; --x) {
    for (int32_t e = extra - 1; e >= 0; --e) {
      const T v = line[x * extra + e];
      if constexpr (std::is_same_v<T, float>)
        row[x * planes + colour + e] = float(double(v) * 0.00392156862745098);
      else
        row[x * planes + colour + e] = v;
    }
    for (int32_t p = colour - 1; p >= 0; --p) row[x * planes + p] = row[x * colour + p];
  }
}

// Mask byte of a 16-bit first extra sample: v x 2/257 truncated, at most 255 (values above the
// full scale of 32768 do not wrap).
uint8_t MaskByte16(uint16_t v) {
  const int32_t m = int32_t(double(v) * 0.007782101167315175);
  return uint8_t(m > 255 ? 255 : m);
}

// Mask byte of a 32-bit first extra sample (already 0.0 to 255.0 in the alpha image): truncated,
// kept within 0..255 for samples outside it (and 0 for a NaN), so that no value wraps.
uint8_t MaskByte32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(int32_t(v));
}

// Makes globals->selectionImage from the first extra plane of a 16-bit or 32-bit alpha image.
// Returns the new image, or null when it cannot be made (the operation then gets no mask).
NamedImage* DeriveMaskFromAlpha(Globals* g, int16_t bytesPerSample, int16_t extraPlanes) {
  ImageData dims;
  GetImageData(g->alphaImage, &dims);
  NamedImage* mask = nullptr;
  if (MakeSelectionImage(dims.width, dims.height, 1, &mask) != noErr) {
    if (mask) TossSelectionImage(mask);
    return nullptr;
  }
  auto* maskRow = reinterpret_cast<uint8_t*>(g->lineBuffer);
  const uint8_t* alphaRow = maskRow + dims.width;
  const int32_t alphaBytes = int32_t(dims.width) * extraPlanes * bytesPerSample;
  const int32_t stride = int32_t(extraPlanes) * bytesPerSample;
  for (int32_t y = 0; y < dims.height; ++y) {
    if (GetLine(g->alphaImage, 0, y, alphaBytes, g->lineBuffer + dims.width) != noErr) {
      TossSelectionImage(mask);
      return nullptr;
    }
    for (int32_t x = 0; x < dims.width; ++x) {
      const uint8_t* s = alphaRow + size_t(x) * size_t(stride);
      if (bytesPerSample == 2) {
        uint16_t v;
        std::memcpy(&v, s, sizeof v);
        maskRow[x] = MaskByte16(v);
      } else {
        float v;
        std::memcpy(&v, s, sizeof v);
        maskRow[x] = MaskByte32(v);
      }
    }
    if (PutLine(mask, 0, y, dims.width, maskRow) != noErr) {
      TossSelectionImage(mask);
      return nullptr;
    }
  }
  return mask;
}

// Releases the host's mask image and forgets the mask for the rest of the pass.
void DropMask(Globals* g) {
  if (g->selectionImage && g->selectionImage != g->alphaImage) TossSelectionImage(g->selectionImage);
  g->selectionImage = nullptr;
  g->haveMask = 0;
}

}  // namespace

void _MakePassMaskImage(Globals* g, const PassGeometry* geo) {
  if (!g->haveMask) return;
  if (MakeSelectionImage(geo->width, geo->height, 1, &g->selectionImage) != noErr) DropMask(g);
}

OSErr _SplitExtraPlanes(Globals* g, const PassGeometry* geo) {
  FilterRecord* fr = g->filterRecord;
  const int32_t width = geo->width, planes = geo->planes, colour = geo->colourPlanes;
  const int32_t extra = geo->extraPlanes;
  bool transparent = false;
  switch (geo->bytesPerSample) {
    case 1: {
      auto* row = static_cast<uint8_t*>(fr->inData);
      auto* line = reinterpret_cast<uint8_t*>(g->lineBuffer);
      CopyExtraSamples(row, line, width, planes, colour, extra);
      break;
    }
    case 2: {
      auto* row = static_cast<uint16_t*>(fr->inData);
      auto* line = reinterpret_cast<uint16_t*>(g->lineBuffer);
      CopyExtraSamples(row, line, width, planes, colour, extra);
      break;
    }
    default: {
      auto* row = static_cast<float*>(fr->inData);
      auto* line = reinterpret_cast<float*>(g->lineBuffer);
      CopyExtraSamples(row, line, width, planes, colour, extra);
      break;
    }
  }
  const OSErr err =
      PutLine(g->alphaImage, 0, geo->row, width * extra * geo->bytesPerSample, g->lineBuffer);
  if (err != noErr) return err;
  switch (geo->bytesPerSample) {
    case 1:
      transparent = PackColourSamples(static_cast<uint8_t*>(fr->inData),
                                      reinterpret_cast<const uint8_t*>(g->lineBuffer), width,
                                      planes, colour, extra);
      break;
    case 2:
      transparent = PackColourSamples(static_cast<uint16_t*>(fr->inData),
                                      reinterpret_cast<const uint16_t*>(g->lineBuffer), width,
                                      planes, colour, extra);
      break;
    default:
      transparent = PackColourSamples(static_cast<float*>(fr->inData),
                                      reinterpret_cast<const float*>(g->lineBuffer), width,
                                      planes, colour, extra);
      break;
  }
  if (transparent) g->transparencyFound = 1;
  return noErr;
}

void _StoreMaskRow(Globals* g, const PassGeometry* geo) {
  const FilterRecord* fr = g->filterRecord;
  if (!fr->maskData || PutLine(g->selectionImage, 0, geo->row, geo->width, fr->maskData) != noErr) {
    DropMask(g);
    return;
  }
  const auto* m = static_cast<const uint8_t*>(fr->maskData);
  uint8_t all = 255;
  for (int32_t x = 0; x < geo->width; ++x) all &= m[x];
  g->maskAnd &= all;
}

void _ChoosePassMask(Globals* g, const PassGeometry* geo, ImageInfo* info) {
  info->selectionImage = nullptr;
  if (g->haveMask && !(g->maskAnd & 0x80)) {
    // Some mask byte was below 128: the host's selection is handed over.
    info->selectionImage = g->selectionImage;
    g->selectionInUse = 1;
  } else if (g->alphaImage && g->transparencyFound) {
    // The mask comes from the first extra plane. A host mask that is not handed over is
    // released first, since the derived mask takes its place.
    if (g->selectionImage && g->selectionImage != g->alphaImage)
      TossSelectionImage(g->selectionImage);
    g->selectionImage = nullptr;
    if (geo->bytesPerSample == 1)
      g->selectionImage = g->alphaImage;
    else
      g->selectionImage = DeriveMaskFromAlpha(g, geo->bytesPerSample, geo->extraPlanes);
    info->selectionImage = g->selectionImage;
  }
  info->selectionInUse = g->selectionInUse;
  info->transparencyFound = g->transparencyFound;
}

OSErr _SpreadExtraPlanes(Globals* g, const PassGeometry* geo) {
  FilterRecord* fr = g->filterRecord;
  const int32_t width = geo->width, planes = geo->planes, colour = geo->colourPlanes;
  const int32_t extra = geo->extraPlanes;
  const OSErr err =
      GetLine(g->alphaImage, 0, geo->row, width * extra * geo->bytesPerSample, g->lineBuffer);
  if (err != noErr) return err;
  switch (geo->bytesPerSample) {
    case 1:
      SpreadRow(static_cast<uint8_t*>(fr->outData), reinterpret_cast<const uint8_t*>(g->lineBuffer),
                width, planes, colour, extra);
      break;
    case 2:
      SpreadRow(static_cast<uint16_t*>(fr->outData),
                reinterpret_cast<const uint16_t*>(g->lineBuffer), width, planes, colour, extra);
      break;
    default:
      SpreadRow(static_cast<float*>(fr->outData), reinterpret_cast<const float*>(g->lineBuffer),
                width, planes, colour, extra);
      break;
  }
  return noErr;
}
