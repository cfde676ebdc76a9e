// Extra planes, the selection mask and the colour conversions inside the filter pass, with the
// entry linked into the test (so that the fault switches reach it): the working, alpha and
// selection images after the reading rows, the mask rectangle through the states, the choice of
// the operation's mask on its own, the releases (nothing lost, nothing released twice: the
// sanitizer build sees both), and the failures of the alpha and selection images.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "boolean/boolean.h"
#include "entry/filter_pass.h"
#include "entry/globals.h"
#include "host/host_driver.h"
#include "host/host_test_kit.h"
#include "platform/faults.h"
#include "platform/memory.h"

namespace {

const PluginProperties kLinkedProperties = {"linked overlay", "tests", kBooleanSupportedModes,
                                            kBooleanOverlay, "0", kPluginCombines, 1};

bool RectIs(const Rect& r, int top, int left, int bottom, int right) {
  return r.top == top && r.left == left && r.bottom == bottom && r.right == right;
}

// Every byte of a named image held in memory.
std::vector<uint8_t> ImageBytes(const NamedImage* im) {
  EXPECT_NE(im->memory, nullptr);
  if (!im->memory) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(im->memory) + 6;
  return std::vector<uint8_t>(p, p + size_t(im->width) * im->height * im->depth);
}

std::vector<float> ImageFloats(const NamedImage* im) {
  const auto b = ImageBytes(im);
  std::vector<float> f(b.size() / 4);
  if (!f.empty()) std::memcpy(f.data(), b.data(), f.size() * 4);
  return f;
}

class PlanesMaskTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    SetBooleanBuildCode(kBooleanOverlay);
    HostAttachPlugin(PluginMain, &kLinkedProperties, &plugin);
    options.offerAdvanceState = 0;
  }
  void TearDown() override {
    if (session) HostEndSession(session);
    HostUnloadPlugin(&plugin);
    SetBooleanBuildCode(kBooleanOverlay);
    HostRunTest::TearDown();
  }
  Globals* G() { return reinterpret_cast<Globals*>(*reinterpret_cast<Handle>(plugin.data)); }
  // Stores an 8-bit grey second image of the given size, all clear.
  void StoreClearSecond(int16_t width, int16_t height) {
    HostDocument s = MakeDocument(plugInModeGrayScale, 8, 1, width, height);
    SetBooleanBuildCode(kBooleanStore);
    ASSERT_EQ(Run(&plugin, &s), noErr);
    SetBooleanBuildCode(kBooleanOverlay);
    HostFreeDocument(&s);
  }
  // Starts a step-by-step pass on doc.
  FilterRecord* Begin(HostDocument* doc) {
    session = HostBeginSession(&plugin, doc, &options, &log);
    return HostSessionRecord(session);
  }
  // One continue step: the rectangles filled, then selector 4.
  OSErr Step() {
    const OSErr err = HostSessionFill(session);
    return err != noErr ? err : HostSessionCall(session, filterSelectorContinue);
  }
  void End() {
    HostSessionCall(session, filterSelectorFinish);
    HostEndSession(session);
    session = nullptr;
  }
  HostPlugin plugin;
  HostSession* session = nullptr;
};

// The mask rectangle follows the input rows while reading, is set back to the first row after
// the last, is not moved while writing, and is emptied with the others at the end; maskAnd is
// the AND of every mask byte of the filter rectangle.
TEST_F(PlanesMaskTest, MaskRectangleThroughThePass) {
  StoreClearSecond(3, 3);
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 3);
  ASSERT_EQ(HostAddDocumentMask(&doc), noErr);
  const uint8_t mask[9] = {255, 254, 200, 131, 255, 255, 143, 199, 255};  // AND: 128
  std::memcpy(doc.mask, mask, 9);
  uint8_t all = 255;
  for (uint8_t m : mask) all &= m;
  FilterRecord* fr = Begin(&doc);
  ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
  EXPECT_EQ(G()->haveMask, 1);
  EXPECT_TRUE(RectIs(fr->maskRect, 0, 0, 1, 3));
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(Step(), noErr);
    const int next = r + 1 < 3 ? r + 1 : 0;
    EXPECT_TRUE(RectIs(fr->maskRect, next, 0, next + 1, 3)) << r;
  }
  EXPECT_EQ(G()->maskAnd, all);
  EXPECT_EQ(ImageBytes(G()->selectionImage), std::vector<uint8_t>(mask, mask + 9));
  ASSERT_EQ(Step(), noErr);  // operating
  EXPECT_EQ(G()->selectionInUse, 0);  // every byte 128 or more
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(Step(), noErr);
    EXPECT_TRUE(RectIs(fr->maskRect, 0, 0, 1, 3)) << r;
    EXPECT_TRUE(RectIs(fr->outRect, r + 1, 0, r + 2, 3)) << r;
  }
  ASSERT_EQ(Step(), noErr);
  EXPECT_TRUE(RectIs(fr->maskRect, 0, 0, 0, 0));
  EXPECT_TRUE(RectIs(fr->inRect, 0, 0, 0, 0));
  EXPECT_EQ(G()->selectionImage, nullptr);
  End();
  HostFreeDocument(&doc);
}

