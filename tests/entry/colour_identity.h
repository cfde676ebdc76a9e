// Identity checks of the table-driven row conversions against their plain definition
// (colour_reference.h): every sample of every pixel must be the same bits. The same checks serve
// the suite (a sample of each input space that touches every table entry, seconds also under
// the sanitizer build) and bench/colour_identity_check.cpp (the whole 8-bit input spaces and a
// dense 16-bit sample). Pixels are converted as rows, so the walk of the in-place rows is part of
// what is checked. Header-only; relies on the conversions and the reference.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "entry/colour_convert.h"
#include "entry/colour_reference.h"

namespace colour_identity {

// One conversion and its reference, with the samples a pixel has before and after.
template <typename T>
struct Conversion {
  const char* name;
  void (*fast)(T*, int32_t);
  void (*reference)(T*, int32_t);
  int in;   // samples a pixel on the way in
  int out;  // samples a pixel on the way out
};

inline const Conversion<uint8_t> kEightBit[] = {
    {"RGB24toLAB8", _ConvertRGB24toLAB8, colour_ref::RefRGB24toLAB8, 3, 3},
    {"LAB8toRGB24", _ConvertLAB8toRGB24, colour_ref::RefLAB8toRGB24, 3, 3},
    {"CMYK8toRGB24", _ConvertCMYK8toRGB24, colour_ref::RefCMYK8toRGB24, 4, 3},
    {"RGB24toCMYK8", _ConvertRGB24toCMYK8, colour_ref::RefRGB24toCMYK8, 3, 4},
};

inline const Conversion<uint16_t> kSixteenBit[] = {
    {"RGB48toLAB16", _ConvertRGB48toLAB16, colour_ref::RefRGB48toLAB16, 3, 3},
    {"LAB16toRGB48", _ConvertLAB16toRGB48, colour_ref::RefLAB16toRGB48, 3, 3},
    {"CMYK16toRGB48", _ConvertCMYK16toRGB48, colour_ref::RefCMYK16toRGB48, 4, 3},
    {"RGB48toCMYK16", _ConvertRGB48toCMYK16, colour_ref::RefRGB48toCMYK16, 3, 4},
};

// A batch of pixels to check: up to kBatch pixels of `in` samples each, converted as one row by
// both implementations and compared. Counts the pixels checked and the first mismatch.
template <typename T>
struct Checker {
  static constexpr int32_t kBatch = 4096;
  const Conversion<T>* conversion;
  std::vector<T> pending;           // in samples a pixel, pixels in order
  uint64_t checked = 0;
  uint64_t mismatches = 0;
  std::vector<T> firstInput;        // the first pixel that differs, as given
  std::vector<T> firstFast, firstReference;

  explicit Checker(const Conversion<T>* c) : conversion(c) { pending.reserve(size_t(kBatch) * 4); }

  void Add(const T* pixel) {
    pending.insert(pending.end(), pixel, pixel + conversion->in);
    if (pending.size() == size_t(kBatch) * conversion->in) Flush();
  }

  void Flush() {
    const int32_t n = int32_t(pending.size() / size_t(conversion->in));
    if (n == 0) return;
    std::vector<T> a(size_t(n) * 4 + 4, T(0x5A)), b(size_t(n) * 4 + 4, T(0x5A));
    std::memcpy(a.data(), pending.data(), pending.size() * sizeof(T));
    std::memcpy(b.data(), pending.data(), pending.size() * sizeof(T));
    conversion->fast(a.data(), n);
    conversion->reference(b.data(), n);
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) != 0) {
      const uint64_t before = mismatches;
      for (int32_t i = 0; i < n; ++i) {
        const T* pa = a.data() + size_t(i) * conversion->out;
        const T* pb = b.data() + size_t(i) * conversion->out;
        if (std::memcmp(pa, pb, size_t(conversion->out) * sizeof(T)) == 0) continue;
        if (mismatches++ == 0) {
          const T* pin = pending.data() + size_t(i) * conversion->in;
          firstInput.assign(pin, pin + conversion->in);
          firstFast.assign(pa, pa + conversion->out);
          firstReference.assign(pb, pb + conversion->out);
        }
      }
      // Samples beyond the row (the padding) must be untouched by both alike.
      if (mismatches == before) ++mismatches;
    }
    checked += uint64_t(n);
    pending.clear();
  }
};

// Every combination of one value from each of `sets` (in samples a pixel), fed to the checker.
template <typename T>
void AddCombinations(Checker<T>* c, const std::vector<std::vector<T>>& sets) {
  T px[4] = {};
  const int k = int(sets.size());
  std::vector<size_t> idx(size_t(k), 0);
  while (true) {
    for (int i = 0; i < k; ++i) px[i] = sets[size_t(i)][idx[size_t(i)]];
    c->Add(px);
    int i = k - 1;
    while (i >= 0 && ++idx[size_t(i)] == sets[size_t(i)].size()) idx[size_t(i--)] = 0;
    if (i < 0) break;
  }
}

// The values 0 .. top in steps of `step`, and top itself.
template <typename T>
std::vector<T> Steps(int32_t top, int32_t step, int32_t first = 0) {
  std::vector<T> v;
  for (int32_t x = first; x <= top; x += step) v.push_back(T(x));
  if (v.empty() || v.back() != T(top)) v.push_back(T(top));
  return v;
}

// The 16-bit values where the conversions change behaviour: the ends, the neutral 16384, full
// scale 32768 and its neighbours, and the top of the word.
inline std::vector<uint16_t> SixteenBitBoundaries() {
  return {0, 1, 2, 127, 128, 16383, 16384, 16385, 32639, 32640, 32672, 32767, 32768, 32769,
          40000, 65534, 65535};
}

// A small deterministic generator (xorshift).
struct Random {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
};

}  // namespace colour_identity
