// The frequency-domain filters on the working image, in process: small synthetic cases with
// known answers (a centred delta, a pure sine's spectrum), the refusals, and real photographs
// from skimage's data against the numpy reference computed at test time (reference.py), and the
// same bytes on any number of threads. Each bound is stated where it is checked.
#include <gtest/gtest.h>

#include <cmath>

#include "fft/image_ft.h"
#include "frequency/frequency.h"
#include "frequency/frequency_test_kit.h"
#include "platform/faults.h"
#include "platform/memory.h"
#include "support/fixtures.h"

namespace {

class FrequencyTest : public TempPrefsTest {
 protected:
  // A reference case in a folder of its own under the test's temporary folder.
  bool Load(const char* name, ReferenceCase* c) {
    const std::string dir = rootDir + "/ref-" + name;
    std::filesystem::create_directory(dir);
    return LoadReference(dir, name, c);
  }
};

// A test image whose samples are f(x, y, c).
template <typename F>
TestImage ImageOf(int32_t w, int32_t h, int32_t planes, int32_t bps, F f) {
  TestImage t = BlankImage(w, h, planes, bps);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < planes; ++c) t.SetSample(x, y, c, f(x, y, c));
  return t;
}

// A second image of one white pixel at (w/2, h/2) on black.
TestImage Delta(int32_t w, int32_t h, int32_t bps) {
  TestImage d = BlankImage(w, h, 1, bps);
  d.SetSample(w / 2, h / 2, 0, bps == 1 ? 255 : 32768);
  return d;
}

// ---- convolving with a centred delta ---------------------------------------------------------------
struct DeltaCase {
  const char* what;
  int32_t width, height, planes, bps;
  int32_t kernelW, kernelH;
  int32_t padding;  // 0 mirror, 1 zero
};

const DeltaCase kDeltaCases[] = {
    {"grey 8-bit, sides not powers of two", 37, 23, 1, 1, 9, 9, 0},
    {"grey 8-bit, zero padding", 37, 23, 1, 1, 9, 9, 1},
    {"grey 8-bit, powers of two", 64, 32, 1, 1, 5, 7, 0},
    {"RGB 8-bit, an even kernel", 40, 30, 3, 1, 8, 6, 0},
    {"RGB 16-bit", 33, 17, 3, 2, 3, 3, 0},
    {"grey 16-bit, a kernel larger than the image", 20, 12, 1, 2, 41, 41, 0},
    {"one row", 50, 1, 1, 1, 1, 1, 0},
};

TEST_F(FrequencyTest, ConvolvingWithACentredDeltaGivesTheImageBack) {
  for (const DeltaCase& k : kDeltaCases) {
    SCOPED_TRACE(k.what);
    const double full = k.bps == 1 ? 255 : 32768;
    TestImage image = ImageOf(k.width, k.height, k.planes, k.bps, [&](int x, int y, int c) {
      return std::fmod(x * 37.0 + y * 91.0 + c * 53.0 + (x * y) % 7, full + 1);
    });
    const TestImage before = image;
    StoreSecond(Delta(k.kernelW, k.kernelH, k.bps));
    FrequencyFigures fig{};
    ASSERT_EQ(RunFrequency(kFrequencyConvolve, &image, {{{"padding", k.padding}}}, &fig), noErr);
    // Bound: exact. The unit delta's spectrum is 1 everywhere; single-precision transforms
    // leave errors far below the half grey level that rounding removes.
    EXPECT_EQ(image.bytes, before.bytes);
    double lo = 1e30, hi = -1e30;
    for (int32_t y = 0; y < k.height; ++y)
      for (int32_t x = 0; x < k.width; ++x)
        for (int32_t c = 0; c < k.planes; ++c) {
          lo = std::min(lo, before.Sample(x, y, c));
          hi = std::max(hi, before.Sample(x, y, c));
        }
    // The figures are the real result's: within 0.05 of the image's own least and greatest.
    EXPECT_NEAR(fig.min, lo, 0.05);
    EXPECT_NEAR(fig.max, hi, 0.05);
  }
}

