// Image entries of dialog items: the window's pixels inside the item, with and without the black
// frame, in the TIFF file and the index; and the results of the steps that can fail.
#include <filesystem>

#include "log/image_log.h"
#include "log/log_test_util.h"
#include "platform/dialogs.h"
#include "platform/faults.h"
#include "platform/offscreen.h"
#include "platform/resources.h"

namespace {

// Gives each test a fresh 100 by 80 dialog whose pixels follow a formula, so the expected bytes of
// a logged picture can be computed from window coordinates. SetUp writes the dialog's resources
// and paints the window, the tests log its items, and Picture reads the result back for comparison
// with Colour.
class DialogItemEntry : public HTMLLogTest {
 protected:
  void SetUp() override {
    HTMLLogTest::SetUp();
    const std::string res = rootDir + "/resources";
    std::filesystem::create_directories(res);
    const std::string dlog = "bounds 0 0 80 100\n";
    // The numbers are top, left, bottom, right. Item 1 is therefore 30 wide and 20 high with its
    // corner at h 20, v 10, and item 2 has top equal to bottom, which makes it the empty item.
    const std::string ditl = "user 10 20 30 50\nuser 40 40 40 60\n";
    ASSERT_TRUE(WriteFileBytes(res + "/DLOG_700", std::vector<unsigned char>(dlog.begin(), dlog.end())));
    ASSERT_TRUE(WriteFileBytes(res + "/DITL_700", std::vector<unsigned char>(ditl.begin(), ditl.end())));
    // The folder has to be set before GetNewDialog looks up template 700.
    PlatformSetResourceFolder(res.c_str());
    dialog = GetNewDialog(700, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    // A pattern over the whole window, so that what lies beside the item shows if copied.
    CGrafPtr port = GetDialogPort(dialog);
    SetGWorld(port, nullptr);
    for (int v = 0; v < 80; ++v)
      for (int h = 0; h < 100; ++h) {
        const RGBColor c = Colour(h, v);
        SetCPixel(int16_t(h), int16_t(v), &c);
      }
    SetGWorld(nullptr, nullptr);
  }
  void TearDown() override {
    DisposeDialog(dialog);
    PlatformSetResourceFolder(nullptr);
    HTMLLogTest::TearDown();
  }
  // Within the window the three values stay at or below 199, 239 and 228, so each fits a byte.
  // Multiplying by 257 puts that byte in both halves of the 16-bit component, and a shift right by
  // 8 recovers it. Blue is at least 50, so no pattern pixel can pass for the black frame.
  static RGBColor Colour(int h, int v) {
    return RGBColor{uint16_t((h * 2 + 1) * 257), uint16_t((v * 3 + 2) * 257), uint16_t(((h + v) % 200 + 50) * 257)};
  }
  // The logged picture's pixels (they start at offset 8 of its TIFF file).
  std::vector<unsigned char> Picture(const char* name, int w, int h) {
    std::vector<unsigned char> file = ReadFileBytes(rootDir + "/run/" + name);
    // A file too short for the pixels gives an empty vector, which the callers' size checks turn
    // into a failure.
    if (file.size() < size_t(8 + 3 * w * h)) return {};
    return std::vector<unsigned char>(file.begin() + 8, file.begin() + 8 + 3 * w * h);
  }
  DialogPtr dialog = nullptr;
};

TEST_F(DialogItemEntry, TheItemsPixelsWithAndWithoutAFrame) {
  SetLogPath("run.txt");
  EXPECT_EQ(LogDITLitem(dialog, info, 1, PStr("plain").data(), 0), noErr);
  EXPECT_EQ(LogDITLitem(dialog, info, 1, PStr("framed").data(), 1), noErr);
  _CloseIndexHTML();
  const std::string log = Disk("run/index.html");
  EXPECT_NE(log.find("<object width=30 height=20 data=\"1embed.tif\" type=\"image/tiff\"><a href=\"1embed.tif\">"
                     "<img src=\"1embed.png\" width=30 height=20></a></object><br>\r<i>plain</i><br>\r"),
            std::string::npos) << log;
  // The frame adds one pixel on each side, so 30 by 20 becomes 32 by 22.
  EXPECT_NE(log.find("<object width=32 height=22 data=\"2embed.tif\" type=\"image/tiff\"><a href=\"2embed.tif\">"
                     "<img src=\"2embed.png\" width=32 height=22></a></object><br>\r<i>framed</i><br>\r"),
            std::string::npos) << log;

  const std::vector<unsigned char> plain = Picture("1embed.tif", 30, 20);
  const std::vector<unsigned char> framed = Picture("2embed.tif", 32, 22);
  ASSERT_EQ(plain.size(), 30u * 20 * 3);
  ASSERT_EQ(framed.size(), 32u * 22 * 3);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      // The first pixel, window position (20, 10), must be 41, 32, 80.
      const RGBColor c = Colour(20 + x, 10 + y);  // the item starts at (20, 10)
      const unsigned char* p = &plain[(size_t(y) * 30 + x) * 3];
      ASSERT_EQ(p[0], c.red >> 8) << x << ", " << y;
      ASSERT_EQ(p[1], c.green >> 8) << x << ", " << y;
      ASSERT_EQ(p[2], c.blue >> 8) << x << ", " << y;
    }
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 32; ++x) {
      const unsigned char* p = &framed[(size_t(y) * 32 + x) * 3];
      const bool edge = x == 0 || y == 0 || x == 31 || y == 21;
      if (edge) {
        ASSERT_EQ(p[0] + p[1] + p[2], 0) << "black edge at " << x << ", " << y;
      } else {
        // Inside the frame the picture is shifted by one: framed (1, 1) is plain (0, 0), and
        // framed (30, 20) is plain (29, 19), the last pixel.
        const unsigned char* q = &plain[(size_t(y - 1) * 30 + (x - 1)) * 3];
        ASSERT_EQ(std::vector<int>(p, p + 3), std::vector<int>(q, q + 3)) << x << ", " << y;
      }
    }
  EXPECT_FALSE(FileExists(PrefsPath("HTMLfref"))) << "the scratch image is tossed";
}

TEST_F(DialogItemEntry, FailuresReturnTheirCodes) {
  // This call must come before SetLogPath, while no path is set.
  EXPECT_EQ(LogDITLitem(dialog, info, 1, nullptr, 0), fnfErr) << "no log path";
  SetLogPath("run.txt");
  EXPECT_EQ(LogDITLitem(dialog, info, 2, nullptr, 0), paramErr) << "an empty item has no buffer";
  FaultsFailTemporaryMemory(true);
  EXPECT_EQ(LogDITLitem(dialog, info, 1, nullptr, 0), memFullErr) << "the buffer is temporary memory";
  FaultsReset();
  EXPECT_FALSE(DiskExists("run/1embed.tif"));
  // Every allocation failing in turn: each call returns 0 or -108, and finally one logs.
  OSErr err = memFullErr;
  int tries = 0;
  for (int n = 1; n < 40 && err != noErr; ++n, ++tries) {
    FaultsFailNthAllocation(n);
    err = LogDITLitem(dialog, info, 1, nullptr, 1);
    FaultsReset();
    EXPECT_TRUE(err == noErr || err == memFullErr) << n << ": " << err;
  }
  EXPECT_EQ(err, noErr);
  // The successful call is counted too, so 3 means at least two allocations failed the call before
  // one got through.
  EXPECT_GE(tries, 3);
}

}  // namespace
