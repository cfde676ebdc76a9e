// The whole overlay run through the host driver on an 8000 x 8000 grey document of 8 or 16 bits,
// with a stored 8000 x 8000 second image of the same depth, measured beside a memcpy of the document's bytes in the same
// iterations (ratio = run time / memcpy time). The same run is also timed phase by phase (the
// reading steps, the operating step, the writing steps), and the pieces that move whole images
// (making and tossing the working image, opening and closing the second image) are measured the
// same way, so the figures say where the time goes. The entry is linked in; the preferences
// folder is a temporary directory removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boolean/boolean.h"
#include "entry/globals.h"
#include "host/host_driver.h"
#include "imagestore/named_image.h"
#include "platform/files.h"

namespace {

constexpr int16_t kSide = 8000;

const PluginProperties kProperties = {"overlay (linked)", "bench", kBooleanSupportedModes,
                                      kBooleanOverlay, "0", kPluginCombines, 1};

struct BenchWorld {
  int depth = 8;
  std::string dir;
  HostPlugin plugin;
  HostDocument doc;
  std::vector<uint8_t> copy;  // memcpy destination, touched once before timing
  bool ready = false;
};

std::string gDir;  // the temporary directory of the preferences folder, made once

// The 8-bit world, or the 16-bit one (whose store replaces the second image with one of 16 bits;
// an 8-bit run after it reads the 8-bit file derived from it).
BenchWorld* Worlds() {
  static BenchWorld worlds[2];
  return worlds;
}
BenchWorld& World(int depth = 8) {
  BenchWorld& w = Worlds()[depth == 16 ? 1 : 0];
  if (w.ready) return w;
  w.depth = depth;
  if (!gDir.empty()) {
    w.dir = gDir;
  } else {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/maskkit-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  w.dir = gDir = buf.data();
  PlatformSetPreferencesFolder((w.dir + "/Preferences").c_str());
  }
  HostAttachPlugin(PluginMain, &kProperties, &w.plugin);
  auto put = [&w](int x, int y, unsigned v) {
    uint8_t* s = HostDocumentSample(&w.doc, x, y, 0);
    if (w.depth == 16) {
      const uint16_t wide = uint16_t(v * 257u);
      std::memcpy(s, &wide, 2);
    } else {
      *s = uint8_t(v);
    }
  };

  // The second image: a two-level pattern, stored by a store run.
  const int16_t mode = depth == 16 ? plugInModeGray16 : plugInModeGrayScale;
  if (HostMakeDocument(mode, int16_t(depth), 1, kSide, kSide, &w.doc) != noErr) std::abort();
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) put(x, y, (x / 7 + y / 5) % 3 ? 0 : 255);
  HostRunOptions options = HostDefaultRunOptions();
  HostRunLog log;
  std::memset(&log, 0, sizeof(log));
  SetBooleanBuildCode(kBooleanStore);
  if (HostRunFilter(&w.plugin, &w.doc, &options, &log) != noErr) std::abort();
  HostFreeRunLog(&log);
  SetBooleanBuildCode(kBooleanOverlay);

  // The current image: grey levels.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) put(x, y, unsigned((x * 3 + y) % 250));
  w.copy.assign(size_t(w.doc.rowBytes) * w.doc.height, 1);
  w.ready = true;
  return w;
}

// Times one memcpy of the document's bytes, timing of the benchmark paused around it.
double TimedMemcpy(benchmark::State& state, BenchWorld& w) {
  state.PauseTiming();
  const auto t0 = std::chrono::steady_clock::now();
  std::memcpy(w.copy.data(), w.doc.pixels, w.copy.size());
  benchmark::ClobberMemory();
  const auto t1 = std::chrono::steady_clock::now();
  state.ResumeTiming();
  return std::chrono::duration<double>(t1 - t0).count();
}

void Report(benchmark::State& state, double seconds, double memcpySeconds, int depth = 8) {
  const double n = double(state.iterations());
  state.counters["ms"] = 1e3 * seconds / n;
  state.counters["memcpy_ms"] = 1e3 * memcpySeconds / n;
  state.counters["ratio"] = seconds / memcpySeconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(World(depth).copy.size()));
}

