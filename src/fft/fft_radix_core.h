// The body of the single-precision kernels, written once against a small vector vocabulary and
// compiled twice: with portable eight-float vectors (fft_kernels.cpp) and with AVX2 and FMA
// (fft_kernels_avx2.cpp). The including file opens an anonymous namespace and defines, before
// including this text:
//   V                         eight floats, with + - * elementwise
//   V Ld(const float*), void St(float*, V), V Set1(float)       unaligned load and store
//   V Fma(a, b, c) = a*b + c, V Fms(a, b, c) = a*b - c
//   void Deint(V a, V b, V* even, V* odd)   the even and odd floats of a then b, lane order Pi
//   void Inter(V even, V odd, V* a, V* b)   the inverse of Deint
//   V PermPi(V)   out[l] = in[Pi(l)]        V RevPi(V)   out[l] = in[7 - Pi(l)]
//   V Rev(V)      out[l] = in[7 - l]        void Transpose8(V r[8])
//   bool kSmallVectorRows, SmallVectorRow(d, m, ct, tq, ts, inverse, scale)
//                 a build's own rows of 8, 16 and 32 values, used when kSmallVectorRows is true
//   bool kWidePasses  the leaf runs as WideLeafTile, and the radix-4 and radix-8 passes of long
//                 rows as WidePass and WideFusedLastTwo, which the build defines after this
//                 text (same arguments, same arithmetic)
//   bool kShortRealVector, ShortRealVector(kind, d, M, ct, scale)
//                 likewise for real rows of 16 and 32 values
// where Pi = (0 1 4 5 2 3 6 7) is the lane order the in-lane shuffles of Deint produce.
//
// The transform of one row of n = 2^m complex values is decimation in time: the input is read in
// bit-reversed order by the first pass, which also does the first three radix-2 levels as one
// radix-8 butterfly ("the leaf"), and radix-4 and radix-8 passes follow. Between passes the row is
// held in blocks of eight complex values, eight real parts (lane order Pi) then eight imaginary
// parts, so that the passes need no shuffles; the last pass writes the natural interleaved layout.
// The inverse transform is the forward one with real and imaginary parts exchanged on the way in
// and out. Twiddle factors come from the quarter-wave cosine table: cos directly, sin at the
// complementary index (the first octant or quadrant only), the higher powers by products; the
// last pass reads them contiguously, the others gather them once per eight butterflies and reuse
// them across all groups.

#define FFT_INLINE inline __attribute__((always_inline))
#define FFT_UNROLL _Pragma("GCC unroll 8")

struct C {  // eight complex values, split
  V r, i;
};
struct W {  // eight twiddle factors w = c - i s
  V c, s;
};

constexpr int kPi[8] = {0, 1, 4, 5, 2, 3, 6, 7};
constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr float kSqrtHalf = 0.70710677f;

FFT_INLINE C operator+(C a, C b) { return {a.r + b.r, a.i + b.i}; }
FFT_INLINE C operator-(C a, C b) { return {a.r - b.r, a.i - b.i}; }

// x times w.
FFT_INLINE C MulW(C x, W w) { return {Fma(x.r, w.c, x.i * w.s), Fms(x.i, w.c, x.r * w.s)}; }
// a times b (both twiddles).
FFT_INLINE W MulWW(W a, W b) { return {Fms(a.c, b.c, a.s * b.s), Fma(a.c, b.s, a.s * b.c)}; }

// Eight interleaved complex values at p, lanes in Pi order; Swap exchanges real and imaginary.
template <bool Swap>
FFT_INLINE C LoadInter(const float* p) {
  C x;
  if (Swap)
    Deint(Ld(p), Ld(p + 8), &x.i, &x.r);
  else
    Deint(Ld(p), Ld(p + 8), &x.r, &x.i);
  return x;
}
template <bool Swap>
FFT_INLINE void StoreInter(float* p, C x) {
  V a, b;
  if (Swap)
    Inter(x.i, x.r, &a, &b);
  else
    Inter(x.r, x.i, &a, &b);
  St(p, a);
  St(p + 8, b);
}
FFT_INLINE C LoadSplit(const float* p) { return {Ld(p), Ld(p + 8)}; }
FFT_INLINE void StoreSplit(float* p, C x) {
  St(p, x.r);
  St(p + 8, x.i);
}

// Four-point forward DFT of (a, b, c, d) in natural order, in place.
FFT_INLINE void DFT4(C& a, C& b, C& c, C& d) {
  C t0 = a + c, t1 = a - c, t2 = b + d, t3 = b - d;
  a = t0 + t2;
  c = t0 - t2;
  b = {t1.r + t3.i, t1.i - t3.r};  // t1 - i t3
  d = {t1.r - t3.i, t1.i + t3.r};  // t1 + i t3
}

// Eight-point forward DFT, natural order in and out, in place.
FFT_INLINE void DFT8(C x[8]) {
  C e0 = x[0], e1 = x[2], e2 = x[4], e3 = x[6];
  C o0 = x[1], o1 = x[3], o2 = x[5], o3 = x[7];
  DFT4(e0, e1, e2, e3);
  DFT4(o0, o1, o2, o3);
  const V h = Set1(kSqrtHalf);
  C w1 = {(o1.r + o1.i) * h, (o1.i - o1.r) * h};  // e^(-i pi/4) o1
  V u = (o3.i - o3.r) * h, v = (o3.i + o3.r) * h;  // e^(-3i pi/4) o3 = (u, -v)
  x[0] = e0 + o0;
  x[4] = e0 - o0;
  x[1] = e1 + w1;
  x[5] = e1 - w1;
  x[2] = {e2.r + o2.i, e2.i - o2.r};  // e2 - i o2
  x[6] = {e2.r - o2.i, e2.i + o2.r};
  x[3] = {e3.r + u, e3.i - v};
  x[7] = {e3.r - u, e3.i + v};
}

