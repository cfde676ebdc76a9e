// The writing step's rule for pixels the operation did not change: they go back with the
// host's own samples. The working image holds what the reading step made of each pixel (RGB
// for Lab and CMYK, samples times 255 at 32 bits, white where the first extra plane was 0); the
// way back is not an exact inverse of the way in, so converting an untouched pixel back would
// change it. The writing step asks for the input row along with the output row, and the input
// row is the image as it was; the stored samples are worked out again from it by the reading
// step's own conversions and compared pixel by pixel with the processed ones. The row takes the
// host's samples, every plane; only the pixels that differ are converted back and put in place.
// Relies on the pass's row steps (filter_pass.cpp), the extra planes' layout (selection_alpha.cpp),
// the image store's line access and lineBuffer (width + width x planes x bytes per sample bytes).
#include <cstring>
#include <type_traits>

#include "entry/filter_pass.h"
#include "fft/fft_threads.h"

namespace {

// White of a sample type, the value a transparent pixel's colour samples were given.
template <typename T>
constexpr T kWhite = T(0);
template <>
constexpr uint8_t kWhite<uint8_t> = 255;
template <>
constexpr uint16_t kWhite<uint16_t> = 32768;
template <>
constexpr float kWhite<float> = 1.0f;

// True when the bytes [a, a + n) and [b, b + m) overlap.
bool Overlap(const void* a, size_t n, const void* b, size_t m) {
  const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + m && pb < pa + n;
}

// Compares the processed pixels of out with the stored ones (W working samples a pixel, bit for
// bit), flags each pixel (1: unchanged), and packs the changed processed pixels at the start of
// stored, in order (pixel k is written at or before pixel x, already compared). Returns how many
// pixels changed.
template <typename T, int W>
int32_t FlagAndPackChanged(const T* out, T* stored, uint8_t* same, int32_t width) {
  using Bits = std::conditional_t<sizeof(T) == 1, uint8_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>>;
  int32_t k = 0;
  for (int32_t x = 0; x < width; ++x) {
    const T* o = out + size_t(x) * W;
    const T* s = stored + size_t(x) * W;
    Bits diff = 0;
    for (int p = 0; p < W; ++p) {
      Bits a, b;
      std::memcpy(&a, o + p, sizeof a);
      std::memcpy(&b, s + p, sizeof b);
      diff |= Bits(a ^ b);
    }
    same[x] = diff == 0;
    if (diff != 0) {
      T* d = stored + size_t(k) * W;
      for (int p = 0; p < W; ++p) d[p] = o[p];
      ++k;
    }
  }
  return k;
}

// The row takes the host's samples (in), then the `changed` pixels packed in stored (working
// samples a pixel) are converted back, scaled and put in place, with their extra samples from
// the alpha row. runs(f) calls f(x0, x1) for every run x0 .. x1 - 1 of changed pixels, in order.
// The packed changed pixels converted back and scaled as the writing step does.
template <typename T>
void ConvertPacked(const PassGeometry* geo, T* stored, int32_t changed) {
  _ConvertPassRowFromRGB(geo, stored, changed);
  if constexpr (std::is_same_v<T, float>) _ScalePassFloatsDown(stored, changed * geo->colourPlanes);
}

// Runs of set bits of a row of the record, 64 bits at a time (a run across two words comes as
// two runs): f(x0, x1) for each, in order.
template <typename F>
void RecordRuns(const uint8_t* bits, int32_t rowBytes, F f) {
  for (int32_t b = 0; b < rowBytes; b += 8) {
    uint64_t w = 0;
    std::memcpy(&w, bits + b, size_t(rowBytes - b < 8 ? rowBytes - b : 8));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    int32_t at = 0;
    while (w != 0) {
      const int32_t skip = __builtin_ctzll(w);
      w >>= skip;
      at += skip;
      const int32_t len = ~w == 0 ? 64 - at : __builtin_ctzll(~w);
      f(b * 8 + at, b * 8 + at + len);
      at += len;
      w = len >= 64 ? 0 : w >> len;
    }
  }
}

// Packs the pixels the record marks in row `row` at the start of stored (which holds the
// processed row; pixel k is written at or before pixel x); returns how many.
template <typename T>
int32_t PackRecorded(const Globals* g, const PassGeometry* geo, int32_t row, T* stored) {
  const int32_t working = geo->workingPlanes;
  const int32_t rowBytes = (geo->width + 7) / 8;
  const auto* bits = reinterpret_cast<const uint8_t*>(g->changedPixels) + size_t(row) * rowBytes;
  int32_t changed = 0;
  RecordRuns(bits, rowBytes, [&](int32_t x0, int32_t x1) {
    const size_t n = size_t(x1 - x0) * size_t(working);
    T* d = stored + size_t(changed) * working;
    const T* o = stored + size_t(x0) * working;
    if (d != o) std::memmove(d, o, n * sizeof(T));  // d before o: a move toward the start
    changed += x1 - x0;
  });
  return changed;
}

// With more than one thread and the working image in memory: rows first .. first + n - 1 are
// packed and converted back ahead, one row a piece, each into its slot of the batch (room for
// the larger of the working and the colour samples a pixel), their counts before the slots.
template <typename T>
void PrepareBatch(Globals* g, const PassGeometry* geo, int32_t first, int32_t n) {
  const size_t slot = size_t(geo->width) *
                      size_t(geo->workingPlanes > geo->colourPlanes ? geo->workingPlanes : geo->colourPlanes);
  auto* counts = reinterpret_cast<int32_t*>(g->batchRows);
  T* slots = reinterpret_cast<T*>(g->batchRows + size_t(g->batchLength) * sizeof(int32_t));
  const uint8_t* rows = GetLinePointer(g->image, first);
  const size_t rowBytes = size_t(g->image->depth) * size_t(g->image->width);
  const size_t workingBytes = size_t(geo->width) * size_t(geo->workingPlanes) * sizeof(T);
  FFTRunPieces(_PassThreads(), n, [&](int32_t i, int32_t) {
    T* stored = slots + size_t(i) * slot;
    std::memcpy(stored, rows + size_t(i) * rowBytes, workingBytes);
    counts[i] = PackRecorded(g, geo, first + i, stored);
    ConvertPacked(geo, stored, counts[i]);
  });
  g->batchFirst = first;
}

template <typename T, typename Runs>
OSErr PutBackChanged(Globals* g, const PassGeometry* geo, const T* in, T* out, T* stored, T* alpha,
                     int32_t changed, bool converted, Runs runs) {
  const int32_t width = geo->width, planes = geo->planes, colour = geo->colourPlanes;
  const int32_t extra = geo->extraPlanes;
  // Every pixel takes the host's samples, or the changed ones are converted back and scaled as the
  // writing step does, and put in place with their extra samples from the alpha row (32-bit ones
  // times 1/255, in double, stored as single).
  if (changed == 0 || extra > 0) std::memcpy(out, in, size_t(width) * planes * sizeof(T));
  if (changed == 0) return noErr;
  if (extra > 0) {
    const OSErr err =
        GetLine(g->alphaImage, 0, geo->row, width * extra * int32_t(sizeof(T)), alpha);
    if (err != noErr) return err;
  }
  if (!converted) ConvertPacked(geo, stored, changed);
  const T* c = stored;
  if (extra == 0) {
    // A run of changed pixels is one stretch of samples, and so is each stretch between runs (the
    // host's samples): every sample of the row is written once.
    int32_t done = 0;
    auto host = [&](int32_t x0, int32_t x1) {
      if (x1 > x0) std::memcpy(out + size_t(x0) * size_t(colour), in + size_t(x0) * size_t(colour),
                               size_t(x1 - x0) * size_t(colour) * sizeof(T));
    };
    runs([&](int32_t x0, int32_t x1) {
      host(done, x0);
      const size_t n = size_t(x1 - x0) * size_t(colour);
      std::memmove(out + size_t(x0) * size_t(colour), c, n * sizeof(T));  // one block move a run
      c += n;
      done = x1;
    });
    host(done, width);
    return noErr;
  }
  runs([&](int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x) {
      T* o = out + size_t(x) * planes;
      for (int32_t p = 0; p < colour; ++p) o[p] = c[p];
      c += colour;
      for (int32_t e = 0; e < extra; ++e) {
        const T v = alpha[size_t(x) * extra + e];
        if constexpr (std::is_same_v<T, float>)
          o[colour + e] = float(double(v) * 0.00392156862745098);
        else
          o[colour + e] = v;
      }
    }
  });
  return noErr;
}

