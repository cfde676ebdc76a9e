// The steps the 8-bit and the 16-bit workers share: the row-by-row combination of the working
// image with an open second image (written once for both sample types), and the discard of both
// files of the second image. The workers differ only in which file they open, how many bytes a
// sample takes, and how many bytes a pixel of the second image may have (the size of their
// second row buffer). Relies on the image store's line access, the row kernels
// (boolean_rules.h) and the pass's progress and cancel bridges.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

#include "boolean/boolean.h"
#include "boolean/boolean_rules.h"
#include "fft/fft_threads.h"
#include "imagestore/second_image_file.h"
#include "platform/memory.h"

// ---- a plug-in's own operation (boolean_params.cpp) ----------------------------------------------
// The operation SetPluginOperation registered for this code, or null (none, another code, or a
// code of the family's own workers).
const PluginOperation* _PluginOperationOf(int16_t code);

// ---- the pair of files (second_image_copy.cpp) ---------------------------------------------------
// Takes the writers' lock, the image store's lock file "PSsecImage.lock" of the preferences
// folder (exclusive, waiting for it); *lock is the token for the unlock. The lock is not
// re-entrant: a holder calls only the functions below marked "under the lock".
OSErr _LockSecondImage(int32_t* lock);
void _UnlockSecondImage(int32_t lock);
// Under the lock: makes the image `to` (a temporary name) from the file `from` at the other
// depth (widen: 8 to 16 bits, else 16 to 8), row r of h reported as DoProgress(info, r + h *
// phase, h * phases) with a cancel poll. `from` must have one or three planes (else -39).
// Returns 0, -128, the open's code for `from`, -108, or a failure of making or writing `to`;
// on any failure `to` is removed. With `inMemory`, `to` is made a working image that is not
// kept (in memory when memory allows) and handed back open in *inMemory instead of being closed.
OSErr _DeriveSecondImage(ConstStr255Param from, ConstStr255Param to, bool widen, ImageInfo* info,
                         int16_t phase, int16_t phases, NamedImage** inMemory = nullptr);
// Under the lock: puts two whole temporary files in place as the pair in one step (the image
// store's PublishImage2Pair: a journal, then the 16-bit copy and the 8-bit file renamed in
// turn). When a step fails the old pair is put back as it was; a store killed meanwhile is
// finished or undone by the next run. A folder, pipe or device under either name is not
// replaced (-1302). Returns 0 or the failing step's code.
OSErr _PublishSecondImage(ConstStr255Param temporary8, ConstStr255Param temporary16);
// A store: takes the lock, makes a temporary kept image of the working image's geometry
// (info->width x info->height, |info->planes| samples of 1 byte, or of 2 when wide), lets
// fill write its rows, derives the other depth into a second temporary (progress over the
// second half of the bar), publishes the pair and releases the lock. An interrupted earlier
// store is settled first. Returns 0, or the first failure (a cancel is -128, and a store that
// says -128 has published nothing; -50 for a working image of other than 1 or 3 planes or of
// no pixels, which no reader would take; -1302 for a folder, pipe or device under either
// name); on any failure the old pair stays as it was and no temporary is left.
OSErr _StoreSecondImagePair(ImageInfo* info, bool wide,
                            OSErr (*fill)(NamedImage* made, void* context), void* context);
// Opens the second image for reading at one depth (wide: "PSsecImageDup16"), after settling an
// interrupted store of the pair. When that file is missing it is derived from the other under
// the lock (progress over the first tenth of the bar) and published for later passes. Returns 0 with *second open; -43 when neither file is
// there; otherwise the reason the file cannot be used (named_image.h: -39, -54, -1302, ...), a
// failure of the derivation, or -128 when it was cancelled. Nothing is deleted on the way.
OSErr _OpenSecondImage(bool wide, ImageInfo* info, NamedImage** second);
// Deletes both files under the lock (an interrupted store settled first). Returns 0 when at least one was deleted, -43 when neither
// was there, or the reason one could not be deleted (-54 permission, ...).
OSErr _DiscardSecondImages();

