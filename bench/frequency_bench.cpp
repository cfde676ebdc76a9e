// The frequency-domain filters on 2048 x 2048 and 4096 x 4096 8-bit grey images, each beside the
// same job done by libvips's command-line tools (fwfft, freqmult, spectrum) and by numpy in the
// same run. Ours runs in process on a working image in memory (the filter as the pass calls
// it); vips is timed as its commands run, on .v files in a temporary folder, with the cost of
// starting a vips command measured separately; numpy times its own work inside one python
// process (double-precision fft2 / ifft2). Counters: vips_ms, vips_start_ms (one no-op vips
// command), numpy_ms, and the ratios x_vips = ours / vips and x_numpy = ours / numpy.
//   build/bench/frequency_bench [--benchmark_filter=...]
// Needs libvips-tools and Debian's python3 with numpy; a missing reference is reported as -1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "entry/image_info.h"
#include "fft/image_ft.h"
#include "frequency/frequency.h"
#include "imagestore/named_image.h"
#include "platform/files.h"
#include "settings/settings_block.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds taken by a shell command (the least of `repeats` runs); -1 when it fails.
double TimeCommand(const std::string& cmd, int repeats) {
  double best = -1;
  for (int i = 0; i < repeats; ++i) {
    const double t0 = Now();
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
    const double t = Now() - t0;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The vips command line of the same job on in.v (side x side uchar) in `dir`.
std::string VipsJob(int16_t code, const std::string& dir) {
  const std::string in = Quote(dir + "/in.v"), out = Quote(dir + "/out.v");
  switch (code) {
    case kFrequencyMask: return "vips freqmult " + in + " " + Quote(dir + "/mask.v") + " " + out;
    case kFrequencySpectrum: return "vips spectrum " + in + " " + out;
    default:  // the kernel's transform, then the image's, the product and the inverse
      return "vips fwfft " + Quote(dir + "/kernel.v") + " " + Quote(dir + "/K.v") +
             " && vips freqmult " + in + " " + Quote(dir + "/K.v") + " " + out;
  }
}

// The numpy job: python reports the least of three timings of the work alone.
double TimeNumpy(int16_t code, int32_t side) {
  const char* job =
      code == kFrequencySpectrum ? "r = np.log1p(np.abs(np.fft.fftshift(np.fft.fft2(a)))**2)"
      : code == kFrequencyMask   ? "r = np.fft.ifft2(np.fft.ifftshift(np.fft.fftshift(np.fft.fft2(a)) * m)).real"
                                 : "r = np.fft.ifft2(np.fft.fft2(a) * np.fft.fft2(k)).real";
  char script[1024];
  std::snprintf(script, sizeof script,
                "import numpy as np, time\n"
                "n = %d\n"
                "a = np.random.default_rng(1).integers(0, 256, (n, n)).astype(np.float64)\n"
                "k = np.zeros((n, n)); k[:15, :15] = 1\n"
                "m = np.ones((n, n)); m[n//2-100:n//2+100, n//2-100:n//2+100] = 0\n"
                "best = 1e9\n"
                "for i in range(3):\n"
                "    t = time.perf_counter()\n"
                "    %s\n"
                "    best = min(best, time.perf_counter() - t)\n"
                "print(best)\n",
                side, job);
  const std::string path = std::filesystem::temp_directory_path() / "maskkit-numpy-bench.py";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return -1;
  std::fputs(script, f);
  std::fclose(f);
  FILE* p = popen(("/usr/bin/python3 " + path + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  double seconds = -1;
  if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
  pclose(p);
  std::remove(path.c_str());
  return seconds;
}

// The bench's images in the preferences folder `dir`: the working image (noise around a grey
// ramp, side x side) and the stored second image (a 15 x 15 Gaussian, or for the mask a side x
// side low-pass mask, or for correlate a 32 x 32 patch of the image). Null when the working
// image cannot be made.
NamedImage* MakeBenchImages(int16_t code, int32_t side, const std::string& dir) {
  std::filesystem::create_directories(dir);
  PlatformSetPreferencesFolder(dir.c_str());
  NamedImage* image = nullptr;
  if (MakeImage(int16_t(side), int16_t(side), 1, &image) != noErr) {
    if (image) TossImage(image);
    return nullptr;
  }
  std::vector<uint8_t> row(size_t(side) + 8, 0);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = uint8_t(std::min(255u, (uint32_t(x + y) * 128u) / uint32_t(side) + (seed >> 26)));
    }
    PutLine(image, 0, y, side, row.data());
  }
  NamedImage* second = nullptr;
  if (code == kFrequencyMask) {
    MakeImage2(int16_t(side), int16_t(side), 1, &second);
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x)
        row[x] = (std::abs(x - side / 2) < 100 && std::abs(y - side / 2) < 100) ? 0 : 255;
      PutLine(second, 0, y, side, row.data());
    }
  } else if (code == kFrequencyCorrelate) {
    MakeImage2(32, 32, 1, &second);
    for (int32_t y = 0; y < 32; ++y) {
      GetLine(image, 100, 200 + y, 32, row.data());
      PutLine(second, 0, y, 32, row.data());
    }
  } else {
    MakeImage2(15, 15, 1, &second);
    for (int32_t y = 0; y < 15; ++y) {
      for (int32_t x = 0; x < 15; ++x)
        row[x] = uint8_t(255.0 * std::exp(-((x - 7) * (x - 7) + (y - 7) * (y - 7)) / 8.0));
      PutLine(second, 0, y, 15, row.data());
    }
  }
  if (second) CloseImage2(second);
  return image;
}

