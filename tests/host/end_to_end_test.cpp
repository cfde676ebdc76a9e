// Whole filter runs of the built plug-ins through the host driver: store then overlay on grey
// and RGB, with and without the advance-state callback; second images of other sizes and
// channel counts; discard; cancel; the progress figures of a pass; the parameters handle;
// unknown selectors; a one-row image; multichannel and 32-bit images passed through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host/host_driver.h"
#include "host/host_test_kit.h"

namespace {

using PluginsTest = LoadedPluginsTest;

// Two-level second images and current images with grey levels, 255, 254 and 0.
uint8_t SecondGrey(int x, int y, int) { return (x + 2 * y) % 3 == 0 ? 255 : 0; }
uint8_t CurrentGrey(int x, int y, int) {
  static const uint8_t levels[] = {0, 100, 254, 255, 37};
  return levels[(3 * x + y) % 5];
}

// The overlay rule on one channel: set where either is 255, else the current value.
uint8_t OverlayGrey(uint8_t c, uint8_t s) { return c == 255 || s == 255 ? 255 : c; }

TEST_F(PluginsTest, StoreThenOverlayGrey) {
  for (uint8_t callback : {1, 0}) {
    options.offerAdvanceState = callback;
    HostDocument second = MakeDocument(plugInModeGrayScale, 8, 1, 6, 4, SecondGrey);
    const auto secondBytes = DocumentBytes(second);
    ASSERT_EQ(Run(&store, &second), noErr);
    EXPECT_EQ(DocumentBytes(second), secondBytes);  // a store leaves the image alone
    EXPECT_EQ(FileHeader("PSsecImage"), (std::vector<int16_t>{1, 6, 4}));
    EXPECT_EQ(FileBody("PSsecImage"), secondBytes);
    EXPECT_EQ(FileHeader("PSsecImageDup16"), (std::vector<int16_t>{2, 6, 4}));

    HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 6, 4, CurrentGrey);
    ASSERT_EQ(Run(&overlay, &doc), noErr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(*HostDocumentSample(&doc, x, y, 0), OverlayGrey(CurrentGrey(x, y, 0), SecondGrey(x, y, 0)))
            << x << "," << y << " callback " << int(callback);
    EXPECT_EQ(log.advanceCalls, callback ? 2 * 4 + 1 : 0);
    EXPECT_EQ(log.selectorCalls[filterSelectorContinue], callback ? 0 : 2 * 4 + 1);
    // The second image is kept unchanged for the next run.
    EXPECT_EQ(FileBody("PSsecImage"), secondBytes);
    HostFreeDocument(&doc);
    HostFreeDocument(&second);
  }
}

TEST_F(PluginsTest, StoreThenOverlayRgb) {
  auto second = [](int x, int y, int p) -> uint8_t {
    if ((x + y) % 3 == 0) return 255;            // white: set
    if ((x + y) % 3 == 1) return p == 2 ? 254 : 255;  // near white: clear
    return uint8_t(40 * p);
  };
  auto current = [](int x, int y, int p) -> uint8_t {
    if (x == 0 && y == 0) return 255;            // a set current pixel stays set
    return uint8_t(11 * x + 5 * y + 3 * p);
  };
  for (uint8_t callback : {1, 0}) {
    options.offerAdvanceState = callback;
    HostDocument s = MakeDocument(plugInModeRGBColor, 8, 3, 5, 3, second);
    ASSERT_EQ(Run(&store, &s), noErr);
    HostDocument doc = MakeDocument(plugInModeRGBColor, 8, 3, 5, 3, current);
    ASSERT_EQ(Run(&overlay, &doc), noErr);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int p = 0; p < 3; ++p) {
          const bool set = (x + y) % 3 == 0 || (x == 0 && y == 0);
          EXPECT_EQ(*HostDocumentSample(&doc, x, y, p), set ? 255 : current(x, y, p)) << x << "," << y;
        }
    HostFreeDocument(&doc);
    HostFreeDocument(&s);
  }
}

