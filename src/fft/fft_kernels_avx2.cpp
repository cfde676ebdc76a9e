// The AVX2 and FMA build of the single-precision kernel body (fft_radix_core.h). Every function
// here is compiled for AVX2 and FMA and has internal linkage, so nothing built for those
// instructions can be picked by the linker for code that runs on other processors; the body is
// entered only after _FFTHaveAVX2 has confirmed the processor supports them. The FFT's results
// are bound by its definition and rounding, so fused multiply-adds are used on purpose here.
#include "fft/fft_paths.h"
#include "fft/fft_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace {

typedef __m256 V;

inline V Ld(const float* p) { return _mm256_loadu_ps(p); }
inline void St(float* p, V v) { _mm256_storeu_ps(p, v); }
inline V Set1(float f) { return _mm256_set1_ps(f); }
inline V Fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
inline V Fms(V a, V b, V c) { return _mm256_fmsub_ps(a, b, c); }

inline void Deint(V a, V b, V* even, V* odd) {
  *even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  *odd = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
inline void Inter(V even, V odd, V* a, V* b) {
  *a = _mm256_unpacklo_ps(even, odd);
  *b = _mm256_unpackhi_ps(even, odd);
}
inline V PermPi(V v) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}
inline V RevPi(V v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 3, 2, 5, 4, 1, 0)); }
inline V Rev(V v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

inline void Transpose8(V r[8]) {
  V t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  V t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  V t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  V t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  V u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  V u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  V u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  V u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  V u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  V u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  V u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  V u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

#include "fft/fft_radix_core.h"

}  // namespace

void _FFTRowsAVX2(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable) {
  RowsBody(kind, data, M, rows, cosTable);
}

void _FFTRowOutAVX2(int32_t kind, const float* src, float* dst, float* work, int32_t M,
                    bool rotateIn, bool rotateOut, const float* cosTable) {
  ComplexRowOut(src, dst, work, M, cosTable, kind == 1, float(1.0 / double(int32_t(1) << M)),
                rotateIn, rotateOut);
}

void _FFTColumnsAVX2(int32_t kind, float* image, int64_t rowStride, int32_t M, int32_t blocks,
                    bool rotateIn,
                      bool rotateOut, float* work, const float* cosTable) {
  ColumnStrip(image, rowStride, M, cosTable, kind == 1, float(1.0 / double(int32_t(1) << M)),
              rotateIn, rotateOut, work, blocks);
}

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
                    bool rotateIn,
                      bool rotateOut, float* work, const float* cosTable) {
  _FFTColumnsPortable(kind, image, rowStride, M, blocks, rotateIn, rotateOut, work, cosTable);
}
bool _FFTHaveAVX2() { return false; }

#endif
