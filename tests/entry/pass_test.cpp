// The entry and the filter pass with the entry linked into the test (so that the fault switches
// reach it), driven through the host driver whole or step by step: the selectors, the Globals
// record, the states and rectangles of the pass, the images it makes and releases, and its
// failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boolean/boolean.h"
#include "boolean/worker_rig.h"
#include "entry/globals.h"
#include "host/host_driver.h"
#include "host/host_test_kit.h"
#include "platform/faults.h"
#include "platform/memory.h"

namespace {

const PluginProperties kLinkedProperties = {"linked overlay", "tests", kBooleanSupportedModes,
                                            kBooleanOverlay, "0", kPluginCombines, 1};

uint8_t Grey(int x, int y, int) { return uint8_t((37 * x + 11 * y) % 256); }
uint8_t Stripes(int x, int, int) { return x % 2 ? 255 : 0; }

bool RectIs(const Rect& r, int top, int left, int bottom, int right) {
  return r.top == top && r.left == left && r.bottom == bottom && r.right == right;
}

class PassTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    SetBooleanBuildCode(kBooleanOverlay);
    HostAttachPlugin(PluginMain, &kLinkedProperties, &plugin);
  }
  void TearDown() override {
    HostUnloadPlugin(&plugin);
    SetBooleanBuildCode(kBooleanOverlay);
    HostRunTest::TearDown();
  }
  Globals* G() { return plugin.data ? reinterpret_cast<Globals*>(*reinterpret_cast<Handle>(plugin.data)) : nullptr; }
  // Stores a second image through a store run of the linked entry.
  void StoreSecondOf(HostDocument* doc) {
    SetBooleanBuildCode(kBooleanStore);
    ASSERT_EQ(Run(&plugin, doc), noErr);
    SetBooleanBuildCode(kBooleanOverlay);
  }
  HostPlugin plugin;
};

// ---- selectors --------------------------------------------------------------------------------------

TEST_F(PassTest, AboutMakesTheRecordAndChangesNothing) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2, Grey);
  EXPECT_EQ(HostCallSelector(&plugin, &doc, filterSelectorAbout, &options, &log), noErr);
  ASSERT_NE(G(), nullptr);
  EXPECT_EQ(G()->state, kPassIdle);
  EXPECT_EQ(G()->image, nullptr);
  ASSERT_EQ(Run(&plugin, &doc), fnfErr);  // a pass without a second image leaves a record behind
  Globals before = *G();
  EXPECT_EQ(HostCallSelector(&plugin, &doc, filterSelectorAbout, &options, &log), noErr);
  before.result = 0;
  before.filterRecord = G()->filterRecord;
  EXPECT_EQ(std::memcmp(&before, G(), sizeof(Globals)), 0);
  HostFreeDocument(&doc);
}

TEST_F(PassTest, RecordOutOfMemory) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2, Grey);
  FaultsFailNthAllocation(1);
  EXPECT_EQ(HostCallSelector(&plugin, &doc, filterSelectorAbout, &options, &log), memFullErr);
  EXPECT_EQ(plugin.data, 0);
  HostFreeDocument(&doc);
}

TEST_F(PassTest, UnknownSelectorsChangeOnlyTheResult) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2, Grey);
  ASSERT_EQ(HostCallSelector(&plugin, &doc, filterSelectorAbout, &options, &log), noErr);
  for (int16_t selector : {int16_t(6), int16_t(7), int16_t(-1), int16_t(100)}) {
    Globals before = *G();
    EXPECT_EQ(HostCallSelector(&plugin, &doc, selector, &options, &log), filterBadParameters);
    before.result = filterBadParameters;
    before.filterRecord = G()->filterRecord;
    EXPECT_EQ(std::memcmp(&before, G(), sizeof(Globals)), 0) << selector;
  }
  HostFreeDocument(&doc);
}

