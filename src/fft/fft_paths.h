// The builds of the single-precision kernel body (fft_radix_core.h): a portable one on the
// compiler's eight-float vectors, one for processors with AVX2 and FMA, and the same code with
// AVX-512VL's 32 registers. ffts and its siblings pick the best build the processor has; tests
// call each build directly.
#pragma once
#include "platform/types.h"

// What a row call computes.
enum FFTKind : int32_t {
  kFFTForwardComplex = 0,
  kFFTInverseComplex = 1,
  kFFTForwardReal = 2,
  kFFTInverseReal = 3,
};

// Transforms `rows` rows of length 2^M in place; M is within the kernels' range (not checked).
void _FFTRowsPortable(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable);
void _FFTRowsAVX2(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable);
void _FFTRowsAVX512(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable);
// One complex row of 2^M values (6 <= M <= 19) from src to dst (src itself, or a row apart
// from work) through work (2^(M+1) floats apart from both): kind 0 forward, 1 inverse scaled by
// 1/N. rotateIn takes value j from (j + N/2) mod N, rotateOut stores value k at (k + N/2) mod N.
// src and dst need no alignment. The same arithmetic as the in-place row of the same kind.
void _FFTRowOutPortable(int32_t kind, const float* src, float* dst, float* work, int32_t M,
                        bool rotateIn, bool rotateOut, const float* cosTable);
void _FFTRowOutAVX2(int32_t kind, const float* src, float* dst, float* work, int32_t M,
                    bool rotateIn, bool rotateOut, const float* cosTable);
void _FFTRowOutAVX512(int32_t kind, const float* src, float* dst, float* work, int32_t M,
                      bool rotateIn, bool rotateOut, const float* cosTable);
// 8 * blocks columns from `image` (the first of them) of a square image of 2^M x 2^M complex
// values (6 <= M <= 19), rows rowStride floats apart, transformed in place through work
// (8 * blocks * 2^(M+1) floats): kind 0 forward, 1 inverse scaled by 1/N. rotateIn reads row r
// from row (r + N/2) mod N, rotateOut writes it to row (r + N/2) mod N. Each column gets exactly
// the arithmetic of an in-place row of the same kind.
void _FFTColumnsPortable(int32_t kind, float* image, int64_t rowStride, int32_t M, int32_t blocks,
                         bool rotateIn, bool rotateOut, float* work, const float* cosTable);
void _FFTColumnsAVX2(int32_t kind, float* image, int64_t rowStride, int32_t M, int32_t blocks,
                     bool rotateIn, bool rotateOut, float* work, const float* cosTable);
void _FFTColumnsAVX512(int32_t kind, float* image, int64_t rowStride, int32_t M,
                       int32_t blocks, bool rotateIn, bool rotateOut, float* work,
                       const float* cosTable);
// The two above, each running the best build the processor has.
void _FFTRowOut(int32_t kind, const float* src, float* dst, float* work, int32_t M, bool rotateIn,
                bool rotateOut, const float* cosTable);
void _FFTColumns(int32_t kind, float* image, int64_t rowStride, int32_t M, int32_t blocks,
                 bool rotateIn, bool rotateOut, float* work, const float* cosTable);
// True when the AVX2 build is compiled in and the processor runs AVX2 and FMA.
bool _FFTHaveAVX2();
// True when the AVX-512VL build is compiled in and the processor runs it (AVX2, FMA, AVX-512F
// and VL).
bool _FFTHaveAVX512();
