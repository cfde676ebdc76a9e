// The per-row kernels of the Boolean operation: inversion, the conversions of a second row
// between one and three channels, and the rules of the codes, written once for both sample
// types (8-bit 0..255 and 16-bit 0..32768) so that each inner loop has no dispatch in it.
//
// A one-channel pixel is set when its value reaches the set level (255 at 8 bits, 32672 at 16);
// a three-channel pixel when the sum of its channels reaches three times that level. A rule
// writes the set value (255 or 32768) or 0; a three-channel rule writes all three channels.
// Relies only on boolean.h for the codes.
#pragma once
#include <cstdint>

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

// Inverts n samples in place.
template <typename T>
inline void BooleanInvert(T* p, int32_t n) {
  constexpr uint32_t base = BooleanSampleTraits<T>::kInvertBase;
  for (int32_t i = 0; i < n; ++i) p[i] = T(base - p[i]);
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

// Applies the rule of `code` to n one-channel pixels: cur takes the result, sec is read only.
template <typename T>
inline void BooleanCombineOne(int16_t code, T* cur, const T* sec, int32_t n) {
  constexpr uint32_t level = BooleanSampleTraits<T>::kSetLevel;
  constexpr T on = T(BooleanSampleTraits<T>::kSetValue);
  switch (code) {
    case kBooleanOr:
      for (int32_t i = 0; i < n; ++i) cur[i] = (cur[i] >= level || sec[i] >= level) ? on : T(0);
      break;
    case kBooleanAnd:
      for (int32_t i = 0; i < n; ++i) cur[i] = (cur[i] >= level && sec[i] >= level) ? on : T(0);
      break;
    case kBooleanEquivalence:
      for (int32_t i = 0; i < n; ++i)
        cur[i] = ((cur[i] >= level) == (sec[i] >= level)) ? on : T(0);
      break;
    case kBooleanOverlay:
      // Set where either is set; a pixel where neither is set keeps its value.
      for (int32_t i = 0; i < n; ++i) cur[i] = (cur[i] >= level || sec[i] >= level) ? on : cur[i];
      break;
    default:
      break;  // no rule
  }
}

// Applies the rule of `code` to n three-channel pixels (3n samples each row).
template <typename T>
inline void BooleanCombineThree(int16_t code, T* cur, const T* sec, int32_t n) {
  constexpr uint32_t sum = BooleanSampleTraits<T>::kSetSum;
  constexpr T on = T(BooleanSampleTraits<T>::kSetValue);
  auto isSet = [](const T* p) { return uint32_t(p[0]) + p[1] + p[2] >= sum; };
  auto put = [](T* p, bool set) {
    const T v = set ? on : T(0);
    p[0] = v;
    p[1] = v;
    p[2] = v;
  };
  switch (code) {
    case kBooleanOr:
      for (int32_t i = 0; i < n; ++i) put(cur + 3 * i, isSet(cur + 3 * i) || isSet(sec + 3 * i));
      break;
    case kBooleanAnd:
      for (int32_t i = 0; i < n; ++i) put(cur + 3 * i, isSet(cur + 3 * i) && isSet(sec + 3 * i));
      break;
    case kBooleanEquivalence:
      for (int32_t i = 0; i < n; ++i) put(cur + 3 * i, isSet(cur + 3 * i) == isSet(sec + 3 * i));
      break;
    case kBooleanOverlay:
      for (int32_t i = 0; i < n; ++i)
        if (isSet(cur + 3 * i) || isSet(sec + 3 * i)) put(cur + 3 * i, true);
      break;
    default:
      break;  // no rule
  }
}
