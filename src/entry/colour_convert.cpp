// The eight row conversions of the pass's reading and writing steps, driven by tables built once
// per process. The arithmetic of each conversion is fixed step by step (float or double as
// commented; the build forbids fused multiply-add; the decimal constants are the ones the stored
// images were made with, 0.33333 is not 1/3; every output truncated toward zero). Most of it
// depends on few distinct inputs, so it is worked out once into a table by exactly those steps,
// and the row loops only look up and finish what cannot be tabled, in the same order of
// operations. A table therefore holds the very bits the step-by-step arithmetic gives, never an
// approximation of it; tests/entry/colour_reference.h keeps the plain per-pixel definition, and
// the tests and bench/colour_identity_check.cpp prove the two identical.
//
// What is tabled:
// - RGB to Lab: the lightness depends only on R + G + B; at 8 bits a depends only on R - G and b
//   only on R + G - 2B (the step (R + G) x 0.5 - B is that difference halved, exactly).
// - Lab to RGB: the lightness term of L, and the a and b terms.
// - CMYK to RGB, 8 bits: each ink's coverage with black added depends on (ink, K) only.
// - RGB to CMYK: the black fraction depends only on the largest of R, G and B (the ink fractions
//   fall as the samples rise), so at 8 bits every output is a table of (largest, own sample).
// The shrinking rows walk first to last, the growing rows last to first, so in-place work never
// overwrites a pixel not yet read. Tables are built on first use (thread-safe statics). The
// pass's conversions are the same loops with one test a pixel for the ends of the model (white
// paper, full white, black), which they set exactly instead.
#include "entry/colour_convert.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MASKKIT_HAVE_AVX2_PATHS 1
#define MASKKIT_AVX2 __attribute__((target("avx2")))
#endif

