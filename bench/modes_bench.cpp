// The colour modes and the 16-bit overlay, each beside a reference in the same run:
// - the 8-bit and 16-bit CMYK round trips (CMYK to RGB and back) and the Lab round trips, in
//   place on one row of 8000 pixels, 8000 times per iteration, beside a memcpy of the row, by
//   the fixed conversions and by the pass's (which keep the ends of the models exact). The
//   row is restored from a pristine copy before each round trip (a converted row converges to a
//   fixed point), so the measured figure includes that restoring memcpy and the reference is
//   exactly that memcpy;
// - the whole 16-bit overlay run through the host driver (linked-in entry) on an 8000 x 8000
//   16-bit grey document against a stored 16-bit two-level second image, beside a memcpy of the
//   document's 128 MB;
// - whole overlay runs on 8000 x 8000 Lab and CMYK documents at 8 and 16 bits, each beside the
//   overlay run of an RGB document of the same size and depth in the same iteration (ratio_to_rgb
//   over all iterations, median_ratio_to_rgb of the iterations' pairs) and a memcpy of the
//   document (ratio). Every run starts from the same pixels (restored, untimed, before each run),
//   a third of them set by the second image, in short stretches all over the image.
// MASKKIT_SCALAR_CONVERSIONS=1 in the environment turns the conversions' vector paths off.
// The preferences folder is a temporary directory removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// The pass's conversions (the ends of the models exact), to set beside the fixed ones above.
void BM_CMYK8PassRoundTrip(benchmark::State& state) {
  BM_RoundTrip<_PassConvertCMYK8toRGB24, _PassConvertRGB24toCMYK8>(state, 4);
}
BENCHMARK(BM_CMYK8PassRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lab8PassRoundTrip(benchmark::State& state) {
  BM_RoundTrip<_ConvertLAB8toRGB24, _PassConvertRGB24toLAB8>(state, 3);
}
BENCHMARK(BM_Lab8PassRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 16-bit round trips: samples over 0..32768 (the interface's 16-bit range).
template <void (*In)(uint16_t*, int32_t), void (*Out)(uint16_t*, int32_t)>
void BM_RoundTrip16(benchmark::State& state, int samplesPerPixel) {
  std::vector<uint16_t> pristine(size_t(kRowPixels) * 4);
  for (int32_t i = 0; i < kRowPixels; ++i)
    for (int k = 0; k < samplesPerPixel; ++k)
      pristine[size_t(i) * samplesPerPixel + k] = uint16_t((i * (7 + 2 * k) * 131 + 3947 * k) % 32769);
  std::vector<uint16_t> work(pristine.size()), copy(pristine.size());
  const size_t bytes = size_t(kRowPixels) * samplesPerPixel * 2;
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

void BM_CMYK16RoundTrip(benchmark::State& state) {
  BM_RoundTrip16<_ConvertCMYK16toRGB48, _ConvertRGB48toCMYK16>(state, 4);
}
BENCHMARK(BM_CMYK16RoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lab16RoundTrip(benchmark::State& state) {
  BM_RoundTrip16<_ConvertLAB16toRGB48, _ConvertRGB48toLAB16>(state, 3);
}
BENCHMARK(BM_Lab16RoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CMYK16PassRoundTrip(benchmark::State& state) {
  BM_RoundTrip16<_PassConvertCMYK16toRGB48, _PassConvertRGB48toCMYK16>(state, 4);
}
BENCHMARK(BM_CMYK16PassRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lab16PassRoundTrip(benchmark::State& state) {
  BM_RoundTrip16<_ConvertLAB16toRGB48, _PassConvertRGB48toLAB16>(state, 3);
}
BENCHMARK(BM_Lab16PassRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the 16-bit overlay run -------------------------------------------------------------------------
const PluginProperties kProperties = {"overlay (linked)", "bench", kBooleanSupportedModes,
                                      kBooleanOverlay, "0", kPluginCombines, 1};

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

// ---- Lab and CMYK overlay runs beside RGB ------------------------------------------------------------
// A document of the mode, its pixels varied over the mode's range (at 16 bits 0..32768).
HostDocument ModeDocument(int16_t mode, int16_t depth, int16_t planes) {
  HostDocument d;
  if (HostMakeDocument(mode, depth, planes, kSide, kSide, &d) != noErr) std::abort();
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int p = 0; p < planes; ++p) {
        const uint32_t v = uint32_t((x * (3 + 2 * p) + y * (1 + p) + 61 * p) % 256);
        uint8_t* s = HostDocumentSample(&d, x, y, p);
        if (depth == 8) {
          *s = uint8_t(v);
        } else {
          const uint16_t w = uint16_t(v * 128 + (x & 127));
          std::memcpy(s, &w, 2);
        }
      }
  return d;
}

// Times one overlay run of the document after restoring its pixels (untimed).
double TimedRun(benchmark::State& state, HostDocument* doc, const std::vector<uint8_t>& pristine) {
  std::memcpy(doc->pixels, pristine.data(), pristine.size());
  HostRunOptions options = HostDefaultRunOptions();
  HostRunLog log;
  std::memset(&log, 0, sizeof(log));
  const auto t0 = std::chrono::steady_clock::now();
  const OSErr err = HostRunFilter(&gWorld.plugin, doc, &options, &log);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (err != noErr) state.SkipWithError("an overlay run failed");
  HostFreeRunLog(&log);
  return s;
}

// range(0): 0 Lab 8, 1 CMYK 8, 2 Lab 16, 3 CMYK 16.
void BM_ModeOverlayRun(benchmark::State& state) {
  World();  // the stored second image
  const bool cmyk = state.range(0) % 2 == 1;
  const int16_t depth = state.range(0) < 2 ? 8 : 16;
  const int16_t mode = depth == 8 ? (cmyk ? plugInModeCMYKColor : plugInModeLabColor)
                                  : (cmyk ? plugInModeCMYK64 : plugInModeLab48);
  HostDocument rgb = ModeDocument(depth == 8 ? plugInModeRGBColor : plugInModeRGB48, depth, 3);
  HostDocument doc = ModeDocument(mode, depth, cmyk ? 4 : 3);
  const std::vector<uint8_t> rgbPristine(rgb.pixels, rgb.pixels + size_t(rgb.rowBytes) * kSide);
  const std::vector<uint8_t> pristine(doc.pixels, doc.pixels + size_t(doc.rowBytes) * kSide);
  std::vector<uint8_t> copy(pristine.size(), 1);
  double rgbSeconds = 0, seconds = 0, memcpySeconds = 0;
  std::vector<double> ratios;  // of each iteration's pair of runs
  for (auto _ : state) {
    state.PauseTiming();
    const double r = TimedRun(state, &rgb, rgbPristine);
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), pristine.data(), copy.size());
    benchmark::ClobberMemory();
    memcpySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double m = TimedRun(state, &doc, pristine);
    rgbSeconds += r;
    seconds += m;
    ratios.push_back(m / r);
    state.ResumeTiming();
  }
  std::sort(ratios.begin(), ratios.end());
  const double n = double(state.iterations());
  state.counters["ms"] = 1e3 * seconds / n;
  state.counters["rgb_ms"] = 1e3 * rgbSeconds / n;
  state.counters["ratio_to_rgb"] = seconds / rgbSeconds;
  // The median of the iterations' ratios: one busy moment of a shared machine moves it least.
  state.counters["median_ratio_to_rgb"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["ratio"] = seconds / memcpySeconds;
  HostFreeDocument(&rgb);
  HostFreeDocument(&doc);
}
BENCHMARK(BM_ModeOverlayRun)->DenseRange(0, 3)->ArgName("lab8_cmyk8_lab16_cmyk16")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

}  // namespace

int main(int argc, char** argv) {
  // MASKKIT_SCALAR_CONVERSIONS=1 measures the conversions without their vector paths.
  const char* scalar = std::getenv("MASKKIT_SCALAR_CONVERSIONS");
  if (scalar && *scalar == '1') _SetColourConvertVectorPaths(false);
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
