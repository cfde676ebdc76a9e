// The one-dimensional kernels against independent references: a direct DFT in double precision
// for every length up to 2^10, FFTW in double precision for every supported length up to 2^19,
// round trips, the packed real layout, the tables, and refused calls.
//
// Error bound used throughout: the relative RMS error of a single-precision transform of length
// N = 2^M stays within kRmsPerLevel x M x FLT_EPSILON (rounding grows with the number of
// butterfly levels; a correct transform measures well below one epsilon per level).
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "fft/fft_kernels.h"
#include "fft/fft_paths.h"
#include "fft_test_support.h"

#if MASKKIT_TEST_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

using namespace fft_test;

constexpr double kRmsPerLevel = 1.0;
double Bound(int M) { return kRmsPerLevel * M * double(FLT_EPSILON); }

// One way of running the kernels: the public entry points (which pick a build), or one build.
struct KernelPath {
  const char* name;
  void (*run)(int32_t kind, float* data, int32_t M, int32_t rows, const float* ct);
  bool available;
};

void PrintTo(const KernelPath& p, std::ostream* os) { *os << p.name; }

void RunPublic(int32_t kind, float* data, int32_t M, int32_t rows, const float* ct) {
  OSErr err = noErr;
  switch (kind) {
    case kFFTForwardComplex: err = ffts(data, M, rows, ct); break;
    case kFFTInverseComplex: err = iffts(data, M, rows, ct); break;
    case kFFTForwardReal: err = rffts(data, M, rows, ct); break;
    default: err = riffts(data, M, rows, ct); break;
  }
  ASSERT_EQ(err, noErr);
}

std::vector<KernelPath> Paths() {
  return {{"public", RunPublic, true},
          {"portable", _FFTRowsPortable, true},
          {"avx2", _FFTRowsAVX2, _FFTHaveAVX2()},
          {"avx512", _FFTRowsAVX512, _FFTHaveAVX512()}};
}

std::vector<float> Table(int32_t N) {
  std::vector<float> t(static_cast<size_t>(FFTCosineTableLength(N)));
  int32_t M = 0;
  EXPECT_EQ(FFTInit(&M, N, t.data()), noErr);
  return t;
}

// The full spectrum of a real row described by its packed layout (Hermitian completion).
std::vector<float> UnpackToComplex(const std::vector<float>& packed) {
  const size_t N = packed.size();
  std::vector<float> full(2 * N);
  full[0] = packed[0];
  full[N] = packed[1];  // X(N/2), real
  for (size_t k = 1; k < N / 2; ++k) {
    full[2 * k] = packed[2 * k];
    full[2 * k + 1] = packed[2 * k + 1];
    full[2 * (N - k)] = packed[2 * k];
    full[2 * (N - k) + 1] = -packed[2 * k + 1];
  }
  return full;
}

// The packed layout of the exact spectrum X of a real row.
std::vector<std::complex<double>> PackedReference(const std::vector<std::complex<double>>& X) {
  const size_t N = X.size();
  std::vector<std::complex<double>> p(N / 2);
  p[0] = {X[0].real(), X[N / 2].real()};
  for (size_t k = 1; k < N / 2; ++k) p[k] = X[k];
  return p;
}

std::vector<float> RealAsComplex(const std::vector<float>& x) {
  std::vector<float> c(2 * x.size(), 0.0f);
  for (size_t j = 0; j < x.size(); ++j) c[2 * j] = x[j];
  return c;
}

class KernelPathTest : public ::testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (!GetParam().available) GTEST_SKIP() << "this processor lacks the build's instructions";
  }
  void Run(int32_t kind, float* data, int32_t M, int32_t rows, const float* ct) {
    GetParam().run(kind, data, M, rows, ct);
  }
};

TEST_P(KernelPathTest, ComplexMatchesDirectDFTForEveryLengthUpTo1024) {
  for (int M = kFFTMinComplexM; M <= 10; ++M) {
    const int32_t N = 1 << M;
    auto table = Table(N);
    auto x = RandomFloats(2 * size_t(N), 100 + M);
    auto y = x;
    Run(kFFTForwardComplex, y.data(), M, 1, table.data());
    EXPECT_LE(RelativeRms(y.data(), DirectDFT(x.data(), N, false)), Bound(M)) << "forward M=" << M;
    y = x;
    Run(kFFTInverseComplex, y.data(), M, 1, table.data());
    EXPECT_LE(RelativeRms(y.data(), DirectDFT(x.data(), N, true)), Bound(M)) << "inverse M=" << M;
  }
}

