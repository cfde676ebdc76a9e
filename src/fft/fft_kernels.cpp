// The FFT kernels' entry points and tables, the double-precision radix-2 transform, and the
// portable build of the single-precision kernel body (fft_radix_core.h) on the compiler's
// eight-float vectors. The entry points check the length, then run the AVX-512VL build
// (fft_kernels_avx512.cpp) or the AVX2 build (fft_kernels_avx2.cpp) when the processor has it,
// and the portable one otherwise; large batches of rows are shared among the transforms' threads
// (fft_threads.h). Relies only on the standard library's sine and cosine.
#include "fft/fft_kernels.h"

#include <cmath>
#include <cstring>

#include "fft/fft_paths.h"
#include "fft/fft_threads.h"

#include <bit>

namespace {

constexpr double kPiD = 3.14159265358979323846;

// The byte reversal table, built at compile time.
struct ByteReversal {
  uint8_t v[256];
};
constexpr ByteReversal MakeByteReversal() {
  ByteReversal t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 1 << (7 - b);
    t.v[i] = uint8_t(r);
  }
  return t;
}
constexpr ByteReversal kByteReversal = MakeByteReversal();

// ---- the portable vector vocabulary for the kernel body -----------------------------------------
// Every function taking or returning V is internal and inlined, so the note that eight-float
// vectors pass differently with and without AVX concerns no interface.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
typedef float V __attribute__((vector_size(32)));

inline V Ld(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void St(float* p, V v) { std::memcpy(p, &v, sizeof v); }
inline V Set1(float f) { return V{f, f, f, f, f, f, f, f}; }
// Two roundings each: the portable build never fuses.
inline V Fma(V a, V b, V c) { return a * b + c; }
inline V Fms(V a, V b, V c) { return a * b - c; }
inline void Deint(V a, V b, V* even, V* odd) {
  *even = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14);
  *odd = __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}
inline void Inter(V even, V odd, V* a, V* b) {
  *a = __builtin_shufflevector(even, odd, 0, 8, 1, 9, 4, 12, 5, 13);
  *b = __builtin_shufflevector(even, odd, 2, 10, 3, 11, 6, 14, 7, 15);
}
inline V PermPi(V v) { return __builtin_shufflevector(v, v, 0, 1, 4, 5, 2, 3, 6, 7); }
inline V RevPi(V v) { return __builtin_shufflevector(v, v, 7, 6, 3, 2, 5, 4, 1, 0); }
inline V Rev(V v) { return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0); }
inline void Transpose8(V r[8]) {
  float m[8][8];
  for (int j = 0; j < 8; ++j) St(m[j], r[j]);
  for (int l = 0; l < 8; ++l) {
    float col[8];
    for (int j = 0; j < 8; ++j) col[j] = m[j][l];
    r[l] = Ld(col);
  }
}

// The rows of 8, 16 and 32 values, and the real rows of 16 and 32, stay scalar in this build.
constexpr bool kSmallVectorRows = false;
inline void SmallVectorRow(float*, int32_t, const float*, int32_t, int32_t, bool, float) {}
constexpr bool kShortRealVector = false;
constexpr bool kWidePasses = false;
inline void ShortRealVector(int32_t, float*, int32_t, const float*, float) {}

#include "fft/fft_radix_core.h"

// The checks every single-precision entry point makes before touching anything.
bool RowsAcceptable(const float* data, int32_t M, int32_t minM, int32_t rows, const float* ct) {
  return data && ct && rows >= 0 && M >= minM && M <= kFFTMaxM;
}

using RowsFunction = void (*)(int32_t, float*, int32_t, int32_t, const float*);

// The best build the processor has, chosen once: a short row costs little more than this call.
RowsFunction BestRows() {
  return _FFTHaveAVX512() ? _FFTRowsAVX512 : _FFTHaveAVX2() ? _FFTRowsAVX2 : _FFTRowsPortable;
}