// The working image holds RGB for CMYK and Lab (3 planes), the alpha image the extra planes.
// No ink is full white there, at both depths (the fixed conversion alone would tint it).
TEST_F(PlanesMaskTest, WorkingImagesOfCmykAndLab) {
  struct Case {
    int16_t mode, depth, planes;
    std::vector<double> pixel;       // one pixel, all planes
    std::vector<uint16_t> working;   // its samples in the working image
  };
  const Case cases[] = {
      {plugInModeCMYKColor, 8, 5, {255, 255, 255, 255, 77}, {255, 255, 255}},
      {plugInModeCMYKColor, 8, 4, {0, 0, 0, 0}, {0, 0, 0}},
      {plugInModeCMYK64, 16, 5, {0, 0, 0, 0, 1234}, {32768, 32768, 32768}},
      {plugInModeLabColor, 8, 4, {255, 128, 128, 9}, {255, 255, 255}},
      {plugInModeLab48, 16, 3, {32768, 16384, 16384}, {32768, 32768, 32768}},
  };
  for (const Case& c : cases) {
    HostDocument doc = MakeDocumentOf(c.mode, c.depth, c.planes, 1, 1,
                                      [&](int, int, int p) { return c.pixel[p]; });
    Begin(&doc);
    ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
    ASSERT_EQ(Step(), noErr);
    const int bps = c.depth / 8;
    ASSERT_EQ(G()->image->depth, 3 * bps) << c.mode;
    const auto bytes = ImageBytes(G()->image);
    for (int p = 0; p < 3; ++p) {
      uint16_t v = 0;
      std::memcpy(&v, bytes.data() + p * bps, size_t(bps));
      EXPECT_EQ(v, c.working[p]) << c.mode << " plane " << p;
    }
    const int colour = c.mode == plugInModeCMYKColor || c.mode == plugInModeCMYK64 ? 4 : 3;
    if (c.planes > colour) {
      ASSERT_NE(G()->alphaImage, nullptr);
      EXPECT_EQ(G()->alphaImage->depth, bps);
      uint16_t a = 0;
      std::memcpy(&a, ImageBytes(G()->alphaImage).data(), size_t(bps));
      EXPECT_EQ(a, c.pixel[colour]);
    } else {
      EXPECT_EQ(G()->alphaImage, nullptr);
    }
    End();
    HostFreeDocument(&doc);
  }
}

// 32 bits: the working image and the alpha image hold samples times 255, a transparent pixel's
// colour 255.0 (white 1.0, scaled); the mask is derived from the alpha image's 0..255.
TEST_F(PlanesMaskTest, ThirtyTwoBitSamplesScaledInTheWorkingImages) {
  const float colour[] = {0.5f, 0.25f, 1.0f};
  const float alpha[] = {1.0f, 0.0f, 0.2f};
  HostDocument doc = MakeDocumentOf(plugInModeRGB96, 32, 4, 3, 1, [&](int x, int, int p) -> double {
    return p == 3 ? alpha[x] : colour[x] - 0.125f * float(p);
  });
  Begin(&doc);
  ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
  ASSERT_EQ(Step(), noErr);
  const auto working = ImageFloats(G()->image);
  const auto kept = ImageFloats(G()->alphaImage);
  ASSERT_EQ(working.size(), 9u);
  ASSERT_EQ(kept.size(), 3u);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(kept[x], alpha[x] * 255.0f);
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(working[x * 3 + p], x == 1 ? 255.0f : (colour[x] - 0.125f * float(p)) * 255.0f);
  }
  EXPECT_EQ(G()->transparencyFound, 1);
  ASSERT_EQ(Step(), noErr);  // operating: not run at 32 bits, the mask still chosen
  ASSERT_NE(G()->selectionImage, nullptr);
  EXPECT_NE(G()->selectionImage, G()->alphaImage);
  EXPECT_EQ(ImageBytes(G()->selectionImage), (std::vector<uint8_t>{255, 0, 51}));
  End();
  HostFreeDocument(&doc);
}

