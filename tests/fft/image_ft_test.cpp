// The image transforms: the centred layout against a separable direct DFT, round trips on the
// square, general and file-backed (pivoted) paths in both precisions, the column strips and the
// pivoted layout themselves, the progress arithmetic, cancel, and refused images.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "fft/fft_kernels.h"
#include "fft/image_ft.h"
#include "fft_test_support.h"
#include "imagestore/named_image.h"
#include "platform/faults.h"
#include "support/fixtures.h"

namespace {

using namespace fft_test;
using Cd = std::complex<double>;

// Builds small complex float images, runs the forward and inverse transforms on them and checks
// the pixels, the status codes, the pivoted flag and what the host was told. Make creates an image
// in memory or in its file and fills it row by row; a test then calls the transform, which works
// in place, and Read copies the rows back out for comparison. Expected values come from a direct
// DFT, from a second path through the transforms, or from a pattern whose pixels name their own
// position. The fixture keeps the images and their names in two parallel lists, which TearDown
// uses to toss them.
class ImageFTTest : public TempPrefsTest {
 protected:
  // Relies on names[i] belonging to images[i]. The images go first, while whatever the base class
  // set up still stands.
  void TearDown() override {
    for (size_t i = 0; i < images.size(); ++i) TossNamedImage(names[i].data(), images[i]);
    TempPrefsTest::TearDown();
  }
  // A transform image in memory (or, with inFile, forced into its file by failing temporary
  // memory) holding `pixels` (2 W H floats, rows top first).
  NamedImage* Make(int16_t w, int16_t h, const std::vector<float>& pixels, bool inFile = false,
                   int16_t depth = 8) {
    // The running count makes the name unique within a test, so several images can exist side by
    // side. The Pascal string is kept because TearDown needs the same name again.
    names.push_back(PStr(("TestFTImage" + std::to_string(names.size())).c_str()));
    // The fault covers only the creation of the image. It is lifted straight afterwards so that
    // the transforms under test can still get their own buffers.
    FaultsFailTemporaryMemory(inFile);
    NamedImage* im = nullptr;
    OSErr err = MakeNamedImage(names.back().data(), false, w, h, depth, &im);
    FaultsFailTemporaryMemory(false);
    EXPECT_EQ(err, noErr);
    // Pushed even when creation failed and im is null, otherwise the indexes of images and names
    // would drift apart.
    images.push_back(im);
    if (!im) return nullptr;
    // A null memoryCopy is how a file-backed image is recognised. Without this check a file case
    // could quietly run on the in-memory path.
    EXPECT_EQ(im->memoryCopy == nullptr, inFile);
    // depth counts bytes per pixel: 8 is one complex value of two floats, so a row 64 wide takes
    // 512 bytes.
    const int32_t rowBytes = int32_t(depth) * w;
    // An empty pixels vector skips the loop and leaves the new image unwritten.
    for (int32_t r = 0; r < h && !pixels.empty(); ++r)
      PutLine(im, 0, r, rowBytes, reinterpret_cast<const char*>(pixels.data()) + size_t(rowBytes) * r);
    return im;
  }
  // Assumes 8 bytes per pixel and the normal row layout. On a pivoted image the same GetLine calls
  // would return pieces of columns, which is why tests check pivoted before reading.
  static std::vector<float> Read(NamedImage* im) {
    std::vector<float> v(2 * size_t(im->width) * im->height);
    for (int32_t r = 0; r < im->height; ++r)
      GetLine(im, 0, r, 8 * im->width, v.data() + 2 * size_t(im->width) * r);
    return v;
  }
  std::vector<NamedImage*> images;
  std::vector<std::vector<unsigned char>> names;
};

// Direct DFT of complex doubles (forward).
std::vector<Cd> DFT(const std::vector<Cd>& x) {
  const size_t n = x.size();
  std::vector<Cd> out(n);
  for (size_t k = 0; k < n; ++k) {
    Cd acc = 0;
    // Reducing j k modulo n first keeps the angle within one turn, so cosine and sine lose no
    // accuracy at large products. With n = 64, j = k = 63 gives 3969 mod 64 = 1.
    for (size_t j = 0; j < n; ++j) acc += x[j] * std::polar(1.0, -2 * kPi * double((j * k) % n) / double(n));
    out[k] = acc;
  }
  return out;
}

// The forward 2-D transform of a W x H image, laid out centred: frequency (u, v) at column
// (u + W/2) mod W, row (v + H/2) mod H.
std::vector<Cd> CentredReference(const std::vector<float>& px, int W, int H) {
  // Separable method: a DFT along the rows into a, then one down the columns of a. All of it stays
  // in double precision, so its error is negligible beside the float results it judges.
  std::vector<Cd> a(size_t(W) * H);
  for (int r = 0; r < H; ++r) {
    std::vector<Cd> row(static_cast<size_t>(W));
    for (int c = 0; c < W; ++c) row[size_t(c)] = Cd(px[2 * (size_t(r) * W + c)], px[2 * (size_t(r) * W + c) + 1]);
    row = DFT(row);
    for (int c = 0; c < W; ++c) a[size_t(r) * W + c] = row[size_t(c)];
  }
  std::vector<Cd> out(a.size());
  for (int u = 0; u < W; ++u) {
    std::vector<Cd> col(static_cast<size_t>(H));
    for (int r = 0; r < H; ++r) col[size_t(r)] = a[size_t(r) * W + u];
    col = DFT(col);
    // The shift puts frequency 0 in the middle. For W = 64, u = 0 lands in column 32, u = 32 in
    // column 0 and u = 63 in column (63 + 32) mod 64 = 31.
    for (int v = 0; v < H; ++v) out[size_t((v + H / 2) % H) * W + (u + W / 2) % W] = col[size_t(v)];
  }
  return out;
}

// For a power of two this is the number of butterfly levels, 6 for 64; the error bounds below grow
// with it.
double Log2(int v) { return std::log2(double(v)); }

struct Geometry {
  int16_t w, h;
};

// ---- the centred layout --------------------------------------------------------------------

TEST_F(ImageFTTest, ConstantImageGivesOneValueAtTheCentre) {
  for (Geometry g : {Geometry{64, 64}, Geometry{16, 16}, Geometry{64, 16}, Geometry{8, 32}}) {
    for (uint8_t useDouble : {0, 1}) {
      std::vector<float> px(2 * size_t(g.w) * g.h, 0.0f);
      // Steps by two to set only the real parts to 1; the imaginary parts stay 0.
      for (size_t i = 0; i < px.size(); i += 2) px[i] = 1.0f;
      NamedImage* im = Make(g.w, g.h, px);
      ASSERT_EQ(ForwardFT(im, 0, useDouble, nullptr, 0, 1, 1), noErr);
      auto out = Read(im);
      for (int r = 0; r < g.h; ++r)
        for (int c = 0; c < g.w; ++c) {
          const size_t i = 2 * (size_t(r) * g.w + c);
          // The forward transform is not scaled, so the centre holds the plain sum of the pixels:
          // 64 x 64 ones give 4096 at column 32, row 32.
          const float want = (r == g.h / 2 && c == g.w / 2) ? float(g.w * g.h) : 0.0f;
          ASSERT_NEAR(out[i], want, 1e-3) << g.w << "x" << g.h << " d" << int(useDouble) << " at " << c << "," << r;
          ASSERT_NEAR(out[i + 1], 0.0f, 1e-3);
        }
      EXPECT_EQ(im->pivoted, 0);
    }
  }
}

TEST_F(ImageFTTest, CentredImpulseGivesUnitMagnitudeEverywhere) {
  for (Geometry g : {Geometry{32, 32}, Geometry{16, 8}, Geometry{8, 64}}) {
    std::vector<float> px(2 * size_t(g.w) * g.h, 0.0f);
    px[2 * (size_t(g.h / 2) * g.w + g.w / 2)] = 1.0f;
    NamedImage* im = Make(g.w, g.h, px);
    ASSERT_EQ(ForwardFT(im, 0, 0, nullptr, 0, 1, 1), noErr);
    auto out = Read(im);
    // Moving an impulse changes only the phase of its spectrum, so the magnitude is 1 wherever it
    // sits. This check therefore says nothing about signs; the comparison with the direct
    // transform covers those.
    for (size_t i = 0; i < out.size(); i += 2)
      ASSERT_NEAR(std::hypot(out[i], out[i + 1]), 1.0, 1e-5) << g.w << "x" << g.h << " at " << i / 2;
  }
}

TEST_F(ImageFTTest, ForwardMatchesTheCentredDirectTransform) {
  for (Geometry g : {Geometry{64, 64}, Geometry{16, 16}, Geometry{64, 16}, Geometry{16, 64}}) {
    // The seed comes from the shape, so a failure repeats exactly and 64 x 16 (8400) gets other
    // data than 16 x 64 (2160).
    auto px = RandomFloats(2 * size_t(g.w) * g.h, uint32_t(g.w * 131 + g.h));
    auto want = CentredReference(px, g.w, g.h);
    for (uint8_t useDouble : {0, 1}) {
      NamedImage* im = Make(g.w, g.h, px);
      ASSERT_EQ(ForwardFT(im, 0, useDouble, nullptr, 0, 1, 1), noErr);
      auto got = Read(im);
      // Single precision: within one epsilon per butterfly level of both passes. Double: the
      // two passes each round once to float.
      const double bound = useDouble ? 4 * double(FLT_EPSILON)
                                     : (Log2(g.w) + Log2(g.h)) * double(FLT_EPSILON);
      // For 64 x 64 the single-precision limit is 6 + 6 = 12 epsilons, about 1.4e-6; the double
      // one is 4 epsilons, about 4.8e-7, whatever the size.
      EXPECT_LE(RelativeRms(got.data(), want), bound) << g.w << "x" << g.h << " d" << int(useDouble);
    }
  }
}

TEST_F(ImageFTTest, SquareAndGeneralPathsGiveTheSameSpectrum) {
  auto px = RandomFloats(2 * 64 * 64, 77);
  for (uint8_t useDouble : {0, 1}) {
    NamedImage* square = Make(64, 64, px);
    ASSERT_EQ(ForwardFT(square, 0, useDouble, nullptr, 0, 1, 1), noErr);
    NamedImage* general = Make(64, 64, px);
    // Calling _ForwardFT directly sends a square image down the general path, which ForwardFT
    // would not choose for this shape.
    ASSERT_EQ(_ForwardFT(general, 0, useDouble, nullptr, 0, 1, 1), noErr);
    auto a = Read(square), b = Read(general);
    EXPECT_LE(RelativeRmsFloats(a.data(), b.data(), a.size()), 1e-6) << int(useDouble);
    // Each inverse starts from the spectrum its own path produced, so small differences from the
    // forward step carry over into the second comparison.
    ASSERT_EQ(InverseFT(square, 0, useDouble, nullptr, 0, 1, 1), noErr);
    ASSERT_EQ(_InverseFT(general, 0, useDouble, nullptr, 0, 1, 1), noErr);
    a = Read(square);
    b = Read(general);
    EXPECT_LE(RelativeRmsFloats(a.data(), b.data(), a.size()), 1e-6) << int(useDouble);
  }
}

// ---- round trips -------------------------------------------------------------------------------

TEST_F(ImageFTTest, ForwardThenInverseRestoresTheImage) {
  // The shapes pick the path: equal sides take the square one, others the general one. 512 x 256
  // in its file is large enough for the pivoted column layout, while 64 x 64 in its file is not.
  struct Case {
    Geometry g;
    bool inFile;
  } cases[] = {{{64, 64}, false}, {{16, 16}, false}, {{64, 16}, false}, {{512, 256}, true},
               {{64, 64}, true}};
  for (const Case& c : cases) {
    auto px = RandomFloats(2 * size_t(c.g.w) * c.g.h, uint32_t(c.g.w + 7 * c.g.h));
    for (uint8_t useDouble : {0, 1}) {
      NamedImage* im = Make(c.g.w, c.g.h, px, c.inFile);
      ASSERT_EQ(ForwardFT(im, 0, useDouble, nullptr, 0, 1, 1), noErr);
      EXPECT_EQ(im->pivoted, 0);
      ASSERT_EQ(InverseFT(im, 0, useDouble, nullptr, 0, 1, 1), noErr);
      EXPECT_EQ(im->pivoted, 0);
      auto back = Read(im);
      // The single-precision limit is doubled because the data passes through the butterflies
      // twice: 64 x 64 allows 2 x 12 = 24 epsilons. No scaling is applied here, so the inverse
      // must itself divide by W H.
      const double bound = useDouble ? 4 * double(FLT_EPSILON)
                                     : 2 * (Log2(c.g.w) + Log2(c.g.h)) * double(FLT_EPSILON);
      EXPECT_LE(RelativeRmsFloats(back.data(), px.data(), px.size()), bound)
          << c.g.w << "x" << c.g.h << (c.inFile ? " file" : " memory") << " d" << int(useDouble);
    }
  }
}

TEST_F(ImageFTTest, FileBackedGeneralPathMatchesTheInMemoryOne) {
  // The file-backed 512 x 256 image reads its columns through the pivoted layout; the in-memory
  // one reads them directly. Same kernels on the same columns: the same spectrum.
  auto px = RandomFloats(2 * 512 * 256, 99);
  NamedImage* file = Make(512, 256, px, true);
  NamedImage* memory = Make(512, 256, px, false);
  ASSERT_EQ(ForwardFT(file, 0, 0, nullptr, 0, 1, 1), noErr);
  ASSERT_EQ(ForwardFT(memory, 0, 0, nullptr, 0, 1, 1), noErr);
  // The flag must be back to 0 before Read, or the rows would come out with their tiles
  // transposed.
  EXPECT_EQ(file->pivoted, 0);
  auto a = Read(file), b = Read(memory);
  // memcmp is stricter than comparing floats, since it also tells +0 from -0.
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

TEST_F(ImageFTTest, InMemorySquareImagesGiveTheBytesOfTheFivePhasePath) {
  // In memory the square transform works in two passes on the memory copy with the quadrant
  // swap folded in; in its file it takes the five phases through line access. Every value sees
  // the same arithmetic on both, with and without progress (which changes how the work is run).
  for (int n : {64, 256}) {
    auto px = RandomFloats(2 * size_t(n) * n, uint32_t(n + 3));
    NamedImage* file = Make(int16_t(n), int16_t(n), px, true);
    ASSERT_EQ(ForwardFT(file, 0, 0, nullptr, 0, 1, 1), noErr);
    // The inverse overwrites the image, so the spectrum has to be copied out before it runs.
    const auto forward = Read(file);
    ASSERT_EQ(InverseFT(file, 0, 0, nullptr, 0, 1, 1), noErr);
    const auto inverse = Read(file);
    for (uint8_t showProgress : {0, 1}) {
      // A fresh log has cancelAfter = -1, so its abort callback answers no throughout and the run
      // with progress reaches the end.
      HostStub host;
      NamedImage* memory = Make(int16_t(n), int16_t(n), px, false);
      ASSERT_EQ(ForwardFT(memory, showProgress, 0, &host.info, 0, 1, 1), noErr);
      auto got = Read(memory);
      EXPECT_EQ(0, std::memcmp(got.data(), forward.data(), got.size() * sizeof(float)))
          << n << " forward, progress " << int(showProgress);
      ASSERT_EQ(InverseFT(memory, showProgress, 0, &host.info, 0, 1, 1), noErr);
      got = Read(memory);
      EXPECT_EQ(0, std::memcmp(got.data(), inverse.data(), got.size() * sizeof(float)))
          << n << " inverse, progress " << int(showProgress);
    }
  }
}

TEST_F(ImageFTTest, InMemoryImagesGiveTheBytesAndReportsOfTheirFilePaths) {
  // Held in memory, an image of 64 or more a side takes the two-pass path on its memory copy, on
  // threads; from its file the five-phase square path or the three-phase general one (pivoted
  // from 256 x 128). Both directions must give the same bytes and the same progress reports,
  // on one thread and on three.
  const int32_t saved = FFTThreads();
  for (Geometry g : {Geometry{64, 64}, Geometry{256, 64}, Geometry{64, 128}, Geometry{512, 128},
                     Geometry{128, 512}}) {
    SCOPED_TRACE(testing::Message() << g.w << "x" << g.h);
    auto px = RandomFloats(2 * size_t(g.w) * g.h, uint32_t(g.w * 7 + g.h));
    HostStub fileHost;
    NamedImage* file = Make(g.w, g.h, px, true);
    ASSERT_EQ(ForwardFT(file, 1, 0, &fileHost.info, 2, 5, 7), noErr);
    const auto forward = Read(file);
    const auto forwardCalls = fileHost.log.calls;
    fileHost.log.calls.clear();
    ASSERT_EQ(InverseFT(file, 1, 0, &fileHost.info, 2, 5, 7), noErr);
    const auto inverse = Read(file);
    const auto inverseCalls = fileHost.log.calls;
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(threads);
      FFTSetThreads(threads);
      HostStub host;
      NamedImage* memory = Make(g.w, g.h, px, false);
      ASSERT_EQ(ForwardFT(memory, 1, 0, &host.info, 2, 5, 7), noErr);
      auto got = Read(memory);
      EXPECT_EQ(0, std::memcmp(got.data(), forward.data(), got.size() * sizeof(float)));
      EXPECT_EQ(host.log.calls, forwardCalls);
      host.log.calls.clear();
      ASSERT_EQ(InverseFT(memory, 1, 0, &host.info, 2, 5, 7), noErr);
      got = Read(memory);
      EXPECT_EQ(0, std::memcmp(got.data(), inverse.data(), got.size() * sizeof(float)));
      EXPECT_EQ(host.log.calls, inverseCalls);
    }
  }
  FFTSetThreads(saved);
}

TEST_F(ImageFTTest, PlainMemoryTransformsGiveTheBytesOfTransformImages) {
  // _FFTPixelsFT on W x H values in plain memory: the bytes ForwardFT and InverseFT make of the
  // same image in its file (the five-phase or three-phase path), read from a separate source
  // (left as it was) and in place, on one thread and on three; sizes it does not take and null
  // pointers are refused with nothing touched.
  const int32_t saved = FFTThreads();
  for (Geometry g : {Geometry{64, 64}, Geometry{256, 64}, Geometry{64, 128}, Geometry{128, 512}}) {
    SCOPED_TRACE(testing::Message() << g.w << "x" << g.h);
    const auto px = RandomFloats(2 * size_t(g.w) * g.h, uint32_t(g.w * 5 + g.h));
    NamedImage* file = Make(g.w, g.h, px, true);
    ASSERT_EQ(ForwardFT(file, 0, 0, nullptr, 0, 1, 1), noErr);
    const auto forward = Read(file);
    ASSERT_EQ(InverseFT(file, 0, 0, nullptr, 0, 1, 1), noErr);
    const auto inverse = Read(file);
    const size_t bytes = px.size() * sizeof(float);
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(threads);
      FFTSetThreads(threads);
      const std::vector<float> source = px;
      std::vector<float> out(px.size(), 9.0f);
      ASSERT_EQ(_FFTPixelsFT(source.data(), out.data(), g.w, g.h, 1), noErr);
      EXPECT_EQ(0, std::memcmp(out.data(), forward.data(), bytes));
      EXPECT_EQ(0, std::memcmp(source.data(), px.data(), bytes));
      std::vector<float> back(px.size(), 9.0f);
      ASSERT_EQ(_FFTPixelsFT(out.data(), back.data(), g.w, g.h, 0), noErr);
      EXPECT_EQ(0, std::memcmp(back.data(), inverse.data(), bytes));
      std::vector<float> inPlace = px;
      ASSERT_EQ(_FFTPixelsFT(inPlace.data(), inPlace.data(), g.w, g.h, 1), noErr);
      EXPECT_EQ(0, std::memcmp(inPlace.data(), forward.data(), bytes));
      ASSERT_EQ(_FFTPixelsFT(inPlace.data(), inPlace.data(), g.w, g.h, 0), noErr);
      EXPECT_EQ(0, std::memcmp(inPlace.data(), inverse.data(), bytes));
    }
  }
  FFTSetThreads(saved);
  std::vector<float> a(2 * 64 * 64, 1.0f), b(2 * 64 * 64, 2.0f);
  struct Refused {
    const float* src;
    float* dst;
    int32_t w, h;
  } refused[] = {{a.data(), b.data(), 32, 64}, {a.data(), b.data(), 64, 32},
                 {a.data(), b.data(), 96, 64}, {nullptr, b.data(), 64, 64},
                 {a.data(), nullptr, 64, 64}};
  for (const Refused& r : refused) EXPECT_EQ(_FFTPixelsFT(r.src, r.dst, r.w, r.h, 1), paramErr);
  EXPECT_EQ(a, std::vector<float>(2 * 64 * 64, 1.0f));
  EXPECT_EQ(b, std::vector<float>(2 * 64 * 64, 2.0f));
}

