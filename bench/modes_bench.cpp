// The colour modes and the 16-bit overlay, each beside a memcpy of the same bytes in the same
// run (ratio = our time / memcpy time):
// - the 8-bit CMYK round trip (CMYK to RGB and back) and the 8-bit Lab round trip, in place on
//   one row of 8000 pixels, 8000 times per iteration. The row is restored from a pristine copy
//   before each round trip (a converted row converges to a fixed point), so the measured figure
//   includes that restoring memcpy and the reference is exactly that memcpy;
// - the whole 16-bit overlay run through the host driver (linked-in entry) on an 8000 x 8000
//   16-bit grey document against a stored 16-bit two-level second image, beside a memcpy of the
//   document's 128 MB.
// The preferences folder is a temporary directory removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boolean/boolean.h"
#include "entry/colour_convert.h"
#include "entry/globals.h"
#include "host/host_driver.h"
#include "platform/files.h"

namespace {

constexpr int32_t kRowPixels = 8000;
constexpr int32_t kRowRepeats = 8000;
constexpr int16_t kSide = 8000;

void Report(benchmark::State& state, double seconds, double memcpySeconds, int64_t bytes) {
  const double n = double(state.iterations());
  state.counters["ms"] = 1e3 * seconds / n;
  state.counters["memcpy_ms"] = 1e3 * memcpySeconds / n;
  state.counters["ratio"] = seconds / memcpySeconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// A row of samples that covers the range of every channel.
std::vector<uint8_t> PristineRow(int samplesPerPixel) {
  std::vector<uint8_t> row(size_t(kRowPixels) * 4);
  for (int32_t i = 0; i < kRowPixels; ++i)
    for (int k = 0; k < samplesPerPixel; ++k) row[size_t(i) * samplesPerPixel + k] = uint8_t((i * (7 + 2 * k) + 31 * k) % 256);
  return row;
}

// One round trip of a row: restore, convert to RGB, convert back.
template <void (*In)(uint8_t*, int32_t), void (*Out)(uint8_t*, int32_t)>
void BM_RoundTrip(benchmark::State& state, int samplesPerPixel) {
  const std::vector<uint8_t> pristine = PristineRow(samplesPerPixel);
  std::vector<uint8_t> work(pristine.size()), copy(pristine.size());
  const size_t bytes = size_t(kRowPixels) * samplesPerPixel;
  double seconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t r = 0; r < kRowRepeats; ++r) {
      std::memcpy(copy.data(), pristine.data(), bytes);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    memcpySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
    t0 = std::chrono::steady_clock::now();
    for (int32_t r = 0; r < kRowRepeats; ++r) {
      std::memcpy(work.data(), pristine.data(), bytes);
      In(work.data(), kRowPixels);
      Out(work.data(), kRowPixels);
      benchmark::DoNotOptimize(work.data());
      benchmark::ClobberMemory();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, seconds, memcpySeconds, int64_t(bytes) * kRowRepeats);
}

void BM_CMYK8RoundTrip(benchmark::State& state) {
  BM_RoundTrip<_ConvertCMYK8toRGB24, _ConvertRGB24toCMYK8>(state, 4);
}
BENCHMARK(BM_CMYK8RoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lab8RoundTrip(benchmark::State& state) {
  BM_RoundTrip<_ConvertLAB8toRGB24, _ConvertRGB24toLAB8>(state, 3);
}
BENCHMARK(BM_Lab8RoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the 16-bit overlay run -------------------------------------------------------------------------
const PluginProperties kProperties = {"overlay (linked)", "bench", kBooleanSupportedModes,
                                      kBooleanOverlay, "0"};

struct OverlayWorld {
  std::string dir;
  HostPlugin plugin;
  HostDocument doc;
  std::vector<uint8_t> copy;  // memcpy destination
  bool ready = false;
};

OverlayWorld gWorld;  // set up by the first 16-bit run only

OverlayWorld& World() {
  OverlayWorld& w = gWorld;
  if (w.ready) return w;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/maskkit-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  w.dir = buf.data();
  PlatformSetPreferencesFolder((w.dir + "/Preferences").c_str());
  HostAttachPlugin(PluginMain, &kProperties, &w.plugin);

  // The second image: a 16-bit two-level pattern, stored by a 16-bit store run (which writes the
  // 16-bit copy and derives the 8-bit file).
  if (HostMakeDocument(plugInModeGray16, 16, 1, kSide, kSide, &w.doc) != noErr) std::abort();
  auto* s = reinterpret_cast<uint16_t*>(w.doc.pixels);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) s[size_t(y) * kSide + x] = (x / 7 + y / 5) % 3 ? 0 : 32768;
  HostRunOptions options = HostDefaultRunOptions();
  HostRunLog log;
  std::memset(&log, 0, sizeof(log));
  SetBooleanBuildCode(kBooleanStore);
  if (HostRunFilter(&w.plugin, &w.doc, &options, &log) != noErr) std::abort();
  HostFreeRunLog(&log);
  SetBooleanBuildCode(kBooleanOverlay);

  // The current image: grey levels (the overlay is idempotent, so every run does the same work).
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) s[size_t(y) * kSide + x] = uint16_t(((x * 3 + y) % 250) * 128);
  w.copy.assign(size_t(w.doc.rowBytes) * w.doc.height, 1);
  w.ready = true;
  return w;
}

void BM_Overlay16Run(benchmark::State& state) {
  OverlayWorld& w = World();
  HostRunOptions options = HostDefaultRunOptions();
  HostRunLog log;
  std::memset(&log, 0, sizeof(log));
  double runSeconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(w.copy.data(), w.doc.pixels, w.copy.size());
    benchmark::ClobberMemory();
    memcpySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
    t0 = std::chrono::steady_clock::now();
    const OSErr err = HostRunFilter(&w.plugin, &w.doc, &options, &log);
    runSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (err != noErr) state.SkipWithError("the 16-bit overlay run failed");
    HostFreeRunLog(&log);
  }
  Report(state, runSeconds, memcpySeconds, int64_t(w.copy.size()));
}
BENCHMARK(BM_Overlay16Run)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  OverlayWorld& w = gWorld;
  if (!w.ready) return 0;
  HostUnloadPlugin(&w.plugin);
  HostFreeDocument(&w.doc);
  PlatformSetPreferencesFolder(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(w.dir, ec);
  return 0;
}
