// Images through the standard streams: `-` (or FORMAT:-) as the only input reads the image on
// standard input, `-` as the output with --format (or FORMAT:-) writes it to standard output, and
// the bytes are those of the same run on files. Runs the built program through bash for the
// redirections.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command_runner.h"
#include "imagefile/image_file.h"
#include "program_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

ImageFile Picture(int32_t w, int32_t h, int16_t bits, int16_t planes, uint32_t (*f)(int32_t, int32_t, int)) {
  ImageFile im;
  im.width = w;
  im.height = h;
  im.bits = bits;
  im.colourPlanes = planes;
  im.mode = planes == 3 ? kImageRGB : kImageGrey;
  im.pixels.assign(im.RowBytes() * size_t(h), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int k = 0; k < planes; ++k) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * size_t(planes) + size_t(k);
        if (bits == 8) {
          im.pixels[i] = uint8_t(f(x, y, k));
        } else {
          const uint16_t v = uint16_t(f(x, y, k));
          std::memcpy(im.pixels.data() + 2 * i, &v, 2);
        }
      }
  return im;
}

class StandardStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("streams");
    std::string why;
    ASSERT_TRUE(WriteImageFile(P("mark.png"), Picture(40, 30, 8, 1, [](int32_t x, int32_t y, int) {
      return (x / 4 + y / 3) % 3 == 0 ? 255u : 0u;
    }), &why)) << why;
    const auto texture = [](int32_t x, int32_t y, int k) { return uint32_t((x * 7 + y * 3 + k * 50) % 251); };
    ASSERT_TRUE(WriteImageFile(P("rgb.png"), Picture(50, 40, 8, 3, texture), &why)) << why;
    ASSERT_TRUE(WriteImageFile(P("grey16.tif"), Picture(50, 40, 16, 1, [](int32_t x, int32_t y, int) {
      return uint32_t((x * 501 + y * 77) % 32769);
    }), &why)) << why;
    ASSERT_TRUE(WriteImageFile(P("photo.jpg"), Picture(64, 48, 8, 3, texture), &why)) << why;
    ASSERT_EQ(Shell("run store mark.png").status, 0);
  }
  void TearDown() override { RemoveTree(dir); }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  // Runs `maskkit ARGS` through bash in the test's folder (ARGS may redirect), with the test's
  // preferences folder; standard error ends with "status N".
  CommandResult Shell(const std::string& args) {
    const std::string line = "cd '" + dir + "' && '" + MASKKIT_PROGRAM + "' " + args + " --prefs '" + dir +
                             "/prefs'; echo status $? >&2";
    return RunCommand("/bin/bash", {"-c", line});
  }
  std::string dir;
};

// stdin to stdout, stdin to a file and a file to stdout give the bytes of the run on files, for
// PNG, TIFF (16-bit) and JPEG (its untouched blocks kept), in both spellings of a stream.
TEST_F(StandardStreamsTest, StreamsGiveTheBytesOfTheFileRun) {
  const struct {
    const char* input;
    const char* ending;
    const char* format;
  } cases[] = {{"rgb.png", ".png", "png"}, {"grey16.tif", ".tif", "tiff"}, {"photo.jpg", ".jpg", "jpeg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string file = std::string("file") + c.ending;
    ASSERT_EQ(Shell(std::string("run overlay ") + c.input + " " + file).status, 0);
    const auto want = ReadFileBytes(P(file));
    ASSERT_FALSE(want.empty());
    const std::string runs[] = {
        std::string("run overlay - - --format ") + c.format + " < " + c.input + " > a" + c.ending,
        std::string("run overlay ") + c.format + ":- " + c.format + ":- < " + c.input + " > b" + c.ending,
        std::string("run overlay - c") + c.ending + " < " + c.input,
        std::string("run overlay ") + c.input + " - --format " + c.format + " > d" + c.ending,
    };
    const char* outs[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(runs[i]);
      const CommandResult r = Shell(runs[i]);
      EXPECT_NE(r.err.find("status 0"), std::string::npos) << r.err;
      EXPECT_EQ(ReadFileBytes(P(std::string(outs[i]) + c.ending)), want);
    }
  }
  EXPECT_EQ(NamesContaining("/tmp", "maskkit-out-"), std::vector<std::string>{});
}

// What cannot work is said in one line: no OUTPUT for an image on standard input, no format for
// standard output, an unknown format, what is no image; a store takes its image from standard
// input and names it so.
TEST_F(StandardStreamsTest, StreamMistakesAreSaidAndAStoreTakesStandardInput) {
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"run overlay - < rgb.png", 2, "an image on standard input needs an OUTPUT"},
      {"run overlay - - < rgb.png > /dev/null", 2, "standard output needs --format"},
      {"run overlay rgb.png - > /dev/null", 2, "standard output needs --format"},
      {"run overlay - x1.png <<< 'not an image'", 1, "standard input: not a TIFF, PNG, JPEG or WebP file"},
      {"run overlay - x2.png < /dev/null", 1, "standard input holds no image"},
      {"run --format gif overlay - x3.png < rgb.png", 2, "unknown --format 'gif'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandResult r = Shell(c.args);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("status " + std::to_string(c.status) + "\n"), std::string::npos) << r.err;
  }
  const CommandResult stored = Shell("run store - < rgb.png");
  EXPECT_NE(stored.err.find("stored standard input (50x40"), std::string::npos) << stored.err;
  const CommandResult shown = Shell("second");
  EXPECT_NE(shown.out.find("50x40, 3 channels"), std::string::npos) << shown.out;
}

}  // namespace

#endif  // MASKKIT_PROGRAM
