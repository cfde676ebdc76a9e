// The x86 builds of the single-precision kernel body (fft_radix_core.h) on eight-float AVX
// registers: the vocabulary in intrinsics, the rows of 8, 16 and 32 complex values and the real
// rows of 16 and 32 values in registers, and the build's entry points. Included by
// fft_kernels_avx2.cpp (AVX2 and FMA) and fft_kernels_avx512.cpp (the same instructions with
// AVX-512VL's 32 registers), each within its own target pragma and with FFT_X86_NAME(x) naming
// its entry points; everything else has internal linkage.
// (no include guard: once per build file)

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

// ---- rows of 8, 16 and 32 complex values, four interleaved values to a register ------------------
// X(q + s k2) = sum_j2 w4^(j2 k2) w_n^(j2 q) sum_j1 w_s^(j1 q) x(4 j1 + j2) with s = n/4: a
// lane-wise s-point DFT over the registers, the twiddles, a 4 x 4 transposition and a lane-wise
// four-point DFT. The inverse exchanges real and imaginary parts on the way in and out.
typedef __m256 Z;   // four complex values, interleaved

inline Z ZSwap(Z a) { return _mm256_permute_ps(a, 0xB1); }
inline Z ZNegI(Z a) {   // -i a
  return _mm256_xor_ps(ZSwap(a), _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f));
}
inline Z ZMul(Z a, Z w) {   // a w, w interleaved
  return _mm256_fmaddsub_ps(a, _mm256_moveldup_ps(w), _mm256_mul_ps(ZSwap(a), _mm256_movehdup_ps(w)));
}
inline void ZDFT4(Z& a, Z& b, Z& c, Z& d) {
  Z t0 = a + c, t1 = a - c, t2 = b + d, t3 = b - d;
  a = t0 + t2;
  c = t0 - t2;
  b = t1 + ZNegI(t3);
  d = t1 - ZNegI(t3);
}
inline void ZDFT8(Z x[8]) {
  Z e0 = x[0], e1 = x[2], e2 = x[4], e3 = x[6], o0 = x[1], o1 = x[3], o2 = x[5], o3 = x[7];
  ZDFT4(e0, e1, e2, e3);
  ZDFT4(o0, o1, o2, o3);
  const Z h = _mm256_set1_ps(0.70710677f);   // sqrt(1/2)
  Z w1 = h * (o1 + ZNegI(o1)), w2 = ZNegI(o2), w3 = h * (ZNegI(o3) - o3);
  x[0] = e0 + o0;
  x[4] = e0 - o0;
  x[1] = e1 + w1;
  x[5] = e1 - w1;
  x[2] = e2 + w2;
  x[6] = e2 - w2;
  x[3] = e3 + w3;
  x[7] = e3 - w3;
}
inline void ZTranspose4(Z& a, Z& b, Z& c, Z& d) {
  __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b));
  __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b));
  __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(c), _mm256_castps_pd(d));
  __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(c), _mm256_castps_pd(d));
  a = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
  b = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
  c = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
  d = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

// Rows of S = 4 or 8 registers (n = 4 S).
template <int S, bool Inverse>
inline void SmallVectorRowS(float* d, const float* ct, int32_t tq, int32_t ts, float scale) {
  constexpr int n = 4 * S, qn = n / 4;
  // w_n^e = c - i s for e < n, interleaved, from the quarter-wave table a quadrant at a time.
  alignas(32) float tw[2 * n];
  for (int e = 0; e < qn; ++e) {
    const float c = ct[e * ts], sn = ct[tq - e * ts];
    tw[2 * e] = c;            tw[2 * e + 1] = -sn;
    tw[2 * (e + qn)] = -sn;   tw[2 * (e + qn) + 1] = -c;
    tw[2 * (e + 2 * qn)] = -c; tw[2 * (e + 2 * qn) + 1] = sn;
    tw[2 * (e + 3 * qn)] = sn; tw[2 * (e + 3 * qn) + 1] = c;
  }
  Z v[S];
  for (int i = 0; i < S; ++i) v[i] = Inverse ? ZSwap(_mm256_loadu_ps(d + 8 * i)) : _mm256_loadu_ps(d + 8 * i);
  if (S == 4)
    ZDFT4(v[0], v[1], v[2], v[3]);
  else
    ZDFT8(v);
  for (int q = 1; q < S; ++q) {
    const int e1 = q % n, e2 = (2 * q) % n, e3 = (3 * q) % n;
    Z w = _mm256_setr_ps(1.0f, 0.0f, tw[2 * e1], tw[2 * e1 + 1], tw[2 * e2], tw[2 * e2 + 1],
                         tw[2 * e3], tw[2 * e3 + 1]);
    v[q] = ZMul(v[q], w);
  }
  for (int g = 0; g < S; g += 4) {
    ZTranspose4(v[g], v[g + 1], v[g + 2], v[g + 3]);
    ZDFT4(v[g], v[g + 1], v[g + 2], v[g + 3]);
  }
  // v[g + k2] lane q holds X(g + q + S k2).
  const Z f = _mm256_set1_ps(scale);
  for (int g = 0; g < S; g += 4)
    for (int k2 = 0; k2 < 4; ++k2) {
      float* out = d + 2 * (g + S * k2);
      if (Inverse)
        _mm256_storeu_ps(out, ZSwap(v[g + k2]) * f);
      else
        _mm256_storeu_ps(out, v[g + k2]);
    }
}

