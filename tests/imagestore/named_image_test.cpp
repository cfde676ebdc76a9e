// Named images: both backings (memory copy and file only), the file layout, line access rules,
// replacement, toss, failures (disk full, no memory, untrustworthy files), the 512 KiB
// pieces with their one-row fallbacks, and large working images held in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagestore/named_image.h"
#include "platform/faults.h"
#include "platform/memory.h"
#include "support/fixtures.h"

namespace {

const auto kKept = PStr("KeptImage");

uint8_t Pattern(int y, int64_t x) { return uint8_t((y * 31 + x * 7 + 1) & 0xFF); }

// Writes the pattern into every row of an image.
void FillPattern(NamedImage* im) {
  const int32_t L = im->depth * im->width;
  std::vector<uint8_t> row(size_t(L) + 1);
  for (int y = 0; y < im->height; ++y) {
    for (int32_t x = 0; x < L; ++x) row[size_t(x)] = Pattern(y, x);
    ASSERT_EQ(PutLine(im, 0, y, L, row.data()), noErr);
  }
}

// Checks every row of an image against the pattern.
void ExpectPattern(NamedImage* im) {
  const int32_t L = im->depth * im->width;
  std::vector<uint8_t> row(size_t(L) + 1);
  for (int y = 0; y < im->height; ++y) {
    ASSERT_EQ(GetLine(im, 0, y, L, row.data()), noErr);
    for (int32_t x = 0; x < L; ++x) ASSERT_EQ(row[size_t(x)], Pattern(y, x)) << y << "," << x;
  }
}

std::vector<uint8_t> Header(int16_t depth, int16_t width, int16_t height) {
  std::vector<uint8_t> h(6);
  int16_t v[3] = {depth, width, height};
  std::memcpy(h.data(), v, 6);
  return h;
}

class NamedImageTest : public TempPrefsTest {};

// Parameter: true when temporary memory fails, so every image works from its file.
class BackingTest : public TempPrefsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    FaultsFailTemporaryMemory(GetParam());
  }
};

TEST_P(BackingTest, KeptImageRoundTripsThroughItsFile) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeNamedImage(kKept.data(), true, 7, 5, 3, &im), noErr);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->memory == nullptr, GetParam());
  EXPECT_EQ(im->fileOpen, 1);
  FillPattern(im);
  ASSERT_EQ(CloseNamedImage(im), noErr);

  // The file layout byte for byte: native header, then rows top first.
  auto bytes = ReadFileBytes(PrefsPath("KeptImage"));
  ASSERT_EQ(bytes.size(), 6u + 3 * 7 * 5);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6), Header(3, 7, 5));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(bytes[size_t(6 + y * 21 + x)], Pattern(y, x));

  NamedImage* back = nullptr;
  ASSERT_EQ(OpenNamedImage(kKept.data(), &back), noErr);
  ImageData dims{};
  GetImageData(back, &dims);
  EXPECT_EQ(dims.depth, 3);
  EXPECT_EQ(dims.width, 7);
  EXPECT_EQ(dims.height, 5);
  EXPECT_EQ(back->keep, 1);
  EXPECT_EQ(back->pivoted, 0);
  ExpectPattern(back);
  ASSERT_EQ(TossNamedImage(kKept.data(), back), noErr);
  EXPECT_FALSE(FileExists(PrefsPath("KeptImage")));
}

TEST_P(BackingTest, MakingOverAnExistingFileReplacesItWithZeros) {
  auto old = Header(1, 3, 3);
  old.insert(old.end(), {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});  // longer than the new image
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), old));
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeImage2(2, 2, 1, &im), noErr);
  ASSERT_EQ(CloseImage2(im), noErr);
  auto expected = Header(1, 2, 2);
  expected.insert(expected.end(), 4, 0);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), expected);
}