TEST_P(KernelPathTest, RealMatchesDirectDFTForEveryLengthUpTo1024) {
  for (int M = kFFTMinRealM; M <= 10; ++M) {
    const int32_t N = 1 << M;
    auto table = Table(N);
    auto x = RandomFloats(size_t(N), 200 + M);
    auto y = x;
    Run(kFFTForwardReal, y.data(), M, 1, table.data());
    auto wantPacked = PackedReference(DirectDFT(RealAsComplex(x).data(), N, false));
    EXPECT_LE(RelativeRms(y.data(), wantPacked), Bound(M)) << "forward M=" << M;

    // Any packed spectrum is the spectrum of some real row: the inverse must give that row.
    auto packed = RandomFloats(size_t(N), 300 + M);
    auto full = UnpackToComplex(packed);
    auto want = DirectDFT(full.data(), N, true);
    y = packed;
    Run(kFFTInverseReal, y.data(), M, 1, table.data());
    double num = 0, den = 0;
    for (int32_t j = 0; j < N; ++j) {
      EXPECT_NEAR(want[size_t(j)].imag(), 0.0, 1e-12);
      double d = double(y[size_t(j)]) - want[size_t(j)].real();
      num += d * d;
      den += want[size_t(j)].real() * want[size_t(j)].real();
    }
    EXPECT_LE(std::sqrt(num / den), Bound(M)) << "inverse M=" << M;
  }
}

TEST_P(KernelPathTest, ForwardThenInverseRestoresOneRowAndManyRows) {
  for (int M : {3, 4, 5, 6, 7, 9, 12}) {
    const int32_t N = 1 << M;
    auto table = Table(N);
    for (int rows : {1, 5}) {
      auto x = RandomFloats(2 * size_t(N) * rows, 400 + M);
      auto y = x;
      Run(kFFTForwardComplex, y.data(), M, rows, table.data());
      // Rows do not influence each other: each row equals the row transformed alone.
      for (int r = 0; r < rows; ++r) {
        std::vector<float> alone(x.begin() + 2 * N * r, x.begin() + 2 * N * (r + 1));
        Run(kFFTForwardComplex, alone.data(), M, 1, table.data());
        EXPECT_EQ(0, std::memcmp(alone.data(), y.data() + 2 * N * r, alone.size() * sizeof(float)))
            << "M=" << M << " row " << r;
      }
      Run(kFFTInverseComplex, y.data(), M, rows, table.data());
      EXPECT_LE(RelativeRmsFloats(y.data(), x.data(), x.size()), 2 * Bound(M)) << "complex M=" << M;
    }
  }
  for (int M : {4, 5, 6, 7, 8, 11}) {
    const int32_t N = 1 << M;
    auto table = Table(N);
    for (int rows : {1, 3}) {
      auto x = RandomFloats(size_t(N) * rows, 500 + M);
      auto y = x;
      Run(kFFTForwardReal, y.data(), M, rows, table.data());
      for (int r = 0; r < rows; ++r) {
        std::vector<float> alone(x.begin() + N * r, x.begin() + N * (r + 1));
        Run(kFFTForwardReal, alone.data(), M, 1, table.data());
        EXPECT_EQ(0, std::memcmp(alone.data(), y.data() + N * r, alone.size() * sizeof(float)));
      }
      Run(kFFTInverseReal, y.data(), M, rows, table.data());
      EXPECT_LE(RelativeRmsFloats(y.data(), x.data(), x.size()), 2 * Bound(M)) << "real M=" << M;
    }
  }
}