namespace {

// Truncates v toward zero after clamping it to 0..max.
template <typename T>
inline T Clamp(float v, int max) {
  if (v < 0.0f) return T(0);
  if (v > float(max)) return T(max);
  return T(int32_t(v));
}

// ---- RGB to Lab ---------------------------------------------------------------------------------
// Lightness of a channel sum sb (R + G + B, exact in single precision).
inline float LabLightness(float sb, double scale) {
  const float t = float((double(sb) + 1.0) * 0.3333333333333333);
  return float((std::exp(0.8 * std::log(double(t) + 0.05)) - 0.09102821) * scale);
}

struct RGBtoLab8Tables {
  uint8_t L[766];    // by R + G + B
  uint8_t a[511];    // by R - G + 255
  uint8_t b[1021];   // by R + G - 2B + 510
};

const RGBtoLab8Tables& Lab8Forward() {
  static const std::unique_ptr<RGBtoLab8Tables> t = [] {
    auto p = std::make_unique<RGBtoLab8Tables>();
    for (int sb = 0; sb <= 765; ++sb) p->L[sb] = uint8_t(int32_t(LabLightness(float(sb), 3.032)));
    for (int rg = -255; rg <= 255; ++rg)
      p->a[rg + 255] = Clamp<uint8_t>(float(double(float(rg)) * 0.33333 + 128.0), 255);
    for (int q = -510; q <= 510; ++q)  // (R + G) x 0.5 - B, exactly q / 2
      p->b[q + 510] = Clamp<uint8_t>(float((double(q) * 0.5) * 0.83333 + 128.0), 255);
    return p;
  }();
  return *t;
}

// Lightness of 16-bit samples by R + G + B (0 .. 3 x 65535).
const uint16_t* Lab16ForwardLightness() {
  static const std::unique_ptr<uint16_t[]> t = [] {
    constexpr int32_t n = 3 * 65535 + 1;
    std::unique_ptr<uint16_t[]> p(new uint16_t[n]);
    for (int32_t sb = 0; sb < n; ++sb) p[sb] = uint16_t(int32_t(LabLightness(float(sb), 8.0002901)));
    return p;
  }();
  return t.get();
}

// ---- Lab to RGB ---------------------------------------------------------------------------------
// The lightness term of L, as the double the later steps add.
inline double LabLightnessTerm(double L, double scale) {
  return double(float((std::exp(1.28 * std::log(L + 0.05)) - 0.216113355) * scale));
}

struct LabtoRGB8Tables {
  double Lf[256];    // lightness term
  double ah[256];    // af x 0.5, af = (a - 128) x 3 (single)
  double t[256];     // bf x 0.3333333333333333, bf = (b - 128) x 1.2 (single)
  double bb[256];    // bf x -0.6666666666666666
};

const LabtoRGB8Tables& Lab8Inverse() {
  static const std::unique_ptr<LabtoRGB8Tables> t = [] {
    auto p = std::make_unique<LabtoRGB8Tables>();
    for (int v = 0; v < 256; ++v) {
      p->Lf[v] = LabLightnessTerm(double(v), 0.21190331370015586);
      const float af = float((double(v) - 128.0) * 3.0);
      const float bf = float((double(v) - 128.0) * 1.2);
      p->ah[v] = double(af) * 0.5;
      p->t[v] = double(bf) * 0.3333333333333333;
      p->bb[v] = double(bf) * -0.6666666666666666;
    }
    return p;
  }();
  return *t;
}

// The lightness term of every 16-bit L (a single-precision value, held as one).
const float* Lab16InverseLightness() {
  static const std::unique_ptr<float[]> t = [] {
    std::unique_ptr<float[]> p(new float[65536]);
    for (int32_t v = 0; v < 65536; ++v)
      p[v] = float(LabLightnessTerm(double(v), 0.054410153680922994));
    return p;
  }();
  return t.get();
}

// R, G and B of one pixel from its terms: (af x 0.5 + Lf + t + 0.5), (af x -0.5 + Lf + t + 0.5)
// and (Lf + bf x -2/3 + 0.5), each sum in double from the left, stored as single.
template <typename T>
inline void LabTermsToRGB(T* out, double ah, double Lf, double t, double bb, int max) {
  const float R = float(((ah + Lf) + t) + 0.5);
  const float G = float(((-ah + Lf) + t) + 0.5);
  const float B = float((Lf + bb) + 0.5);
  out[0] = Clamp<T>(R, max);
  out[1] = Clamp<T>(G, max);
  out[2] = Clamp<T>(B, max);
}

// ---- CMYK to RGB, 8 bits -----------------------------------------------------------------------
struct CMYK8toRGBTables {
  float ink[256 * 256];   // [K][ink sample]: 255 - coverage of the ink with black added
  float r1[256 * 256];    // [K][C]: (single)(red x 1.15)
  float b1[256 * 256];    // [K][Y]: (single)(blue x 0.85)
};

const CMYK8toRGBTables& CMYK8Inverse() {
  static const std::unique_ptr<CMYK8toRGBTables> t = [] {
    auto p = std::make_unique<CMYK8toRGBTables>();
    for (int k = 0; k < 256; ++k) {
      const float kf = float((255.0 - k) * 0.00392156862745098 + 0.0001);
      const float d = 1.0f - kf;
      for (int s = 0; s < 256; ++s) {
        const float f = float((255.0 - s) * 0.00392156862745098);
        const float v = f * d + kf;
        const float coverage = v >= 1.0f ? 255.0f : v * 255.0f;
        const float ink = 255.0f - coverage;
        p->ink[k * 256 + s] = ink;
        p->r1[k * 256 + s] = float(double(ink) * 1.15);
        p->b1[k * 256 + s] = float(double(ink) * 0.85);
      }
    }
    return p;
  }();
  return *t;
}

// ---- RGB to CMYK, 8 bits -----------------------------------------------------------------------
struct RGBtoCMYK8Tables {
  uint8_t c[256 * 256];   // [largest sample][R]
  uint8_t my[256 * 256];  // [largest sample][G or B]
  uint8_t k[256];         // [largest sample]
};

const RGBtoCMYK8Tables& CMYK8Forward() {
  static const std::unique_ptr<RGBtoCMYK8Tables> t = [] {
    auto p = std::make_unique<RGBtoCMYK8Tables>();
    for (int mx = 0; mx < 256; ++mx) {
      // The smallest ink fraction is the one of the largest sample.
      const float minf = float(255 - mx) * 0.003921568859368563f;
      const float kf = float(double(minf) * 0.9302325581395349 + 0.0001);
      const float s = 1.0f / (1.0f - kf);
      p->k[mx] = Clamp<uint8_t>((1.0f - kf) * 255.0f, 255);
      for (int v = 0; v < 256; ++v) {
        const float f = float(255 - v) * 0.003921568859368563f;
        p->my[mx * 256 + v] = Clamp<uint8_t>((1.0f - (f - kf) * s) * 255.0f, 255);
        const float c255 = (1.0f - (f - kf) * s) * 255.0f;
        p->c[mx * 256 + v] = Clamp<uint8_t>(float(double(c255) * 0.9090909090909091), 255);
      }
    }
    return p;
  }();
  return *t;
}

// ---- RGB to CMYK, 16 bits ----------------------------------------------------------------------
struct RGBtoCMYK16Tables {
  float kf[65536];   // [largest sample]: black fraction
  float s[65536];    // [largest sample]: 1 / (1 - kf)
};

const RGBtoCMYK16Tables& CMYK16Forward() {
  static const std::unique_ptr<RGBtoCMYK16Tables> t = [] {
    auto p = std::make_unique<RGBtoCMYK16Tables>();
    for (int32_t mx = 0; mx < 65536; ++mx) {
      const float minf = float(32768 - mx) * 3.0517578125e-05f;
      const float kf = float(double(minf) + 0.001);
      p->kf[mx] = kf;
      p->s[mx] = 1.0f / (1.0f - kf);
    }
    return p;
  }();
  return *t;
}

template <typename T>
inline T Max3(T a, T b, T c) {
  const T m = a > b ? a : b;
  return m > c ? m : c;
}

// ---- the ends of the models -------------------------------------------------------------------
// The pass's conversions keep the ends of each model exact: no ink reads as full white, and full
// white and black go back as no ink and black ink alone (Lab: L at its top or 0, a and b
// neutral). The fixed arithmetic alone gives 9 % cyan for white paper and 400 % ink for black.

// Whether a CMYK pixel carries no ink: 8-bit samples are inverted (255 = no ink), 16-bit ones
// direct (0 = no ink).
inline bool IsPaper(const uint8_t* p) { return (p[0] & p[1] & p[2] & p[3]) == 255; }
inline bool IsPaper(const uint16_t* p) { return (p[0] | p[1] | p[2] | p[3]) == 0; }

// Full white of an RGB sample type.
template <typename T>
constexpr T kFullWhite = T(sizeof(T) == 1 ? 255 : 32768);

// Full white into RGB pixel k of the four at out, for every bit k of mask.
template <typename T>
inline void PutWhite4(T* out, uint32_t mask) {
  for (int k = 0; k < 4; ++k)
    if (mask & (1u << k)) out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = kFullWhite<T>;
}

// ---- AVX2 paths --------------------------------------------------------------------------------
// The conversions that run twice for every pixel of a pass (the reading step, and the writing
// step working out what was stored) take four pixels at a time where the processor has AVX2:
// table entries loaded, the remaining steps in four lanes. Each lane performs the scalar
// steps on the same values in the same order (IEEE additions and multiplications, double to
// float conversion rounding to nearest, float to integer truncating after the clamp), so the
// bits are the same. No fused multiply-add: the target adds AVX2 only. The scalar loops finish
// the rows and are the path everywhere else.
std::atomic<bool> gVectorPaths{true};

#ifdef MASKKIT_HAVE_AVX2_PATHS
bool UseAVX2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have && gVectorPaths.load(std::memory_order_relaxed);
}