// Combines rows 0 .. min(info->height, secondHeight) - 1 of the working image (planes channels
// of T a pixel, info->width pixels) with the open second image (secondPlanes channels of T a
// pixel, secondWidth pixels) over the columns the two share. Every row reports
// DoProgress(info, row, info->height) and polls for a cancel first. cur holds planes * width
// samples; sec holds max(secondPlanes, 3) * width samples. Returns 0, -128 after a cancel (the
// rows done stay combined), or a line-access failure of either image. The second image is left
// open. When prev is given (room for as many samples as cur) and info->changedPixels is present,
// every pixel whose samples the row's steps changed is marked there (MarkChangedPixel).
// Rows of either image whose memory copy is present are worked on in place (GetLinePointer):
// the working image's row when it is exactly planes * width samples of T (and planes is 1 or at
// least 3), the second image's row when it needs no change before the rule (same channel count
// as the rule's, no inversion); other rows go through cur and sec with GetLine and PutLine.
// Marks in info->changedPixels the pixels among the first n of row y whose samples (planes of
// 1 or 3) differ between before and after. before has room for at least one pixel more than n
// (the three-sample comparison reads a whole word a pixel, the last pixel excepted).
template <typename T>
void _MarkChangedInRow(ImageInfo* info, int32_t y, const T* before, const T* after, int planes,
                       int32_t n) {
  uint8_t* bits = info->changedPixels + size_t(y) * size_t(info->changedRowBytes);
  // Blocks of 16 pixels whose samples are all equal are passed over a vector at a time.
  typedef uint8_t V __attribute__((vector_size(16)));
  const size_t blockBytes = size_t(16) * size_t(planes) * sizeof(T);
  auto blockEqual = [&](int32_t x) {
    const auto* a = reinterpret_cast<const uint8_t*>(before + size_t(x) * size_t(planes));
    const auto* b = reinterpret_cast<const uint8_t*>(after + size_t(x) * size_t(planes));
    V diff = {};
    for (size_t i = 0; i < blockBytes; i += sizeof(V)) {
      V va, vb;
      std::memcpy(&va, a + i, sizeof(V));
      std::memcpy(&vb, b + i, sizeof(V));
      diff |= va ^ vb;
    }
    uint64_t lo, hi;
    std::memcpy(&lo, &diff, 8);
    std::memcpy(&hi, reinterpret_cast<const uint8_t*>(&diff) + 8, 8);
    return (lo | hi) == 0;
  };
  if (planes == 1) {
    for (int32_t x0 = 0; x0 < n; x0 += 16) {
      if (x0 + 16 <= n && blockEqual(x0)) continue;
      for (int32_t x = x0; x < x0 + 16 && x < n; ++x)
        if (before[x] != after[x]) bits[x >> 3] |= uint8_t(1u << (x & 7));
    }
    return;
  }
  // Three samples a pixel: one load of four bytes (8-bit) or eight (16-bit) a pixel, the
  // sample beyond the pixel masked off.
  using Word = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  constexpr Word kPixel = sizeof(T) == 1 ? Word(0xFFFFFF00u) : Word(0xFFFFFFFFFFFF0000ull);
#else
  constexpr Word kPixel = sizeof(T) == 1 ? Word(0xFFFFFFu) : Word(0xFFFFFFFFFFFFull);
#endif
  for (int32_t x0 = 0; x0 < n; x0 += 16) {
    if (x0 + 16 <= n && blockEqual(x0)) continue;
    for (int32_t x = x0; x < x0 + 16 && x < n; ++x) {
      if (x + 1 == n) {  // the last pixel sample by sample: after may end with the pixel
        const T* a = before + 3 * size_t(x);
        const T* b = after + 3 * size_t(x);
        if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) bits[x >> 3] |= uint8_t(1u << (x & 7));
        continue;
      }
      Word a, b;
      std::memcpy(&a, before + 3 * size_t(x), sizeof a);
      std::memcpy(&b, after + 3 * size_t(x), sizeof b);
      if ((a ^ b) & kPixel) bits[x >> 3] |= uint8_t(1u << (x & 7));
    }
  }
}

