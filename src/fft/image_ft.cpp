// Forward and inverse two-dimensional transforms of transform images (see image_ft.h for the
// layout), built on the one-dimensional kernels (fft_kernels.h) and the image store's line
// access (named_image.h), with progress and cancel through DoProgress and CommandPeriod.
//
// Square images of at least 32 x 32: rows, a transposition in 32 x 32 tiles, rows again (the
// former columns), the transposition back, and the quadrant swap that centres the spectrum;
// progress counts five phases. Other images: rows, then columns in strips of eight, then the
// quadrant swap; three phases. The inverse runs the same steps in reverse order. Only one or two
// rows, eight columns or two tiles are held at a time. Single-precision transforms of images held
// in memory (both sides 64 or more) take a two-pass path on the memory copy instead (see "the
// in-memory path" below), split among threads (fft_threads.h), the calling thread making the
// progress reports when they are shown; the work rows of large images are kept for the next
// transform.
#include "fft/image_ft.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "fft/fft_kernels.h"
#include "fft/fft_paths.h"
#include "fft/fft_threads.h"
#include "platform/memory.h"

const unsigned char kPivotStripImageName[] = "\x0F" "PivotStripImage";

namespace {

constexpr int32_t kSquareTile = 32;           // side of the square path's transposition tiles
constexpr int32_t kPivotTile = 256;           // side of the pivoted layout's tiles
constexpr int32_t kPivotPieceBytes = kPivotTile * 8;   // one tile row: 2048 bytes
constexpr int32_t kPivotStagingMin = 524288;  // one whole 256 x 256 tile

bool PowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// A transform image the transforms accept: depth 8, both sides powers of two of at least 8.
OSErr CheckTransformImage(const NamedImage* image, ImageData* dims) {
  if (!image) return paramErr;
  GetImageData(image, dims);
  if (dims->depth != 8 || !PowerOfTwo(dims->width) || !PowerOfTwo(dims->height) ||
      dims->width < 8 || dims->height < 8)
    return paramErr;
  return noErr;
}

// The working memory of one transform: row or column buffers, the tables of the current length
// and, for the double-precision path, its work area.
struct TransformBuffers {
  float* lines[8];       // each (capacity + 2) complex floats
  int32_t lineCount;
  float* cosTable;       // for FFTInit, capacity/4 + 1 floats
  double* sinTable;      // double path: capacity + 2 doubles
  double* cosTableD;
  double* work;          // double path: capacity + 2 complex doubles
  uint8_t useDouble;
  int32_t length;        // length the tables are built for
  int32_t M;             // its log2
};

void FreeBuffers(TransformBuffers* b) {
  for (int32_t i = 0; i < b->lineCount; ++i) DisposePtr(reinterpret_cast<Ptr>(b->lines[i]));
  DisposePtr(reinterpret_cast<Ptr>(b->cosTable));
  DisposePtr(reinterpret_cast<Ptr>(b->sinTable));
  DisposePtr(reinterpret_cast<Ptr>(b->cosTableD));
  DisposePtr(reinterpret_cast<Ptr>(b->work));
  std::memset(b, 0, sizeof *b);
}

// Allocates `count` line buffers and the tables for lengths up to `capacity`; -108 (nothing
// kept) when any allocation fails.
OSErr AllocateBuffers(TransformBuffers* b, int32_t count, int32_t capacity, uint8_t useDouble) {
  std::memset(b, 0, sizeof *b);
  b->useDouble = useDouble;
  const Size lineBytes = Size(capacity + 2) * 8;
  bool ok = true;
  for (int32_t i = 0; i < count && ok; ++i) {
    b->lines[i] = reinterpret_cast<float*>(NewPtrClear(lineBytes));
    if (b->lines[i]) b->lineCount = i + 1;
    ok = b->lines[i] != nullptr;
  }
  if (ok) {
    b->cosTable = reinterpret_cast<float*>(NewPtrClear(Size(FFTCosineTableLength(capacity)) * 4));
    ok = b->cosTable != nullptr;
  }
  if (ok && useDouble) {
    b->work = reinterpret_cast<double*>(NewPtrClear(Size(capacity + 2) * 16));
    b->sinTable = reinterpret_cast<double*>(NewPtrClear(Size(capacity + 2) * 8));
    b->cosTableD = reinterpret_cast<double*>(NewPtrClear(Size(capacity + 2) * 8));
    ok = b->work && b->sinTable && b->cosTableD;
  }
  if (!ok) {
    FreeBuffers(b);
    return memFullErr;
  }
  return noErr;
}

// Builds the tables for length n.
void PrepareLength(TransformBuffers* b, int32_t n) {
  b->length = n;
  FFTInit(&b->M, n, b->cosTable);
  if (b->useDouble) _DoublePrepareFFT(n, b->sinTable, b->cosTableD);
}

// Transforms one line of b->length complex values.
void TransformLine(TransformBuffers* b, float* line, bool forward) {
  if (b->useDouble)
    _DoubleFFT(forward ? 1 : 0, line, b->length, b->sinTable, b->cosTableD, b->work);
  else if (forward)
    ffts(line, b->M, 1, b->cosTable);
  else
    iffts(line, b->M, 1, b->cosTable);
}

// Reports and polls when progress is shown; true on cancel.
bool Poll(uint8_t showProgress, ImageInfo* info, int32_t start, int32_t end, int32_t total,
          int64_t units, int64_t all) {
  return showProgress && _FFTProgress(info, start, end, total, units, all);
}

// Transforms every row (length W) in place; progress units base + r of all. True on cancel.
bool RowPass(NamedImage* image, const ImageData& d, TransformBuffers* b, bool forward,
             uint8_t showProgress, ImageInfo* info, int32_t start, int32_t end, int32_t total,
             int64_t base, int64_t all) {
  const int32_t rowBytes = 8 * int32_t(d.width);
  float* line = b->lines[0];
  for (int32_t r = 0; r < d.height; ++r) {
    if (Poll(showProgress, info, start, end, total, base + r, all)) return true;
    GetLine(image, 0, r, rowBytes, line);
    TransformLine(b, line, forward);
    PutLine(image, 0, r, rowBytes, line);
  }
  return false;
}

// Transforms every column (length H) in strips of eight; progress units base + c + j of all.
// True on cancel (the strip in hand is then not written back).
bool ColumnPass(NamedImage* image, const ImageData& d, TransformBuffers* b, bool forward,
                uint8_t showProgress, ImageInfo* info, int32_t start, int32_t end, int32_t total,
                int64_t base, int64_t all) {
  float** c = b->lines;
  for (int32_t col = 0; col < d.width; col += 8) {
    Get8ColumnsFFT(image, col, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    for (int32_t j = 0; j < 8; ++j) {
      if (Poll(showProgress, info, start, end, total, base + col + j, all)) return true;
      TransformLine(b, c[j], forward);
    }
    Put8ColumnsFFT(image, col, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  }
  return false;
}

// Exchanges the quadrants: rows r and r + H/2 trade places with their halves exchanged, which
// moves the zero frequency between (0, 0) and (W/2, H/2). Its own inverse. Progress units
// base + r of all. True on cancel.
bool QuadrantSwap(NamedImage* image, const ImageData& d, float* a, float* b, uint8_t showProgress,
                  ImageInfo* info, int32_t start, int32_t end, int32_t total, int64_t base,
                  int64_t all) {
  const int32_t half = 4 * int32_t(d.width);   // bytes in half a row
  const int32_t halfFloats = d.width;          // floats in half a row
  for (int32_t r = 0; r < d.height / 2; ++r) {
    if (Poll(showProgress, info, start, end, total, base + r, all)) return true;
    const int32_t r2 = r + d.height / 2;
    GetLine(image, 0, r, half, a + halfFloats);   // reading each half into the other's place
    GetLine(image, half, r, half, a);
    GetLine(image, 0, r2, half, b + halfFloats);
    GetLine(image, half, r2, half, b);
    PutLine(image, 0, r2, 2 * half, a);
    PutLine(image, 0, r, 2 * half, b);
  }
  return false;
}

// Transposes an n x n block of complex values (8 bytes each) in place.
void TransposeBlock(uint64_t* t, int32_t n) {
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = y + 1; x < n; ++x) {
      uint64_t v = t[int64_t(y) * n + x];
      t[int64_t(y) * n + x] = t[int64_t(x) * n + y];
      t[int64_t(x) * n + y] = v;
    }
}

// Reads or writes the 32 x 32 tile (tileRow, tileCol) of a square image.
void GetSquareTile(NamedImage* image, int32_t tileRow, int32_t tileCol, uint64_t* t) {
  for (int32_t y = 0; y < kSquareTile; ++y)
    GetLine(image, 8 * kSquareTile * tileCol, kSquareTile * tileRow + y, 8 * kSquareTile,
            t + y * kSquareTile);
}
void PutSquareTile(NamedImage* image, int32_t tileRow, int32_t tileCol, const uint64_t* t) {
  for (int32_t y = 0; y < kSquareTile; ++y)
    PutLine(image, 8 * kSquareTile * tileCol, kSquareTile * tileRow + y, 8 * kSquareTile,
            t + y * kSquareTile);
}

enum class Direction { kForward, kInverse };

// The square path of ForwardFT and InverseFT.
OSErr SquareFT(NamedImage* image, const ImageData& d, Direction dir, uint8_t showProgress,
               uint8_t useDouble, ImageInfo* info, int32_t start, int32_t end, int32_t total) {
  const int32_t N = d.width;
  const bool forward = dir == Direction::kForward;
  TransformBuffers b;
  if (AllocateBuffers(&b, 2, N, useDouble) != noErr) return memFullErr;
  PrepareLength(&b, N);
  const int64_t rowsAll = 5 * int64_t(N), swapAll = 5 * int64_t(N / 2);
  bool cancelled = false;
  if (forward) {
    cancelled = RowPass(image, d, &b, true, showProgress, info, start, end, total, 0, rowsAll) ||
                _PivotSquareFT(image, 1, 5, info, showProgress, start, end, total) != noErr ||
                RowPass(image, d, &b, true, showProgress, info, start, end, total, 2 * int64_t(N),
                        rowsAll) ||
                _PivotSquareFT(image, 3, 5, info, showProgress, start, end, total) != noErr ||
                QuadrantSwap(image, d, b.lines[0], b.lines[1], showProgress, info, start, end,
                             total, 4 * int64_t(N / 2), swapAll);
  } else {
    cancelled = QuadrantSwap(image, d, b.lines[0], b.lines[1], showProgress, info, start, end,
                             total, 0, swapAll) ||
                RowPass(image, d, &b, false, showProgress, info, start, end, total, N, rowsAll) ||
                _PivotSquareFT(image, 2, 5, info, showProgress, start, end, total) != noErr ||
                RowPass(image, d, &b, false, showProgress, info, start, end, total,
                        3 * int64_t(N), rowsAll) ||
                _PivotSquareFT(image, 4, 5, info, showProgress, start, end, total) != noErr;
  }
  FreeBuffers(&b);
  return cancelled ? userCanceledErr : noErr;
}

// The general path of _ForwardFT and _InverseFT.
OSErr GeneralFT(NamedImage* image, const ImageData& d, Direction dir, uint8_t showProgress,
                uint8_t useDouble, ImageInfo* info, int32_t start, int32_t end, int32_t total) {
  const int32_t W = d.width, H = d.height;
  const bool forward = dir == Direction::kForward;
  TransformBuffers b;
  if (AllocateBuffers(&b, 8, W > H ? W : H, useDouble) != noErr) return memFullErr;
  const int64_t rowsAll = 3 * int64_t(H), colsAll = 3 * int64_t(W), swapAll = 3 * int64_t(H / 2);
  bool cancelled = false;
  if (forward) {
    PrepareLength(&b, W);
    cancelled = RowPass(image, d, &b, true, showProgress, info, start, end, total, 0, rowsAll);
    if (!cancelled) {
      PrepareLength(&b, H);
      cancelled = ColumnPass(image, d, &b, true, showProgress, info, start, end, total, W,
                             colsAll) ||
                  QuadrantSwap(image, d, b.lines[0], b.lines[1], showProgress, info, start, end,
                               total, 2 * int64_t(H / 2), swapAll);
    }
  } else {
    cancelled = QuadrantSwap(image, d, b.lines[0], b.lines[1], showProgress, info, start, end,
                             total, 0, swapAll);
    if (!cancelled) {
      PrepareLength(&b, W);
      cancelled = RowPass(image, d, &b, false, showProgress, info, start, end, total, H, rowsAll);
    }
    if (!cancelled) {
      PrepareLength(&b, H);
      cancelled = ColumnPass(image, d, &b, false, showProgress, info, start, end, total,
                             2 * int64_t(W), colsAll);
    }
  }
  FreeBuffers(&b);
  return cancelled ? userCanceledErr : noErr;
}

// The eight column buffers of Get8ColumnsFFT and Put8ColumnsFFT as one array.
struct ColumnSet {
  float* c[8];
};

// Moves the strip of eight columns from `column` between the image and the buffers.
void MoveColumns(NamedImage* image, int32_t column, const ColumnSet& cols, bool toImage) {
  ImageData d;
  GetImageData(image, &d);
  if (image->pivoted) {
    const int32_t s = column / kPivotTile, j = column % kPivotTile;
    for (int32_t band = 0; int32_t(band * kPivotTile) < d.height; ++band)
      for (int32_t k = 0; k < 8; ++k) {
        float* at = cols.c[k] + 2 * int64_t(band) * kPivotTile;
        const int32_t row = band * kPivotTile + j + k;
        if (toImage)
          PutLine(image, kPivotPieceBytes * s, row, kPivotPieceBytes, at);
        else
          GetLine(image, kPivotPieceBytes * s, row, kPivotPieceBytes, at);
      }
    return;
  }
  const int32_t avail = d.width - column < 8 ? d.width - column : 8;
  if (column < 0 || avail <= 0) return;
  float strip[16];
  for (int32_t r = 0; r < d.height; ++r) {
    if (toImage) {
      for (int32_t k = 0; k < avail; ++k) {
        strip[2 * k] = cols.c[k][2 * r];
        strip[2 * k + 1] = cols.c[k][2 * r + 1];
      }
      PutLine(image, 8 * column, r, 8 * avail, strip);
    } else {
      GetLine(image, 8 * column, r, 8 * avail, strip);
      for (int32_t k = 0; k < avail; ++k) {
        cols.c[k][2 * r] = strip[2 * k];
        cols.c[k][2 * r + 1] = strip[2 * k + 1];
      }
    }
  }
}


// ---- the in-memory path --------------------------------------------------------------------------
// A single-precision transform of an image held in memory (both sides 64 or more) works on the
// memory copy directly, in two passes instead of five (a square image) or three: the rows, each transformed out of place through a
// work row, then the columns eight at a time, gathered into eight work rows, transformed and
// scattered back. The quadrant swap costs nothing: it is the product of a half-row rotation,
// which commutes with the column transforms, and a half-column rotation, which commutes with the
// row transforms, so the forward transform writes each row rotated and each column rotated, and
// the inverse reads them rotated. Every value sees the same arithmetic as on the five-phase and
// three-phase paths (the rows and columns go through the same kernels), so they give the same
// bytes.
//
// The rows and the columns are shared out among the threads (fft_threads.h); each row or
// column is transformed by the same code wherever it runs. With progress the calling thread makes
// the file path's reports in the same order and number, spread over the two passes in
// proportion to the pieces finished, while the workers compute (on one thread, it computes too).

constexpr int32_t kFastMinSide = 64;   // the out-of-place kernels need rows of 64 or more
// Columns per strip: 8 x StripBlocks(H, W, threads) for columns of H values in a row of W. Wider
// strips read more of each row at each visit, which the strided column gather needs (every row is
// on another page). On one thread the strip's work rows (64 H bytes a block) may fill half the
// second-level cache; with several threads sharing the memory and the last-level cache, strips
// of 16 columns measured faster.
int32_t StripBlocks(int32_t H, int32_t W, int32_t threads) {
  int32_t blocks = threads > 1 ? 2 : (1 << 13) / H;
  blocks = blocks < 2 ? 2 : blocks > 8 ? 8 : blocks;
  return blocks > W / 8 ? W / 8 : blocks;
}

bool FastPathApplies(const NamedImage* image, const ImageData& d, uint8_t useDouble) {
  // (A side is at most 2^15 - 1 < 2^19, within the kernels' lengths.)
  return image->memory != nullptr && !useDouble && d.width >= kFastMinSide &&
         d.height >= kFastMinSide;
}

// Threads for a pass of `units` independent pieces: the count (fft_threads.h), at most units.
int32_t PassThreads(int32_t units) {
  const int32_t t = FFTThreadCount();
  return t < units ? t : units < 1 ? 1 : units;
}

// The progress reports of the five-phase path, as runs of units (base + i of all, i < count),
// made in order while the fast path's passes go through their pieces.
struct ReportRun {
  int64_t base, count, all;
};
struct Reports {
  ReportRun runs[4];
  int32_t runCount;
  int64_t made;                     // reports made so far
  uint8_t showProgress;
  ImageInfo* info;
  int32_t start, end, total;
};

int64_t ReportsTotal(const Reports& r) {
  int64_t q = 0;
  for (int32_t i = 0; i < r.runCount; ++i) q += r.runs[i].count;
  return q;
}

// Makes the reports up to (not including) number upTo; true on cancel.
bool ReportUpTo(Reports* r, int64_t upTo) {
  if (!r->showProgress) return false;
  while (r->made < upTo) {
    int64_t q = r->made, i = 0;
    while (q >= r->runs[i].count) q -= r->runs[i++].count;
    ++r->made;
    if (Poll(1, r->info, r->start, r->end, r->total, r->runs[i].base + q, r->runs[i].all))
      return true;
  }
  return false;
}

// One pass of `units` pieces, each done by piece(index, slot), split among `threads`. With
// progress the calling thread makes the pass's reports, in proportion to the pieces finished:
// before piece i has begun (on one thread) or once i pieces are finished (on several), the
// reports up to (i + 1) all / units rounded up. True on cancel (the pieces not yet begun are left
// as they are).
template <typename F>
bool RunPassPieces(Reports* reports, int32_t threads, int32_t units, const F& piece) {
  if (!reports->showProgress) {
    FFTRunPieces(threads, units, piece);
    return false;
  }
  const int64_t all = ReportsTotal(*reports);
  auto report = [reports, all, units](int64_t done) {
    const int64_t upTo = (done + 1) * all / units + ((done + 1) * all % units != 0);
    return ReportUpTo(reports, upTo < all ? upTo : all);
  };
  return FFTRunPieces(threads, units, piece, &report);
}

// A 64-byte aligned view into a block from NewPtr with 64 spare bytes.
float* Aligned(Ptr block) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<float*>((a + 63) & ~uintptr_t(63));
}

// The work rows of the in-memory path for large images (kKeptWorkMin to kKeptWorkMax
// bytes) are kept from one transform to the next: a fresh block that large is zero-filled and
// its pages faulted in on every call, which measured several percent of a threaded transform.
// One transform at a time uses the kept block; another running meanwhile, or a smaller image,
// gets blocks of its own.
constexpr Size kKeptWorkMin = Size(256) << 10;
constexpr Size kKeptWorkMax = Size(8) << 20;
std::mutex gWorkLock;
Ptr gWorkBlock = nullptr;   // the kept block, gWorkBytes long
Size gWorkBytes = 0;
bool gWorkBusy = false;

// The kept block, grown to at least `bytes` when needed, or null when the size is outside the
// kept range, the block is in use or cannot be made. Return it with GiveWork.
Ptr TakeKeptWork(Size bytes) {
  if (bytes >= kKeptWorkMin && bytes <= kKeptWorkMax) {
    std::lock_guard<std::mutex> hold(gWorkLock);
    if (!gWorkBusy) {
      if (gWorkBytes < bytes) {
        DisposePtr(gWorkBlock);
        gWorkBlock = NewPtr(bytes);
        gWorkBytes = gWorkBlock ? bytes : 0;
      }
      if (gWorkBlock) {
        gWorkBusy = true;
        return gWorkBlock;
      }
    }
  }
  return nullptr;
}

void GiveWork() {
  std::lock_guard<std::mutex> hold(gWorkLock);
  gWorkBusy = false;
}

// Frees the kept block when the program ends or the library holding this copy of the toolkit is
// unloaded (a plug-in carries its own copy, and a host may load and unload it many times; the
// block would otherwise stay allocated with nothing left pointing to it).
__attribute__((destructor)) void ReleaseKeptWorkAtUnload() { FFTReleaseKeptWork(); }

// The two passes over W x H complex values: the row pass reads src (pixels itself, or a buffer
// apart from it) and writes pixels, whose rows are so first touched by the threads that compute
// them; the column pass works in place.
OSErr FastFT(const float* src, float* pixels, int32_t W, int32_t H, Direction dir,
             uint8_t showProgress, ImageInfo* info, int32_t start, int32_t end, int32_t total) {
  const bool forward = dir == Direction::kForward;
  const int32_t rowThreads = PassThreads(H);
  const int32_t stripBlocks = StripBlocks(H, W, PassThreads(W / 16));
  const int32_t strips = W / (8 * stripBlocks);
  const int32_t colThreads = PassThreads(strips);
  const int64_t rowFloats = 2 * int64_t(W), colFloats = 2 * int64_t(H);
  // The cosine tables of the row length and, when it differs, of the column length.
  const Size rowTable = Size(FFTCosineTableLength(W)), colTable = Size(FFTCosineTableLength(H));
  auto* table = reinterpret_cast<float*>(NewPtr((rowTable + (W == H ? 0 : colTable)) * 4));
  // A work row per row thread and a strip's work rows per column thread: in the kept block
  // (the passes run one after the other, so they share it), or in two blocks of their own.
  const Size rowBytes = Size(rowThreads) * rowFloats * 4 + 64;
  const Size colBytes = Size(colThreads) * 8 * stripBlocks * colFloats * 4 + 64;
  Ptr kept = table ? TakeKeptWork(rowBytes > colBytes ? rowBytes : colBytes) : nullptr;
  Ptr rowBlock = table && !kept ? NewPtr(rowBytes) : nullptr;
  Ptr colBlock = rowBlock ? NewPtr(colBytes) : nullptr;
  if (!kept && !colBlock) {
    DisposePtr(rowBlock);
    DisposePtr(reinterpret_cast<Ptr>(table));
    return memFullErr;
  }
  int32_t MW = 0, MH = 0;
  FFTInit(&MW, W, table);
  float* colTableAt = table;
  if (W != H) {
    colTableAt = table + rowTable;
    FFTInit(&MH, H, colTableAt);
  } else {
    MH = MW;
  }
  float* rowWork = Aligned(kept ? kept : rowBlock);
  float* colWork = Aligned(kept ? kept : colBlock);

  Reports rep{};
  rep.showProgress = showProgress;
  rep.info = info;
  rep.start = start;
  rep.end = end;
  rep.total = total;
  const int32_t kind = forward ? 0 : 1;
  auto rowPiece = [&](int32_t r, int32_t slot) {
    _FFTRowOut(kind, src + r * rowFloats, pixels + r * rowFloats, rowWork + slot * rowFloats, MW,
               !forward, forward, table);
  };
  auto colPiece = [&](int32_t s, int32_t slot) {
    _FFTColumns(kind, pixels + 16 * stripBlocks * int64_t(s), rowFloats, MH, stripBlocks,
                !forward, forward, colWork + slot * 8 * stripBlocks * colFloats, colTableAt);
  };
  // The reports of the path the image would take from its file, spread over the two passes: the
  // five phases of a square image (rows, transposition, rows, transposition, quadrant swap), the
  // three of another (rows, columns, quadrant swap).
  const bool square = W == H;
  const int64_t tiles = W / kSquareTile, P = tiles * tiles / 2 + 1;
  const int64_t phases = square ? 5 : 3;
  const int64_t rowsAll = phases * int64_t(H), swapAll = phases * int64_t(H / 2);
  const int64_t colsAll = phases * int64_t(W), pivotAll = 5 * P;
  bool cancelled;
  if (forward) {
    rep.runs[0] = {0, H, rowsAll};
    rep.runCount = 1;
    cancelled = RunPassPieces(&rep, rowThreads, H, rowPiece);
    if (!cancelled) {
      if (square) {
        rep.runs[0] = {P * 1, tiles, pivotAll};
        rep.runs[1] = {2 * int64_t(H), H, rowsAll};
        rep.runs[2] = {P * 3, tiles, pivotAll};
        rep.runs[3] = {4 * int64_t(H / 2), H / 2, swapAll};
        rep.runCount = 4;
      } else {
        rep.runs[0] = {int64_t(W), W, colsAll};
        rep.runs[1] = {2 * int64_t(H / 2), H / 2, swapAll};
        rep.runCount = 2;
      }
      rep.made = 0;
      cancelled = RunPassPieces(&rep, colThreads, strips, colPiece);
    }
  } else {
    rep.runs[0] = {0, H / 2, swapAll};
    rep.runs[1] = {int64_t(H), H, rowsAll};
    rep.runCount = 2;
    cancelled = RunPassPieces(&rep, rowThreads, H, rowPiece);
    if (!cancelled) {
      if (square) {
        rep.runs[0] = {P * 2, tiles, pivotAll};
        rep.runs[1] = {3 * int64_t(H), H, rowsAll};
        rep.runs[2] = {P * 4, tiles, pivotAll};
        rep.runCount = 3;
      } else {
        rep.runs[0] = {2 * int64_t(W), W, colsAll};
        rep.runCount = 1;
      }
      rep.made = 0;
      cancelled = RunPassPieces(&rep, colThreads, strips, colPiece);
    }
  }
  if (kept) GiveWork();
  DisposePtr(colBlock);
  DisposePtr(rowBlock);
  DisposePtr(reinterpret_cast<Ptr>(table));
  return cancelled ? userCanceledErr : noErr;
}

// The same on a transform image held in memory. Its pixels start after the header, so rows are
// not aligned: the kernels reach them only through unaligned loads and stores.
OSErr FastFT(NamedImage* image, const ImageData& d, Direction dir, uint8_t showProgress,
             ImageInfo* info, int32_t start, int32_t end, int32_t total) {
  float* pixels = reinterpret_cast<float*>(image->memory + kNamedImageHeaderSize);
  const OSErr err =
      FastFT(pixels, pixels, d.width, d.height, dir, showProgress, info, start, end, total);
  if (err != memFullErr) image->changed = 1;   // without work rows nothing was touched
  return err;
}

}  // namespace