// A row of 8 in two registers, forward, natural order in and out: a lane-wise two-point DFT,
// the twiddles w8^j2 on the second, and the four-point DFTs across the lanes of each through a
// transposition with two zero registers.
inline void Forward8(Z& v0, Z& v1, const float* ct, int32_t tq, int32_t ts) {
  const float c1 = ct[ts], s1 = ct[tq - ts];   // cos and sin of 2 pi/8
  Z a = v0 + v1, b = ZMul(v0 - v1, _mm256_setr_ps(1.0f, 0.0f, c1, -s1, 0.0f, -1.0f, -c1, -s1));
  Z c = _mm256_setzero_ps(), e = _mm256_setzero_ps();
  ZTranspose4(a, b, c, e);
  ZDFT4(a, b, c, e);
  // a, b, c, e hold X(0..1), X(2..3), X(4..5), X(6..7) in their low halves.
  v0 = _mm256_permute2f128_ps(a, b, 0x20);
  v1 = _mm256_permute2f128_ps(c, e, 0x20);
}

template <bool Inverse>
inline void SmallVectorRow8(float* d, const float* ct, int32_t tq, int32_t ts, float scale) {
  Z v0 = _mm256_loadu_ps(d), v1 = _mm256_loadu_ps(d + 8);
  if (Inverse) {
    v0 = ZSwap(v0);
    v1 = ZSwap(v1);
  }
  Forward8(v0, v1, ct, tq, ts);
  if (Inverse) {
    const Z f = _mm256_set1_ps(scale);
    v0 = ZSwap(v0) * f;
    v1 = ZSwap(v1) * f;
  }
  _mm256_storeu_ps(d, v0);
  _mm256_storeu_ps(d + 8, v1);
}

// ---- real rows of 16 and 32 values in registers ----------------------------------------------
// The complex transform of the n = N/2 values z(j) = x(2j) + i x(2j+1) stays in S = n/4
// registers, and the combination of Z(k) with Z(n - k) is made for all k at once on a second
// set of registers holding Z((n - k) mod n) (see RealPost and RealPre for the formulas).

// r[i] = the values Z((n - k) mod n) for the k of register i.
template <int S>
inline void Reflect(const Z v[S], Z r[S]) {
  for (int i = 0; i < S; ++i) {
    // [x0 x3 x2 x1] of register S-1-i, lane 0 from register (S - i) mod S.
    Z t = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(v[S - 1 - i]), _MM_SHUFFLE(1, 2, 3, 0)));
    r[i] = _mm256_blend_ps(t, v[(S - i) % S], 0x03);
  }
}

