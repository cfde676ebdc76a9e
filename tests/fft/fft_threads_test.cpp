// The transforms' threads: the count from the setting, MASKKIT_THREADS, the processors the
// thread may run on and a cgroup's CPU quota; a pinned process starting no thread; and the
// passes with progress shown on several threads making the one-thread reports, polls and bytes;
// the row kernels' batches the same bytes on any number of threads, also when they copy their
// rows from a source first.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fft/fft_kernels.h"
#include "fft/fft_paths.h"
#include "fft/fft_threads.h"
#include "fft/image_ft.h"
#include "fft/spectral_products.h"
#include "fft_test_support.h"
#include "imagestore/named_image.h"
#include "support/fixtures.h"

namespace {

using namespace fft_test;

TEST(FFTThreadCount, CgroupQuotaLines) {
  struct Case {
    const char* line;
    int32_t threads;
  } cases[] = {
      {"max 100000\n", 0},      {"max", 0},          {"200000 100000\n", 2},
      {"150000 100000", 2},     {"50000 100000", 1}, {"100000", 1},
      {"400000 50000", 8},      {"", 0},             {"garbage", 0},
      {"-1 100000", 0},         {"100000 0", 0},     {"100000000 1000", kFFTMaxThreads},
  };
  for (const Case& c : cases) EXPECT_EQ(_FFTQuotaThreads(c.line), c.threads) << c.line;
  EXPECT_EQ(_FFTQuotaThreads(nullptr), 0);
}

TEST(FFTThreadCount, EnvironmentTexts) {
  struct Case {
    const char* text;
    int32_t threads;
  } cases[] = {{"4", 4},  {" 3 ", 3}, {"1", 1},   {"0", 0},       {"-2", 0},
               {"x", 0},  {"4x", 0},  {"", 0},    {"1000", kFFTMaxThreads}, {"2.5", 0}};
  for (const Case& c : cases) EXPECT_EQ(_FFTThreadsFromText(c.text), c.threads) << c.text;
  EXPECT_EQ(_FFTThreadsFromText(nullptr), 0);
}

// Restores the calling thread's processors, MASKKIT_THREADS and the setting.
class ThreadsTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const char* e = std::getenv("MASKKIT_THREADS");
    hadEnvironment = e != nullptr;
    if (e) environment = e;
    unsetenv("MASKKIT_THREADS");
    setting = FFTThreads();
    FFTSetThreads(0);
  }
  void TearDown() override {
    sched_setaffinity(0, sizeof saved, &saved);
    if (hadEnvironment) setenv("MASKKIT_THREADS", environment.c_str(), 1);
    else unsetenv("MASKKIT_THREADS");
    FFTSetThreads(setting);
    TempPrefsTest::TearDown();
  }
  // Pins the calling thread to the first `n` of its processors; false when it has fewer.
  bool Pin(int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    return taken == n && sched_setaffinity(0, sizeof set, &set) == 0;
  }
  cpu_set_t saved;
  bool hadEnvironment = false;
  std::string environment;
  int32_t setting = 0;
};

TEST_F(ThreadsTest, TheDefaultFollowsTheProcessorsTheThreadMayUse) {
  const int32_t all = FFTDefaultThreads();
  EXPECT_GE(all, 1);
  EXPECT_LE(all, std::min<int32_t>(CPU_COUNT(&saved), kFFTMaxThreads));
  ASSERT_TRUE(Pin(1));
  EXPECT_EQ(FFTDefaultThreads(), 1);
  EXPECT_EQ(FFTThreadCount(), 1);
  if (CPU_COUNT(&saved) >= 2) {
    ASSERT_TRUE(Pin(2));
    EXPECT_EQ(FFTDefaultThreads(), std::min(2, all));
  }
}

TEST_F(ThreadsTest, TheSettingComesFirstThenTheEnvironment) {
  ASSERT_TRUE(Pin(1));
  EXPECT_EQ(FFTThreadCount(), 1);
  setenv("MASKKIT_THREADS", "3", 1);
  EXPECT_EQ(FFTThreadCount(), 3);   // the environment over the processors
  FFTSetThreads(5);
  EXPECT_EQ(FFTThreadCount(), 5);   // the setting over the environment
  FFTSetThreads(0);
  setenv("MASKKIT_THREADS", "many", 1);
  EXPECT_EQ(FFTThreadCount(), 1);   // a text that is no count leaves the default
  FFTSetThreads(-5);
  EXPECT_EQ(FFTThreads(), 0);
  FFTSetThreads(1000);
  EXPECT_EQ(FFTThreads(), kFFTMaxThreads);
}