// A smaller second image changes only the top-left part it covers; a larger one contributes
// only its top-left part.
TEST_F(PluginsTest, SecondImagesSmallerAndLarger) {
  HostDocument small = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2, [](int, int, int) { return uint8_t(255); });
  ASSERT_EQ(Run(&store, &small), noErr);
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 5, 4, [](int, int, int) { return uint8_t(9); });
  ASSERT_EQ(Run(&overlay, &doc), noErr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(*HostDocumentSample(&doc, x, y, 0), x < 3 && y < 2 ? 255 : 9);
  // The operation reports only the rows it combines: 2 of 4.
  EXPECT_EQ(ProgressOf(log), PassProgress(4, 2));

  HostDocument large = MakeDocument(plugInModeGrayScale, 8, 1, 8, 7, SecondGrey);
  ASSERT_EQ(Run(&store, &large), noErr);
  HostDocument doc2 = MakeDocument(plugInModeGrayScale, 8, 1, 4, 3, CurrentGrey);
  ASSERT_EQ(Run(&overlay, &doc2), noErr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(*HostDocumentSample(&doc2, x, y, 0), OverlayGrey(CurrentGrey(x, y, 0), SecondGrey(x, y, 0)));
  for (HostDocument* d : {&small, &doc, &large, &doc2}) HostFreeDocument(d);
}

// RGB second over a grey image (channels averaged: (255,255,254) is 254, clear) and a grey
// second over an RGB image (255 sets all three channels).
TEST_F(PluginsTest, RgbOverGreyAndGreyOverRgb) {
  HostDocument rgb = MakeDocument(plugInModeRGBColor, 8, 3, 3, 1, [](int x, int, int p) -> uint8_t {
    return x == 0 ? 255 : x == 1 ? (p == 2 ? 254 : 255) : 0;
  });
  ASSERT_EQ(Run(&store, &rgb), noErr);
  HostDocument grey = MakeDocument(plugInModeGrayScale, 8, 1, 3, 1, [](int, int, int) { return uint8_t(60); });
  ASSERT_EQ(Run(&overlay, &grey), noErr);
  EXPECT_EQ(DocumentBytes(grey), (std::vector<uint8_t>{255, 60, 60}));

  HostDocument mono = MakeDocument(plugInModeGrayScale, 8, 1, 3, 1, [](int x, int, int) -> uint8_t {
    return x == 1 ? 255 : 254;
  });
  ASSERT_EQ(Run(&store, &mono), noErr);
  HostDocument colour = MakeDocument(plugInModeRGBColor, 8, 3, 3, 1, [](int x, int, int p) {
    return uint8_t(10 * x + p);
  });
  ASSERT_EQ(Run(&overlay, &colour), noErr);
  EXPECT_EQ(DocumentBytes(colour), (std::vector<uint8_t>{0, 1, 2, 255, 255, 255, 20, 21, 22}));
  for (HostDocument* d : {&rgb, &grey, &mono, &colour}) HostFreeDocument(d);
}

// After a discard both files are gone and an overlay fails with -43, the image unchanged.
TEST_F(PluginsTest, OverlayAfterDiscardGivesNotFound) {
  for (uint8_t callback : {1, 0}) {
    options.offerAdvanceState = callback;
    HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 4, 3, CurrentGrey);
    const auto before = DocumentBytes(doc);
    ASSERT_EQ(Run(&store, &doc), noErr);
    ASSERT_EQ(Run(&discard, &doc), noErr);
    EXPECT_EQ(DocumentBytes(doc), before);
    EXPECT_FALSE(FileExists(PrefsPath("PSsecImage")));
    EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
    EXPECT_EQ(Run(&overlay, &doc), fnfErr);
    EXPECT_EQ(log.failedSelector, callback ? filterSelectorStart : filterSelectorContinue);
    EXPECT_EQ(log.selectorCalls[filterSelectorFinish], 1);
    EXPECT_EQ(DocumentBytes(doc), before);
    // Reading happened; the operation failed before its first row; nothing was written.
    std::vector<std::pair<int32_t, int32_t>> reading;
    for (int r = 0; r < 3; ++r) reading.emplace_back(r, 18);
    EXPECT_EQ(ProgressOf(log), reading);
    HostFreeDocument(&doc);
  }
}