// One-channel rows: applies the lane function rule to n pixels of row (with sec), inverting the
// row's samples first when invertCurrent and the results when invertResult, and marks in bits
// (the row's bits of info->changedPixels, pixel x at bit x & 7 of byte x >> 3) every pixel whose
// result differs from its value before: the steps of the unfused path and _MarkChangedInRow in
// one pass over the row. Reads and writes nothing beyond n samples of either row.
template <typename T, typename F>
void _CombineOneMarking(T* row, const T* sec, int32_t n, bool invertCurrent, bool invertResult,
                        F rule, uint8_t* bits) {
  typedef typename BooleanLanes<T>::V V;
  constexpr int32_t L = BooleanLanes<T>::kLanes;
  constexpr T base = T(BooleanSampleTraits<T>::kInvertBase);
  auto apply = [&](V c, V s) -> V {
    const V r = rule(invertCurrent ? V(base - c) : c, s);
    return invertResult ? V(base - r) : r;
  };
  // Lane k of a changed-lane mask contributes bit k mod 8; the bytes (or 16-bit lanes) of each
  // half are summed by one multiplication, as their bits are distinct.
  V weights;
  for (int32_t k = 0; k < L; ++k) weights[k] = T(1u << (k & 7));
  auto markVector = [&](int32_t x, V before, V after) {
    const V changed = V(V(before != after) & weights);
    uint64_t lo, hi;
    std::memcpy(&lo, &changed, 8);
    std::memcpy(&hi, reinterpret_cast<const uint8_t*>(&changed) + 8, 8);
    if ((lo | hi) == 0) return;
    constexpr uint64_t kOnes = sizeof(T) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
    constexpr int kShift = sizeof(T) == 1 ? 56 : 48;
    const uint8_t a = uint8_t((lo * kOnes) >> kShift);
    const uint8_t b = uint8_t((hi * kOnes) >> kShift);
    if (sizeof(T) == 1) {
      bits[x >> 3] |= a;
      bits[(x >> 3) + 1] |= b;
    } else {
      bits[x >> 3] |= uint8_t(a | b);
    }
  };
  int32_t i = 0;
  for (; i + L <= n; i += L) {
    V c, s;
    std::memcpy(&c, row + i, sizeof(V));
    std::memcpy(&s, sec + i, sizeof(V));
    const V r = apply(c, s);
    std::memcpy(row + i, &r, sizeof(V));
    markVector(i, c, r);
  }
  if (i < n) {
    V c = {}, s = {};
    const size_t rest = size_t(n - i) * sizeof(T);
    std::memcpy(&c, row + i, rest);
    std::memcpy(&s, sec + i, rest);
    const V r = apply(c, s);
    std::memcpy(row + i, &r, rest);
    for (int32_t k = 0; k < n - i; ++k)
      if (c[k] != r[k]) bits[(i + k) >> 3] |= uint8_t(1u << ((i + k) & 7));
  }
}

// The steps of one row of _CombineRows after its samples are at hand: row is the working row
// (in place or cur), s the second row in place or null (then sec holds it as read, and is
// changed), prev a buffer for the row as read (or null). Touches nothing outside the three
// buffers and row y of info->changedPixels.
template <typename T>
void _CombineOneRow(ImageInfo* info, const BooleanParams* p, int16_t planes, int16_t secondPlanes,
                    int32_t common, int32_t curBytes, int32_t y, T* row, const T* s, T* sec,
                    T* prev) {
  const int16_t rulePlanes = planes == 1 ? 1 : 3;
  if (planes == 1 && !s) {
    if (secondPlanes == 3) BooleanAverageToOne(sec, common);
    if (p->invertSecond) BooleanInvert(sec, common);
  }
  // One channel with a record to fill: the rule and the marks in one pass.
  if (planes == 1 && prev && info->changedPixels) {
    uint8_t* bits = info->changedPixels + size_t(y) * size_t(info->changedRowBytes);
    const T* other = s ? s : sec;
    if (BooleanWithRuleOne<T>(p->mode, [&](auto f) {
          _CombineOneMarking(row, other, common, p->invertCurrent != 0, p->invertResult != 0, f,
                             bits);
        }))
      return;
  }
  if (prev) std::memcpy(prev, row, size_t(curBytes));
  if (planes == 1) {
    if (p->invertCurrent) BooleanInvert(row, common);
    BooleanCombineOne(p->mode, row, s ? s : sec, common);
    if (p->invertResult) BooleanInvert(row, common);
  } else {
    if (!s) {
      if (secondPlanes == 1) BooleanSpreadToThree(sec, common);
      if (p->invertSecond) BooleanInvert(sec, 3 * common);
    }
    if (p->invertCurrent) BooleanInvert(row, 3 * common);
    BooleanCombineThree(p->mode, row, s ? s : sec, common);
    if (p->invertCurrent) BooleanInvert(row, 3 * common);
  }
  if (prev && info->changedPixels) _MarkChangedInRow(info, y, prev, row, rulePlanes, common);
}