// ---- refusals ------------------------------------------------------------------------------------------
TEST_F(FrequencyTest, RefusalsLeaveTheImageAsItWas) {
  struct Refusal {
    const char* what;
    int16_t code;
    bool storeSecond;
    TestImage second;
    OSErr expected;
  };
  const Refusal cases[] = {
      {"no second image to convolve with", kFrequencyConvolve, false, {}, fnfErr},
      {"no template to correlate with", kFrequencyCorrelate, false, {}, fnfErr},
      {"no mask", kFrequencyMask, false, {}, fnfErr},
      {"a black kernel cannot be normalised", kFrequencyConvolve, true, BlankImage(5, 5, 1, 1), paramErr},
      {"a black point-spread function", kFrequencyWiener, true, BlankImage(3, 3, 1, 1), paramErr},
      {"a flat template fits everywhere", kFrequencyCorrelate, true,
       ImageOf(4, 4, 1, 1, [](int, int, int) { return 200; }), paramErr},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.what);
    (void)TossNamedImage(kImage2Name, nullptr);
    (void)TossNamedImage(kImage2Dup16Name, nullptr);
    if (r.storeSecond) StoreSecond(r.second);
    TestImage image = ImageOf(24, 16, 1, 1, [](int x, int y, int) { return (x * 9 + y * 5) % 256; });
    const TestImage before = image;
    EXPECT_EQ(RunFrequency(r.code, &image), r.expected);
    EXPECT_EQ(image.bytes, before.bytes);
  }
}

TEST_F(FrequencyTest, ImagesWiderThanTheLargestTransformAreRefused) {
  // 16385 pixels would pad to 32768, beyond the image store's signed 16-bit sides.
  TestImage image = ImageOf(16385, 1, 1, 1, [](int x, int, int) { return x % 256; });
  const TestImage before = image;
  EXPECT_EQ(RunFrequency(kFrequencySpectrum, &image), paramErr);
  EXPECT_EQ(image.bytes, before.bytes);
}

TEST_F(FrequencyTest, SixteenBitPassesUseTheSixteenBitCopyWhenThereIsOne) {
  // The 8-bit file says "shift by one", the 16-bit copy "no shift": a 16-bit pass must take
  // the copy.
  TestImage shifted = BlankImage(3, 1, 1, 1);
  shifted.SetSample(0, 0, 0, 255);
  StoreSecond(shifted);
  StoreSecond(Delta(3, 1, 2));
  TestImage image = ImageOf(16, 8, 1, 2, [](int x, int y, int) { return x * 1000 + y * 37; });
  const TestImage before = image;
  ASSERT_EQ(RunFrequency(kFrequencyConvolve, &image), noErr);
  EXPECT_EQ(image.bytes, before.bytes);
  // An 8-bit pass takes the 8-bit file, whose weight sits one pixel left of the kernel's
  // centre: out(x) = in(x + 1), the image moves one pixel to the left.
  TestImage image8 = ImageOf(16, 8, 1, 1, [](int x, int, int) { return x * 10; });
  ASSERT_EQ(RunFrequency(kFrequencyConvolve, &image8), noErr);
  EXPECT_EQ(image8.Sample(5, 3, 0), 60);
}

TEST_F(FrequencyTest, WienerWithoutRegularisationStaysFinite) {
  // A 2 x 1 kernel of two equal weights has a spectrum of exactly 0 at the highest horizontal
  // frequency; with k = 0 that frequency must become 0, not spread a value that is not a number
  // over the image. The image holds no energy there (it is constant along each row), so
  // the division gives it back.
  TestImage pair = BlankImage(2, 1, 1, 1);
  pair.SetSample(0, 0, 0, 255);
  pair.SetSample(1, 0, 0, 255);
  StoreSecond(pair);
  TestImage image = ImageOf(32, 16, 1, 1, [](int, int y, int) { return 20 + 10 * y; });
  const TestImage before = image;
  FrequencyFigures fig{};
  ASSERT_EQ(RunFrequency(kFrequencyWiener, &image, {{{"k", 0}}}, &fig), noErr);
  EXPECT_TRUE(std::isfinite(fig.mean));
  // Bound: exact after rounding (single-precision error far below half a grey level).
  EXPECT_EQ(image.bytes, before.bytes);
}

