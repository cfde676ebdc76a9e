// The host driver with a small fake plug-in linked into the test: the rectangles it fills (rows
// of a sub-rectangle, some planes only, the mask), both ways of driving a pass, the data slot and
// parameters handle kept between runs, progress and cancel, the refusal of undeclared modes
// before any call, requests out of bounds; and the loader on real and unreal libraries.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "boolean/boolean.h"
#include "host/host_driver.h"
#include "host/host_test_kit.h"
#include "platform/memory.h"

namespace {

// ---- the fake plug-in: inverts the requested planes of every row of the filter rectangle -------
struct Fake {
  int16_t lo = -1, hi = -1;     // planes to ask for; -1: all
  bool askMask = false;
  bool pollAbort = false;       // poll before each row; a cancel ends the pass with -128
  bool runaway = false;         // never empties the rectangles
  bool outside = false;         // asks for a row below the document
  bool scribble = false;        // after writing the output, overwrites its input with 0xAA
  int32_t inChangedByOut = 0;   // rows whose input changed when the output was written
  int32_t outChangedByIn = 0;   // rows whose output changed when the input was overwritten
  int32_t row = 0;
  std::vector<std::vector<uint8_t>> inRows, maskRows;
  std::vector<Handle> parametersSeen;
};
Fake gFake;

void AskRow(FilterRecord* fr, int32_t row) {
  Rect r = fr->filterRect;
  r.top = int16_t(r.top + row);
  r.bottom = int16_t(r.top + 1);
  if (gFake.outside) {
    r.top = int16_t(fr->filterRect.bottom + 5);
    r.bottom = int16_t(r.top + 1);
  }
  fr->inRect = fr->outRect = r;
  if (gFake.askMask) fr->maskRect = r;
}

OSErr FakeStep(FilterRecord* fr) {
  const int32_t rows = fr->filterRect.bottom - fr->filterRect.top;
  const int32_t cols = fr->filterRect.right - fr->filterRect.left;
  const int32_t np = fr->inHiPlane - fr->inLoPlane + 1;
  const int32_t n = cols * np * (fr->depth / 8);  // bytes of the row
  if (gFake.pollAbort && fr->abortProc(fr)) return userCanceledErr;
  auto* in = static_cast<uint8_t*>(fr->inData);
  gFake.inRows.emplace_back(in, in + n);
  if (fr->maskData) {
    const auto* m = static_cast<const uint8_t*>(fr->maskData);
    gFake.maskRows.emplace_back(m, m + cols);
  }
  auto* out = static_cast<uint8_t*>(fr->outData);
  for (int32_t i = 0; i < n; ++i) out[i] = uint8_t(255 - in[i]);
  if (gFake.scribble) {
    if (std::memcmp(in, gFake.inRows.back().data(), size_t(n)) != 0) ++gFake.inChangedByOut;
    std::memset(in, 0xAA, size_t(n));
    for (int32_t i = 0; i < n; ++i)
      if (out[i] != uint8_t(255 - gFake.inRows.back()[i])) {
        ++gFake.outChangedByIn;
        break;
      }
  }
  fr->progressProc(fr, gFake.row, rows);
  ++gFake.row;
  if (gFake.row < rows || gFake.runaway) {
    AskRow(fr, gFake.runaway ? 0 : gFake.row);
  } else {
    std::memset(&fr->inRect, 0, sizeof(Rect));
    std::memset(&fr->outRect, 0, sizeof(Rect));
    std::memset(&fr->maskRect, 0, sizeof(Rect));
  }
  return noErr;
}

void FakeEntry(int16_t selector, FilterRecord* fr, intptr_t* data, int16_t* result) {
  *result = noErr;
  if (*data == 0) *data = reinterpret_cast<intptr_t>(NewHandle(sizeof(int32_t)));
  auto* starts = reinterpret_cast<int32_t*>(*reinterpret_cast<Handle>(*data));
  switch (selector) {
    case filterSelectorParameters:
      if (!fr->parameters) fr->parameters = NewHandle(4);
      gFake.parametersSeen.push_back(fr->parameters);
      break;
    case filterSelectorStart: {
      ++*starts;
      gFake.row = 0;
      fr->inLoPlane = fr->outLoPlane = gFake.lo < 0 ? int16_t(0) : gFake.lo;
      fr->inHiPlane = fr->outHiPlane = gFake.hi < 0 ? int16_t(fr->planes - 1) : gFake.hi;
      AskRow(fr, 0);
      if (!fr->advanceState) break;
      for (;;) {
        OSErr err = fr->advanceState(fr);
        if (err == noErr) err = FakeStep(fr);
        if (err != noErr) {
          *result = err;
          break;
        }
        if (fr->inRect.bottom == 0 && fr->outRect.bottom == 0) break;
      }
      break;
    }
    case filterSelectorContinue:
      *result = FakeStep(fr);
      break;
    default:
      break;
  }
}

const PluginProperties kFakeProperties = {"fake", "tests", PlugInModeBit(plugInModeRGBColor) |
                                                               PlugInModeBit(plugInModeGrayScale) |
                                                               PlugInModeBit(plugInModeGray16),
                                          0, "1", kPluginKindOther, 0};

class DriverTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    gFake = Fake();
    HostAttachPlugin(FakeEntry, &kFakeProperties, &plugin);
  }
  void TearDown() override {
    HostUnloadPlugin(&plugin);
    HostRunTest::TearDown();
  }
  HostPlugin plugin;
};