// Threads of the process (entries of /proc/self/task).
int32_t TaskCount() {
  int32_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// Progress that records the most threads the process had at any report.
struct TaskWatch {
  int32_t most = 0;
};
void WatchTasks(FilterRecord* record, int32_t, int32_t) {
  auto* w = static_cast<TaskWatch*>(record->hostData);
  const int32_t n = TaskCount();
  if (n > w->most) w->most = n;
}
uint8_t NeverCancel(FilterRecord*) { return 0; }

TEST_F(ThreadsTest, APinnedTransformStartsNoThread) {
  // A 256 x 256 transform with progress shown: pinned to one processor it runs on the calling
  // thread alone; with three threads set, up to three workers compute while the calling thread
  // reports.
  auto name = PStr("PinnedFT");
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeNamedImage(name.data(), false, 256, 256, 8, &im), noErr);
  ASSERT_NE(im->memory, nullptr);
  FilterRecord record{};
  TaskWatch watch;
  record.progressProc = WatchTasks;
  record.abortProc = NeverCancel;
  record.hostData = &watch;
  ImageInfo info{};
  info.filterRecord = &record;
  const int32_t alone = TaskCount();
  ASSERT_TRUE(Pin(1));
  ASSERT_EQ(ForwardFT(im, 1, 0, &info, 0, 1, 1), noErr);
  EXPECT_EQ(watch.most, alone);
  sched_setaffinity(0, sizeof saved, &saved);
  FFTSetThreads(3);
  watch.most = 0;
  ASSERT_EQ(InverseFT(im, 1, 0, &info, 0, 1, 1), noErr);
  EXPECT_GT(watch.most, alone);       // (a worker that ran out of rows may have ended already)
  EXPECT_LE(watch.most, alone + 3);
  TossNamedImage(name.data(), im);
}

class ShownThreadsTest : public ThreadsTest {
 protected:
  void TearDown() override {
    for (size_t i = 0; i < images.size(); ++i) TossNamedImage(names[i].data(), images[i]);
    ThreadsTest::TearDown();
  }
  NamedImage* Make(int16_t n, const std::vector<float>& pixels) {
    names.push_back(PStr(("ShownFT" + std::to_string(names.size())).c_str()));
    NamedImage* im = nullptr;
    EXPECT_EQ(MakeNamedImage(names.back().data(), false, n, n, 8, &im), noErr);
    images.push_back(im);
    for (int32_t r = 0; r < n; ++r)
      PutLine(im, 0, r, 8 * n, pixels.data() + 2 * size_t(n) * r);
    return im;
  }
  static std::vector<float> Read(NamedImage* im) {
    std::vector<float> v(2 * size_t(im->width) * im->height);
    for (int32_t r = 0; r < im->height; ++r)
      GetLine(im, 0, r, 8 * im->width, v.data() + 2 * size_t(im->width) * r);
    return v;
  }
  std::vector<NamedImage*> images;
  std::vector<std::vector<unsigned char>> names;
};

TEST_F(ShownThreadsTest, ProgressOnSeveralThreadsMakesTheOneThreadReports) {
  // A forward transform, a product and an inverse transform of 256 x 256 images with progress
  // shown, on 1, 2, 3 and 7 threads: the host receives the same reports and polls, and the
  // images are the same bytes.
  const int n = 256;
  const auto a = RandomFloats(2 * size_t(n) * n, 21), b = RandomFloats(2 * size_t(n) * n, 22);
  std::vector<std::pair<int32_t, int32_t>> firstCalls;
  int32_t firstPolls = 0;
  std::vector<float> firstBytes;
  for (int32_t threads : {1, 2, 3, 7}) {
    SCOPED_TRACE(threads);
    FFTSetThreads(threads);
    HostStub host;
    NamedImage* x = Make(n, a);
    NamedImage* k = Make(n, b);
    ASSERT_EQ(ForwardFT(x, 1, 0, &host.info, 0, 4, 9), noErr);
    ASSERT_EQ(ConvolveFT(x, k, 1, &host.info, 4, 5, 9), noErr);
    ASSERT_EQ(InverseFT(x, 1, 0, &host.info, 5, 9, 9), noErr);
    const std::vector<float> bytes = Read(x);
    if (threads == 1) {
      firstCalls = host.log.calls;
      firstPolls = host.log.polls;
      firstBytes = bytes;
      EXPECT_EQ(firstPolls, int32_t(firstCalls.size()));
      continue;
    }
    EXPECT_EQ(host.log.calls, firstCalls);
    EXPECT_EQ(host.log.polls, firstPolls);
    EXPECT_EQ(std::memcmp(bytes.data(), firstBytes.data(), bytes.size() * sizeof(float)), 0);
  }
}

TEST_F(ShownThreadsTest, ACancelOnSeveralThreadsStopsAtItsPoll) {
  // Cancels at the first poll, midway through the row pass, in the column pass and in the
  // product: -128, and nothing reported or polled after the cancel.
  const int n = 256;
  const auto a = RandomFloats(2 * size_t(n) * n, 23);
  FFTSetThreads(7);
  for (int32_t after : {0, 100, 600}) {   // of 656 polls
    SCOPED_TRACE(after);
    HostStub host;
    host.log.cancelAfter = after;
    NamedImage* x = Make(n, a);
    EXPECT_EQ(ForwardFT(x, 1, 0, &host.info, 0, 1, 1), userCanceledErr);
    EXPECT_EQ(host.log.polls, after + 1);
    EXPECT_EQ(host.log.calls.size(), size_t(after + 1));
  }
  HostStub host;
  host.log.cancelAfter = 50;
  NamedImage* x = Make(n, a);
  NamedImage* k = Make(n, a);
  EXPECT_EQ(ConvolveFT(x, k, 1, &host.info, 0, 1, 1), userCanceledErr);
  EXPECT_EQ(host.log.polls, 51);
}