// ---- scalar helpers ---------------------------------------------------------------------------

struct Cs {
  float r, i;
};

// Eight-point forward DFT of scalars, natural order, in place.
FFT_INLINE void DFT8s(Cs x[8]) {
  auto add = [](Cs a, Cs b) { return Cs{a.r + b.r, a.i + b.i}; };
  auto sub = [](Cs a, Cs b) { return Cs{a.r - b.r, a.i - b.i}; };
  auto dft4 = [&](Cs& a, Cs& b, Cs& c, Cs& d) {
    Cs t0 = add(a, c), t1 = sub(a, c), t2 = add(b, d), t3 = sub(b, d);
    a = add(t0, t2);
    c = sub(t0, t2);
    b = {t1.r + t3.i, t1.i - t3.r};
    d = {t1.r - t3.i, t1.i + t3.r};
  };
  Cs e0 = x[0], e1 = x[2], e2 = x[4], e3 = x[6];
  Cs o0 = x[1], o1 = x[3], o2 = x[5], o3 = x[7];
  dft4(e0, e1, e2, e3);
  dft4(o0, o1, o2, o3);
  const float h = kSqrtHalf;
  Cs w1 = {(o1.r + o1.i) * h, (o1.i - o1.r) * h};
  float u = (o3.i - o3.r) * h, v = (o3.i + o3.r) * h;
  x[0] = add(e0, o0);
  x[4] = sub(e0, o0);
  x[1] = add(e1, w1);
  x[5] = sub(e1, w1);
  x[2] = {e2.r + o2.i, e2.i - o2.r};
  x[6] = {e2.r - o2.i, e2.i + o2.r};
  x[3] = {e3.r + u, e3.i - v};
  x[7] = {e3.r - u, e3.i + v};
}

// Rows of 8, 16 and 32 complex values: eight-point DFTs of the R = n/8 decimated sequences
// x(p + tR), then (for R > 1) one radix-R combination X(k + 8q) = sum_p w^(pk) w_R^(pq) D_p(k).
template <int32_t R, bool inverse>
FFT_INLINE void SmallRowR(float* d, const float* ct, int32_t tq, int32_t ts, float scale) {
  const int32_t n = 8 * R;
  const int re = inverse ? 1 : 0, im = 1 - re;   // the inverse exchanges the two parts
  Cs sub[R][8];
  for (int32_t p = 0; p < R; ++p) {
    for (int32_t t = 0; t < 8; ++t) sub[p][t] = {d[2 * (p + t * R) + re], d[2 * (p + t * R) + im]};
    DFT8s(sub[p]);
  }
  if (R > 1) {
    // cos and sin of 2 pi e/n for the whole circle, a quadrant at a time.
    float wc[n], ws[n];
    const int32_t qn = n / 4;
    for (int32_t e = 0; e < qn; ++e) {
      const float c = ct[e * ts], s = ct[tq - e * ts];
      wc[e] = c;
      ws[e] = s;
      wc[e + qn] = -s;
      ws[e + qn] = c;
      wc[e + 2 * qn] = -c;
      ws[e + 2 * qn] = -s;
      wc[e + 3 * qn] = s;
      ws[e + 3 * qn] = -c;
    }
    for (int32_t k = 1; k < 8; ++k)
      for (int32_t p = 1; p < R; ++p) {
        const float c = wc[p * k], s = ws[p * k];
        Cs y = sub[p][k];
        sub[p][k] = {y.r * c + y.i * s, y.i * c - y.r * s};
      }
  }
  Cs out[n];
  for (int32_t k = 0; k < 8; ++k) {
    if (R == 1) {
      out[k] = sub[0][k];
    } else if (R == 2) {
      Cs a = sub[0][k], b = sub[1][k];
      out[k] = {a.r + b.r, a.i + b.i};
      out[k + 8] = {a.r - b.r, a.i - b.i};
    } else {
      Cs a = sub[0][k], b = sub[1][k], c = sub[2][k], e = sub[3][k];
      Cs t0 = {a.r + c.r, a.i + c.i}, t1 = {a.r - c.r, a.i - c.i};
      Cs t2 = {b.r + e.r, b.i + e.i}, t3 = {b.r - e.r, b.i - e.i};
      out[k] = {t0.r + t2.r, t0.i + t2.i};
      out[k + 16] = {t0.r - t2.r, t0.i - t2.i};
      out[k + 8] = {t1.r + t3.i, t1.i - t3.r};
      out[k + 24] = {t1.r - t3.i, t1.i + t3.r};
    }
  }
  for (int32_t j = 0; j < n; ++j) {
    if (inverse) {
      d[2 * j] = out[j].i * scale;
      d[2 * j + 1] = out[j].r * scale;
    } else {
      d[2 * j] = out[j].r;
      d[2 * j + 1] = out[j].i;
    }
  }
}