uint8_t Sample(int x, int y, int p) { return uint8_t(10 * y + 3 * x + p); }

// Rows of a sub-rectangle come in with all planes interleaved and go back into the document;
// with the callback the plug-in drives, without it the driver calls continue per row.
TEST_F(DriverTest, SubRectangleRowsBothWays) {
  for (uint8_t callback : {1, 0}) {
    gFake = Fake();
    HostDocument doc = MakeDocument(plugInModeRGBColor, 8, 3, 5, 4, Sample);
    doc.filterRect = Rect{1, 1, 3, 4};  // rows 1..2, columns 1..3
    options.offerAdvanceState = callback;
    ASSERT_EQ(Run(&plugin, &doc), noErr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        for (int p = 0; p < 3; ++p) {
          const bool inside = y >= 1 && y < 3 && x >= 1 && x < 4;
          EXPECT_EQ(*HostDocumentSample(&doc, x, y, p), inside ? 255 - Sample(x, y, p) : Sample(x, y, p));
        }
    ASSERT_EQ(gFake.inRows.size(), 2u);
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 9; ++i) EXPECT_EQ(gFake.inRows[r][i], Sample(1 + i / 3, 1 + r, i % 3));
    EXPECT_EQ(log.advanceCalls, callback ? 2 : 0);
    EXPECT_EQ(log.selectorCalls[filterSelectorContinue], callback ? 0 : 2);
    EXPECT_EQ(log.selectorCalls[filterSelectorFinish], 1);
    EXPECT_EQ(log.failedSelector, -1);
    HostFreeDocument(&doc);
  }
}

// The input and the output of the same rows are separate memory whatever the rectangle, planes
// or depth: writing the output leaves the input as the document was, a plug-in's changes to its
// input never reach the document nor its output, and every row the plug-in sees is the
// document's (rectangles that end at the document's last row and column included).
TEST_F(DriverTest, InputAndOutputOfTheSameRowsAreSeparate) {
  struct Case { int16_t mode, depth, planes, lo, hi; Rect rect; };
  const Case cases[] = {
      {plugInModeRGBColor, 8, 3, -1, -1, Rect{0, 0, 0, 0}},     // the whole document
      {plugInModeRGBColor, 8, 3, -1, -1, Rect{2, 1, 5, 6}},     // down to the last row and column
      {plugInModeRGBColor, 8, 5, -1, -1, Rect{1, 2, 5, 5}},     // two extra planes
      {plugInModeRGBColor, 8, 5, 1, 3, Rect{1, 2, 5, 5}},       // some planes only
      {plugInModeGray16, 16, 1, -1, -1, Rect{3, 1, 5, 4}},      // 16 bits, the bottom rows
  };
  for (const Case& c : cases)
    for (uint8_t callback : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "planes " << c.planes << " depth " << c.depth
                                      << " top " << c.rect.top << " callback " << int(callback));
      gFake = Fake();
      gFake.scribble = true;
      gFake.lo = c.lo;
      gFake.hi = c.hi;
      const int bps = c.depth / 8;
      HostDocument doc = MakeDocumentOf(c.mode, c.depth, c.planes, 6, 5, [](int x, int y, int p) {
        return double(40 * y + 7 * x + 3 * p + 1);
      });
      doc.filterRect = c.rect;
      const Rect r = c.rect.bottom ? c.rect : Rect{0, 0, 5, 6};
      const std::vector<uint8_t> before = DocumentBytes(doc);
      options.offerAdvanceState = callback;
      ASSERT_EQ(Run(&plugin, &doc), noErr);
      EXPECT_EQ(gFake.inChangedByOut, 0);
      EXPECT_EQ(gFake.outChangedByIn, 0);
      const int lo = c.lo < 0 ? 0 : c.lo, hi = c.hi < 0 ? c.planes - 1 : c.hi;
      ASSERT_EQ(gFake.inRows.size(), size_t(r.bottom - r.top));
      const std::vector<uint8_t> after = DocumentBytes(doc);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
          for (int p = 0; p < c.planes; ++p)
            for (int b = 0; b < bps; ++b) {
              const size_t at = (size_t(y) * 6 * c.planes + size_t(x) * c.planes + p) * bps + b;
              const bool filtered = y >= r.top && y < r.bottom && x >= r.left && x < r.right &&
                                    p >= lo && p <= hi;
              ASSERT_EQ(after[at], filtered ? uint8_t(255 - before[at]) : before[at])
                  << x << "," << y << " plane " << p;
              if (filtered) {
                const size_t seen = ((size_t(x - r.left) * (hi - lo + 1)) + (p - lo)) * bps + b;
                ASSERT_EQ(gFake.inRows[size_t(y - r.top)][seen], before[at]);
              }
            }
      HostFreeDocument(&doc);
    }
}