// A batch of rows holding this many values or more in all is shared among the transforms'
// threads (fft_threads.h) in pieces of at least kRowPieceValues values (whole rows): below it,
// starting threads costs more than it saves.
constexpr int64_t kThreadedRowValues = int64_t(1) << 15;
constexpr int64_t kRowPieceValues = int64_t(1) << 13;

// Transforms the rows, first copying them from src when src is set (and not data itself): the
// rows of a piece are copied by the thread that transforms them, just before it does, so a fresh
// destination is first touched by the threads that use it and each piece is transformed while
// it is still in the cache.
OSErr RunRows(int32_t kind, const float* src, float* data, int32_t M, int32_t minM, int32_t rows,
              const float* ct) {
  if (!RowsAcceptable(data, M, minM, rows, ct)) return paramErr;
  if (rows == 0) return noErr;
  static const RowsFunction best = BestRows();
  const int64_t n = int64_t(1) << M;
  const int64_t rowFloats = kind == kFFTForwardReal || kind == kFFTInverseReal ? n : 2 * n;
  if (src == data) src = nullptr;
  // Whole rows a piece; each row gets the same code and bytes on any thread.
  const int64_t perPiece = n >= kRowPieceValues ? 1 : kRowPieceValues / n;
  const int32_t pieces = int32_t((rows + perPiece - 1) / perPiece);
  auto piece = [&](int32_t p, int32_t) {
    const int64_t first = p * perPiece;
    const int64_t count = first + perPiece <= rows ? perPiece : rows - first;
    float* at = data + first * rowFloats;
    if (src) std::memcpy(at, src + first * rowFloats, size_t(count * rowFloats) * sizeof(float));
    best(kind, at, M, int32_t(count), ct);
  };
  const int32_t threads = rows >= 2 && n * rows >= kThreadedRowValues ? FFTThreadCount() : 1;
  if (threads <= 1) {
    if (src) {
      for (int32_t p = 0; p < pieces; ++p) piece(p, 0);
    } else {
      best(kind, data, M, rows, ct);
    }
    return noErr;
  }
  FFTRunPieces(threads, pieces, piece);
  return noErr;
}

}  // namespace

// Defined constexpr (the header's declaration gives it external linkage) so that it can be
// checked against the computed reversal at compile time.
constexpr uint8_t BRcnt[256] = {
    0, 128, 64, 192, 32, 160, 96, 224, 16, 144, 80, 208, 48, 176, 112, 240,
    8, 136, 72, 200, 40, 168, 104, 232, 24, 152, 88, 216, 56, 184, 120, 248,
    4, 132, 68, 196, 36, 164, 100, 228, 20, 148, 84, 212, 52, 180, 116, 244,
    12, 140, 76, 204, 44, 172, 108, 236, 28, 156, 92, 220, 60, 188, 124, 252,
    2, 130, 66, 194, 34, 162, 98, 226, 18, 146, 82, 210, 50, 178, 114, 242,
    10, 138, 74, 202, 42, 170, 106, 234, 26, 154, 90, 218, 58, 186, 122, 250,
    6, 134, 70, 198, 38, 166, 102, 230, 22, 150, 86, 214, 54, 182, 118, 246,
    14, 142, 78, 206, 46, 174, 110, 238, 30, 158, 94, 222, 62, 190, 126, 254,
    1, 129, 65, 193, 33, 161, 97, 225, 17, 145, 81, 209, 49, 177, 113, 241,
    9, 137, 73, 201, 41, 169, 105, 233, 25, 153, 89, 217, 57, 185, 121, 249,
    5, 133, 69, 197, 37, 165, 101, 229, 21, 149, 85, 213, 53, 181, 117, 245,
    13, 141, 77, 205, 45, 173, 109, 237, 29, 157, 93, 221, 61, 189, 125, 253,
    3, 131, 67, 195, 35, 163, 99, 227, 19, 147, 83, 211, 51, 179, 115, 243,
    11, 139, 75, 203, 43, 171, 107, 235, 27, 155, 91, 219, 59, 187, 123, 251,
    7, 135, 71, 199, 39, 167, 103, 231, 23, 151, 87, 215, 55, 183, 119, 247,
    15, 143, 79, 207, 47, 175, 111, 239, 31, 159, 95, 223, 63, 191, 127, 255,
};