TEST_P(KernelPathTest, ImpulseAndConstantRows) {
  for (int M : {3, 4, 6, 8, 13}) {
    const int32_t N = 1 << M;
    auto table = Table(N);
    // A unit impulse at 0 transforms into all ones; the inverse of all ones is the impulse.
    std::vector<float> x(2 * size_t(N), 0.0f);
    x[0] = 1.0f;
    Run(kFFTForwardComplex, x.data(), M, 1, table.data());
    for (int32_t k = 0; k < N; ++k) {
      ASSERT_NEAR(x[2 * k], 1.0f, 1e-6) << "M=" << M << " k=" << k;
      ASSERT_NEAR(x[2 * k + 1], 0.0f, 1e-6);
    }
    Run(kFFTInverseComplex, x.data(), M, 1, table.data());
    for (int32_t j = 0; j < N; ++j) {
      ASSERT_NEAR(x[2 * j], j == 0 ? 1.0f : 0.0f, 1e-6) << "M=" << M << " j=" << j;
      ASSERT_NEAR(x[2 * j + 1], 0.0f, 1e-6);
    }
  }
  for (int M : {4, 5, 7, 10}) {
    // rffts of a constant row c: N c in the first slot, 0 in the Nyquist slot, zeros elsewhere.
    const int32_t N = 1 << M;
    const float c = 0.75f;
    auto table = Table(N);
    std::vector<float> x(size_t(N), c);
    Run(kFFTForwardReal, x.data(), M, 1, table.data());
    EXPECT_NEAR(x[0], N * c, N * c * 1e-6) << "M=" << M;
    for (int32_t i = 1; i < N; ++i) ASSERT_NEAR(x[size_t(i)], 0.0f, N * c * 1e-6) << "M=" << M << " i=" << i;
  }
}