// The whole overlay run: parameters, prepare, start with the advance-state loop, finish.
void BM_OverlayRun(benchmark::State& state) {
  const int depth = int(state.range(1));
  BenchWorld& w = World(depth);
  HostRunOptions options = HostDefaultRunOptions();
  options.offerAdvanceState = uint8_t(state.range(0));
  HostRunLog log;
  std::memset(&log, 0, sizeof(log));
  double runSeconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    memcpySeconds += TimedMemcpy(state, w);
    const auto t0 = std::chrono::steady_clock::now();
    const OSErr err = HostRunFilter(&w.plugin, &w.doc, &options, &log);
    runSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (err != noErr) state.SkipWithError("the overlay run failed");
    HostFreeRunLog(&log);
  }
  Report(state, runSeconds, memcpySeconds, depth);
}
BENCHMARK(BM_OverlayRun)
    ->ArgsProduct({{1, 0}, {8, 16}})
    ->ArgNames({"callback", "depth"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same run as callback:0, one host action at a time through a session, with the time of
// each phase beside the memcpy: prepare and start (and parameters), the reading steps, the
// operating step, the writing steps, and finish with the end of the session. The phases add
// up to the whole run; each ratio is that phase's time over the memcpy's.
void BM_OverlayPhases(benchmark::State& state) {
  const int depth = int(state.range(0));
  BenchWorld& w = World(depth);
  HostRunOptions options = HostDefaultRunOptions();
  options.offerAdvanceState = 0;
  HostRunLog log;
  std::memset(&log, 0, sizeof(log));
  double memcpySeconds = 0;
  double phase[5] = {0, 0, 0, 0, 0};
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  for (auto _ : state) {
    memcpySeconds += TimedMemcpy(state, w);
    auto t = Clock::now();
    HostSession* run = HostBeginSession(&w.plugin, &w.doc, &options, &log);
    if (!run) {
      state.SkipWithError("no session");
      break;
    }
    FilterRecord* fr = HostSessionRecord(run);
    OSErr err = HostSessionCall(run, filterSelectorParameters);
    if (err == noErr) err = HostSessionCall(run, filterSelectorPrepare);
    if (err == noErr) err = HostSessionCall(run, filterSelectorStart);
    phase[0] += since(t);
    // Reading: height steps; operating: one; writing: height steps (the loop of HostRunFilter).
    const int32_t steps[3] = {w.doc.height, 1, w.doc.height};
    for (int p = 0; p < 3 && err == noErr; ++p) {
      t = Clock::now();
      for (int32_t i = 0; i < steps[p] && err == noErr; ++i) {
        err = HostSessionFill(run);
        if (err == noErr) err = HostSessionCall(run, filterSelectorContinue);
      }
      phase[1 + p] += since(t);
    }
    if (err == noErr && !(fr->inRect.bottom == 0 && fr->outRect.bottom == 0))
      state.SkipWithError("the run asked for more rows than expected");
    t = Clock::now();
    HostSessionCall(run, filterSelectorFinish);
    HostEndSession(run);
    phase[4] += since(t);
    if (err != noErr) state.SkipWithError("the overlay run failed");
    HostFreeRunLog(&log);
  }
  double total = 0;
  for (double s : phase) total += s;
  Report(state, total, memcpySeconds, depth);
  const char* names[5] = {"start", "read", "operate", "write", "finish"};
  for (int p = 0; p < 5; ++p) state.counters[names[p]] = phase[p] / memcpySeconds;
}
BENCHMARK(BM_OverlayPhases)
    ->ArgsProduct({{8, 16}})
    ->ArgNames({"depth"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The working image of the run: made (zero-filled) and tossed.
void BM_WorkingImageMakeToss(benchmark::State& state) {
  BenchWorld& w = World();
  double seconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    memcpySeconds += TimedMemcpy(state, w);
    const auto t0 = std::chrono::steady_clock::now();
    NamedImage* im = nullptr;
    if (MakeImage(kSide, kSide, 1, &im) != noErr) state.SkipWithError("MakeImage failed");
    TossImage(im);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, seconds, memcpySeconds);
}
BENCHMARK(BM_WorkingImageMakeToss)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second image: opened (read from its file into memory) and closed (written back).
void BM_SecondImageOpenClose(benchmark::State& state) {
  BenchWorld& w = World();
  double seconds = 0, memcpySeconds = 0;
  for (auto _ : state) {
    memcpySeconds += TimedMemcpy(state, w);
    const auto t0 = std::chrono::steady_clock::now();
    NamedImage* im = nullptr;
    if (OpenImage2(&im) != noErr) state.SkipWithError("OpenImage2 failed");
    CloseImage2(im);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, seconds, memcpySeconds);
}
BENCHMARK(BM_SecondImageOpenClose)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int i = 0; i < 2; ++i) {
    BenchWorld& w = Worlds()[i];
    if (!w.ready) continue;
    HostUnloadPlugin(&w.plugin);
    HostFreeDocument(&w.doc);
  }
  PlatformSetPreferencesFolder(nullptr);
  std::error_code ec;
  if (!gDir.empty()) std::filesystem::remove_all(gDir, ec);
  return 0;
}