TEST_F(ImageFTTest, ThreadsNeverChangeTheBytes) {
  // One thread, an even split and an uneven one (the rows and strips do not divide by 3 or 7).
  const int32_t saved = FFTThreads();
  for (int n : {64, 512}) {
    auto px = RandomFloats(2 * size_t(n) * n, uint32_t(n + 11));
    std::vector<float> forward1, inverse1;
    // 1 has to stay first in this list: its results become the reference that the later counts are
    // compared with.
    for (int32_t threads : {1, 2, 3, 7}) {
      FFTSetThreads(threads);
      NamedImage* im = Make(int16_t(n), int16_t(n), px, false);
      ASSERT_EQ(ForwardFT(im, 0, 0, nullptr, 0, 1, 1), noErr);
      auto f = Read(im);
      ASSERT_EQ(InverseFT(im, 0, 0, nullptr, 0, 1, 1), noErr);
      auto i = Read(im);
      if (threads == 1) {
        forward1 = f;
        inverse1 = i;
        continue;
      }
      EXPECT_EQ(0, std::memcmp(f.data(), forward1.data(), f.size() * sizeof(float)))
          << n << " forward, " << threads << " threads";
      EXPECT_EQ(0, std::memcmp(i.data(), inverse1.data(), i.size() * sizeof(float)))
          << n << " inverse, " << threads << " threads";
    }
  }
  // Out-of-range requests are clamped, not refused: a negative count reads back as 0 and one above
  // the maximum as kFFTMaxThreads.
  FFTSetThreads(-5);
  EXPECT_EQ(FFTThreads(), 0);
  FFTSetThreads(1000);
  EXPECT_EQ(FFTThreads(), kFFTMaxThreads);
  FFTSetThreads(saved);
}