TEST_F(PassTest, ParametersSelector) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2, Grey);
  ASSERT_EQ(HostCallSelector(&plugin, &doc, filterSelectorParameters, &options, &log), noErr);
  ASSERT_NE(plugin.parameters, nullptr);
  EXPECT_EQ(GetHandleSize(plugin.parameters), 4);
  auto* v = reinterpret_cast<int16_t*>(*plugin.parameters);
  EXPECT_EQ(v[0], 50);
  EXPECT_EQ(v[1], 1);
  // A handle the host already has: its first value is left alone, its second set to 1.
  v[0] = 7;
  v[1] = 9;
  ASSERT_EQ(HostCallSelector(&plugin, &doc, filterSelectorParameters, &options, &log), noErr);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], 1);
  // No handle and no memory: -108.
  DisposeHandle(plugin.parameters);
  plugin.parameters = nullptr;
  FaultsFailNthAllocation(1);
  EXPECT_EQ(HostCallSelector(&plugin, &doc, filterSelectorParameters, &options, &log), memFullErr);
  EXPECT_EQ(plugin.parameters, nullptr);
  HostFreeDocument(&doc);
}

TEST_F(PassTest, PrepareAsksForNoBuffer) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2, Grey);
  HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
  HostSessionRecord(s)->bufferSpace = 4096;
  EXPECT_EQ(HostSessionCall(s, filterSelectorPrepare), noErr);
  EXPECT_EQ(HostSessionRecord(s)->bufferSpace, 0);
  HostEndSession(s);
  HostFreeDocument(&doc);
}

// ---- the pass step by step ------------------------------------------------------------------------

// Without the callback, start asks for the first row and returns; each continue stores the row
// the host supplied; after the last the first row is asked again and the operating call comes;
// then the rows go back one by one and the rectangles come back empty.
TEST_F(PassTest, StepByStepWithoutCallback) {
  HostDocument second = MakeDocument(plugInModeGrayScale, 8, 1, 7, 6, Stripes);
  StoreSecondOf(&second);
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 7, 6, Grey);
  doc.filterRect = Rect{1, 2, 4, 6};  // 3 rows of 4 pixels
  options.offerAdvanceState = 0;
  HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
  FilterRecord* fr = HostSessionRecord(s);
  ASSERT_EQ(HostSessionCall(s, filterSelectorPrepare), noErr);
  ASSERT_EQ(HostSessionCall(s, filterSelectorStart), noErr);
  EXPECT_TRUE(RectIs(fr->inRect, 1, 2, 2, 6));
  EXPECT_TRUE(RectIs(fr->outRect, 1, 2, 2, 6));
  EXPECT_EQ(fr->inLoPlane, 0);
  EXPECT_EQ(fr->inHiPlane, 0);
  EXPECT_EQ(G()->state, kPassReading);
  EXPECT_EQ(G()->left, 2);
  EXPECT_EQ(G()->top, 1);
  EXPECT_EQ(G()->maskAnd, 255);
  EXPECT_EQ(GetPtrSize(G()->lineBuffer), 4 + 4 * 1 * 1);

  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(HostSessionFill(s), noErr);
    ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
    const int next = r + 1 < 3 ? r + 1 : 0;  // after the last row the first is asked again
    EXPECT_TRUE(RectIs(fr->inRect, 1 + next, 2, 2 + next, 6)) << r;
  }
  EXPECT_EQ(G()->state, kPassOperating);
  ASSERT_NE(G()->image, nullptr);
  for (int r = 0; r < 3; ++r) {
    uint8_t row[4];
    ASSERT_EQ(GetLine(G()->image, 0, r, 4, row), noErr);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(row[x], Grey(2 + x, 1 + r, 0));
  }

  ASSERT_EQ(HostSessionFill(s), noErr);
  ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);  // operating
  EXPECT_EQ(G()->state, kPassWriting);
  EXPECT_TRUE(RectIs(fr->outRect, 1, 2, 2, 6));
  ASSERT_NE(G()->params, nullptr);

  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(HostSessionFill(s), noErr);
    ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
  }
  EXPECT_EQ(G()->state, kPassReleasing);
  EXPECT_EQ(G()->image, nullptr);
  EXPECT_TRUE(RectIs(fr->inRect, 0, 0, 0, 0));
  EXPECT_TRUE(RectIs(fr->outRect, 0, 0, 0, 0));
  EXPECT_TRUE(RectIs(fr->maskRect, 0, 0, 0, 0));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool inside = y >= 1 && y < 4 && x >= 2 && x < 6;
      // The second image's column c lands on document column 2 + c.
      const uint8_t expected = inside && Stripes(x - 2, 0, 0) == 255 ? 255 : Grey(x, y, 0);
      EXPECT_EQ(*HostDocumentSample(&doc, x, y, 0), expected) << x << "," << y;
    }
  ASSERT_EQ(HostSessionCall(s, filterSelectorFinish), noErr);
  EXPECT_EQ(G()->lineBuffer, nullptr);
  EXPECT_EQ(G()->params, nullptr);
  HostEndSession(s);
  HostFreeDocument(&doc);
  HostFreeDocument(&second);
}