namespace {
constexpr bool BRcntMatchesReversal() {
  for (int i = 0; i < 256; ++i)
    if (BRcnt[i] != kByteReversal.v[i]) return false;
  return true;
}
static_assert(BRcntMatchesReversal(), "BRcnt must hold the 8-bit reversal of its index");
}  // namespace

constexpr int32_t Ntbl[21] = {1,    2,    4,     8,     16,    32,     64,     128,
                              256,  512,  1024,  2048,  4096,  8192,   16384,  32768,
                              65536, 131072, 262144, 524288, 1048576};

namespace {
constexpr bool NtblHoldsPowersOfTwo() {
  for (int k = 0; k <= 20; ++k)
    if (Ntbl[k] != (int32_t(1) << k)) return false;
  return true;
}
static_assert(NtblHoldsPowersOfTwo(), "Ntbl[k] must be 2^k");
}  // namespace

void _FFTRowsPortable(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable) {
  RowsBody(kind, data, M, rows, cosTable);
}

void _FFTRowOutPortable(int32_t kind, const float* src, float* dst, float* work, int32_t M,
                        bool rotateIn, bool rotateOut, const float* cosTable) {
  ComplexRowOut(src, dst, work, M, cosTable, kind == 1, float(1.0 / double(int32_t(1) << M)),
                rotateIn, rotateOut);
}

void _FFTColumnsPortable(int32_t kind, float* image, int64_t rowStride, int32_t M, int32_t blocks,
                    bool rotateIn,
                          bool rotateOut, float* work, const float* cosTable) {
  ColumnStrip(image, rowStride, M, cosTable, kind == 1, float(1.0 / double(int32_t(1) << M)),
              rotateIn, rotateOut, work, blocks);
}

void _FFTRowOut(int32_t kind, const float* src, float* dst, float* work, int32_t M, bool rotateIn,
                bool rotateOut, const float* cosTable) {
  if (_FFTHaveAVX512())
    _FFTRowOutAVX512(kind, src, dst, work, M, rotateIn, rotateOut, cosTable);
  else if (_FFTHaveAVX2())
    _FFTRowOutAVX2(kind, src, dst, work, M, rotateIn, rotateOut, cosTable);
  else
    _FFTRowOutPortable(kind, src, dst, work, M, rotateIn, rotateOut, cosTable);
}

void _FFTColumns(int32_t kind, float* image, int64_t rowStride, int32_t M, int32_t blocks,
                 bool rotateIn,
                  bool rotateOut, float* work, const float* cosTable) {
  if (_FFTHaveAVX512())
    _FFTColumnsAVX512(kind, image, rowStride, M, blocks, rotateIn, rotateOut, work, cosTable);
  else if (_FFTHaveAVX2())
    _FFTColumnsAVX2(kind, image, rowStride, M, blocks, rotateIn, rotateOut, work, cosTable);
  else
    _FFTColumnsPortable(kind, image, rowStride, M, blocks, rotateIn, rotateOut, work, cosTable);
}

uint32_t BitReverse(uint32_t x) {
  return (uint32_t(BRcnt[x & 0xFF]) << 24) | (uint32_t(BRcnt[(x >> 8) & 0xFF]) << 16) |
         (uint32_t(BRcnt[(x >> 16) & 0xFF]) << 8) | uint32_t(BRcnt[x >> 24]);
}

OSErr FFTInit(int32_t* M, int32_t N, float* cosTable) {
  if (!M) return paramErr;
  if (N < 1 || !cosTable) {
    *M = 0;
    return paramErr;
  }
  *M = int32_t(std::log(double(N)) / std::log(2.0) + 0.5);
  const int32_t last = N >= 4 ? N / 4 : 0;
  for (int32_t i = 0; i <= last; ++i)
    cosTable[i] = float(std::cos(2.0 * kPiD * double(i) / double(N)));
  return noErr;
}

