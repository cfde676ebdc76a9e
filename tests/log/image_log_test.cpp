// Image entries of named images: the TIFF file and its PNG copy beside the index and the two
// HTML lines, the PNG decoded by libpng against the TIFF's pixels, the
// numbering across entries, the caption's escaping, the pixel conversions seen in the written
// file, and the cases that write nothing.
#include <filesystem>
#include <functional>

#include "log/image_log.h"
#include "log/log_test_util.h"
#include "log/tiff_entry.h"

#include <png.h>

#include <random>

namespace {

// Fixture that makes small images from given bytes, logs them, and reads back both the index and
// the TIFF files. The index is compared without its fixed header and ending, so a test states just
// its own entries.
class ImageLog : public HTMLLogTest {
 protected:
  // Here depth is the number of bytes per pixel: 1 and 2 for grey, 3 and 6 for RGB with 8-bit and
  // 16-bit samples, 4 for floats. The bytes must hold w * h * depth values in row order, with no
  // padding between rows.
  NamedImage* Image(int w, int h, int depth, const std::vector<unsigned char>& bytes) {
    NamedImage* image = nullptr;
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a pointer.
    EXPECT_EQ(MakeNamedImage(PStr("logged").data(), false, int16_t(w), int16_t(h), int16_t(depth), &image),
              noErr);
    for (int y = 0; y < h; ++y) PutLine(image, 0, y, depth * w, bytes.data() + size_t(y) * depth * w);
    return image;
  }
  // The name is the same for each image, even when two exist at once, so the pointer is passed
  // along to tell which one goes.
  void Toss(NamedImage* image) { TossNamedImage(PStr("logged").data(), image); }
  // The entries of the closed log: the file less its header and closing lines.
  std::string Entries() {
    // Closing comes first, because the ending that is cut off below is part of a closed log.
    _CloseIndexHTML();
    std::string log = Disk("run/index.html");
    const std::string head = HTMLHeader();
    // The length is checked before the subtraction below, which would otherwise wrap around for a
    // short file. A wrong log is returned as a message, so the failed comparison prints its
    // content.
    if (log.size() < head.size() + kHTMLClosing.size() || log.compare(0, head.size(), head) != 0)
      return "<not a log: " + log + ">";
    return log.substr(head.size(), log.size() - head.size() - kHTMLClosing.size());
  }
  // The counter is a float stored at a byte offset in the preferences block; copying its four
  // bytes avoids any demand on alignment.
  float Counter() const {
    float c;
    std::memcpy(&c, info->prefBlock + kImageCounterOffset, 4);
    return c;
  }
  // The pixel bytes of a written TIFF file (they start at offset 8).
  std::vector<unsigned char> Pixels(const std::string& rel, size_t count) {
    // Too short a file yields an empty vector, so the comparison fails instead of reading past the
    // end.
    std::vector<unsigned char> file = ReadFileBytes(rootDir + "/" + rel);
    if (file.size() < 8 + count) return {};
    return std::vector<unsigned char>(file.begin() + 8, file.begin() + 8 + long(count));
  }
};

// The entry's first line: the object of the TIFF, its fallback the PNG copy in a link to the TIFF.
std::string ObjectLine(int w, int h, const char* name) {
  const std::string tif = name, png = tif.substr(0, tif.size() - 4) + ".png";
  const std::string size = "width=" + std::to_string(w) + " height=" + std::to_string(h);
  return "<object " + size + " data=\"" + tif + "\" type=\"image/tiff\"><a href=\"" + tif + "\"><img src=\"" +
         png + "\" " + size + "></a></object><br>\r";
}

// The RGB rows of a PNG file as libpng decodes them (an independent reader), or {} when it
// cannot; width and height receive its size.
std::vector<unsigned char> DecodePNG(const std::string& path, uint32_t* width, uint32_t* height) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  *width = png.width;
  *height = png.height;
  const bool rgb8 = png.format == PNG_FORMAT_RGB;  // as written: 8-bit RGB, no alpha
  png.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rows(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rows.data(), 0, nullptr) || !rgb8) return {};
  return rows;
}

TEST_F(ImageLog, RGBImageFileAndItsTwoLines) {
  SetLogPath("run.txt");
  const std::vector<unsigned char> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  NamedImage* image = Image(3, 2, 3, px);
  LogFREFimage(info, image, PStr("first picture").data());
  Toss(image);
  EXPECT_EQ(Entries(), ObjectLine(3, 2, "1embed.tif") + "<i>first picture</i><br>\r");
  const std::vector<unsigned char> file = ReadFileBytes(rootDir + "/run/1embed.tif");
  // 8 bytes before the pixels, 3 * 2 * 3 = 18 bytes of pixels and 198 after them.
  EXPECT_EQ(file.size(), 224u);
  EXPECT_EQ(Pixels("run/1embed.tif", 18), px);
  EXPECT_EQ(Counter(), 1.0f);
}