// ---- images larger than memory ------------------------------------------------------------------------
TEST_F(FrequencyTest, WithoutMemoryForTheTransformsTheyWorkFromTheirFiles) {
  // 300 x 260 pads to 512 x 512 (the square path) and 260 x 300 to 512 x 512 too; 300 x 100
  // to 512 x 128 (the general path). Every working image then lives in a file of the
  // preferences folder: the results must be those of the run in memory, and no file is left.
  TestImage kernel = BlankImage(7, 5, 1, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) kernel.SetSample(x, y, 0, 40 + 20 * x + 10 * y);
  StoreSecond(kernel);
  for (const auto& [w, h] : {std::pair{300, 260}, std::pair{300, 100}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    TestImage image = ImageOf(w, h, 1, 1, [](int x, int y, int) { return (x * x + 3 * y) % 256; });
    TestImage inMemory = image, fromFiles = image;
    ASSERT_EQ(RunFrequency(kFrequencyConvolve, &inMemory), noErr);
    FaultsFailTemporaryMemory(true);
    const OSErr err = RunFrequency(kFrequencyConvolve, &fromFiles);
    FaultsFailTemporaryMemory(false);
    ASSERT_EQ(err, noErr);
    EXPECT_EQ(fromFiles.bytes, inMemory.bytes);
    EXPECT_NE(fromFiles.bytes, image.bytes);
    for (const char* name : {"FreqImageFT", "FreqKernelFT", "FreqResult", "PivotStripImage"})
      EXPECT_FALSE(FileExists(PrefsPath(name))) << name;
  }
}

// ---- threads ------------------------------------------------------------------------------------------
TEST_F(FrequencyTest, EveryFilterGivesTheSameBytesOnAnyNumberOfThreads) {
  // 300 x 260 pads to 512 x 512 (the in-memory square transforms, the products and the row
  // loops on threads); 300 x 100 to 512 x 128 (the general transforms, the rest on threads).
  // Each filter runs with 1, 2, 3 and 7 threads (the rows do not divide evenly by 3 or 7): the
  // image and the figures must be the same bytes every time, in memory and from files alike
  // (from files with 1 and 3: the working images in files go row by row on the calling thread).
  struct Image {
    int32_t w, h, planes, bps;
  };
  const int32_t saved = FFTThreads();
  for (const Image im : {Image{300, 260, 1, 1}, Image{300, 100, 3, 2}}) {
    const TestImage image = ImageOf(im.w, im.h, im.planes, im.bps, [&](int x, int y, int c) {
      const double v = std::fmod(x * 7.0 + y * y * 0.5 + c * 50.0 + ((x / 9 + y / 7) % 2) * 90.0, 250.0);
      return im.bps == 1 ? v : v * 128.0;
    });
    for (const int16_t code : {kFrequencyConvolve, kFrequencyCorrelate, kFrequencyDeconvolve,
                               kFrequencyWiener, kFrequencyMask, kFrequencySpectrum}) {
      // A kernel, template or PSF; the mask a low-pass square of the padded size.
      if (code == kFrequencyMask) {
        const int32_t P = FrequencyPaddedSide(im.w), Q = FrequencyPaddedSide(im.h);
        StoreSecond(ImageOf(P, Q, 1, 1, [&](int x, int y, int) {
          return std::abs(x - P / 2) < P / 6 && std::abs(y - Q / 2) < Q / 6 ? 0 : 255;
        }));
      } else {
        StoreSecond(ImageOf(9, 7, 1, 1, [](int x, int y, int) { return 30 + ((x * 5 + y * 11) % 200); }));
      }
      for (bool files : {false, true}) {
        TestImage first;
        FrequencyFigures firstFigures{};
        for (int32_t threads : {1, 2, 3, 7}) {
          if (files && threads != 1 && threads != 3) continue;   // from files: slow, and one thread
          SCOPED_TRACE(testing::Message() << FrequencyFilterOf(code)->plugin << " " << im.w << "x"
                                          << im.h << (files ? " from files, " : ", ") << threads
                                          << " threads");
          FFTSetThreads(threads);
          TestImage got = image;
          FrequencyFigures figures{};
          FaultsFailTemporaryMemory(files);
          const OSErr err = RunFrequency(code, &got, {}, &figures);
          FaultsFailTemporaryMemory(false);
          ASSERT_EQ(err, noErr);
          if (threads == 1) {
            first = got;
            firstFigures = figures;
            EXPECT_NE(got.bytes, image.bytes);
            continue;
          }
          EXPECT_EQ(got.bytes, first.bytes);
          EXPECT_EQ(std::memcmp(&figures, &firstFigures, sizeof figures), 0);
        }
      }
    }
  }
  FFTSetThreads(saved);
}

TEST_F(FrequencyTest, WorkingImagesLeftUnzeroedGiveTheBytesOfTheirFiles) {
  // The transform image and the result are made without zeroing their memory copies: every
  // pixel is written before it is read. Large disposed blocks are kept and handed out again as
  // they were, so blocks of the working images' sizes are filled with 0xFF (not-a-number floats)
  // and disposed first; every filter must then give the bytes and figures of its run from files
  // (zeroed), with 500 x 1000 RGB padded to a 512 x 1024 transform image of 4 MiB and more.
  const TestImage image = ImageOf(500, 1000, 3, 1, [](int x, int y, int c) {
    return std::fmod(x * 3.0 + y * 0.25 * y / 40.0 + c * 70.0 + ((x / 11 + y / 5) % 2) * 60.0, 250.0);
  });
  const Size ftBytes = Size(512) * 1024 * 8 + kNamedImageHeaderSize + 64;
  const Size resultBytes = Size(500) * 1000 * 12 + kNamedImageHeaderSize + 64;
  for (const int16_t code : {kFrequencyConvolve, kFrequencyCorrelate, kFrequencyDeconvolve,
                             kFrequencyWiener, kFrequencyMask, kFrequencySpectrum}) {
    SCOPED_TRACE(FrequencyFilterOf(code)->plugin);
    if (code == kFrequencyMask)
      StoreSecond(ImageOf(512, 1024, 1, 1, [](int x, int y, int) {
        return std::abs(x - 256) < 80 && std::abs(y - 512) < 150 ? 0 : 255;
      }));
    else
      StoreSecond(ImageOf(7, 9, 1, 1, [](int x, int y, int) { return 40 + ((x * 7 + y * 13) % 190); }));
    TestImage fromFiles = image;
    FrequencyFigures fileFigures{};
    FaultsFailTemporaryMemory(true);
    const OSErr fileErr = RunFrequency(code, &fromFiles, {}, &fileFigures);
    FaultsFailTemporaryMemory(false);
    ASSERT_EQ(fileErr, noErr);
    for (Size bytes : {ftBytes, ftBytes, resultBytes, ftBytes}) {
      OSErr err = noErr;
      Handle h = TempNewHandleUncleared(bytes, &err);
      ASSERT_NE(h, nullptr);
      std::memset(*h, 0xFF, size_t(bytes));
      DisposeHandle(h);
    }
    TestImage inMemory = image;
    FrequencyFigures figures{};
    ASSERT_EQ(RunFrequency(code, &inMemory, {}, &figures), noErr);
    EXPECT_EQ(inMemory.bytes, fromFiles.bytes);
    EXPECT_EQ(std::memcmp(&figures, &fileFigures, sizeof figures), 0);
  }
}

// Correlate's local norms run in bands of rows on threads when the images are in memory, each
// band starting its running sums afresh; from files they run as one band on the calling thread.
// Templates taller than a band (41 rows against bands of 16 at 7 threads) and taller than the
// padded image (150 rows over 128, wrapping) must give the same bytes and figures on 1, 2 and 7
// threads in memory as from files.
TEST_F(FrequencyTest, CorrelateNormsInBandsMatchOneBandFromFiles) {
  struct Case {
    int32_t w, h, planes, bps, kw, kh;
  };
  const int32_t saved = FFTThreads();
  for (const Case k : {Case{300, 260, 1, 1, 9, 41}, Case{300, 100, 3, 2, 41, 150}}) {
    const TestImage image = ImageOf(k.w, k.h, k.planes, k.bps, [&](int x, int y, int c) {
      const double v = std::fmod(x * 5.0 + y * y * 0.3 + c * 40.0 + ((x / 11 + y / 5) % 2) * 80.0, 250.0);
      return k.bps == 1 ? v : v * 128.0;
    });
    StoreSecond(ImageOf(k.kw, k.kh, 1, 1, [](int x, int y, int) { return 20 + ((x * 7 + y * 13) % 210); }));
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " template " << k.kw << "x" << k.kh);
    FFTSetThreads(1);
    TestImage fromFiles = image;
    FrequencyFigures filesFigures{};
    FaultsFailTemporaryMemory(true);
    const OSErr filesErr = RunFrequency(kFrequencyCorrelate, &fromFiles, {}, &filesFigures);
    FaultsFailTemporaryMemory(false);
    ASSERT_EQ(filesErr, noErr);
    EXPECT_NE(fromFiles.bytes, image.bytes);
    for (int32_t threads : {1, 2, 7}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      FFTSetThreads(threads);
      TestImage got = image;
      FrequencyFigures figures{};
      ASSERT_EQ(RunFrequency(kFrequencyCorrelate, &got, {}, &figures), noErr);
      EXPECT_EQ(got.bytes, fromFiles.bytes);
      EXPECT_EQ(std::memcmp(&figures, &filesFigures, sizeof figures), 0);
    }
  }
  FFTSetThreads(saved);
}

