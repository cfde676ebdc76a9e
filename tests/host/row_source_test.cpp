// Documents whose rows the host keeps outside memory: a run of the built plug-ins over a row
// source gives the same bytes as over the same document in memory, at 8 and 16 bits, grey and
// RGB with an extra plane, with and without a memory budget that sends the working images to
// their files; a host that cannot store a row ends the run with its code.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_driver.h"
#include "host/host_test_kit.h"

namespace {

using RowSourceTest = LoadedPluginsTest;

// The host's side: rows read from `source` and written to `result`, with a count of the calls.
struct KeptRows {
  const std::vector<uint8_t>* source;
  std::vector<uint8_t> result;
  int32_t rowBytes;
  int32_t fetches = 0;
  int32_t stores = 0;
  int32_t failStoreAt = -1;  // the store call that fails (from 0); -1: none
};

OSErr FetchKept(void* context, int32_t top, int32_t count, uint8_t, uint8_t* rows) {
  auto* k = static_cast<KeptRows*>(context);
  ++k->fetches;
  std::memcpy(rows, k->source->data() + size_t(top) * size_t(k->rowBytes), size_t(count) * size_t(k->rowBytes));
  return noErr;
}

OSErr StoreKept(void* context, int32_t top, int32_t count, const uint8_t* rows) {
  auto* k = static_cast<KeptRows*>(context);
  if (k->stores++ == k->failStoreAt) return ioErr;
  std::memcpy(k->result.data() + size_t(top) * size_t(k->rowBytes), rows, size_t(count) * size_t(k->rowBytes));
  return noErr;
}

uint8_t Mark(int x, int y, int) { return (x * 7 + y * 3) % 5 == 0 ? 255 : 0; }
double Picture(int x, int y, int p) { return double((x * 37 + y * 11 + p * 101) % 250); }

struct Case {
  int16_t mode;
  int16_t depth;
  int16_t planes;
};

TEST_F(RowSourceTest, SameBytesAsInMemoryWithAndWithoutABudget) {
  const Case cases[] = {{plugInModeGrayScale, 8, 1}, {plugInModeRGBColor, 8, 4},
                        {plugInModeGray16, 16, 1}, {plugInModeRGB48, 16, 3}};
  const int16_t W = 40, H = 23;
  HostDocument mark = MakeDocument(plugInModeGrayScale, 8, 1, W, H, Mark);
  ASSERT_EQ(Run(&store, &mark), noErr);
  for (const Case& c : cases) {
    HostDocument inMemory = MakeDocumentOf(c.mode, c.depth, c.planes, W, H, Picture);
    const std::vector<uint8_t> original = DocumentBytes(inMemory);
    ASSERT_EQ(Run(&overlay, &inMemory), noErr);
    const std::vector<uint8_t> expected = DocumentBytes(inMemory);
    ASSERT_NE(expected, original);  // the mark sets something

    for (int64_t budget : {int64_t(0), int64_t(64)}) {
      KeptRows kept{&original, std::vector<uint8_t>(original.size(), 0xA5), inMemory.rowBytes};
      HostRowSource source{FetchKept, StoreKept, &kept};
      HostDocument doc = inMemory;
      doc.pixels = nullptr;
      doc.rows = &source;
      options.maxSpace = budget;
      ASSERT_EQ(Run(&overlay, &doc), noErr) << c.mode << " budget " << budget;
      EXPECT_EQ(kept.result, expected) << c.mode << " budget " << budget;
    }
    options.maxSpace = 0;
    HostFreeDocument(&inMemory);
  }
  HostFreeDocument(&mark);
}

TEST_F(RowSourceTest, AFailedStoreEndsTheRunWithItsCode) {
  const int16_t W = 9, H = 6;
  HostDocument mark = MakeDocument(plugInModeGrayScale, 8, 1, W, H, Mark);
  ASSERT_EQ(Run(&store, &mark), noErr);
  const std::vector<uint8_t> original = DocumentBytes(mark);
  for (uint8_t callback : {1, 0}) {
    options.offerAdvanceState = callback;
    KeptRows kept{&original, std::vector<uint8_t>(original.size(), 0), mark.rowBytes};
    kept.failStoreAt = 2;
    HostRowSource source{FetchKept, StoreKept, &kept};
    HostDocument doc = mark;
    doc.pixels = nullptr;
    doc.rows = &source;
    EXPECT_EQ(Run(&overlay, &doc), ioErr) << int(callback);
    EXPECT_EQ(log.selectorCalls[filterSelectorFinish], 1);
    EXPECT_LE(kept.stores, 3);  // nothing stored after the failure
  }
  HostFreeDocument(&mark);
}

}  // namespace