// ---- column strips and the pivoted layout ---------------------------------------------------------

// Pixel (x, y) of the pattern image: a value naming its place.
std::vector<float> PlacePattern(int W, int H) {
  // Small whole numbers are exact in a float, so tests on this pattern can compare with equality
  // instead of a tolerance.
  std::vector<float> px(2 * size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      px[2 * (size_t(y) * W + x)] = float(x);
      px[2 * (size_t(y) * W + x) + 1] = float(y);
    }
  return px;
}

TEST_F(ImageFTTest, PivotTransposesEvery256Tile) {
  const int W = 512, H = 256;
  NamedImage* im = Make(W, H, PlacePattern(W, H), true);
  _PivotFFTImage(im);
  EXPECT_EQ(im->pivoted, 1);
  // Row 256b + j, bytes 2048 s .. 2048 s + 2047, hold column 256 s + j of rows 256 b .. + 255.
  std::vector<float> piece(512);
  for (int s = 0; s < 2; ++s)
    for (int j : {0, 1, 77, 255}) {
      // 2048 bytes are the 256 pixels of one tile row. With s = 1 and j = 77 the read starts at
      // byte 2048 of row 77 and must give x = 333 in every pixel, with y running from 0 to 255.
      GetLine(im, 2048 * s, j, 2048, piece.data());
      for (int t = 0; t < 256; ++t) {
        ASSERT_EQ(piece[2 * size_t(t)], float(256 * s + j)) << s << " " << j << " " << t;
        ASSERT_EQ(piece[2 * size_t(t) + 1], float(t));
      }
    }
  // The same call undoes itself: transposing the tiles a second time restores the rows and clears
  // the flag.
  _PivotFFTImage(im);
  EXPECT_EQ(im->pivoted, 0);
  EXPECT_EQ(Read(im), PlacePattern(W, H));
}