// A request for plane 1 only: that plane goes in packed, comes back, and no other plane moves.
TEST_F(DriverTest, SomePlanesOnly) {
  for (uint8_t callback : {1, 0}) {
    gFake = Fake();
    gFake.lo = gFake.hi = 1;
    HostDocument doc = MakeDocument(plugInModeRGBColor, 8, 3, 3, 2, Sample);
    options.offerAdvanceState = callback;
    ASSERT_EQ(Run(&plugin, &doc), noErr);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int p = 0; p < 3; ++p)
          EXPECT_EQ(*HostDocumentSample(&doc, x, y, p), p == 1 ? 255 - Sample(x, y, p) : Sample(x, y, p));
    ASSERT_EQ(gFake.inRows.size(), 2u);
    EXPECT_EQ(gFake.inRows[1], (std::vector<uint8_t>{Sample(0, 1, 1), Sample(1, 1, 1), Sample(2, 1, 1)}));
    HostFreeDocument(&doc);
  }
}

TEST_F(DriverTest, MaskRowsComeFromTheDocument) {
  gFake.askMask = true;
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 4, 3, Sample);
  ASSERT_EQ(HostAddDocumentMask(&doc), noErr);
  for (int i = 0; i < 12; ++i) doc.mask[i] = uint8_t(20 * i);
  doc.filterRect = Rect{1, 2, 3, 4};
  ASSERT_EQ(Run(&plugin, &doc), noErr);
  ASSERT_EQ(gFake.maskRows.size(), 2u);
  EXPECT_EQ(gFake.maskRows[0], (std::vector<uint8_t>{120, 140}));
  EXPECT_EQ(gFake.maskRows[1], (std::vector<uint8_t>{200, 220}));
  HostFreeDocument(&doc);
}

// A document with extra planes: every row carries the colour planes then the extra planes,
// interleaved, and the mask rows come with them; the driver refuses a document with fewer
// planes than its mode's colours before any call.
TEST_F(DriverTest, ExtraPlanesAndMaskTravelWithTheRows) {
  gFake.askMask = true;
  HostDocument doc = MakeDocument(plugInModeRGBColor, 8, 5, 3, 2, Sample);
  EXPECT_EQ(HostDocumentExtraPlanes(&doc), 2);
  ASSERT_EQ(HostAddDocumentMask(&doc), noErr);
  for (int i = 0; i < 6; ++i) doc.mask[i] = uint8_t(100 + i);
  ASSERT_EQ(Run(&plugin, &doc), noErr);
  ASSERT_EQ(gFake.inRows.size(), 2u);
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 15; ++i) EXPECT_EQ(gFake.inRows[r][i], Sample(i / 5, r, i % 5)) << r << ":" << i;
  ASSERT_EQ(gFake.maskRows.size(), 2u);
  EXPECT_EQ(gFake.maskRows[1], (std::vector<uint8_t>{103, 104, 105}));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int p = 0; p < 5; ++p) EXPECT_EQ(*HostDocumentSample(&doc, x, y, p), 255 - Sample(x, y, p));
  HostFreeDocument(&doc);

  HostDocument thin = MakeDocument(plugInModeRGBColor, 8, 2, 3, 2, Sample);
  EXPECT_EQ(Run(&plugin, &thin), filterBadMode);
  for (int s = 0; s < 6; ++s) EXPECT_EQ(log.selectorCalls[s], 0);
  HostFreeDocument(&thin);
}

