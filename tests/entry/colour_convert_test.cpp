// The row conversions: the documented anchor values, values worked out step by step in single and
// double precision (an independent model of the arithmetic), clamping, the in-place walk of the
// growing and shrinking rows, empty rows, and the pass's conversions with the ends of CMYK and
// Lab exact.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "entry/colour_convert.h"

namespace {

// Samples are held as int, so one table form serves both depths and failures print as numbers;
// Check casts them to T before converting.
template <typename T, size_t In, size_t Out>
struct Case {
  std::array<int, In> in;
  std::array<int, Out> out;
};

// Converts each case alone, then all of them as one row (the walk must give the same pixels).
template <typename T, size_t In, size_t Out, size_t N>
void Check(void (*convert)(T*, int32_t), const Case<T, In, Out> (&cases)[N]) {
  // Four samples per pixel leave room for the wider of the two layouts, because a conversion from
  // 3 to 4 samples writes its longer result into the same buffer.
  std::vector<T> row(N * 4 + 4, T(0x5A));
  for (size_t i = 0; i < N; ++i) {
    std::array<T, 4> one{};
    for (size_t k = 0; k < In; ++k) one[k] = T(cases[i].in[k]);
    convert(one.data(), 1);
    for (size_t k = 0; k < Out; ++k) EXPECT_EQ(int(one[k]), cases[i].out[k]) << "case " << i << " sample " << k;
    // The source pixels are packed In samples apart, while the results below are read Out samples
    // apart. From CMYK to RGB, pixel 1 goes in at sample 4 and comes out at sample 3.
    for (size_t k = 0; k < In; ++k) row[i * In + k] = T(cases[i].in[k]);
  }
  convert(row.data(), int32_t(N));
  for (size_t i = 0; i < N; ++i)
    for (size_t k = 0; k < Out; ++k) EXPECT_EQ(int(row[i * Out + k]), cases[i].out[k]) << "row pixel " << i;
}

TEST(ColourConvert, RGBtoLab) {
  // For (200, 30, 90) the second sample is 170 * 0.33333 + 128 = 184.67, stored as 184, and the
  // third is (115 - 90) * 0.83333 + 128 = 148.83, stored as 148. For (17, 140, 251) the third
  // would be -15.75, so it is held at 0.
  const Case<uint8_t, 3, 3> c8[] = {{{0, 0, 0}, {1, 128, 128}},       {{255, 255, 255}, {255, 128, 128}},
                                    {{200, 30, 90}, {127, 184, 148}}, {{17, 140, 251}, {154, 87, 0}},
                                    {{128, 128, 128}, {147, 128, 128}}};
  Check(_ConvertRGB24toLAB8, c8);
  // At 16 bits the range ends at 32768 and neutral is 16384, so a grey keeps 16384 in its last two
  // samples.
  const Case<uint16_t, 3, 3> c16[] = {{{0, 0, 0}, {2, 16384, 16384}},
                                      {{32768, 32768, 32768}, {32768, 16384, 16384}},
                                      {{25000, 3000, 12000}, {15960, 23717, 18050}},
                                      {{100, 30000, 32000}, {22692, 6417, 2259}}};
  Check(_ConvertRGB48toLAB16, c16);
}

TEST(ColourConvert, LabToRGBClampsNeverWraps) {
  // For (120, 250, 10) the lightness term is about 97.2, a is 366 and b is -141.6. Red is 183 +
  // 97.2 - 47.2 + 0.5 = 233, and green comes to about -132, which must end at 0 and not wrap round
  // to a bright value.
  const Case<uint8_t, 3, 3> c8[] = {{{255, 128, 128}, {255, 255, 255}}, {{1, 128, 128}, {0, 0, 0}},
                                    {{120, 250, 10}, {233, 0, 192}},     {{60, 0, 255}, {0, 255, 0}},
                                    {{200, 140, 100}, {194, 158, 209}}};
  Check(_ConvertLAB8toRGB24, c8);
  const Case<uint16_t, 3, 3> c16[] = {{{32768, 16384, 16384}, {32768, 32768, 32768}},
                                      {{2, 16384, 16384}, {0, 0, 0}},
                                      {{20000, 30000, 1000}, {31688, 0, 29725}},
                                      {{9000, 12000, 20000}, {1138, 14290, 3375}}};
  Check(_ConvertLAB16toRGB48, c16);
}

TEST(ColourConvert, CMYKtoRGBShrinksTheRow) {
  // At 8 bits the samples are inverted: 255 means no ink and 0 means full ink.
  const Case<uint8_t, 4, 3> c8[] = {{{255, 255, 255, 255}, {255, 254, 224}},  // white paper tinted
                                    {{0, 0, 0, 0}, {0, 0, 0}},
                                    {{10, 200, 90, 180}, {20, 111, 56}},
                                    {{250, 5, 128, 255}, {255, 56, 113}}};
  Check(_ConvertCMYK8toRGB24, c8);
  // At 16 bits the sense is the opposite, with 0 for no ink. White stops at 32735 because the
  // black term starts at 0.001, and 0.001 * 32768 is about 32.8.
  const Case<uint16_t, 4, 3> c16[] = {{{0, 0, 0, 0}, {32735, 32735, 32735}},
                                      {{32768, 32768, 32768, 32768}, {0, 0, 0}},
                                      {{1000, 20000, 5000, 3000}, {28827, 11586, 25197}},
                                      {{32000, 100, 16384, 0}, {767, 32635, 16367}}};
  Check(_ConvertCMYK16toRGB48, c16);
}

TEST(ColourConvert, RGBtoCMYKGrowsTheRowFromTheLastPixel) {
  // Pixel 0's fourth output sample lands on pixel 1's first input sample, so a walk from the front
  // would destroy input not yet read. The single-pixel pass in Check can't show that; the pass
  // over the whole row can.
  const Case<uint8_t, 3, 4> c8[] = {{{0, 0, 0}, {0, 0, 0, 17}},
                                    {{255, 255, 255}, {231, 255, 255, 254}},
                                    {{200, 30, 90}, {227, 37, 112, 203}},
                                    {{17, 140, 251}, {15, 142, 254, 251}},
                                    {{128, 128, 128}, {216, 238, 238, 136}}};
  Check(_ConvertRGB24toCMYK8, c8);
  const Case<uint16_t, 3, 4> c16[] = {{{0, 0, 0}, {32768, 32768, 32768, 32768}},
                                      {{32768, 32768, 32768}, {0, 0, 0, 32}},  // kf = 0.001
                                      {{25000, 3000, 12000}, {0, 28830, 17018, 7800}},
                                      {{100, 30000, 32000}, {32665, 2016, 0, 800}}};
  Check(_ConvertRGB48toCMYK16, c16);
}

TEST(ColourConvert, EmptyRowsAreLeftAlone) {
  std::array<uint8_t, 8> b;
  b.fill(9);
  std::array<uint16_t, 8> w;
  w.fill(9);
  // The count is signed, so negative lengths must also count as empty; a walk that starts from the
  // last pixel would otherwise begin before the buffer.
  for (int32_t n : {0, -1, -100}) {
    _ConvertRGB24toLAB8(b.data(), n);
    _ConvertLAB8toRGB24(b.data(), n);
    _ConvertCMYK8toRGB24(b.data(), n);
    _ConvertRGB24toCMYK8(b.data(), n);
    _ConvertRGB48toLAB16(w.data(), n);
    _ConvertLAB16toRGB48(w.data(), n);
    _ConvertCMYK16toRGB48(w.data(), n);
    _ConvertRGB48toCMYK16(w.data(), n);
  }
  for (auto v : b) EXPECT_EQ(v, 9);
  for (auto v : w) EXPECT_EQ(v, 9);
  EXPECT_EQ(_min(2.0f, -1.0f), -1.0f);
  EXPECT_EQ(_min3(3.0f, 1.5f, 2.0f), 1.5f);
  EXPECT_EQ(_min3(3.0f, 4.5f, 2.0f), 2.0f);
}

// ---- every 8-bit value through every conversion ------------------------------------------------
// A reference of each conversion in double precision throughout and without clamping: an
// independent statement of the formulas. The conversions keep single-precision steps, so their
// outputs may differ from the truncated reference by 1; beyond the range, clamping must give
// exactly the end of the range (a wrapped value would be far off).
typedef void (*Reference)(const double* in, double* out);

// exp(0.8 * log(x)) is x to the power 0.8. The added 1.0 and 0.05 keep the logarithm's argument
// positive for black, where the 8-bit result is (0.4644 - 0.0910) * 3.032 = 1.13.
void RefRGBtoLab(const double* in, double* out, double mid, double scale) {
  out[0] = (std::exp(0.8 * std::log((in[0] + in[1] + in[2] + 1.0) / 3.0 + 0.05)) - 0.09102821) * scale;
  out[1] = (in[0] - in[1]) * 0.33333 + mid;
  out[2] = ((in[0] + in[1]) * 0.5 - in[2]) * 0.83333 + mid;
}
void RefRGB24toLab8(const double* in, double* out) { RefRGBtoLab(in, out, 128.0, 3.032); }
void RefRGB48toLab16(const double* in, double* out) { RefRGBtoLab(in, out, 16384.0, 8.0002901); }

// Undoes RefRGBtoLab: red minus green gives back a, the mean of red and green minus blue gives
// back b, and the shares of a and b cancel in the sum, so L is the mean of the three. The final
// 0.5 turns the later truncation into rounding.
void RefLabtoRGB(const double* in, double* out, double mid, double scale) {
  const double L = (std::exp(1.28 * std::log(in[0] + 0.05)) - 0.216113355) * scale;
  const double a = (in[1] - mid) * 3.0, b = (in[2] - mid) * 1.2;
  out[0] = a / 2 + L + b / 3 + 0.5;
  out[1] = -a / 2 + L + b / 3 + 0.5;
  out[2] = L - 2 * b / 3 + 0.5;
}
void RefLab8toRGB24(const double* in, double* out) { RefLabtoRGB(in, out, 128.0, 0.21190331370015586); }
void RefLab16toRGB48(const double* in, double* out) {
  RefLabtoRGB(in, out, 16384.0, 0.054410153680922994);
}

void RefCMYK8toRGB24(const double* in, double* out) {
  const double k = (255.0 - in[3]) / 255.0 + 0.0001;
  double rgb[3];
  // The cap at 1.0 matters when k is 1.0001 at full black: a channel without ink would otherwise
  // come out slightly below 0.
  for (int i = 0; i < 3; ++i) rgb[i] = 255.0 - std::min(((255.0 - in[i]) / 255.0) * (1 - k) + k, 1.0) * 255.0;
  // Red is raised and blue lowered by 15 percent, then each channel is drawn towards the common
  // mean. White, at 254.97 in each channel, becomes about 285.6, 254.97 and 224.4, which is stored
  // as 255, 254, 224.
  const double r1 = rgb[0] * 1.15, b1 = rgb[2] * 0.85, avg = (rgb[1] + r1 + b1) / 3.0;
  out[0] = r1 * 0.8 + avg * 0.2;
  out[1] = rgb[1] * 0.6 + avg * 0.4;
  out[2] = b1 * 0.8 + avg * 0.2;
}

void RefCMYK16toRGB48(const double* in, double* out) {
  const double k = in[3] / 32768.0 + 0.001;
  for (int i = 0; i < 3; ++i) out[i] = 32768.0 - std::min((in[i] / 32768.0) * (1 - k) + k, 1.0) * 32768.0;
}

void RefRGB24toCMYK8(const double* in, double* out) {
  double f[3];
  for (int i = 0; i < 3; ++i) f[i] = (255.0 - in[i]) / 255.0;
  // Only 40/43 of the common ink goes to black, so 1 - k stays near 0.07 or above and the division
  // below is finite. Pure black therefore keeps 0.0697 * 255 = 17.8 in the fourth sample, stored
  // as 17.
  const double k = std::min({f[0], f[1], f[2]}) * (40.0 / 43.0) + 0.0001;
  const double s = 1 / (1 - k);
  out[0] = (1 - (f[0] - k) * s) * 255.0 * (10.0 / 11.0);
  out[1] = (1 - (f[1] - k) * s) * 255.0;
  out[2] = (1 - (f[2] - k) * s) * 255.0;
  out[3] = (1 - k) * 255.0;
}

void RefRGB48toCMYK16(const double* in, double* out) {
  double f[3];
  for (int i = 0; i < 3; ++i) f[i] = (32768.0 - in[i]) / 32768.0;
  // The extra 0.001 makes the least inked channel slightly negative, to be clamped to 0. For
  // black, k is 1.001 and s is -1000, so (1 - 1.001) * -1000 gives full ink. No whole sample makes
  // 1 - k zero, since 0.999 * 32768 is not an integer.
  const double k = std::min({f[0], f[1], f[2]}) + 0.001;
  const double s = 1 / (1 - k);
  for (int i = 0; i < 3; ++i) out[i] = (f[i] - k) * s * 32768.0;
  out[3] = k * 32768.0;
}

// Walks every 8-bit value (at 16 bits: v * 128, 255 as 32768) of each input channel while the
// other channels take values from both ends and the middle, converts all the pixels as one row,
// and checks each output against the reference: never outside 0..max, clamped at the ends.
template <typename T>
void Walk(const char* name, void (*convert)(T*, int32_t), Reference ref, int in, int out, int max) {
  // The list holds nine values, and the 9s in the combination count and in the digit extraction
  // below must change with its length.
  const int others[] = {0, 1, 64, 127, 128, 129, 192, 254, 255};
  // 255 * 128 is only 32640, so the last level is mapped to 32768 to reach the true end of the
  // 16-bit range.
  auto level = [](int v) { return sizeof(T) == 1 ? v : (v == 255 ? 32768 : v * 128); };
  std::vector<std::array<int, 4>> pixels;
  for (int ch = 0; ch < in; ++ch)
    for (int v = 0; v < 256; ++v) {
      int combos = 1;
      for (int k = 1; k < in; ++k) combos *= 9;
      for (int c = 0; c < combos; ++c) {
        std::array<int, 4> px{};
        // The combination number is read as base-9 digits, one for each channel other than ch.
        // With three channels, c = 11 has the digits 2 and 1, so the others take levels 64 and 1.
        int rest = c;
        for (int k = 0; k < in; ++k) {
          if (k == ch) {
            px[k] = level(v);
          } else {
            px[k] = level(others[rest % 9]);
            rest /= 9;
          }
        }
        pixels.push_back(px);
      }
    }
  std::vector<T> row(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    for (int k = 0; k < in; ++k) row[i * in + k] = T(pixels[i][k]);
  convert(row.data(), int32_t(pixels.size()));
  int failures = 0;
  // A systematic error would fail on a huge number of pixels, so the walk stops once ten failures
  // have been counted. The limit is tested between pixels, so the last pixel may add a few more.
  for (size_t i = 0; i < pixels.size() && failures < 10; ++i) {
    double din[4], dout[4];
    for (int k = 0; k < 4; ++k) din[k] = pixels[i][k];
    ref(din, dout);
    for (int k = 0; k < out; ++k) {
      const int got = int(row[i * out + k]);
      const double r = dout[k];
      const int expected = r <= 0.0 ? 0 : r >= max ? max : int(std::floor(r));
      // One step of difference is allowed near the reference, but not once it lies a full step
      // beyond the range. With r = 285.6 and max 255, a result of 254 is within 1 of the expected
      // value and still fails; with r = 255.03 it passes.
      const bool ok = got >= 0 && got <= max && std::abs(got - expected) <= 1 &&
                      (r < max + 1 || got == max) && (r > -1 || got == 0);
      if (!ok) {
        ++failures;
        ADD_FAILURE() << name << " pixel (" << pixels[i][0] << ", " << pixels[i][1] << ", "
                      << pixels[i][2] << ", " << pixels[i][3] << ") sample " << k << ": " << got
                      << ", reference " << r;
      }
    }
  }
}

TEST(ColourConvert, EveryEightBitValueStaysInRange) {
  // The three numbers are the input samples per pixel, the output samples per pixel and the top of
  // the range. They must suit both functions, whose signatures carry no sizes.
  Walk<uint8_t>("RGB24toLAB8", _ConvertRGB24toLAB8, RefRGB24toLab8, 3, 3, 255);
  Walk<uint8_t>("LAB8toRGB24", _ConvertLAB8toRGB24, RefLab8toRGB24, 3, 3, 255);
  Walk<uint8_t>("CMYK8toRGB24", _ConvertCMYK8toRGB24, RefCMYK8toRGB24, 4, 3, 255);
  Walk<uint8_t>("RGB24toCMYK8", _ConvertRGB24toCMYK8, RefRGB24toCMYK8, 3, 4, 255);
  Walk<uint16_t>("RGB48toLAB16", _ConvertRGB48toLAB16, RefRGB48toLab16, 3, 3, 32768);
  Walk<uint16_t>("LAB16toRGB48", _ConvertLAB16toRGB48, RefLab16toRGB48, 3, 3, 32768);
  Walk<uint16_t>("CMYK16toRGB48", _ConvertCMYK16toRGB48, RefCMYK16toRGB48, 4, 3, 32768);
  Walk<uint16_t>("RGB48toCMYK16", _ConvertRGB48toCMYK16, RefRGB48toCMYK16, 3, 4, 32768);
}

// ---- the pass's conversions: the ends of the models exact ----------------------------------------
// One conversion of the pass beside the fixed conversion it finishes, the samples a pixel has
// on the way in and out, and its ends: input pixels it must map exactly, with their outputs.
template <typename T>
struct PassPair {
  const char* name;
  void (*pass)(T*, int32_t);
  void (*fixed)(T*, int32_t);
  int in, out;
  std::vector<std::vector<int>> ends;  // in samples, then out samples
};

// Converts a row of varied pixels with the ends placed at every offset of a vector group of four
// and in the scalar tail, with the vector paths on and off: each end gives exactly its output,
// every other pixel exactly what the fixed conversion gives it.
template <typename T>
void CheckPassEnds(const PassPair<T>& c, int max) {
  const bool was = _SetColourConvertVectorPaths(true);
  for (const bool vector : {true, false}) {
    _SetColourConvertVectorPaths(vector);
    // 23 pixels: five groups of four and a tail of three. Two pixels of every three are ends
    // (end (i / 3) mod their count), so every end falls at several offsets of a group and in the
    // tail; the others take varied samples.
    const int32_t n = 23;
    std::vector<int> endAt(n, -1);
    for (int32_t i = 0; i < n; ++i)
      if (i % 3 != 1) endAt[size_t(i)] = int((i / 3) % int(c.ends.size()));
    std::vector<T> row(size_t(n) * 4 + 4, T(0x5A)), fixed(size_t(n) * 4 + 4, T(0x5A));
    for (int32_t i = 0; i < n; ++i)
      for (int k = 0; k < c.in; ++k) {
        const int v = endAt[size_t(i)] >= 0 ? c.ends[size_t(endAt[size_t(i)])][size_t(k)]
                                           : (97 * i + 61 * k + 13) % (max + 1);
        row[size_t(i) * c.in + k] = T(v);
        fixed[size_t(i) * c.in + k] = T(v);
      }
    c.pass(row.data(), n);
    c.fixed(fixed.data(), n);
    for (int32_t i = 0; i < n; ++i)
      for (int k = 0; k < c.out; ++k) {
        const int want = endAt[size_t(i)] >= 0 ? c.ends[size_t(endAt[size_t(i)])][size_t(c.in + k)]
                                               : int(fixed[size_t(i) * c.out + k]);
        EXPECT_EQ(int(row[size_t(i) * c.out + k]), want)
            << c.name << (vector ? " (vector paths)" : " (scalar)") << " pixel " << i << " sample " << k;
      }
  }
  _SetColourConvertVectorPaths(was);
}

TEST(ColourConvert, ThePassKeepsTheEndsOfCmykAndLabExact) {
  // 8-bit CMYK is inverted (255 = no ink); 16-bit CMYK direct (0 = no ink).
  const PassPair<uint8_t> eight[] = {
      {"CMYK8toRGB24", _PassConvertCMYK8toRGB24, _ConvertCMYK8toRGB24, 4, 3,
       {{255, 255, 255, 255, 255, 255, 255},  // no ink: white (the fixed arithmetic: 255 254 224)
        {255, 255, 255, 0, 0, 0, 0},          // black ink alone: black
        {0, 0, 0, 0, 0, 0, 0}}},              // 400 % ink: black
      {"RGB24toCMYK8", _PassConvertRGB24toCMYK8, _ConvertRGB24toCMYK8, 3, 4,
       {{255, 255, 255, 255, 255, 255, 255},  // white: no ink (fixed: 231 255 255 254)
        {0, 0, 0, 255, 255, 255, 0}}},        // black: black ink alone (fixed: 0 0 0 17)
      {"RGB24toLAB8", _PassConvertRGB24toLAB8, _ConvertRGB24toLAB8, 3, 3,
       {{255, 255, 255, 255, 128, 128},       // white: L 100, a = b = 0
        {0, 0, 0, 0, 128, 128}}},             // black: L 0 (fixed: 1)
      {"LAB8toRGB24 (no pass form)", _ConvertLAB8toRGB24, _ConvertLAB8toRGB24, 3, 3,
       {{255, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0}}},
  };
  for (const auto& c : eight) CheckPassEnds(c, 255);
  const PassPair<uint16_t> sixteen[] = {
      {"CMYK16toRGB48", _PassConvertCMYK16toRGB48, _ConvertCMYK16toRGB48, 4, 3,
       {{0, 0, 0, 0, 32768, 32768, 32768},    // no ink: white (fixed: 32735)
        {0, 0, 0, 32768, 0, 0, 0},
        {32768, 32768, 32768, 32768, 0, 0, 0}}},
      {"RGB48toCMYK16", _PassConvertRGB48toCMYK16, _ConvertRGB48toCMYK16, 3, 4,
       {{32768, 32768, 32768, 0, 0, 0, 0},    // white: no ink (fixed: 0 0 0 32)
        {0, 0, 0, 0, 0, 0, 32768}}},          // black: black ink alone (fixed: 400 %)
      {"RGB48toLAB16", _PassConvertRGB48toLAB16, _ConvertRGB48toLAB16, 3, 3,
       {{32768, 32768, 32768, 32768, 16384, 16384}, {0, 0, 0, 0, 16384, 16384}}},  // black: fixed L 2
      {"LAB16toRGB48 (no pass form)", _ConvertLAB16toRGB48, _ConvertLAB16toRGB48, 3, 3,
       {{32768, 16384, 16384, 32768, 32768, 32768}, {0, 16384, 16384, 0, 0, 0}}},
  };
  for (const auto& c : sixteen) CheckPassEnds(c, 32768);
}

// Lightness needs no clamp: it stays within 1..255 (8 bits) for every RGB input, and the
// whole RGB cube's corners give the documented ends at both depths.
TEST(ColourConvert, LightnessStaysWithinItsRange) {
  std::vector<uint8_t> row;
  // Steps of 5 and 3 both divide 255, so each channel reaches its upper end and the cube's corners
  // are included.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 3) row.insert(row.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  // Black and then white are appended last, which is why their lightness is read 6 and 3 samples
  // from the end. White works out at about 255.28, so truncation alone brings it to 255.
  for (uint8_t v : {uint8_t(0), uint8_t(255)}) row.insert(row.end(), {v, v, v});
  _ConvertRGB24toLAB8(row.data(), int32_t(row.size() / 3));
  for (size_t i = 0; i < row.size(); i += 3) {
    EXPECT_GE(row[i], 1);
    EXPECT_LE(row[i], 255);
  }
  EXPECT_EQ(row[row.size() - 6], 1);
  EXPECT_EQ(row[row.size() - 3], 255);
}

}  // namespace
