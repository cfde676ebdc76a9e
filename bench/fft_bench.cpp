// The FFT kernels and the image transform measured beside FFTW's single-precision transforms of
// the same size in the same run. Each benchmark times ours and FFTW's alternately on freshly
// filled buffers and reports "ratio" = our time / FFTW's time (below 1 means we are faster);
// the plain time column is ours. FFTW runs with FFTW_ESTIMATE and with FFTW_MEASURE plans,
// in place.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fft/fft_kernels.h"
#include "fft/image_ft.h"
#include "imagestore/named_image.h"
#include "platform/files.h"

#if MASKKIT_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::vector<float> RandomFloats(size_t n) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(gen);
  return v;
}

#if MASKKIT_HAVE_FFTW

unsigned PlanFlags(int64_t which) { return which == 0 ? FFTW_ESTIMATE : FFTW_MEASURE; }
const char* PlanName(int64_t which) { return which == 0 ? "estimate" : "measure"; }

// Rows per timed batch: enough work that the clock's resolution does not matter.
int32_t BatchRows(int32_t n) { return n >= 65536 ? 1 : 65536 / n; }

void Report(benchmark::State& state, double ours, double theirs, int64_t transforms) {
  state.counters["ratio"] = ours / theirs;
  state.counters["ours_ns"] = 1e9 * ours / double(transforms);
  state.counters["fftw_ns"] = 1e9 * theirs / double(transforms);
  state.SetLabel(PlanName(state.range(1)));
}

// ffts (forward complex, in place) against FFTW's complex transform of the same length.
void BM_ffts(benchmark::State& state) {
  const int32_t M = int32_t(state.range(0)), N = 1 << M, rows = BatchRows(N);
  const size_t floats = 2 * size_t(N) * rows;
  const auto source = RandomFloats(floats);
  std::vector<float> table(size_t(FFTCosineTableLength(N)));
  int32_t m = 0;
  FFTInit(&m, N, table.data());
  float* ours = static_cast<float*>(fftwf_malloc(floats * sizeof(float)));
  float* theirs = static_cast<float*>(fftwf_malloc(floats * sizeof(float)));
  auto* c = reinterpret_cast<fftwf_complex*>(theirs);
  fftwf_plan plan = fftwf_plan_dft_1d(N, c, c, FFTW_FORWARD, PlanFlags(state.range(1)));
  double tOurs = 0, tTheirs = 0;
  int64_t transforms = 0;
  for (auto _ : state) {
    std::memcpy(ours, source.data(), floats * sizeof(float));
    auto t0 = Clock::now();
    for (int32_t r = 0; r < rows; ++r) ffts(ours + 2 * size_t(N) * r, M, 1, table.data());
    auto t1 = Clock::now();
    std::memcpy(theirs, source.data(), floats * sizeof(float));
    auto t2 = Clock::now();
    for (int32_t r = 0; r < rows; ++r) fftwf_execute_dft(plan, c + size_t(N) * r, c + size_t(N) * r);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(ours[0]);
    benchmark::DoNotOptimize(theirs[0]);
    state.SetIterationTime(Seconds(t0, t1));
    tOurs += Seconds(t0, t1);
    tTheirs += Seconds(t2, t3);
    transforms += rows;
  }
  Report(state, tOurs, tTheirs, transforms);
  fftwf_destroy_plan(plan);
  fftwf_free(ours);
  fftwf_free(theirs);
}

