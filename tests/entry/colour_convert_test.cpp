// The row conversions: the documented anchor values, values worked out step by step in single and
// double precision (an independent model of the arithmetic), clamping, the in-place walk of the
// growing and shrinking rows, and empty rows.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "entry/colour_convert.h"

namespace {

template <typename T, size_t In, size_t Out>
struct Case {
  std::array<int, In> in;
  std::array<int, Out> out;
};

// Converts each case alone, then all of them as one row (the walk must give the same pixels).
template <typename T, size_t In, size_t Out, size_t N>
void Check(void (*convert)(T*, int32_t), const Case<T, In, Out> (&cases)[N]) {
  std::vector<T> row(N * 4 + 4, T(0x5A));
  for (size_t i = 0; i < N; ++i) {
    std::array<T, 4> one{};
    for (size_t k = 0; k < In; ++k) one[k] = T(cases[i].in[k]);
    convert(one.data(), 1);
    for (size_t k = 0; k < Out; ++k) EXPECT_EQ(int(one[k]), cases[i].out[k]) << "case " << i << " sample " << k;
    for (size_t k = 0; k < In; ++k) row[i * In + k] = T(cases[i].in[k]);
  }
  convert(row.data(), int32_t(N));
  for (size_t i = 0; i < N; ++i)
    for (size_t k = 0; k < Out; ++k) EXPECT_EQ(int(row[i * Out + k]), cases[i].out[k]) << "row pixel " << i;
}

TEST(ColourConvert, RGBtoLab) {
  const Case<uint8_t, 3, 3> c8[] = {{{0, 0, 0}, {1, 128, 128}},       {{255, 255, 255}, {255, 128, 128}},
                                    {{200, 30, 90}, {127, 184, 148}}, {{17, 140, 251}, {154, 87, 0}},
                                    {{128, 128, 128}, {147, 128, 128}}};
  Check(_ConvertRGB24toLAB8, c8);
  const Case<uint16_t, 3, 3> c16[] = {{{0, 0, 0}, {2, 16384, 16384}},
                                      {{32768, 32768, 32768}, {32768, 16384, 16384}},
                                      {{25000, 3000, 12000}, {15960, 23717, 18050}},
                                      {{100, 30000, 32000}, {22692, 6417, 2259}}};
  Check(_ConvertRGB48toLAB16, c16);
}

TEST(ColourConvert, LabToRGBClampsNeverWraps) {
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
  const Case<uint8_t, 4, 3> c8[] = {{{255, 255, 255, 255}, {255, 254, 224}},  // white paper tinted
                                    {{0, 0, 0, 0}, {0, 0, 0}},
                                    {{10, 200, 90, 180}, {20, 111, 56}},
                                    {{250, 5, 128, 255}, {255, 56, 113}}};
  Check(_ConvertCMYK8toRGB24, c8);
  const Case<uint16_t, 4, 3> c16[] = {{{0, 0, 0, 0}, {32735, 32735, 32735}},
                                      {{32768, 32768, 32768, 32768}, {0, 0, 0}},
                                      {{1000, 20000, 5000, 3000}, {28827, 11586, 25197}},
                                      {{32000, 100, 16384, 0}, {767, 32635, 16367}}};
  Check(_ConvertCMYK16toRGB48, c16);
}

TEST(ColourConvert, RGBtoCMYKGrowsTheRowFromTheLastPixel) {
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

}  // namespace