// ---- the spectrum of a pure sine --------------------------------------------------------------------
TEST_F(FrequencyTest, TheSpectrumOfAPureSinePeaksAtItsFrequency) {
  struct SineCase {
    int32_t width, height, fx, fy;  // fx cycles across the width, fy down the height
  };
  const SineCase cases[] = {{64, 64, 5, 3}, {128, 32, 17, -4}, {64, 16, 0, 2}};
  for (const SineCase& s : cases) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " f " << s.fx << "," << s.fy);
    TestImage image = ImageOf(s.width, s.height, 1, 1, [&](int x, int y, int) {
      return std::floor(128.0 + 100.0 * std::sin(2 * M_PI * (double(s.fx) * x / s.width +
                                                             double(s.fy) * y / s.height)) + 0.5);
    });
    ASSERT_EQ(RunFrequency(kFrequencySpectrum, &image), noErr);
    const int32_t cx = s.width / 2, cy = s.height / 2;
    // The zero frequency (the mean) is the greatest value and is shown as full white.
    EXPECT_EQ(image.Sample(cx, cy, 0), 255);
    // The two peaks of the sine, and every other frequency well below them (the rounding of
    // the samples to whole grey levels leaves a floor of log(1 + small) there).
    const double peak1 = image.Sample(cx + s.fx, cy + s.fy, 0);
    const double peak2 = image.Sample(cx - s.fx, cy - s.fy, 0);
    EXPECT_GT(peak1, 200);
    EXPECT_EQ(peak1, peak2);
    double rest = 0;
    for (int32_t y = 0; y < s.height; ++y)
      for (int32_t x = 0; x < s.width; ++x) {
        const bool special = (x == cx && y == cy) || (x == cx + s.fx && y == cy + s.fy) ||
                             (x == cx - s.fx && y == cy - s.fy);
        if (!special) rest = std::max(rest, image.Sample(x, y, 0));
      }
    EXPECT_LT(rest, peak1 - 60);
  }
}

