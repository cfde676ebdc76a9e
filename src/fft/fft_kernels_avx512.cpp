// The AVX-512VL build of the single-precision kernel body (fft_x86_body.h): the same eight-float
// AVX2 and FMA code as fft_kernels_avx2.cpp, compiled with AVX-512F and VL enabled so that the
// compiler has 32 vector registers instead of 16 (the radix-8 butterflies then stay in
// registers) and the shorter EVEX forms of the shuffles. Every function here has internal
// linkage apart from the entry points, which run only after _FFTHaveAVX512 has confirmed the
// processor supports the instructions. Fused multiply-adds are used on purpose, as in the AVX2
// build; both compute the same arithmetic.
#include "fft/fft_paths.h"

#include <bit>

#include "fft/fft_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl")
#endif

#define FFT_X86_NAME(x) x##AVX512
#define FFT_WIDE 1
#include "fft/fft_x86_body.h"
#undef FFT_WIDE
#undef FFT_X86_NAME

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool _FFTHaveAVX512() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                           __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return have;
}

#else  // not x86: only the portable build exists

void _FFTRowsAVX512(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable) {
  _FFTRowsPortable(kind, data, M, rows, cosTable);
}
void _FFTRowOutAVX512(int32_t kind, const float* src, float* dst, float* work, int32_t M,
                      bool rotateIn, bool rotateOut, const float* cosTable) {
  _FFTRowOutPortable(kind, src, dst, work, M, rotateIn, rotateOut, cosTable);
}
void _FFTColumnsAVX512(int32_t kind, float* image, int64_t rowStride, int32_t M,
                       int32_t blocks, bool rotateIn, bool rotateOut, float* work, const float* cosTable) {
  _FFTColumnsPortable(kind, image, rowStride, M, blocks, rotateIn, rotateOut, work, cosTable);
}
bool _FFTHaveAVX512() { return false; }

#endif