inline void SmallRow(float* d, int32_t m, const float* ct, int32_t tq, int32_t ts, bool inverse,
                     float scale) {
  if (kSmallVectorRows) {
    SmallVectorRow(d, m, ct, tq, ts, inverse, scale);
    return;
  }
  if (inverse) {
    if (m == 3)
      SmallRowR<1, true>(d, ct, tq, ts, scale);
    else if (m == 4)
      SmallRowR<2, true>(d, ct, tq, ts, scale);
    else
      SmallRowR<4, true>(d, ct, tq, ts, scale);
  } else {
    if (m == 3)
      SmallRowR<1, false>(d, ct, tq, ts, scale);
    else if (m == 4)
      SmallRowR<2, false>(d, ct, tq, ts, scale);
    else
      SmallRowR<4, false>(d, ct, tq, ts, scale);
  }
}

// ---- the leaf: bit reversal fused with the first three levels ----------------------------------
// With n = 2^m and index a*(n/8) + 8b + c (a, c of 3 bits), the eight values of column c of tile
// b (rows a) form one eight-point DFT whose outputs belong to row rev(c) of tile rev(b). Reads
// interleaved rows of `src` (stride srcStride floats), writes split blocks to `dst`.
// With ax = 4 the rows a and a + 4 trade places: the row is read rotated by half its length.
template <bool Swap, bool Scaled>
void WideLeafTile(const float* src, int64_t srcStride, float* dst, int64_t dstStride, float scale,
                  int ax);

template <bool Swap, bool Scaled>
FFT_INLINE void LeafTile(const float* src, int64_t srcStride, float* dst, int64_t dstStride,
                         float scale, int ax = 0) {
  if constexpr (kWidePasses) {
    WideLeafTile<Swap, Scaled>(src, srcStride, dst, dstStride, scale, ax);
    return;
  }
  C x[8];
  FFT_UNROLL
  for (int a = 0; a < 8; ++a) x[a] = LoadInter<Swap>(src + (a ^ ax) * srcStride);
  if (Scaled) {
    const V f = Set1(scale);
    FFT_UNROLL
    for (int a = 0; a < 8; ++a) x[a] = {x[a].r * f, x[a].i * f};
  }
  DFT8(x);
  // Transposed, t[l] holds in lane j output Pi(j) of column c = Pi(l): the real (then the
  // imaginary) half of a block in split layout, for row rev(c) of the destination tile.
  V t[8];
  FFT_UNROLL
  for (int j = 0; j < 8; ++j) t[j] = x[kPi[j]].r;
  Transpose8(t);
  FFT_UNROLL
  for (int l = 0; l < 8; ++l) St(dst + kRev3[kPi[l]] * dstStride, t[l]);
  FFT_UNROLL
  for (int j = 0; j < 8; ++j) t[j] = x[kPi[j]].i;
  Transpose8(t);
  FFT_UNROLL
  for (int l = 0; l < 8; ++l) St(dst + kRev3[kPi[l]] * dstStride + 8, t[l]);
}

// b (of `bits` bits, at most 16) with its bits in reverse order.
FFT_INLINE int32_t TileReverse(int32_t b, int32_t bits) {
  const uint32_t r16 = (uint32_t(BRcnt[b & 0xFF]) << 8) | BRcnt[(b >> 8) & 0xFF];
  return int32_t(r16 >> (16 - bits));
}

// The leaf of a row longer than the caches, in sets of tiles: with tile b = (hi, mid, lo), hi
// and lo of T bits, the 2^(2T) tiles of one mid go to the tiles of mid' = rev(mid), and the
// reverse. Both sets are read through LeafTile into buffers, tile by tile in runs of 2^T
// neighbours, and written back in such runs, so that the row is met a few cache lines at a time
// instead of one line of each of eight rows in bit-reversed order.
template <bool Swap, bool Scaled, int T>
inline void LeafSets(float* d, int32_t m, float scale) {
  const int32_t n = int32_t(1) << m;
  const int64_t stride = 2 * int64_t(n / 8);
  const int32_t bits = m - 6, midBits = bits - 2 * T;
  constexpr int32_t kSide = 1 << T, kSet = kSide * kSide;
  alignas(64) float bufA[kSet * 128], bufB[kSet * 128];
  auto tileOf = [&](int32_t hi, int32_t mid, int32_t lo) {
    return (hi << (bits - T)) | (mid << T) | lo;
  };
  // Tiles of set `mid` through the leaf into `buf`, slot (hi', lo') of their destination.
  auto readSet = [&](int32_t mid, float* buf) {
    for (int32_t hi = 0; hi < kSide; ++hi)
      for (int32_t lo = 0; lo < kSide; ++lo) {
        const int32_t slot = (TileReverse(lo, T) << T) | TileReverse(hi, T);
        LeafTile<Swap, Scaled>(d + 16 * int64_t(tileOf(hi, mid, lo)), stride, buf + 128 * slot, 16,
                               scale);
      }
  };
  auto writeSet = [&](int32_t mid, const float* buf) {
    for (int32_t hi = 0; hi < kSide; ++hi)
      for (int a = 0; a < 8; ++a) {
        float* row = d + a * stride + 16 * int64_t(tileOf(hi, mid, 0));
        FFT_UNROLL
        for (int32_t lo = 0; lo < kSide; ++lo)
          StoreSplit(row + 16 * lo, LoadSplit(buf + 128 * (hi * kSide + lo) + 16 * a));
      }
  };
  for (int32_t mid = 0; mid < (1 << midBits); ++mid) {
    const int32_t rmid = TileReverse(mid, midBits);
    if (rmid < mid) continue;
    readSet(mid, bufA);
    if (rmid != mid) {
      readSet(rmid, bufB);
      writeSet(mid, bufB);
    }
    writeSet(rmid, bufA);
  }
}