// A cancel at the third poll of the overlay: -128; the pass ends without writing, so the document
// is unchanged, and the second image is kept unchanged.
TEST_F(PluginsTest, CancelAfterPolls) {
  HostDocument second = MakeDocument(plugInModeGrayScale, 8, 1, 3, 5, [](int, int, int) { return uint8_t(255); });
  ASSERT_EQ(Run(&store, &second), noErr);
  const auto stored = FileBody("PSsecImage");
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 5, CurrentGrey);
  const auto before = DocumentBytes(doc);
  options.cancelAfterPolls = 2;
  EXPECT_EQ(Run(&overlay, &doc), userCanceledErr);
  EXPECT_EQ(log.abortPolls, 3);
  EXPECT_EQ(DocumentBytes(doc), before);
  EXPECT_EQ(FileBody("PSsecImage"), stored);
  // Reading, then the operation's reports for rows 0, 1 and 2 (cancelled at 2), no writing.
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int r = 0; r < 5; ++r) expected.emplace_back(r, 30);
  for (int r = 0; r < 3; ++r) expected.emplace_back(5 + 4 * r, 30);
  EXPECT_EQ(ProgressOf(log), expected);
  HostFreeDocument(&doc);
  HostFreeDocument(&second);
}

// The progress of a whole pass: reading through the first sixth, the operation from one sixth to
// five sixths, writing through the last sixth. A store reports its 16-bit copy over the second
// half of the operation's span.
TEST_F(PluginsTest, ProgressFiguresOfAPass) {
  const int H = 4;
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, H, CurrentGrey);
  ASSERT_EQ(Run(&store, &doc), noErr);
  std::vector<std::pair<int32_t, int32_t>> storeExpected;
  for (int r = 0; r < H; ++r) storeExpected.emplace_back(r, 6 * H);
  // CopyImage2ToDup16(info, 1, 2): DoProgress(r + H, 2H) is (2H + 4 (r + H), 12H) at the host.
  for (int r = 0; r < H; ++r) storeExpected.emplace_back(2 * H + 4 * (r + H), 12 * H);
  for (int r = 0; r < H; ++r) storeExpected.emplace_back(5 * H + r, 6 * H);
  EXPECT_EQ(ProgressOf(log), storeExpected);

  ASSERT_EQ(Run(&overlay, &doc), noErr);
  EXPECT_EQ(ProgressOf(log), PassProgress(H, H));
  // Every figure stays within its bar.
  for (const auto& [done, total] : ProgressOf(log)) {
    EXPECT_GE(done, 0);
    EXPECT_LT(done, total);
  }
  HostFreeDocument(&doc);
}

// The parameters handle: made with 50 and 1 on the first parameters call, kept by the host, its
// first value never written again, its second set to 1 on every parameters call.
TEST_F(PluginsTest, ParametersHandle) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2, CurrentGrey);
  ASSERT_EQ(Run(&store, &doc), noErr);
  ASSERT_NE(store.parameters, nullptr);
  const Handle first = store.parameters;
  EXPECT_EQ(reinterpret_cast<int16_t*>(*first)[0], 50);
  EXPECT_EQ(reinterpret_cast<int16_t*>(*first)[1], 1);
  reinterpret_cast<int16_t*>(*first)[0] = 7;
  reinterpret_cast<int16_t*>(*first)[1] = 0;
  ASSERT_EQ(Run(&store, &doc), noErr);
  EXPECT_EQ(store.parameters, first);
  EXPECT_EQ(reinterpret_cast<int16_t*>(*first)[0], 7);
  EXPECT_EQ(reinterpret_cast<int16_t*>(*first)[1], 1);
  HostFreeDocument(&doc);
}

TEST_F(PluginsTest, AboutAndUnknownSelectors) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2);
  EXPECT_EQ(HostCallSelector(&overlay, &doc, filterSelectorAbout, &options, &log), noErr);
  EXPECT_EQ(HostCallSelector(&overlay, &doc, 7, &options, &log), filterBadParameters);
  EXPECT_EQ(HostCallSelector(&overlay, &doc, -1, &options, &log), filterBadParameters);
  HostFreeDocument(&doc);
}

// A one-row image: read, operate, write: three steps after start, then the rectangles are empty.
TEST_F(PluginsTest, OneRowImage) {
  for (uint8_t callback : {1, 0}) {
    options.offerAdvanceState = callback;
    HostDocument second = MakeDocument(plugInModeGrayScale, 8, 1, 4, 1, SecondGrey);
    ASSERT_EQ(Run(&store, &second), noErr);
    HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 4, 1, CurrentGrey);
    ASSERT_EQ(Run(&overlay, &doc), noErr);
    EXPECT_EQ(callback ? log.advanceCalls : log.selectorCalls[filterSelectorContinue], 3);
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(*HostDocumentSample(&doc, x, 0, 0), OverlayGrey(CurrentGrey(x, 0, 0), SecondGrey(x, 0, 0)));
    EXPECT_EQ(ProgressOf(log), PassProgress(1, 1));
    HostFreeDocument(&doc);
    HostFreeDocument(&second);
  }
}

