// The table of formats and what it answers without reading a page: every row's writer makes
// files its own signature and endings recognise; a file's kind by name and by content; the
// first page's bytes from the header alone (what the batch sizes its jobs by) and the pages a
// file holds; and a page's resolution, written back exactly to its own format and converted
// through the neutral form to the other.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "image_file_rig.h"
#include "imagefile/image_file.h"
#include "imagefile/image_format.h"
#include "support/fixtures.h"

namespace {

class ImageFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("imageformat"); }
  void TearDown() override { RemoveTree(dir); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const ImageFile& im) {
    std::string why;
    ASSERT_TRUE(WriteImageFile(Path(name), im, &why)) << why;
  }
  std::string dir;
};

TEST_F(ImageFormatTest, EveryFormatRecognisesWhatItWrites) {
  std::set<int> kinds;
  for (size_t i = 0; i < kImageFormatCount; ++i) {
    const ImageFormat* f = kImageFormats[i];
    SCOPED_TRACE(f->name);
    EXPECT_TRUE(kinds.insert(f->kind).second) << "two rows of one kind";
    EXPECT_EQ(ImageFormatOfKind(f->kind), f);
    ASSERT_NE(f->extensions[0], nullptr);
    for (const char* const* e = f->extensions; *e; ++e) {
      const std::string name = std::string("x") + *e;
      Write(name, Picture(kImageRGB, 8, 3, 0));
      EXPECT_EQ(ImageFileKindOfName(name), f->kind) << name;
      EXPECT_EQ(ImageFileKindOfContent(Path(name)), f->kind) << name;
      std::string why;
      EXPECT_EQ(CountImageFilePages(Path(name), &why), 1) << why;
      EXPECT_EQ(ImageFileHeaderBytes(Path(name)), 5u * 3u * 3u) << name;
    }
  }
  EXPECT_EQ(ImageFormatOfKind(kFileUnknown), nullptr);
}