TEST_P(BackingTest, WorkingImagesHaveAFileOnlyWithoutMemory) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeTempImage(4, 4, 1, &im), noErr);
  EXPECT_EQ(FileExists(PrefsPath("TempImage")), GetParam());
  EXPECT_EQ(im->fileRef == -1, !GetParam());
  FillPattern(im);
  ExpectPattern(im);
  ASSERT_EQ(TossTempImage(im), noErr);
  EXPECT_FALSE(FileExists(PrefsPath("TempImage")));
}

TEST_F(NamedImageTest, TossingAMemoryImageLeavesAFileOfTheSameNameAlone) {
  ASSERT_TRUE(WriteFileBytes(PrefsPath("Unrelated"), {1, 2, 3}));
  NamedImage* im = nullptr;
  auto name = PStr("Unrelated");
  ASSERT_EQ(MakeNamedImage(name.data(), false, 2, 2, 1, &im), noErr);  // deletes the old file
  ASSERT_TRUE(WriteFileBytes(PrefsPath("Unrelated"), {1, 2, 3}));      // someone makes it again
  ASSERT_EQ(TossNamedImage(name.data(), im), noErr);
  EXPECT_TRUE(FileExists(PrefsPath("Unrelated")));
}

struct LineCase {
  const char* what;
  int32_t offset, row, count;
  OSErr result;
  int moved;  // bytes expected in the buffer from the start of the run
};

TEST_P(BackingTest, LineAccessCutsAtTheRowAndRefusesOutsideRequests) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeNamedImage(kKept.data(), true, 5, 3, 2, &im), noErr);  // L = 10
  FillPattern(im);
  const LineCase cases[] = {
      {"ten bytes at L-4 move four", 6, 1, 10, noErr, 4},
      {"count beyond the row moves one row", 0, 2, 100, noErr, 10},
      {"exact row", 0, 0, 10, noErr, 10},
      {"row equal to height", 0, 3, 10, 1, 0},
      {"row beyond height", 0, 9, 10, 1, 0},
      {"negative row", 0, -1, 10, noErr, 0},
      {"negative offset", -1, 0, 10, noErr, 0},
      {"offset at L", 10, 0, 4, noErr, 0},
      {"negative count", 0, 0, -5, noErr, 0},
      {"zero count", 3, 0, 0, noErr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buf(120, 0xEE);
    EXPECT_EQ(GetLine(im, c.offset, c.row, c.count, buf.data()), c.result);
    for (int i = 0; i < 120; ++i) {
      if (i < c.moved)
        EXPECT_EQ(buf[size_t(i)], Pattern(c.row, c.offset + i));
      else
        EXPECT_EQ(buf[size_t(i)], 0xEE) << i;
    }
    // The same request written moves the same bytes and nothing else.
    std::vector<uint8_t> src(120, 0x5A);
    EXPECT_EQ(PutLine(im, c.offset, c.row, c.count, src.data()), c.result);
    for (int y = 0; y < 3; ++y) {
      std::vector<uint8_t> row(10);
      ASSERT_EQ(GetLine(im, 0, y, 10, row.data()), noErr);
      for (int x = 0; x < 10; ++x) {
        const bool written = y == c.row && x >= c.offset && x < c.offset + c.moved;
        EXPECT_EQ(row[size_t(x)], written ? 0x5A : Pattern(y, x)) << y << "," << x;
      }
    }
    FillPattern(im);  // restore
  }
  ASSERT_EQ(TossNamedImage(kKept.data(), im), noErr);
}

TEST_P(BackingTest, EmptyImagesMakeCloseAndOpen) {
  for (auto [w, h] : {std::pair<int16_t, int16_t>{0, 5}, {5, 0}, {0, 0}}) {
    NamedImage* im = nullptr;
    ASSERT_EQ(MakeNamedImage(kKept.data(), true, w, h, 3, &im), noErr);
    ASSERT_EQ(CloseNamedImage(im), noErr);
    EXPECT_EQ(ReadFileBytes(PrefsPath("KeptImage")), Header(3, w, h));
    ASSERT_EQ(OpenNamedImage(kKept.data(), &im), noErr);
    uint8_t b = 0x77;
    EXPECT_EQ(GetLine(im, 0, 0, 1, &b), h == 0 ? 1 : 0);
    EXPECT_EQ(b, 0x77);
    ASSERT_EQ(CloseNamedImage(im), noErr);
  }
}