// ---- real photographs against numpy ------------------------------------------------------------------
TEST_F(FrequencyTest, BoxKernelMatchesTheDirectSumAndNumpy) {
  ReferenceCase c;
  ASSERT_TRUE(Load("box", &c));  // camera, 400 x 300 (padded to 512 x 512), 5 x 5 box
  StoreSecond(c.second);
  TestImage got = c.image;
  ASSERT_EQ(RunFrequency(kFrequencyConvolve, &got), noErr);
  // Bound against numpy's double-precision FFT of the same padded image: at most 1 grey level
  // (the two sides may round a value near a half differently).
  const Difference d = CompareWithExpected(got, c.expected);
  RecordProperty("max_difference", std::to_string(d.max));
  RecordProperty("mean_difference", std::to_string(d.meanAbs));
  EXPECT_LE(d.max, 1.0) << "at " << d.x << "," << d.y;
  // Bound against the direct sum where the 5 x 5 window lies inside the image: within 0.55
  // (0.5 from rounding to whole grey levels, 0.05 for the single-precision transforms).
  double worst = 0;
  for (int32_t y = 2; y < got.height - 2; ++y)
    for (int32_t x = 2; x < got.width - 2; ++x) {
      double sum = 0;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) sum += c.image.Sample(x + i, y + j, 0);
      worst = std::max(worst, std::fabs(got.Sample(x, y, 0) - sum / 25.0));
    }
  RecordProperty("direct_sum_worst", std::to_string(worst));
  EXPECT_LE(worst, 0.55);
}

