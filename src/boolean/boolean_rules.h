// The per-row kernels of the Boolean operation: inversion, the conversions of a second row
// between one and three channels, and the rules of the codes, written once for both sample
// types (8-bit 0..255 and 16-bit 0..32768) so that each inner loop has no dispatch in it.
//
// A one-channel pixel is set when its value reaches the set level (255 at 8 bits, 32672 at 16);
// a three-channel pixel when the sum of its channels reaches three times that level. OR, AND and
// equivalence write the set value (255 or 32768) or 0; a three-channel rule writes all three
// channels. Overlay writes the set value where the second image is set and leaves every other
// pixel exactly as it was: it does not threshold the current image, whose near-white 16-bit
// pixels would otherwise become full white.
// Relies only on boolean.h for the codes.
#pragma once
#include <cstdint>
#include <cstring>

#include "boolean/boolean.h"

template <typename T>
struct BooleanSampleTraits;

template <>
struct BooleanSampleTraits<uint8_t> {
  static constexpr uint32_t kSetLevel = 255;      // one channel: set at 255 exactly
  static constexpr uint32_t kSetSum = 765;        // three channels: all three 255
  static constexpr uint32_t kSetValue = 255;      // written for set
  static constexpr uint32_t kInvertBase = 255;    // inversion: 255 - v
};

template <>
struct BooleanSampleTraits<uint16_t> {
  static constexpr uint32_t kSetLevel = 32672;    // 0x7FA0
  static constexpr uint32_t kSetSum = 98016;      // 3 * 32672
  static constexpr uint32_t kSetValue = 32768;    // full white
  static constexpr uint32_t kInvertBase = 32768;  // inversion: 32768 - v
};

// Vectors of 16 bytes for the one-channel loops (GCC and Clang vector extensions: plain SSE2 or
// NEON code, no dispatch). A comparison yields a lane mask of all ones or all zeros.
template <typename T>
struct BooleanLanes;

template <>
struct BooleanLanes<uint8_t> {
  typedef uint8_t V __attribute__((vector_size(16)));
  static constexpr int32_t kLanes = 16;
};

template <>
struct BooleanLanes<uint16_t> {
  typedef uint16_t V __attribute__((vector_size(16)));
  static constexpr int32_t kLanes = 8;
};

// Applies f(c, s) -> new c to n samples of cur and sec, a whole vector at a time; the last
// partial vector goes through zero-padded copies, so no sample beyond n is read or written.
template <typename T, typename F>
inline void BooleanForLanes(T* cur, const T* sec, int32_t n, F f) {
  typedef typename BooleanLanes<T>::V V;
  constexpr int32_t L = BooleanLanes<T>::kLanes;
  int32_t i = 0;
  for (; i + L <= n; i += L) {
    V c, s;
    std::memcpy(&c, cur + i, sizeof(V));
    std::memcpy(&s, sec + i, sizeof(V));
    c = f(c, s);
    std::memcpy(cur + i, &c, sizeof(V));
  }
  if (i < n) {
    V c = {}, s = {};
    const size_t rest = size_t(n - i) * sizeof(T);
    std::memcpy(&c, cur + i, rest);
    std::memcpy(&s, sec + i, rest);
    c = f(c, s);
    std::memcpy(cur + i, &c, rest);
  }
}

// Inverts n samples in place.
template <typename T>
inline void BooleanInvert(T* p, int32_t n) {
  typedef typename BooleanLanes<T>::V V;
  constexpr T base = T(BooleanSampleTraits<T>::kInvertBase);
  BooleanForLanes(p, p, n, [](V c, V) { return V(base - c); });
}

// Replaces each of the first n three-channel pixels of a row by the average of its channels
// (remainder dropped), packed one sample per pixel from the row's start. Runs forward: pixel i
// is written at i after being read from 3i..3i+2, which lie at or after it.
template <typename T>
inline void BooleanAverageToOne(T* row, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    row[i] = T((uint32_t(row[3 * i]) + row[3 * i + 1] + row[3 * i + 2]) / 3);
}

// Spreads the first n one-channel pixels of a row to three channels in place, from the last
// pixel down, so that nothing is overwritten before it is copied.
template <typename T>
inline void BooleanSpreadToThree(T* row, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) {
    const T v = row[i];
    row[3 * i] = v;
    row[3 * i + 1] = v;
    row[3 * i + 2] = v;
  }
}

// Calls apply(f) with the lane function f(c, s) -> new c of the rule of `code` for one-channel
// pixels, and returns true; returns false (apply not called) for a code with no rule.
template <typename T, typename Apply>
inline bool BooleanWithRuleOne(int16_t code, Apply apply) {
  typedef typename BooleanLanes<T>::V V;
  constexpr T level = T(BooleanSampleTraits<T>::kSetLevel);
  constexpr T on = T(BooleanSampleTraits<T>::kSetValue);
  switch (code) {
    case kBooleanOr:
      apply([](V c, V s) { return V(V((c >= level) | (s >= level)) & on); });
      return true;
    case kBooleanAnd:
      apply([](V c, V s) { return V(V((c >= level) & (s >= level)) & on); });
      return true;
    case kBooleanEquivalence:
      apply([](V c, V s) { return V(V(~((c >= level) ^ (s >= level))) & on); });
      return true;
    case kBooleanOverlay:
      // Set where the second image is set; every other pixel keeps its value.
      apply([](V c, V s) {
        const V m = V(s >= level);
        return V((m & on) | (~m & c));
      });
      return true;
    default:
      return false;  // no rule
  }
}

// Applies the rule of `code` to n one-channel pixels: cur takes the result, sec is read only.
template <typename T>
inline void BooleanCombineOne(int16_t code, T* cur, const T* sec, int32_t n) {
  (void)BooleanWithRuleOne<T>(code, [&](auto f) { BooleanForLanes(cur, sec, n, f); });
}

// Applies the rule of `code` to n three-channel pixels (3n samples each row).
template <typename T>
inline void BooleanCombineThree(int16_t code, T* cur, const T* sec, int32_t n) {
  constexpr uint32_t sum = BooleanSampleTraits<T>::kSetSum;
  constexpr T on = T(BooleanSampleTraits<T>::kSetValue);
  auto isSet = [](const T* p) { return uint32_t(p[0]) + p[1] + p[2] >= sum; };
  // The value written from a 0/1 flag without a branch (the flags of a noisy page follow no
  // pattern a branch predictor could learn): 0 - 1 is all ones, masked to the set value.
  auto put = [](T* p, uint32_t set) {
    const T v = T(T(0u - set) & on);
    p[0] = v;
    p[1] = v;
    p[2] = v;
  };
  switch (code) {
    case kBooleanOr:
      for (int32_t i = 0; i < n; ++i)
        put(cur + 3 * i, uint32_t(isSet(cur + 3 * i)) | uint32_t(isSet(sec + 3 * i)));
      break;
    case kBooleanAnd:
      for (int32_t i = 0; i < n; ++i)
        put(cur + 3 * i, uint32_t(isSet(cur + 3 * i)) & uint32_t(isSet(sec + 3 * i)));
      break;
    case kBooleanEquivalence:
      for (int32_t i = 0; i < n; ++i)
        put(cur + 3 * i, uint32_t(isSet(cur + 3 * i) == isSet(sec + 3 * i)));
      break;
    case kBooleanOverlay:
      for (int32_t i = 0; i < n; ++i)
        if (isSet(sec + 3 * i)) put(cur + 3 * i, true);
      break;
    default:
      break;  // no rule
  }
}