TEST_F(ImageFTTest, PivotLeavesImagesItDoesNotServeAlone) {
  // In memory, or smaller than 256 on a side: nothing happens.
  NamedImage* memory = Make(512, 256, PlacePattern(512, 256), false);
  _PivotFFTImage(memory);
  EXPECT_EQ(memory->pivoted, 0);
  EXPECT_EQ(Read(memory), PlacePattern(512, 256));
  // File-backed and wide enough, but its height of 128 is below the 256 tile side, so it must stay
  // as it is.
  NamedImage* small = Make(512, 128, PlacePattern(512, 128), true);
  _PivotFFTImage(small);
  EXPECT_EQ(small->pivoted, 0);
  EXPECT_EQ(Read(small), PlacePattern(512, 128));
}

TEST_F(ImageFTTest, ColumnStripsReadAndWriteBothLayouts) {
  const int W = 512, H = 256;
  for (bool inFile : {false, true}) {
    NamedImage* im = Make(W, H, PlacePattern(W, H), inFile);
    std::vector<std::vector<float>> cols(8, std::vector<float>(2 * size_t(H)));
    auto p = [&](int k) { return cols[size_t(k)].data(); };
    // The order matters for a file image: the strip at column 0 switches it to the pivoted layout
    // and writing the strip at 504 switches it back, so the walk goes left to right over the full
    // width.
    for (int column = 0; column < W; column += 8) {
      Get8ColumnsFFT(im, column, p(0), p(1), p(2), p(3), p(4), p(5), p(6), p(7));
      EXPECT_EQ(im->pivoted, inFile ? 1 : 0) << column;   // the first strip pivots a file image
      for (int k = 0; k < 8; ++k)
        for (int r = 0; r < H; ++r) {
          ASSERT_EQ(cols[size_t(k)][2 * size_t(r)], float(column + k)) << column << " " << k << " " << r;
          ASSERT_EQ(cols[size_t(k)][2 * size_t(r) + 1], float(r));
          // Negating the real part proves that Put8ColumnsFFT really stored the buffers; writing
          // them back unchanged would pass even if it did nothing.
          cols[size_t(k)][2 * size_t(r)] = -float(column + k);   // write back a changed column
        }
      Put8ColumnsFFT(im, column, p(0), p(1), p(2), p(3), p(4), p(5), p(6), p(7));
    }
    EXPECT_EQ(im->pivoted, 0);   // the last strip restored the normal layout
    auto want = PlacePattern(W, H);
    // Column 0 becomes -0, which compares equal to 0, so the sign of zero cannot fail the vector
    // comparison.
    for (size_t i = 0; i < want.size(); i += 2) want[i] = -want[i];
    EXPECT_EQ(Read(im), want) << (inFile ? "file" : "memory");
  }
}