// Images of more than one 512 KiB piece (550,000 pixel bytes) and of more than one 2 MiB
// stretch of the file (2,200,000) move intact either way: between memory and file, and from row
// writes of an image without memory.
TEST_P(BackingTest, ImagesLargerThanOnePieceCopyIntact) {
  for (int16_t height : {int16_t(250), int16_t(1000)}) {
    SCOPED_TRACE(height);
    const size_t pixelBytes = size_t(2200) * size_t(height);
    FaultsFailTemporaryMemory(GetParam());
    NamedImage* im = nullptr;
    ASSERT_EQ(MakeNamedImage(kKept.data(), true, 1100, height, 2, &im), noErr);
    FillPattern(im);
    ASSERT_EQ(CloseNamedImage(im), noErr);
    auto bytes = ReadFileBytes(PrefsPath("KeptImage"));
    ASSERT_EQ(bytes.size(), 6u + pixelBytes);
    for (int y = 0; y < height; y += 83)
      for (int x = 0; x < 2200; x += 13) ASSERT_EQ(bytes[size_t(6 + y * 2200 + x)], Pattern(y, x));
    FaultsFailTemporaryMemory(false);  // open into memory: file to memory in pieces
    ASSERT_EQ(OpenNamedImage(kKept.data(), &im), noErr);
    ASSERT_NE(im->memory, nullptr);
    // the first pixel of a memory copy starts on a cache line
    EXPECT_EQ(reinterpret_cast<uintptr_t>(GetLinePointer(im, 0)) % 64, 0u);
    ExpectPattern(im);
    ASSERT_EQ(CloseNamedImage(im), noErr);
    ASSERT_EQ(MakeImage(1100, height, 2, &im), noErr);
    ASSERT_NE(im->memory, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(GetLinePointer(im, 0)) % 64, 0u);
    FillPattern(im);
    ExpectPattern(im);
    ASSERT_EQ(TossImage(im), noErr);
  }
}

INSTANTIATE_TEST_SUITE_P(Backings, BackingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FileOnly" : "Memory"; });

TEST_F(NamedImageTest, DimensionsOfAMissingImageAreZeroAndNotFound) {
  int16_t w = 1, h = 1, d = 1;
  EXPECT_EQ(GetNamedImageDimensions(kKept.data(), &w, &h, &d), fnfErr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(d, 0);
  NamedImage* im = nullptr;
  EXPECT_EQ(OpenImage2(&im), fnfErr);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->memory, nullptr);
  EXPECT_EQ(im->fileOpen, 0);
  EXPECT_EQ(TossImage2(im), noErr);
}

TEST_F(NamedImageTest, DiskFullWhileZeroingDeletesTheNewFile) {
  FaultsFailTemporaryMemory(true);
  FaultsFailNthWrite(2);  // the header goes through, the first piece of zeros does not
  NamedImage* im = nullptr;
  EXPECT_EQ(MakeNamedImage(kKept.data(), true, 64, 64, 1, &im), dskFulErr);
  EXPECT_FALSE(FileExists(PrefsPath("KeptImage")));
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->fileOpen, 0);
  TossNamedImage(kKept.data(), im);

  FaultsReset();
  FaultsFailNthWrite(1);  // a kept image in memory: its header write fails
  EXPECT_EQ(MakeImage2(8, 8, 1, &im), dskFulErr);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImage")));
  TossImage2(im);
}

