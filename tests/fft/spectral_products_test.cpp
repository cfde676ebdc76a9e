// The spectral products, divisions, mask weighting and duplication, each checked per pixel
// against complex arithmetic done independently in double precision, with the division
// thresholds, the mask formats, progress, cancel and the failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fft/spectral_products.h"
#include "fft/image_ft.h"
#include "fft_test_support.h"
#include "imagestore/named_image.h"
#include "platform/faults.h"
#include "support/fixtures.h"

namespace {

using namespace fft_test;
using Cd = std::complex<double>;

// Checks operations that combine two spectra pixel by pixel, or weight one by a mask, and leave
// the result in the first image. A test builds images from interleaved real and imaginary floats,
// runs the operation, reads the pixels back and compares them with std::complex<double> values or
// with a second run. Since the first operand is overwritten, a fresh copy is made for each run
// that needs the original pixels. The fixture keeps the created images and their names in two
// parallel vectors and tosses them in TearDown, so a test releases nothing itself.
class SpectralTest : public TempPrefsTest {
 protected:
  void TearDown() override {
    // MakeBytes pushes one name and one image per call, so index i pairs them. A push to only one
    // of the vectors would toss an image under the wrong name.
    for (size_t i = 0; i < images.size(); ++i) TossNamedImage(names[i].data(), images[i]);
    TempPrefsTest::TearDown();
  }
  // An image of the given geometry holding `bytes` (row after row), in memory unless inFile.
  NamedImage* MakeBytes(int16_t w, int16_t h, int16_t depth, const void* bytes, bool inFile = false) {
    names.push_back(PStr(("SpecImage" + std::to_string(names.size())).c_str()));
    // With temporary memory refused, the new image has to be file-backed. The fault is lifted
    // right after the creation so that it touches no later allocation.
    FaultsFailTemporaryMemory(inFile);
    NamedImage* im = nullptr;
    EXPECT_EQ(MakeNamedImage(names.back().data(), false, w, h, depth, &im), noErr);
    FaultsFailTemporaryMemory(false);
    images.push_back(im);
    // The depth is used as the number of bytes per pixel: a complex pixel has depth 8, so a row of
    // 4 pixels takes 32 bytes.
    const int32_t rowBytes = int32_t(depth) * w;
    // A null pointer skips the writing and leaves the pixels as MakeNamedImage made them.
    if (bytes)
      for (int32_t r = 0; r < h; ++r)
        PutLine(im, 0, r, rowBytes, static_cast<const char*>(bytes) + size_t(rowBytes) * r);
    return im;
  }
  // px must hold 2 * w * h floats, because MakeBytes copies h full rows without knowing the length
  // of the vector.
  NamedImage* Make(int16_t w, int16_t h, const std::vector<float>& px, bool inFile = false) {
    return MakeBytes(w, h, 8, px.data(), inFile);
  }
  // Returns a copy in the layout Make takes, so the result can be compared with the input vector
  // by ==. Row r starts at float 2 * width * r.
  static std::vector<float> Read(NamedImage* im) {
    std::vector<float> v(2 * size_t(im->width) * im->height);
    for (int32_t r = 0; r < im->height; ++r)
      GetLine(im, 0, r, 8 * im->width, v.data() + 2 * size_t(im->width) * r);
    return v;
  }
  std::vector<NamedImage*> images;
  std::vector<std::vector<unsigned char>> names;
};

Cd At(const std::vector<float>& px, size_t i) { return Cd(px[2 * i], px[2 * i + 1]); }

// |got - want| within float rounding of the operands' size.
void ExpectClose(const std::vector<float>& got, size_t i, Cd want, double scale, const char* what) {
  // The tolerance is relative for large values and has a floor of 4e-7 for small ones: a scale of
  // 10 allows 4e-6, while a scale of 0.2 still allows 4e-7.
  const double tol = 4e-7 * (scale > 1 ? scale : 1);
  EXPECT_NEAR(got[2 * i], want.real(), tol) << what << " pixel " << i;
  EXPECT_NEAR(got[2 * i + 1], want.imag(), tol) << what << " pixel " << i;
}

// ---- products ---------------------------------------------------------------------------------

TEST_F(SpectralTest, ConvolveAndCrossCorrelateMatchComplexArithmetic) {
  const int16_t W = 16, H = 8;
  auto pa = RandomFloats(2 * W * H, 1), pb = RandomFloats(2 * W * H, 2);
  NamedImage* a = Make(W, H, pa);
  NamedImage* b = Make(W, H, pb);
  ASSERT_EQ(ConvolveFT(a, b, 0, nullptr, 0, 1, 1), noErr);
  auto got = Read(a);
  // The expected product carries a minus sign: a = 1+2i and b = 3+i give ab = 1+7i, so the pixel
  // must be -1-7i. With the conjugate of b, as in the correlation below, the same pair gives
  // -5-5i.
  for (size_t i = 0; i < size_t(W) * H; ++i) ExpectClose(got, i, -(At(pa, i) * At(pb, i)), 1, "convolve");
  EXPECT_EQ(Read(b), pb);   // the second image is only read

  NamedImage* c = Make(W, H, pa);
  ASSERT_EQ(CrossCorrelateFT(c, b, 0, nullptr, 0, 1, 1), noErr);
  got = Read(c);
  for (size_t i = 0; i < size_t(W) * H; ++i)
    ExpectClose(got, i, -(At(pa, i) * std::conj(At(pb, i))), 1, "correlate");
}

TEST_F(SpectralTest, ConvolveWithOneNegatesAndSelfCorrelationIsMinusPower) {
  const int16_t W = 8, H = 8;
  auto pa = RandomFloats(2 * W * H, 3);
  std::vector<float> one(2 * W * H, 0.0f);
  // The step of 2 touches only real parts, which makes every pixel 1+0i.
  for (size_t i = 0; i < one.size(); i += 2) one[i] = 1.0f;
  NamedImage* a = Make(W, H, pa);
  NamedImage* b = Make(W, H, one);
  ASSERT_EQ(ConvolveFT(a, b, 0, nullptr, 0, 1, 1), noErr);
  auto got = Read(a);
  // Multiplying by 1 and 0 and changing the sign loses no bits, so the comparison can be exact.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], -pa[i]) << i;

  // A with itself (the same image as both operands): -|a|^2, real and not positive.
  NamedImage* c = Make(W, H, pa);
  // With one image as both operands, an operation that stored the real part before computing the
  // imaginary one would read its own result.
  ASSERT_EQ(CrossCorrelateFT(c, c, 0, nullptr, 0, 1, 1), noErr);
  got = Read(c);
  // The imaginary part is the difference of two equal products, ai*ar - ar*ai, and must cancel to
  // exactly 0. Only the real part needs a tolerance.
  for (size_t i = 0; i < size_t(W) * H; ++i) {
    EXPECT_NEAR(got[2 * i], -std::norm(At(pa, i)), 1e-6) << i;
    EXPECT_LE(got[2 * i], 0.0f);
    EXPECT_EQ(got[2 * i + 1], 0.0f);
  }
}

// ---- divisions --------------------------------------------------------------------------------

// Eight divisors for a 4 x 2 image (q = H H W W = 64): m just below and above the low threshold
// 64 * 4e-6 * 16 = 0.004096 and the high one 64 * 0.001024 * 16 = 1.048576, well between, and 0.
struct Divisor {
  float br, bi;
  // The expected outcomes for the flag high = 0 and high = 1. A pixel that is not divided must
  // come out as 0, not keep its old value.
  bool dividedLow, dividedHigh;
};
// The order matters to other tests: index 7 is the zero divisor that some loops stop short of, and
// index 6 is the only m above 4.194304. Here m is br*br + bi*bi.
const Divisor kDivisors[8] = {
    {0.03f, 0.05f, false, false},    // m = 0.0034
    {0.0639f, 0.0f, false, false},   // m = 0.004083
    {0.0641f, 0.0f, true, false},    // m = 0.004109
    {0.3f, 0.3f, true, false},       // m = 0.18
    {1.0239f, 0.0f, true, false},    // m = 1.04837
    {1.0241f, 0.0f, true, true},     // m = 1.04878
    {-2.0f, 0.5f, true, true},       // m = 4.25
    {0.0f, 0.0f, false, false},      // m = 0
};

// Flattens the table to 16 floats, so that pixel i of the 4 x 2 image is kDivisors[i]; the first
// four entries form row 0.
std::vector<float> DivisorImage() {
  std::vector<float> pb;
  for (const Divisor& d : kDivisors) {
    pb.push_back(d.br);
    pb.push_back(d.bi);
  }
  return pb;
}

TEST_F(SpectralTest, DivideFTThresholdsOnA4x2Image) {
  const auto pa = RandomFloats(16, 4), pb = DivisorImage();
  for (uint8_t high : {0, 1}) {
    NamedImage* a = Make(4, 2, pa);
    NamedImage* b = Make(4, 2, pb);
    // The third argument is 12345 here and 0 in the other tests, while the expected quotients do
    // not depend on it.
    ASSERT_EQ(DivideFT(a, b, 12345, high, 0, nullptr, 0, 1, 1), noErr);
    auto got = Read(a);
    for (size_t i = 0; i < 8; ++i) {
      const bool divided = high ? kDivisors[i].dividedHigh : kDivisors[i].dividedLow;
      // Small divisors enlarge the quotient, so the tolerance grows with it: b = 0.0641 multiplies
      // the size of a by about 15.6.
      if (divided) {
        Cd want = -At(pa, i) / At(pb, i);
        ExpectClose(got, i, want, std::abs(want), high ? "high" : "low");
      } else {
        EXPECT_EQ(got[2 * i], 0.0f) << "pixel " << i << " high " << int(high);
        EXPECT_EQ(got[2 * i + 1], 0.0f);
      }
    }
    EXPECT_EQ(Read(b), pb);
  }
}

TEST_F(SpectralTest, VariableApodizationScalesTheThreshold) {
  const auto pa = RandomFloats(16, 5), pb = DivisorImage();
  NamedImage* b = Make(4, 2, pb);
  for (uint8_t high : {0, 1}) {
    // factor 1 is DivideFT.
    NamedImage* ref = Make(4, 2, pa);
    ASSERT_EQ(DivideFT(ref, b, 0, high, 0, nullptr, 0, 1, 1), noErr);
    NamedImage* a = Make(4, 2, pa);
    ASSERT_EQ(DivideFTVariableApodization(a, b, 1.0f, high, 0, nullptr, 0, 1, 1), noErr);
    // Exact equality is asked for: factor 1 must give the same floats as DivideFT, not merely
    // close ones.
    EXPECT_EQ(Read(a), Read(ref));
  }
  // factor 0, and a negative factor (counted as 0): divided wherever m > 0, 0 where b is 0.
  for (float factor : {0.0f, -3.0f}) {
    NamedImage* a = Make(4, 2, pa);
    ASSERT_EQ(DivideFTVariableApodization(a, b, factor, 1, 0, nullptr, 0, 1, 1), noErr);
    auto got = Read(a);
    // Stops before pixel 7, where the expected quotient would itself be a division by 0. That
    // pixel is floats 14 and 15, checked separately below. Pixel 0, with m = 0.0034, is refused by
    // both normal thresholds but divided here.
    for (size_t i = 0; i < 7; ++i) ExpectClose(got, i, -At(pa, i) / At(pb, i), std::abs(At(pa, i) / At(pb, i)), "f0");
    EXPECT_EQ(got[14], 0.0f) << factor;
    EXPECT_EQ(got[15], 0.0f) << factor;
  }
  // factor 4 with the high threshold: T = 4.194304, so only m = 4.25 is divided.
  NamedImage* a = Make(4, 2, pa);
  ASSERT_EQ(DivideFTVariableApodization(a, b, 4.0f, 1, 0, nullptr, 0, 1, 1), noErr);
  auto got = Read(a);
  for (size_t i = 0; i < 8; ++i) {
    if (i == 6)
      ExpectClose(got, i, -At(pa, i) / At(pb, i), 1, "f4");
    else
      EXPECT_EQ(got[2 * i], 0.0f) << i;
  }
}

TEST_F(SpectralTest, WienerDivision) {
  const auto pa = RandomFloats(16, 6), pb = DivisorImage();
  NamedImage* b = Make(4, 2, pb);
  // k = 0: -a/b wherever b is not 0.
  NamedImage* a = Make(4, 2, pa);
  ASSERT_EQ(DivideWeinerFTNoApodization(a, b, 0.0f, 99, 0, nullptr, 0, 1, 1), noErr);
  auto got = Read(a);
  for (size_t i = 0; i < 7; ++i) {
    // No threshold applies in this operation, so even pixel 0 with m = 0.0034 is expected to be a
    // full quotient.
    Cd want = -At(pa, i) / At(pb, i);
    ExpectClose(got, i, want, std::abs(want), "k=0");
  }
  // k > 0: -(a conj(b))/(|b|^2 + k), and 0 where b is 0.
  for (float k : {0.01f, 0.5f, 3.0f}) {
    NamedImage* c = Make(4, 2, pa);
    ASSERT_EQ(DivideWeinerFTNoApodization(c, b, k, 0, 0, nullptr, 0, 1, 1), noErr);
    got = Read(c);
    for (size_t i = 0; i < 8; ++i) {
      Cd bb = At(pb, i);
      // A positive k keeps the denominator above 0, so this loop can include pixel 7: its
      // numerator is 0 and the result is 0 / k = 0. For pixel 6 and k = 0.5 the denominator is
      // 4.25 + 0.5 = 4.75.
      Cd want = -(At(pa, i) * std::conj(bb)) / (std::norm(bb) + double(k));
      ExpectClose(got, i, want, std::abs(want), "k>0");
    }
    EXPECT_EQ(got[14], 0.0f);
    EXPECT_EQ(got[15], 0.0f);
  }
}

// ---- the mask -----------------------------------------------------------------------------------

TEST_F(SpectralTest, ApplyMaskWeightsByEveryMaskFormat) {
  const int16_t W = 4, H = 2;
  const auto pa = RandomFloats(2 * W * H, 7);
  struct Case {
    int16_t depth;
    std::vector<unsigned char> pixel;   // one mask pixel, repeated everywhere
    double f;                           // the weight worked out by hand
    double tol;
  };
  // Copies the values in the machine's own byte order. The length of a case's pixel must equal its
  // depth, as MakeBytes takes depth bytes per pixel: three 16-bit values make the 6 bytes of depth
  // 6.
  auto u16 = [](std::initializer_list<uint16_t> v) {
    std::vector<unsigned char> b(v.size() * 2);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  auto f32 = [](float v) {
    std::vector<unsigned char> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // Integer masks count inverted, with 0 keeping the pixel and full scale clearing it: 51 of 255
  // gives 1 - 0.2 = 0.8, and 8192 of 32768 gives 0.75. Three-channel masks use the mean, so 255,
  // 0, 0 gives 1 - 1/3 = 2/3. Float masks are the weight itself, neither inverted nor clamped,
  // hence -1.5.
  const Case cases[] = {
      {1, {0}, 1.0, 0},             {1, {255}, 0.0, 1e-7},         {1, {51}, 0.8, 1e-7},
      {2, u16({0}), 1.0, 0},        {2, u16({32768}), 0.0, 0},     {2, u16({8192}), 0.75, 0},
      {3, {0, 0, 0}, 1.0, 0},       {3, {255, 255, 255}, 0.0, 1e-7}, {3, {255, 0, 0}, 2.0 / 3, 1e-7},
      {6, u16({0, 0, 0}), 1.0, 0},  {6, u16({32768, 32768, 32768}), 0.0, 0},
      {6, u16({32768, 16384, 0}), 0.5, 0},
      {4, f32(0.25f), 0.25, 0},     {4, f32(-1.5f), -1.5, 0},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> mask;
    for (int i = 0; i < W * H; ++i) mask.insert(mask.end(), c.pixel.begin(), c.pixel.end());
    NamedImage* m = MakeBytes(W, H, c.depth, mask.data());
    NamedImage* a = Make(W, H, pa);
    ASSERT_EQ(ApplyMaskFT(a, m, 0, nullptr, 0, 1, 1), noErr) << c.depth;
    auto got = Read(a);
    // The loop runs over floats rather than pixels because one real weight scales the real and
    // imaginary parts alike.
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], pa[i] * c.f, c.tol + 1e-7 * std::fabs(pa[i]))
          << "depth " << c.depth << " f " << c.f << " at " << i;
  }
}

TEST_F(SpectralTest, ApplyMaskRefusesOtherDepthsAndSizes) {
  const auto pa = RandomFloats(2 * 4 * 2, 8);
  NamedImage* a = Make(4, 2, pa);
  // 64 bytes cover the largest mask made here, 4 * 2 * 5 = 40 bytes.
  std::vector<unsigned char> zeros(64, 0);
  NamedImage* depth5 = MakeBytes(4, 2, 5, zeros.data());
  EXPECT_EQ(ApplyMaskFT(a, depth5, 0, nullptr, 0, 1, 1), paramErr);
  NamedImage* wider = MakeBytes(8, 2, 1, zeros.data());
  EXPECT_EQ(ApplyMaskFT(a, wider, 0, nullptr, 0, 1, 1), paramErr);
  NamedImage* taller = MakeBytes(4, 4, 1, zeros.data());
  EXPECT_EQ(ApplyMaskFT(a, taller, 0, nullptr, 0, 1, 1), paramErr);
  EXPECT_EQ(Read(a), pa);
  // Refused before anything is allocated: an allocation failure cannot change the answer.
  FaultsFailNthAllocation(1);
  EXPECT_EQ(ApplyMaskFT(a, depth5, 0, nullptr, 0, 1, 1), paramErr);
  // The refused call should leave the armed failure unused, so it is cleared before it can hit a
  // later allocation.
  FaultsReset();
}

// ---- progress, cancel, memory -----------------------------------------------------------------------

TEST_F(SpectralTest, EveryOperationReportsRowsAndHonoursCancel) {
  const int16_t W = 8, H = 4;
  const auto pa = RandomFloats(2 * W * H, 9), pb = RandomFloats(2 * W * H, 10);
  // A mask value of 128 gives a weight of about 0.498, so weighted rows differ from untouched ones
  // and the cancel check below can tell them apart.
  std::vector<unsigned char> mask(size_t(W) * H, 128);
  NamedImage* b = Make(W, H, pb);
  NamedImage* m = MakeBytes(W, H, 1, mask.data());
  using Op = OSErr (*)(NamedImage*, NamedImage*, NamedImage*, uint8_t, ImageInfo*, int32_t, int32_t, int32_t);
  // Brings the operations to one signature, so that the same checks run on each. The mask
  // operation takes m and ignores b, and the others do the reverse.
  const Op ops[] = {
      [](NamedImage* a, NamedImage* b, NamedImage*, uint8_t s, ImageInfo* i, int32_t st, int32_t e, int32_t t) {
        return ConvolveFT(a, b, s, i, st, e, t);
      },
      [](NamedImage* a, NamedImage* b, NamedImage*, uint8_t s, ImageInfo* i, int32_t st, int32_t e, int32_t t) {
        return CrossCorrelateFT(a, b, s, i, st, e, t);
      },
      [](NamedImage* a, NamedImage* b, NamedImage*, uint8_t s, ImageInfo* i, int32_t st, int32_t e, int32_t t) {
        return DivideFT(a, b, 0, 0, s, i, st, e, t);
      },
      [](NamedImage* a, NamedImage* b, NamedImage*, uint8_t s, ImageInfo* i, int32_t st, int32_t e, int32_t t) {
        return DivideFTVariableApodization(a, b, 0.5f, 0, s, i, st, e, t);
      },
      [](NamedImage* a, NamedImage* b, NamedImage*, uint8_t s, ImageInfo* i, int32_t st, int32_t e, int32_t t) {
        return DivideWeinerFTNoApodization(a, b, 0.1f, 0, s, i, st, e, t);
      },
      [](NamedImage* a, NamedImage*, NamedImage* m, uint8_t s, ImageInfo* i, int32_t st, int32_t e, int32_t t) {
        return ApplyMaskFT(a, m, s, i, st, e, t);
      },
  };
  for (size_t op = 0; op < std::size(ops); ++op) {
    // The whole operation, for the rows a cancel leaves done.
    NamedImage* full = Make(W, H, pa);
    ASSERT_EQ(ops[op](full, b, m, 0, nullptr, 0, 1, 1), noErr);
    const auto done = Read(full);

    HostStub host;
    NamedImage* a = Make(W, H, pa);
    // The operation is given the stretch from 2 to 5 of a total of 10. With H = 4 the reports are
    // 200, 275, 350 and 425: each counts the rows finished before it, so 500 is not reached.
    ASSERT_EQ(ops[op](a, b, m, 1, &host.info, 2, 5, 10), noErr) << op;
    ASSERT_EQ(host.log.calls.size(), size_t(H)) << op;
    for (int r = 0; r < H; ++r) {
      // done = 100*2 + 100*3*r/H of 1000, as the host sees it: (1000 + 4 done, 6000).
      EXPECT_EQ(OperationTotal(host.log.calls[size_t(r)]), 1000);
      EXPECT_EQ(OperationDone(host.log.calls[size_t(r)]), 200 + 300 * r / H) << op << " row " << r;
    }
    EXPECT_EQ(Read(a), done);

    // Cancel at the third row: rows 0 and 1 done, rows 2 and 3 unchanged.
    HostStub cancelling;
    cancelling.log.cancelAfter = 2;
    NamedImage* c = Make(W, H, pa);
    EXPECT_EQ(ops[op](c, b, m, 1, &cancelling.info, 0, 1, 1), userCanceledErr) << op;
    auto got = Read(c);
    // Two rows of 8 pixels with 2 floats each: the first 32 of the 64 floats must be finished and
    // the rest must still equal the input.
    const size_t half = 2 * size_t(W) * 2;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + half, done.begin())) << op;
    EXPECT_TRUE(std::equal(got.begin() + half, got.end(), pa.begin() + half)) << op;