TEST_F(FrequencyTest, ZeroPaddingAndStretchingMatchNumpy) {
  ReferenceCase c;
  ASSERT_TRUE(Load("box_zero", &c));
  StoreSecond(c.second);
  TestImage got = c.image;
  FrequencyFigures fig{};
  ASSERT_EQ(RunFrequency(kFrequencyConvolve, &got, {{{"padding", 1}, {"scaling", 1}}}, &fig), noErr);
  // Bound: 1 grey level, as above. The stretched result spans the whole range.
  const Difference d = CompareWithExpected(got, c.expected);
  RecordProperty("max_difference", std::to_string(d.max));
  RecordProperty("mean_difference", std::to_string(d.meanAbs));
  EXPECT_LE(d.max, 1.0) << "at " << d.x << "," << d.y;
  // Figures before scaling: within 0.01 grey levels of numpy's.
  EXPECT_NEAR(fig.min, c.meta["min"], 0.01);
  EXPECT_NEAR(fig.max, c.meta["max"], 0.01);
  EXPECT_NEAR(fig.mean, c.meta["mean"], 0.01);
}

TEST_F(FrequencyTest, SixteenBitRGBConvolvesChannelByChannelAsNumpy) {
  ReferenceCase c;
  ASSERT_TRUE(Load("astronaut16", &c));  // astronaut 240 x 200, RGB 16-bit, 9 x 9 Gaussian
  StoreSecond(c.second);
  TestImage got = c.image;
  ASSERT_EQ(RunFrequency(kFrequencyConvolve, &got), noErr);
  // Bound: 2 of 32768 (rounding, and single precision at about 3e-5 of full scale).
  const Difference d = CompareWithExpected(got, c.expected);
  RecordProperty("max_difference", std::to_string(d.max));
  RecordProperty("mean_difference", std::to_string(d.meanAbs));
  EXPECT_LE(d.max, 2.0) << "at " << d.x << "," << d.y << " channel " << d.c;
}

TEST_F(FrequencyTest, CorrelatingWithAPatchPutsThePeakAtThePatch) {
  ReferenceCase c;
  ASSERT_TRUE(Load("correlate", &c));  // camera 512 x 512, a 33 x 33 patch from (300, 120)
  StoreSecond(c.second);
  TestImage got = c.image;
  FrequencyFigures fig{};
  ASSERT_EQ(RunFrequency(kFrequencyCorrelate, &got, {}, &fig), noErr);
  // The peak sits at the patch's centre over its place, exactly; the normalised correlation
  // is 1 there (bound 1e-3 for single precision).
  EXPECT_EQ(fig.peakX, int32_t(c.meta["patchx"]) + 16);
  EXPECT_EQ(fig.peakY, int32_t(c.meta["patchy"]) + 16);
  EXPECT_EQ(fig.peakX, int32_t(c.meta["peakx"]));
  EXPECT_EQ(fig.peakY, int32_t(c.meta["peaky"]));
  EXPECT_NEAR(fig.peak, 1.0, 1e-3);
  EXPECT_EQ(got.Sample(fig.peakX, fig.peakY, 0), 255);
  // The image of the correlation (0 to the peak onto 0..255) within 2 grey levels of numpy's
  // everywhere (windows just above the flat limit amplify single-precision error).
  const Difference d = CompareWithExpected(got, c.expected);
  RecordProperty("max_difference", std::to_string(d.max));
  RecordProperty("mean_difference", std::to_string(d.meanAbs));
  EXPECT_LE(d.max, 2.0) << "at " << d.x << "," << d.y;
  EXPECT_LE(d.meanAbs, 0.05);
}

// Root-mean-square difference between an image and values, over the pixels at least `border`
// from every edge.
double InteriorRMS(const TestImage& a, const std::vector<double>& b, int32_t border) {
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = border; y < a.height - border; ++y)
    for (int32_t x = border; x < a.width - border; ++x) {
      const double d = a.Sample(x, y, 0) - b[size_t(y) * a.width + x];
      sum += d * d;
      ++n;
    }
  return std::sqrt(sum / double(n));
}