// The writing step for one sample type; see _WriteRowKeepingUnchanged.
template <typename T>
OSErr WriteRow(Globals* g, const PassGeometry* geo) {
  FilterRecord* fr = g->filterRecord;
  const int32_t width = geo->width, planes = geo->planes, colour = geo->colourPlanes;
  const int32_t extra = geo->extraPlanes, working = geo->workingPlanes;
  const T* in = static_cast<const T*>(fr->inData);
  T* out = static_cast<T*>(fr->outData);

  // lineBuffer: the alpha row, then the stored row (colour samples a pixel before conversion,
  // working samples after), then one flag a pixel.
  auto* alpha = reinterpret_cast<T*>(g->lineBuffer);
  T* stored = alpha + size_t(width) * size_t(extra);
  auto* same = reinterpret_cast<uint8_t*>(g->lineBuffer) + size_t(width) * planes * sizeof(T);
  const int32_t workingBytes = width * working * int32_t(sizeof(T));

  if (g->changedRecorded && g->changedPixels) {
    // The operation's record says which pixels it changed: the processed row is read into
    // stored and those pixels packed at its start (pixel k is written at or before pixel x).
    // With more than one thread that is done (and the conversion back) a batch of rows ahead.
    const int32_t rowBytes = (width + 7) / 8;
    const auto* bits = reinterpret_cast<const uint8_t*>(g->changedPixels) + size_t(geo->row) * rowBytes;
    auto runs = [bits, rowBytes](auto f) { RecordRuns(bits, rowBytes, f); };
    const size_t slot = size_t(width) * size_t(working > colour ? working : colour);
    if (geo->row == 0) {
      _DropPassBatch(g);
      if (geo->height > 1) (void)_MakePassBatch(g, slot * sizeof(T) + sizeof(int32_t));
    }
    if (g->batchRows) {
      if (g->batchFirst < 0 || geo->row < g->batchFirst || geo->row >= g->batchFirst + g->batchLength) {
        const int32_t n = geo->height - geo->row < g->batchLength ? geo->height - geo->row : g->batchLength;
        PrepareBatch<T>(g, geo, geo->row, n);
      }
      const int32_t i = geo->row - g->batchFirst;
      const auto* counts = reinterpret_cast<const int32_t*>(g->batchRows);
      T* staged = reinterpret_cast<T*>(g->batchRows + size_t(g->batchLength) * sizeof(int32_t)) +
                  size_t(i) * slot;
      return PutBackChanged(g, geo, in, out, staged, alpha, counts[i], true, runs);
    }
    OSErr err = GetLine(g->image, 0, geo->row, workingBytes, stored);
    if (err != noErr) return err;
    const int32_t changed = PackRecorded(g, geo, geo->row, stored);
    return PutBackChanged(g, geo, in, out, stored, alpha, changed, false, runs);
  }

  // Without a record: the processed row into out, and what the reading step stored worked out
  // again: the colour samples packed (white where the first extra sample is 0), scaled at 32
  // bits, converted to RGB.
  OSErr err = GetLine(g->image, 0, geo->row, workingBytes, out);
  if (err != noErr) return err;
  if (extra == 0) {
    std::memcpy(stored, in, size_t(width) * colour * sizeof(T));
  } else {
    for (int32_t x = 0; x < width; ++x) {
      const T* px = in + size_t(x) * planes;
      T* s = stored + size_t(x) * colour;
      const bool transparent = px[colour] == T(0);
      for (int32_t p = 0; p < colour; ++p) s[p] = transparent ? kWhite<T> : px[p];
    }
  }
  if constexpr (std::is_same_v<T, float>) _ScalePassFloatsUp(stored, width * colour);
  _ConvertPassRowToRGB(geo, stored, width);

  // Which pixels the operation left as stored; the changed ones packed at the start of stored.
  const int32_t changed = working == 1 ? FlagAndPackChanged<T, 1>(out, stored, same, width)
                                       : FlagAndPackChanged<T, 3>(out, stored, same, width);
  auto runs = [same, width](auto f) {
    for (int32_t x = 0; x < width;) {
      if (same[x]) {
        ++x;
        continue;
      }
      int32_t x1 = x + 1;
      while (x1 < width && !same[x1]) ++x1;
      f(x, x1);
      x = x1;
    }
  };
  return PutBackChanged(g, geo, in, out, stored, alpha, changed, false, runs);
}

}  // namespace

bool _KeepsHostSamples(const Globals* g, const PassGeometry* geo) {
  const FilterRecord* fr = g->filterRecord;
  const bool roundTrip = geo->colour == kColourLab || geo->colour == kColourCMYK ||
                         geo->bytesPerSample == 4 || geo->extraPlanes > 0;
  if (!roundTrip || !fr->inData || !fr->outData || !g->lineBuffer) return false;
  if (geo->extraPlanes > 0 && !g->alphaImage) return false;
  if (fr->inRect.top != fr->outRect.top || fr->inRect.left != fr->outRect.left ||
      fr->inRect.right != fr->outRect.right || fr->inLoPlane != 0 || fr->inHiPlane != geo->planes - 1)
    return false;
  const size_t rowBytes = size_t(geo->width) * size_t(geo->planes) * size_t(geo->bytesPerSample);
  return !Overlap(fr->inData, rowBytes, fr->outData, rowBytes);
}

OSErr _WriteRowKeepingUnchanged(Globals* g, const PassGeometry* geo) {
  switch (geo->bytesPerSample) {
    case 1: return WriteRow<uint8_t>(g, geo);
    case 2: return WriteRow<uint16_t>(g, geo);
    default: return WriteRow<float>(g, geo);
  }
}
