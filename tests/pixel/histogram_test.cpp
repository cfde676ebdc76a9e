// BuildHistogram: the listed bins, the record's layout, masks, the crossing histogram against a
// bin-by-bin count on random images, and the depths that are not counted.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pixel/histogram.h"
#include "pixel_images.h"

// The record as other code reads it: 2-byte packing, 10 bytes of header, five tables of 2048.
static_assert(sizeof(HistogramRecord) == 10250);
// 2-byte packing puts the 4-byte count at offset 6; natural alignment would move it to 8. The
// tables follow at 10 in steps of 2048, so the fifth starts at 10 + 4 * 2048 = 8202. Inserting,
// widening or reordering a field stops the build here.
static_assert(offsetof(HistogramRecord, pixelCount) == 6);
static_assert(offsetof(HistogramRecord, brightness) == 10);
static_assert(offsetof(HistogramRecord, crossing) == 8202);
static_assert(alignof(HistogramRecord) == 2);

namespace {

// Gives each test a new record filled with junk. The base class is set up first, before a test
// creates images.
class HistogramTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    h = std::make_unique<HistogramRecord>();
    std::memset(h.get(), 0x5C, sizeof(HistogramRecord));  // stale contents must be cleared
  }
  std::unique_ptr<HistogramRecord> h;
};

// Bin b of one of the record's tables, read without forming a pointer to a packed member.
uint32_t Bin(const HistogramRecord* r, size_t tableOffset, int b) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(r) + tableOffset + 4 * size_t(b), 4);
  return v;
}
// Tables are named by byte offset because they start at 10 plus a multiple of 2048, which is not a
// multiple of 4, so a uint32_t pointer into them could be misaligned.
constexpr size_t kBright = offsetof(HistogramRecord, brightness);
constexpr size_t kRed = offsetof(HistogramRecord, red);
constexpr size_t kGreen = offsetof(HistogramRecord, green);
constexpr size_t kBlue = offsetof(HistogramRecord, blue);
constexpr size_t kCross = offsetof(HistogramRecord, crossing);

// Every bin of a table; `want` lists the nonzero ones as (bin, count).
void ExpectTable(const HistogramRecord* r, size_t table, std::vector<std::pair<int, uint32_t>> want,
                 const char* name) {
  // Bins that are not listed must be zero, so a leftover 0x5C5C5C5C or a stray count fails too. A
  // bin listed twice keeps the later count; the counts are not added.
  std::vector<uint32_t> expected(512, 0);
  for (auto [b, n] : want) expected[size_t(b)] = n;
  for (int b = 0; b < 512; ++b) ASSERT_EQ(Bin(r, table, b), expected[size_t(b)]) << name << " bin " << b;
}

TEST_F(HistogramTest, SingleGrayValueFillsItsEvenAndOddBin) {
  NamedImage* im = NewImage("im", 3, 2, 1);
  SetImageBytes(im, std::vector<unsigned char>(6, 100));
  BuildHistogram(im, nullptr, h.get());
  // The braces copy the field into a temporary, because the macro takes its arguments by reference
  // and a packed field may be misaligned.
  EXPECT_EQ(uint32_t{h->depth}, 1u);
  EXPECT_EQ(uint8_t{h->spread}, 1);
  EXPECT_EQ(uint32_t{h->pixelCount}, 6u);
  // An 8-bit value v counts in bin 2 * v and again in 2 * v + 1, here 200 and 201. The pixel count
  // stays 6 although the two bins add up to 12. A gray image fills the three channel tables like
  // the brightness table.
  for (size_t t : {kBright, kRed, kGreen, kBlue}) ExpectTable(h.get(), t, {{200, 6}, {201, 6}}, "value");
  // Two neighbouring pairs per row, each covering only bin 200.
  ExpectTable(h.get(), kCross, {{200, 4}, {201, 4}}, "crossing");
  FreeImage(im);
}

TEST_F(HistogramTest, SixteenBitBinsAndTheirCrossings) {
  NamedImage* im = NewImage("im", 3, 1, 2);
  std::vector<unsigned char> row(6);
  // The bin is v / 64.25, truncated: 32768 gives 510, 64 gives 0 and 65 gives 1. 16-bit values
  // reach odd bins by themselves, so `spread` is 0 and nothing is copied from the even bins.
  const uint16_t v[] = {32768, 64, 65};
  std::memcpy(row.data(), v, 6);
  SetImageBytes(im, row);
  BuildHistogram(im, nullptr, h.get());
  EXPECT_EQ(uint8_t{h->spread}, 0);
  EXPECT_EQ(uint32_t{h->pixelCount}, 3u);
  ExpectTable(h.get(), kBright, {{510, 1}, {0, 1}, {1, 1}}, "brightness");
  ExpectTable(h.get(), kBlue, {{510, 1}, {0, 1}, {1, 1}}, "blue");
  // 510 -> 0 covers bins 0..510 once; 0 -> 1 covers bins 0 and 1 once more.
  std::vector<std::pair<int, uint32_t>> cross;
  for (int b = 0; b <= 510; ++b) cross.push_back({b, b <= 1 ? 2u : 1u});
  ExpectTable(h.get(), kCross, cross, "crossing");
  FreeImage(im);
}