// Samples as numbers at every depth; colour and extra planes of the modes.
TEST(HostDocuments, SamplesAndPlanes) {
  struct Case { int16_t mode, depth, planes; double in, out; };
  const Case cases[] = {{plugInModeGrayScale, 8, 2, 300.7, 255},  {plugInModeGrayScale, 8, 2, -4, 0},
                        {plugInModeGrayScale, 8, 2, 17.9, 17},    {plugInModeGray16, 16, 2, 32768.5, 32768},
                        {plugInModeGray16, 16, 2, 70000, 65535},  {plugInModeGray32, 32, 2, 0.1, double(0.1f)},
                        {plugInModeGray32, 32, 2, -2.5, -2.5}};
  for (const Case& c : cases) {
    HostDocument doc;
    ASSERT_EQ(HostMakeDocument(c.mode, c.depth, c.planes, 2, 2, &doc), noErr);
    HostSetSample(&doc, 1, 1, 1, c.in);
    EXPECT_EQ(HostGetSample(&doc, 1, 1, 1), c.out) << c.depth << " " << c.in;
    EXPECT_EQ(HostGetSample(&doc, 1, 1, 0), 0.0);
    EXPECT_EQ(HostGetSample(&doc, 0, 1, 1), 0.0);
    HostFreeDocument(&doc);
  }
  EXPECT_EQ(HostModeColourPlanes(plugInModeGray16), 1);
  EXPECT_EQ(HostModeColourPlanes(plugInModeLabColor), 3);
  EXPECT_EQ(HostModeColourPlanes(plugInModeCMYK64), 4);
  EXPECT_EQ(HostModeColourPlanes(plugInModeMultichannel), 0);
  EXPECT_EQ(HostModeColourPlanes(plugInModeIndexedColor), 0);
  HostDocument cmyk;
  ASSERT_EQ(HostMakeDocument(plugInModeCMYKColor, 8, 6, 1, 1, &cmyk), noErr);
  EXPECT_EQ(HostDocumentExtraPlanes(&cmyk), 2);
  cmyk.imageMode = plugInModeMultichannel;
  EXPECT_EQ(HostDocumentExtraPlanes(&cmyk), 0);
  HostFreeDocument(&cmyk);
}

// Progress calls are recorded in order; the abort poll answers 1 from poll N + 1 on.
TEST_F(DriverTest, ProgressAndCancelAfterPolls) {
  gFake.pollAbort = true;
  options.cancelAfterPolls = 2;
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 5, Sample);
  EXPECT_EQ(Run(&plugin, &doc), userCanceledErr);
  EXPECT_EQ(log.failedSelector, filterSelectorStart);
  EXPECT_EQ(log.abortPolls, 3);
  EXPECT_EQ(ProgressOf(log), (std::vector<std::pair<int32_t, int32_t>>{{0, 5}, {1, 5}}));
  EXPECT_EQ(log.selectorCalls[filterSelectorFinish], 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(*HostDocumentSample(&doc, x, y, 0), y < 2 ? 255 - Sample(x, y, 0) : Sample(x, y, 0));
  HostFreeDocument(&doc);
}

// The data slot and the parameters handle live from one run to the next.
TEST_F(DriverTest, SlotAndParametersKeptBetweenRuns) {
  HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 2, Sample);
  ASSERT_EQ(Run(&plugin, &doc), noErr);
  ASSERT_EQ(Run(&plugin, &doc), noErr);
  ASSERT_EQ(gFake.parametersSeen.size(), 2u);
  EXPECT_EQ(gFake.parametersSeen[0], gFake.parametersSeen[1]);
  EXPECT_EQ(plugin.parameters, gFake.parametersSeen[0]);
  ASSERT_NE(plugin.data, 0);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(*reinterpret_cast<Handle>(plugin.data)), 2);
  HostFreeDocument(&doc);
}

// A mode the plug-in does not declare, or a depth that is not the mode's: refused, no call made.
TEST_F(DriverTest, UndeclaredModeOrDepthRefusedBeforeAnyCall) {
  struct Case { int16_t mode, depth, planes; };
  const Case cases[] = {{plugInModeCMYKColor, 8, 4}, {plugInModeRGB48, 16, 3},
                        {plugInModeGrayScale, 16, 1}, {plugInModeIndexedColor, 8, 1}};
  for (const Case& c : cases) {
    HostDocument doc = MakeDocument(c.mode, c.depth, c.planes, 2, 2);
    EXPECT_EQ(Run(&plugin, &doc), filterBadMode) << c.mode;
    for (int s = 0; s < 6; ++s) EXPECT_EQ(log.selectorCalls[s], 0);
    HostFreeDocument(&doc);
  }
}

