// Image files: our TIFF and PNG writers read back by our readers and by an independent reader
// (Pillow, through python3), files written by independent writers (Pillow, tiffcp) read by ours,
// damaged, foreign and unwritable files refused with a reason and nothing left behind, and a
// pyramid's sub-images read, made again and written back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_file_rig.h"
#include "imagefile/image_file.h"
#include "support/fixtures.h"

namespace {

class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("imagefile"); }
  void TearDown() override { RemoveTree(dir); }
  std::string Path(const char* name) const { return dir + "/" + name; }
  std::string dir;
};

// Runs a snippet with the system's python3 (Debian's, which has Pillow); returns its standard output, or "ERROR" when it fails.
std::string Python(const std::string& code) {
  std::string cmd = "/usr/bin/python3 -c '" + code + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "ERROR";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : "ERROR " + out;
}

TEST_F(ImageFileTest, EveryLayoutRoundTrips) {
  struct Case {
    const char* name;
    ImageFile im;
  };
  const Case cases[] = {
      {"g8.png", Picture(kImageGrey, 8, 1, 0)},        {"g16.png", Picture(kImageGrey, 16, 1, 0)},
      {"ga8.png", Picture(kImageGrey, 8, 1, 1)},       {"rgb8.png", Picture(kImageRGB, 8, 3, 0)},
      {"rgba16.png", Picture(kImageRGB, 16, 3, 1)},    {"g8.tif", Picture(kImageGrey, 8, 1, 0)},
      {"rgb16.tiff", Picture(kImageRGB, 16, 3, 0)},    {"cmyk8.tif", Picture(kImageCMYK, 8, 4, 0)},
      {"cmyk16.tif", Picture(kImageCMYK, 16, 4, 0)},   {"lab8.tif", Picture(kImageLab, 8, 3, 0)},
      {"g32.tif", Picture(kImageGrey, 32, 1, 0)},      {"multi.tif", Picture(kImageMultichannel, 8, 5, 0)},
      {"rgb2x.TIF", Picture(kImageRGB, 8, 3, 2)},      {"wide.png", Picture(kImageGrey, 8, 1, 0, 1000, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(WriteImageFile(Path(c.name), c.im, &why)) << why;
    ImageFile back;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &why)) << why;
    EXPECT_EQ(back.width, c.im.width);
    EXPECT_EQ(back.height, c.im.height);
    EXPECT_EQ(back.mode, c.im.mode);
    EXPECT_EQ(back.bits, c.im.bits);
    EXPECT_EQ(back.colourPlanes, c.im.colourPlanes);
    EXPECT_EQ(back.extraPlanes, c.im.extraPlanes);
    EXPECT_EQ(back.pixels, c.im.pixels);
  }
  // 16-bit samples: every value of 0..32768 survives the trip through 0..65535.
  ImageFile ramp = Picture(kImageGrey, 16, 1, 0, 257, 128);
  for (int v = 0; v <= 32768; ++v) reinterpret_cast<uint16_t*>(ramp.pixels.data())[v] = uint16_t(v);
  std::string why;
  ASSERT_TRUE(WriteImageFile(Path("ramp.png"), ramp, &why)) << why;
  ImageFile back;
  ASSERT_TRUE(ReadImageFile(Path("ramp.png"), &back, &why)) << why;
  EXPECT_EQ(back.pixels, ramp.pixels);
}

TEST_F(ImageFileTest, AnIndependentReaderSeesWhatWeWrote) {
  ImageFile rgb = Picture(kImageRGB, 8, 3, 0);
  ImageFile g16 = Picture(kImageGrey, 16, 1, 0);
  ImageFile cmyk = Picture(kImageCMYK, 8, 4, 0);
  std::string why;
  ASSERT_TRUE(WriteImageFile(Path("rgb.png"), rgb, &why)) << why;
  ASSERT_TRUE(WriteImageFile(Path("g16.tif"), g16, &why)) << why;
  ASSERT_TRUE(WriteImageFile(Path("cmyk.tif"), cmyk, &why)) << why;
  const std::string out = Python(
      "from PIL import Image\n"
      "a=Image.open(\"" + Path("rgb.png") + "\"); print(a.mode, list(a.getdata())[1])\n"
      "b=Image.open(\"" + Path("g16.tif") + "\"); print(b.mode, b.getpixel((1,0)))\n"
      "c=Image.open(\"" + Path("cmyk.tif") + "\"); print(c.mode, c.getpixel((1,0)))\n");
  // Pixel 1 of the RGB picture: samples 3, 4, 5 of the pattern i*37+11 (mod 256).
  char expect[256];
  const uint16_t g = reinterpret_cast<const uint16_t*>(g16.pixels.data())[1];
  // CMYK: the interface's 8-bit samples are inverted (255 no ink); TIFF holds ink amounts.
  std::snprintf(expect, sizeof expect, "RGB (122, 159, 196)\nI;16 %u\nCMYK (96, 59, 22, 241)\n",
                unsigned((uint32_t(g) * 65535u + 16384u) / 32768u));
  EXPECT_EQ(out, expect);
}