    // No progress shown: no report and no poll, even with a cancel pending.
    HostStub quiet;
    // A cancel is due at the very first poll, so noErr is itself a sign that no poll was made.
    quiet.log.cancelAfter = 0;
    NamedImage* q = Make(W, H, pa);
    EXPECT_EQ(ops[op](q, b, m, 0, &quiet.info, 0, 1, 1), noErr);
    EXPECT_TRUE(quiet.log.calls.empty());
    EXPECT_EQ(quiet.log.polls, 0);

    // No row buffers: -108 and A untouched.
    NamedImage* f = Make(W, H, pa);
    // Fails the first and then the second allocation. One image serves both rounds because a
    // failed call must leave it equal to pa.
    for (int64_t nth : {1, 2}) {
      FaultsFailNthAllocation(nth);
      EXPECT_EQ(ops[op](f, b, m, 0, nullptr, 0, 1, 1), memFullErr) << op << " " << nth;
      // Reset before reading back, so that the injected failure cannot affect the check itself.
      FaultsReset();
      EXPECT_EQ(Read(f), pa);
    }
  }
}

TEST_F(SpectralTest, LargeInMemoryImagesGiveTheBytesOfTheRowPathAtEveryThreadCount) {
  // From 65536 pixels, images in memory are combined in place with the rows split among the
  // threads; a file-backed A takes the row-by-row path. Both must agree to the byte, and the
  // second image must come back unchanged. Some divisors are exactly 0 or tiny, for the guards.
  const int16_t W = 256, H = 256;
  const auto pa = RandomFloats(2 * W * H, 21);
  auto pb = RandomFloats(2 * W * H, 22);
  // An even i is a real part, so the whole pixel i / 2 becomes 0; i = 194, for example, clears
  // pixel 97. The last i is 131047, so i + 1 stays inside the 131072 floats.
  for (size_t i = 0; i < pb.size(); i += 97) pb[i] = pb[i + 1] = (i % 2 ? 1e-6f : 0.0f);
  using Op = OSErr (*)(NamedImage*, NamedImage*);
  const Op ops[] = {
      [](NamedImage* a, NamedImage* b) { return ConvolveFT(a, b, 0, nullptr, 0, 1, 1); },
      [](NamedImage* a, NamedImage* b) { return CrossCorrelateFT(a, b, 0, nullptr, 0, 1, 1); },
      [](NamedImage* a, NamedImage* b) { return DivideFT(a, b, 0, 1, 0, nullptr, 0, 1, 1); },
      [](NamedImage* a, NamedImage* b) {
        return DivideFTVariableApodization(a, b, 0.25f, 0, 0, nullptr, 0, 1, 1);
      },
      [](NamedImage* a, NamedImage* b) {
        return DivideWeinerFTNoApodization(a, b, 0.01f, 0, 0, nullptr, 0, 1, 1);
      },
  };
  const int32_t saved = FFTThreads();
  NamedImage* b = Make(W, H, pb);
  for (size_t op = 0; op < std::size(ops); ++op) {
    // The file-backed reference is computed before the thread count is varied, and each of the
    // in-memory runs below is held against it.
    NamedImage* file = Make(W, H, pa, true);
    ASSERT_EQ(ops[op](file, b), noErr);
    const auto want = Read(file);
    // 3 and 7 do not divide 256 rows evenly, so unequal shares are exercised as well as equal
    // ones.
    for (int32_t threads : {1, 2, 3, 7}) {
      FFTSetThreads(threads);
      NamedImage* a = Make(W, H, pa);
      ASSERT_EQ(ops[op](a, b), noErr);
      const auto got = Read(a);
      // memcmp is stricter than comparing floats: it also tells -0 from 0.
      EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)))
          << "operation " << op << ", " << threads << " threads";
      EXPECT_EQ(a->changed, 1) << op;
    }
    // Restores the count for the next operation's reference run and for the tests that follow in
    // the same process.
    FFTSetThreads(saved);
  }
  // One b served every run of every operation, so a single check at the end covers them together.
  EXPECT_EQ(Read(b), pb);
}

TEST_F(SpectralTest, DuplicateComplexCopiesThePixelArea) {
  const auto pa = RandomFloats(2 * 16 * 8, 11);
  NamedImage* src = Make(16, 8, pa);
  for (bool inFile : {false, true}) {
    // The destination is made without pixel data, so a match with pa has to come from the copy.
    // The two passes cover a destination in memory and one in a file.
    NamedImage* dst = Make(16, 8, std::vector<float>(), inFile);
    EXPECT_EQ(DuplicateComplex(src, dst), noErr);
    EXPECT_EQ(Read(dst), pa);
  }
  EXPECT_EQ(DuplicateComplex(nullptr, src), paramErr);
}

}  // namespace