OSErr _FFTPixelsFT(const float* src, float* dst, int32_t width, int32_t height, uint8_t forward) {
  if (!src || !dst || !PowerOfTwo(width) || !PowerOfTwo(height) || width < kFastMinSide ||
      height < kFastMinSide || width > (int32_t(1) << kFFTMaxM) ||
      height > (int32_t(1) << kFFTMaxM))
    return paramErr;
  return FastFT(src, dst, width, height, forward ? Direction::kForward : Direction::kInverse, 0,
                nullptr, 0, 1, 1);
}

void FFTReleaseKeptWork() {
  std::lock_guard<std::mutex> hold(gWorkLock);
  if (gWorkBusy) return;
  DisposePtr(gWorkBlock);
  gWorkBlock = nullptr;
  gWorkBytes = 0;
}

void _FFTRunSplit(int32_t units, void (*work)(void*, int32_t, int32_t, int32_t), void* context) {
  if (units <= 0 || !work) return;
  FFTRunPieces(PassThreads(units), units,
               [work, context](int32_t i, int32_t slot) { work(context, i, i + 1, slot); });
}

bool _FFTRunSplitShown(int32_t units, void (*work)(void*, int32_t, int32_t, int32_t),
                       void* context, ImageInfo* info, int32_t start, int32_t end,
                       int32_t total) {
  if (units <= 0 || !work) return false;
  int64_t made = 0;
  auto report = [&made, units, info, start, end, total](int64_t done) {
    const int64_t upTo = done < units ? done + 1 : units;
    for (; made < upTo; ++made)
      if (_FFTProgress(info, start, end, total, made, units)) return true;
    return false;
  };
  return FFTRunPieces(PassThreads(units), units,
                      [work, context](int32_t i, int32_t slot) { work(context, i, i + 1, slot); },
                      &report);
}