// An operation failure (no second image): the operating call returns the code, leaves the
// rectangles as they were and has already released the working image.
TEST_F(PassTest, OperationFailureReleasesTheImages) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2, Grey);
  options.offerAdvanceState = 0;
  HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
  FilterRecord* fr = HostSessionRecord(s);
  ASSERT_EQ(HostSessionCall(s, filterSelectorStart), noErr);
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(HostSessionFill(s), noErr);
    ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
  }
  ASSERT_EQ(HostSessionFill(s), noErr);
  EXPECT_EQ(HostSessionCall(s, filterSelectorContinue), fnfErr);
  EXPECT_EQ(G()->state, kPassReleasing);
  EXPECT_EQ(G()->image, nullptr);
  EXPECT_TRUE(RectIs(fr->inRect, 0, 0, 1, 3));
  EXPECT_TRUE(RectIs(fr->outRect, 0, 0, 1, 3));
  // A host that calls on: the releasing state empties the rectangles.
  ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
  EXPECT_TRUE(RectIs(fr->inRect, 0, 0, 0, 0));
  ASSERT_EQ(HostSessionCall(s, filterSelectorFinish), noErr);
  HostEndSession(s);
  HostFreeDocument(&doc);
}

// Finish releases what an interrupted pass still holds.
TEST_F(PassTest, FinishReleasesAnInterruptedPass) {
  HostDocument doc = MakeDocument(plugInModeRGBColor, 8, 3, 3, 4, Grey);
  options.offerAdvanceState = 0;
  HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
  ASSERT_EQ(HostSessionCall(s, filterSelectorStart), noErr);
  ASSERT_EQ(HostSessionFill(s), noErr);
  ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
  ASSERT_NE(G()->image, nullptr);
  ASSERT_EQ(HostSessionCall(s, filterSelectorFinish), noErr);
  EXPECT_EQ(G()->image, nullptr);
  EXPECT_EQ(G()->lineBuffer, nullptr);
  HostEndSession(s);
  HostFreeDocument(&doc);
}

// A start without the finish of an interrupted run: the new run releases what the old one held
// (the sanitizer build sees any leak) and runs normally.
TEST_F(PassTest, StartAgainWithoutFinish) {
  HostDocument second = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2, Stripes);
  StoreSecondOf(&second);
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2, Grey);
  options.offerAdvanceState = 0;
  HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
  ASSERT_EQ(HostSessionCall(s, filterSelectorStart), noErr);
  ASSERT_EQ(HostSessionFill(s), noErr);
  ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
  ASSERT_NE(G()->image, nullptr);
  ASSERT_EQ(HostSessionCall(s, filterSelectorStart), noErr);
  EXPECT_EQ(G()->image, nullptr);
  EXPECT_EQ(G()->state, kPassReading);
  for (int step = 0; step < 5; ++step) {  // 2 reading, 1 operating, 2 writing
    ASSERT_EQ(HostSessionFill(s), noErr);
    ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
  }
  EXPECT_EQ(G()->state, kPassReleasing);
  ASSERT_EQ(HostSessionCall(s, filterSelectorFinish), noErr);
  HostEndSession(s);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(*HostDocumentSample(&doc, x, y, 0), Stripes(x, y, 0) == 255 ? 255 : Grey(x, y, 0));
  HostFreeDocument(&doc);
  HostFreeDocument(&second);
}

// The callback disappearing while start loops over it: -128.
AdvanceStateProc gHostAdvance = nullptr;
int gAdvanceCalls = 0;
OSErr VanishingAdvance(FilterRecord* fr) {
  const OSErr err = gHostAdvance(fr);
  if (++gAdvanceCalls == 2) fr->advanceState = nullptr;
  return err;
}

TEST_F(PassTest, AdvanceStateGoneWhileLooping) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 4, Grey);
  HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
  FilterRecord* fr = HostSessionRecord(s);
  gHostAdvance = fr->advanceState;
  gAdvanceCalls = 0;
  fr->advanceState = VanishingAdvance;
  EXPECT_EQ(HostSessionCall(s, filterSelectorStart), userCanceledErr);
  EXPECT_EQ(gAdvanceCalls, 2);
  ASSERT_EQ(HostSessionCall(s, filterSelectorFinish), noErr);
  HostEndSession(s);
  // With no callback at all, one advance-state step is a cancel.
  Globals g;
  std::memset(&g, 0, sizeof(g));
  FilterRecord bare;
  std::memset(&bare, 0, sizeof(bare));
  g.filterRecord = &bare;
  EXPECT_EQ(PhotoshopAdvanceState(&g), userCanceledErr);
  HostFreeDocument(&doc);
}