TEST_F(NamedImageTest, NoMemoryForTheRecordIsReported) {
  NamedImage* im = reinterpret_cast<NamedImage*>(1);
  FaultsFailNthAllocation(1);
  EXPECT_EQ(MakeNamedImage(kKept.data(), true, 4, 4, 1, &im), memFullErr);
  EXPECT_EQ(im, nullptr);
  EXPECT_FALSE(FileExists(PrefsPath("KeptImage")));
  FaultsFailNthAllocation(1);
  EXPECT_EQ(OpenNamedImage(kKept.data(), &im), memFullErr);
  EXPECT_EQ(im, nullptr);
}

// Files whose header cannot be trusted are refused, so neither the load nor line access can
// reach outside a memory copy sized from the header (the sanitizer build proves it).
TEST_F(NamedImageTest, UntrustworthyFilesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto withRows = [](std::vector<uint8_t> h, size_t n) {
    h.insert(h.end(), n, 0x42);
    return h;
  };
  const Case cases[] = {
      {"empty", {}},
      {"shorter than the header", {1, 0, 2}},
      {"negative depth", withRows(Header(-1, 4, 4), 16)},
      {"negative width", withRows(Header(1, -4, 4), 16)},
      {"negative height", withRows(Header(1, 4, -4), 16)},
      {"shorter than its rows", withRows(Header(3, 40, 40), 100)},
      {"one byte short", withRows(Header(1, 4, 4), 15)},
  };
  for (bool fileOnly : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fileOnly ? " (file only)" : ""));
      FaultsFailTemporaryMemory(fileOnly);
      ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), c.bytes));
      NamedImage* im = nullptr;
      EXPECT_EQ(OpenImage2(&im), kNamedImageCorrupt);
      ASSERT_NE(im, nullptr);
      EXPECT_EQ(im->fileOpen, 0);
      EXPECT_EQ(im->memory, nullptr);
      EXPECT_EQ(im->fileRef, -1);
      std::vector<uint8_t> buf(64, 0);
      GetLine(im, 0, 0, 64, buf.data());
      PutLine(im, 0, 0, 64, buf.data());
      EXPECT_EQ(buf, std::vector<uint8_t>(64, 0));
      EXPECT_EQ(TossImage2(im), noErr);
    }
  }
  // A file exactly as long as its header promises is fine, and longer is fine too.
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), withRows(Header(1, 4, 4), 17)));
  NamedImage* im = nullptr;
  EXPECT_EQ(OpenImage2(&im), noErr);
  CloseImage2(im);
}

// The zero buffer and the staging buffer are 512 KiB; without them the store goes row by row.
TEST_F(NamedImageTest, OneRowFallbacksWithoutTheLargeBuffers) {
  // Zeroing a file row by row replaces an old file's bytes.
  auto old = Header(1, 300, 7);
  old.insert(old.end(), 2100, 0xAB);
  ASSERT_TRUE(WriteFileBytes(PrefsPath("KeptImage"), old));
  FaultsFailTemporaryMemory(true);
  FaultsFailLargeAllocations(kNamedImagePiece);
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeNamedImage(kKept.data(), true, 300, 7, 3, &im), noErr);
  ASSERT_EQ(CloseNamedImage(im), noErr);
  auto zeros = Header(3, 300, 7);
  zeros.insert(zeros.end(), 6300, 0);
  EXPECT_EQ(ReadFileBytes(PrefsPath("KeptImage")), zeros);

  // Memory to file (close) and file to memory (open), row by row.
  FaultsFailTemporaryMemory(false);
  FaultsFailLargeAllocations(0);
  ASSERT_EQ(MakeNamedImage(kKept.data(), true, 300, 7, 3, &im), noErr);
  ASSERT_NE(im->memory, nullptr);
  FillPattern(im);
  FaultsFailLargeAllocations(kNamedImagePiece);
  ASSERT_EQ(CloseNamedImage(im), noErr);
  ASSERT_EQ(OpenNamedImage(kKept.data(), &im), noErr);
  ASSERT_NE(im->memory, nullptr);
  ExpectPattern(im);
  ASSERT_EQ(CloseNamedImage(im), noErr);

  // Even a row cannot be had: -108.
  FaultsFailLargeAllocations(800);  // the record (under 300 bytes) is had, a row (900) is not
  FaultsFailTemporaryMemory(true);
  EXPECT_EQ(MakeNamedImage(kKept.data(), true, 300, 7, 3, &im), dskFulErr);  // zeroing failed
  TossNamedImage(kKept.data(), im);
  NamedImage a{}, b{};
  a.depth = b.depth = 1;
  a.width = b.width = 900;
  a.height = b.height = 1;
  a.fileRef = b.fileRef = -1;
  EXPECT_EQ(_CopyFile(&a, &b), memFullErr);
}