TEST_F(ImageLog, ConsecutiveNumbersAndEscapedCaptions) {
  SetLogPath("run.txt");
  NamedImage* image = Image(2, 1, 1, {10, 20});
  LogFREFimage(info, image, PStr("a<b & \"c\"").data());
  // A missing caption and an empty one give the same line with empty italics, and both entries
  // still use a number.
  LogFREFimage(info, image, nullptr);
  LogFREFimage(info, image, PStr("").data());
  Toss(image);
  EXPECT_EQ(Entries(), ObjectLine(2, 1, "1embed.tif") + "<i>a&lt;b &amp; &quot;c&quot;</i><br>\r" +
                           ObjectLine(2, 1, "2embed.tif") + "<i></i><br>\r" +
                           ObjectLine(2, 1, "3embed.tif") + "<i></i><br>\r");
  for (const char* f : {"run/1embed.tif", "run/2embed.tif", "run/3embed.tif"}) EXPECT_TRUE(DiskExists(f)) << f;
  EXPECT_EQ(Counter(), 3.0f);
}

TEST_F(ImageLog, NumberingGoesOnFromTheSavedCounter) {
  SetLogPath("Results:day.log");
  // The parent folder has to exist already; logging makes just the log's own folder, here "day",
  // inside it.
  ASSERT_TRUE(std::filesystem::create_directory(rootDir + "/Results"));
  // The saved value is the last number used, so the next picture is 41 + 1 = 42.
  const float saved = 41.0f;
  std::memcpy(info->prefBlock + kImageCounterOffset, &saved, 4);
  NamedImage* image = Image(1, 1, 3, {1, 2, 3});
  LogFREFimage(info, image, nullptr);
  Toss(image);
  _CloseIndexHTML();
  const std::string log = Disk("Results/day/index.html");
  EXPECT_NE(log.find(ObjectLine(1, 1, "42embed.tif")), std::string::npos) << log;
  EXPECT_TRUE(DiskExists("Results/day/42embed.tif"));
}

TEST_F(ImageLog, GreyAndSixteenBitSamplesInTheFile) {
  SetLogPath("run.txt");
  // 8-bit grey: R = G = B = the grey value, the last pixel of each row included.
  NamedImage* grey = Image(3, 2, 1, {0, 128, 255, 7, 77, 254});
  LogFREFimage(info, grey, nullptr);
  Toss(grey);
  EXPECT_EQ(Pixels("run/1embed.tif", 18),
            (std::vector<unsigned char>{0, 0, 0, 128, 128, 128, 255, 255, 255, 7, 7, 7, 77, 77, 77, 254, 254, 254}));

  // 16-bit samples s give trunc(s * 2 / 257): 32768 -> 255, 32767 -> 254, 16384 -> 127, 0 -> 0.
  auto bytes16 = [](std::initializer_list<uint16_t> v) {
    std::vector<unsigned char> b;
    for (uint16_t s : v) {
      unsigned char two[2];
      // The samples are copied in the machine's own byte order, as the image holds them in memory.
      std::memcpy(two, &s, 2);
      b.insert(b.end(), two, two + 2);
    }
    return b;
  };
  NamedImage* grey16 = Image(4, 1, 2, bytes16({32768, 16384, 0, 32767}));
  LogFREFimage(info, grey16, nullptr);
  Toss(grey16);
  EXPECT_EQ(Pixels("run/2embed.tif", 12),
            (std::vector<unsigned char>{255, 255, 255, 127, 127, 127, 0, 0, 0, 254, 254, 254}));

  // Six different samples show that the channels keep their order. 257 and 514 come out as exactly
  // 2 and 4, where taking just the high byte would give 1 and 2.
  NamedImage* rgb16 = Image(2, 1, 6, bytes16({32768, 16384, 0, 257, 514, 32767}));
  LogFREFimage(info, rgb16, nullptr);
  Toss(rgb16);
  EXPECT_EQ(Pixels("run/3embed.tif", 6), (std::vector<unsigned char>{255, 127, 0, 2, 4, 254}));
}

