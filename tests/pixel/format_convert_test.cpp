// In-place format conversions: the listed values, every input of the integer ranges against the
// integer formula of each rule, the walk directions (a shared buffer comes out right, the last
// pixel included), and counts below 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pixel/format_convert.h"

namespace {

// `room` is the buffer size in bytes and must be at least twice the number of values, or the
// memcpy runs past the end. Bytes beyond the values hold 0xEE, which gives a conversion that grows
// the data space to work in without looking like zeros.
std::vector<unsigned char> U16Bytes(const std::vector<uint16_t>& v, size_t room) {
  std::vector<unsigned char> b(room, 0xEE);
  std::memcpy(b.data(), v.data(), v.size() * 2);
  return b;
}
// The same layout with 4 bytes per value: `room` must be at least 4 * v.size(), and the rest is
// filled with 0xEE.
std::vector<unsigned char> F32Bytes(const std::vector<float>& v, size_t room) {
  std::vector<unsigned char> b(room, 0xEE);
  std::memcpy(b.data(), v.data(), v.size() * 4);
  return b;
}
// `i` counts samples from the start of the buffer, not bytes, so sample 3 is read from bytes 6 and
// 7.
uint16_t U16(const std::vector<unsigned char>& b, size_t i) {
  uint16_t v;
  std::memcpy(&v, b.data() + 2 * i, 2);
  return v;
}
float F32(const std::vector<unsigned char>& b, size_t i) {
  float v;
  std::memcpy(&v, b.data() + 4 * i, 4);
  return v;
}

TEST(FormatConvert, SixteenToEightIsTheQuotientBy128Point5ForEveryValue) {
  // 32769 entries, because white is 32768 and both ends of the range are tested.
  std::vector<uint16_t> all(32769);
  for (int v = 0; v <= 32768; ++v) all[size_t(v)] = uint16_t(v);
  std::vector<unsigned char> b = U16Bytes(all, all.size() * 2);
  _DivideDownTo8Bit(b.data(), int32_t(all.size()));
  // The integer form avoids any rounding of 128.5: 128 gives 256 / 257 = 0, 129 gives 258 / 257 =
  // 1, and 32768 gives 65536 / 257 = 255.
  for (int v = 0; v <= 32768; ++v) ASSERT_EQ(b[size_t(v)], 2 * v / 257) << v;  // v / 128.5
  EXPECT_EQ(b[128], 0);
  EXPECT_EQ(b[129], 1);
  EXPECT_EQ(b[32767], 254);
  EXPECT_EQ(b[32768], 255);
}

// Result i goes to byte i, which lies inside 16-bit sample i / 2. The ranges must therefore run
// upward: converting samples 3..6 first would write bytes 3..6 and destroy samples 1 and 2 before
// they were read.
TEST(FormatConvert, PartialConversionInAscendingRangesEndsUpPacked) {
  const std::vector<uint16_t> v = {0, 128, 129, 257, 1000, 16384, 20000, 32767, 32768, 514};
  std::vector<unsigned char> whole = U16Bytes(v, 20);
  _DivideDownTo8Bit(whole.data(), 10);
  std::vector<unsigned char> pieces = U16Bytes(v, 20);
  // The last two arguments are the first sample and the count, here 0..2, then 3..6, then 7..9.
  // The second argument gets an unrelated number in each call, and the result must still equal the
  // whole conversion.
  _DivideDownTo8BitPartialFast(pieces.data(), 12345, 0, 3);
  _DivideDownTo8BitPartialFast(pieces.data(), 0, 3, 4);
  _DivideDownTo8BitPartialFast(pieces.data(), -1, 7, 3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pieces[size_t(i)], whole[size_t(i)]) << i;
  const int want[] = {0, 0, 1, 2, 7, 127, 155, 254, 255, 4};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(whole[size_t(i)], want[i]) << i;
}

TEST(FormatConvert, EightToSixteenAndTheRoundTrip) {
  // 256 packed bytes grow to 256 two-byte samples, so the buffer has to be 512 bytes from the
  // start.
  std::vector<unsigned char> b(512, 0);
  for (int v = 0; v < 256; ++v) b[size_t(v)] = uint8_t(v);
  _MultiplyUpTo16Bit(b.data(), 256);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(U16(b, size_t(v)), v * 257 / 2) << v;  // v * 128.5
  EXPECT_EQ(U16(b, 1), 128);
  EXPECT_EQ(U16(b, 2), 257);
  EXPECT_EQ(U16(b, 255), 32767);
  // An even v survives because v * 128.5 is whole. An odd v loses its half: 1 becomes 128, and 128
  // / 128.5 truncates to 0; 255 becomes 32767 and returns as 254.
  _DivideDownTo8Bit(b.data(), 256);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(b[size_t(v)], v - (v & 1)) << v;  // odd ones one lower
}

TEST(FormatConvert, FloatConversions) {
  std::vector<unsigned char> b(16, 0);
  const unsigned char bytes[] = {0, 1, 128, 255};
  std::memcpy(b.data(), bytes, 4);
  _ConvertUInt8ToFloat(b.data(), 4);
  EXPECT_EQ(F32(b, 0), 0.0f);
  EXPECT_EQ(F32(b, 1), 1.0f);
  EXPECT_EQ(F32(b, 2), 128.0f);
  EXPECT_EQ(F32(b, 3), 255.0f);

  const float nan = std::nanf("");
  // Fractions are cut, not rounded (254.9 gives 254), values outside 0..255 go to the nearer end,
  // and NaN gives 0.
  std::vector<unsigned char> f = F32Bytes({-1.0f, 0.0f, 0.5f, 254.9f, 255.0f, 300.0f, nan, 17.0f}, 32);
  _ConvertFloatToUInt8(f.data(), 8);
  const int want8[] = {0, 0, 0, 254, 255, 255, 0, 17};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f[size_t(i)], want8[i]) << i;

