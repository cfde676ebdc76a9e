// Sample access shared by the pixel toolkit's loops: loads and stores of 8-bit, 16-bit and float
// samples at any byte address (through memcpy, so a row buffer needs no particular alignment and
// no aliasing rule is bent), the constants of the format rules, and float-to-integer truncation
// that stays defined for values no integer can hold.
#pragma once
#include <cstdint>
#include <cstring>

namespace pixel_detail {

// Sample i of type T in a byte buffer.
template <typename T>
inline T Load(const void* base, int64_t i) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(base) + i * int64_t(sizeof(T)), sizeof(T));
  return v;
}

template <typename T>
inline void Store(void* base, int64_t i, T v) {
  std::memcpy(static_cast<unsigned char*>(base) + i * int64_t(sizeof(T)), &v, sizeof(T));
}

// Constants of the format rules, as the toolkit writes them.
constexpr double kTimes128_5 = 128.5;                      // 8-bit to 16-bit
constexpr double kDivide128_5 = 0.007782101167315175;      // 16-bit to 8-bit, 1/128.5
constexpr float k16ToFloat = 0.007781982421875f;           // 255/32768, exact
constexpr double kFloatTo16 = 128.50196078431372;          // 32768/255
constexpr double kOneThird = 1.0 / 3.0;                    // the double nearest 1/3
constexpr double kRGB8ToGray16 = 42.67;                    // 8-bit RGB sum to 16-bit gray
constexpr double kRGB16ToGray8 = 0.0025940337224383916;    // 16-bit RGB sum to 8-bit gray, 1/385.5
constexpr float kRGB16ToGrayFloat = 0.002593994140625f;    // 255/98304, exact
constexpr double kRGBFloatToGray16 = 42.83398692810457;    // 32768/765

// Truncation toward zero of a value known to lie within the target's range; outside it (and for
// NaN) the result saturates (NaN gives 0) instead of being undefined.
inline int32_t TruncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// 0 when v is not above lo (NaN included), hi when v is at least hi, otherwise trunc(v).
inline int32_t ClampTrunc(double v, double lo, double hi) {
  if (!(v > lo)) return int32_t(lo);
  if (v >= hi) return int32_t(hi);
  return int32_t(v);
}

}  // namespace pixel_detail