// Rows from this length (log2), 1 MB and more, which the second-level cache no longer holds,
// take the leaf in sets (LeafSets, 64 KB of buffers on the stack); on shorter ones it measured
// no faster.
constexpr int32_t kLeafSetsFrom = 17;

template <bool Swap, bool Scaled>
inline void Leaf(float* d, int32_t m, float scale) {
  if (m >= kLeafSetsFrom) {
    LeafSets<Swap, Scaled, 3>(d, m, scale);
    return;
  }
  const int32_t n = int32_t(1) << m;
  const int64_t stride = 2 * int64_t(n / 8);   // floats from row a to row a + 1 of a tile
  const int32_t bits = m - 6, tiles = int32_t(1) << bits;
  alignas(32) float temp[128];
  for (int32_t b = 0; b < tiles; ++b) {
    int32_t rb = TileReverse(b, bits);
    if (rb < b) continue;
    float* tb = d + 16 * int64_t(b);
    if (rb == b) {
      LeafTile<Swap, Scaled>(tb, stride, tb, stride, scale);
    } else {
      float* tr = d + 16 * int64_t(rb);
      LeafTile<Swap, Scaled>(tb, stride, temp, 16, scale);
      LeafTile<Swap, Scaled>(tr, stride, tb, stride, scale);
      FFT_UNROLL
      for (int a = 0; a < 8; ++a) StoreSplit(tr + a * stride, LoadSplit(temp + 16 * a));
    }
  }
}

// The leaf out of place: reads the row at src (value j from (j + n/2) mod n when ax = 4) and
// writes the split blocks to work, which must not overlap src.
template <bool Swap, bool Scaled>
inline void LeafOut(const float* src, float* work, int32_t m, float scale, int ax) {
  const int32_t n = int32_t(1) << m;
  const int64_t stride = 2 * int64_t(n / 8);
  const int32_t bits = m - 6, tiles = int32_t(1) << bits;
  for (int32_t b = 0; b < tiles; ++b) {
    int32_t rb = TileReverse(b, bits);
    LeafTile<Swap, Scaled>(src + 16 * int64_t(b), stride, work + 16 * int64_t(rb), stride, scale,
                           ax);
  }
}

// ---- twiddles ---------------------------------------------------------------------------------
// w^(e) for e = (k0 + Pi(l)) * step, l = 0..7, in lane order Pi; step counts table entries.
FFT_INLINE W TwiddleRun(int32_t k0, int32_t step, const float* ct, int32_t tq) {
  if (step == 1) return {PermPi(Ld(ct + k0)), RevPi(Ld(ct + tq - k0 - 7))};
  V c, s, unused;
  if (step == 2) {
    Deint(Ld(ct + 2 * k0), Ld(ct + 2 * k0 + 8), &c, &unused);
    Deint(Ld(ct + tq - 2 * k0 - 15), Ld(ct + tq - 2 * k0 - 7), &unused, &s);
    return {c, Rev(s)};
  }
  alignas(32) float cs[8], ss[8];
  for (int l = 0; l < 8; ++l) {
    int32_t e = (k0 + kPi[l]) * step;
    cs[l] = ct[e];
    ss[l] = ct[tq - e];
  }
  return {Ld(cs), Ld(ss)};
}

// w[j] = w^j for j = 1 to R - 1 of the run at k0 (TwiddleRun), the powers by products: what a
// radix-R butterfly multiplies its inputs by.
template <int R>
FFT_INLINE void Twiddles(int32_t k0, int32_t step, const float* ct, int32_t tq, W w[8]) {
  w[1] = TwiddleRun(k0, step, ct, tq);
  w[2] = MulWW(w[1], w[1]);
  w[3] = MulWW(w[2], w[1]);
  if (R == 8) {
    w[4] = MulWW(w[2], w[2]);
    w[5] = MulWW(w[4], w[1]);
    w[6] = MulWW(w[4], w[2]);
    w[7] = MulWW(w[4], w[3]);
  }
}

// ---- radix-4 and radix-8 passes -----------------------------------------------------------------
// Combines blocks of mb values into blocks of R*mb for `groups` groups from d: for each offset
// k < mb and group g, the R values at g*R*mb + k + j*mb (j = 0..R-1, holding the sub-transform
// rev(j)) are multiplied by w_(R mb)^(rev(j) k) and transformed. `step` is the table step of one
// unit of k (the row length over R*mb, times the table step of one unit of the row's length).
// The last pass (one group) writes its interleaved result to `out` at the same offsets, the
// R outputs of a butterfly exchanged as q -> q ^ qx (qx = R/2 rotates the row by half).
template <int R, bool Last, bool Swap>
void WidePass(float* d, int32_t groups, int32_t mb, int32_t step, const float* ct, int32_t tq,
              float* out, int qx);
template <bool Swap>
void WideFusedLastTwo(float* d, int32_t n, int32_t mb, const float* ct, int32_t tq, int32_t ts,
                      float* out, bool rotate);
// Values per row of the strips in which the fused last two passes work (FusedLastTwo): eight
// cache lines.
constexpr int32_t kFusedStrip = 64;