#if MASKKIT_TEST_HAVE_FFTW
// FFTW in double precision transforms the same float input; our single-precision result must be
// within the bound of it for every supported length.
TEST_P(KernelPathTest, AgreesWithFftwForEverySupportedLength) {
  for (int M = kFFTMinComplexM; M <= kFFTMaxM; ++M) {
    const int32_t N = 1 << M;
    auto table = Table(N);
    auto x = RandomFloats(2 * size_t(N), 600 + M);
    fftw_complex* ref = fftw_alloc_complex(size_t(N));
    for (int dir = 0; dir < 2; ++dir) {
      for (int32_t j = 0; j < N; ++j) {
        ref[j][0] = x[2 * j];
        ref[j][1] = x[2 * j + 1];
      }
      fftw_plan plan = fftw_plan_dft_1d(N, ref, ref, dir == 0 ? FFTW_FORWARD : FFTW_BACKWARD,
                                        FFTW_ESTIMATE);
      fftw_execute(plan);
      fftw_destroy_plan(plan);
      std::vector<std::complex<double>> want(static_cast<size_t>(N));
      for (int32_t k = 0; k < N; ++k)
        want[size_t(k)] = std::complex<double>(ref[k][0], ref[k][1]) / (dir == 0 ? 1.0 : double(N));
      auto y = x;
      Run(dir == 0 ? kFFTForwardComplex : kFFTInverseComplex, y.data(), M, 1, table.data());
      EXPECT_LE(RelativeRms(y.data(), want), Bound(M)) << (dir ? "inverse" : "forward") << " M=" << M;
    }
    fftw_free(ref);
  }
  for (int M = kFFTMinRealM; M <= kFFTMaxM; ++M) {
    const int32_t N = 1 << M;
    auto table = Table(N);
    auto x = RandomFloats(size_t(N), 700 + M);
    double* in = fftw_alloc_real(size_t(N));
    fftw_complex* out = fftw_alloc_complex(size_t(N / 2 + 1));
    for (int32_t j = 0; j < N; ++j) in[j] = x[size_t(j)];
    fftw_plan plan = fftw_plan_dft_r2c_1d(N, in, out, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<std::complex<double>> want(static_cast<size_t>(N / 2));
    want[0] = {out[0][0], out[N / 2][0]};
    for (int32_t k = 1; k < N / 2; ++k) want[size_t(k)] = {out[k][0], out[k][1]};
    auto y = x;
    Run(kFFTForwardReal, y.data(), M, 1, table.data());
    EXPECT_LE(RelativeRms(y.data(), want), Bound(M)) << "rffts M=" << M;

    // riffts of that packed spectrum against FFTW's complex-to-real transform.
    std::vector<float> packed(static_cast<size_t>(N));
    packed[0] = float(want[0].real());
    packed[1] = float(want[0].imag());
    for (int32_t k = 1; k < N / 2; ++k) {
      packed[2 * k] = float(want[size_t(k)].real());
      packed[2 * k + 1] = float(want[size_t(k)].imag());
    }
    out[0][0] = packed[0];
    out[0][1] = 0;
    out[N / 2][0] = packed[1];
    out[N / 2][1] = 0;
    for (int32_t k = 1; k < N / 2; ++k) {
      out[k][0] = packed[2 * k];
      out[k][1] = packed[2 * k + 1];
    }
    plan = fftw_plan_dft_c2r_1d(N, out, in, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<float> wantRow(static_cast<size_t>(N));
    double num = 0, den = 0;
    Run(kFFTInverseReal, packed.data(), M, 1, table.data());
    for (int32_t j = 0; j < N; ++j) {
      double w = in[j] / double(N), d = double(packed[size_t(j)]) - w;
      num += d * d;
      den += w * w;
    }
    EXPECT_LE(std::sqrt(num / den), Bound(M)) << "riffts M=" << M;
    fftw_free(in);
    fftw_free(out);
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Builds, KernelPathTest, ::testing::ValuesIn(Paths()),
                         [](const ::testing::TestParamInfo<KernelPath>& info) {
                           return std::string(info.param.name);
                         });

// ---- tables ----------------------------------------------------------------------------------

TEST(FFTTables, BitReversalAndPowersOfTwo) {
  EXPECT_EQ(BitReverse(0x00000100u), 0x00800000u);
  EXPECT_EQ(BitReverse(0x00000001u), 0x80000000u);
  EXPECT_EQ(BitReverse(0x80000000u), 0x00000001u);
  EXPECT_EQ(BitReverse(0x12345678u), 0x1E6A2C48u);
  const uint8_t firstEntries[] = {0, 128, 64, 192, 32, 160, 96, 224, 16};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(BRcnt[i], firstEntries[i]);
  EXPECT_EQ(BRcnt[255], 255);
  for (int k = 0; k <= 20; ++k) EXPECT_EQ(Ntbl[k], 1 << k);
}

TEST(FFTTables, FFTInitOfANonPowerOfTwo) {
  // N = 1000: M = 10 and a table for length 1000 itself, entries 0 to 250 only.
  std::vector<float> t(260, -7.0f);
  int32_t M = -1;
  ASSERT_EQ(FFTInit(&M, 1000, t.data()), noErr);
  EXPECT_EQ(M, 10);
  for (int i = 0; i <= 250; ++i) EXPECT_EQ(t[size_t(i)], float(std::cos(2 * kPi * i / 1000.0))) << i;
  EXPECT_GT(t[250], 0.0f);
  EXPECT_LT(t[250], 1e-16f);
  EXPECT_EQ(t[251], -7.0f);
  M = -1;
  ASSERT_EQ(rFFTInit(&M, 1000, t.data()), noErr);
  EXPECT_EQ(M, 10);
}

TEST(FFTTables, FFTInitSmallAndRefusedLengths) {
  int32_t M = -1;
  std::vector<float> t(4, -7.0f);
  ASSERT_EQ(FFTInit(&M, 3, t.data()), noErr);   // below 4: entry 0 only
  EXPECT_EQ(M, 2);                               // nearest integer to log2 3 = 1.58
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[1], -7.0f);
  ASSERT_EQ(FFTInit(&M, 8, t.data()), noErr);
  EXPECT_EQ(M, 3);
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[1], float(std::cos(kPi / 4)));
  EXPECT_EQ(t[2], float(std::cos(kPi / 2)));
  EXPECT_EQ(t[3], -7.0f);
  std::vector<float> untouched(4, -7.0f);
  EXPECT_EQ(FFTInit(&M, 0, untouched.data()), paramErr);
  EXPECT_EQ(M, 0);
  EXPECT_EQ(FFTInit(&M, -8, untouched.data()), paramErr);
  for (float v : untouched) EXPECT_EQ(v, -7.0f);
  EXPECT_EQ(FFTInit(nullptr, 8, untouched.data()), paramErr);
}

TEST(FFTTables, DoublePrepareFillsHalfATurn) {
  std::vector<double> s(9, -7.0), c(9, -7.0);
  _DoublePrepareFFT(8, s.data(), c.data());
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(s[size_t(i)], std::sin(kPi * i / 8), 1e-15);
    EXPECT_NEAR(c[size_t(i)], std::cos(kPi * i / 8), 1e-15);
  }
  EXPECT_EQ(s[8], -7.0);
  _DoublePrepareFFT(0, s.data(), c.data());  // nothing happens
  EXPECT_EQ(s[8], -7.0);
}