TEST_F(HistogramTest, BlackToWhiteCrossesEveryBinOnce) {
  NamedImage* im = NewImage("im", 2, 1, 1);
  SetImageBytes(im, {0, 255});
  BuildHistogram(im, nullptr, h.get());
  // The pair covers even bins 0..510, and copying each to its odd neighbour fills 511 as well.
  for (int b = 0; b < 512; ++b) ASSERT_EQ(Bin(h.get(), kCross, b), 1u) << b;
  FreeImage(im);
}

TEST_F(HistogramTest, RGBPixelsBinTheirBrightnessAndEachChannel) {
  NamedImage* rgb8 = NewImage("a", 1, 1, 3);
  SetImageBytes(rgb8, {200, 100, 50});  // brightness 351 / 3 = 117
  BuildHistogram(rgb8, nullptr, h.get());
  EXPECT_EQ(uint32_t{h->depth}, 3u);
  ExpectTable(h.get(), kBright, {{234, 1}, {235, 1}}, "brightness");
  ExpectTable(h.get(), kRed, {{400, 1}, {401, 1}}, "red");
  ExpectTable(h.get(), kGreen, {{200, 1}, {201, 1}}, "green");
  ExpectTable(h.get(), kBlue, {{100, 1}, {101, 1}}, "blue");
  FreeImage(rgb8);

  NamedImage* rgb16 = NewImage("b", 1, 1, 6);
  std::vector<unsigned char> px(6);
  const uint16_t v[] = {30000, 20000, 10000};  // brightness 60001 / 3 = 20000
  std::memcpy(px.data(), v, 6);
  SetImageBytes(rgb16, px);
  BuildHistogram(rgb16, nullptr, h.get());
  EXPECT_EQ(uint8_t{h->spread}, 0);
  ExpectTable(h.get(), kBright, {{311, 1}}, "brightness");  // 20000 / 64.25 = 311.3
  ExpectTable(h.get(), kRed, {{466, 1}}, "red");            // 466.9
  ExpectTable(h.get(), kGreen, {{311, 1}}, "green");
  ExpectTable(h.get(), kBlue, {{155, 1}}, "blue");          // 155.6
  // One pixel has no neighbour, so there is no pair to cross any bin.
  ExpectTable(h.get(), kCross, {}, "crossing");
  FreeImage(rgb16);
}

TEST_F(HistogramTest, MaskBelow128ExcludesAndBreaksTheCrossingChain) {
  NamedImage* im = NewImage("im", 4, 1, 1);
  NamedImage* mask = NewImage("mask", 4, 1, 1);
  SetImageBytes(im, {10, 20, 30, 40});
  // 127 and 128 sit on either side of the threshold: the second pixel drops out and the third
  // counts.
  SetImageBytes(mask, {255, 127, 128, 200});
  BuildHistogram(im, mask, h.get());
  EXPECT_EQ(uint32_t{h->pixelCount}, 3u);
  ExpectTable(h.get(), kBright, {{20, 1}, {21, 1}, {60, 1}, {61, 1}, {80, 1}, {81, 1}}, "brightness");
  // 10 and 30 are not neighbours; 30 -> 40 covers the even bins 60..80 and their odd copies.
  std::vector<std::pair<int, uint32_t>> cross;
  for (int b = 60; b <= 81; ++b) cross.push_back({b, 1});
  ExpectTable(h.get(), kCross, cross, "crossing");
  FreeImage(im);
  FreeImage(mask);
}