template <int R, bool Last, bool Swap>
inline void Pass(float* d, int32_t groups, int32_t mb, int32_t step, const float* ct, int32_t tq,
                 float* out, int qx) {
  for (int32_t k0 = 0; k0 < mb; k0 += 8) {
    W w[8];
    Twiddles<R>(k0, step, ct, tq, w);
    for (int32_t g = 0; g < groups; ++g) {
      float* base = d + 2 * (int64_t(g) * R * mb + k0);
      const int64_t span = 2 * int64_t(mb);
      C y[8];
      if (R == 8) {
        y[0] = LoadSplit(base);
        FFT_UNROLL
        for (int j = 1; j < 8; ++j) y[kRev3[j]] = MulW(LoadSplit(base + j * span), w[kRev3[j]]);
        DFT8(y);
      } else {
        y[0] = LoadSplit(base);
        y[2] = MulW(LoadSplit(base + span), w[2]);
        y[1] = MulW(LoadSplit(base + 2 * span), w[1]);
        y[3] = MulW(LoadSplit(base + 3 * span), w[3]);
        DFT4(y[0], y[1], y[2], y[3]);
      }
      FFT_UNROLL
      for (int q = 0; q < R; ++q) {
        if (Last)
          StoreInter<Swap>(out + (base - d) + (q ^ qx) * span, y[q]);
        else
          StoreSplit(base + q * span, y[q]);
      }
    }
  }
}

// The last two passes of a long row, both radix 8, fused: the 64 values k + r mb (r = 8g + j,
// g, j = 0..7, mb = n/64) are closed under both, so one sweep over the row does them instead of
// two. The row is taken as 64 rows of mb values: a strip of kFusedStrip values from each is
// copied into a buffer, goes through the second-last pass (row 8g + j is input j of group g)
// and the last pass (input j of butterfly q is row 8j + q, its output q2 row 8 q2 + q) there,
// and is written out. Strips of several cache lines a row keep the 64 streams of this power-of-
// two stride from fighting over the cache sets they share. The same arithmetic as the two passes
// one after the other; `out` as for the last pass (d itself is fine: a strip is written only
// where it was read).
template <bool Swap>
inline void FusedLastTwo(float* d, int32_t n, int32_t mb, const float* ct, int32_t tq, int32_t ts,
                         float* out, bool rotate) {
  const int32_t step1 = (n / (8 * mb)) * ts, step2 = ts;
  const int qx = rotate ? 4 : 0;
  constexpr int32_t kRow = 2 * kFusedStrip, kRuns = kFusedStrip / 8;
  alignas(64) float strip[64 * kRow];
  for (int32_t k0 = 0; k0 < mb; k0 += kFusedStrip) {
    for (int r = 0; r < 64; ++r) {
      const float* src = d + 2 * (int64_t(r) * mb + k0);
      FFT_UNROLL
      for (int c = 0; c < kRow; c += 8) St(strip + r * kRow + c, Ld(src + c));
    }
    for (int32_t run = 0; run < kRuns; ++run) {
      float* t = strip + 16 * run;
      W w[8];
      Twiddles<8>(k0 + 8 * run, step1, ct, tq, w);
      for (int g = 0; g < 8; ++g) {
        float* base = t + 8 * g * kRow;
        C y[8];
        y[0] = LoadSplit(base);
        FFT_UNROLL
        for (int j = 1; j < 8; ++j) y[kRev3[j]] = MulW(LoadSplit(base + j * kRow), w[kRev3[j]]);
        DFT8(y);
        FFT_UNROLL
        for (int q = 0; q < 8; ++q) StoreSplit(base + q * kRow, y[q]);
      }
      for (int q = 0; q < 8; ++q) {
        W v[8];
        Twiddles<8>(k0 + 8 * run + q * mb, step2, ct, tq, v);
        float* base = t + q * kRow;
        C y[8];
        y[0] = LoadSplit(base);
        FFT_UNROLL
        for (int j = 1; j < 8; ++j) y[kRev3[j]] = MulW(LoadSplit(base + 8 * j * kRow), v[kRev3[j]]);
        DFT8(y);
        FFT_UNROLL
        for (int q2 = 0; q2 < 8; ++q2) StoreSplit(base + 8 * q2 * kRow, y[q2]);
      }
    }
    for (int r = 0; r < 64; ++r) {
      float* dst = out + 2 * (int64_t(8 * ((r >> 3) ^ qx) + (r & 7)) * mb + k0);
      FFT_UNROLL
      for (int c = 0; c < kRow; c += 16) StoreInter<Swap>(dst + c, LoadSplit(strip + r * kRow + c));
    }
  }
}

// Values per block for the passes that stay within a block: the first passes, whose groups are
// no longer than this, run block by block while the block is in cache, and only the later ones
// sweep the whole row. Rows of up to 2^13 values are one block. The size that measured fastest
// depends on the row: blocks of 2^12 (32 KB, within the first-level cache) for rows of 2^14,
// 2^15, 2^17 and 2^18 (the last two rows end in the fused pair), 2^13 otherwise. The order of
// the butterflies changes, their arithmetic does not.
inline int32_t PassBlock(int32_t m) {
  return m == 14 || m == 15 || m == 17 || m == 18 ? 1 << 12 : 1 << 13;
}

// Rows from this length (log2) run the build's wide passes, when it has them: on shorter rows,
// which stay in the caches, the exchanges of halves they need cost more than they save.
constexpr int32_t kWideFrom = 17;

template <int R, bool Last, bool Swap>
inline void AnyPass(bool wide, float* d, int32_t groups, int32_t mb, int32_t step, const float* ct,
                    int32_t tq, float* out, int qx) {
  if constexpr (kWidePasses) {
    if (wide) {
      WidePass<R, Last, Swap>(d, groups, mb, step, ct, tq, out, qx);
      return;
    }
  }
  Pass<R, Last, Swap>(d, groups, mb, step, ct, tq, out, qx);
}