TEST_F(ImageFormatTest, AFilesKindByNameAndByContent) {
  const struct {
    const char* name;
    ImageFileKind kind;
  } names[] = {{"a.tif", kFileTIFF},   {"a.TIFF", kFileTIFF},       {"dir.png/a.Png", kFilePNG},
               {"a.bmp", kFileUnknown}, {"tif", kFileUnknown},       {"a.tif.bak", kFileUnknown},
               {".png", kFilePNG},      {"a.pngx", kFileUnknown},    {"a.JPG", kFileJPEG},
               {"b.jpeg", kFileJPEG},   {"c.jpe", kFileJPEG},        {"d.WebP", kFileWebP}};
  for (const auto& c : names) EXPECT_EQ(ImageFileKindOfName(c.name), c.kind) << c.name;

  Write("g.tif", Picture(kImageGrey, 8, 1, 0));
  Write("g.png", Picture(kImageGrey, 8, 1, 0));
  ASSERT_TRUE(WriteFileBytes(Path("tiff-named-png.png"), ReadFileBytes(Path("g.tif"))));
  ASSERT_TRUE(WriteFileBytes(Path("note.tif"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  ASSERT_TRUE(WriteFileBytes(Path("short.tif"), {'I', 'I', 42}));
  ASSERT_TRUE(WriteFileBytes(Path("bigtiff.tif"), {'M', 'M', 0, 43, 0, 8, 0, 0}));
  const struct {
    const char* name;
    ImageFileKind kind;
  } contents[] = {{"g.tif", kFileTIFF},        {"g.png", kFilePNG},        {"tiff-named-png.png", kFileTIFF},
                  {"note.tif", kFileUnknown},  {"short.tif", kFileUnknown}, {"bigtiff.tif", kFileTIFF},
                  {"missing.png", kFileUnknown}};
  for (const auto& c : contents) EXPECT_EQ(ImageFileKindOfContent(Path(c.name)), c.kind) << c.name;
}

// The bytes of the first page's samples from its header: one a sample at 8 bits and fewer,
// whatever the format; a PNG palette page as the RGB it is read as; 0 for what has no header.
TEST_F(ImageFormatTest, TheFirstPagesBytesFromItsHeader) {
  ImageFile bilevel = Picture(kImageGrey, 8, 1, 0, 9, 4);
  for (size_t i = 0; i < bilevel.pixels.size(); ++i) bilevel.pixels[i] = i % 3 ? 255 : 0;
  bilevel.meta.kind = kFileTIFF;  // written back as one bit a sample, as a bilevel TIFF page is
  bilevel.meta.tiff.fileBits = 1;
  ImageFile palette = Picture(kImageRGB, 8, 3, 0, 4, 2);
  palette.meta.kind = kFilePNG;  // written back as a palette page: every colour is in its palette
  palette.meta.paletteBits = 8;
  for (size_t i = 0; i < palette.pixels.size(); i += 3) {
    palette.meta.palette.insert(palette.meta.palette.end(), palette.pixels.begin() + std::ptrdiff_t(i),
                                palette.pixels.begin() + std::ptrdiff_t(i + 3));
    palette.meta.palette.push_back(255);
  }
  const struct {
    const char* name;
    ImageFile image;
    uint64_t bytes;
  } cases[] = {
      {"grey8.png", Picture(kImageGrey, 8, 1, 0), 15},     {"rgba16.png", Picture(kImageRGB, 16, 3, 1), 5 * 3 * 4 * 2},
      {"ga8.png", Picture(kImageGrey, 8, 1, 1), 30},       {"palette.png", palette, 4 * 2 * 3},
      {"grey8.tif", Picture(kImageGrey, 8, 1, 0), 15},     {"rgb16.tif", Picture(kImageRGB, 16, 3, 0), 90},
      {"cmyk8.tif", Picture(kImageCMYK, 8, 4, 0), 60},     {"lab16a.tif", Picture(kImageLab, 16, 3, 1), 120},
      {"bilevel.tif", bilevel, 9 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.image);
    EXPECT_EQ(ImageFileHeaderBytes(Path(c.name)), c.bytes);
  }
  ImageFile back;
  std::string why;
  ASSERT_TRUE(ReadImageFile(Path("palette.png"), &back, &why)) << why;
  EXPECT_EQ(back.meta.paletteBits, 8) << "not written as a palette page";
  ASSERT_TRUE(ReadImageFile(Path("bilevel.tif"), &back, &why)) << why;
  EXPECT_EQ(back.meta.tiff.fileBits, 1) << "not written as a bilevel page";

  const std::vector<unsigned char> png = ReadFileBytes(Path("grey8.png"));
  ASSERT_TRUE(WriteFileBytes(Path("cut.png"), std::vector<unsigned char>(png.begin(), png.begin() + 20)));
  ASSERT_TRUE(WriteFileBytes(Path("note.txt"), {'h', 'e', 'l', 'l', 'o'}));
  for (const char* name : {"cut.png", "note.txt", "missing.tif"})
    EXPECT_EQ(ImageFileHeaderBytes(Path(name)), 0u) << name;
}

TEST_F(ImageFormatTest, ThePagesAFileHolds) {
  std::string why;
  ImageFileWriter* w = BeginImageFile(Path("stack.tif"), ImageWriteOptions{}, &why);
  ASSERT_NE(w, nullptr) << why;
  for (int p = 0; p < 3; ++p) {
    std::vector<std::string> notes;
    ASSERT_TRUE(WriteImagePage(w, Picture(kImageGrey, 8, 1, 0, 4 + p, 2), &notes, &why)) << why;
  }
  ASSERT_TRUE(EndImageFile(w, true, &why)) << why;
  EXPECT_EQ(CountImageFilePages(Path("stack.tif"), &why), 3) << why;
  EXPECT_EQ(ImageFileHeaderBytes(Path("stack.tif")), 8u) << "the first page's";
  Write("one.png", Picture(kImageGrey, 8, 1, 0));
  EXPECT_EQ(CountImageFilePages(Path("one.png"), &why), 1) << why;

  ASSERT_TRUE(WriteFileBytes(Path("note.tif"), {'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(WriteFileBytes(Path("header-only.tif"), {'I', 'I', 42, 0, 200, 0, 0, 0}));
  const struct {
    const char* name;
    const char* says;
  } refused[] = {{"note.tif", "not a TIFF, PNG, JPEG or WebP file"},
                 {"header-only.tif", "not a readable TIFF file"},
                 {"missing.tif", "No such file"}};
  for (const auto& c : refused) {
    why.clear();
    EXPECT_EQ(CountImageFilePages(Path(c.name), &why), -1) << c.name;
    EXPECT_NE(why.find(Path(c.name)), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

// A resolution goes back to its own format as the file stored it (a TIFF's single-precision
// values and any unit, a PNG's whole pixels a metre and unknown unit), and to the other format
// through pixels a metre; one that says only the pixels' aspect goes only to its own format.
TEST_F(ImageFormatTest, AResolutionTravelsExactlyToItsOwnFormatAndThroughTheNeutralFormToTheOther) {
  // A grey page as read from `kind` with the resolution x, y in `unit` (its format's numbers).
  auto page = [](ImageFileKind kind, double x, double y, int unit) {
    ImageFile im = Picture(kImageGrey, 8, 1, 0);
    im.meta.kind = kind;
    TiffMeta& t = im.meta.tiff;
    PngMeta& p = im.meta.png;
    if (kind == kFileTIFF) {
      t.haveResolution = true;
      t.xResolution = float(x);
      t.yResolution = float(y);
      t.resolutionUnit = uint16_t(unit);
    } else {
      p.havePhys = true;
      p.physX = uint32_t(x);
      p.physY = uint32_t(y);
      p.physUnit = unit;
    }
    return im;
  };
  struct Case {
    const char* name;
    ImageFile image;
    bool neutral;               // ImageFileResolution gives one
    double xPerMetre, yPerMetre;
    bool written;               // the output has a resolution
    double x, y;                // as the output stores it (a TIFF's value, a PNG's pixels a metre)
    int unit;                   // the output's unit (RESUNIT_*, PNG_RESOLUTION_*)
  };
  const Case cases[] = {
      {"dpi-to.png", page(kFileTIFF, 300, 150, 2), true, 300 / 0.0254, 150 / 0.0254, true, 11811, 5906, 1},
      {"dpcm-to.png", page(kFileTIFF, 118.5f, 40, 3), true, double(118.5f) * 100, 4000, true, 11850, 4000, 1},
      {"aspect-to.png", page(kFileTIFF, 2, 1, 1), false, 0, 0, false, 0, 0, 0},
      {"aspect-to.tif", page(kFileTIFF, 2, 1, 1), false, 0, 0, true, 2, 1, 1},
      {"dpi-to.tif", page(kFileTIFF, 72.3f, 96.7f, 2), true, double(72.3f) / 0.0254, double(96.7f) / 0.0254, true,
       double(72.3f), double(96.7f), 2},
      {"zero-to.png", page(kFileTIFF, 0, 300, 2), false, 0, 0, false, 0, 0, 0},
      {"metre-to.tif", page(kFilePNG, 3779, 3780, 1), true, 3779, 3780, true, double(float(37.79)),
       double(float(37.8)), 3},
      {"metre-to.png", page(kFilePNG, 3779, 3780, 1), true, 3779, 3780, true, 3779, 3780, 1},
      {"unknown-to.png", page(kFilePNG, 5000, 4000, 0), false, 0, 0, true, 5000, 4000, 0},
      {"unknown-to.tif", page(kFilePNG, 5000, 4000, 0), false, 0, 0, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageResolution r;
    EXPECT_EQ(ImageFileResolution(c.image.meta, &r), c.neutral);
    if (c.neutral) {
      EXPECT_DOUBLE_EQ(r.xPerMetre, c.xPerMetre);
      EXPECT_DOUBLE_EQ(r.yPerMetre, c.yPerMetre);
    }
    Write(c.name, c.image);
    ImageFile back;
    std::string why;
    ASSERT_TRUE(ReadImageFile(Path(c.name), &back, &why)) << why;
    if (back.meta.kind == kFileTIFF) {
      ASSERT_EQ(back.meta.tiff.haveResolution, c.written);
      if (!c.written) continue;
      EXPECT_EQ(double(back.meta.tiff.xResolution), c.x);
      EXPECT_EQ(double(back.meta.tiff.yResolution), c.y);
      EXPECT_EQ(back.meta.tiff.resolutionUnit, c.unit);
    } else {
      ASSERT_EQ(back.meta.png.havePhys, c.written);
      if (!c.written) continue;
      EXPECT_EQ(double(back.meta.png.physX), c.x);
      EXPECT_EQ(double(back.meta.png.physY), c.y);
      EXPECT_EQ(back.meta.png.physUnit, c.unit);
    }
  }
}

}  // namespace

// A page of another format written as a JPEG keeps its profile (split over APP2 markers when it
// is larger than one), its XMP and its resolution (as a JFIF density); read back, the JPEG page
// written again as a JPEG gives the same markers, and outside nothing the filter changed, the
// same samples.
TEST_F(ImageFormatTest, AJpegCarriesTheProfileXmpAndResolution) {
  ImageFile im = Picture(kImageRGB, 8, 3, 0, 40, 24);
  im.meta.kind = kFilePNG;
  im.meta.png.havePhys = true;
  im.meta.png.physX = im.meta.png.physY = 11811;  // 300 dots an inch
  im.meta.png.physUnit = 1;
  for (size_t i = 0; i < 70000; ++i) im.meta.icc.push_back(uint8_t(i * 7 + i / 251));
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  im.meta.xmp.assign(xmp.begin(), xmp.end());
  Write("a.jpg", im);
  ImageFile back;
  std::string why;
  ASSERT_TRUE(ReadImageFile(Path("a.jpg"), &back, &why)) << why;
  EXPECT_EQ(back.meta.kind, kFileJPEG);
  EXPECT_EQ(back.width, 40);
  EXPECT_EQ(back.mode, kImageRGB);
  EXPECT_EQ(back.meta.icc, im.meta.icc);
  EXPECT_EQ(back.meta.xmp, im.meta.xmp);
  EXPECT_EQ(back.meta.jpeg.densityUnit, 1);
  EXPECT_EQ(back.meta.jpeg.xDensity, 300);
  EXPECT_EQ(back.meta.jpeg.quality, 90);
  ImageResolution r;
  ASSERT_TRUE(ImageFileResolution(back.meta, &r));
  EXPECT_NEAR(r.xPerMetre, 11811, 1);
  // Written again unchanged: every block kept, so the samples and markers come back as read.
  Write("b.jpg", back);
  ImageFile again;
  ASSERT_TRUE(ReadImageFile(Path("b.jpg"), &again, &why)) << why;
  EXPECT_EQ(again.pixels, back.pixels);
  EXPECT_EQ(again.meta.icc, back.meta.icc);
  EXPECT_EQ(again.meta.xmp, back.meta.xmp);
  EXPECT_EQ(again.meta.jpeg.markers.size(), back.meta.jpeg.markers.size());
  // Read by rows, the same samples as whole.
  ImageFile description, band;
  ImageRowReader* rows = BeginImageRows(Path("b.jpg"), 0, &description, &why);
  ASSERT_NE(rows, nullptr) << why;
  std::vector<uint8_t> all;
  int32_t top = 0;
  band = description;
  while (ReadImageRows(rows, &band, &top, &why) && band.height > 0) all.insert(all.end(), band.pixels.begin(), band.pixels.end());
  EndImageRows(rows);
  EXPECT_EQ(all, again.pixels);
}