// ---- refused calls ----------------------------------------------------------------------------

TEST(FFTRefusals, OutOfRangeLengthsLeaveTheDataUntouched) {
  auto table = Table(1 << 4);
  // A buffer much larger than any row the refused calls could address, filled with a pattern.
  std::vector<float> buf(1 << 12);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = float(i) * 0.25f;
  const auto before = buf;
  struct Case {
    OSErr (*fn)(float*, int32_t, int32_t, const float*);
    int32_t M, rows;
  } cases[] = {
      {ffts, 2, 1},   {iffts, 2, 1},  {ffts, 20, 1},  {iffts, 31, 1}, {ffts, -1, 1},
      {rffts, 3, 1},  {riffts, 3, 1}, {rffts, 20, 1}, {riffts, 0, 1}, {ffts, 4, -1},
      {rffts, 4, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn(buf.data(), c.M, c.rows, table.data()), paramErr) << "M=" << c.M;
    EXPECT_EQ(0, std::memcmp(buf.data(), before.data(), buf.size() * sizeof(float))) << "M=" << c.M;
  }
  EXPECT_EQ(ffts(nullptr, 4, 1, table.data()), paramErr);
  EXPECT_EQ(ffts(buf.data(), 4, 1, nullptr), paramErr);
  EXPECT_EQ(ffts(buf.data(), 4, 0, table.data()), noErr);   // no rows: nothing to do
  EXPECT_EQ(0, std::memcmp(buf.data(), before.data(), buf.size() * sizeof(float)));

  std::vector<double> s(8), c(8), work(16);
  _DoublePrepareFFT(8, s.data(), c.data());
  for (int32_t n : {1, 0, -4, 6, 12}) {
    EXPECT_EQ(_DoubleFFT(1, buf.data(), n, s.data(), c.data(), work.data()), paramErr) << n;
    EXPECT_EQ(0, std::memcmp(buf.data(), before.data(), buf.size() * sizeof(float))) << n;
  }
}

// ---- double precision -------------------------------------------------------------------------

TEST(DoubleFFT, MatchesDirectDFTAndSingleKernelAndRoundTrips) {
  for (int M : {1, 2, 3, 5, 8, 10}) {
    const int32_t n = 1 << M;
    std::vector<double> s(static_cast<size_t>(n)), c(static_cast<size_t>(n)), work(2 * static_cast<size_t>(n));
    _DoublePrepareFFT(n, s.data(), c.data());
    auto x = RandomFloats(2 * size_t(n), 800 + M);
    auto y = x;
    ASSERT_EQ(_DoubleFFT(1, y.data(), n, s.data(), c.data(), work.data()), noErr);
    // Computed in double, rounded once to float: within a few float roundings of exact.
    EXPECT_LE(RelativeRms(y.data(), DirectDFT(x.data(), n, false)), 2 * double(FLT_EPSILON)) << M;
    if (M >= kFFTMinComplexM) {
      auto single = x;
      auto table = Table(n);
      ASSERT_EQ(ffts(single.data(), M, 1, table.data()), noErr);
      EXPECT_LE(RelativeRmsFloats(single.data(), y.data(), y.size()), Bound(M)) << M;
    }
    auto inv = x;
    ASSERT_EQ(_DoubleFFT(0, inv.data(), n, s.data(), c.data(), work.data()), noErr);
    EXPECT_LE(RelativeRms(inv.data(), DirectDFT(x.data(), n, true)), 2 * double(FLT_EPSILON)) << M;
    ASSERT_EQ(_DoubleFFT(0, y.data(), n, s.data(), c.data(), work.data()), noErr);
    EXPECT_LE(RelativeRmsFloats(y.data(), x.data(), x.size()), 2 * double(FLT_EPSILON)) << M;
  }
}