TEST_F(ImageFileTest, FilesFromOtherWritersAreRead) {
  const std::string out = Python(
      "from PIL import Image\n"
      "d=\"" + dir + "\"\n"
      "g=Image.new(\"L\",(4,2)); g.putdata([0,10,20,30,40,50,60,255]); g.save(d+\"/g.png\")\n"
      "g.save(d+\"/lzw.tif\", compression=\"tiff_lzw\")\n"
      "b=Image.new(\"1\",(9,1)); b.putdata([0,255,0,0,0,0,0,0,255]); b.save(d+\"/bits.tif\")\n"
      "p=g.convert(\"P\"); p.save(d+\"/pal.png\")\n"
      "a=Image.new(\"RGBA\",(2,1)); a.putdata([(1,2,3,0),(4,5,6,255)]); a.save(d+\"/rgba.png\")\n"
      "w=Image.new(\"I;16\",(2,1)); w.putpixel((0,0),65535); w.putpixel((1,0),32768); w.save(d+\"/w16.png\")\n");
  ASSERT_EQ(out, "");
  auto grey = [](const ImageFile& im) { return im.mode == kImageGrey && im.extraPlanes == 0 && im.bits == 8; };
  std::string why;
  ImageFile im;
  ASSERT_TRUE(ReadImageFile(Path("g.png"), &im, &why)) << why;
  EXPECT_TRUE(grey(im));
  EXPECT_EQ(im.pixels, (std::vector<uint8_t>{0, 10, 20, 30, 40, 50, 60, 255}));
  ASSERT_TRUE(ReadImageFile(Path("lzw.tif"), &im, &why)) << why;
  EXPECT_EQ(im.pixels, (std::vector<uint8_t>{0, 10, 20, 30, 40, 50, 60, 255}));
  ASSERT_TRUE(ReadImageFile(Path("bits.tif"), &im, &why)) << why;
  EXPECT_TRUE(grey(im));
  EXPECT_EQ(im.pixels, (std::vector<uint8_t>{0, 255, 0, 0, 0, 0, 0, 0, 255}));
  ASSERT_TRUE(ReadImageFile(Path("pal.png"), &im, &why)) << why;
  EXPECT_EQ(im.mode, kImageRGB);
  EXPECT_EQ(im.pixels[3 * 7], 255);
  EXPECT_EQ(im.pixels[3 * 1 + 2], 10);
  ASSERT_TRUE(ReadImageFile(Path("rgba.png"), &im, &why)) << why;
  EXPECT_EQ(im.extraPlanes, 1);
  EXPECT_EQ(im.pixels, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 255}));
  ASSERT_TRUE(ReadImageFile(Path("w16.png"), &im, &why)) << why;
  EXPECT_EQ(im.bits, 16);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(im.pixels.data())[0], 32768);
  EXPECT_EQ(reinterpret_cast<uint16_t*>(im.pixels.data())[1], 16384);

  // Tiles and separate planes, made by libtiff's own tool from a file we wrote.
  ImageFile rgb = Picture(kImageRGB, 8, 3, 0, 40, 37);
  ASSERT_TRUE(WriteImageFile(Path("src.tif"), rgb, &why)) << why;
  const std::string cmd = "tiffcp -t -w 16 -l 16 " + Path("src.tif") + " " + Path("tiled.tif") +
                          " && tiffcp -p separate " + Path("src.tif") + " " + Path("planes.tif");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* name : {"tiled.tif", "planes.tif"}) {
    ImageFile back;
    ASSERT_TRUE(ReadImageFile(Path(name), &back, &why)) << name << ": " << why;
    EXPECT_EQ(back.pixels, rgb.pixels) << name;
  }
}