// Positions are 64-bit: the last row of a 12 x 32767 x 32767 image lies beyond 12 GB.
TEST_F(NamedImageTest, PositionsBeyondFourGigabytesReachTheRightBytes) {
  const int64_t L = 12 * 32767;
  const int64_t size = 6 + L * 32767;
  const std::string path = PrefsPath("Huge");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto header = Header(12, 32767, 32767);
  ASSERT_EQ(::pwrite(fd, header.data(), 6, 0), 6);
  if (::ftruncate(fd, size) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no sparse file of 12 GB here";
  }
  auto name = PStr("Huge");
  NamedImage* im = nullptr;
  ASSERT_EQ(OpenNamedImage(name.data(), &im), noErr);
  EXPECT_EQ(im->memory, nullptr);  // beyond the memory cap: works from its file
  const uint8_t run[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(PutLine(im, int32_t(L - 5), 32766, 5, run), noErr);
  uint8_t back[5] = {};
  ASSERT_EQ(GetLine(im, int32_t(L - 5), 32766, 5, back), noErr);
  EXPECT_EQ(std::memcmp(back, run, 5), 0);
  uint8_t onDisk[5] = {};
  ASSERT_EQ(::pread(fd, onDisk, 5, size - 5), 5);
  EXPECT_EQ(std::memcmp(onDisk, run, 5), 0);
  ::close(fd);
  ASSERT_EQ(TossNamedImage(name.data(), im), noErr);
}

TEST_F(NamedImageTest, ALargeWorkingImageKeepsItsMemoryCopyUpToItsCap) {
  // 8192 x 8200 transform pixels: 512 MiB and more, beyond the usual largest memory copy. With a
  // cap that holds it the image is in memory and has no file; the last bytes are reached.
  const int16_t w = 8192, h = 8200, depth = 8;
  const int64_t bytes = int64_t(w) * h * depth + kNamedImageHeaderSize + 64;
  ASSERT_GT(bytes, kNamedImageMaxMemory);
  auto name = PStr("LargeWorking");
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeLargeWorkingImage(name.data(), w, h, depth, bytes, &im), noErr);
  ASSERT_NE(im, nullptr);
  EXPECT_NE(im->memory, nullptr);
  EXPECT_EQ(im->keep, 0);
  EXPECT_FALSE(FileExists(PrefsPath("LargeWorking")));
  const uint8_t run[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(PutLine(im, w * depth - 5, h - 1, 5, run), noErr);
  uint8_t back[5] = {};
  ASSERT_EQ(GetLine(im, w * depth - 5, h - 1, 5, back), noErr);
  EXPECT_EQ(std::memcmp(back, run, 5), 0);
  uint8_t zero[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(GetLine(im, 0, h / 2, 8, zero), noErr);   // zero-filled like every new image
  EXPECT_EQ(std::count(zero, zero + 8, 0), 8);
  ASSERT_EQ(TossNamedImage(name.data(), im), noErr);

  // A small one with a cap of 0 follows the usual rule: in memory, or in its file when
  // temporary memory fails.
  for (bool fail : {false, true}) {
    FaultsFailTemporaryMemory(fail);
    ASSERT_EQ(MakeLargeWorkingImage(name.data(), 16, 4, 8, 0, &im), noErr);
    FaultsFailTemporaryMemory(false);
    EXPECT_EQ(im->memory == nullptr, fail);
    EXPECT_EQ(FileExists(PrefsPath("LargeWorking")), fail);
    ASSERT_EQ(TossNamedImage(name.data(), im), noErr);
  }
}

TEST_F(NamedImageTest, AnUnclearedWorkingImageFollowsTheSameRules) {
  // MakeLargeWorkingImageUncleared skips only the zeroing of a memory copy: the cap and the
  // usual rule choose memory or file as for MakeLargeWorkingImage, a working image in memory has
  // no file, one in its file has its pixels zeroed, and what is written reads back.
  auto name = PStr("UnclearedWorking");
  struct Case {
    int16_t w, h;
    int64_t cap;
    bool failTemporary;
  } cases[] = {{1024, 1024, int64_t(1024) * 1024 * 8 + kNamedImageHeaderSize + 64, false},
               {16, 4, 0, false},
               {16, 4, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.failTemporary ? " in its file" : ""));
    NamedImage* im = nullptr;
    FaultsFailTemporaryMemory(c.failTemporary);
    ASSERT_EQ(MakeLargeWorkingImageUncleared(name.data(), c.w, c.h, 8, c.cap, &im), noErr);
    FaultsFailTemporaryMemory(false);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->keep, 0);
    EXPECT_EQ(im->width, c.w);
    EXPECT_EQ(im->height, c.h);
    EXPECT_EQ(im->memory == nullptr, c.failTemporary);
    EXPECT_EQ(FileExists(PrefsPath("UnclearedWorking")), c.failTemporary);
    if (c.failTemporary) {
      std::vector<uint8_t> row(size_t(c.w) * 8, 9);
      for (int32_t y = 0; y < c.h; ++y) {
        ASSERT_EQ(GetLine(im, 0, y, int32_t(row.size()), row.data()), noErr);
        EXPECT_EQ(std::count(row.begin(), row.end(), 0), int64_t(row.size())) << "row " << y;
      }
    }
    const uint8_t run[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(PutLine(im, c.w * 8 - 5, c.h - 1, 5, run), noErr);
    uint8_t back[5] = {};
    ASSERT_EQ(GetLine(im, c.w * 8 - 5, c.h - 1, 5, back), noErr);
    EXPECT_EQ(std::memcmp(back, run, 5), 0);
    ASSERT_EQ(TossNamedImage(name.data(), im), noErr);
    EXPECT_FALSE(FileExists(PrefsPath("UnclearedWorking")));
  }
}

TEST_F(NamedImageTest, FixedNamesAndTheirKeepFlags) {
  struct Case {
    OSErr (*make)(int16_t, int16_t, int16_t, NamedImage**);
    OSErr (*toss)(NamedImage*);
    const char* file;
    bool keep;
  };
  const Case cases[] = {
      {MakeImage, TossImage, "BackingStore", false},
      {MakeTempImage, TossTempImage, "TempImage", false},
      {MakeAlphaImage, TossAlphaImage, "AlphaImage", false},
      {MakeSelectionImage, TossSelectionImage, "SelectionImage", false},
      {MakeImageFFT, TossImageFFT, "FFTImage", true},
      {MakeImage2, TossImage2, "PSsecImage", true},
      {MakeImage2Dup16, TossImage2Dup16, "PSsecImageDup16", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    NamedImage* im = nullptr;
    ASSERT_EQ(c.make(3, 2, 1, &im), noErr);
    EXPECT_EQ(im->keep, c.keep ? 1 : 0);
    EXPECT_EQ(FileExists(PrefsPath(c.file)), c.keep);
    EXPECT_EQ(im->name[0], std::strlen(c.file));
    EXPECT_EQ(std::memcmp(im->name + 1, c.file, im->name[0]), 0);
    ASSERT_EQ(c.toss(im), noErr);
    EXPECT_FALSE(FileExists(PrefsPath(c.file)));
  }
  // The kept ones open again by their own names after closing.
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeImage2Dup16(3, 2, 2, &im), noErr);
  ASSERT_EQ(CloseImage2Dup16(im), noErr);
  ASSERT_EQ(OpenImage2Dup16(&im), noErr);
  EXPECT_EQ(im->depth, 2);
  ASSERT_EQ(TossImage2Dup16(im), noErr);
  ASSERT_EQ(MakeImageFFT(3, 2, 8, &im), noErr);
  ASSERT_EQ(CloseImageFFT(im), noErr);
  ASSERT_EQ(OpenImageFFT(&im), noErr);
  EXPECT_EQ(im->depth, 8);
  ASSERT_EQ(TossImageFFT(im), noErr);
}

}  // namespace