// Finish releases what an interrupted pass holds, the selection image included; when the
// selection image is the alpha image it is released once.
TEST_F(PlanesMaskTest, FinishReleasesTheSelectionImageOnce) {
  HostDocument masked = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2);
  ASSERT_EQ(HostAddDocumentMask(&masked), noErr);
  Begin(&masked);
  ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
  ASSERT_EQ(Step(), noErr);
  ASSERT_NE(G()->selectionImage, nullptr);
  End();
  EXPECT_EQ(G()->selectionImage, nullptr);
  EXPECT_EQ(G()->image, nullptr);

  StoreClearSecond(3, 2);
  HostDocument alpha = MakeDocumentOf(plugInModeGrayScale, 8, 2, 3, 2, [](int x, int, int p) -> double {
    return p == 1 ? x : 5;
  });
  Begin(&alpha);
  ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
  for (int step = 0; step < 3; ++step) ASSERT_EQ(Step(), noErr);  // 2 reading, 1 operating
  ASSERT_NE(G()->alphaImage, nullptr);
  EXPECT_EQ(G()->selectionImage, G()->alphaImage);
  End();
  EXPECT_EQ(G()->selectionImage, nullptr);
  EXPECT_EQ(G()->alphaImage, nullptr);
  // And a start without finish after the same point releases them once as well.
  Begin(&alpha);
  ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
  for (int step = 0; step < 3; ++step) ASSERT_EQ(Step(), noErr);
  EXPECT_EQ(G()->selectionImage, G()->alphaImage);
  ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
  EXPECT_EQ(G()->selectionImage, nullptr);
  EXPECT_EQ(G()->alphaImage, nullptr);
  End();
  HostFreeDocument(&masked);
  HostFreeDocument(&alpha);
}

// A host that says it has a mask but hands out no mask rows: the mask is dropped for the pass,
// which goes on.
TEST_F(PlanesMaskTest, HostWithoutMaskRows) {
  StoreClearSecond(2, 2);
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2, [](int x, int, int) { return uint8_t(x); });
  FilterRecord* fr = Begin(&doc);
  fr->haveMask = 1;  // but the document has no mask: maskData stays null
  ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
  ASSERT_EQ(Step(), noErr);
  EXPECT_EQ(G()->haveMask, 0);
  EXPECT_EQ(G()->selectionImage, nullptr);
  for (int step = 0; step < 4; ++step) ASSERT_EQ(Step(), noErr);
  EXPECT_TRUE(RectIs(fr->outRect, 0, 0, 0, 0));
  End();
  EXPECT_EQ(DocumentBytes(doc), (std::vector<uint8_t>{0, 1, 0, 1}));
  HostFreeDocument(&doc);
}

// Makes a directory (with a file in it) where an image's file would go, so that the image's
// file cannot be created.
void BlockImageFile(const std::string& prefsDir, const char* name) {
  const std::string dir = prefsDir + "/" + name;
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(dir + "/keep", {1}));
}

// Without temporary memory every working image needs a file. A selection image that cannot be
// made: the pass goes on without a mask, no error.
TEST_F(PlanesMaskTest, SelectionImageCannotBeMade) {
  StoreClearSecond(3, 2);
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2, [](int x, int y, int) { return uint8_t(x + y); });
  ASSERT_EQ(HostAddDocumentMask(&doc), noErr);
  BlockImageFile(prefsDir, "SelectionImage");
  FaultsFailTemporaryMemory(true);
  Begin(&doc);
  ASSERT_EQ(HostSessionCall(session, filterSelectorStart), noErr);
  ASSERT_EQ(Step(), noErr);
  EXPECT_EQ(G()->haveMask, 0);
  EXPECT_EQ(G()->selectionImage, nullptr);
  for (int step = 0; step < 4; ++step) ASSERT_EQ(Step(), noErr);
  End();
  EXPECT_EQ(DocumentBytes(doc), (std::vector<uint8_t>{0, 1, 2, 1, 2, 3}));
  HostFreeDocument(&doc);
}

// The alpha image cannot be made: the first reading call returns its code, also when the
// working image fails as well; the working image's own failure is reported when only it fails.
TEST_F(PlanesMaskTest, AlphaImageFailureCode) {
  HostDocument doc = MakeDocument(plugInModeRGBColor, 8, 4, 2, 2);
  const auto before = DocumentBytes(doc);
  FaultsFailTemporaryMemory(true);
  BlockImageFile(prefsDir, "AlphaImage");
  options.offerAdvanceState = 1;
  ASSERT_NE(Run(&plugin, &doc), noErr);
  const OSErr alphaCode = log.result;
  EXPECT_EQ(log.failedSelector, filterSelectorStart);
  EXPECT_NE(alphaCode, ioErr);
  EXPECT_EQ(DocumentBytes(doc), before);

  FaultsFailTemporaryMemory(true);
  FaultsFailNthOpen(1, ioErr);  // the working image's file
  EXPECT_EQ(Run(&plugin, &doc), alphaCode);

  RemoveTree(prefsDir + "/AlphaImage");
  FaultsReset();
  FaultsFailTemporaryMemory(true);
  FaultsFailNthOpen(1, ioErr);
  EXPECT_EQ(Run(&plugin, &doc), ioErr);
  EXPECT_EQ(G()->image, nullptr);
  EXPECT_EQ(G()->alphaImage, nullptr);
  EXPECT_EQ(DocumentBytes(doc), before);
  HostFreeDocument(&doc);
}

