// Helpers shared by the FFT tests: random rows, a direct double-precision DFT, error measures,
// and a filter record whose progress and abort callbacks record what the transforms report.
#pragma once
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "entry/image_info.h"
#include "host/filter_record.h"

namespace fft_test {

constexpr double kPi = 3.14159265358979323846;

// n floats uniform in [-1, 1), fixed seed per call site.
inline std::vector<float> RandomFloats(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Direct DFT in double precision of n complex values (interleaved floats): forward
// X(k) = sum x(j) e^(-2 pi i jk/n), inverse x(j) = (1/n) sum X(k) e^(+2 pi i jk/n).
inline std::vector<std::complex<double>> DirectDFT(const float* x, int64_t n, bool inverse) {
  std::vector<std::complex<double>> out(static_cast<size_t>(n));
  const double sign = inverse ? 1.0 : -1.0;
  for (int64_t k = 0; k < n; ++k) {
    std::complex<double> acc = 0;
    for (int64_t j = 0; j < n; ++j) {
      double a = sign * 2.0 * kPi * double((j * k) % n) / double(n);
      acc += std::complex<double>(x[2 * j], x[2 * j + 1]) * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[size_t(k)] = inverse ? acc / double(n) : acc;
  }
  return out;
}

// sqrt(sum |got - want|^2 / sum |want|^2) over n complex values (got interleaved floats).
inline double RelativeRms(const float* got, const std::vector<std::complex<double>>& want) {
  double num = 0, den = 0;
  for (size_t k = 0; k < want.size(); ++k) {
    std::complex<double> g(got[2 * k], got[2 * k + 1]);
    num += std::norm(g - want[k]);
    den += std::norm(want[k]);
  }
  return den > 0 ? std::sqrt(num / den) : std::sqrt(num);
}

// The same over plain float arrays of equal length.
inline double RelativeRmsFloats(const float* got, const float* want, size_t n) {
  double num = 0, den = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(got[i]) - double(want[i]);
    num += d * d;
    den += double(want[i]) * double(want[i]);
  }
  return den > 0 ? std::sqrt(num / den) : std::sqrt(num);
}

// A host stand-in for progress and cancel: records every progress call; the abort callback
// answers `cancelAfter` polls with "no" and every later one with "yes" (never when negative).
struct ProgressLog {
  std::vector<std::pair<int32_t, int32_t>> calls;  // (done, total) as the host receives them
  int32_t polls = 0;
  int32_t cancelAfter = -1;
};

inline void RecordProgress(FilterRecord* record, int32_t done, int32_t total) {
  static_cast<ProgressLog*>(record->hostData)->calls.push_back({done, total});
}
inline uint8_t RecordAbort(FilterRecord* record) {
  auto* log = static_cast<ProgressLog*>(record->hostData);
  ++log->polls;
  return log->cancelAfter >= 0 && log->polls > log->cancelAfter ? 1 : 0;
}

// An ImageInfo wired to a ProgressLog (only the filter record matters to the transforms).
struct HostStub {
  FilterRecord record{};
  ImageInfo info{};
  ProgressLog log;
  HostStub() {
    record.progressProc = RecordProgress;
    record.abortProc = RecordAbort;
    record.hostData = &log;
    info.filterRecord = &record;
  }
  HostStub(const HostStub&) = delete;
  HostStub& operator=(const HostStub&) = delete;
};

// The host receives (total + 4 done, 6 total) from DoProgress; these give back what the
// operation passed.
inline int32_t OperationTotal(const std::pair<int32_t, int32_t>& call) { return call.second / 6; }
inline int32_t OperationDone(const std::pair<int32_t, int32_t>& call) {
  return (call.first - call.second / 6) / 4;
}

}  // namespace fft_test