namespace {

// TossImage takes the name from the record it frees; a file-backed one must still delete its file.
TEST_F(NamedImageTest, TossImageDeletesTheFileNamedByItsRecord) {
  FaultsFailTemporaryMemory(true);
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeImage(6, 2, 1, &im), noErr);
  EXPECT_TRUE(FileExists(PrefsPath("BackingStore")));
  EXPECT_EQ(TossImage(im), noErr);
  EXPECT_FALSE(FileExists(PrefsPath("BackingStore")));
}

}  // namespace

namespace {

// A large kept image opens as a private view of its file: it reads the file's pixels, a write
// stays in memory until the image is closed, and closing writes it back.
TEST_F(NamedImageTest, LargeImagesOpenAsAPrivateViewOfTheirFile) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeNamedImage(kKept.data(), true, 2100, 2000, 1, &im), noErr);  // 4.2 MB
  FillPattern(im);
  ASSERT_EQ(CloseNamedImage(im), noErr);
  ASSERT_EQ(OpenNamedImage(kKept.data(), &im), noErr);
  ASSERT_NE(im->memory, nullptr);
  ExpectPattern(im);
  const std::vector<uint8_t> ones(2100, 1);
  ASSERT_EQ(PutLine(im, 0, 1999, 2100, ones.data()), noErr);
  auto before = ReadFileBytes(PrefsPath("KeptImage"));
  EXPECT_EQ(before[6 + size_t(1999) * 2100], Pattern(1999, 0));  // not in the file yet
  ASSERT_EQ(CloseNamedImage(im), noErr);
  auto after = ReadFileBytes(PrefsPath("KeptImage"));
  ASSERT_EQ(after.size(), 6u + 2100u * 2000u);
  EXPECT_EQ(after[6 + size_t(1999) * 2100], 1);
  EXPECT_EQ(after[6 + size_t(1998) * 2100 + 7], Pattern(1998, 7));
  ASSERT_EQ(OpenNamedImage(kKept.data(), &im), noErr);
  uint8_t b = 0;
  ASSERT_EQ(GetLine(im, 2099, 1999, 1, &b), noErr);
  EXPECT_EQ(b, 1);
  ASSERT_EQ(TossNamedImage(kKept.data(), im), noErr);
  EXPECT_FALSE(FileExists(PrefsPath("KeptImage")));
}

}  // namespace

