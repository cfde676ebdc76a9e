// RealToString and StringToReal beside the C library's snprintf("%g") and strtod on the same
// values in the same run; the figures that matter are the ratios ours / reference.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/number_parsing.h"
#include "text/real_format.h"

namespace {

constexpr int kValues = 4096;

// Values spread log-uniformly over 1e-30 .. 1e30, both signs.
const std::vector<float>& Values() {
  static std::vector<float> v = [] {
    std::vector<float> out;
    std::mt19937 rng(7u);
    for (int i = 0; i < kValues; ++i) {
      double u = double(rng()) / 4294967296.0;
      double m = std::pow(10.0, -30.0 + 60.0 * u);
      out.push_back(float((rng() & 1u) ? -m : m));
    }
    return out;
  }();
  return v;
}

// The same values as text in both forms: counted strings for ours, C strings for strtod.
struct Texts {
  std::vector<std::vector<unsigned char>> counted;
  std::vector<std::string> plain;
};
const Texts& ValueTexts() {
  static Texts t = [] {
    Texts out;
    for (float v : Values()) {
      unsigned char s[256];
      RealToString(v, s);
      out.counted.emplace_back(s, s + 256);
      out.plain.emplace_back(reinterpret_cast<char*>(s + 1), s[0]);
    }
    return out;
  }();
  return t;
}

void BM_RealToString(benchmark::State& state) {
  const std::vector<float>& v = Values();
  unsigned char s[256];
  for (auto _ : state) {
    for (float x : v) {
      RealToString(x, s);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_snprintf_g(benchmark::State& state) {
  const std::vector<float>& v = Values();
  char s[64];
  for (auto _ : state) {
    for (float x : v) {
      std::snprintf(s, sizeof s, "%g", double(x));
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_StringToReal(benchmark::State& state) {
  const Texts& t = ValueTexts();
  for (auto _ : state) {
    for (const auto& s : t.counted) {
      double d = StringToReal(s.data(), nullptr);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_strtod(benchmark::State& state) {
  const Texts& t = ValueTexts();
  for (auto _ : state) {
    for (const auto& s : t.plain) {
      double d = std::strtod(s.c_str(), nullptr);
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

BENCHMARK(BM_RealToString);
BENCHMARK(BM_snprintf_g);
BENCHMARK(BM_StringToReal);
BENCHMARK(BM_strtod);

}  // namespace

BENCHMARK_MAIN();