// ---- the choice of the operation's mask, on its own ---------------------------------------------

class ChooseMaskTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    std::memset(&g, 0, sizeof g);
    std::memset(&geo, 0, sizeof geo);
    std::memset(&info, 0, sizeof info);
    g.maskAnd = 255;
    geo.width = 3;
    geo.height = 1;
  }
  void TearDown() override {
    _ReleasePassImages(&g);
    DisposePtr(g.lineBuffer);
    TempPrefsTest::TearDown();
  }
  // A host mask image of one row.
  void HostMask(std::vector<uint8_t> row, uint8_t maskAnd) {
    ASSERT_EQ(MakeSelectionImage(int16_t(row.size()), 1, 1, &g.selectionImage), noErr);
    PutLine(g.selectionImage, 0, 0, int32_t(row.size()), row.data());
    g.haveMask = 1;
    g.maskAnd = maskAnd;
  }
  // An alpha image of one row of `extra` 16-bit planes, with lineBuffer for it.
  void Alpha16(const std::vector<uint16_t>& samples, int16_t extra) {
    geo.bytesPerSample = 2;
    geo.extraPlanes = extra;
    geo.planes = int16_t(1 + extra);
    ASSERT_EQ(MakeAlphaImage(geo.width, 1, int16_t(2 * extra), &g.alphaImage), noErr);
    PutLine(g.alphaImage, 0, 0, int32_t(samples.size() * 2), samples.data());
    g.lineBuffer = NewPtr(geo.width + geo.width * geo.planes * 2);
    g.transparencyFound = 1;
  }
  Globals g;
  PassGeometry geo;
  ImageInfo info;
};

TEST_F(ChooseMaskTest, HostMaskBelow128IsHandedOver) {
  HostMask({255, 127, 200}, 255 & 127 & 200);
  NamedImage* host = g.selectionImage;
  _ChoosePassMask(&g, &geo, &info);
  EXPECT_EQ(info.selectionImage, host);
  EXPECT_EQ(info.selectionInUse, 1);
  EXPECT_EQ(g.selectionInUse, 1);
}

TEST_F(ChooseMaskTest, HostMaskOf128OrMoreIsNotHandedOver) {
  HostMask({255, 128, 200}, 255 & 128 & 200);
  NamedImage* host = g.selectionImage;
  _ChoosePassMask(&g, &geo, &info);
  EXPECT_EQ(info.selectionImage, nullptr);
  EXPECT_EQ(info.selectionInUse, 0);
  EXPECT_EQ(g.selectionImage, host);  // kept for the release at the end of the pass
}

// Two 16-bit extra planes: only the first makes the mask; the host mask that is not handed over
// is released and replaced.
TEST_F(ChooseMaskTest, SixteenBitMaskFromTheFirstExtraPlane) {
  HostMask({200, 200, 200}, 200);
  Alpha16({32768, 0, 0, 32768, 16384, 5}, 2);
  _ChoosePassMask(&g, &geo, &info);
  ASSERT_NE(info.selectionImage, nullptr);
  EXPECT_EQ(info.selectionImage, g.selectionImage);
  EXPECT_NE(g.selectionImage, g.alphaImage);
  EXPECT_EQ(ImageBytes(g.selectionImage), (std::vector<uint8_t>{255, 0, 127}));
  EXPECT_EQ(info.transparencyFound, 1);
  EXPECT_EQ(info.selectionInUse, 0);
}

// The derived mask cannot be made: the operation receives no mask.
TEST_F(ChooseMaskTest, DerivedMaskCannotBeMade) {
  Alpha16({0, 1, 2}, 1);
  FaultsFailNthAllocation(1);  // the new image's record
  _ChoosePassMask(&g, &geo, &info);
  FaultsReset();
  EXPECT_EQ(info.selectionImage, nullptr);
  EXPECT_EQ(g.selectionImage, nullptr);
}

// No transparency: no mask, even with an alpha image.
TEST_F(ChooseMaskTest, NoTransparencyNoMask) {
  Alpha16({7, 8, 9}, 1);
  g.transparencyFound = 0;
  _ChoosePassMask(&g, &geo, &info);
  EXPECT_EQ(info.selectionImage, nullptr);
  EXPECT_EQ(g.selectionImage, nullptr);
  EXPECT_EQ(info.transparencyFound, 0);
}

}  // namespace