// Bit k set when pixel k of the four CMYK pixels at p carries no ink (IsPaper, four at a time).
MASKKIT_AVX2 inline uint32_t PaperMask4AVX2(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_set1_epi32(-1)))));
}
MASKKIT_AVX2 inline uint32_t PaperMask4AVX2(const uint16_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(v, _mm256_setzero_si256()))));
}

// Clamps four floats to 0..max and truncates them, as Clamp does.
MASKKIT_AVX2 inline __m128i Clamp4(__m128 v, float max) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(max));
  return _mm_cvttps_epi32(v);
}

// Stores the low bytes of four R, G and B lanes (each 0..255) as 12 interleaved bytes.
MASKKIT_AVX2 inline void Store12(uint8_t* out, __m128i R, __m128i G, __m128i B) {
  const __m128i rg = _mm_packus_epi32(R, G);
  const __m128i b0 = _mm_packus_epi32(B, _mm_setzero_si128());
  const __m128i bytes = _mm_packus_epi16(rg, b0);  // R0..R3 G0..G3 B0..B3 0 0 0 0
  const __m128i rgb = _mm_shuffle_epi8(
      bytes, _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rgb);
  const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(rgb, 8));
  std::memcpy(out + 8, &last, 4);
}

// Stores four R, G and B lanes (each 0..32768) as 12 interleaved words.
MASKKIT_AVX2 inline void Store12(uint16_t* out, __m128i R, __m128i G, __m128i B) {
  alignas(16) int32_t r[4], g[4], b[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(r), R);
  _mm_store_si128(reinterpret_cast<__m128i*>(g), G);
  _mm_store_si128(reinterpret_cast<__m128i*>(b), B);
  for (int k = 0; k < 4; ++k) {
    out[3 * k] = uint16_t(r[k]);
    out[3 * k + 1] = uint16_t(g[k]);
    out[3 * k + 2] = uint16_t(b[k]);
  }
}

