// Line access on a large in-memory named image, beside a memcpy of the same bytes in the same
// run. The figure is "ratio": (time to write and read every row) / (time to memcpy the image's
// bytes twice, once each way).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagestore/named_image.h"
#include "platform/files.h"

namespace {

// Writes all rows of one in-memory image with PutLine, reads them all back with GetLine, then
// copies a buffer of equal size there and back with memcpy. The preferences folder is set first,
// the image is made once before the timing loop and tossed after it. Both times add up over the
// iterations, so the counters are averages.
constexpr int16_t kW = 8000, kH = 8000, kDepth = 3;

std::string gPrefs;

// A non-empty gPrefs marks the folder as set, so repeated calls of the benchmark function share
// one directory.
void UseTemporaryPreferences() {
  if (!gPrefs.empty()) return;
  char pattern[] = "/tmp/maskkit-bench-XXXXXX";
  gPrefs = mkdtemp(pattern);
  PlatformSetPreferencesFolder(gPrefs.c_str());
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_LineAccessVsMemcpy(benchmark::State& state) {
  UseTemporaryPreferences();
  NamedImage* im = nullptr;
  if (MakeImage(kW, kH, kDepth, &im) != noErr || !im->memory) {
    state.SkipWithError("no memory image");
    return;
  }
  const size_t rowBytes = size_t(kW) * kDepth;
  const size_t total = rowBytes * kH;
  // Filling the buffers here touches their pages before the clock starts. Here total is 8000 * 3 *
  // 8000 = 192,000,000 bytes.
  std::vector<uint8_t> row(rowBytes, 7), source(total, 3), target(total, 0);
  double lineTime = 0, copyTime = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t y = 0; y < kH; ++y) PutLine(im, 0, y, int32_t(rowBytes), row.data());
    for (int32_t y = 0; y < kH; ++y) GetLine(im, 0, y, int32_t(rowBytes), row.data());
    auto t1 = std::chrono::steady_clock::now();
    std::memcpy(target.data(), source.data(), total);
    std::memcpy(source.data(), target.data(), total);
    auto t2 = std::chrono::steady_clock::now();
    // Placed after t2, these keep the copies from being optimized away without adding to either
    // time.
    benchmark::DoNotOptimize(row.data());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    lineTime += Seconds(t0, t1);
    copyTime += Seconds(t1, t2);
    // Only the line time goes to the library, which UseManualTime needs.
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.counters["ratio"] = lineTime / copyTime;
  state.counters["line_ms"] = 1e3 * lineTime / double(state.iterations());
  state.counters["memcpy_ms"] = 1e3 * copyTime / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * total));
  TossImage(im);
}
BENCHMARK(BM_LineAccessVsMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