// Beside each TIFF file its PNG copy: the same pixels (grey spread to RGB, 16-bit samples divided
// down), for every loggable depth, and over many IDAT chunks for an image that does not compress.
TEST_F(ImageLog, ThePNGCopyHoldsTheTIFFsPixels) {
  SetLogPath("run.txt");
  std::mt19937 noise(7);
  auto bytes = [&](size_t n) {
    std::vector<unsigned char> b(n);
    for (unsigned char& c : b) c = uint8_t(noise());
    return b;
  };
  auto samples16 = [&](size_t n) {
    std::vector<unsigned char> b;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t s = uint16_t(noise() % 32769);
      unsigned char two[2];
      std::memcpy(two, &s, 2);
      b.insert(b.end(), two, two + 2);
    }
    return b;
  };
  struct Case {
    int w, h, depth;
    std::vector<unsigned char> px;
  };
  const Case cases[] = {
      {3, 2, 1, bytes(6)},           {5, 3, 2, samples16(15)},        {1, 1, 3, bytes(3)},
      {4, 2, 6, samples16(24)},      {260, 190, 3, bytes(260 * 190 * 3)},  // > 4 chunks of 32768
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " depth " + std::to_string(c.depth));
    NamedImage* image = Image(c.w, c.h, c.depth, c.px);
    LogFREFimage(info, image, nullptr);
    Toss(image);
    ++number;
    const std::string stem = "run/" + std::to_string(number) + "embed";
    uint32_t w = 0, h = 0;
    const std::vector<unsigned char> png = DecodePNG(rootDir + "/" + stem + ".png", &w, &h);
    EXPECT_EQ(w, uint32_t(c.w));
    EXPECT_EQ(h, uint32_t(c.h));
    const size_t count = size_t(3) * c.w * c.h;
    ASSERT_EQ(png.size(), count);
    EXPECT_EQ(png, Pixels(stem + ".tif", count));
  }
  // The large image's stream is cut into several IDAT chunks.
  const std::string big = Disk("run/5embed.png");
  size_t chunks = 0;
  for (size_t at = big.find("IDAT"); at != std::string::npos; at = big.find("IDAT", at + 4)) ++chunks;
  EXPECT_GE(chunks, 4u);
}

TEST_F(ImageLog, NothingWrittenAndNoNumberUsed) {
  NamedImage* floats = Image(2, 2, 4, std::vector<unsigned char>(16, 0));
  NamedImage* rgb = Image(2, 2, 3, std::vector<unsigned char>(12, 9));
  // No log path: no log, no file, the counter untouched.
  LogFREFimage(info, rgb, nullptr);
  EXPECT_FALSE(DiskExists("run"));
  EXPECT_EQ(Counter(), 0.0f);

  SetLogPath("run.txt");
  LogFREFimage(info, nullptr, PStr("none").data());
  LogFREFimage(info, floats, PStr("floats").data());
  EXPECT_EQ(Entries(), "");
  EXPECT_EQ(Counter(), 0.0f);
  EXPECT_FALSE(DiskExists("run/1embed.tif"));
  EXPECT_FALSE(DiskExists("run/1embed.png"));
  Toss(floats);
  Toss(rgb);
}

TEST_F(ImageLog, AnOldFileOfTheSameNumberIsReplacedWhole) {
  SetLogPath("run.txt");
  ASSERT_TRUE(std::filesystem::create_directory(rootDir + "/run"));
  // Longer than the new file on purpose: if the old one were merely written over, 1000 - 224 = 776
  // stale bytes would remain.
  ASSERT_TRUE(WriteFileBytes(rootDir + "/run/1embed.tif", std::vector<unsigned char>(1000, 0xAA)));
  NamedImage* image = Image(3, 2, 3, std::vector<unsigned char>(18, 5));
  LogFREFimage(info, image, nullptr);
  Toss(image);
  const std::vector<unsigned char> file = ReadFileBytes(rootDir + "/run/1embed.tif");
  ASSERT_EQ(file.size(), 224u);
  // 0x4D is "M", the first letter of the mark for a big-endian TIFF file; the old content had 0xAA
  // here.
  EXPECT_EQ(file[0], 0x4D);
  EXPECT_EQ(Pixels("run/1embed.tif", 18), std::vector<unsigned char>(18, 5));
}

TEST_F(ImageLog, AFileThatCannotBeOpenedStillGetsItsLines) {
  SetLogPath("run.txt");
  // A folder in the file's place: it can be neither made nor opened as a file.
  ASSERT_TRUE(std::filesystem::create_directories(rootDir + "/run/1embed.tif"));
  NamedImage* image = Image(1, 1, 1, {3});
  LogFREFimage(info, image, PStr("x").data());
  Toss(image);
  // The entry and its number are written even though no picture could be stored.
  EXPECT_EQ(Entries(), ObjectLine(1, 1, "1embed.tif") + "<i>x</i><br>\r");
  EXPECT_TRUE(std::filesystem::is_directory(rootDir + "/run/1embed.tif"));
}

}  // namespace