std::string BenchFolder(const char* what) {
  return std::filesystem::temp_directory_path() /
         (std::string("maskkit-") + what + "-bench-" + std::to_string(getpid()));
}

void BM_FrequencyFilter(benchmark::State& state) {
  const int16_t code = int16_t(state.range(0));
  const int32_t side = int32_t(state.range(1));
  const FrequencyFilter* filter = FrequencyFilterOf(code);
  state.SetLabel(std::string(filter->plugin) + " " + std::to_string(side) + "^2");
  const std::string dir = BenchFolder("freq");
  NamedImage* image = MakeBenchImages(code, side, dir);
  if (!image) {
    state.SkipWithError("no working image");
    return;
  }

  // The references, once per case.
  const std::string q = Quote(dir);
  double vips = -1, vipsStart = -1;
  const std::string prepare =
      "vips gaussnoise " + Quote(dir + "/n.v") + " " + std::to_string(side) + " " +
      std::to_string(side) + " --mean 128 --sigma 40 && vips cast " + Quote(dir + "/n.v") + " " +
      Quote(dir + "/in.v") + " uchar && vips gaussmat " + Quote(dir + "/g.v") +
      " 2.0 0.1 && vips embed " + Quote(dir + "/g.v") + " " + Quote(dir + "/kernel.v") + " 0 0 " +
      std::to_string(side) + " " + std::to_string(side) + " && vips mask_ideal " +
      Quote(dir + "/mask.v") + " " + std::to_string(side) + " " + std::to_string(side) + " 0.05";
  if (std::system((prepare + " >/dev/null 2>&1").c_str()) == 0) {
    vips = TimeCommand(VipsJob(code, dir), 2);
    vipsStart = TimeCommand("vips avg " + Quote(dir + "/g.v"), 3);
  }
  const double numpy = TimeNumpy(code, side);

  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  info.width = int16_t(side);
  info.height = int16_t(side);
  info.planes = 1;
  SPBlock* block = _AllocateSPBlock(22);
  FrequencyDefaultSettings(code, block);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double t0 = Now();
    const OSErr err = FrequencyProcessImage(image, &info, code, 1, block, nullptr);
    const double t = Now() - t0;
    if (err != noErr) {
      state.SkipWithError(("the filter failed: " + std::to_string(err)).c_str());
      break;
    }
    state.SetIterationTime(t);
    total += t;
    ++runs;
  }
  const double ours = runs ? total / double(runs) : -1;
  state.counters["vips_ms"] = vips * 1e3;
  state.counters["vips_start_ms"] = vipsStart * 1e3;
  state.counters["numpy_ms"] = numpy * 1e3;
  state.counters["x_vips"] = vips > 0 ? ours / vips : -1;
  state.counters["x_numpy"] = numpy > 0 ? ours / numpy : -1;
  _DisposeSPBlock(block);
  TossImage(image);
  (void)TossNamedImage(kImage2Name, nullptr);
  std::filesystem::remove_all(dir);
}

// One filter on side x side with one thread and with every thread (FFTSetThreads(0), the
// default: the processors the process may run on), alternately in the same run, as the pass
// calls it (progress shown, here to no host). Counters: one_ms, all_ms,
// threads (how many the default gives) and speedup = one-thread time / all-threads time.
void BM_FilterThreads(benchmark::State& state) {
  const int16_t code = int16_t(state.range(0));
  const int32_t side = int32_t(state.range(1));
  const FrequencyFilter* filter = FrequencyFilterOf(code);
  state.SetLabel(std::string(filter->plugin) + " " + std::to_string(side) + "^2");
  const std::string dir = BenchFolder("freq-threads");
  NamedImage* image = MakeBenchImages(code, side, dir);
  if (!image) {
    state.SkipWithError("no working image");
    return;
  }
  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  info.width = int16_t(side);
  info.height = int16_t(side);
  info.planes = 1;
  SPBlock* block = _AllocateSPBlock(22);
  FrequencyDefaultSettings(code, block);
  const int32_t saved = FFTThreads();
  // A first run outside the timing: the working images' memory is mapped and faulted in once.
  FrequencyProcessImage(image, &info, code, 1, block, nullptr);
  double tOne = 0, tAll = 0;
  for (auto _ : state) {
    double t[2];
    for (int32_t pass = 0; pass < 2; ++pass) {
      FFTSetThreads(pass == 0 ? 0 : 1);
      const double t0 = Now();
      const OSErr err = FrequencyProcessImage(image, &info, code, 1, block, nullptr);
      t[pass] = Now() - t0;
      if (err != noErr) state.SkipWithError(("the filter failed: " + std::to_string(err)).c_str());
    }
    state.SetIterationTime(t[0]);
    tAll += t[0];
    tOne += t[1];
  }
  FFTSetThreads(saved);
  const double n = double(state.iterations());
  state.counters["one_ms"] = tOne / n * 1e3;
  state.counters["all_ms"] = tAll / n * 1e3;
  state.counters["threads"] = FFTThreadCount();
  state.counters["speedup"] = tAll > 0 ? tOne / tAll : -1;
  _DisposeSPBlock(block);
  TossImage(image);
  (void)TossNamedImage(kImage2Name, nullptr);
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_FilterThreads)
    ->ArgsProduct({{kFrequencyConvolve, kFrequencySpectrum}, {2048}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FrequencyFilter)
    ->ArgsProduct({{kFrequencyConvolve, kFrequencyCorrelate, kFrequencyDeconvolve, kFrequencyWiener,
                    kFrequencyMask, kFrequencySpectrum},
                   {2048, 4096}})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
