// The FFT kernels and the image transforms measured beside FFTW's single-precision transforms of
// the same size and direction in the same run (the image transforms also with several threads on
// both sides). Each benchmark times ours and FFTW's alternately on freshly
// filled buffers and reports "ratio" = our time / FFTW's time (below 1 means we are faster);
// the plain time column is ours. FFTW runs with FFTW_ESTIMATE and with FFTW_MEASURE plans,
// in place. The product of two transform images (ConvolveFT) is measured with several threads
// against one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fft/fft_kernels.h"
#include "fft/image_ft.h"
#include "fft/spectral_products.h"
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

// One of the four kernels (range 2: 0 ffts, 1 iffts, 2 rffts, 3 riffts) against FFTW's
// transform of the same length and direction, in place: the complex DFT, or the real-to-complex
// and complex-to-real transforms (whose rows need room for N/2 + 1 complex values). FFTW's
// inverse is unscaled; ours includes the 1/N. Both run on the same buffer, refilled before each,
// so that both meet the same memory (the same physical pages, the same cache sets).
void BM_Kernel(benchmark::State& state) {
  const int32_t M = int32_t(state.range(0)), N = 1 << M, rows = BatchRows(N);
  const int64_t kind = state.range(2);
  const bool real = kind >= 2, inverse = (kind & 1) != 0;
  const size_t ourRow = real ? size_t(N) : 2 * size_t(N);
  const size_t theirRow = real ? (size_t(N) + 2 + 15) / 16 * 16 : 2 * size_t(N);
  const auto source = RandomFloats(ourRow * rows);
  std::vector<float> table(size_t(FFTCosineTableLength(N)));
  int32_t m = 0;
  FFTInit(&m, N, table.data());
  float* theirs = static_cast<float*>(fftwf_malloc(theirRow * rows * sizeof(float)));
  float* ours = theirs;  // ourRow <= theirRow
  auto* c = reinterpret_cast<fftwf_complex*>(theirs);
  const unsigned flags = PlanFlags(state.range(1));
  fftwf_plan plan = !real ? fftwf_plan_dft_1d(N, c, c, inverse ? FFTW_BACKWARD : FFTW_FORWARD, flags)
                    : inverse ? fftwf_plan_dft_c2r_1d(N, c, theirs, flags)
                              : fftwf_plan_dft_r2c_1d(N, theirs, c, flags);
  OSErr (*kernel)(float*, int32_t, int32_t, const float*) =
      kind == 0 ? ffts : kind == 1 ? iffts : kind == 2 ? rffts : riffts;
  double tOurs = 0, tTheirs = 0;
  int64_t transforms = 0;
  for (auto _ : state) {
    std::memcpy(ours, source.data(), ourRow * rows * sizeof(float));
    auto t0 = Clock::now();
    for (int32_t r = 0; r < rows; ++r) kernel(ours + ourRow * r, M, 1, table.data());
    auto t1 = Clock::now();
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(theirs + theirRow * r, source.data() + ourRow * r, ourRow * sizeof(float));
    auto t2 = Clock::now();
    for (int32_t r = 0; r < rows; ++r) {
      float* row = theirs + theirRow * r;
      auto* rc = reinterpret_cast<fftwf_complex*>(row);
      if (!real)
        fftwf_execute_dft(plan, rc, rc);
      else if (inverse)
        fftwf_execute_dft_c2r(plan, rc, row);
      else
        fftwf_execute_dft_r2c(plan, row, rc);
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
  fftwf_free(theirs);
}

// ForwardFT (range 2 = 0) or InverseFT (1) of an in-memory n x n transform image against FFTW's
// in-place two-dimensional transform of the same direction, both with range(3) threads (FFTW's
// plan made with that many threads; ours through FFTSetThreads). Ours also centres the spectrum
// and the inverse scales by 1/n^2; FFTW does neither.
void BM_ImageFT(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const bool inverse = state.range(2) != 0;
  const int32_t threads = int32_t(state.range(3));
  const size_t rowFloats = 2 * size_t(n), floats = rowFloats * n;
  const auto source = RandomFloats(floats);
  NamedImage* image = nullptr;
  static const unsigned char kName[] = "\x0D" "BenchFFTImage";
  if (MakeNamedImage(kName, false, int16_t(n), int16_t(n), 8, &image) != noErr || !image->memory) {
    state.SkipWithError("no in-memory transform image");
    if (image) TossNamedImage(kName, image);
    return;
  }
  float* theirs = static_cast<float*>(fftwf_malloc(floats * sizeof(float)));
  auto* c = reinterpret_cast<fftwf_complex*>(theirs);
  fftwf_plan_with_nthreads(threads);
  fftwf_plan plan = fftwf_plan_dft_2d(n, n, c, c, inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                                      PlanFlags(state.range(1)));
  fftwf_plan_with_nthreads(1);
  const int32_t savedThreads = FFTThreads();
  FFTSetThreads(threads);
  double tOurs = 0, tTheirs = 0;
  int64_t transforms = 0;
  for (auto _ : state) {
    for (int32_t r = 0; r < n; ++r)
      PutLine(image, 0, r, int32_t(rowFloats * sizeof(float)), source.data() + rowFloats * r);
    auto t0 = Clock::now();
    OSErr err = inverse ? InverseFT(image, 0, 0, nullptr, 0, 1, 1)
                        : ForwardFT(image, 0, 0, nullptr, 0, 1, 1);
    auto t1 = Clock::now();
    if (err != noErr) {
      state.SkipWithError("transform failed");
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
  FFTSetThreads(savedThreads);
  Report(state, tOurs, tTheirs, transforms);
  fftwf_destroy_plan(plan);
  fftwf_free(theirs);
  TossNamedImage(kName, image);
}

#endif  // MASKKIT_HAVE_FFTW

// ConvolveFT of two in-memory n x n transform images with range(1) threads against the same
// product on one thread, alternately in the same run: "ratio" = threaded time / one-thread time
// (the plain time column is the threaded one). A is refilled before each product.
void BM_ConvolveThreads(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0)), threads = int32_t(state.range(1));
  const size_t rowFloats = 2 * size_t(n);
  const auto source = RandomFloats(rowFloats * n);
  static const unsigned char kA[] = "\x0C" "BenchConvolA", kB[] = "\x0C" "BenchConvolB";
  NamedImage *a = nullptr, *b = nullptr;
  const bool madeA = MakeNamedImage(kA, false, int16_t(n), int16_t(n), 8, &a) == noErr;
  const bool madeB = MakeNamedImage(kB, false, int16_t(n), int16_t(n), 8, &b) == noErr;
  if (!madeA || !madeB || !a->memory || !b->memory) {
    state.SkipWithError("no in-memory transform images");
  } else {
    for (int32_t r = 0; r < n; ++r)
      PutLine(b, 0, r, int32_t(rowFloats * 4), source.data() + rowFloats * r);
    const int32_t saved = FFTThreads();
    double tMany = 0, tOne = 0;
    for (auto _ : state) {
      double t[2];
      for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t r = 0; r < n; ++r)
          PutLine(a, 0, r, int32_t(rowFloats * 4), source.data() + rowFloats * r);
        FFTSetThreads(pass == 0 ? threads : 1);
        auto t0 = Clock::now();
        ConvolveFT(a, b, 0, nullptr, 0, 1, 1);
        t[pass] = Seconds(t0, Clock::now());
      }
      state.SetIterationTime(t[0]);
      tMany += t[0];
      tOne += t[1];
    }
    FFTSetThreads(saved);
    state.counters["ratio"] = tMany / tOne;
  }
  if (a) TossNamedImage(kA, a);
  if (b) TossNamedImage(kB, b);
}
BENCHMARK(BM_ConvolveThreads)
    ->ArgsProduct({{2048, 4096}, {2, 4}})
    ->ArgNames({"n", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ffts of a batch of range(1) rows of 2^range(0) complex values on every thread (the default,
// FFTSetThreads(0)) against the same batch on one thread, alternately in the same run:
// "speedup" = one-thread time / all-threads time.
void BM_RowBatchThreads(benchmark::State& state) {
  const int32_t M = int32_t(state.range(0)), rows = int32_t(state.range(1)), n = 1 << M;
  const auto source = RandomFloats(2 * size_t(n) * rows);
  std::vector<float> data(source.size()), table(size_t(FFTCosineTableLength(n)));
  int32_t m = 0;
  FFTInit(&m, n, table.data());
  const int32_t saved = FFTThreads();
  double tAll = 0, tOne = 0;
  for (auto _ : state) {
    double t[2];
    for (int32_t pass = 0; pass < 2; ++pass) {
      std::memcpy(data.data(), source.data(), source.size() * sizeof(float));
      FFTSetThreads(pass == 0 ? 0 : 1);
      auto t0 = Clock::now();
      ffts(data.data(), m, rows, table.data());
      t[pass] = Seconds(t0, Clock::now());
      benchmark::DoNotOptimize(data[0]);
    }
    state.SetIterationTime(t[0]);
    tAll += t[0];
    tOne += t[1];
  }
  FFTSetThreads(saved);
  state.counters["threads"] = FFTThreadCount();
  state.counters["speedup"] = tAll > 0 ? tOne / tAll : -1;
}
BENCHMARK(BM_RowBatchThreads)
    ->Args({12, 512})
    ->Args({16, 16})
    ->Args({19, 4})
    ->ArgNames({"M", "rows"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#if MASKKIT_HAVE_FFTW

void KernelArgs(benchmark::internal::Benchmark* b) {
  for (int64_t kind = 0; kind < 4; ++kind)
    for (int64_t which = 0; which < 2; ++which)
      for (int64_t M = kind >= 2 ? 4 : 3; M <= 19; ++M) b->Args({M, which, kind});
}
void ImageArgs(benchmark::internal::Benchmark* b) {
  const int64_t cores = std::thread::hardware_concurrency();
  const int64_t many = cores >= 4 ? 4 : cores > 1 ? cores : 2;
  for (int64_t dir = 0; dir < 2; ++dir)
    for (int64_t n : {2048, 4096})
      for (int64_t threads : {int64_t(1), many})
        for (int64_t which = 0; which < 2; ++which) b->Args({n, which, dir, threads});
}

BENCHMARK(BM_Kernel)->Apply(KernelArgs)->ArgNames({"M", "plan", "kind"})->UseManualTime();
BENCHMARK(BM_ImageFT)
    ->Apply(ImageArgs)
    ->ArgNames({"n", "plan", "inverse", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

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
#if MASKKIT_HAVE_FFTW
  fftwf_init_threads();
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PlatformSetPreferencesFolder(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
