// The one-dimensional Fourier kernels of the frequency-domain toolkit: in-place single-precision
// complex and real transforms of rows whose length is a power of two, a double-precision radix-2
// transform, and a 32-bit bit reversal.
//
// Definitions (N = 2^M, k and j from 0 to N - 1):
//   forward  X(k) = sum_j x(j) e^(-2 pi i jk/N)           (no scaling)
//   inverse  x(j) = (1/N) sum_k X(k) e^(+2 pi i jk/N)
// Input and output are in natural order. The single-precision kernels share one quarter-wave
// cosine table per length (N/4 + 1 floats, entry i = cos(2 pi i/N) rounded from double), built
// once by FFTInit and read-only afterwards; they allocate nothing and keep no state, so any number
// of threads may transform different buffers with one table. A call on a batch of rows holding
// 2^15 values or more shares its rows among the threads of FFTThreadCount() (fft_threads.h):
// each row is transformed by the same code on whichever thread, so the bytes are the same on any
// number of threads. A single row runs on the calling thread.
//
// Layouts:
//   complex row   2N floats, value k at 2k (real) and 2k + 1 (imaginary); rows back to back.
//   real row      N floats.
//   packed real spectrum (rffts out, riffts in), N floats:
//                 Re X(0), Re X(N/2), Re X(1), Im X(1), ..., Re X(N/2 - 1), Im X(N/2 - 1).
//
// Supported lengths: complex 3 <= M <= 19, real 4 <= M <= 19, double n a power of two >= 2.
// Calls outside them are refused with paramErr and leave the data untouched.
#pragma once
#include "platform/types.h"

// Smallest and largest log2 lengths of the single-precision kernels.
constexpr int32_t kFFTMinComplexM = 3;
constexpr int32_t kFFTMinRealM = 4;
constexpr int32_t kFFTMaxM = 19;

// Bit reversal within a byte: BRcnt[i] is i with its 8 bits in reverse order.
extern const uint8_t BRcnt[256];
// Powers of two: Ntbl[k] = 2^k for k = 0 to 20.
extern const int32_t Ntbl[21];

// Floats in the cosine table for length N (N/4 + 1; 1 for N below 4).
constexpr int32_t FFTCosineTableLength(int32_t n) { return n >= 4 ? n / 4 + 1 : 1; }

// ---- tables -----------------------------------------------------------------------------------
// Sets *M to the nearest integer to log2 N and fills entries 0 to N/4 of the cosine table for
// length N (N itself, also when N is no power of two; entry 0 only for N below 4). Returns 0;
// paramErr, with *M = 0 and the table untouched, when N < 1 or a pointer is null.
OSErr FFTInit(int32_t* M, int32_t N, float* cosTable);
// The same operation; the entry used with the real kernels (they take the table of their full
// length N).
OSErr rFFTInit(int32_t* M, int32_t N, float* cosTable);

// ---- single-precision kernels ---------------------------------------------------------------------
// Each transforms `rows` rows lying back to back, in place, with the cosine table of the row
// length. Returns 0, or paramErr (nothing touched) for an unsupported M, negative rows or a null
// pointer. rows = 0 does nothing.
OSErr ffts(float* data, int32_t M, int32_t rows, const float* cosTable);   // forward complex
OSErr iffts(float* data, int32_t M, int32_t rows, const float* cosTable);  // inverse, scaled 1/N
OSErr rffts(float* data, int32_t M, int32_t rows, const float* cosTable);  // real -> packed
OSErr riffts(float* data, int32_t M, int32_t rows, const float* cosTable); // packed -> real, 1/N
// The same four with the rows copied from src into data first (src and data either the same
// buffer or not overlapping at all): kind 0 ffts, 1 iffts, 2 rffts, 3 riffts (fft_paths.h's
// FFTKind). Each share of rows is copied by the thread that transforms it, just before, so a
// fresh destination is first touched by those threads; the bytes are those of a memcpy followed
// by the in-place call. paramErr (nothing touched) for a null src or an unknown kind, and as the
// in-place call.
OSErr _FFTRowsFrom(int32_t kind, const float* src, float* data, int32_t M, int32_t rows,
                   const float* cosTable);

// ---- double precision -------------------------------------------------------------------------------
// Fills sinTable[i] = sin(pi i/n) and cosTable[i] = cos(pi i/n) for i = 0 to n - 1 (half a turn);
// nothing happens for n < 1.
void _DoublePrepareFFT(int32_t n, double* sinTable, double* cosTable);
// Transforms one row of n complex floats in double precision: forward when `forward` is nonzero,
// else inverse (scaled 1/n). `work` holds 2n doubles. paramErr (nothing touched) unless n is a
// power of two of at least 2 and every pointer is set.
OSErr _DoubleFFT(uint8_t forward, float* data, int32_t n, const double* sinTable,
                 const double* cosTable, double* work);

// ---- bits -----------------------------------------------------------------------------------------
// x with its 32 bits in reverse order (bit 0 becomes bit 31).
uint32_t BitReverse(uint32_t x);
