// Walks over the pages of a TIFF: every page is counted and read, however many there are, and a
// file whose directories stop short is refused naming the first page that cannot be read.
// Relies on the image-file library and the byte-built stacks of tests/support.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "support/fixtures.h"
#include "support/tiny_pages_tiff.h"

namespace {

class PageWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("pagewalk"); }
  void TearDown() override { RemoveTree(dir); }
  std::string dir;
};

// More pages than a 16-bit count holds: all of them, each the file's own.
TEST_F(PageWalkTest, PagesBeyondASixteenBitCountAreAllThere) {
  const uint32_t n = 70000;
  const std::string path = dir + "/many.tif";
  ASSERT_TRUE(WriteFileBytes(path, TinyPagesTiff(n)));
  std::string why;
  EXPECT_EQ(CountImageFilePages(path, &why), int32_t(n)) << why;
  std::vector<ImageFile> pages;
  ASSERT_TRUE(ReadImageFilePages(path, &pages, &why)) << why;
  ASSERT_EQ(pages.size(), size_t(n));
  EXPECT_EQ(pages.back().meta.page, int32_t(n - 1));
  EXPECT_EQ(pages.back().meta.pages, int32_t(n));
  for (const uint32_t p : {0u, 65535u, 65536u, n - 1}) {
    ImageFile im;
    ASSERT_TRUE(ReadImageFilePage(path, int32_t(p), &im, &why)) << p << ": " << why;
    ASSERT_EQ(im.pixels.size(), 1u);
    EXPECT_EQ(im.pixels[0], uint8_t(p % 256)) << p;
  }
}

// A stack cut inside a later page's directory: refused by the count, the walk and a page read,
// each naming that page.
TEST_F(PageWalkTest, ADirectoryCutShortIsRefusedNamingItsPage) {
  for (const uint32_t n : {2u, 5u}) {
    const std::string path = dir + "/cut" + std::to_string(n) + ".tif";
    ASSERT_TRUE(WriteFileBytes(path, TinyPagesTiff(n, true)));
    const std::string page = "page " + std::to_string(n) + " cannot be read";
    std::string why;
    EXPECT_EQ(CountImageFilePages(path, &why), -1);
    EXPECT_NE(why.find(page), std::string::npos) << why;
    std::vector<ImageFile> pages;
    why.clear();
    EXPECT_FALSE(ReadImageFilePages(path, &pages, &why));
    EXPECT_TRUE(pages.empty());
    EXPECT_NE(why.find(page), std::string::npos) << why;
    ImageFile im;
    why.clear();
    EXPECT_FALSE(ReadImageFile(path, &im, &why));
    EXPECT_NE(why.find(page), std::string::npos) << why;
  }
}

}  // namespace