// Lab to RGB, 8 bits, the first 4m pixels. Returns the pixels done.
MASKKIT_AVX2 int32_t LAB8toRGB24AVX2(uint8_t* row, int32_t n, const LabtoRGB8Tables& t) {
  int32_t i = 0;
  const __m256d half = _mm256_set1_pd(0.5);
  for (; i + 4 <= n; i += 4, row += 12) {
    // Table entries by scalar loads (faster than gathers on several processors).
    const __m256d Lf = _mm256_setr_pd(t.Lf[row[0]], t.Lf[row[3]], t.Lf[row[6]], t.Lf[row[9]]);
    const __m256d ah = _mm256_setr_pd(t.ah[row[1]], t.ah[row[4]], t.ah[row[7]], t.ah[row[10]]);
    const __m256d tt = _mm256_setr_pd(t.t[row[2]], t.t[row[5]], t.t[row[8]], t.t[row[11]]);
    const __m256d bb = _mm256_setr_pd(t.bb[row[2]], t.bb[row[5]], t.bb[row[8]], t.bb[row[11]]);
    // af x -0.5 + Lf is Lf - af x 0.5 exactly.
    const __m256d R = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(ah, Lf), tt), half);
    const __m256d G = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(Lf, ah), tt), half);
    const __m256d B = _mm256_add_pd(_mm256_add_pd(Lf, bb), half);
    Store12(row, Clamp4(_mm256_cvtpd_ps(R), 255.0f), Clamp4(_mm256_cvtpd_ps(G), 255.0f),
            Clamp4(_mm256_cvtpd_ps(B), 255.0f));
  }
  return i;
}

// Lab to RGB, 16 bits, the first 4m pixels. Returns the pixels done.
MASKKIT_AVX2 int32_t LAB16toRGB48AVX2(uint16_t* row, int32_t n, const float* Lf) {
  int32_t i = 0;
  const __m256d mid = _mm256_set1_pd(16384.0), half = _mm256_set1_pd(0.5);
  for (; i + 4 <= n; i += 4, row += 12) {
    const __m128i a = _mm_setr_epi32(row[1], row[4], row[7], row[10]);
    const __m128i b = _mm_setr_epi32(row[2], row[5], row[8], row[11]);
    const __m256d l = _mm256_cvtps_pd(_mm_setr_ps(Lf[row[0]], Lf[row[3]], Lf[row[6]], Lf[row[9]]));
    const __m256d af = _mm256_cvtps_pd(_mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(a), mid), _mm256_set1_pd(3.0))));
    const __m256d bf = _mm256_cvtps_pd(_mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(b), mid), _mm256_set1_pd(1.2))));
    const __m256d ah = _mm256_mul_pd(af, _mm256_set1_pd(0.5));
    const __m256d tt = _mm256_mul_pd(bf, _mm256_set1_pd(0.3333333333333333));
    const __m256d bb = _mm256_mul_pd(bf, _mm256_set1_pd(-0.6666666666666666));
    const __m256d R = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(ah, l), tt), half);
    const __m256d G = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(l, ah), tt), half);
    const __m256d B = _mm256_add_pd(_mm256_add_pd(l, bb), half);
    Store12(row, Clamp4(_mm256_cvtpd_ps(R), 32768.0f), Clamp4(_mm256_cvtpd_ps(G), 32768.0f),
            Clamp4(_mm256_cvtpd_ps(B), 32768.0f));
  }
  return i;
}

