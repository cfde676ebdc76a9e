// Rectangle copy, clear and invert: every format pair against a plain per-pixel reference on
// random images, a hand-worked value per pair, the clipping rules, and the failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pixel/image_rect.h"
#include "pixel_images.h"
#include "platform/faults.h"

namespace {

// A depth is the number of bytes per pixel: gray in 8-bit, 16-bit and float is 1, 2 and 4, and RGB
// is three times that. Looping over the list twice gives 36 pairs, 6 of them with equal depths.
constexpr int kDepths[] = {1, 2, 3, 4, 6, 12};

// ---- the independent reference -------------------------------------------------------------------

enum Kind { k8, k16, kF };
// The sample width decides the kind, so 3 counts as 8-bit and 6 as 16-bit. Any width other than 1
// or 2 is taken as float.
Kind KindOf(int depth) { return SampleBytes(depth) == 1 ? k8 : SampleBytes(depth) == 2 ? k16 : kF; }

double Floor(double v) { return std::floor(v); }

// Float to 8-bit: 0 at or below 0, 255 at or above 255, else the integer part.
double FloatTo8(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : Floor(v); }
// A float on the 16-bit scale: 0 at or below 0, 32768 at or above, else the integer part.
double To16(double x) { return x <= 0 ? 0 : x >= 32768 ? 32768 : Floor(x); }

// One sample from one kind to another, as the gray and per-channel rules define it.
double Sample(Kind from, Kind to, double v) {
  // Integer sources are multiplied and divided as integers, so truncation is exact: 255 * 257 / 2
  // = 32767. The float branches use v itself, since this cast drops the fraction.
  const int64_t i = int64_t(v);
  // Equal kinds pass the value through unlimited, so a float of 300 stays 300 between gray float
  // and RGB float.
  if (from == to) return v;
  if (from == k8 && to == k16) return double(i * 257 / 2);      // v * 128.5, truncated
  if (from == k16 && to == k8) return double(i * 2 / 257);      // v / 128.5, truncated
  if (from == k8 && to == kF) return v;
  if (from == k16 && to == kF) return v * 255.0 / 32768.0;
  if (from == kF && to == k8) return FloatTo8(v);
  return To16(v * 32768.0 / 255.0);                             // float to 16-bit
}

// RGB source to gray destination, from s = R + G + B.
double RGBToGray(int from, int to, double s) {
  const int64_t i = int64_t(s);
  // The two depths form one key, source first: 3 to 1 is 301 and 12 to 2 is 1202. Destination
  // depths stay below 100, so keys cannot collide.
  switch (from * 100 + to) {
    case 301: return double((i + 1) / 3);
    case 302: return double(i * 4267 / 100);       // s * 42.67, truncated
    // 42.67 is applied as 4267 / 100 to stay in integers: s = 350 gives 1493450 / 100 = 14934.
    case 304: return s / 3.0;
    case 601: return double(i * 2 / 771);          // s / 385.5, truncated
    case 602: return double((i + 1) / 3);
    // 98304 is 3 * 32768, so this averages the channels and rescales to 0..255 in one step.
    case 604: return s * 255.0 / 98304.0;
    case 1201: return FloatTo8((s + 1.0) / 3.0);
    // The 1 is added before scaling, so a black pixel gives 32768 / 765 = 42.8, stored as 42, and
    // not 0.
    case 1202: return To16((s + 1.0) * 32768.0 / 765.0);
    default: return s / 3.0;                       // 12 -> 4
  }
}

// Destination samples of one pixel copied from format `from` to format `to`.
void Reference(int from, int to, const double* in, double* out) {
  const int sc = ChannelsOf(from), dc = ChannelsOf(to);
  if (sc == 3 && dc == 1) {
    out[0] = RGBToGray(from, to, in[0] + in[1] + in[2]);
    return;
  }
  // A gray source repeats its one sample in each destination channel; an RGB source is converted
  // channel by channel. RGB to gray has already returned above, because it needs the sum and not
  // one channel.
  for (int c = 0; c < dc; ++c) out[c] = Sample(KindOf(from), KindOf(to), in[sc == 3 ? c : 0]);
}

void ExpectSamplesEqual(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want,
                        int depth, const char* what) {
  // The loop below reads both buffers up to the length of `got`, so unequal sizes must stop here.
  // An ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  const int64_t samples = int64_t(got.size()) / SampleBytes(depth);
  for (int64_t k = 0; k < samples; ++k) {
    const double g = SampleAt(got.data(), depth, k / ChannelsOf(depth), int(k % ChannelsOf(depth)));
    const double w = SampleAt(want.data(), depth, k / ChannelsOf(depth), int(k % ChannelsOf(depth)));
    // The reference is computed in double and the image stores floats, so float samples get a
    // tolerance: 1e-5 absolute up to 1, relative above it. Integer samples must match exactly.
    if (IsFloatDepth(depth))
      ASSERT_NEAR(g, w, 1e-5 * std::max(1.0, std::fabs(w))) << what << " sample " << k;
    else
      ASSERT_EQ(g, w) << what << " sample " << k;
  }
}

class ImageRectTest : public TempPrefsTest {};

// ---- every pair against the reference ------------------------------------------------------------

TEST_F(ImageRectTest, EveryPairMatchesThePlainReference) {
  // One generator with a fixed seed feeds the images of all pairs in turn, so their order is part
  // of what makes a failure repeatable.
  std::mt19937 rng(20240611);
  // The source rectangle runs one row below and two columns past the 7 x 5 source; its copy
  // starts at (1, 1) of the 6 x 4 destination and runs past its bottom and right edges.
  const Rect sourceRect = {1, 2, 6, 9};
  // Bottom and right are 0, yet a full copy is expected: the destination rectangle gives the top
  // left corner, and the size comes from the source rectangle.
  const Rect destRect = {1, 1, 0, 0};
  for (int sd : kDepths) {
    for (int dd : kDepths) {
      SCOPED_TRACE(testing::Message() << sd << " -> " << dd);
      NamedImage* src = NewImage("src", 7, 5, sd);
      NamedImage* dst = NewImage("dst", 6, 4, dd);
      ASSERT_TRUE(src && dst);
      FillRandom(src, &rng);
      FillRandom(dst, &rng);
      const std::vector<unsigned char> source = ImageBytes(src);
      // The expectation starts from the destination's own random contents, so row 0 and column 0,
      // which the copy must leave alone, are compared as well.
      std::vector<unsigned char> want = ImageBytes(dst);
      for (int r = sourceRect.top; r < sourceRect.bottom; ++r) {
        const int destRow = destRect.top + (r - sourceRect.top);
        // Source row r lands in row r, since both tops are 1; row 4 would fall below the four-row
        // destination and is dropped. Columns move one to the left: source column 2 goes to 1, and
        // 6 goes to 5, the last one.
        if (destRow >= 4) continue;
        for (int px = 0; px < sourceRect.right - sourceRect.left; ++px) {
          const int destCol = destRect.left + px, srcCol = sourceRect.left + px;
          if (destCol >= 6) continue;
          double in[3] = {0, 0, 0}, out[3] = {0, 0, 0};
          const bool inside = r < 5 && srcCol < 7;
          for (int c = 0; inside && c < ChannelsOf(sd); ++c)
            in[c] = SampleAt(source.data(), sd, int64_t(r) * 7 + srcCol, c);
          if (inside) Reference(sd, dd, in, out);  // else zeros arrive
          for (int c = 0; c < ChannelsOf(dd); ++c)
            SetSampleAt(want.data(), dd, int64_t(destRow) * 6 + destCol, c, out[c]);
        }
      }
      EXPECT_EQ(CopyImageRect(src, dst, &sourceRect, &destRect), noErr);
      ExpectSamplesEqual(ImageBytes(dst), want, dd, "destination");
      EXPECT_EQ(ImageBytes(src), source);  // the source is only read
      FreeImage(src);
      FreeImage(dst);
    }
  }
}

// ---- one hand-worked pixel per pair ---------------------------------------------------------------

struct PairCase {
  // `from` and `to` are depths. `out` holds the expected channels; for a gray destination just the
  // first is set and compared.
  int from, to;
  double out[3];
};

// Source pixels: gray8 200; gray16 20000; RGB8 (200, 100, 50) with s = 350; gray float 100.25;
// RGB16 (30000, 20000, 10000) with s = 60000; RGB float (10.5, 200.25, 300) with s = 510.75.
const double kPixel1[] = {200}, kPixel2[] = {20000}, kPixel3[] = {200, 100, 50},
             kPixel4[] = {100.25}, kPixel6[] = {30000, 20000, 10000},
             kPixel12[] = {10.5, 200.25, 300};

// The depth must be one of the six in kDepths, since 12 shares the default branch.
const double* PixelOf(int depth) {
  switch (depth) {
    case 1: return kPixel1;
    case 2: return kPixel2;
    case 3: return kPixel3;
    case 4: return kPixel4;
    case 6: return kPixel6;
    default: return kPixel12;
  }
}

// One entry for each ordered pair of different depths, 30 in all. Unlike the random test, these
// numbers do not pass through Reference(), so a mistake in that formula would show up here.
const PairCase kPairCases[] = {
    {1, 2, {25700}},                        // 200 * 128.5
    {1, 3, {200, 200, 200}},
    {1, 4, {200}},
    {1, 6, {25700, 25700, 25700}},
    {1, 12, {200, 200, 200}},
    {2, 1, {155}},                          // 20000 / 128.5 = 155.64
    {2, 3, {155, 155, 155}},
    {2, 4, {155.6396484375}},               // 20000 * 255 / 32768
    {2, 6, {20000, 20000, 20000}},
    {2, 12, {155.6396484375, 155.6396484375, 155.6396484375}},
    {3, 1, {117}},                          // 351 / 3
    {3, 2, {14934}},                        // 350 * 42.67 = 14934.5
    {3, 4, {350.0 / 3.0}},
    {3, 6, {25700, 12850, 6425}},
    {3, 12, {200, 100, 50}},
    {4, 1, {100}},
    {4, 2, {12882}},                        // 100.25 * 32768 / 255 = 12882.32
    {4, 3, {100, 100, 100}},
    {4, 6, {12882, 12882, 12882}},
    {4, 12, {100.25, 100.25, 100.25}},
    {6, 1, {155}},                          // 60000 / 385.5 = 155.64
    {6, 2, {20000}},                        // 60001 / 3
    {6, 3, {233, 155, 77}},                 // each / 128.5
    {6, 4, {155.6396484375}},               // 60000 * 255 / 98304
    {6, 12, {233.459472656250, 155.6396484375, 77.81982421875}},
    {12, 1, {170}},                         // 511.75 / 3 = 170.58
    {12, 2, {21920}},                       // 511.75 * 32768 / 765 = 21920.29
    {12, 3, {10, 200, 255}},                // 300 is limited to 255
    {12, 4, {170.25}},
    {12, 6, {1349, 25732, 32768}},          // 10.5 and 200.25 * 32768/255; 300 is limited
};

TEST_F(ImageRectTest, HandWorkedPixelOfEveryPair) {
  for (const PairCase& pc : kPairCases) {
    SCOPED_TRACE(testing::Message() << pc.from << " -> " << pc.to);
    NamedImage* src = NewImage("src", 1, 1, pc.from);
    NamedImage* dst = NewImage("dst", 1, 1, pc.to);
    ASSERT_TRUE(src && dst);
    // A depth is also the byte size of a single pixel, so this buffer holds exactly the 1 x 1
    // image.
    std::vector<unsigned char> bytes(size_t(pc.from), 0);
    for (int c = 0; c < ChannelsOf(pc.from); ++c) SetSampleAt(bytes.data(), pc.from, 0, c, PixelOf(pc.from)[c]);
    SetImageBytes(src, bytes);
    const Rect r = {0, 0, 1, 1};
    EXPECT_EQ(CopyImageRect(src, dst, &r, &r), noErr);
    const std::vector<unsigned char> got = ImageBytes(dst);
    for (int c = 0; c < ChannelsOf(pc.to); ++c) {
      // Values such as 350 / 3 have no exact float form, so float results are compared within a
      // few units in the last place, after the expected value is narrowed to float.
      if (IsFloatDepth(pc.to))
        EXPECT_FLOAT_EQ(float(SampleAt(got.data(), pc.to, 0, c)), float(pc.out[c])) << "channel " << c;
      else
        EXPECT_EQ(SampleAt(got.data(), pc.to, 0, c), pc.out[c]) << "channel " << c;
    }
    FreeImage(src);
    FreeImage(dst);
  }
}

// ---- the listed cases -----------------------------------------------------------------------------

TEST_F(ImageRectTest, Gray8IntoRGB16SpreadsTruncatedProducts) {
  NamedImage* src = NewImage("src", 3, 2, 1);
  NamedImage* dst = NewImage("dst", 3, 2, 6);
  SetImageBytes(src, {0, 1, 2, 100, 254, 255});
  // Rectangles are written top, left, bottom, right, with bottom and right exclusive: 2 rows of 3
  // columns here.
  const Rect r = {0, 0, 2, 3};
  ASSERT_EQ(CopyImageRect(src, dst, &r, &r), noErr);
  const double want[] = {0, 128, 257, 12850, 32639, 32767};
  const std::vector<unsigned char> got = ImageBytes(dst);
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(SampleAt(got.data(), 6, i, c), want[i]) << i << "," << c;
  FreeImage(src);
  FreeImage(dst);
}

TEST_F(ImageRectTest, WhiteRGB8BecomesNot32767But32642) {
  NamedImage* src = NewImage("src", 1, 1, 3);
  NamedImage* dst = NewImage("dst", 1, 1, 2);
  SetImageBytes(src, {255, 255, 255});
  const Rect r = {0, 0, 1, 1};
  // The sum 765 * 42.67 is 32642.55, truncated to 32642. Gray white goes through 255 * 128.5
  // instead and reaches 32767, so the two whites differ.
  ASSERT_EQ(CopyImageRect(src, dst, &r, &r), noErr);
  EXPECT_EQ(SampleAt(ImageBytes(dst).data(), 2, 0, 0), 32642);
  FreeImage(src);
  FreeImage(dst);
}

TEST_F(ImageRectTest, RowsBelowTheSourceArriveAsZerosForEqualAndConvertingCopies) {
  // A zero float RGB pixel would become 42 in 16-bit gray by the 12 -> 2 rule; rows that are not
  // in the source arrive as zeros all the same.
  for (int dd : {12, 2}) {
    // Depth 12 takes the equal-depth path and depth 2 the converting one. The source has two rows
    // and the destination four, which leaves room for the rows that do not exist in the source.
    NamedImage* src = NewImage("src", 2, 2, 12);
    NamedImage* dst = NewImage("dst", 2, 4, dd);
    // The destination is filled with 7 beforehand, so the zeros expected in rows 2 and 3 must have
    // been written by the copy.
    std::vector<unsigned char> ones(size_t(dd) * 8);
    for (int i = 0; i < 8; ++i)
      for (int c = 0; c < ChannelsOf(dd); ++c) SetSampleAt(ones.data(), dd, i, c, 7);
    SetImageBytes(dst, ones);
    std::vector<unsigned char> s(12 * 4);
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 3; ++c) SetSampleAt(s.data(), 12, i, c, 50);
    SetImageBytes(src, s);
    const Rect sr = {0, 0, 4, 2};  // rows 2 and 3 lie below the source
    ASSERT_EQ(CopyImageRect(src, dst, &sr, &sr), noErr);
    const std::vector<unsigned char> got = ImageBytes(dst);
    const double inside = dd == 12 ? 50 : 6467;  // 12 -> 2: 151 * 32768 / 765 = 6467.9
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SampleAt(got.data(), dd, i, 0), inside) << "pixel " << i;
    for (int i = 4; i < 8; ++i)
      for (int c = 0; c < ChannelsOf(dd); ++c)
        EXPECT_EQ(SampleAt(got.data(), dd, i, c), 0) << "pixel " << i;
    FreeImage(src);
    FreeImage(dst);
  }
}