TEST_F(ImageFTTest, PivotSquareTransposesInPlace) {
  const int N = 64;
  NamedImage* im = Make(N, N, PlacePattern(N, N));
  ASSERT_EQ(_PivotSquareFT(im, 0, 1, nullptr, 0, 0, 1, 1), noErr);
  auto t = Read(im);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // Column and row have traded places: the pixel at x = 3, y = 10 now holds the pair (10, 3).
      ASSERT_EQ(t[2 * (size_t(y) * N + x)], float(y));
      ASSERT_EQ(t[2 * (size_t(y) * N + x) + 1], float(x));
    }
  NamedImage* oblong = Make(64, 32, PlacePattern(64, 32));
  // Only equal sides can be transposed in place, so 64 x 32 is refused with paramErr before a
  // pixel changes.
  EXPECT_EQ(_PivotSquareFT(oblong, 0, 1, nullptr, 0, 0, 1, 1), paramErr);
  EXPECT_EQ(Read(oblong), PlacePattern(64, 32));
}

// ---- progress and cancel ------------------------------------------------------------------------

// What the host receives for `units` of `all` in the window (start, end, total): the operation
// reports done = 100 start + 100 (end - start) units / all of 100 total, and DoProgress maps that
// onto (total + 4 done, 6 total).
std::pair<int32_t, int32_t> HostSees(int32_t start, int32_t end, int32_t total, int64_t units,
                                     int64_t all) {
  // Integer division truncates, as the expected reports require. For the window 1 to 3 of 4, 32
  // units of 320 give 100 + 200 x 32 / 320 = 120, and the host sees (400 + 480, 2400) = (880,
  // 2400); 1 unit of 320 still gives 100.
  int32_t done = int32_t(100 * start + 100 * (end - start) * units / all);
  return {100 * total + 4 * done, 600 * total};
}

