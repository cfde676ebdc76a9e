// Memory stand-ins: zero-filled blocks, handle resizing, temporary memory, its budget and the
// fault switches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/faults.h"
#include "platform/memory.h"

namespace {

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { FaultsReset(); }
  void TearDown() override { FaultsReset(); }
};

bool AllZero(const char* p, Size n) {
  for (Size i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST_F(MemoryTest, BlocksAndHandlesAreZeroFilledAndSized) {
  Ptr p = NewPtr(1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetPtrSize(p), 1000);
  EXPECT_TRUE(AllZero(p, 1000));
  DisposePtr(p);

  Handle h = NewHandleClear(64);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(*h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 64);
  EXPECT_TRUE(AllZero(*h, 64));
  std::memset(*h, 0x5A, 64);
  ASSERT_EQ(SetHandleSize(h, 200), noErr);
  EXPECT_EQ(GetHandleSize(h), 200);
  EXPECT_EQ((*h)[63], 0x5A);
  EXPECT_TRUE(AllZero(*h + 64, 136));
  ASSERT_EQ(SetHandleSize(h, 10), noErr);
  EXPECT_EQ(GetHandleSize(h), 10);
  HLock(h);
  EXPECT_TRUE(HIsLocked(h));
  HUnlock(h);
  EXPECT_FALSE(HIsLocked(h));
  DisposeHandle(h);
  DisposePtr(nullptr);
  DisposeHandle(nullptr);
}

TEST_F(MemoryTest, NthAllocationFailsOnceAndNegativeSizesFail) {
  FaultsFailNthAllocation(2);
  Ptr a = NewPtr(8);
  EXPECT_NE(a, nullptr);
  Handle b = NewHandle(8);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  Ptr c = NewPtr(8);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(MemError(), noErr);
  DisposePtr(a);
  DisposePtr(c);
  EXPECT_EQ(NewPtr(-1), nullptr);
}

TEST_F(MemoryTest, TemporaryMemoryFailsOnlyWhenSwitched) {
  OSErr err = 1;
  Handle h = TempNewHandle(100, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, noErr);
  DisposeHandle(h);
  FaultsFailTemporaryMemory(true);
  EXPECT_EQ(TempNewHandle(100, &err), nullptr);
  EXPECT_EQ(err, memFullErr);
  Ptr ordinary = NewPtr(100);  // ordinary memory still works
  EXPECT_NE(ordinary, nullptr);
  DisposePtr(ordinary);
}

TEST_F(MemoryTest, TheBudgetIsWhatTheLimitLeavesElseWhatTheMachineHas) {
  // Without a limit: what the machine has available, less an eighth, and never more than it has.
  SetTempMemoryLimit(0);
  const Size machine = TempMemoryAvailable();
  EXPECT_GT(machine, Size(0));
  EXPECT_LT(machine, Size(sysconf(_SC_PHYS_PAGES)) * Size(sysconf(_SC_PAGE_SIZE)));
  // With a limit: what it leaves beside the temporary memory in use.
  SetTempMemoryLimit(Size(1) << 20);
  EXPECT_EQ(TempMemoryAvailable(), Size(1) << 20);
  OSErr err = 1;
  Handle h = TempNewHandle(Size(300) << 10, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TempMemoryAvailable(), (Size(1) << 20) - (Size(300) << 10));
  Handle more = TempNewHandle(Size(800) << 10, &err);   // beyond what is left
  EXPECT_EQ(more, nullptr);
  DisposeHandle(h);
  EXPECT_EQ(TempMemoryAvailable(), Size(1) << 20);
  // Temporary memory that fails leaves no budget.
  FaultsFailTemporaryMemory(true);
  EXPECT_EQ(TempMemoryAvailable(), Size(0));
  SetTempMemoryLimit(0);
}

TEST_F(MemoryTest, BlockMoveHandlesOverlap) {
  char buf[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  BlockMove(buf, buf + 2, 6);
  const char expect[10] = {0, 1, 0, 1, 2, 3, 4, 5, 8, 9};
  EXPECT_EQ(std::memcmp(buf, expect, 10), 0);
  BlockMove(buf, buf, 0);
  BlockMove(buf, buf + 1, -5);  // nothing moves
  EXPECT_EQ(std::memcmp(buf, expect, 10), 0);
}

}  // namespace

namespace {

// Large blocks are mapped and kept for reuse when disposed: a reused block must still arrive
// zero-filled, and resizing one keeps its bytes.
TEST(LargeBlocks, ReusedBlocksAreZeroFilledAndResizingKeepsTheBytes) {
  const Size big = Size(9) << 20;
  for (int round = 0; round < 3; ++round) {
    Handle h = NewHandleClear(big + round);
    ASSERT_NE(h, nullptr);
    for (Size i = 0; i < big + round; i += 4093) ASSERT_EQ((*h)[i], 0) << round << " at " << i;
    ASSERT_EQ((*h)[big + round - 1], 0);
    std::memset(*h, 0xA5, size_t(big + round));
    DisposeHandle(h);
  }
  Handle h = NewHandle(big);
  (*h)[0] = 1;
  (*h)[big - 1] = 2;
  ASSERT_EQ(SetHandleSize(h, 2 * big), noErr);
  EXPECT_EQ((*h)[0], 1);
  EXPECT_EQ((*h)[big - 1], 2);
  EXPECT_EQ((*h)[2 * big - 1], 0);
  ASSERT_EQ(SetHandleSize(h, 1000), noErr);
  EXPECT_EQ((*h)[0], 1);
  EXPECT_EQ(GetHandleSize(h), 1000);
  DisposeHandle(h);
}

// Large blocks start on a 2 MiB boundary (where huge pages can back them) in the builds that map
// them, the trimmed mapping keeps every byte of the block, and blocks made side by side never
// share a byte.
TEST(LargeBlocks, MappedBlocksStartOnHugePageBoundariesAndKeepEveryByte) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kMapped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr bool kMapped = false;
#else
  constexpr bool kMapped = true;
#endif
#else
  constexpr bool kMapped = true;
#endif
  const Size sizes[] = {Size(4) << 20, (Size(6) << 20) + 1, (Size(2) << 20) * 3 - 7};
  std::vector<Handle> held;
  for (Size size : sizes) {
    Handle h = NewHandleClear(size);
    ASSERT_NE(h, nullptr);
    if (kMapped) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(*h) % (uintptr_t(2) << 20), 0u) << size;
    }
    std::memset(*h, int(held.size() + 1), size_t(size));
    held.push_back(h);
  }
  for (size_t i = 0; i < held.size(); ++i) {
    const Size size = GetHandleSize(held[i]);
    for (Size at : {Size(0), size / 2, size - 1}) ASSERT_EQ((*held[i])[at], char(i + 1)) << i;
  }
  for (Handle h : held) DisposeHandle(h);
}

}  // namespace
