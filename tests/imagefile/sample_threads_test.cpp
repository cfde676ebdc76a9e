// The image-file library's sample loops split among threads: the 16-bit edge mapping's fast form
// equals its definition over every input, the chunk runner covers every item once at any thread
// count, and pages read and written through the threaded loops are the same bytes at every
// thread count (and the pictures they were written from).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "image_file_rig.h"
#include "imagefile/image_file.h"
#include "imagefile/image_file_parts.h"
#include "support/fixtures.h"

namespace {

TEST(SixteenBitMapping, TheFastFormEqualsTheDefinitionForEveryInput) {
  for (uint32_t v = 0; v <= 65535; ++v) {
    const uint16_t definition = uint16_t((v * 32768u + 32767u) / 65535u);
    ASSERT_EQ(From16(v), definition) << "v = " << v;
    // A sample handed back as it was given comes back as the host's own value.
    ASSERT_EQ(Restore16(From16(v), uint16_t(v)), v) << "v = " << v;
  }
  // Both ends of the range and the middle map where the interface puts them.
  EXPECT_EQ(From16(0), 0);
  EXPECT_EQ(From16(65535), 32768);
  EXPECT_EQ(From16(32768), 16384);
}

struct Cover {
  std::vector<std::atomic<int>>* seen;
};

void CountPiece(void* context, size_t first, size_t end) {
  auto* c = static_cast<Cover*>(context);
  for (size_t i = first; i < end; ++i) (*c->seen)[i].fetch_add(1);
}

TEST(SampleThreads, EveryItemIsVisitedOnceAtEveryThreadCount) {
  struct Case {
    size_t count, chunk;
    int threads;
  };
  const Case cases[] = {{0, 4, 4},   {1, 4, 4},    {7, 1, 3},      {1000, 64, 1},
                        {1000, 64, 2}, {1000, 64, 16}, {1000, 2000, 8}, {65537, 4096, 64}};
  for (const Case& c : cases) {
    SetSampleThreads(c.threads);
    std::vector<std::atomic<int>> seen(c.count);
    Cover cover{&seen};
    ForEachChunk(c.count, c.chunk, &cover, CountPiece);
    for (size_t i = 0; i < c.count; ++i)
      ASSERT_EQ(seen[i].load(), 1) << "item " << i << " of " << c.count << " with " << c.threads << " threads";
  }
  SetSampleThreads(0);
  EXPECT_GE(SampleThreads(), 1);
}

class SampleThreadsFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("samplethreads"); }
  void TearDown() override {
    SetSampleThreads(0);
    RemoveTree(dir);
  }
  std::string dir;
};

// Pages of several chunks (more than 65536 pixels) of every kind the threaded loops change: ink
// turned over (CMYK), signed a and b (Lab), 16-bit file values kept, an extra plane beside.
TEST_F(SampleThreadsFiles, PagesAreTheSameBytesAtEveryThreadCount) {
  struct Kind {
    const char* name;
    int16_t mode, bits, colour, extra;
  };
  const Kind kinds[] = {{"cmyk8", kImageCMYK, 8, 4, 0},     {"cmyka8", kImageCMYK, 8, 4, 1},
                        {"lab8", kImageLab, 8, 3, 0},       {"lab16", kImageLab, 16, 3, 0},
                        {"grey16", kImageGrey, 16, 1, 0},   {"rgba16", kImageRGB, 16, 3, 1},
                        {"cmyk16", kImageCMYK, 16, 4, 0},   {"grey8", kImageGrey, 8, 1, 0}};
  const int threadCounts[] = {1, 2, 3, 7, 16};
  for (const Kind& k : kinds) {
    const ImageFile picture = Picture(k.mode, k.bits, k.colour, k.extra, 301, 700);
    std::vector<uint8_t> firstPixels, firstWritten;
    std::vector<uint16_t> firstOriginals;
    for (int threads : threadCounts) {
      SetSampleThreads(threads);
      const std::string at = dir + "/" + k.name + "-" + std::to_string(threads) + ".tif";
      std::string why;
      ASSERT_TRUE(WriteImageFile(at, picture, &why)) << k.name << ": " << why;
      ImageFile back;
      ASSERT_TRUE(ReadImageFile(at, &back, &why)) << k.name << ": " << why;
      ASSERT_EQ(back.pixels, picture.pixels) << k.name << " read with " << threads << " threads";
      // The file values kept for 16 bits, written again, give the same file.
      const std::string again = dir + "/" + k.name + "-again-" + std::to_string(threads) + ".tif";
      ASSERT_TRUE(WriteImageFile(again, back, &why)) << k.name << ": " << why;
      const std::vector<uint8_t> written = ReadFileBytes(again);
      ASSERT_EQ(written, ReadFileBytes(at)) << k.name << " written with " << threads << " threads";
      if (threads == threadCounts[0]) {
        firstPixels = back.pixels;
        firstOriginals = back.original16;
        firstWritten = written;
        EXPECT_EQ(back.original16.empty(), k.bits != 16) << k.name;
      } else {
        EXPECT_EQ(back.pixels, firstPixels) << k.name << " with " << threads << " threads";
        EXPECT_EQ(back.original16, firstOriginals) << k.name << " with " << threads << " threads";
        EXPECT_EQ(written, firstWritten) << k.name << " with " << threads << " threads";
      }
    }
  }
}

}  // namespace