// One pass over `groups` groups of R*mb values from d, in a row of n values.
template <bool Swap>
inline void RunPass(float* d, int32_t n, int32_t groups, int32_t R, int32_t mb, bool last,
                    const float* ct, int32_t tq, int32_t ts, float* out, bool rotate, bool wide) {
  const int32_t step = (n / (R * mb)) * ts;
  if (R == 4) {
    if (last)
      AnyPass<4, true, Swap>(wide, d, groups, mb, step, ct, tq, out, rotate ? 2 : 0);
    else
      AnyPass<4, false, Swap>(wide, d, groups, mb, step, ct, tq, d, 0);
  } else {
    if (last)
      AnyPass<8, true, Swap>(wide, d, groups, mb, step, ct, tq, out, rotate ? 4 : 0);
    else
      AnyPass<8, false, Swap>(wide, d, groups, mb, step, ct, tq, d, 0);
  }
}

// Forward (or, with Swap, unscaled inverse) transform of one row of 2^m complex values, m >= 6,
// after the leaf: radix-4 passes first so that (m - 3) = 2*f + 3*e, then radix-8 passes. The
// last pass writes to `out` (d itself, or another row), rotated by half a row when `rotate`.
template <bool Swap>
inline void Passes(float* d, int32_t m, const float* ct, int32_t tq, int32_t ts, float* out,
                   bool rotate) {
  const int32_t n = int32_t(1) << m;
  const bool wide = kWidePasses && m >= kWideFrom;
  int32_t radix[8], count = 0;
  int32_t rest = m - 3;
  for (int32_t fours = (rest % 3 == 1) ? 2 : (rest % 3 == 2) ? 1 : 0; fours > 0; --fours) {
    radix[count++] = 4;
    rest -= 2;
  }
  for (; rest > 0; rest -= 3) radix[count++] = 8;
  int32_t p = 0, mb = 8;
  const int32_t block = PassBlock(m);
  const bool blocked = n > (1 << 13);
  if (blocked) {
    int32_t local = 0, lmb = 8;
    while (local < count && radix[local] * lmb <= block) lmb *= radix[local++];
    if (local > 1) {
      for (int64_t b0 = 0; b0 < n; b0 += block) {
        int32_t bmb = 8;
        for (int32_t q = 0; q < local; ++q) {
          RunPass<Swap>(d + 2 * b0, n, block / (radix[q] * bmb), radix[q], bmb, false, ct,
                        tq, ts, nullptr, false, wide);
          bmb *= radix[q];
        }
      }
      p = local;
      mb = lmb;
    }
  }
  for (; p < count; ++p) {
    if (p == count - 2 && blocked && radix[p] == 8 && radix[p + 1] == 8) {
      if constexpr (kWidePasses) {
        if (wide) {
          WideFusedLastTwo<Swap>(d, n, mb, ct, tq, ts, out, rotate);
          break;
        }
      }
      FusedLastTwo<Swap>(d, n, mb, ct, tq, ts, out, rotate);
      break;
    }
    RunPass<Swap>(d, n, n / (radix[p] * mb), radix[p], mb, p == count - 1, ct, tq, ts, out,
                  rotate, wide);
    mb *= radix[p];
  }
}

// One complex row of 2^m values: forward, or inverse scaled by `scale`.
inline void ComplexRow(float* d, int32_t m, const float* ct, int32_t tq, int32_t ts, bool inverse,
                       float scale) {
  if (m < 6) {
    SmallRow(d, m, ct, tq, ts, inverse, inverse ? scale : 1.0f);
    return;
  }
  if (inverse) {
    if (scale != 1.0f)
      Leaf<true, true>(d, m, scale);
    else
      Leaf<true, false>(d, m, scale);
    Passes<true>(d, m, ct, tq, ts, d, false);
  } else {
    Leaf<false, false>(d, m, 1.0f);
    Passes<false>(d, m, ct, tq, ts, d, false);
  }
}

// One complex row of 2^m values, m >= 6, from src to dst (src itself or a row apart from work)
// through `work` (2^(m+1) floats apart from both): forward, or inverse scaled by `scale`. With
// rotateIn value j is taken from (j + n/2) mod n, with rotateOut value k is stored at
// (k + n/2) mod n. src and dst are touched only through Ld and St, so they need no alignment.
inline void ComplexRowOut(const float* src, float* dst, float* work, int32_t m, const float* ct,
                          bool inverse, float scale, bool rotateIn, bool rotateOut) {
  const int32_t tq = (int32_t(1) << m) / 4;
  const int ax = rotateIn ? 4 : 0;
  if (inverse) {
    LeafOut<true, true>(src, work, m, scale, ax);
    Passes<true>(work, m, ct, tq, 1, dst, rotateOut);
  } else {
    LeafOut<false, false>(src, work, m, 1.0f, ax);
    Passes<false>(work, m, ct, tq, 1, dst, rotateOut);
  }
}