// A filter rectangle inside the document: only it is stored, combined and written back.
TEST_F(PluginsTest, FilterRectangleInsideTheDocument) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 6, 5, CurrentGrey);
  HostDocument white = MakeDocument(plugInModeGrayScale, 8, 1, 6, 5, [](int, int, int) { return uint8_t(255); });
  white.filterRect = Rect{0, 0, 2, 3};
  ASSERT_EQ(Run(&store, &white), noErr);
  EXPECT_EQ(FileHeader("PSsecImage"), (std::vector<int16_t>{1, 3, 2}));
  doc.filterRect = Rect{2, 1, 5, 5};  // rows 2..4, columns 1..4
  ASSERT_EQ(Run(&overlay, &doc), noErr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // The stored 3 x 2 lands on the rectangle's top-left corner: rows 2..3, columns 1..3.
      const bool set = y >= 2 && y < 4 && x >= 1 && x < 4;
      EXPECT_EQ(*HostDocumentSample(&doc, x, y, 0), set ? 255 : CurrentGrey(x, y, 0)) << x << "," << y;
    }
  HostFreeDocument(&doc);
  HostFreeDocument(&white);
}

// Multichannel images are read and written back unchanged: the operation is not run.
TEST_F(PluginsTest, MultichannelComesBackUnchanged) {
  HostDocument second = MakeDocument(plugInModeGrayScale, 8, 1, 4, 3, [](int, int, int) { return uint8_t(255); });
  ASSERT_EQ(Run(&store, &second), noErr);
  HostDocument multi = MakeDocument(plugInModeMultichannel, 8, 3, 4, 3, [](int x, int y, int p) {
    return uint8_t(x * 40 + y * 7 + p);
  });
  const auto before = DocumentBytes(multi);
  ASSERT_EQ(Run(&overlay, &multi), noErr);
  EXPECT_EQ(DocumentBytes(multi), before);
  EXPECT_EQ(ProgressOf(log), PassProgress(3, 0));

  HostDocument deep;
  ASSERT_EQ(HostMakeDocument(plugInModeDeepMultichannel, 16, 2, 3, 2, &deep), noErr);
  auto* s = reinterpret_cast<uint16_t*>(deep.pixels);
  for (int i = 0; i < 12; ++i) s[i] = uint16_t(i * 2731);
  const auto deepBefore = DocumentBytes(deep);
  ASSERT_EQ(Run(&overlay, &deep), noErr);
  EXPECT_EQ(DocumentBytes(deep), deepBefore);
  for (HostDocument* d : {&second, &multi, &deep}) HostFreeDocument(d);
}

// 32-bit grey and RGB images come back exactly: the pass scales them to 0..255 (and x 1/255 back
// is not an inverse of that for every value), does not run the operation, and hands every pixel
// back with the host's samples.
TEST_F(PluginsTest, ThirtyTwoBitComesBackExactly) {
  HostDocument second = MakeDocument(plugInModeGrayScale, 8, 1, 4, 2, [](int, int, int) { return uint8_t(255); });
  ASSERT_EQ(Run(&store, &second), noErr);
  struct Case { int16_t mode, planes; };
  for (const Case c : {Case{plugInModeGray32, 1}, Case{plugInModeRGB96, 3}}) {
    HostDocument doc;
    ASSERT_EQ(HostMakeDocument(c.mode, 32, c.planes, 4, 2, &doc), noErr);
    auto* f = reinterpret_cast<float*>(doc.pixels);
    const int n = 4 * 2 * c.planes;
    const float values[] = {0.0f, 1.0f, 0.5f, 0.1f, 1.0f / 3.0f, 0.999f, 2.5e-3f, 0.75f};
    for (int i = 0; i < n; ++i) f[i] = values[i % 8];
    ASSERT_EQ(Run(&overlay, &doc), noErr);
    for (int i = 0; i < n; ++i) EXPECT_EQ(f[i], values[i % 8]) << i;
    HostFreeDocument(&doc);
  }
  HostFreeDocument(&second);
}

}  // namespace