  std::vector<unsigned char> s = U16Bytes({0, 1, 16384, 32768}, 16);
  _ConvertUInt16ToFloat(s.data(), 4);
  EXPECT_EQ(F32(s, 0), 0.0f);
  // Exact comparison works here because dividing 255 by a power of two leaves no rounding in a
  // float.
  EXPECT_EQ(F32(s, 1), 255.0f / 32768.0f);
  EXPECT_EQ(F32(s, 2), 127.5f);
  EXPECT_EQ(F32(s, 3), 255.0f);

  std::vector<unsigned char> g = F32Bytes({254.99f, 255.0f, -1.0f, 1.0f, 100.0f, 1000.0f, nan}, 28);
  _ConvertFloatToUInt16(g.data(), 7);
  // 254.99 * 32768/255 = 32766.7; 1 gives 128.5; 100 gives 12850.2.
  const int want16[] = {32766, 32768, 0, 128, 12850, 32768, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(U16(g, size_t(i)), want16[i]) << i;
}

TEST(FormatConvert, ExpansionsRepeatEveryPixelTheLastIncluded) {
  // Three gray bytes need 9 bytes once tripled. Expanding in place from the front would write 10
  // over the 20 and 30 before they were read, so this result depends on the walk starting at the
  // last pixel.
  std::vector<unsigned char> b(9, 0);
  b[0] = 10;
  b[1] = 20;
  b[2] = 30;
  _ExpandToRGB24(b.data(), 3);
  EXPECT_EQ(b, (std::vector<unsigned char>{10, 10, 10, 20, 20, 20, 30, 30, 30}));

  std::vector<unsigned char> s = U16Bytes({1, 32768, 500}, 18);
  _ExpandToRGB48(s.data(), 3);
  const int w16[] = {1, 1, 1, 32768, 32768, 32768, 500, 500, 500};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(U16(s, size_t(i)), w16[i]) << i;

  std::vector<unsigned char> f = F32Bytes({0.25f, -3.0f, 255.0f}, 36);
  _ExpandToFloatRGB(f.data(), 3);
  // -3 comes through unchanged: expansion repeats values and does not limit them to 0..255.
  const float wf[] = {0.25f, 0.25f, 0.25f, -3.0f, -3.0f, -3.0f, 255.0f, 255.0f, 255.0f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(F32(f, size_t(i)), wf[i]) << i;
}

TEST(FormatConvert, GrayAveragesAreFlooredThirdsOfTheOffsetSum) {
  // 8-bit: every sum 0..765, each as a pixel that fills R, then G, then B.
  std::vector<unsigned char> b(3 * 766);
  for (int s = 0; s <= 765; ++s) {
    // Channels fill in turn, so 300 becomes (255, 45, 0) and 765 becomes (255, 255, 255).
    const int r = std::min(s, 255), g = std::min(s - r, 255);
    b[size_t(3 * s)] = uint8_t(r);
    b[size_t(3 * s + 1)] = uint8_t(g);
    b[size_t(3 * s + 2)] = uint8_t(s - r - g);
  }
  _CompressToGray8(b.data(), 766);
  // The added 1 rounds to the nearest third: a sum of 1 gives 2 / 3 = 0, 2 gives 3 / 3 = 1, and
  // 765 gives 766 / 3 = 255.
  for (int s = 0; s <= 765; ++s) ASSERT_EQ(b[size_t(s)], (s + 1) / 3) << s;

  // 16-bit: every sum 0..98304.
  const int n = 98305;
  std::vector<uint16_t> v(size_t(3 * n));
  for (int s = 0; s < n; ++s) {
    const int r = std::min(s, 32768), g = std::min(s - r, 32768);
    v[size_t(3 * s)] = uint16_t(r);
    v[size_t(3 * s + 1)] = uint16_t(g);
    v[size_t(3 * s + 2)] = uint16_t(s - r - g);
  }
  std::vector<unsigned char> w = U16Bytes(v, v.size() * 2);
  _CompressToGray16(w.data(), n);
  // White sums to 98304, and 98305 / 3 is 32768, so the offset does not push it past the top of
  // the range.
  for (int s = 0; s < n; ++s) ASSERT_EQ(U16(w, size_t(s)), (s + 1) / 3) << s;

  // The listed pixels.
  std::vector<unsigned char> c = {255, 255, 255, 0, 0, 2, 0, 0, 1};
  _CompressToGray8(c.data(), 3);
  EXPECT_EQ(c[0], 255);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[2], 0);

  // Float: no offset.
  std::vector<unsigned char> f = F32Bytes({1, 2, 4, 255, 255, 255, 0, 0, 1}, 36);
  _CompressToGrayFloat(f.data(), 3);
  // With the integer offset this pixel would give 8 / 3. Thirds have no exact float form, hence
  // the tolerant comparison here and the exact one for 255.
  EXPECT_FLOAT_EQ(F32(f, 0), 7.0f / 3.0f);
  EXPECT_EQ(F32(f, 1), 255.0f);
  EXPECT_FLOAT_EQ(F32(f, 2), 1.0f / 3.0f);
}

TEST(FormatConvert, CountsBelowOneLeaveTheBufferUntouched) {
  // The twelve whole-buffer conversions share this signature. The partial one takes four arguments
  // and is called separately below.
  typedef void (*Conversion)(void*, int32_t);
  const Conversion all[] = {_DivideDownTo8Bit,    _MultiplyUpTo16Bit,   _ConvertUInt8ToFloat,
                            _ConvertFloatToUInt8, _ConvertUInt16ToFloat, _ConvertFloatToUInt16,
                            _ExpandToRGB24,       _ExpandToRGB48,       _ExpandToFloatRGB,
                            _CompressToGray8,     _CompressToGray16,    _CompressToGrayFloat};
  std::vector<unsigned char> pattern(64);
  // 37 is odd, so the 64 bytes are all different and a moved or copied byte would show up.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(37 * i + 5);
  for (Conversion f : all) {
    for (int32_t count : {0, -1, -1000}) {
      std::vector<unsigned char> b = pattern;
      f(b.data(), count);
      EXPECT_EQ(b, pattern) << count;
    }
  }
  std::vector<unsigned char> b = pattern;
  _DivideDownTo8BitPartialFast(b.data(), 0, 2, 0);
  _DivideDownTo8BitPartialFast(b.data(), 0, 2, -3);
  EXPECT_EQ(b, pattern);
}

}  // namespace
