// The 8-bit and 16-bit workers split their rows among threads (fft_threads.h's count): the
// results, the record of changed pixels, the progress and the cancel polls are those of one
// thread at 2, 3 and 7 threads, and a cancel leaves exactly the rows before it combined. Relies
// on the worker rig and the thread setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boolean/worker_rig.h"
#include "fft/fft_threads.h"
#include "support/fixtures.h"

namespace {

struct Outcome {
  OSErr result;
  std::vector<uint8_t> bytes, record;
  std::vector<std::pair<int32_t, int32_t>> progress;
  int32_t polls;
};

class CombineThreadsTest : public TempPrefsTest {
 protected:
  void TearDown() override {
    FFTSetThreads(0);
    TempPrefsTest::TearDown();
  }
  // One run of the worker of `depth` bits on a W x H image of `planes` planes (the second image
  // already stored), at `threads` threads, cancelling after `cancelAfter` polls (< 0: never).
  Outcome Run(int depth, int16_t mode, int16_t planes, int32_t threads, int32_t cancelAfter,
              const std::vector<uint8_t>& cur) {
    FFTSetThreads(threads);
    WorkerRig rig;
    rig.cancelAfterPolls = cancelAfter;
    RigInit(&rig, W, H, planes);
    const int16_t depthBytes = int16_t(planes * (depth / 8));
    NamedImage* im = MakeCurrent(W, H, depthBytes, cur);
    Handle params = MakeParams(mode);
    Outcome o;
    rig.info.changedRowBytes = (W + 7) / 8;
    o.record.assign(size_t(rig.info.changedRowBytes) * H, 0);
    rig.info.changedPixels = o.record.data();
    o.result = depth == 8 ? ProcessImage(im, &rig.info, params, nullptr, false)
                          : ProcessImage16_48(im, &rig.info, params, nullptr, false);
    o.bytes = ReadAll(im);
    o.progress = rig.progress;
    o.polls = rig.polls;
    TossImage(im);
    DisposeHandle(params);
    return o;
  }
  static constexpr int16_t W = 37, H = 58;
};

// Samples: set, clear and in-between values, in a pattern unrelated to the second image's.
std::vector<uint8_t> Page(int depth, int planes) {
  std::vector<uint8_t> v;
  for (int y = 0; y < 58; ++y)
    for (int x = 0; x < 37; ++x)
      for (int p = 0; p < planes; ++p) {
        const int k = (x * 7 + y * 13) % 5;
        if (depth == 8) {
          v.push_back(uint8_t(k == 0 ? 255 : k == 1 ? 0 : (x * 31 + y * 17 + p * 11) % 256));
        } else {
          const uint16_t s = uint16_t(k == 0 ? 32768 : k == 1 ? 0 : ((x * 31 + y * 17 + p * 11) % 256) * 128);
          v.push_back(uint8_t(s & 0xFF));
          v.push_back(uint8_t(s >> 8));
        }
      }
  return v;
}

TEST_F(CombineThreadsTest, EveryCountGivesOneThreadsResultAndACancelStopsAtItsRow) {
  std::vector<uint8_t> mark;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) mark.push_back(uint8_t((x / 3 + y / 2) % 3 == 0 ? 255 : 0));
  StoreSecond(W, H, 1, mark);
  for (int depth : {8, 16}) {
    // The first 16-bit run derives the 16-bit copy of the second image (with progress of its
    // own); the runs compared below all find it there.
    if (depth == 16) {
      ASSERT_EQ(Run(16, kBooleanOr, 1, 1, -1, Page(16, 1)).result, noErr);
    }
    for (int16_t planes : {1, 3}) {
      const std::vector<uint8_t> cur = Page(depth, planes);
      for (int16_t mode : {kBooleanOr, kBooleanAnd, kBooleanEquivalence, kBooleanOverlay}) {
        for (int32_t cancelAfter : {-1, 0, 1, 13, 40, 57}) {
          const Outcome one = Run(depth, mode, planes, 1, cancelAfter, cur);
          if (cancelAfter < 0) {
            EXPECT_EQ(one.result, noErr);
          } else {
            // One thread: rows before the cancel combined, the others untouched.
            EXPECT_EQ(one.result, userCanceledErr);
            const size_t rowBytes = size_t(W) * planes * (depth / 8);
            const size_t done = size_t(cancelAfter) * rowBytes;
            EXPECT_EQ(std::vector<uint8_t>(one.bytes.begin() + done, one.bytes.end()),
                      std::vector<uint8_t>(cur.begin() + done, cur.end()));
          }
          for (int32_t threads : {2, 3, 7}) {
            SCOPED_TRACE(std::to_string(depth) + " bits, " + std::to_string(planes) + " planes, code " +
                         std::to_string(mode) + ", cancel after " + std::to_string(cancelAfter) +
                         ", " + std::to_string(threads) + " threads");
            const Outcome o = Run(depth, mode, planes, threads, cancelAfter, cur);
            EXPECT_EQ(o.result, one.result);
            EXPECT_EQ(o.bytes, one.bytes);
            EXPECT_EQ(o.record, one.record);
            EXPECT_EQ(o.progress, one.progress);
            EXPECT_EQ(o.polls, one.polls);
          }
        }
      }
    }
  }
}

}  // namespace