bool _FFTProgress(ImageInfo* info, int32_t start, int32_t end, int32_t total, int64_t units,
                  int64_t all) {
  int64_t done = 100 * int64_t(start);
  if (all > 0) done += 100 * (int64_t(end) - int64_t(start)) * units / all;
  DoProgress(info, int32_t(done), int32_t(100 * int64_t(total)));
  return CommandPeriod(info) != 0;
}

OSErr ForwardFT(NamedImage* image, uint8_t showProgress, uint8_t useDouble, ImageInfo* info,
                int32_t start, int32_t end, int32_t total) {
  ImageData d;
  OSErr err = CheckTransformImage(image, &d);
  if (err) return err;
  if (FastPathApplies(image, d, useDouble))
    return FastFT(image, d, Direction::kForward, showProgress, info, start, end, total);
  if (d.height != d.width || d.height < kSquareTile)
    return _ForwardFT(image, showProgress, useDouble, info, start, end, total);
  return SquareFT(image, d, Direction::kForward, showProgress, useDouble, info, start, end, total);
}

OSErr InverseFT(NamedImage* image, uint8_t showProgress, uint8_t useDouble, ImageInfo* info,
                int32_t start, int32_t end, int32_t total) {
  ImageData d;
  OSErr err = CheckTransformImage(image, &d);
  if (err) return err;
  if (FastPathApplies(image, d, useDouble))
    return FastFT(image, d, Direction::kInverse, showProgress, info, start, end, total);
  if (d.height != d.width || d.height < kSquareTile)
    return _InverseFT(image, showProgress, useDouble, info, start, end, total);
  return SquareFT(image, d, Direction::kInverse, showProgress, useDouble, info, start, end, total);
}