// The crossing histogram counted the plain way: for each pair of neighbouring counted pixels,
// every bin from the smaller to the larger brightness bin, stepping 2 for 8-bit images.
std::vector<uint32_t> PlainCrossings(NamedImage* im, NamedImage* mask) {
  const int w = im->width, depth = im->depth;
  // Without a mask `m` stays empty. It is then not indexed, because the test of `mask` in the pair
  // loop comes first.
  std::vector<unsigned char> all = ImageBytes(im), m = mask ? ImageBytes(mask) : std::vector<unsigned char>();
  std::vector<uint32_t> cross(512, 0);
  // Returns the brightness bin of one pixel, worked out afresh from the raw samples. RGB is
  // averaged as (sum + 1) / 3 before binning.
  auto binOf = [&](int y, int x) {
    const int64_t i = int64_t(y) * w + x;
    if (depth == 1) return 2 * int(all[size_t(i)]);
    if (depth == 3) {
      int s = 0;
      for (int c = 0; c < 3; ++c) s += int(SampleAt(all.data(), 3, i, c));
      return 2 * ((s + 1) / 3);
    }
    int v = int(SampleAt(all.data(), depth, i, 0));
    if (depth == 6) v = (v + int(SampleAt(all.data(), 6, i, 1)) + int(SampleAt(all.data(), 6, i, 2)) + 1) / 3;
    // Integer form of v / 64.25: 20000 * 4 / 257 = 311. There is no cap here, so samples must stay
    // below 32896, which would already give bin 512, outside the vector.
    return v * 4 / 257;  // v / 64.25
  };
  const int step = (depth == 1 || depth == 3) ? 2 : 1;
  for (int y = 0; y < im->height; ++y)
    for (int x = 1; x < w; ++x) {
      // Both pixels of a pair must be counted. Starting x at 1 keeps pairs inside a row, so the
      // end of one row is not joined to the start of the next.
      const bool counted = !mask || (m[size_t(y * w + x)] >= 128 && m[size_t(y * w + x - 1)] >= 128);
      if (!counted) continue;
      const int a = binOf(y, x - 1), b = binOf(y, x);
      // Both ends are included, so two pixels in the same bin still add 1 to it.
      for (int k = std::min(a, b); k <= std::max(a, b); k += step) cross[size_t(k)]++;
    }
  // The loop above touched even bins only; their odd neighbours get the same counts, as in the
  // record.
  if (step == 2)
    for (int k = 0; k < 256; ++k) cross[size_t(2 * k + 1)] = cross[size_t(2 * k)];
  return cross;
}

TEST_F(HistogramTest, CrossingsMatchABinByBinCountOnRandomImages) {
  // A fixed seed makes a failing image come back on the next run.
  std::mt19937 rng(77);
  for (int depth : {1, 2, 3, 6}) {
    SCOPED_TRACE(depth);
    NamedImage* im = NewImage("im", 23, 9, depth);
    NamedImage* mask = NewImage("mask", 23, 9, 1);
    FillRandom(im, &rng);
    FillRandom(mask, &rng);
    // The cast gives both list entries one type; a bare nullptr beside a pointer would not compile
    // here.
    for (NamedImage* m : {static_cast<NamedImage*>(nullptr), mask}) {
      BuildHistogram(im, m, h.get());
      const std::vector<uint32_t> want = PlainCrossings(im, m);
      for (int b = 0; b < 512; ++b) ASSERT_EQ(Bin(h.get(), kCross, b), want[size_t(b)]) << "bin " << b;
    }
    FreeImage(im);
    FreeImage(mask);
  }
}

TEST_F(HistogramTest, OtherDepthsAndNullArguments) {
  NamedImage* im = NewImage("im", 2, 2, 4);
  BuildHistogram(im, nullptr, h.get());
  EXPECT_EQ(uint32_t{h->depth}, 4u);
  EXPECT_EQ(uint8_t{h->spread}, 0);
  EXPECT_EQ(uint32_t{h->pixelCount}, 0u);
  for (size_t t : {kBright, kRed, kGreen, kBlue, kCross}) ExpectTable(h.get(), t, {}, "float");
  FreeImage(im);

  // The first call has already cleared the record, so it is filled with junk again; otherwise the
  // zeros below would prove nothing.
  std::memset(h.get(), 0x5C, sizeof(HistogramRecord));
  BuildHistogram(nullptr, nullptr, h.get());
  EXPECT_EQ(uint32_t{h->depth}, 0u);
  EXPECT_EQ(uint32_t{h->pixelCount}, 0u);
  ExpectTable(h.get(), kCross, {}, "null image");
  BuildHistogram(nullptr, nullptr, nullptr);  // nothing to fill
}

TEST_F(HistogramTest, SixteenBitValuesAboveWhiteStayInsideTheTables) {
  NamedImage* im = NewImage("im", 2, 1, 6);
  std::vector<unsigned char> row(12);
  // 65535 / 64.25 is about 1020, far past the last bin, and is counted in 511. 32833 reaches 511
  // without the cap, so red holds 2 there.
  const uint16_t v[] = {65535, 65535, 65535, 32833, 0, 0};  // 32833 / 64.25 = 511.0
  std::memcpy(row.data(), v, 12);
  SetImageBytes(im, row);
  BuildHistogram(im, nullptr, h.get());
  ExpectTable(h.get(), kRed, {{511, 2}}, "red");
  ExpectTable(h.get(), kBright, {{511, 1}, {170, 1}}, "brightness");  // (32833 + 1) / 3 = 10944, / 64.25 = 170.3
  FreeImage(im);
}

}  // namespace