TEST_F(ImageRectTest, UnsupportedDepthsCopyBytesWhenEqualAndAreRefusedOtherwise) {
  // 5 is not a pixel format of this code, but two images of that depth can still be copied byte
  // for byte, as no sample has to be interpreted.
  NamedImage* a = NewImage("a", 2, 2, 5);
  NamedImage* b = NewImage("b", 2, 2, 5);
  NamedImage* gray = NewImage("g", 2, 2, 1);
  std::vector<unsigned char> bytes(20);
  for (int i = 0; i < 20; ++i) bytes[size_t(i)] = uint8_t(3 * i + 1);
  SetImageBytes(a, bytes);
  SetImageBytes(gray, {9, 9, 9, 9});
  const Rect r = {0, 0, 2, 2};
  EXPECT_EQ(CopyImageRect(a, b, &r, &r), noErr);
  EXPECT_EQ(ImageBytes(b), bytes);
  // A mixed pair is refused whichever side has the odd depth, and the destination must be left as
  // it was.
  EXPECT_EQ(CopyImageRect(a, gray, &r, &r), kUnsupportedPixelPair);
  EXPECT_EQ(CopyImageRect(gray, a, &r, &r), kUnsupportedPixelPair);
  EXPECT_EQ(ImageBytes(gray), (std::vector<unsigned char>{9, 9, 9, 9}));
  EXPECT_EQ(ImageBytes(a), bytes);
  FreeImage(a);
  FreeImage(b);
  FreeImage(gray);
}