// w^k = cos - i sin of 2 pi k/N for k = 0 .. n-1 (n = N/2, tq = N/4), four to a register.
template <int S>
inline void HalfTurn(const float* ct, int32_t tq, Z w[S]) {
  for (int i = 0; i < S / 2; ++i) {
    const __m128 c = _mm_loadu_ps(ct + 4 * i);                 // cos, k = 4i .. 4i+3
    const __m128 sr = _mm_loadu_ps(ct + tq - 4 * i - 3);        // sin, reversed
    const __m128 sn = _mm_shuffle_ps(sr, sr, _MM_SHUFFLE(0, 1, 2, 3));
    const Z cc = _mm256_set_m128(c, c), ss = _mm256_set_m128(sn, sn);
    // First quadrant (c, -s); the second, k + tq: (-s, -c).
    const Z lo = _mm256_permutevar8x32_ps(cc, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    const Z hi = _mm256_permutevar8x32_ps(ss, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    const Z neg = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
    w[i] = _mm256_xor_ps(_mm256_blend_ps(lo, hi, 0xAA), neg);                      // (c, -s)
    w[i + S / 2] = _mm256_xor_ps(_mm256_blend_ps(hi, lo, 0xAA), _mm256_set1_ps(-0.f));  // (-s, -c)
  }
}

inline Z ZConj(Z a) {
  return _mm256_xor_ps(a, _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f));
}

template <int S>
inline void ForwardComplexS(Z v[S], const float* ct, int32_t tq, int32_t ts) {
  if (S == 2) {
    Forward8(v[0], v[1], ct, tq, ts);
  } else {
    // As SmallVectorRowS<4>: lane-wise DFT4, twiddles w16^(j2 q), transposition, DFT4.
    const float c1 = ct[ts], s1 = ct[tq - ts], c2 = ct[2 * ts], s2 = ct[tq - 2 * ts];
    // w16^e (c - i s) for e = j2 q: e = 3 is (s1, -c1), 4 is (0, -1), 6 is (-c2, -s2), 9 is
    // (-c1, s1).
    ZDFT4(v[0], v[1], v[2], v[3]);
    v[1] = ZMul(v[1], _mm256_setr_ps(1.0f, 0.0f, c1, -s1, c2, -s2, s1, -c1));
    v[2] = ZMul(v[2], _mm256_setr_ps(1.0f, 0.0f, c2, -s2, 0.0f, -1.0f, -c2, -s2));
    v[3] = ZMul(v[3], _mm256_setr_ps(1.0f, 0.0f, s1, -c1, -c2, -s2, -c1, s1));
    ZTranspose4(v[0], v[1], v[2], v[3]);
    ZDFT4(v[0], v[1], v[2], v[3]);
  }
}

// A row of 16 in four registers: the steps of SmallVectorRowS<4> with its twiddles made from four
// table entries; X(4 k2 + q) ends in lane q of register k2, which is natural order.
template <bool Inverse>
inline void SmallVectorRow16(float* d, const float* ct, int32_t tq, int32_t ts, float scale) {
  Z v[4];
  for (int i = 0; i < 4; ++i)
    v[i] = Inverse ? ZSwap(_mm256_loadu_ps(d + 8 * i)) : _mm256_loadu_ps(d + 8 * i);
  ForwardComplexS<4>(v, ct, tq, ts);
  const Z f = _mm256_set1_ps(scale);
  for (int i = 0; i < 4; ++i) _mm256_storeu_ps(d + 8 * i, Inverse ? ZSwap(v[i]) * f : v[i]);
}

template <int S, bool Inverse>
inline void ShortRealRowS(float* d, const float* ct, float scale) {
  constexpr int32_t N = 8 * S, tq = N / 4;
  Z v[S], r[S], w[S];
  for (int i = 0; i < S; ++i) v[i] = _mm256_loadu_ps(d + 8 * i);
  HalfTurn<S>(ct, tq, w);
  const Z neg = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
  if (!Inverse) {
    ForwardComplexS<S>(v, ct, tq, 2);
    const float z0r = _mm256_cvtss_f32(v[0]);
    const float z0i = _mm256_cvtss_f32(_mm256_permute_ps(v[0], 1));
    Reflect<S>(v, r);
    const Z h = _mm256_set1_ps(0.5f);
    for (int i = 0; i < S; ++i) {
      const Z b = ZConj(r[i]);
      const Z e = (v[i] + b) * h;
      const Z o = ZNegI(v[i] - b) * h;   // (a - conj b)/(2i)
      v[i] = e + ZMul(o, w[i]);
    }
    v[0] = _mm256_blend_ps(v[0], _mm256_setr_ps(z0r + z0i, z0r - z0i, 0, 0, 0, 0, 0, 0), 0x03);
  } else {
    const float x0 = _mm256_cvtss_f32(v[0]);
    const float xh = _mm256_cvtss_f32(_mm256_permute_ps(v[0], 1));
    Reflect<S>(v, r);
    for (int i = 0; i < S; ++i) {
      const Z b = ZConj(r[i]);
      const Z e = v[i] + b, dd = v[i] - b;
      const Z o = ZMul(dd, _mm256_xor_ps(w[i], neg));   // conj(w^k) (a - conj b)
      v[i] = e - ZNegI(o);                              // e + i o
    }
    v[0] = _mm256_blend_ps(v[0], _mm256_setr_ps(x0 + xh, x0 - xh, 0, 0, 0, 0, 0, 0), 0x03);
    for (int i = 0; i < S; ++i) v[i] = ZSwap(v[i]);
    ForwardComplexS<S>(v, ct, tq, 2);
    const Z f = _mm256_set1_ps(scale);
    for (int i = 0; i < S; ++i) v[i] = ZSwap(v[i]) * f;
  }
  for (int i = 0; i < S; ++i) _mm256_storeu_ps(d + 8 * i, v[i]);
}

// The inverse real row of 16 values: the steps of ShortRealRowS<2, true> with the eight-point
// transform made inverse directly (conjugate twiddles, the four-point outputs 1 and 3 exchanged)
// instead of between two exchanges of real and imaginary parts, and with the twiddles taken from
// the five table entries by two permutations.
inline void InverseReal16(float* d, const float* ct, float scale) {
  Z v0 = _mm256_loadu_ps(d), v1 = _mm256_loadu_ps(d + 8);
  // ct[0..4] = cos(2 pi k/16), and sin(2 pi k/16) = ct[4 - k]; the masked load reads no further.
  const __m256 t = _mm256_maskload_ps(ct, _mm256_setr_epi32(-1, -1, -1, -1, -1, 0, 0, 0));
  const Z c = _mm256_permutevar8x32_ps(t, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  const Z s = _mm256_permutevar8x32_ps(t, _mm256_setr_epi32(4, 4, 3, 3, 2, 2, 1, 1));
  // Lane 0 becomes (x0 + xh, x0 - xh) from (x0, xh).
  const Z z0 = _mm256_fmadd_ps(v0, _mm256_setr_ps(1, -1, 1, -1, 1, -1, 1, -1), ZSwap(v0));
  Z v[2] = {v0, v1}, r[2];
  Reflect<2>(v, r);
  // Z(k) = e + i o with e = X(k) + conj X(8 - k) and o = conj(w^k) (X(k) - conj X(8 - k)),
  // conj(w^k) = c_k + i s_k; for k = 4..7, c_k = -s_(k-4) and s_k = c_(k-4).
  const Z b0 = ZConj(r[0]), b1 = ZConj(r[1]);
  const Z e0 = v0 + b0, d0 = v0 - b0, e1 = v1 + b1, d1 = v1 - b1;
  v0 = e0 - _mm256_fmsubadd_ps(d0, s, ZSwap(d0) * c);
  v1 = e1 - _mm256_fmaddsub_ps(d1, c, ZSwap(d1) * s);
  v0 = _mm256_blend_ps(v0, z0, 0x03);
  // The inverse eight-point transform of Forward8.
  const Z h = _mm256_set1_ps(ct[2]);   // cos and sin of 2 pi/8
  Z a = v0 + v1;
  Z b = ZMul(v0 - v1, _mm256_fmadd_ps(h, _mm256_setr_ps(0, 0, 1, 1, 0, 0, -1, 1),
                                      _mm256_setr_ps(1, 0, 0, 0, 0, 1, 0, 0)));
  Z cc = _mm256_setzero_ps(), ee = _mm256_setzero_ps();
  ZTranspose4(a, b, cc, ee);
  ZDFT4(a, b, cc, ee);
  const Z f = _mm256_set1_ps(scale);
  _mm256_storeu_ps(d, _mm256_permute2f128_ps(a, ee, 0x20) * f);
  _mm256_storeu_ps(d + 8, _mm256_permute2f128_ps(cc, b, 0x20) * f);
}

// The forward real row of 16 values: the steps of ShortRealRowS<2, false> with the twiddles
// taken as in InverseReal16 and the factor 0.5 applied once, after the combination.
inline void ForwardReal16(float* d, const float* ct) {
  Z v0 = _mm256_loadu_ps(d), v1 = _mm256_loadu_ps(d + 8);
  const __m256 t = _mm256_maskload_ps(ct, _mm256_setr_epi32(-1, -1, -1, -1, -1, 0, 0, 0));
  const Z c = _mm256_permutevar8x32_ps(t, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  const Z s = _mm256_permutevar8x32_ps(t, _mm256_setr_epi32(4, 4, 3, 3, 2, 2, 1, 1));
  // Forward8 with its twiddles (1, w8, w8^2, w8^3) made from cos 2 pi/8 = sin 2 pi/8.
  const Z h = _mm256_set1_ps(ct[2]);
  Z a = v0 + v1;
  Z b = ZMul(v0 - v1, _mm256_fmadd_ps(h, _mm256_setr_ps(0, 0, 1, -1, 0, 0, -1, -1),
                                      _mm256_setr_ps(1, 0, 0, 0, 0, -1, 0, 0)));
  Z cc = _mm256_setzero_ps(), ee = _mm256_setzero_ps();
  ZTranspose4(a, b, cc, ee);
  ZDFT4(a, b, cc, ee);
  v0 = _mm256_permute2f128_ps(a, b, 0x20);
  v1 = _mm256_permute2f128_ps(cc, ee, 0x20);
  // Lane 0 becomes (z0r + z0i, z0r - z0i).
  const Z z0 = _mm256_fmadd_ps(v0, _mm256_setr_ps(1, -1, 1, -1, 1, -1, 1, -1), ZSwap(v0));
  Z v[2] = {v0, v1}, r[2];
  Reflect<2>(v, r);
  // X(k) = (e + w^k (-i) o) / 2 with e = Z(k) + conj Z(8 - k), o = Z(k) - conj Z(8 - k) and
  // w^k = c_k - i s_k; for k = 4..7, c_k = -s_(k-4) and s_k = c_(k-4).
  const Z b0 = ZConj(r[0]), b1 = ZConj(r[1]);
  const Z e0 = v0 + b0, d0 = v0 - b0, e1 = v1 + b1, d1 = v1 - b1;
  const Z half = _mm256_set1_ps(0.5f);
  v0 = (e0 - _mm256_fmaddsub_ps(d0, s, ZSwap(d0) * c)) * half;
  v1 = (e1 - _mm256_fmsubadd_ps(d1, c, ZSwap(d1) * s)) * half;
  _mm256_storeu_ps(d, _mm256_blend_ps(v0, z0, 0x03));
  _mm256_storeu_ps(d + 8, v1);
}

constexpr bool kShortRealVector = true;
inline void ShortRealVector(int32_t kind, float* d, int32_t M, const float* ct, float scale) {
  if (M == 4) {
    if (kind == 2)
      ForwardReal16(d, ct);
    else
      InverseReal16(d, ct, scale);
  } else {
    if (kind == 2)
      ShortRealRowS<4, false>(d, ct, scale);
    else
      ShortRealRowS<4, true>(d, ct, scale);
  }
}

#ifdef FFT_WIDE
constexpr bool kWidePasses = true;
#else
constexpr bool kWidePasses = false;
#endif

constexpr bool kSmallVectorRows = true;
inline void SmallVectorRow(float* d, int32_t m, const float* ct, int32_t tq, int32_t ts,
                           bool inverse, float scale) {
  if (m == 3) {
    if (inverse)
      SmallVectorRow8<true>(d, ct, tq, ts, scale);
    else
      SmallVectorRow8<false>(d, ct, tq, ts, scale);
  } else if (m == 4) {
    if (inverse)
      SmallVectorRow16<true>(d, ct, tq, ts, scale);
    else
      SmallVectorRow16<false>(d, ct, tq, ts, scale);
  } else {
    if (inverse)
      SmallVectorRowS<8, true>(d, ct, tq, ts, scale);
    else
      SmallVectorRowS<8, false>(d, ct, tq, ts, scale);
  }
}

#include "fft/fft_radix_core.h"

#ifdef FFT_WIDE
// ---- the passes on sixteen-float registers ----------------------------------------------------
// A split block (eight real parts, then eight imaginary) fills one register, real parts in the
// low half: the additions of a butterfly do both halves at once, a product by -i or +i is an
// exchange of the halves and a multiply-add by (1, ..., 1, -1, ..., -1), and a product by a
// twiddle an exchange, a product and a multiply-add. Every value is computed by the very
// operations of Pass and FusedLastTwo (a product by +1 or -1 is exact, so the multiply-adds round
// as the additions they stand for): the bytes are the same.
#define FFT_Q_UNROLL _Pragma("GCC unroll 8")
typedef __m512 Q;

struct QW {  // a twiddle w = c - i s as (c, c) and (s, -s)
  Q c, s;
};

inline Q QLd(const float* p) { return _mm512_loadu_ps(p); }
inline void QSt(float* p, Q x) { _mm512_storeu_ps(p, x); }
// (The full-mask forms below leave nothing undefined, which GCC 12's plain forms warn about.)
inline Q QSw(Q x) { return _mm512_maskz_shuffle_f32x4(0xFFFF, x, x, _MM_SHUFFLE(1, 0, 3, 2)); }
inline Q QPM() {
  return _mm512_setr_ps(1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1);
}
inline Q QMinusI(Q a, Q t) { return _mm512_fmadd_ps(QSw(t), QPM(), a); }   // a - i t
inline Q QPlusI(Q a, Q t) { return _mm512_fnmadd_ps(QSw(t), QPM(), a); }   // a + i t
inline QW Widen(W w) {
  const Q high = _mm512_setr_ps(0, 0, 0, 0, 0, 0, 0, 0, -0.f, -0.f, -0.f, -0.f, -0.f, -0.f, -0.f, -0.f);
  const Q c = _mm512_castpd_ps(_mm512_maskz_broadcast_f64x4(0xFF, _mm256_castps_pd(w.c)));
  const Q s = _mm512_castpd_ps(_mm512_maskz_broadcast_f64x4(0xFF, _mm256_castps_pd(w.s)));
  return {c, _mm512_castsi512_ps(_mm512_xor_epi32(_mm512_castps_si512(s), _mm512_castps_si512(high)))};
}
// x w as MulW computes it.
inline Q QMulW(Q x, QW w) { return _mm512_fmadd_ps(x, w.c, _mm512_mul_ps(QSw(x), w.s)); }

inline void QDFT4(Q& a, Q& b, Q& c, Q& d) {
  const Q t0 = _mm512_add_ps(a, c), t1 = _mm512_sub_ps(a, c);
  const Q t2 = _mm512_add_ps(b, d), t3 = _mm512_sub_ps(b, d);
  a = _mm512_add_ps(t0, t2);
  c = _mm512_sub_ps(t0, t2);
  b = QMinusI(t1, t3);
  d = QPlusI(t1, t3);
}

inline void QDFT8(Q x[8]) {
  Q e0 = x[0], e1 = x[2], e2 = x[4], e3 = x[6];
  Q o0 = x[1], o1 = x[3], o2 = x[5], o3 = x[7];
  QDFT4(e0, e1, e2, e3);
  QDFT4(o0, o1, o2, o3);
  const Q h = _mm512_set1_ps(kSqrtHalf);
  // ((o1.r + o1.i) h, (o1.i - o1.r) h), and (u, v) = ((o3.i - o3.r) h, (o3.i + o3.r) h)
  const Q w1 = _mm512_mul_ps(_mm512_fmadd_ps(QSw(o1), QPM(), o1), h);
  const Q uv = _mm512_mul_ps(_mm512_fnmadd_ps(o3, QPM(), QSw(o3)), h);
  x[0] = _mm512_add_ps(e0, o0);
  x[4] = _mm512_sub_ps(e0, o0);
  x[1] = _mm512_add_ps(e1, w1);
  x[5] = _mm512_sub_ps(e1, w1);
  x[2] = QMinusI(e2, o2);
  x[6] = QPlusI(e2, o2);
  x[3] = _mm512_fmadd_ps(uv, QPM(), e3);    // (e3.r + u, e3.i - v)
  x[7] = _mm512_fnmadd_ps(uv, QPM(), e3);   // (e3.r - u, e3.i + v)
}

// A split block written as eight interleaved complex values in natural order (StoreInter).
template <bool Swap>
inline void QStoreInter(float* p, Q x) {
  // Float 2k is the real part of value k, which lane Pi(k) holds; 2k + 1 its imaginary part.
  const __m512i order = Swap ? _mm512_setr_epi32(8, 0, 9, 1, 12, 4, 13, 5, 10, 2, 11, 3, 14, 6, 15, 7)
                             : _mm512_setr_epi32(0, 8, 1, 9, 4, 12, 5, 13, 2, 10, 3, 11, 6, 14, 7, 15);
  QSt(p, _mm512_maskz_permutexvar_ps(0xFFFF, order, x));
}

// The twiddles of one run of eight offsets, as Pass makes them, widened.
template <int R>
inline void RunTwiddles(int32_t k0, int32_t step, const float* ct, int32_t tq, QW q[8]) {
  W w[8];
  Twiddles<R>(k0, step, ct, tq, w);
  for (int j = 1; j < R; ++j) q[j] = Widen(w[j]);
}

template <int R, bool Last, bool Swap>
void WidePass(float* d, int32_t groups, int32_t mb, int32_t step, const float* ct, int32_t tq,
              float* out, int qx) {
  for (int32_t k0 = 0; k0 < mb; k0 += 8) {
    QW w[8];
    RunTwiddles<R>(k0, step, ct, tq, w);
    for (int32_t g = 0; g < groups; ++g) {
      float* base = d + 2 * (int64_t(g) * R * mb + k0);
      const int64_t span = 2 * int64_t(mb);
      Q y[8];
      if (R == 8) {
        y[0] = QLd(base);
        FFT_Q_UNROLL
        for (int j = 1; j < 8; ++j) y[kRev3[j]] = QMulW(QLd(base + j * span), w[kRev3[j]]);
        QDFT8(y);
      } else {
        y[0] = QLd(base);
        y[2] = QMulW(QLd(base + span), w[2]);
        y[1] = QMulW(QLd(base + 2 * span), w[1]);
        y[3] = QMulW(QLd(base + 3 * span), w[3]);
        QDFT4(y[0], y[1], y[2], y[3]);
      }
      FFT_Q_UNROLL
      for (int q = 0; q < R; ++q) {
        if (Last)
          QStoreInter<Swap>(out + (base - d) + (q ^ qx) * span, y[q]);
        else
          QSt(base + q * span, y[q]);
      }
    }
  }
}

template <bool Swap>
void WideFusedLastTwo(float* d, int32_t n, int32_t mb, const float* ct, int32_t tq, int32_t ts,
                      float* out, bool rotate) {
  const int32_t step1 = (n / (8 * mb)) * ts, step2 = ts;
  const int qx = rotate ? 4 : 0;
  // Row r = 8g + j of the strip holds the values r mb + k0 .. r mb + k0 + kFusedStrip - 1.
  alignas(64) float strip[64 * 2 * kFusedStrip];
  constexpr int32_t kRow = 2 * kFusedStrip, kRuns = kFusedStrip / 8;
  for (int32_t k0 = 0; k0 < mb; k0 += kFusedStrip) {
    for (int r = 0; r < 64; ++r) {
      const float* src = d + 2 * (int64_t(r) * mb + k0);
      FFT_Q_UNROLL
      for (int c = 0; c < kRow; c += 16) QSt(strip + r * kRow + c, QLd(src + c));
    }
    for (int32_t run = 0; run < kRuns; ++run) {
      float* t = strip + 16 * run;
      QW w[8];
      RunTwiddles<8>(k0 + 8 * run, step1, ct, tq, w);
      for (int g = 0; g < 8; ++g) {
        float* base = t + 8 * g * kRow;
        Q y[8];
        y[0] = QLd(base);
        FFT_Q_UNROLL
        for (int j = 1; j < 8; ++j) y[kRev3[j]] = QMulW(QLd(base + j * kRow), w[kRev3[j]]);
        QDFT8(y);
        FFT_Q_UNROLL
        for (int q = 0; q < 8; ++q) QSt(base + q * kRow, y[q]);
      }
      for (int q = 0; q < 8; ++q) {
        QW v[8];
        RunTwiddles<8>(k0 + 8 * run + q * mb, step2, ct, tq, v);
        float* base = t + q * kRow;
        Q y[8];
        y[0] = QLd(base);
        FFT_Q_UNROLL
        for (int j = 1; j < 8; ++j) y[kRev3[j]] = QMulW(QLd(base + 8 * j * kRow), v[kRev3[j]]);
        QDFT8(y);
        FFT_Q_UNROLL
        for (int q2 = 0; q2 < 8; ++q2) QSt(base + 8 * q2 * kRow, y[q2]);
      }
    }
    // Strip row 8 q2 + q holds outputs q2 of the last butterflies; with rotate they go to q2 ^ 4.
    for (int r = 0; r < 64; ++r) {
      float* dst = out + 2 * (int64_t(8 * ((r >> 3) ^ qx) + (r & 7)) * mb + k0);
      FFT_Q_UNROLL
      for (int c = 0; c < kRow; c += 16) QStoreInter<Swap>(dst + c, QLd(strip + r * kRow + c));
    }
  }
}
// The leaf's tile (LeafTile): each row read into one register as a split block, the
// eight-point transforms down the rows, and the two transpositions (real and imaginary parts)
// done together, one register a destination block.
template <bool Swap, bool Scaled>
void WideLeafTile(const float* src, int64_t srcStride, float* dst, int64_t dstStride, float scale,
                  int ax) {
  // Lane l of a split block holds value Pi(l): its real part is float 2 Pi(l) of the row.
  const __m512i order = Swap ? _mm512_setr_epi32(1, 3, 9, 11, 5, 7, 13, 15, 0, 2, 8, 10, 4, 6, 12, 14)
                             : _mm512_setr_epi32(0, 2, 8, 10, 4, 6, 12, 14, 1, 3, 9, 11, 5, 7, 13, 15);
  Q x[8];
  FFT_Q_UNROLL
  for (int a = 0; a < 8; ++a) x[a] = _mm512_maskz_permutexvar_ps(0xFFFF, order, QLd(src + (a ^ ax) * srcStride));
  if (Scaled) {
    const Q f = _mm512_set1_ps(scale);
    FFT_Q_UNROLL
    for (int a = 0; a < 8; ++a) x[a] = _mm512_mul_ps(x[a], f);
  }
  QDFT8(x);
  // Transpose8 on both halves at once; its last step takes 128-bit pieces from two registers.
  Q t[8];
  FFT_Q_UNROLL
  for (int j = 0; j < 8; ++j) t[j] = x[kPi[j]];
  Q p[8], u[8];
  FFT_Q_UNROLL
  for (int j = 0; j < 8; j += 2) {
    p[j] = _mm512_maskz_unpacklo_ps(0xFFFF, t[j], t[j + 1]);
    p[j + 1] = _mm512_maskz_unpackhi_ps(0xFFFF, t[j], t[j + 1]);
  }
  FFT_Q_UNROLL
  for (int j = 0; j < 8; j += 4) {
    u[j] = _mm512_maskz_shuffle_ps(0xFFFF, p[j], p[j + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[j + 1] = _mm512_maskz_shuffle_ps(0xFFFF, p[j], p[j + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[j + 2] = _mm512_maskz_shuffle_ps(0xFFFF, p[j + 1], p[j + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[j + 3] = _mm512_maskz_shuffle_ps(0xFFFF, p[j + 1], p[j + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
  const __m512i lo = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
  const __m512i hi = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  FFT_Q_UNROLL
  for (int l = 0; l < 4; ++l) {
    t[l] = _mm512_maskz_permutex2var_ps(0xFFFF, u[l], lo, u[l + 4]);
    t[l + 4] = _mm512_maskz_permutex2var_ps(0xFFFF, u[l], hi, u[l + 4]);
  }
  FFT_Q_UNROLL
  for (int l = 0; l < 8; ++l) QSt(dst + kRev3[kPi[l]] * dstStride, t[l]);
}

#undef FFT_Q_UNROLL
#endif  // FFT_WIDE

}  // namespace

void FFT_X86_NAME(_FFTRows)(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable) {
  RowsBody(kind, data, M, rows, cosTable);
}

void FFT_X86_NAME(_FFTRowOut)(int32_t kind, const float* src, float* dst, float* work, int32_t M,
                    bool rotateIn, bool rotateOut, const float* cosTable) {
  ComplexRowOut(src, dst, work, M, cosTable, kind == 1, float(1.0 / double(int32_t(1) << M)),
                rotateIn, rotateOut);
}

void FFT_X86_NAME(_FFTColumns)(int32_t kind, float* image, int64_t rowStride, int32_t M, int32_t blocks,
                    bool rotateIn,
                      bool rotateOut, float* work, const float* cosTable) {
  ColumnStrip(image, rowStride, M, cosTable, kind == 1, float(1.0 / double(int32_t(1) << M)),
              rotateIn, rotateOut, work, blocks);
}