TEST_F(ImageFTTest, SquarePathProgressFollowsFivePhases) {
  const int N = 64, start = 1, end = 3, total = 4;
  // P is 3 here, yet a transpose reports only i = 0 and 1, one per row of tiles. Its phases are
  // therefore counted in units of 3 out of 15, unlike the row phases, which count 64 out of 320.
  const int64_t P = (2 * 2) / 2 + 1;   // tiles of 32: 2 x 2
  std::vector<std::pair<int32_t, int32_t>> want;
  for (int r = 0; r < N; ++r) want.push_back(HostSees(start, end, total, r, 5 * N));
  for (int i = 0; i < 2; ++i) want.push_back(HostSees(start, end, total, i + P * 1, P * 5));
  for (int r = 0; r < N; ++r) want.push_back(HostSees(start, end, total, 2 * N + r, 5 * N));
  for (int i = 0; i < 2; ++i) want.push_back(HostSees(start, end, total, i + P * 3, P * 5));
  // The closing quadrant swap handles two rows at a time, so it has N / 2 steps. Its first report
  // is 128 of 160, four fifths of the window, or done = 260 of 400.
  for (int r = 0; r < N / 2; ++r) want.push_back(HostSees(start, end, total, 4 * (N / 2) + r, 5 * (N / 2)));
  HostStub host;
  NamedImage* im = Make(N, N, RandomFloats(2 * N * N, 5));
  ASSERT_EQ(ForwardFT(im, 1, 0, &host.info, start, end, total), noErr);
  EXPECT_EQ(host.log.calls, want);
  EXPECT_EQ(host.log.polls, int32_t(want.size()));   // one cancel poll per report

  std::vector<std::pair<int32_t, int32_t>> wantInverse;
  // The inverse undoes the quadrant swap first, then alternates rows and transposes, so here the
  // transposes are phases 2 and 4 counted from 0.
  for (int r = 0; r < N / 2; ++r) wantInverse.push_back(HostSees(start, end, total, r, 5 * (N / 2)));
  for (int r = 0; r < N; ++r) wantInverse.push_back(HostSees(start, end, total, N + r, 5 * N));
  for (int i = 0; i < 2; ++i) wantInverse.push_back(HostSees(start, end, total, i + P * 2, P * 5));
  for (int r = 0; r < N; ++r) wantInverse.push_back(HostSees(start, end, total, 3 * N + r, 5 * N));
  for (int i = 0; i < 2; ++i) wantInverse.push_back(HostSees(start, end, total, i + P * 4, P * 5));
  // Only the calls are cleared; polls keeps counting from the forward run and is not checked
  // again.
  host.log.calls.clear();
  ASSERT_EQ(InverseFT(im, 1, 0, &host.info, start, end, total), noErr);
  EXPECT_EQ(host.log.calls, wantInverse);
}