// ---- what start refuses -----------------------------------------------------------------------------

// Modes the plug-in does not declare, reaching start anyway: refused before anything is made.
TEST_F(PassTest, UndeclaredModesRefusedAtStart) {
  for (int16_t mode : {plugInModeBitmap, plugInModeIndexedColor, plugInModeHSLColor,
                       plugInModeDuotone, int16_t(40)}) {
    HostDocument doc = MakeDocument(mode, 8, 1, 3, 2, Grey);
    HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
    EXPECT_EQ(HostSessionCall(s, filterSelectorStart), filterBadMode) << mode;
    EXPECT_EQ(G()->lineBuffer, nullptr);
    EXPECT_EQ(G()->image, nullptr);
    EXPECT_EQ(G()->state, kPassIdle);
    EXPECT_TRUE(RectIs(HostSessionRecord(s)->inRect, 0, 0, 0, 0));
    ASSERT_EQ(HostSessionCall(s, filterSelectorFinish), noErr);
    HostEndSession(s);
    HostFreeDocument(&doc);
  }
}

// Images with fewer planes than their mode's colours, and Lab and CMYK at 32 bits (no row
// conversion exists there): refused at start, the document untouched.
TEST_F(PassTest, ImagesThePassDoesNotCarryRefusedAtStart) {
  struct Case { int16_t mode, depth, planes; };
  const Case cases[] = {{plugInModeRGBColor, 8, 2}, {plugInModeCMYKColor, 8, 3},
                        {plugInModeLab48, 16, 2},   {plugInModeLabColor, 32, 3},
                        {plugInModeCMYK64, 32, 4}};
  for (const Case& c : cases) {
    HostDocument doc = MakeDocument(c.mode, c.depth, c.planes, 3, 2, Grey);
    const auto before = DocumentBytes(doc);
    HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
    EXPECT_EQ(HostSessionCall(s, filterSelectorStart), filterBadMode) << c.mode << "/" << c.planes;
    EXPECT_EQ(G()->image, nullptr);
    ASSERT_EQ(HostSessionCall(s, filterSelectorFinish), noErr);
    HostEndSession(s);
    EXPECT_EQ(DocumentBytes(doc), before);
    HostFreeDocument(&doc);
  }
}

TEST_F(PassTest, LineBufferOutOfMemory) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2, Grey);
  const auto before = DocumentBytes(doc);
  ASSERT_EQ(HostCallSelector(&plugin, &doc, filterSelectorAbout, &options, &log), noErr);
  options.callParameters = 0;
  FaultsFailNthAllocation(1);  // the first allocation of start is lineBuffer
  EXPECT_EQ(Run(&plugin, &doc), memFullErr);
  EXPECT_EQ(log.failedSelector, filterSelectorStart);
  EXPECT_EQ(G()->state, kPassIdle);
  EXPECT_EQ(G()->image, nullptr);
  EXPECT_EQ(DocumentBytes(doc), before);
  HostFreeDocument(&doc);
}

// ---- failures inside the pass -------------------------------------------------------------------------

// The working image cannot be made (no memory and no file): the first reading call returns the
// code and stores nothing; finish releases the record.
TEST_F(PassTest, WorkingImageCannotBeMade) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2, Grey);
  const auto before = DocumentBytes(doc);
  FaultsFailTemporaryMemory(true);
  FaultsFailNthOpen(1, ioErr);
  EXPECT_EQ(Run(&plugin, &doc), ioErr);
  EXPECT_EQ(log.failedSelector, filterSelectorStart);
  EXPECT_EQ(ProgressOf(log).size(), 0u);
  EXPECT_EQ(G()->image, nullptr);
  EXPECT_EQ(DocumentBytes(doc), before);
  HostFreeDocument(&doc);
}