// ---- out-of-place rows and column strips (the square image transform's kernels) -----------------

// One build of the out-of-place row and the column strip, beside the in-place rows of that build.
struct StripPath {
  const char* name;
  void (*rows)(int32_t, float*, int32_t, int32_t, const float*);
  void (*rowOut)(int32_t, const float*, float*, float*, int32_t, bool, bool, const float*);
  void (*columns)(int32_t, float*, int64_t, int32_t, int32_t, bool, bool, float*, const float*);
  bool available;
};

// Reads complex value k of an unaligned row by bytes.
void GetValue(const unsigned char* row, int64_t k, float v[2]) { std::memcpy(v, row + 8 * k, 8); }

// The in-place row of `kind` on x, with the input and output rotated by half as asked.
std::vector<float> RotatedRow(const StripPath& p, int32_t kind, std::vector<float> x, int32_t M,
                              bool rotateIn, bool rotateOut, const float* ct) {
  const size_t N = size_t(1) << M;
  auto rotate = [N](std::vector<float>& v) {
    std::vector<float> r(v.size());
    for (size_t j = 0; j < N; ++j) {
      r[2 * j] = v[2 * ((j + N / 2) % N)];
      r[2 * j + 1] = v[2 * ((j + N / 2) % N) + 1];
    }
    v = r;
  };
  if (rotateIn) rotate(x);
  p.rows(kind, x.data(), M, 1, ct);
  if (rotateOut) rotate(x);   // value k moves to k + N/2: the same exchange of halves
  return x;
}

TEST(FFTStrips, OutOfPlaceRowsAndColumnStripsGiveTheInPlaceRowsBytes) {
  const StripPath paths[] = {
      {"portable", _FFTRowsPortable, _FFTRowOutPortable, _FFTColumnsPortable, true},
      {"avx2", _FFTRowsAVX2, _FFTRowOutAVX2, _FFTColumnsAVX2, _FFTHaveAVX2()},
      {"avx512", _FFTRowsAVX512, _FFTRowOutAVX512, _FFTColumnsAVX512, _FFTHaveAVX512()}};
  for (const StripPath& p : paths) {
    if (!p.available) continue;
    for (int32_t kind : {kFFTForwardComplex, kFFTInverseComplex})
      for (int rot = 0; rot < 4; ++rot) {
        const bool rotIn = rot & 1, rotOut = rot & 2;
        for (int32_t M : {6, 7, 10, 13, 17, 18}) {
          const int32_t N = 1 << M;
          const auto ct = Table(N);
          const auto x = RandomFloats(2 * size_t(N), uint32_t(40 + M));
          const auto want = RotatedRow(p, kind, x, M, rotIn, rotOut, ct.data());
          // A row six bytes past an aligned address, as rows of a transform image lie; once in
          // place and once into another row.
          std::vector<unsigned char> bytes(2 * (8 * size_t(N) + 8) + 64);
          unsigned char* src = bytes.data() + 6;
          unsigned char* other = src + 8 * size_t(N) + 8;
          std::vector<float> work(2 * size_t(N) + 16);
          for (unsigned char* dst : {src, other}) {
            std::memcpy(src, x.data(), 8 * size_t(N));
            p.rowOut(kind, reinterpret_cast<float*>(src), reinterpret_cast<float*>(dst),
                     work.data(), M, rotIn, rotOut, ct.data());
            EXPECT_EQ(std::memcmp(dst, want.data(), 8 * size_t(N)), 0)
                << p.name << " kind " << kind << " rot " << rot << " M " << M
                << (dst == src ? " in place" : " to another row");
          }
        }
        for (int32_t M : {6, 7}) {
          const int32_t N = 1 << M;
          const auto ct = Table(N);
          const auto px = RandomFloats(2 * size_t(N) * N, uint32_t(50 + M));
          std::vector<unsigned char> bytes(8 * size_t(N) * N + 64);
          unsigned char* image = bytes.data() + 6;
          std::memcpy(image, px.data(), 8 * size_t(N) * N);
          // Strips of 8 columns at 64, of 16 at 128.
          const int32_t blocks = M == 6 ? 1 : 2;
          std::vector<float> work(16 * size_t(blocks) * N + 16);
          for (int32_t col = 0; col < N; col += 8 * blocks)
            p.columns(kind, reinterpret_cast<float*>(image + 8 * size_t(col)), 2 * int64_t(N), M,
                      blocks, rotIn, rotOut, work.data(), ct.data());
          for (int32_t c = 0; c < N; ++c) {
            std::vector<float> column(2 * size_t(N));
            for (int32_t r = 0; r < N; ++r) {
              column[2 * r] = px[2 * (size_t(r) * N + c)];
              column[2 * r + 1] = px[2 * (size_t(r) * N + c) + 1];
            }
            const auto want = RotatedRow(p, kind, column, M, rotIn, rotOut, ct.data());
            for (int32_t r = 0; r < N; ++r) {
              float got[2];
              GetValue(image + 8 * size_t(N) * r, c, got);
              ASSERT_EQ(std::memcmp(got, &want[2 * r], 8), 0)
                  << p.name << " kind " << kind << " rot " << rot << " M " << M << " column " << c
                  << " row " << r;
            }
          }
        }
      }
  }
}