TEST_F(ImageFTTest, GeneralPathProgressFollowsThreePhases) {
  const int W = 16, H = 8, start = 0, end = 10, total = 10;
  std::vector<std::pair<int32_t, int32_t>> want;
  for (int r = 0; r < H; ++r) want.push_back(HostSees(start, end, total, r, 3 * H));
  // Columns are worked in strips of 8 but reported one by one. The first one is unit 16 of 48, so
  // done = 1000 x 16 / 48 = 333 and the host sees (2332, 6000).
  for (int c = 0; c < W; c += 8)
    for (int j = 0; j < 8; ++j) want.push_back(HostSees(start, end, total, W + c + j, 3 * W));
  for (int r = 0; r < H / 2; ++r) want.push_back(HostSees(start, end, total, 2 * (H / 2) + r, 3 * (H / 2)));
  HostStub host;
  NamedImage* im = Make(W, H, RandomFloats(2 * W * H, 6));
  // Runs in double precision, whereas the square progress test above uses single.
  ASSERT_EQ(ForwardFT(im, 1, 1, &host.info, start, end, total), noErr);
  EXPECT_EQ(host.log.calls, want);

  std::vector<std::pair<int32_t, int32_t>> wantInverse;
  for (int r = 0; r < H / 2; ++r) wantInverse.push_back(HostSees(start, end, total, r, 3 * (H / 2)));
  for (int r = 0; r < H; ++r) wantInverse.push_back(HostSees(start, end, total, H + r, 3 * H));
  for (int c = 0; c < W; c += 8)
    for (int j = 0; j < 8; ++j) wantInverse.push_back(HostSees(start, end, total, 2 * W + c + j, 3 * W));
  host.log.calls.clear();
  ASSERT_EQ(InverseFT(im, 1, 1, &host.info, start, end, total), noErr);
  EXPECT_EQ(host.log.calls, wantInverse);
}

TEST_F(ImageFTTest, WithoutProgressNothingIsReportedAndCancelIsIgnored) {
  for (Geometry g : {Geometry{64, 64}, Geometry{64, 16}}) {
    HostStub host;
    // The host is still passed in, so a stray poll would cancel the transform and show up as a
    // status other than noErr.
    host.log.cancelAfter = 0;   // every poll would answer "cancel"
    auto px = RandomFloats(2 * size_t(g.w) * g.h, 8);
    NamedImage* im = Make(g.w, g.h, px);
    ASSERT_EQ(ForwardFT(im, 0, 0, &host.info, 0, 1, 1), noErr);
    ASSERT_EQ(InverseFT(im, 0, 0, &host.info, 0, 1, 1), noErr);
    EXPECT_TRUE(host.log.calls.empty());
    EXPECT_EQ(host.log.polls, 0);
    auto back = Read(im);
    EXPECT_LE(RelativeRmsFloats(back.data(), px.data(), px.size()), 1e-5);
  }
}

