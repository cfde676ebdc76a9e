// ResizeNamedImage: growth keeps the old bytes at the top left, an image already large enough is
// left alone, and a resize that cannot complete leaves the old image under its name.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagestore/named_image.h"
#include "platform/faults.h"
#include "support/fixtures.h"

namespace {

const auto kName = PStr("Accumulator");

uint8_t Old(int y, int x) { return uint8_t(1 + (y * 13 + x) % 250); }

class ResizeTest : public TempPrefsTest {
 protected:
  // A kept image of the given size whose byte x of row y is Old(y, x).
  void MakeOld(int16_t width, int16_t height, int16_t depth) {
    NamedImage* im = nullptr;
    ASSERT_EQ(MakeNamedImage(kName.data(), true, width, height, depth, &im), noErr);
    std::vector<uint8_t> row(size_t(width * depth));
    for (int y = 0; y < height; ++y) {
      for (size_t x = 0; x < row.size(); ++x) row[x] = Old(y, int(x));
      ASSERT_EQ(PutLine(im, 0, y, int32_t(row.size()), row.data()), noErr);
    }
    ASSERT_EQ(CloseNamedImage(im), noErr);
  }
  // Reads the whole image back: header fields and rows.
  void Load(int16_t* width, int16_t* height, int16_t* depth, std::vector<uint8_t>* pixels) {
    auto bytes = ReadFileBytes(PrefsPath("Accumulator"));
    ASSERT_GE(bytes.size(), 6u);
    int16_t h[3];
    std::memcpy(h, bytes.data(), 6);
    *depth = h[0];
    *width = h[1];
    *height = h[2];
    pixels->assign(bytes.begin() + 6, bytes.end());
    ASSERT_EQ(pixels->size(), size_t(h[0]) * h[1] * h[2]);
  }
};

TEST_F(ResizeTest, AMissingImageIsMadeZeroFilled) {
  ASSERT_EQ(ResizeNamedImage(kName.data(), 9, 4, 2), noErr);
  int16_t w, h, d;
  std::vector<uint8_t> px;
  Load(&w, &h, &d, &px);
  EXPECT_EQ(w, 9);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(px, std::vector<uint8_t>(72, 0));
}

TEST_F(ResizeTest, AnImageLargeEnoughIsLeftAlone) {
  MakeOld(100, 50, 1);
  const auto before = ReadFileBytes(PrefsPath("Accumulator"));
  for (auto [w, h] : {std::pair<int16_t, int16_t>{80, 40}, {100, 50}, {1, 1}}) {
    ASSERT_EQ(ResizeNamedImage(kName.data(), w, h, 1), noErr);
    EXPECT_EQ(ReadFileBytes(PrefsPath("Accumulator")), before);
  }
}

struct ResizeCase {
  const char* what;
  int16_t oldW, oldH, oldD, newW, newH, newD;
};

TEST_F(ResizeTest, OldBytesStayAtTheTopLeftAndTheRestIsZero) {
  const ResizeCase cases[] = {
      {"wider and taller", 100, 50, 1, 120, 60, 1},
      {"wider but shorter", 100, 50, 1, 120, 40, 1},
      {"taller but narrower", 100, 50, 1, 60, 70, 1},
      {"deeper only", 100, 50, 1, 100, 50, 3},
      {"shallower, same width", 30, 10, 3, 30, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeOld(c.oldW, c.oldH, c.oldD);
    ASSERT_EQ(ResizeNamedImage(kName.data(), c.newW, c.newH, c.newD), noErr);
    int16_t w, h, d;
    std::vector<uint8_t> px;
    Load(&w, &h, &d, &px);
    EXPECT_EQ(w, c.newW);
    EXPECT_EQ(h, c.newH);
    EXPECT_EQ(d, c.newD);
    const int oldRow = c.oldW * c.oldD, newRow = c.newW * c.newD;
    for (int y = 0; y < c.newH; ++y)
      for (int x = 0; x < newRow; ++x) {
        const bool kept = y < c.oldH && x < oldRow;
        ASSERT_EQ(px[size_t(y * newRow + x)], kept ? Old(y, x) : 0) << y << "," << x;
      }
    EXPECT_FALSE(FileExists(PrefsPath("ResizingImage")));
  }
}

// Whichever write of a resize fails (the new file's header, its zeros, the rows written back),
// the resize either completes or returns the error with the old image, bytes and name, intact.
TEST_F(ResizeTest, AFailedResizeKeepsTheOldImage) {
  int failures = 0;
  for (int64_t failingWrite = 1; failingWrite <= 8; ++failingWrite) {
    SCOPED_TRACE(failingWrite);
    MakeOld(20, 10, 1);
    const auto before = ReadFileBytes(PrefsPath("Accumulator"));
    FaultsFailNthWrite(failingWrite);
    const OSErr err = ResizeNamedImage(kName.data(), 40, 20, 1);
    FaultsReset();
    EXPECT_FALSE(FileExists(PrefsPath("ResizingImage")));
    if (err != noErr) {
      ++failures;
      EXPECT_EQ(err, dskFulErr);
      EXPECT_EQ(ReadFileBytes(PrefsPath("Accumulator")), before);
      continue;
    }
    int16_t w, h, d;
    std::vector<uint8_t> px;
    Load(&w, &h, &d, &px);
    ASSERT_EQ(w, 40);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(px[size_t(y * 40 + x)], y < 10 && x < 20 ? Old(y, x) : 0) << y << "," << x;
  }
  EXPECT_GE(failures, 2);  // the header of the new file and the write-back both can fail

  MakeOld(20, 10, 1);
  const auto before = ReadFileBytes(PrefsPath("Accumulator"));
  FaultsFailNthAllocation(1);  // no row buffer: nothing is touched
  EXPECT_EQ(ResizeNamedImage(kName.data(), 40, 20, 1), memFullErr);
  FaultsReset();
  EXPECT_EQ(ReadFileBytes(PrefsPath("Accumulator")), before);
}

TEST_F(ResizeTest, AStaleResizingFileIsReplaced) {
  MakeOld(4, 4, 1);
  ASSERT_TRUE(WriteFileBytes(PrefsPath("ResizingImage"), {1, 2, 3}));
  ASSERT_EQ(ResizeNamedImage(kName.data(), 8, 8, 1), noErr);
  int16_t w, h, d;
  std::vector<uint8_t> px;
  Load(&w, &h, &d, &px);
  EXPECT_EQ(px[0], Old(0, 0));
  EXPECT_EQ(px[8 * 3 + 3], Old(3, 3));
  EXPECT_FALSE(FileExists(PrefsPath("ResizingImage")));
}

}  // namespace