// The rows of _CombineRows split among threads (FFTThreadCount()), when both images are held
// whole in memory and the working rows are worked on in place: each row is combined by the same
// steps whichever thread takes it, so the bytes are those of one thread. The calling thread makes
// the reports (DoProgress(info, y, height) and a cancel poll before row y, in row order) while
// the workers compute, each row begun only once its report and poll are made. Returns 1 when
// it did not run (one thread, too few rows for the machine's count, an image not in memory, no
// room for the threads' buffers); else 0
// or -128 (the rows before the cancel combined, the others as they were).
template <typename T>
OSErr _CombineRowsThreaded(NamedImage* image, ImageInfo* info, const BooleanParams* p,
                           int16_t planes, NamedImage* second, int16_t secondPlanes,
                           int32_t rows, int32_t common, int32_t curBytes, bool secInPlace,
                           bool wantPrev) {
  const int32_t width = info->width;
  int32_t threads = FFTThreadCount();
  if (threads > rows) threads = rows;
  // A count chosen by the machine (none set, by FFTSetThreads or MASKKIT_THREADS) gives a thread
  // at most every 256 KiB of rows: starting one costs more than combining less, so a small picture
  // (as a script runs on) is combined on the calling thread. A count set is taken as it is.
  if (!FFTThreadCountIsSet()) {
    const int64_t work = int64_t(rows) * int64_t(image->depth) * int64_t(image->width) / (int64_t(256) << 10);
    if (threads > work) threads = int32_t(work);
  }
  if (threads < 2 || !image->memory || !second->memory || image->readOnly) return 1;
  const size_t secondRowBytes = size_t(second->depth) * size_t(second->width);
  const int32_t secBytes = int32_t(secondPlanes) * width * int32_t(sizeof(T));
  // Each thread's buffers: a second row (room for four samples a pixel) and the row as read.
  const size_t secSamples = size_t(4) * size_t(width + 2);
  const size_t prevSamples = size_t(planes > 3 ? planes : 3) * size_t(width + 2);
  const size_t perThread = secSamples + (wantPrev ? prevSamples : 0);
  Ptr buffers = NewPtrClear(Size(perThread * sizeof(T) * size_t(threads)));
  if (!buffers) return 1;
  uint8_t* first = GetLinePointer(image, 0);  // counts the image as changed, on this thread
  const uint8_t* secondFirst =
      reinterpret_cast<const uint8_t*>(second->memory) + kNamedImageHeaderSize;
  const size_t rowBytes = size_t(image->depth) * size_t(image->width);
  auto piece = [&](int32_t y, int32_t slot) {
    T* mine = reinterpret_cast<T*>(buffers) + size_t(slot) * perThread;
    T* sec = mine;
    T* prev = wantPrev ? mine + secSamples : nullptr;
    T* row = reinterpret_cast<T*>(first + size_t(y) * rowBytes);
    const uint8_t* secondRow = secondFirst + size_t(y) * secondRowBytes;
    const T* s = nullptr;
    if (secInPlace) {
      s = reinterpret_cast<const T*>(secondRow);
    } else {
      // GetLine's rule: at most the second image's row.
      const size_t n = size_t(secBytes) < secondRowBytes ? size_t(secBytes) : secondRowBytes;
      std::memcpy(sec, secondRow, n);
    }
    _CombineOneRow(info, p, planes, secondPlanes, common, curBytes, y, row, s, sec, prev);
  };
  // Row y is begun only after the calling thread has reported it and polled for a cancel (so a
  // cancel leaves exactly the rows before it combined, as with one thread); the polls run ahead
  // of the finished rows by about a quarter of the image, which keeps every thread fed.
  std::atomic<int32_t> granted{0};       // rows 0 .. granted - 1 may be begun
  std::atomic<bool> cancelled{false};    // rows from granted on are left as they are
  const int32_t ahead = rows / 4 + 2 * threads;
  auto report = [&](int64_t done) -> bool {
    if (cancelled.load(std::memory_order_relaxed)) return false;
    int32_t next = granted.load(std::memory_order_relaxed);
    const int64_t upTo = done + ahead < rows ? done + ahead : rows;
    for (; next < upTo; ++next) {
      DoProgress(info, next, info->height);
      if (CommandPeriod(info)) {
        cancelled.store(true, std::memory_order_release);
        return false;  // the rows already granted are finished; the others are skipped
      }
      granted.store(next + 1, std::memory_order_release);
    }
    return false;
  };
  auto gated = [&](int32_t y, int32_t slot) {
    while (y >= granted.load(std::memory_order_acquire)) {
      if (cancelled.load(std::memory_order_acquire) && y >= granted.load(std::memory_order_acquire))
        return;
      std::this_thread::yield();
    }
    piece(y, slot);
  };
  (void)FFTRunPieces(threads, rows, gated, &report);
  const bool wasCancelled = cancelled.load();
  DisposePtr(buffers);
  return wasCancelled ? userCanceledErr : noErr;
}