// CMYK to RGB, 8 bits, the first 4m pixels. Returns the pixels done. With kPaper, a pixel of no
// ink (255 255 255 255) becomes full white (the pass's conversion).
template <bool kPaper>
MASKKIT_AVX2 int32_t CMYK8toRGB24AVX2(uint8_t* row, int32_t n, const CMYK8toRGBTables& t) {
  int32_t i = 0;
  const uint8_t* in = row;
  uint8_t* out = row;
  for (; i + 4 <= n; i += 4, in += 16, out += 12) {
    // Which of the four are paper, read before the store overwrites the first of them.
    const uint32_t paper = kPaper ? PaperMask4AVX2(in) : 0u;
    // Table entries by scalar loads (faster than gathers on several processors).
    const int32_t k0 = in[3] << 8, k1 = in[7] << 8, k2 = in[11] << 8, k3 = in[15] << 8;
    const __m128 r1 = _mm_setr_ps(t.r1[k0 + in[0]], t.r1[k1 + in[4]], t.r1[k2 + in[8]], t.r1[k3 + in[12]]);
    const __m128 green =
        _mm_setr_ps(t.ink[k0 + in[1]], t.ink[k1 + in[5]], t.ink[k2 + in[9]], t.ink[k3 + in[13]]);
    const __m128 b1 = _mm_setr_ps(t.b1[k0 + in[2]], t.b1[k1 + in[6]], t.b1[k2 + in[10]], t.b1[k3 + in[14]]);
    const __m128 avg = _mm_mul_ps(_mm_add_ps(_mm_add_ps(green, r1), b1), _mm_set1_ps(0.33333334f));
    const __m256d avgd = _mm256_cvtps_pd(avg);
    const __m256d R = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(r1), _mm256_set1_pd(0.8)),
                                    _mm256_mul_pd(avgd, _mm256_set1_pd(0.2)));
    const __m256d G = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(green), _mm256_set1_pd(0.6)),
                                    _mm256_mul_pd(avgd, _mm256_set1_pd(0.4)));
    const __m256d B = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(b1), _mm256_set1_pd(0.8)),
                                    _mm256_mul_pd(avgd, _mm256_set1_pd(0.2)));
    Store12(out, Clamp4(_mm256_cvtpd_ps(R), 255.0f), Clamp4(_mm256_cvtpd_ps(G), 255.0f),
            Clamp4(_mm256_cvtpd_ps(B), 255.0f));
    if (paper) PutWhite4(out, paper);
  }
  return i;
}

// 32768 - coverage of four 16-bit ink samples with black added, clamped and truncated.
MASKKIT_AVX2 inline __m128i Coverage16(__m128i s, __m128 unit, __m128 d, __m128 kf) {
  const __m128 one = _mm_set1_ps(1.0f), full = _mm_set1_ps(32768.0f);
  const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(s), unit), d), kf);
  const __m128 coverage = _mm_blendv_ps(_mm_mul_ps(v, full), full, _mm_cmpge_ps(v, one));
  return Clamp4(_mm_sub_ps(full, coverage), 32768.0f);
}