namespace {

// A name that holds a folder or a pipe is no image: the open says so (at once, never waiting on
// the pipe) and leaves it where it is.
TEST_F(NamedImageTest, FilesThatCannotBeOpenedAreLeftAlone) {
  const std::string path = PrefsPath("KeptImage");
  for (int kind = 0; kind < 2; ++kind) {
    ASSERT_EQ(kind == 0 ? mkdir(path.c_str(), 0755) : mkfifo(path.c_str(), 0644), 0);
    for (auto open : {OpenNamedImage, OpenNamedImageForReading}) {
      NamedImage* im = nullptr;
      EXPECT_EQ(open(kKept.data(), &im), notAFileErr) << kind;
      ASSERT_NE(im, nullptr);
      EXPECT_EQ(im->fileOpen, 0);
      DisposePtr(reinterpret_cast<Ptr>(im));
      EXPECT_TRUE(FileExists(path)) << kind;
    }
    RemoveTree(path);
  }
}

// An image opened for reading is never written back, whatever is put into its memory copy.
TEST_F(NamedImageTest, AnImageOpenedForReadingIsNeverWritten) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeNamedImage(kKept.data(), true, 5, 3, 1, &im), noErr);
  FillPattern(im);
  ASSERT_EQ(CloseNamedImage(im), noErr);
  const auto bytes = ReadFileBytes(PrefsPath("KeptImage"));
  ASSERT_EQ(OpenNamedImageForReading(kKept.data(), &im), noErr);
  const uint8_t row[5] = {9, 9, 9, 9, 9};
  PutLine(im, 0, 1, 5, row);
  EXPECT_EQ(CloseNamedImage(im), noErr);
  EXPECT_EQ(ReadFileBytes(PrefsPath("KeptImage")), bytes);
}