template <typename T>
OSErr _CombineRows(NamedImage* image, ImageInfo* info, const BooleanParams* p, int16_t planes,
                   NamedImage* second, int16_t secondPlanes, int16_t secondWidth,
                   int16_t secondHeight, T* cur, T* sec, T* prev = nullptr) {
  const int32_t width = info->width;
  const int32_t rows = info->height < secondHeight ? info->height : secondHeight;
  int32_t common = width < secondWidth ? width : secondWidth;
  if (common < 0) common = 0;
  const int32_t curBytes = int32_t(planes) * width * int32_t(sizeof(T));
  const int32_t secBytes = int32_t(secondPlanes) * width * int32_t(sizeof(T));

  const int16_t rulePlanes = planes == 1 ? 1 : 3;
  const bool curInPlace = (planes == 1 || planes >= 3) &&
                          int64_t(image->depth) * image->width == int64_t(curBytes);
  const bool secInPlace = secondPlanes == rulePlanes && !p->invertSecond;

  if (curInPlace && rows > 0) {
    const OSErr threaded = _CombineRowsThreaded<T>(image, info, p, planes, second, secondPlanes,
                                                   rows, common, curBytes, secInPlace, prev != nullptr);
    if (threaded != 1) return threaded;
  }

  OSErr err = noErr;
  for (int32_t y = 0; y < rows; ++y) {
    DoProgress(info, y, info->height);
    if (CommandPeriod(info)) {
      err = userCanceledErr;
      break;
    }
    T* c = curInPlace ? reinterpret_cast<T*>(GetLinePointer(image, y)) : nullptr;
    const T* s = secInPlace ? reinterpret_cast<const T*>(GetLinePointer(second, y)) : nullptr;
    if (!c) {
      err = GetLine(image, 0, y, curBytes, cur);
      if (err != noErr) break;
    }
    if (!s) {
      err = GetLine(second, 0, y, secBytes, sec);
      if (err != noErr) break;
    }
    _CombineOneRow(info, p, planes, secondPlanes, common, curBytes, y, c ? c : cur, s, sec, prev);
    if (!c) {
      err = PutLine(image, 0, y, curBytes, cur);
      if (err != noErr) break;
    }
  }
  return err;
}