// The AVX-512 build runs the leaf, and the passes of long rows, on sixteen-float registers; it
// must give the AVX2 build's bytes for every length and kind (rows lying on no particular
// boundary, several rows for the short lengths).
TEST(FFTBuilds, TheAVX512BuildGivesTheAVX2BuildsBytes) {
  if (!_FFTHaveAVX2() || !_FFTHaveAVX512()) GTEST_SKIP() << "this processor lacks AVX-512";
  for (int32_t kind : {kFFTForwardComplex, kFFTInverseComplex, kFFTForwardReal, kFFTInverseReal})
    for (int32_t M = kind >= kFFTForwardReal ? kFFTMinRealM : kFFTMinComplexM; M <= kFFTMaxM; ++M) {
      const int32_t N = 1 << M, rows = M <= 10 ? 3 : 1;
      const size_t floats = (kind >= kFFTForwardReal ? size_t(N) : 2 * size_t(N)) * rows;
      const auto ct = Table(N);
      const auto x = RandomFloats(floats, uint32_t(70 + 4 * M + kind));
      std::vector<float> a(floats + 1), b(floats + 1);
      std::memcpy(a.data() + 1, x.data(), floats * sizeof(float));
      std::memcpy(b.data() + 1, x.data(), floats * sizeof(float));
      _FFTRowsAVX2(kind, a.data() + 1, M, rows, ct.data());
      _FFTRowsAVX512(kind, b.data() + 1, M, rows, ct.data());
      ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "kind " << kind << " M " << M;
    }
}

// Where a row lies changes nothing: rows that start 4, 8, 16 or 32 bytes past a 64-byte line
// (short complex rows then go through an aligned work row) give the bytes of the same rows on
// the line, for every kind and length, one row and several.
TEST_P(KernelPathTest, RowsOffTheCacheLineGiveTheSameBytes) {
  for (int32_t kind : {kFFTForwardComplex, kFFTInverseComplex, kFFTForwardReal, kFFTInverseReal})
    for (int32_t M = kind >= kFFTForwardReal ? kFFTMinRealM : kFFTMinComplexM; M <= 14; ++M) {
      const int32_t N = 1 << M, rows = M <= 10 ? 3 : 1;
      const size_t floats = (kind >= kFFTForwardReal ? size_t(N) : 2 * size_t(N)) * rows;
      const auto ct = Table(N);
      const auto x = RandomFloats(floats, uint32_t(90 + 4 * M + kind));
      std::vector<float> store(floats + 32);
      float* lined = store.data() + (16 - (reinterpret_cast<uintptr_t>(store.data()) / 4) % 16) % 16;
      std::memcpy(lined, x.data(), floats * sizeof(float));
      Run(kind, lined, M, rows, ct.data());
      const std::vector<float> want(lined, lined + floats);
      for (int32_t offset : {1, 2, 4, 8}) {
        float* off = lined + offset;
        std::memmove(off, x.data(), floats * sizeof(float));
        Run(kind, off, M, rows, ct.data());
        ASSERT_EQ(std::memcmp(off, want.data(), floats * sizeof(float)), 0)
            << "kind " << kind << " M " << M << " offset " << 4 * offset << " bytes";
      }
    }
}

}  // namespace