TEST_F(ShownThreadsTest, RowBatchesGiveTheSameBytesOnAnyNumberOfThreads) {
  // Batches the kernels share among threads (many short rows, a few long ones, real and
  // complex), an odd number of rows, and a batch too small to share: the same bytes on 1, 2, 3
  // and 7 threads.
  struct Case {
    int32_t M, rows;
    bool real;
  } cases[] = {{6, 1001, false}, {10, 65, false}, {14, 3, false}, {17, 2, true},
               {8, 257, true},   {5, 4, false}};
  for (const Case& c : cases) {
    const int32_t n = 1 << c.M;
    std::vector<float> table(size_t(FFTCosineTableLength(n)));
    int32_t M = 0;
    ASSERT_EQ(FFTInit(&M, n, table.data()), noErr);
    const size_t floats = size_t(c.real ? n : 2 * n) * c.rows;
    const auto source = RandomFloats(floats, uint32_t(c.M * 100 + c.rows));
    std::vector<float> first;
    for (int32_t threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "2^" << c.M << " x " << c.rows << (c.real ? " real, " : ", ")
                                      << threads << " threads");
      FFTSetThreads(threads);
      std::vector<float> forward = source;
      ASSERT_EQ(c.real ? rffts(forward.data(), M, c.rows, table.data())
                       : ffts(forward.data(), M, c.rows, table.data()),
                noErr);
      std::vector<float> back = forward;
      ASSERT_EQ(c.real ? riffts(back.data(), M, c.rows, table.data())
                       : iffts(back.data(), M, c.rows, table.data()),
                noErr);
      forward.insert(forward.end(), back.begin(), back.end());
      if (threads == 1) {
        first = forward;
        EXPECT_LE(RelativeRmsFloats(back.data(), source.data(), floats), 1e-5);
        continue;
      }
      EXPECT_EQ(std::memcmp(forward.data(), first.data(), forward.size() * sizeof(float)), 0);
    }
  }
}

TEST_F(ShownThreadsTest, RowsCopiedFromASourceGiveTheCopyThenInPlaceBytes) {
  // _FFTRowsFrom copies each share of rows on the thread that transforms it: for every kind, a
  // batch that is shared (pieces of many short rows, one long row a piece, an odd count) and one
  // too small to share, the bytes are a memcpy followed by the in-place call on one thread, on
  // 1, 2, 3 and 7 threads; the source is left as it was, and a null source is refused.
  using InPlace = OSErr (*)(float*, int32_t, int32_t, const float*);
  const InPlace calls[] = {ffts, iffts, rffts, riffts};
  struct Case {
    int32_t M, rows;
  } cases[] = {{6, 1001}, {12, 9}, {14, 3}, {5, 4}};
  for (int32_t kind : {kFFTForwardComplex, kFFTInverseComplex, kFFTForwardReal, kFFTInverseReal}) {
    const bool real = kind == kFFTForwardReal || kind == kFFTInverseReal;
    for (const Case& c : cases) {
      const int32_t n = 1 << c.M;
      std::vector<float> table(size_t(FFTCosineTableLength(n)));
      int32_t M = 0;
      ASSERT_EQ(FFTInit(&M, n, table.data()), noErr);
      const size_t floats = size_t(real ? n : 2 * n) * c.rows;
      const auto source = RandomFloats(floats, uint32_t(kind * 1000 + c.M * 100 + c.rows));
      FFTSetThreads(1);
      std::vector<float> expected = source;
      ASSERT_EQ(calls[kind](expected.data(), M, c.rows, table.data()), noErr);
      for (int32_t threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << ", 2^" << c.M << " x " << c.rows
                                        << ", " << threads << " threads");
        FFTSetThreads(threads);
        const std::vector<float> from = source;
        std::vector<float> out(floats, -7.0f);
        ASSERT_EQ(_FFTRowsFrom(kind, from.data(), out.data(), M, c.rows, table.data()), noErr);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), floats * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(from.data(), source.data(), floats * sizeof(float)), 0);
      }
    }
  }
  std::vector<float> table(size_t(FFTCosineTableLength(64)));
  int32_t M = 0;
  ASSERT_EQ(FFTInit(&M, 64, table.data()), noErr);
  std::vector<float> out(128, 3.0f);
  EXPECT_EQ(_FFTRowsFrom(kFFTForwardComplex, nullptr, out.data(), M, 1, table.data()), paramErr);
  EXPECT_EQ(_FFTRowsFrom(7, out.data(), out.data(), M, 1, table.data()), paramErr);
  EXPECT_EQ(out, std::vector<float>(128, 3.0f));
}

}  // namespace
