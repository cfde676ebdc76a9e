// Pixel toolkit figures on an 8000 x 8000 image, each beside a memcpy of the same bytes in the
// same run: CopyImageRect 1 -> 3 and 6 -> 1 (memcpy of the source's and of the destination's
// pixel bytes), BuildHistogram of an RGB image (memcpy of its pixel bytes). The images live in
// memory; the preferences folder is a temporary directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "imagestore/named_image.h"
#include "pixel/histogram.h"
#include "pixel/image_rect.h"
#include "platform/files.h"

namespace {

// Times image copies and a histogram on images built once in a shared fixture, with plain memcpy
// benchmarks of one, three and six bytes per pixel as yardsticks. No ratio is computed: the reader
// sets a figure beside the memcpy of equal byte count. The first F() call builds the images ahead
// of the timing loop.
constexpr int kSide = 8000;

// An in-memory working image filled with pseudo-random bytes (16-bit samples kept to 0..32768).
NamedImage* Make(const char* name, int depth) {
  // A length-prefixed name: the count in byte 0, no terminator, so at most 31 characters fit.
  unsigned char pname[32];
  pname[0] = uint8_t(std::strlen(name));
  std::memcpy(pname + 1, name, pname[0]);
  NamedImage* image = nullptr;
  if (MakeNamedImage(pname, false, kSide, kSide, int16_t(depth), &image) != noErr || !image->memory)
    std::abort();
  // An xorshift generator: the seed must not be zero, or every byte would be zero. The fixed seed
  // gives the same bytes on each run.
  uint32_t x = 2463534242u;
  unsigned char* p = reinterpret_cast<unsigned char*>(image->memory) + kNamedImageHeaderSize;
  const size_t n = size_t(depth) * kSide * kSide;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p[i] = uint8_t(x);
    // Only even depths hold 16-bit samples. Clearing the top bit of the odd byte caps a sample at
    // 0x7FFF = 32767.
    if (depth % 2 == 0 && (i & 1)) p[i] &= 0x7F;  // high byte of a little-endian 16-bit sample
  }
  return image;
}

struct Fixture {
  std::string dir;
  NamedImage* gray8;
  NamedImage* rgb8;
  NamedImage* rgb16;
  NamedImage* gray8Out;
  NamedImage* rgb8Out;
  Fixture() {
    char tmpl[] = "/tmp/maskkit-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    PlatformSetPreferencesFolder((dir + "/Preferences").c_str());
    gray8 = Make("g8", 1);
    rgb8 = Make("c8", 3);
    rgb16 = Make("c16", 6);
    gray8Out = Make("g8o", 1);
    rgb8Out = Make("c8o", 3);
  }
};

Fixture& F() {
  static Fixture f;
  // Initialized once, so one handler is registered. It is registered after f is built and thus
  // runs before f is destroyed, while dir is still valid.
  static bool cleanup = (std::atexit([] { std::filesystem::remove_all(F().dir); }), true);
  (void)cleanup;
  return f;
}

void Memcpy(benchmark::State& state, int64_t bytes) {
  std::unique_ptr<char[]> a(new char[size_t(bytes)]), b(new char[size_t(bytes)]);
  // Writing both buffers first keeps first-touch page faults out of the timed copies.
  std::memset(a.get(), 1, size_t(bytes));
  std::memset(b.get(), 2, size_t(bytes));
  for (auto _ : state) {
    std::memcpy(b.get(), a.get(), size_t(bytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

const Rect kWhole = {0, 0, kSide, kSide};
constexpr int64_t kPixels = int64_t(kSide) * kSide;

void BM_Memcpy_1x(benchmark::State& s) { Memcpy(s, kPixels); }
void BM_Memcpy_3x(benchmark::State& s) { Memcpy(s, 3 * kPixels); }
void BM_Memcpy_6x(benchmark::State& s) { Memcpy(s, 6 * kPixels); }

void BM_CopyImageRect_1to3(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (CopyImageRect(f.gray8, f.rgb8Out, &kWhole, &kWhole) != noErr) std::abort();
    benchmark::ClobberMemory();
  }
  // Counts the destination, the wider side: 3 * 64,000,000 bytes, the same as BM_Memcpy_3x.
  state.SetBytesProcessed(state.iterations() * 3 * kPixels);
}

void BM_CopyImageRect_6to1(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    if (CopyImageRect(f.rgb16, f.gray8Out, &kWhole, &kWhole) != noErr) std::abort();
    benchmark::ClobberMemory();
  }
  // Here the source is the wider side, so the partner is BM_Memcpy_6x.
  state.SetBytesProcessed(state.iterations() * 6 * kPixels);
}

void BM_BuildHistogram_RGB8(benchmark::State& state) {
  Fixture& f = F();
  // One record, allocated outside the loop, serves all iterations.
  auto h = std::make_unique<HistogramRecord>();
  for (auto _ : state) {
    BuildHistogram(f.rgb8, nullptr, h.get());
    benchmark::DoNotOptimize(h->pixelCount);
  }
  state.SetBytesProcessed(state.iterations() * 3 * kPixels);
}

}  // namespace

BENCHMARK(BM_Memcpy_1x)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Memcpy_3x)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Memcpy_6x)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CopyImageRect_1to3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CopyImageRect_6to1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BuildHistogram_RGB8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