// Columns of a square image of 2^m x 2^m complex values (m >= 6), 8 * blocks of them from
// column `col` of `image`; rows lie rowStride floats apart. The columns are gathered into `work`
// (8 * blocks rows of 2^(m+1) floats), transformed there like rows (forward, or inverse scaled
// by `scale`) and scattered back; with rotateIn row r is read from row (r + n/2) mod n, with
// rotateOut written to row (r + n/2) mod n. The image is touched only through Ld and St.
inline void ColumnStrip(float* image, int64_t rowStride, int32_t m, const float* ct, bool inverse,
                        float scale, bool rotateIn, bool rotateOut, float* work, int32_t blocks) {
  const int32_t n = int32_t(1) << m;
  const int64_t wrow = 2 * int64_t(n);
  const int32_t mask = n - 1, inShift = rotateIn ? n / 2 : 0, outShift = rotateOut ? n / 2 : 0;
  for (int32_t r0 = 0; r0 < n; r0 += 8) {
    // The strided reads wait on memory: ask for the rows two steps ahead meanwhile.
    if (r0 + 16 < n)
      for (int a = 0; a < 8; ++a) {
        const char* p = reinterpret_cast<const char*>(
            image + int64_t((r0 + 16 + a + inShift) & mask) * rowStride);
        for (int32_t b = 0; b < 64 * blocks + 64; b += 64) __builtin_prefetch(p + b);
      }
    for (int32_t blk = 0; blk < blocks; ++blk) {
      V re[8], im[8];
      // Rows in lane order Pi, so that after the transposition each column's lanes are in Pi
      // order as Inter expects.
      FFT_UNROLL
      for (int a = 0; a < 8; ++a) {
        const float* p = image + int64_t((r0 + kPi[a] + inShift) & mask) * rowStride + 16 * blk;
        Deint(Ld(p), Ld(p + 8), &re[a], &im[a]);
      }
      Transpose8(re);
      Transpose8(im);
      FFT_UNROLL
      for (int l = 0; l < 8; ++l) {
        V a, b;
        Inter(re[l], im[l], &a, &b);
        float* q = work + (8 * blk + kPi[l]) * wrow + 2 * int64_t(r0);
        St(q, a);
        St(q + 8, b);
      }
    }
  }
  for (int32_t k = 0; k < 8 * blocks; ++k)
    ComplexRow(work + k * wrow, m, ct, n / 4, 1, inverse, scale);
  for (int32_t r0 = 0; r0 < n; r0 += 8) {
    for (int32_t blk = 0; blk < blocks; ++blk) {
      V re[8], im[8];
      FFT_UNROLL
      for (int l = 0; l < 8; ++l) {
        const float* q = work + (8 * blk + kPi[l]) * wrow + 2 * int64_t(r0);
        Deint(Ld(q), Ld(q + 8), &re[l], &im[l]);
      }
      Transpose8(re);
      Transpose8(im);
      FFT_UNROLL
      for (int a = 0; a < 8; ++a) {
        V x, y;
        Inter(re[a], im[a], &x, &y);
        float* p = image + int64_t((r0 + kPi[a] + outShift) & mask) * rowStride + 16 * blk;
        St(p, x);
        St(p + 8, y);
      }
    }
  }
}

// ---- real rows ----------------------------------------------------------------------------------
// After the complex transform Z of the N/2 values z(j) = x(2j) + i x(2j+1), forms the packed
// spectrum of x: X(k) = E + w^k O and X(N/2 - k) = conj(E - w^k O) with
// E = (Z(k) + conj Z(N/2-k))/2 and O = (Z(k) - conj Z(N/2-k))/(2i), w = e^(-2 pi i/N).
// kN, when not 0, is N known at compile time (the short rows, unrolled).
template <int32_t kN = 0>
FFT_INLINE void RealPost(float* d, int32_t n, const float* ct) {
  const int32_t N = kN ? kN : n, tq = N / 4, half = N / 2;
  float z0r = d[0], z0i = d[1];
  d[0] = z0r + z0i;
  d[1] = z0r - z0i;
  const V h = Set1(0.5f);
  int32_t k = 1;
  for (; k + 7 < tq; k += 8) {
    const int32_t p0 = half - k - 7;
    C a = LoadInter<false>(d + 2 * k), b = LoadInter<false>(d + 2 * p0);
    b = {Rev(b.r), Rev(b.i)};
    W w = TwiddleRun(k, 1, ct, tq);
    V er = (a.r + b.r) * h, ei = (a.i - b.i) * h;
    V orr = (a.i + b.i) * h, oi = (b.r - a.r) * h;
    V wr = Fma(orr, w.c, oi * w.s), wi = Fms(oi, w.c, orr * w.s);
    StoreInter<false>(d + 2 * k, C{er + wr, ei + wi});
    C xp = {er - wr, wi - ei};
    StoreInter<false>(d + 2 * p0, C{Rev(xp.r), Rev(xp.i)});
  }
  for (; k <= tq; ++k) {
    const int32_t p = half - k;
    float ar = d[2 * k], ai = d[2 * k + 1], br = d[2 * p], bi = d[2 * p + 1];
    float c = ct[k], s = ct[tq - k];
    float er = (ar + br) * 0.5f, ei = (ai - bi) * 0.5f;
    float orr = (ai + bi) * 0.5f, oi = (br - ar) * 0.5f;
    float wr = c * orr + s * oi, wi = c * oi - s * orr;
    d[2 * p] = er - wr;
    d[2 * p + 1] = wi - ei;
    d[2 * k] = er + wr;   // k = N/4 is its own partner: this value wins
    d[2 * k + 1] = ei + wi;
  }
}