// Without temporary memory every image works from its file; the run gives the same rows.
TEST_F(PassTest, ImagesInFilesGiveTheSameResult) {
  HostDocument second = MakeDocument(plugInModeRGBColor, 8, 3, 4, 3, Stripes);
  HostDocument doc = MakeDocument(plugInModeRGBColor, 8, 3, 4, 3, Grey);
  HostDocument copy = MakeDocument(plugInModeRGBColor, 8, 3, 4, 3, Grey);
  StoreSecondOf(&second);
  ASSERT_EQ(Run(&plugin, &copy), noErr);
  FaultsFailTemporaryMemory(true);
  StoreSecondOf(&second);
  ASSERT_EQ(Run(&plugin, &doc), noErr);
  EXPECT_EQ(DocumentBytes(doc), DocumentBytes(copy));
  EXPECT_NE(DocumentBytes(doc), DocumentBytes(second));
  for (HostDocument* d : {&second, &doc, &copy}) HostFreeDocument(d);
}

// A row that cannot be stored (the working image in a file, the disk full): the reading call
// returns -34 instead of going on with a lost row.
TEST_F(PassTest, RowThatCannotBeStoredIsReported) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 3, 2, Grey);
  const auto before = DocumentBytes(doc);
  FaultsFailTemporaryMemory(true);
  // Making the file image writes its header, its header again and its zeroed rows; the next
  // write is the first row.
  FaultsFailNthWrite(4);
  EXPECT_EQ(Run(&plugin, &doc), dskFulErr);
  EXPECT_EQ(log.failedSelector, filterSelectorStart);
  EXPECT_EQ(ProgressOf(log).size(), 0u);
  EXPECT_EQ(DocumentBytes(doc), before);
  HostFreeDocument(&doc);
}

// A multichannel pass still calls GetParameters, and its failure ends the pass with its code;
// without the failure the rows go back unchanged. The settings block failing ends it too.
TEST_F(PassTest, MultichannelParametersAndSettingsFailures) {
  for (int64_t failing : {int64_t(0), int64_t(1), int64_t(2)}) {
    HostDocument doc = MakeDocument(plugInModeMultichannel, 8, 2, 3, 2, Grey);
    const auto before = DocumentBytes(doc);
    options.offerAdvanceState = 0;
    HostSession* s = HostBeginSession(&plugin, &doc, &options, &log);
    ASSERT_EQ(HostSessionCall(s, filterSelectorStart), noErr);
    for (int r = 0; r < 2; ++r) {
      ASSERT_EQ(HostSessionFill(s), noErr);
      ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
    }
    ASSERT_EQ(HostSessionFill(s), noErr);
    // The operating call's allocations: the settings block, then the parameter block.
    if (failing) FaultsFailNthAllocation(failing);
    const OSErr err = HostSessionCall(s, filterSelectorContinue);
    FaultsReset();
    EXPECT_EQ(err, failing ? memFullErr : noErr) << failing;
    EXPECT_EQ(G()->state, failing ? kPassReleasing : kPassWriting);
    EXPECT_EQ(G()->image == nullptr, failing != 0);
    EXPECT_EQ(G()->params != nullptr, failing == 0);
    while (err == noErr && G()->state == kPassWriting) {
      ASSERT_EQ(HostSessionFill(s), noErr);
      ASSERT_EQ(HostSessionCall(s, filterSelectorContinue), noErr);
    }
    ASSERT_EQ(HostSessionCall(s, filterSelectorFinish), noErr);
    HostEndSession(s);
    EXPECT_EQ(DocumentBytes(doc), before);
    HostFreeDocument(&doc);
  }
}

// The pass hands the operation the record of the build: another code and flags act through it.
TEST_F(PassTest, OtherCodesThroughThePass) {
  HostDocument second = MakeDocument(plugInModeGrayScale, 8, 1, 4, 1, Stripes);  // 0 255 0 255
  StoreSecondOf(&second);
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 4, 1, [](int x, int, int) {
    return uint8_t(x < 2 ? 255 : 30);  // 255 255 30 30
  });
  const BooleanParams andNot{kBooleanAnd, 0, 0, 1};  // AND, then the result inverted
  SetBooleanBuildParams(&andNot);
  ASSERT_EQ(Run(&plugin, &doc), noErr);
  // AND: 0 255 0 0; inverted: 255 0 255 255.
  EXPECT_EQ(DocumentBytes(doc), (std::vector<uint8_t>{255, 0, 255, 255}));
  HostFreeDocument(&doc);
  HostFreeDocument(&second);
}

}  // namespace