// rffts (forward real to the packed spectrum, in place) against FFTW's in-place real-to-complex
// transform (whose rows need room for N/2 + 1 complex values).
void BM_rffts(benchmark::State& state) {
  const int32_t M = int32_t(state.range(0)), N = 1 << M, rows = BatchRows(N);
  const size_t stride = (size_t(N) + 2 + 15) / 16 * 16;  // FFTW's row, kept 64-byte aligned
  const auto source = RandomFloats(size_t(N) * rows);
  std::vector<float> table(size_t(FFTCosineTableLength(N)));
  int32_t m = 0;
  rFFTInit(&m, N, table.data());
  float* ours = static_cast<float*>(fftwf_malloc(size_t(N) * rows * sizeof(float)));
  float* theirs = static_cast<float*>(fftwf_malloc(stride * rows * sizeof(float)));
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(N, theirs, reinterpret_cast<fftwf_complex*>(theirs),
                                          PlanFlags(state.range(1)));
  double tOurs = 0, tTheirs = 0;
  int64_t transforms = 0;
  for (auto _ : state) {
    std::memcpy(ours, source.data(), size_t(N) * rows * sizeof(float));
    auto t0 = Clock::now();
    for (int32_t r = 0; r < rows; ++r) rffts(ours + size_t(N) * r, M, 1, table.data());
    auto t1 = Clock::now();
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(theirs + stride * r, source.data() + size_t(N) * r, size_t(N) * sizeof(float));
    auto t2 = Clock::now();
    for (int32_t r = 0; r < rows; ++r) {
      float* row = theirs + stride * r;
      fftwf_execute_dft_r2c(plan, row, reinterpret_cast<fftwf_complex*>(row));
    }
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(ours[0]);
    benchmark::DoNotOptimize(theirs[0]);
    state.SetIterationTime(Seconds(t0, t1));
    tOurs += Seconds(t0, t1);
    tTheirs += Seconds(t2, t3);
    transforms += rows;
  }
  Report(state, tOurs, tTheirs, transforms);
  fftwf_destroy_plan(plan);
  fftwf_free(ours);
  fftwf_free(theirs);
}

// ForwardFT of an in-memory 2048 x 2048 transform image (rows, tile transposition, rows,
// transposition back, centring) against FFTW's in-place two-dimensional transform.
void BM_ForwardFT(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const size_t rowFloats = 2 * size_t(n), floats = rowFloats * n;
  const auto source = RandomFloats(floats);
  NamedImage* image = nullptr;
  static const unsigned char kName[] = "\x0C" "BenchFFTImage";
  if (MakeNamedImage(kName, false, int16_t(n), int16_t(n), 8, &image) != noErr || !image->memory) {
    state.SkipWithError("no in-memory transform image");
    if (image) TossNamedImage(kName, image);
    return;
  }
  float* theirs = static_cast<float*>(fftwf_malloc(floats * sizeof(float)));
  auto* c = reinterpret_cast<fftwf_complex*>(theirs);
  fftwf_plan plan = fftwf_plan_dft_2d(n, n, c, c, FFTW_FORWARD, PlanFlags(state.range(1)));
  double tOurs = 0, tTheirs = 0;
  int64_t transforms = 0;
  for (auto _ : state) {
    for (int32_t r = 0; r < n; ++r)
      PutLine(image, 0, r, int32_t(rowFloats * sizeof(float)), source.data() + rowFloats * r);
    auto t0 = Clock::now();
    OSErr err = ForwardFT(image, 0, 0, nullptr, 0, 1, 1);
    auto t1 = Clock::now();
    if (err != noErr) {
      state.SkipWithError("ForwardFT failed");
      break;
    }
    std::memcpy(theirs, source.data(), floats * sizeof(float));
    auto t2 = Clock::now();
    fftwf_execute(plan);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(theirs[0]);
    state.SetIterationTime(Seconds(t0, t1));
    tOurs += Seconds(t0, t1);
    tTheirs += Seconds(t2, t3);
    ++transforms;
  }
  Report(state, tOurs, tTheirs, transforms);
  fftwf_destroy_plan(plan);
  fftwf_free(theirs);
  TossNamedImage(kName, image);
}

void KernelArgs(benchmark::internal::Benchmark* b) {
  for (int64_t which = 0; which < 2; ++which)
    for (int64_t M = 3; M <= 19; ++M) b->Args({M, which});
}
void RealArgs(benchmark::internal::Benchmark* b) {
  for (int64_t which = 0; which < 2; ++which)
    for (int64_t M = 4; M <= 19; ++M) b->Args({M, which});
}

BENCHMARK(BM_ffts)->Apply(KernelArgs)->ArgNames({"M", "plan"})->UseManualTime();
BENCHMARK(BM_rffts)->Apply(RealArgs)->ArgNames({"M", "plan"})->UseManualTime();
BENCHMARK(BM_ForwardFT)
    ->Args({2048, 0})
    ->Args({2048, 1})
    ->ArgNames({"n", "plan"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

#else

void BM_NoFFTW(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SkipWithError("FFTW (libfftw3f) not found: no reference to compare with");
}
BENCHMARK(BM_NoFFTW);

#endif

}  // namespace

// The image store needs a preferences folder: a temporary one, removed afterwards.
int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "maskkit-fft-bench-XXXXXX").string();
  std::vector<char> buf(dir.begin(), dir.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return 1;
  dir = buf.data();
  PlatformSetPreferencesFolder(dir.c_str());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PlatformSetPreferencesFolder(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