// Rows in place: the address of a row of the memory copy (writes through it are the image's and
// reach the file of a kept image when it is closed); null for an image that works from its file
// and for rows outside the image.
TEST_F(NamedImageTest, RowAddressesOfTheMemoryCopy) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeNamedImage(kKept.data(), true, 5, 3, 2, &im), noErr);
  FillPattern(im);
  ASSERT_EQ(CloseNamedImage(im), noErr);
  ASSERT_EQ(OpenNamedImage(kKept.data(), &im), noErr);
  ASSERT_NE(im->memory, nullptr);
  EXPECT_EQ(GetLinePointer(im, -1), nullptr);
  EXPECT_EQ(GetLinePointer(im, 3), nullptr);
  for (int y = 0; y < 3; ++y) {
    const uint8_t* row = GetLinePointer(im, y);
    ASSERT_NE(row, nullptr);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(row[x], Pattern(y, x)) << y << "," << x;
  }
  GetLinePointer(im, 2)[9] = 0xEE;
  uint8_t back[10];
  ASSERT_EQ(GetLine(im, 0, 2, 10, back), noErr);
  EXPECT_EQ(back[9], 0xEE);
  ASSERT_EQ(CloseNamedImage(im), noErr);
  const auto bytes = ReadFileBytes(PrefsPath("KeptImage"));
  ASSERT_EQ(bytes.size(), size_t(6 + 30));
  EXPECT_EQ(bytes[6 + 29], 0xEE);

  FaultsFailTemporaryMemory(true);
  ASSERT_EQ(OpenNamedImage(kKept.data(), &im), noErr);
  EXPECT_EQ(im->memory, nullptr);
  EXPECT_EQ(GetLinePointer(im, 0), nullptr);
  ASSERT_EQ(CloseNamedImage(im), noErr);
}

// The working image made without clearing leaves its old bytes in a reused block; every other
// image is still made zero-filled, even in the block the first one left.
TEST_F(NamedImageTest, AnUnclearedImageLeavesEveryOtherImageZeroFilled) {
  constexpr int16_t kSide = 2100;  // over 4 MiB: a block kept for reuse
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeImageToBeWritten(kSide, kSide, 1, &im), noErr);
  ASSERT_NE(im->memory, nullptr);
  std::vector<uint8_t> ones(kSide, 0x5A);
  for (int y = 0; y < kSide; ++y) ASSERT_EQ(PutLine(im, 0, y, kSide, ones.data()), noErr);
  ASSERT_EQ(TossImage(im), noErr);
  ASSERT_EQ(MakeTempImage(kSide, kSide, 1, &im), noErr);
  ASSERT_NE(im->memory, nullptr);
  std::vector<uint8_t> row(kSide);
  for (int y = 0; y < kSide; ++y) {
    ASSERT_EQ(GetLine(im, 0, y, kSide, row.data()), noErr);
    ASSERT_EQ(std::count(row.begin(), row.end(), 0), kSide) << y;
  }
  ASSERT_EQ(TossTempImage(im), noErr);
}

}  // namespace