OSErr rFFTInit(int32_t* M, int32_t N, float* cosTable) { return FFTInit(M, N, cosTable); }

OSErr ffts(float* data, int32_t M, int32_t rows, const float* cosTable) {
  return RunRows(kFFTForwardComplex, nullptr, data, M, kFFTMinComplexM, rows, cosTable);
}
OSErr iffts(float* data, int32_t M, int32_t rows, const float* cosTable) {
  return RunRows(kFFTInverseComplex, nullptr, data, M, kFFTMinComplexM, rows, cosTable);
}
OSErr rffts(float* data, int32_t M, int32_t rows, const float* cosTable) {
  return RunRows(kFFTForwardReal, nullptr, data, M, kFFTMinRealM, rows, cosTable);
}
OSErr riffts(float* data, int32_t M, int32_t rows, const float* cosTable) {
  return RunRows(kFFTInverseReal, nullptr, data, M, kFFTMinRealM, rows, cosTable);
}

OSErr _FFTRowsFrom(int32_t kind, const float* src, float* data, int32_t M, int32_t rows,
                   const float* cosTable) {
  if (!src || kind < kFFTForwardComplex || kind > kFFTInverseReal) return paramErr;
  const bool real = kind == kFFTForwardReal || kind == kFFTInverseReal;
  return RunRows(kind, src, data, M, real ? kFFTMinRealM : kFFTMinComplexM, rows, cosTable);
}

void _DoublePrepareFFT(int32_t n, double* sinTable, double* cosTable) {
  if (n < 1 || !sinTable || !cosTable) return;
  const double step = 1.0 / double(n);
  for (int32_t i = 0; i < n; ++i) {
    double a = double(i) * kPiD * step;
    sinTable[i] = std::sin(a);
    cosTable[i] = std::cos(a);
  }
}

OSErr _DoubleFFT(uint8_t forward, float* data, int32_t n, const double* sinTable,
                 const double* cosTable, double* work) {
  if (n < 2 || (n & (n - 1)) != 0 || !data || !sinTable || !cosTable || !work) return paramErr;
  for (int64_t i = 0; i < 2 * int64_t(n); ++i) work[i] = double(data[i]);
  // Bit-reversed order by the classic exchange: j runs as the reversed counter of i.
  for (int32_t i = 0, j = 0; i < n - 1; ++i) {
    if (i < j) {
      double tr = work[2 * i], ti = work[2 * i + 1];
      work[2 * i] = work[2 * j];
      work[2 * i + 1] = work[2 * j + 1];
      work[2 * j] = tr;
      work[2 * j + 1] = ti;
    }
    int32_t k = n >> 1;
    while (k <= j) {
      j -= k;
      k >>= 1;
    }
    j += k;
  }
  // Radix-2 stages of half-span L = 2^s: w = cos t -/+ i sin t, t = pi (m - 1)/L.
  for (int32_t s = 0, L = 1; L < n; ++s, L <<= 1) {
    for (int32_t m = 1; m <= L; ++m) {
      int32_t idx = (m - 1) * (n >> s);
      double wr = cosTable[idx];
      double wi = forward ? -sinTable[idx] : sinTable[idx];
      for (int32_t p = m - 1; p < n; p += 2 * L) {
        double* a = work + 2 * int64_t(p);
        double* b = a + 2 * int64_t(L);
        double tr = wr * b[0] - wi * b[1];
        double ti = wr * b[1] + wi * b[0];
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] = a[0] + tr;
        a[1] = a[1] + ti;
      }
    }
  }
  if (forward) {
    for (int64_t i = 0; i < 2 * int64_t(n); ++i) data[i] = float(work[i]);
  } else {
    const double scale = 1.0 / double(n);
    for (int64_t i = 0; i < 2 * int64_t(n); ++i) data[i] = float(work[i] * scale);
  }
  return noErr;
}
