// In-place row conversions between the six pixel formats. Each loop reads one element and writes
// its converted form at the same element index of the new format, walking downward when the new
// format is wider and upward when it is narrower, so the two layouts may share one buffer. The
// constants are the toolkit's (sample_access.h); the 1/128.5 and 1/3 multiplications give the
// exact quotients for every input of the formats' ranges.
#include "pixel/format_convert.h"

#include "pixel/sample_access.h"

using namespace pixel_detail;

void _DivideDownTo8Bit(void* buffer, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t v = Load<uint16_t>(buffer, i);
    Store<uint8_t>(buffer, i, uint8_t(int32_t(double(v) * kDivide128_5)));
  }
}

void _DivideDownTo8BitPartialFast(void* buffer, int32_t unused, int32_t start, int32_t count) {
  (void)unused;
  for (int64_t i = start; i < int64_t(start) + count; ++i) {
    const uint16_t v = Load<uint16_t>(buffer, i);
    Store<uint8_t>(buffer, i, uint8_t(int32_t(double(v) * kDivide128_5)));
  }
}

void _MultiplyUpTo16Bit(void* buffer, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) {
    const uint8_t v = Load<uint8_t>(buffer, i);
    Store<uint16_t>(buffer, i, uint16_t(int32_t(double(v) * kTimes128_5)));
  }
}

void _ConvertUInt8ToFloat(void* buffer, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) Store<float>(buffer, i, float(Load<uint8_t>(buffer, i)));
}

void _ConvertFloatToUInt8(void* buffer, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    Store<uint8_t>(buffer, i, uint8_t(ClampTrunc(Load<float>(buffer, i), 0.0, 255.0)));
}

void _ConvertUInt16ToFloat(void* buffer, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i)
    Store<float>(buffer, i, float(Load<uint16_t>(buffer, i)) * k16ToFloat);
}

void _ConvertFloatToUInt16(void* buffer, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const float v = Load<float>(buffer, i);
    uint16_t out;
    if (!(v > 0.0f))
      out = 0;  // NaN included
    else if (v >= 255.0f)
      out = 32768;
    else
      out = uint16_t(int32_t(double(v) * kFloatTo16));
    Store<uint16_t>(buffer, i, out);
  }
}

namespace {

// Gray to RGB: pixel i's value into elements 3i, 3i + 1 and 3i + 2, last pixel first.
template <typename T>
void ExpandToRGB(void* buffer, int32_t count) {
  for (int64_t i = int64_t(count) - 1; i >= 0; --i) {
    const T v = Load<T>(buffer, i);
    Store<T>(buffer, 3 * i, v);
    Store<T>(buffer, 3 * i + 1, v);
    Store<T>(buffer, 3 * i + 2, v);
  }
}

// Integer RGB to gray: floor((R + G + B + 1) / 3), as a multiplication by the double nearest 1/3.
template <typename T>
void CompressToGrayInt(void* buffer, int32_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const int32_t s = int32_t(Load<T>(buffer, 3 * i)) + int32_t(Load<T>(buffer, 3 * i + 1)) +
                      int32_t(Load<T>(buffer, 3 * i + 2)) + 1;
    Store<T>(buffer, i, T(int32_t(double(s) * kOneThird)));
  }
}

}  // namespace

void _ExpandToRGB24(void* buffer, int32_t count) { ExpandToRGB<uint8_t>(buffer, count); }
void _ExpandToRGB48(void* buffer, int32_t count) { ExpandToRGB<uint16_t>(buffer, count); }
void _ExpandToFloatRGB(void* buffer, int32_t count) { ExpandToRGB<float>(buffer, count); }

void _CompressToGray8(void* buffer, int32_t count) { CompressToGrayInt<uint8_t>(buffer, count); }
void _CompressToGray16(void* buffer, int32_t count) { CompressToGrayInt<uint16_t>(buffer, count); }

void _CompressToGrayFloat(void* buffer, int32_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const float s = Load<float>(buffer, 3 * i) + Load<float>(buffer, 3 * i + 1) +
                    Load<float>(buffer, 3 * i + 2);
    Store<float>(buffer, i, float(double(s) * kOneThird));
  }
}