// CMYK to RGB, 16 bits, the first 4m pixels. Returns the pixels done. With kPaper, a pixel of no
// ink (0 0 0 0) becomes full white (the pass's conversion).
template <bool kPaper>
MASKKIT_AVX2 int32_t CMYK16toRGB48AVX2(uint16_t* row, int32_t n) {
  int32_t i = 0;
  const uint16_t* in = row;
  uint16_t* out = row;
  const __m128 unit = _mm_set1_ps(3.0517578125e-05f), one = _mm_set1_ps(1.0f);
  for (; i + 4 <= n; i += 4, in += 16, out += 12) {
    const uint32_t paper = kPaper ? PaperMask4AVX2(in) : 0u;
    const __m128i c = _mm_setr_epi32(in[0], in[4], in[8], in[12]);
    const __m128i m = _mm_setr_epi32(in[1], in[5], in[9], in[13]);
    const __m128i y = _mm_setr_epi32(in[2], in[6], in[10], in[14]);
    const __m128i k = _mm_setr_epi32(in[3], in[7], in[11], in[15]);
    const __m128 kf = _mm256_cvtpd_ps(_mm256_add_pd(
        _mm256_mul_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(3.0517578125e-05)), _mm256_set1_pd(0.001)));
    const __m128 d = _mm_sub_ps(one, kf);
    const __m128i R = Coverage16(c, unit, d, kf), G = Coverage16(m, unit, d, kf);
    const __m128i B = Coverage16(y, unit, d, kf);
    Store12(out, R, G, B);
    if (paper) PutWhite4(out, paper);
  }
  return i;
}
#else
bool UseAVX2() { return false; }
#endif

// ---- the row loops ------------------------------------------------------------------------------
// Each written once; kEnds (or kPaper) selects the pass's conversion, which differs from the
// fixed arithmetic only at the ends of the models.

template <bool kEnds>
void RGB24toLAB8Row(uint8_t* row, int32_t n) {
  if (n <= 0) return;
  const RGBtoLab8Tables& t = Lab8Forward();
  for (int32_t i = 0; i < n; ++i, row += 3) {
    const int32_t R = row[0], G = row[1], B = row[2];
    if constexpr (kEnds) {
      const bool white = (R & G & B) == 255;
      if (white || (R | G | B) == 0) {  // L 255 or 0, a and b neutral
        row[0] = white ? 255 : 0;
        row[1] = row[2] = 128;
        continue;
      }
    }
    row[0] = t.L[R + G + B];
    row[1] = t.a[R - G + 255];
    row[2] = t.b[R + G - 2 * B + 510];
  }
}

template <bool kEnds>
void RGB48toLAB16Row(uint16_t* row, int32_t n) {
  if (n <= 0) return;
  const uint16_t* L = Lab16ForwardLightness();
  for (int32_t i = 0; i < n; ++i, row += 3) {
    const int32_t R = row[0], G = row[1], B = row[2];
    if constexpr (kEnds) {
      const bool white = R == 32768 && G == 32768 && B == 32768;
      if (white || (R | G | B) == 0) {  // L 32768 or 0, a and b neutral
        row[0] = white ? 32768 : 0;
        row[1] = row[2] = 16384;
        continue;
      }
    }
    const float s = float(R) + float(G);
    const float a = float(double(float(R) - float(G)) * 0.33333 + 16384.0);
    const float b = float((double(s) * 0.5 - double(B)) * 0.83333 + 16384.0);
    row[0] = L[R + G + B];
    row[1] = Clamp<uint16_t>(a, 32768);
    row[2] = Clamp<uint16_t>(b, 32768);
  }
}

template <bool kPaper>
void CMYK8toRGB24Row(uint8_t* row, int32_t n) {
  if (n <= 0) return;
  const CMYK8toRGBTables& t = CMYK8Inverse();
  const uint8_t* in = row;
  uint8_t* out = row;
  int32_t i = 0;
#ifdef MASKKIT_HAVE_AVX2_PATHS
  if (UseAVX2()) {
    i = CMYK8toRGB24AVX2<kPaper>(row, n, t);
    in += 4 * i;
    out += 3 * i;
  }
#endif
  for (; i < n; ++i, in += 4, out += 3) {
    if constexpr (kPaper) {
      if (IsPaper(in)) {
        out[0] = out[1] = out[2] = 255;
        continue;
      }
    }
    const int32_t k = int32_t(in[3]) << 8;
    const float r1 = t.r1[k + in[0]];
    const float green = t.ink[k + in[1]];
    const float b1 = t.b1[k + in[2]];
    const float avg = (green + r1 + b1) * 0.33333334f;
    const float R = float(double(r1) * 0.8 + double(avg) * 0.2);
    const float G = float(double(green) * 0.6 + double(avg) * 0.4);
    const float B = float(double(b1) * 0.8 + double(avg) * 0.2);
    out[0] = Clamp<uint8_t>(R, 255);
    out[1] = Clamp<uint8_t>(G, 255);
    out[2] = Clamp<uint8_t>(B, 255);
  }
}

