// The AVX2 and FMA build of the single-precision kernel body (fft_x86_body.h). Every function
// here is compiled for AVX2 and FMA and has internal linkage, so nothing built for those
// instructions can be picked by the linker for code that runs on other processors; the body is
// entered only after _FFTHaveAVX2 has confirmed the processor supports them. The FFT's results
// are bound by its definition and rounding, so fused multiply-adds are used on purpose here.
#include "fft/fft_paths.h"

#include <bit>

#include "fft/fft_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#define FFT_X86_NAME(x) x##AVX2
#include "fft/fft_x86_body.h"
#undef FFT_X86_NAME

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool _FFTHaveAVX2() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return have;
}

#else  // not x86: only the portable build exists

void _FFTRowsAVX2(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable) {
  _FFTRowsPortable(kind, data, M, rows, cosTable);
}
void _FFTRowOutAVX2(int32_t kind, const float* src, float* dst, float* work, int32_t M,
                    bool rotateIn, bool rotateOut, const float* cosTable) {
  _FFTRowOutPortable(kind, src, dst, work, M, rotateIn, rotateOut, cosTable);
}
void _FFTColumnsAVX2(int32_t kind, float* image, int64_t rowStride, int32_t M, int32_t blocks,
                     bool rotateIn, bool rotateOut, float* work, const float* cosTable) {
  _FFTColumnsPortable(kind, image, rowStride, M, blocks, rotateIn, rotateOut, work, cosTable);
}
bool _FFTHaveAVX2() { return false; }

#endif