TEST_F(ImageFileTest, BadFilesAreRefusedWithAReason) {
  ImageFile rgb = Picture(kImageRGB, 8, 3, 0, 64, 64);
  std::string why;
  ASSERT_TRUE(WriteImageFile(Path("good.tif"), rgb, &why));
  ASSERT_TRUE(WriteImageFile(Path("good.png"), rgb, &why));
  for (const char* name : {"good.tif", "good.png"}) {
    auto bytes = ReadFileBytes(Path(name));
    bytes.resize(bytes.size() / 2);
    const std::string cut = Path((std::string("cut-") + name).c_str());
    ASSERT_TRUE(WriteFileBytes(cut, bytes));
    ImageFile im;
    why.clear();
    EXPECT_FALSE(ReadImageFile(cut, &im, &why)) << name;
    EXPECT_NE(why.find(cut), std::string::npos) << why;
  }
  ASSERT_TRUE(WriteFileBytes(Path("note.txt"), {'h', 'e', 'l', 'l', 'o'}));
  ImageFile im;
  EXPECT_FALSE(ReadImageFile(Path("note.txt"), &im, &why));
  EXPECT_NE(why.find("not a TIFF, PNG, JPEG or WebP"), std::string::npos) << why;
  EXPECT_FALSE(ReadImageFile(Path("missing.png"), &im, &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;

  // Unwritable targets and unsuitable formats write nothing, not even a partial file.
  EXPECT_FALSE(WriteImageFile(Path("out.bmp"), rgb, &why));
  EXPECT_FALSE(WriteImageFile(Path("cmyk.png"), Picture(kImageCMYK, 8, 4, 0), &why));
  EXPECT_NE(why.find(".tif"), std::string::npos) << why;
  EXPECT_FALSE(WriteImageFile(Path("no/such/dir/out.png"), rgb, &why));
  EXPECT_FALSE(FileExists(Path("out.bmp")));
  EXPECT_FALSE(FileExists(Path("cmyk.png")));
  const std::string listing = Python("import os; print(sorted(os.listdir(\"" + dir + "\")))");
  EXPECT_EQ(listing.find(".part-"), std::string::npos) << listing;
}

// With files kept open between pages, pages read in any order are the file's, and a file
// replaced between two reads is read anew.
TEST_F(ImageFileTest, PagesReadWithTheFileKeptOpenAreTheFilesOwn) {
  auto stack = [&](const std::string& path, int base) {
    std::string why;
    ImageFileWriter* w = BeginImageFile(path, ImageWriteOptions{}, &why);
    ASSERT_NE(w, nullptr) << why;
    for (int p = 0; p < 3; ++p) {
      ImageFile im = Picture(kImageGrey, 8, 1, 0, 6, 4);
      for (auto& v : im.pixels) v = uint8_t(base + p);
      im.meta.pages = 3;
      std::vector<std::string> notes;
      ASSERT_TRUE(WriteImagePage(w, im, &notes, &why)) << why;
    }
    ASSERT_TRUE(EndImageFile(w, true, &why)) << why;
  };
  stack(Path("a.tif"), 10);
  stack(Path("b.tif"), 50);
  KeepImageFilesOpen(true);
  auto page = [&](int p) {
    ImageFile im;
    std::string why;
    EXPECT_TRUE(ReadImageFilePage(Path("a.tif"), p, &im, &why)) << why;
    return im.pixels.empty() ? -1 : int(im.pixels[0]);
  };
  std::vector<int> seen;
  for (int p : {0, 1, 2, 2, 0, 2, 1}) seen.push_back(page(p));
  EXPECT_EQ(seen, (std::vector<int>{10, 11, 12, 12, 10, 12, 11}));
  ASSERT_EQ(std::rename(Path("b.tif").c_str(), Path("a.tif").c_str()), 0);
  EXPECT_EQ(page(2), 52);
  EXPECT_EQ(page(0), 50);
  KeepImageFilesOpen(false);
}

// A pyramid's sub-images (vips' --subifd) are read with their page as the levels they are, and go
// back as sub-images, each in its own tiles, only once made again from the filtered page: one
// not made again is left out and said to be, so no stale level is ever written.
TEST_F(ImageFileTest, SubImagesGoBackOnlyOnceMadeAgain) {
  const std::string made = Python(
      "import numpy as np\nfrom PIL import Image\n"
      "y, x = np.mgrid[0:128, 0:128]\n"
      "Image.fromarray(((x * 3 + y * 5) % 250).astype(np.uint8)).save(\"" + dir + "/l0.png\")\n");
  ASSERT_EQ(made, "");
  const std::string cmd = "vips tiffsave " + Path("l0.png") + " " + Path("sub.tif") +
                          " --tile --tile-width 32 --tile-height 32 --pyramid --subifd --compression deflate";
  if (std::system("vips --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "vips (libvips-tools) is not installed";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string why;
  ImageFile im;
  ASSERT_TRUE(ReadImageFile(Path("sub.tif"), &im, &why)) << why;
  ASSERT_EQ(im.meta.tiff.subImages, 2u);
  ASSERT_EQ(im.meta.tiff.levels.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const ImageFile& level = im.meta.tiff.levels[k];
    EXPECT_EQ(level.width, 64 >> k);
    EXPECT_EQ(level.height, 64 >> k);
    EXPECT_EQ(level.meta.tiff.tileWidth, 32u);
    EXPECT_EQ(level.pixels.size(), size_t(level.width) * size_t(level.height));
  }
  struct Case {
    const char* name;
    std::vector<bool> madeAgain;  // each level's rebuiltFrom set
    const char* note;             // a note that must be given ("" none about levels)
    int written;                  // sub-images in the file
  } const cases[] = {
      {"none.tif", {false, false}, "its 2 smaller level(s) kept as sub-images (a pyramid) are not written", 0},
      {"one.tif", {true, false}, "1 of its 2 smaller level(s) kept as sub-images (a pyramid) are not written", 1},
      {"both.tif", {true, true}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile page = im;
    for (size_t k = 0; k < 2; ++k) page.meta.tiff.levels[k].meta.tiff.rebuiltFrom = c.madeAgain[k] ? 0 : -1;
    ImageFileWriter* w = BeginImageFile(Path(c.name), ImageWriteOptions{}, &why);
    ASSERT_NE(w, nullptr) << why;
    std::vector<std::string> notes;
    ASSERT_TRUE(WriteImagePage(w, page, &notes, &why)) << why;
    ASSERT_TRUE(EndImageFile(w, true, &why)) << why;
    std::string said;
    for (const auto& n : notes) said += n + "\n";
    if (*c.note) EXPECT_NE(said.find(c.note), std::string::npos) << said;
    else EXPECT_EQ(said.find("not written"), std::string::npos) << said;
    ImageFile back;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &why)) << why;
    EXPECT_EQ(back.pixels, im.pixels);
    ASSERT_EQ(back.meta.tiff.levels.size(), size_t(c.written));
    for (int k = 0; k < c.written; ++k) {
      EXPECT_EQ(back.meta.tiff.levels[size_t(k)].pixels, im.meta.tiff.levels[size_t(k)].pixels);
      EXPECT_EQ(back.meta.tiff.levels[size_t(k)].meta.tiff.tileWidth, 32u);
      EXPECT_EQ(back.meta.tiff.levels[size_t(k)].meta.tiff.compression, uint16_t(8));  // deflate, as vips wrote it
    }
  }
}

// A level made again: a pixel whose area of the page holds a changed sample becomes the area's
// average of the filtered page (16 bits: in the file's own values, which it keeps), every other
// pixel stays as it was, even where it is not the average of its area.
TEST(ReducedLevel, OnlyTheAreasTheFilterChangedAreMadeAgain) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    ImageFile before = Picture(kImageGrey, int16_t(bits), 1, 0, 4, 4);
    ImageFile level = Picture(kImageGrey, int16_t(bits), 1, 0, 2, 2);
    if (bits == 16) {
      before.original16.assign(16, 0);
      level.original16.assign(4, 0);
      for (size_t i = 0; i < 16; ++i) {
        before.original16[i] = uint16_t(1000 * i + 1);  // file values, each read as its interface value
        reinterpret_cast<uint16_t*>(before.pixels.data())[i] = From16(before.original16[i]);
      }
      for (size_t i = 0; i < 4; ++i) {
        level.original16[i] = uint16_t(7 + i);
        reinterpret_cast<uint16_t*>(level.pixels.data())[i] = From16(level.original16[i]);
      }
    }
    const ImageFile was = level;
    ImageFile after = before;
    // The filter turns the page's pixel (3, 2) white: only the level's pixel (1, 1) is made again.
    if (bits == 8) after.pixels[2 * 4 + 3] = 255;
    else reinterpret_cast<uint16_t*>(after.pixels.data())[2 * 4 + 3] = 32768;
    ASSERT_TRUE(IsReducedLevelOf(before, level));
    RebuildReducedLevel(before, after, &level);
    auto sample = [&](const ImageFile& im, size_t i) -> uint32_t {
      return bits == 8 ? im.pixels[i] : Restore16(reinterpret_cast<const uint16_t*>(im.pixels.data())[i], im.original16[i]);
    };
    uint32_t sum = 0;
    for (size_t i : {10u, 11u, 14u, 15u}) sum += sample(after, i);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sample(level, i), sample(was, i)) << i;
    EXPECT_EQ(sample(level, 3), (sum + 2) / 4);
    EXPECT_NE(sample(level, 3), sample(was, 3));
  }
  ImageFile page = Picture(kImageGrey, 8, 1, 0, 4, 4);
  EXPECT_FALSE(IsReducedLevelOf(page, Picture(kImageRGB, 8, 3, 0, 2, 2)));  // another kind
  EXPECT_FALSE(IsReducedLevelOf(page, Picture(kImageGrey, 8, 1, 0, 8, 2)));  // larger
  EXPECT_FALSE(IsReducedLevelOf(Picture(kImageGrey, 32, 1, 0, 4, 4), Picture(kImageGrey, 32, 1, 0, 2, 2)));
}

}  // namespace
