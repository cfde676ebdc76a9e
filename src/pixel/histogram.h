// Histograms of named images: five 512-bin histograms (brightness, red, green, blue, and the
// brightness ranges crossed between neighbouring counted pixels) on one scale for 8-bit and
// 16-bit images. An 8-bit value v falls in bin 2v and, once counting is done, every even bin is
// copied into the odd bin after it; a 16-bit value v falls in bin trunc(v / 64.25), so 32768 is
// bin 510. The record is packed with 2-byte alignment so that its layout is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "imagestore/named_image.h"

constexpr int kHistogramBins = 512;

#pragma pack(push, 2)
struct HistogramRecord {
  uint32_t depth;                        // bytes per pixel of the image measured; 0 until one is given
  uint8_t spread;                        // 1 when 8-bit values were counted at even bins and copied to odd ones
  uint8_t pad;
  uint32_t pixelCount;                   // pixels counted
  uint32_t brightness[kHistogramBins];
  uint32_t red[kHistogramBins];
  uint32_t green[kHistogramBins];
  uint32_t blue[kHistogramBins];
  uint32_t crossing[kHistogramBins];     // per bin: neighbouring pairs whose brightness range covers it
};
#pragma pack(pop)

static_assert(sizeof(HistogramRecord) == 10 + 5 * 4 * kHistogramBins);
static_assert(offsetof(HistogramRecord, depth) == 0);
static_assert(offsetof(HistogramRecord, spread) == 4);
static_assert(offsetof(HistogramRecord, pixelCount) == 6);
static_assert(offsetof(HistogramRecord, brightness) == 10);
static_assert(offsetof(HistogramRecord, red) == 10 + 2048);
static_assert(offsetof(HistogramRecord, green) == 10 + 2 * 2048);
static_assert(offsetof(HistogramRecord, blue) == 10 + 3 * 2048);
static_assert(offsetof(HistogramRecord, crossing) == 10 + 4 * 2048);

// Fills `histogram` from `image` (depth 1, 2, 3 or 6), counting only pixels whose byte in `mask`
// (1 byte per pixel, the image's width; may be null) is 128 or more. The record is cleared first;
// with a null image, or an image of another depth, only its depth is stored and the bins stay
// empty. A pixel next to the previous counted pixel of its row adds one to every crossing bin
// between the two pixels' brightness bins, both included (even bins only for 8-bit images).
// 16-bit values above 32768 count in the top bins (at most 511). Nothing is returned: when the
// row buffers cannot be had the bins stay empty.
void BuildHistogram(NamedImage* image, NamedImage* mask, HistogramRecord* histogram);