// A request outside the document, or a plug-in that never stops asking: -30100, and finish.
TEST_F(DriverTest, RequestsOutOfBoundsAndRunawayPasses) {
  for (uint8_t callback : {1, 0}) {
    for (int which = 0; which < 2; ++which) {
      gFake = Fake();
      (which ? gFake.runaway : gFake.outside) = true;
      HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 3, Sample);
      options.offerAdvanceState = callback;
      EXPECT_EQ(Run(&plugin, &doc), filterBadParameters) << int(callback) << which;
      EXPECT_EQ(log.selectorCalls[filterSelectorFinish], 1);
      HostFreeDocument(&doc);
    }
  }
}

// ---- the loader -------------------------------------------------------------------------------------
// The defined global symbols of a shared library's dynamic symbol table.
std::set<std::string> ExportedSymbols(const char* path) {
  std::set<std::string> names;
  const auto bytes = ReadFileBytes(path);
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return names;
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const char* strtab = reinterpret_cast<const char*>(bytes.data() + sh[sh[i].sh_link].sh_offset);
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sh[i].sh_offset);
    for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
      const int bind = ELF64_ST_BIND(sym[k].st_info);
      if (sym[k].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK) && sym[k].st_name)
        names.insert(strtab + sym[k].st_name);
    }
  }
  return names;
}

// Besides its entry and properties a plug-in exports only its own fault switches, for test
// hosts; no platform or toolkit name leaks out to mix with a host's own copy.
TEST(PluginLoader, EachPluginExportsOnlyItsEntryPropertiesAndFaultSwitches) {
  const std::set<std::string> expected = {"PluginMain", "PluginProperties", "PluginPlatformFaults"};
  for (const char* path : {MASKKIT_PLUGIN_OVERLAY, MASKKIT_PLUGIN_STORE, MASKKIT_PLUGIN_DISCARD})
    EXPECT_EQ(ExportedSymbols(path), expected) << path;
  // The reader sees what a library does export.
  EXPECT_EQ(ExportedSymbols(MASKKIT_NOT_A_PLUGIN).count("NotAPluginEntry"), 1u);
}

TEST(PluginLoader, FindsEntryAndPropertiesOfEachMember) {
  struct Member { const char* path; const char* name; int16_t code; };
  const Member members[] = {{MASKKIT_PLUGIN_OVERLAY, "Overlay second image", kBooleanOverlay},
                            {MASKKIT_PLUGIN_STORE, "Store second image", kBooleanStore},
                            {MASKKIT_PLUGIN_DISCARD, "Discard second image", kBooleanDiscard}};
  for (const Member& m : members) {
    HostPlugin plugin;
    ASSERT_EQ(HostLoadPlugin(m.path, &plugin), noErr) << HostLoadError();
    ASSERT_NE(plugin.entry, nullptr);
    ASSERT_NE(plugin.properties, nullptr);
    EXPECT_STREQ(plugin.properties->name, m.name);
    EXPECT_STREQ(plugin.properties->category, "maskkit");
    EXPECT_EQ(plugin.properties->operationCode, m.code);
    EXPECT_EQ(plugin.properties->supportedModes, kBooleanSupportedModes);
    HostUnloadPlugin(&plugin);
    EXPECT_EQ(plugin.library, nullptr);
  }
}

TEST(PluginLoader, RefusesWhatIsNotAPlugin) {
  HostPlugin plugin;
  EXPECT_EQ(HostLoadPlugin("/nonexistent/overlay.so", &plugin), fnfErr);
  EXPECT_EQ(HostLoadPlugin(MASKKIT_NOT_A_PLUGIN, &plugin), resNotFound);
  EXPECT_NE(std::string(HostLoadError()).find("PluginMain"), std::string::npos);
  const std::string dir = MakeTempDir("loader");
  const std::string text = dir + "/text.so";
  ASSERT_TRUE(WriteFileBytes(text, {'n', 'o', 't', ' ', 'E', 'L', 'F'}));
  EXPECT_EQ(HostLoadPlugin(text.c_str(), &plugin), ioErr);
  EXPECT_EQ(plugin.entry, nullptr);
  RemoveTree(dir);
}

}  // namespace
