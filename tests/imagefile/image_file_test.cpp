// Image files: our TIFF and PNG writers read back by our readers and by an independent reader
// (Pillow, through python3), files written by independent writers (Pillow, tiffcp) read by ours,
// and damaged, foreign and unwritable files refused with a reason and nothing left behind.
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

}  // namespace