template <bool kPaper>
void CMYK16toRGB48Row(uint16_t* row, int32_t n) {
  const uint16_t* in = row;
  uint16_t* out = row;
  int32_t i = 0;
#ifdef MASKKIT_HAVE_AVX2_PATHS
  if (UseAVX2()) {
    i = CMYK16toRGB48AVX2<kPaper>(row, n);
    in += 4 * i;
    out += 3 * i;
  }
#endif
  for (; i < n; ++i, in += 4, out += 3) {
    if constexpr (kPaper) {
      if (IsPaper(in)) {
        out[0] = out[1] = out[2] = 32768;
        continue;
      }
    }
    const float cf = float(in[0]) * 3.0517578125e-05f;
    const float mf = float(in[1]) * 3.0517578125e-05f;
    const float yf = float(in[2]) * 3.0517578125e-05f;
    const float kf = float(double(in[3]) * 3.0517578125e-05 + 0.001);
    const float d = 1.0f - kf;
    const float vc = cf * d + kf, vm = mf * d + kf, vy = yf * d + kf;
    const float R = 32768.0f - (vc >= 1.0f ? 32768.0f : vc * 32768.0f);
    const float G = 32768.0f - (vm >= 1.0f ? 32768.0f : vm * 32768.0f);
    const float B = 32768.0f - (vy >= 1.0f ? 32768.0f : vy * 32768.0f);
    out[0] = Clamp<uint16_t>(R, 32768);
    out[1] = Clamp<uint16_t>(G, 32768);
    out[2] = Clamp<uint16_t>(B, 32768);
  }
}

template <bool kEnds>
void RGB24toCMYK8Row(uint8_t* row, int32_t n) {
  if (n <= 0) return;
  const RGBtoCMYK8Tables& t = CMYK8Forward();
  for (int32_t i = n - 1; i >= 0; --i) {
    const uint8_t* in = row + 3 * i;
    uint8_t* out = row + 4 * i;
    const uint8_t R = in[0], G = in[1], B = in[2];
    const int32_t mx = int32_t(Max3(R, G, B)) << 8;
    if constexpr (kEnds) {
      // Black: the largest sample 0. White: all three 255. White goes back as no ink, black as
      // black ink alone (samples inverted: K is R, 255 or 0).
      if (mx == 0 || (R & G & B) == 255) {
        out[3] = R;
        out[0] = out[1] = out[2] = 255;
        continue;
      }
    }
    out[3] = t.k[mx >> 8];
    out[2] = t.my[mx + B];
    out[1] = t.my[mx + G];
    out[0] = t.c[mx + R];
  }
}

template <bool kEnds>
void RGB48toCMYK16Row(uint16_t* row, int32_t n) {
  if (n <= 0) return;
  const RGBtoCMYK16Tables& t = CMYK16Forward();
  for (int32_t i = n - 1; i >= 0; --i) {
    const uint16_t* in = row + 3 * i;
    uint16_t* out = row + 4 * i;
    const uint16_t R = in[0], G = in[1], B = in[2];
    const uint16_t mx = Max3(R, G, B);
    if constexpr (kEnds) {
      // Black: the largest sample 0. White: the largest 32768 and all three alike (with none
      // above 32768, all three carry its bit 15).
      if (mx == 0 || (mx == 32768 && (R & G & B) == 32768)) {
        out[3] = mx == 0 ? 32768 : 0;  // black ink alone, or no ink
        out[0] = out[1] = out[2] = 0;
        continue;
      }
    }
    const float cf = float(32768 - int32_t(R)) * 3.0517578125e-05f;
    const float mf = float(32768 - int32_t(G)) * 3.0517578125e-05f;
    const float yf = float(32768 - int32_t(B)) * 3.0517578125e-05f;
    const float kf = t.kf[mx];
    const float s = t.s[mx];
    const float K = kf * 32768.0f;
    const float C = (cf - kf) * s * 32768.0f;
    const float M = (mf - kf) * s * 32768.0f;
    const float Y = (yf - kf) * s * 32768.0f;
    out[3] = Clamp<uint16_t>(K, 32768);
    out[2] = Clamp<uint16_t>(Y, 32768);
    out[1] = Clamp<uint16_t>(M, 32768);
    out[0] = Clamp<uint16_t>(C, 32768);
  }
}

}  // namespace