TEST_F(ImageFTTest, CancelStopsWithMinus128InEveryPhase) {
  // Polls of a 64 x 64 forward transform: 64 rows, 2 tile rows, 64 rows, 2 tile rows, 32 swaps;
  // of a 64 x 16 one: 16 rows, 64 column buffers, 8 swaps.
  struct Case {
    Geometry g;
    int32_t cancelAfter;
  } cases[] = {{{64, 64}, 0}, {{64, 64}, 10}, {{64, 64}, 64}, {{64, 64}, 100}, {{64, 64}, 131},
               {{64, 64}, 140}, {{64, 16}, 3}, {{64, 16}, 40}, {{64, 16}, 85}};
  // The 64 x 64 phases end at polls 64, 66, 130, 132 and 164. cancelAfter = 64 stops at poll 65,
  // the first tile row; 131 stops at poll 132, the last tile row; 140 falls among the swaps. For
  // 64 x 16 the ends are 16, 80 and 88, so 3, 40 and 85 hit one phase each.
  for (const Case& c : cases) {
    HostStub host;
    host.log.cancelAfter = c.cancelAfter;
    NamedImage* im = Make(c.g.w, c.g.h, RandomFloats(2 * size_t(c.g.w) * c.g.h, 9));
    EXPECT_EQ(ForwardFT(im, 1, 0, &host.info, 0, 1, 1), userCanceledErr) << c.cancelAfter;
    EXPECT_EQ(host.log.polls, c.cancelAfter + 1);   // nothing polled after the cancel
    // The step that was cancelled has already been reported, so there are as many reports as
    // polls.
    EXPECT_EQ(host.log.calls.size(), size_t(c.cancelAfter + 1));
  }
}

TEST_F(ImageFTTest, CancelDuringPivotedColumnPassLeavesThePivotedLayout) {
  HostStub host;
  // Poll 277 answers yes. The 21st column lies in the third strip, well before the last one, whose
  // writing would restore the layout.
  host.log.cancelAfter = 256 + 20;   // 256 rows, then the 21st column buffer
  NamedImage* im = Make(512, 256, RandomFloats(2 * 512 * 256, 10), true);
  EXPECT_EQ(ForwardFT(im, 1, 0, &host.info, 0, 1, 1), userCanceledErr);
  // A caller that cancels here is left with a partly transformed image whose rows are not in
  // normal order, and pivoted is the only sign of it.
  EXPECT_EQ(im->pivoted, 1);
}

// ---- refusals and memory ------------------------------------------------------------------------

TEST_F(ImageFTTest, WorkingBuffersUnavailableGiveMinus108AndLeaveTheImage) {
  for (Geometry g : {Geometry{64, 64}, Geometry{64, 16}}) {
    for (uint8_t useDouble : {0, 1}) {
      auto px = RandomFloats(2 * size_t(g.w) * g.h, 11);
      NamedImage* im = Make(g.w, g.h, px);
      // Fails the first, second and third allocation in turn, so each path must ask for at least
      // three buffers and must get them all before it changes a pixel. The image is made
      // beforehand, so its own allocations are not counted.
      for (int64_t nth : {1, 2, 3}) {
        FaultsFailNthAllocation(nth);
        EXPECT_EQ(ForwardFT(im, 0, useDouble, nullptr, 0, 1, 1), memFullErr) << nth;
        // The fault is cleared before the image is read back and before the next round arms
        // another one.
        FaultsReset();
        EXPECT_EQ(Read(im), px) << g.w << "x" << g.h << " allocation " << nth;
      }
    }
  }
}

TEST_F(ImageFTTest, ImagesThatAreNotTransformImagesAreRefusedUntouched) {
  struct Case {
    Geometry g;
    int16_t depth;
  } cases[] = {{{48, 48}, 8}, {{64, 24}, 8}, {{4, 4}, 8}, {{64, 4}, 8}, {{32, 32}, 4}};
  for (const Case& c : cases) {
    // depth / 4 is the number of floats per pixel, so the 32 x 32 image of depth 4 gets 1024
    // floats and not 2048.
    std::vector<float> px = RandomFloats(size_t(c.depth) / 4 * c.g.w * c.g.h, 12);
    NamedImage* im = Make(c.g.w, c.g.h, px, false, c.depth);
    for (auto fn : {ForwardFT, InverseFT, _ForwardFT, _InverseFT})
      EXPECT_EQ(fn(im, 0, 0, nullptr, 0, 1, 1), paramErr) << c.g.w << "x" << c.g.h << " depth " << c.depth;
    std::vector<float> back(px.size());
    // Reads the rows with the case's own depth, because Read assumes 8 bytes per pixel.
    for (int32_t r = 0; r < c.g.h; ++r)
      GetLine(im, 0, r, c.depth * c.g.w, reinterpret_cast<char*>(back.data()) + size_t(c.depth) * c.g.w * r);
    EXPECT_EQ(back, px);
  }
  EXPECT_EQ(ForwardFT(nullptr, 0, 0, nullptr, 0, 1, 1), paramErr);
}

}  // namespace
