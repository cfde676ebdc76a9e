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

namespace {

// First touches on threads change no byte: a block prefaulted keeps what it held; one written
// while its first touch goes on holds exactly what was written (the threads never write); a
// large handle (whose first touch runs on threads from its making) written at once and then
// resized or disposed keeps its bytes and ends its threads first. Pages handed back read as zero,
// the bytes outside their whole pages kept. Odd lengths and starts, and the small ranges the
// calls leave alone, are among the cases.
TEST(FirstTouch, ThreadsNeverChangeABlocksBytes) {
  const size_t n = (size_t(37) << 20) + 12345;
  std::vector<uint8_t> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = uint8_t(i * 31 + 7);
  PrefaultMemory(a.data() + 3, n - 3, 4);
  for (size_t i = 0; i < n; i += 997) ASSERT_EQ(a[i], uint8_t(i * 31 + 7)) << i;

  std::vector<uint8_t> b;
  b.reserve(n);
  PrefaultJob* job = StartPrefault(b.data(), n, 4);
  b.resize(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + 1);
  FinishPrefault(job);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(b[i], uint8_t(i * 13 + 1)) << i;
  FinishPrefault(nullptr);
  EXPECT_EQ(StartPrefault(b.data(), 4096, 4), nullptr);  // under 1 MiB: nothing begun

  Handle h = NewHandle(Size(40) << 20);
  ASSERT_NE(h, nullptr);
  std::memset(*h, 0x5A, size_t(40) << 20);
  ASSERT_EQ(SetHandleSize(h, Size(48) << 20), noErr);
  for (Size i = 0; i < (Size(40) << 20); i += 4099) ASSERT_EQ((*h)[i], 0x5A) << i;
  EXPECT_EQ((*h)[(Size(48) << 20) - 1], 0);
  DisposeHandle(h);

  // Handed back: whole pages inside the range read as zero, the partial pages at its ends keep
  // their bytes.
  std::vector<uint8_t> c(n, 0xC3);
  const uintptr_t start = reinterpret_cast<uintptr_t>(c.data()) + 100;
  ReleaseMemory(c.data() + 100, n - 200, 4);
  const uintptr_t first = (start + 4095) & ~uintptr_t(4095);
  const uintptr_t end = (start + n - 200) & ~uintptr_t(4095);
  for (size_t i = 0; i < n; i += 509) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(c.data()) + i;
    ASSERT_EQ(c[i], at >= first && at < end ? 0 : 0xC3) << i;
  }
  std::vector<uint8_t> small(4096 * 8, 0x11);
  ReleaseMemory(small.data(), small.size(), 4);  // under 1 MiB: left alone
  EXPECT_EQ(small[4096 * 4], 0x11);
}

}  // namespace