OSErr _ForwardFT(NamedImage* image, uint8_t showProgress, uint8_t useDouble, ImageInfo* info,
                 int32_t start, int32_t end, int32_t total) {
  ImageData d;
  OSErr err = CheckTransformImage(image, &d);
  if (err) return err;
  return GeneralFT(image, d, Direction::kForward, showProgress, useDouble, info, start, end, total);
}

OSErr _InverseFT(NamedImage* image, uint8_t showProgress, uint8_t useDouble, ImageInfo* info,
                 int32_t start, int32_t end, int32_t total) {
  ImageData d;
  OSErr err = CheckTransformImage(image, &d);
  if (err) return err;
  return GeneralFT(image, d, Direction::kInverse, showProgress, useDouble, info, start, end, total);
}

OSErr _PivotSquareFT(NamedImage* image, int32_t phase, int32_t phases, ImageInfo* info,
                     uint8_t showProgress, int32_t start, int32_t end, int32_t total) {
  if (!image) return paramErr;
  ImageData d;
  GetImageData(image, &d);
  if (d.depth != 8 || d.width != d.height || d.width <= 0 || d.width % kSquareTile != 0)
    return paramErr;
  const int32_t tiles = d.width / kSquareTile;
  const Size tileBytes = Size(kSquareTile) * kSquareTile * 8;
  auto* t1 = reinterpret_cast<uint64_t*>(NewPtrClear(tileBytes));
  auto* t2 = t1 ? reinterpret_cast<uint64_t*>(NewPtrClear(tileBytes)) : nullptr;
  if (!t2) {
    DisposePtr(reinterpret_cast<Ptr>(t1));
    return memFullErr;
  }
  const int64_t P = int64_t(tiles) * tiles / 2 + 1;
  bool cancelled = false;
  for (int32_t i = 0; i < tiles && !cancelled; ++i) {
    if (Poll(showProgress, info, start, end, total, i + P * phase, P * phases)) {
      cancelled = true;
      break;
    }
    for (int32_t j = 0; j < i; ++j) {
      GetSquareTile(image, i, j, t1);
      GetSquareTile(image, j, i, t2);
      TransposeBlock(t1, kSquareTile);
      TransposeBlock(t2, kSquareTile);
      PutSquareTile(image, j, i, t1);
      PutSquareTile(image, i, j, t2);
    }
    GetSquareTile(image, i, i, t1);
    TransposeBlock(t1, kSquareTile);
    PutSquareTile(image, i, i, t1);
  }
  DisposePtr(reinterpret_cast<Ptr>(t1));
  DisposePtr(reinterpret_cast<Ptr>(t2));
  return cancelled ? userCanceledErr : noErr;
}

