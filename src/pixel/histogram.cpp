// BuildHistogram: one pass over a named image, one row in memory, all five histograms counted
// together. Counting happens in local aligned tables that are copied into the packed record at
// the end. The crossing histogram adds one to a whole range of bins per neighbouring pair; the
// ranges are recorded as start and end marks in a difference table and summed once at the end,
// which gives the same counts as stepping through every bin of every range. Relies on GetLine.
#include "pixel/histogram.h"

#include <cstring>

#include "pixel/sample_access.h"
#include "platform/memory.h"

using namespace pixel_detail;

namespace {

constexpr double kBin16 = 0.01556420233463035;  // 1/64.25

// Bin of a 16-bit value: trunc(v / 64.25); values above 32768 stay inside the table.
inline int32_t Bin16(int32_t v) {
  const int32_t bin = int32_t(double(v) * kBin16);
  return bin < kHistogramBins ? bin : kHistogramBins - 1;
}

struct Counts {
  uint32_t brightness[kHistogramBins];
  uint32_t red[kHistogramBins];
  uint32_t green[kHistogramBins];
  uint32_t blue[kHistogramBins];
  int64_t crossingMarks[kHistogramBins + 1];  // +1 at a range's first step, -1 after its last
  uint32_t pixels;
};

// Counts one row of an image of depth D. `mask` is null when every pixel counts.
template <int D>
void CountRow(const unsigned char* row, const unsigned char* mask, int32_t width, Counts* c) {
  constexpr bool k8Bit = (D == 1 || D == 3);
  int32_t lastIndex = -2;  // no counted pixel yet in this row
  int32_t lastBin = 0;
  for (int32_t x = 0; x < width; ++x) {
    if (mask && mask[x] < 128) continue;
    int32_t bin;
    if constexpr (D == 1) {
      bin = 2 * int32_t(row[x]);
      c->red[bin]++;
      c->green[bin]++;
      c->blue[bin]++;
    } else if constexpr (D == 2) {
      bin = Bin16(Load<uint16_t>(row, x));
      c->red[bin]++;
      c->green[bin]++;
      c->blue[bin]++;
    } else if constexpr (D == 3) {
      const int32_t r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
      bin = 2 * ((r + g + b + 1) / 3);
      c->red[2 * r]++;
      c->green[2 * g]++;
      c->blue[2 * b]++;
    } else {
      const int32_t r = Load<uint16_t>(row, 3 * x), g = Load<uint16_t>(row, 3 * x + 1),
                    b = Load<uint16_t>(row, 3 * x + 2);
      bin = Bin16((r + g + b + 1) / 3);
      c->red[Bin16(r)]++;
      c->green[Bin16(g)]++;
      c->blue[Bin16(b)]++;
    }
    c->brightness[bin]++;
    c->pixels++;
    if (x == lastIndex + 1) {
      const int32_t lo = bin < lastBin ? bin : lastBin;
      const int32_t hi = bin < lastBin ? lastBin : bin;
      // 8-bit: the even bins lo, lo + 2, ..., hi, marked in steps of k = bin / 2.
      const int32_t first = k8Bit ? lo / 2 : lo;
      const int32_t last = k8Bit ? hi / 2 : hi;
      c->crossingMarks[first]++;
      c->crossingMarks[last + 1]--;
    }
    lastIndex = x;
    lastBin = bin;
  }
}

template <int D>
void CountImage(NamedImage* image, NamedImage* mask, int32_t width, int32_t height,
                unsigned char* row, unsigned char* maskRow, Counts* c) {
  for (int32_t y = 0; y < height; ++y) {
    GetLine(image, 0, y, D * width, row);
    if (mask) GetLine(mask, 0, y, width, maskRow);
    CountRow<D>(row, mask ? maskRow : nullptr, width, c);
  }
}

}  // namespace

void BuildHistogram(NamedImage* image, NamedImage* mask, HistogramRecord* histogram) {
  if (!histogram) return;
  std::memset(histogram, 0, sizeof(HistogramRecord));
  if (!image) return;
  ImageData g;
  GetImageData(image, &g);
  histogram->depth = uint32_t(int32_t(g.depth));
  if (g.depth != 1 && g.depth != 2 && g.depth != 3 && g.depth != 6) return;
  const int32_t width = g.width > 0 ? g.width : 0;

  Ptr row = NewPtrClear(12 * int64_t(width));
  Ptr maskRow = NewPtrClear(width);
  auto* counts = reinterpret_cast<Counts*>(NewPtrClear(sizeof(Counts)));
  if (row && maskRow && counts) {
    std::memset(maskRow, 255, size_t(width));
    auto* r = reinterpret_cast<unsigned char*>(row);
    auto* m = reinterpret_cast<unsigned char*>(maskRow);
    switch (g.depth) {
      case 1: CountImage<1>(image, mask, width, g.height, r, m, counts); break;
      case 2: CountImage<2>(image, mask, width, g.height, r, m, counts); break;
      case 3: CountImage<3>(image, mask, width, g.height, r, m, counts); break;
      default: CountImage<6>(image, mask, width, g.height, r, m, counts); break;
    }
    const bool eightBit = g.depth == 1 || g.depth == 3;
    uint32_t crossing[kHistogramBins] = {};
    int64_t running = 0;
    for (int k = 0; k < kHistogramBins; ++k) {
      running += counts->crossingMarks[k];
      if (eightBit) {
        if (k < kHistogramBins / 2) crossing[2 * k] = uint32_t(running);
      } else {
        crossing[k] = uint32_t(running);
      }
    }
    if (eightBit) {
      histogram->spread = 1;
      for (int k = 0; k < kHistogramBins / 2; ++k) {
        counts->brightness[2 * k + 1] = counts->brightness[2 * k];
        counts->red[2 * k + 1] = counts->red[2 * k];
        counts->green[2 * k + 1] = counts->green[2 * k];
        counts->blue[2 * k + 1] = counts->blue[2 * k];
        crossing[2 * k + 1] = crossing[2 * k];
      }
    }
    histogram->pixelCount = counts->pixels;
    // The packed record's arrays are 2-byte aligned: copy into them by byte offset.
    auto* base = reinterpret_cast<unsigned char*>(histogram);
    std::memcpy(base + offsetof(HistogramRecord, brightness), counts->brightness, sizeof crossing);
    std::memcpy(base + offsetof(HistogramRecord, red), counts->red, sizeof crossing);
    std::memcpy(base + offsetof(HistogramRecord, green), counts->green, sizeof crossing);
    std::memcpy(base + offsetof(HistogramRecord, blue), counts->blue, sizeof crossing);
    std::memcpy(base + offsetof(HistogramRecord, crossing), crossing, sizeof crossing);
  }
  DisposePtr(reinterpret_cast<Ptr>(counts));
  DisposePtr(maskRow);
  DisposePtr(row);
}