bool _SetColourConvertVectorPaths(bool on) { return gVectorPaths.exchange(on); }

float _min(float p, float q) { return p < q ? p : q; }

float _min3(float p, float q, float r) { return _min(_min(p, q), r); }

void _ConvertRGB24toLAB8(uint8_t* row, int32_t n) { RGB24toLAB8Row<false>(row, n); }

void _ConvertRGB48toLAB16(uint16_t* row, int32_t n) { RGB48toLAB16Row<false>(row, n); }

void _ConvertLAB8toRGB24(uint8_t* row, int32_t n) {
  if (n <= 0) return;
  const LabtoRGB8Tables& t = Lab8Inverse();
  int32_t i = 0;
#ifdef MASKKIT_HAVE_AVX2_PATHS
  if (UseAVX2()) {
    i = LAB8toRGB24AVX2(row, n, t);
    row += 3 * i;
  }
#endif
  for (; i < n; ++i, row += 3) {
    const uint8_t L = row[0], a = row[1], b = row[2];
    LabTermsToRGB(row, t.ah[a], t.Lf[L], t.t[b], t.bb[b], 255);
  }
}

void _ConvertLAB16toRGB48(uint16_t* row, int32_t n) {
  if (n <= 0) return;
  const float* Lf = Lab16InverseLightness();
  int32_t i = 0;
#ifdef MASKKIT_HAVE_AVX2_PATHS
  if (UseAVX2()) {
    i = LAB16toRGB48AVX2(row, n, Lf);
    row += 3 * i;
  }
#endif
  for (; i < n; ++i, row += 3) {
    const uint16_t L = row[0];
    const float af = float((double(row[1]) - 16384.0) * 3.0);
    const float bf = float((double(row[2]) - 16384.0) * 1.2);
    LabTermsToRGB(row, double(af) * 0.5, double(Lf[L]), double(bf) * 0.3333333333333333,
                  double(bf) * -0.6666666666666666, 32768);
  }
}

void _ConvertCMYK8toRGB24(uint8_t* row, int32_t n) { CMYK8toRGB24Row<false>(row, n); }

void _ConvertCMYK16toRGB48(uint16_t* row, int32_t n) { CMYK16toRGB48Row<false>(row, n); }

void _ConvertRGB24toCMYK8(uint8_t* row, int32_t n) { RGB24toCMYK8Row<false>(row, n); }

void _ConvertRGB48toCMYK16(uint16_t* row, int32_t n) { RGB48toCMYK16Row<false>(row, n); }

void _PassConvertCMYK8toRGB24(uint8_t* row, int32_t n) { CMYK8toRGB24Row<true>(row, n); }

void _PassConvertCMYK16toRGB48(uint16_t* row, int32_t n) { CMYK16toRGB48Row<true>(row, n); }

void _PassConvertRGB24toCMYK8(uint8_t* row, int32_t n) { RGB24toCMYK8Row<true>(row, n); }

void _PassConvertRGB48toCMYK16(uint16_t* row, int32_t n) { RGB48toCMYK16Row<true>(row, n); }

void _PassConvertRGB24toLAB8(uint8_t* row, int32_t n) { RGB24toLAB8Row<true>(row, n); }

void _PassConvertRGB48toLAB16(uint16_t* row, int32_t n) { RGB48toLAB16Row<true>(row, n); }