void Get8ColumnsFFT(NamedImage* image, int32_t column, float* c0, float* c1, float* c2, float* c3,
                    float* c4, float* c5, float* c6, float* c7) {
  if (!image) return;
  ImageData d;
  GetImageData(image, &d);
  if (column == 0 && !image->pivoted && d.width >= kPivotTile && d.height >= 128 &&
      PowerOfTwo(d.height))
    _PivotFFTImage(image);
  MoveColumns(image, column, ColumnSet{{c0, c1, c2, c3, c4, c5, c6, c7}}, false);
}

void Put8ColumnsFFT(NamedImage* image, int32_t column, const float* c0, const float* c1,
                    const float* c2, const float* c3, const float* c4, const float* c5,
                    const float* c6, const float* c7) {
  if (!image) return;
  // The buffers are only read when writing to the image.
  ColumnSet cols{{const_cast<float*>(c0), const_cast<float*>(c1), const_cast<float*>(c2),
                  const_cast<float*>(c3), const_cast<float*>(c4), const_cast<float*>(c5),
                  const_cast<float*>(c6), const_cast<float*>(c7)}};
  MoveColumns(image, column, cols, true);
  if (image->pivoted && column == image->width - 8 && image->depth == 8) _PivotFFTImage(image);
}

void _PivotFFTImage(NamedImage* image) {
  if (!image || image->memoryCopy || image->depth != 8 || image->width < kPivotTile ||
      image->height < kPivotTile || image->width % kPivotTile != 0 ||
      image->height % kPivotTile != 0)
    return;
  const int32_t W = image->width, H = image->height, rowBytes = 8 * W;
  NamedImage* strip = nullptr;
  if (MakeNamedImage(kPivotStripImageName, false, int16_t(W), int16_t(kPivotTile), 8, &strip) !=
      noErr) {
    if (strip) TossNamedImage(kPivotStripImageName, strip);
    return;
  }
  const Size stagingBytes = Size(rowBytes) > kPivotStagingMin ? Size(rowBytes) : kPivotStagingMin;
  Ptr staging = NewPtr(stagingBytes);
  if (!staging) {
    TossNamedImage(kPivotStripImageName, strip);
    return;
  }
  auto* tile = reinterpret_cast<uint64_t*>(staging);
  for (int32_t band = 0; band * kPivotTile < H; ++band) {
    const int32_t top = band * kPivotTile;
    for (int32_t y = 0; y < kPivotTile; ++y) {
      GetLine(image, 0, top + y, rowBytes, staging);
      PutLine(strip, 0, y, rowBytes, staging);
    }
    for (int32_t s = 0; s < W / kPivotTile; ++s) {
      for (int32_t y = 0; y < kPivotTile; ++y)
        GetLine(strip, kPivotPieceBytes * s, y, kPivotPieceBytes, tile + int64_t(y) * kPivotTile);
      TransposeBlock(tile, kPivotTile);
      for (int32_t y = 0; y < kPivotTile; ++y)
        PutLine(strip, kPivotPieceBytes * s, y, kPivotPieceBytes, tile + int64_t(y) * kPivotTile);
    }
    for (int32_t y = 0; y < kPivotTile; ++y) {
      GetLine(strip, 0, y, rowBytes, staging);
      PutLine(image, 0, top + y, rowBytes, staging);
    }
  }
  image->pivoted = image->pivoted ? 0 : 1;
  TossNamedImage(kPivotStripImageName, strip);
  DisposePtr(staging);
}