TEST_F(ImageRectTest, NegativeLeftEdgesTouchNothingInTheirRows) {
  NamedImage* src = NewImage("src", 3, 1, 1);
  NamedImage* dst = NewImage("dst", 3, 1, 1);
  SetImageBytes(src, {10, 20, 30});
  SetImageBytes(dst, {1, 2, 3});
  const Rect whole = {0, 0, 1, 3};
  // Columns -1..1 of a three-column image. The rule is stricter than clipping: a negative left
  // edge drops the whole row, including columns 0 and 1, which do lie inside.
  const Rect leftOut = {0, -1, 1, 2};
  // Destination left of column 0: nothing is written.
  EXPECT_EQ(CopyImageRect(src, dst, &whole, &leftOut), noErr);
  EXPECT_EQ(ImageBytes(dst), (std::vector<unsigned char>{1, 2, 3}));
  // Source left of column 0: nothing is read, so zeros arrive.
  EXPECT_EQ(CopyImageRect(src, dst, &leftOut, &whole), noErr);
  EXPECT_EQ(ImageBytes(dst), (std::vector<unsigned char>{0, 0, 0}));
  // The copy before this left zeros, which would hide a wrong clear, so nonzero values are put
  // back first.
  SetImageBytes(dst, {1, 2, 3});
  EXPECT_EQ(ClearImageRect(dst, &leftOut), noErr);
  EXPECT_EQ(InvertImageRect(dst, &leftOut), noErr);
  EXPECT_EQ(ImageBytes(dst), (std::vector<unsigned char>{1, 2, 3}));
  FreeImage(src);
  FreeImage(dst);
}