// Before the inverse complex transform: Z'(k) = E' + i O' and Z'(N/2 - k) = conj E' + i conj O'
// with E' = X(k) + conj X(N/2-k) and O' = conj(w^k) (X(k) - conj X(N/2-k)): twice the Z of
// RealPost, so the inverse complex transform takes the scale 1/N.
template <int32_t kN = 0>
FFT_INLINE void RealPre(float* d, int32_t n, const float* ct) {
  const int32_t N = kN ? kN : n, tq = N / 4, half = N / 2;
  float x0 = d[0], xh = d[1];
  d[0] = x0 + xh;
  d[1] = x0 - xh;
  int32_t k = 1;
  for (; k + 7 < tq; k += 8) {
    const int32_t p0 = half - k - 7;
    C a = LoadInter<false>(d + 2 * k), b = LoadInter<false>(d + 2 * p0);
    b = {Rev(b.r), Rev(b.i)};
    W w = TwiddleRun(k, 1, ct, tq);
    V er = a.r + b.r, ei = a.i - b.i, dr = a.r - b.r, di = a.i + b.i;
    V orr = Fms(w.c, dr, w.s * di), oi = Fma(w.c, di, w.s * dr);
    StoreInter<false>(d + 2 * k, C{er - oi, ei + orr});
    C zp = {er + oi, orr - ei};
    StoreInter<false>(d + 2 * p0, C{Rev(zp.r), Rev(zp.i)});
  }
  for (; k <= tq; ++k) {
    const int32_t p = half - k;
    float xr = d[2 * k], xi = d[2 * k + 1], yr = d[2 * p], yi = d[2 * p + 1];
    float c = ct[k], s = ct[tq - k];
    float er = xr + yr, ei = xi - yi, dr = xr - yr, di = xi + yi;
    float orr = c * dr - s * di, oi = c * di + s * dr;
    d[2 * p] = er + oi;
    d[2 * p + 1] = orr - ei;
    d[2 * k] = er - oi;   // k = N/4 is its own partner: this value wins
    d[2 * k + 1] = ei + orr;
  }
}

// The row loop shared by both builds. kind: 0 forward complex, 1 inverse complex, 2 forward
// real, 3 inverse real. Lengths are checked by the caller.
// Real rows of 2^M values, M = 4 to 6, with the length known at compile time.
template <int32_t M>
inline void ShortRealRows(int32_t kind, float* data, int32_t rows, const float* ct, float scale) {
  constexpr int32_t N = int32_t(1) << M;
  for (int32_t r = 0; r < rows; ++r) {
    float* d = data + int64_t(N) * r;
    if (kShortRealVector && M <= 5) {
      ShortRealVector(kind, d, M, ct, scale);
    } else if (kind == 2) {
      SmallRow(d, M - 1, ct, N / 4, 2, false, 1.0f);
      RealPost<N>(d, N, ct);
    } else {
      RealPre<N>(d, N, ct);
      SmallRow(d, M - 1, ct, N / 4, 2, true, scale);
    }
  }
}

// Complex rows of 2^6 to 2^12 values that do not start on a 64-byte line: each goes through an
// aligned work row on the stack (ComplexRowOut, the same arithmetic as the in-place row), so that
// its passes load and store whole lines. Kept out of line, with its 32 KB, from the short rows.
__attribute__((noinline)) void UnalignedComplexRows(float* data, int32_t M, int32_t rows,
                                                    const float* ct, bool inverse, float scale) {
  alignas(64) float work[2 << 12];
  const int64_t n2 = int64_t(2) << M;
  for (int32_t r = 0; r < rows; ++r)
    ComplexRowOut(data + n2 * r, data + n2 * r, work, M, ct, inverse, scale, false, false);
}

inline void RowsBody(int32_t kind, float* data, int32_t M, int32_t rows, const float* ct) {
  const int32_t N = int32_t(1) << M;
  // 1/N in double rounded to float: exact for a power of two, so no division is needed.
  const float scale = std::bit_cast<float>(uint32_t(127 - M) << 23);
  if (kind <= 1 && M < 6) {
    if (kind == 0) {
      for (int32_t r = 0; r < rows; ++r)
        SmallRow(data + 2 * int64_t(N) * r, M, ct, N / 4, 1, false, 1.0f);
    } else {
      for (int32_t r = 0; r < rows; ++r)
        SmallRow(data + 2 * int64_t(N) * r, M, ct, N / 4, 1, true, scale);
    }
    return;
  }
  if (kind <= 1 && M <= 12 && (reinterpret_cast<uintptr_t>(data) & 63) != 0) {
    UnalignedComplexRows(data, M, rows, ct, kind == 1, scale);
  } else if (kind <= 1) {
    for (int32_t r = 0; r < rows; ++r)
      ComplexRow(data + 2 * int64_t(N) * r, M, ct, N / 4, 1, kind == 1, scale);
  } else if (M == 4) {
    ShortRealRows<4>(kind, data, rows, ct, scale);
  } else if (M == 5) {
    ShortRealRows<5>(kind, data, rows, ct, scale);
  } else if (M == 6) {
    ShortRealRows<6>(kind, data, rows, ct, scale);
  } else {
    for (int32_t r = 0; r < rows; ++r) {
      float* d = data + int64_t(N) * r;
      if (kind == 2) {
        ComplexRow(d, M - 1, ct, N / 4, 2, false, 1.0f);
        RealPost(d, N, ct);
      } else {
        RealPre(d, N, ct);
        ComplexRow(d, M - 1, ct, N / 4, 2, true, scale);
      }
    }
  }
}

#undef FFT_INLINE
#undef FFT_UNROLL