TEST_F(FrequencyTest, WienerDeconvolutionRecoversABlurredImage) {
  ReferenceCase c;
  ASSERT_TRUE(Load("wiener", &c));  // coins 384 x 303 blurred by a 15 x 15 Gaussian, sigma 1.5
  StoreSecond(c.second);
  TestImage got = c.image;
  ASSERT_EQ(RunFrequency(kFrequencyWiener, &got, {{{"k", 0.0005}}}), noErr);
  const Difference d = CompareWithExpected(got, c.expected);
  RecordProperty("max_difference", std::to_string(d.max));
  RecordProperty("mean_difference", std::to_string(d.meanAbs));
  // Bound against numpy's Wiener filter with the same k: 1 grey level.
  EXPECT_LE(d.max, 1.0) << "at " << d.x << "," << d.y;
  // Recovery, away from the padded edges (20 pixels): the blurred image is 15.9 grey levels RMS
  // from the sharp original; the recovered one at most 10.5 and at most two thirds of that
  // (numpy's own, in double precision, is 9.7: what the blur removed below the 8-bit
  // quantisation cannot come back).
  const double blurred = InteriorRMS(c.image, c.original, 20);
  const double recovered = InteriorRMS(got, c.original, 20);
  RecordProperty("rms_blurred", std::to_string(blurred));
  RecordProperty("rms_recovered", std::to_string(recovered));
  EXPECT_LE(recovered, 10.5);
  EXPECT_LE(recovered, blurred * 2 / 3) << "blurred " << blurred;
}

TEST_F(FrequencyTest, ThresholdedDeconvolutionMatchesNumpy) {
  ReferenceCase c;
  ASSERT_TRUE(Load("deconvolve", &c));  // the blurred coins, apodization factor 4
  StoreSecond(c.second);
  TestImage got = c.image;
  ASSERT_EQ(RunFrequency(kFrequencyDeconvolve, &got, {{{"apodization", 4}}}), noErr);
  // Bound: 2 grey levels, mean 0.05 (a frequency right at the threshold may fall either side
  // in single precision).
  const Difference d = CompareWithExpected(got, c.expected);
  RecordProperty("max_difference", std::to_string(d.max));
  RecordProperty("mean_difference", std::to_string(d.meanAbs));
  EXPECT_LE(d.max, 2.0) << "at " << d.x << "," << d.y;
  EXPECT_LE(d.meanAbs, 0.05);
  // Recovery: at most three quarters of the blurred image's RMS error (numpy's: 11.0 of 15.9).
  EXPECT_LE(InteriorRMS(got, c.original, 20), InteriorRMS(c.image, c.original, 20) * 3 / 4);
}

TEST_F(FrequencyTest, LowPassMaskMatchesNumpysMaskedFFT) {
  for (const char* name : {"lowpass", "lowpass_scaled"}) {
    SCOPED_TRACE(name);  // 256 x 256 with a mask of that size; 384 x 303 with a 64 x 64 mask
    ReferenceCase c;
    ASSERT_TRUE(Load(name, &c));
    (void)TossNamedImage(kImage2Name, nullptr);
    StoreSecond(c.second);
    TestImage got = c.image;
    ASSERT_EQ(RunFrequency(kFrequencyMask, &got), noErr);
    // Bound: 1 grey level.
    const Difference d = CompareWithExpected(got, c.expected);
    RecordProperty(std::string(name) + "_max_difference", std::to_string(d.max));
    EXPECT_LE(d.max, 1.0) << "at " << d.x << "," << d.y;
  }
}

TEST_F(FrequencyTest, SpectrumOfAPhotographMatchesNumpy) {
  ReferenceCase c;
  ASSERT_TRUE(Load("spectrum", &c));  // camera 300 x 200, the centre of the 512 x 256 spectrum
  TestImage got = c.image;
  ASSERT_EQ(RunFrequency(kFrequencySpectrum, &got), noErr);
  // Bound: 1 grey level (log power is insensitive to single-precision error).
  const Difference d = CompareWithExpected(got, c.expected);
  RecordProperty("max_difference", std::to_string(d.max));
  RecordProperty("mean_difference", std::to_string(d.meanAbs));
  EXPECT_LE(d.max, 1.0) << "at " << d.x << "," << d.y;
}

}  // namespace