TEST_F(ImageRectTest, ClearTouchesOnlyThePartInsideTheImage) {
  NamedImage* im = NewImage("im", 3, 3, 2);
  std::vector<unsigned char> all(18, 0xAB);
  SetImageBytes(im, all);
  // A negative top behaves differently from a negative left: rows -2 and -1 are skipped, and rows
  // 0 and 1 are still cleared.
  const Rect r = {-2, 1, 2, 9};  // rows -2..1, columns 1..8 of a 3 x 3 image
  EXPECT_EQ(ClearImageRect(im, &r), noErr);
  const std::vector<unsigned char> got = ImageBytes(im);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const bool cleared = y <= 1 && x >= 1;
      // Both bytes of the filler are 0xAB, so an untouched sample reads 0xABAB in either byte
      // order.
      EXPECT_EQ(SampleAt(got.data(), 2, y * 3 + x, 0), cleared ? 0 : 0xABAB) << x << "," << y;
    }
  FreeImage(im);
}

TEST_F(ImageRectTest, InvertByDepth) {
  // 8-bit: 255 - v; 16-bit: 32768 - v; float: 255.0 - v; the second inversion restores.
  struct Case {
    int depth;
    double in, out;
  };
  // Floats are not limited, so 300 becomes -45. Limiting it to 0 would make the second inversion
  // give 255 instead of 300.
  const Case cases[] = {{1, 0, 255}, {1, 200, 55}, {3, 17, 238}, {2, 0, 32768}, {2, 32768, 0},
                        {6, 1000, 31768}, {4, 0.5, 254.5}, {12, 300, -45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    NamedImage* im = NewImage("im", 2, 2, c.depth);
    std::vector<unsigned char> all(size_t(c.depth) * 4);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < ChannelsOf(c.depth); ++k) SetSampleAt(all.data(), c.depth, i, k, c.in);
    SetImageBytes(im, all);
    // Bottom 5 reaches past the two rows and is cut off at the image. That leaves row 1, column 0,
    // which is pixel 2 in the loop below.
    const Rect r = {1, 0, 5, 1};  // the first pixel of the second row only
    EXPECT_EQ(InvertImageRect(im, &r), noErr);
    const std::vector<unsigned char> got = ImageBytes(im);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < ChannelsOf(c.depth); ++k)
        EXPECT_EQ(SampleAt(got.data(), c.depth, i, k), i == 2 ? c.out : c.in) << i << "," << k;
    EXPECT_EQ(InvertImageRect(im, &r), noErr);
    // The bytes can be compared exactly because the float cases, 0.5 and 300, and their inverses
    // have exact float forms.
    EXPECT_EQ(ImageBytes(im), all);
    FreeImage(im);
  }
  // Any other depth: rows are written back as read.
  NamedImage* odd = NewImage("odd", 1, 1, 5);
  SetImageBytes(odd, {1, 2, 3, 4, 5});
  const Rect r = {0, 0, 1, 1};
  EXPECT_EQ(InvertImageRect(odd, &r), noErr);
  EXPECT_EQ(ImageBytes(odd), (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  FreeImage(odd);
}

TEST_F(ImageRectTest, EmptyRectanglesDoNothingAndNullArgumentsAreRefused) {
  NamedImage* im = NewImage("im", 2, 2, 1);
  SetImageBytes(im, {1, 2, 3, 4});
  // Left equals right, so the rectangle has no columns; the next one has its bottom above its top.
  // Both count as empty and return noErr.
  const Rect empty = {0, 1, 2, 1};
  const Rect upside = {2, 0, 0, 2};
  EXPECT_EQ(CopyImageRect(im, im, &empty, &empty), noErr);
  EXPECT_EQ(ClearImageRect(im, &upside), noErr);
  EXPECT_EQ(InvertImageRect(im, &empty), noErr);
  EXPECT_EQ(ImageBytes(im), (std::vector<unsigned char>{1, 2, 3, 4}));
  // The null check wins over the empty check: with this same empty rectangle a missing image still
  // gives paramErr.
  EXPECT_EQ(CopyImageRect(nullptr, im, &empty, &empty), paramErr);
  EXPECT_EQ(ClearImageRect(im, nullptr), paramErr);
  FreeImage(im);
}

TEST_F(ImageRectTest, NoRowBufferGivesOutOfMemoryAndChangesNothing) {
  NamedImage* src = NewImage("src", 2, 1, 1);
  NamedImage* dst = NewImage("dst", 2, 1, 2);
  SetImageBytes(src, {5, 6});
  const Rect r = {0, 0, 1, 2};
  // The failure is armed after both images exist, so that it hits the row buffer and not NewImage,
  // and armed again before each of the three operations.
  FaultsFailNthAllocation(1);
  EXPECT_EQ(CopyImageRect(src, dst, &r, &r), memFullErr);
  FaultsFailNthAllocation(1);
  EXPECT_EQ(ClearImageRect(src, &r), memFullErr);
  FaultsFailNthAllocation(1);
  EXPECT_EQ(InvertImageRect(src, &r), memFullErr);
  // The test puts nothing into `dst`, so these zeros are what a new image holds.
  EXPECT_EQ(ImageBytes(dst), (std::vector<unsigned char>{0, 0, 0, 0}));
  EXPECT_EQ(ImageBytes(src), (std::vector<unsigned char>{5, 6}));
  FreeImage(src);
  FreeImage(dst);
}

TEST_F(ImageRectTest, WriteFailuresOfAFileBackedImagePassUp) {
  NamedImage* src = NewImage("src", 2, 2, 1);
  SetImageBytes(src, {1, 2, 3, 4});
  FaultsFailTemporaryMemory(true);  // the destination works from its file
  NamedImage* dst = NewImage("dst", 2, 2, 3);
  // Switched off again straight away, so that just the destination is forced onto its file.
  FaultsFailTemporaryMemory(false);
  ASSERT_TRUE(dst);
  // Confirms that the image has no memory block. With one, the operations below might not write to
  // a file, and the armed write failures would miss them.
  ASSERT_EQ(dst->memory, nullptr);
  const Rect r = {0, 0, 2, 2};
  // The same copy first succeeds without a fault, which shows that the later errors come from the
  // failed writes and not from the file-backed image itself.
  ASSERT_EQ(CopyImageRect(src, dst, &r, &r), noErr);
  EXPECT_EQ(ImageBytes(dst), (std::vector<unsigned char>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
  FaultsFailNthWrite(1);
  EXPECT_EQ(CopyImageRect(src, dst, &r, &r), dskFulErr);
  // Failing the second write lets one succeed first, so an error partway through the rectangle
  // must be returned too.
  FaultsFailNthWrite(2);
  EXPECT_EQ(ClearImageRect(dst, &r), dskFulErr);
  FaultsFailNthWrite(1);
  EXPECT_EQ(InvertImageRect(dst, &r), dskFulErr);
  FreeImage(src);
  FreeImage(dst);
}

}  // namespace
