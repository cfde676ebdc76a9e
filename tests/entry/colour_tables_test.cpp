// The table-driven row conversions give the same bits as their plain definition
// (colour_reference.h), on a sample of each input space that touches every table entry: for
// each 8-bit conversion every pair of the samples a table is indexed by, against a spread of the
// others; for each 16-bit one the boundary values in every combination, one channel swept
// against the boundaries of the others, and random pixels; with the vector paths on and off.
// bench/colour_identity_check.cpp runs the whole 8-bit input spaces and a denser 16-bit sample.
#include <gtest/gtest.h>

#include "entry/colour_identity.h"

namespace {

using colour_identity::AddCombinations;
using colour_identity::Checker;
using colour_identity::Conversion;
using colour_identity::Random;
using colour_identity::SixteenBitBoundaries;
using colour_identity::Steps;

template <typename T>
void ExpectIdentical(Checker<T>* c) {
  c->Flush();
  EXPECT_GT(c->checked, 0u);
  EXPECT_EQ(c->mismatches, 0u) << c->conversion->name;
  if (c->mismatches) {
    std::string in, fast, ref;
    for (T v : c->firstInput) in += std::to_string(int(v)) + " ";
    for (T v : c->firstFast) fast += std::to_string(int(v)) + " ";
    for (T v : c->firstReference) ref += std::to_string(int(v)) + " ";
    ADD_FAILURE() << c->conversion->name << ": first pixel (" << in << ") gives (" << fast
                  << ") against (" << ref << ")";
  }
}

const Conversion<uint8_t>& Eight(int i) { return colour_identity::kEightBit[i]; }
const Conversion<uint16_t>& Sixteen(int i) { return colour_identity::kSixteenBit[i]; }

// Each check runs with the vector paths on (where the processor has them) and off.
class ColourTables : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { was = _SetColourConvertVectorPaths(GetParam()); }
  void TearDown() override { _SetColourConvertVectorPaths(was); }
  bool was = true;
};

TEST_P(ColourTables, EightBitConversionsMatchTheirDefinition) {
  const std::vector<uint8_t> all = Steps<uint8_t>(255, 1);
  const std::vector<uint8_t> spread = Steps<uint8_t>(255, 15);
  const std::vector<uint8_t> few = {0, 1, 51, 127, 128, 129, 204, 254, 255};
  // RGB to Lab: every R, G pair (so every R - G) against B in steps of 15 (so every R + G + B and
  // every R + G - 2B).
  Checker<uint8_t> toLab(&Eight(0));
  AddCombinations(&toLab, {all, all, spread});
  ExpectIdentical(&toLab);
  // Lab to RGB: every L, b pair against a spread of a, and every a, b pair against a spread of L.
  Checker<uint8_t> fromLab(&Eight(1));
  AddCombinations(&fromLab, {all, spread, all});
  AddCombinations(&fromLab, {spread, all, all});
  ExpectIdentical(&fromLab);
  // CMYK to RGB: every (ink, K) pair of each ink against a few values of the others.
  Checker<uint8_t> fromCmyk(&Eight(2));
  AddCombinations(&fromCmyk, {all, few, few, all});
  AddCombinations(&fromCmyk, {few, all, few, all});
  AddCombinations(&fromCmyk, {few, few, all, all});
  ExpectIdentical(&fromCmyk);
  // RGB to CMYK: every pair of channels against a spread of the third (every largest sample with
  // every own sample).
  Checker<uint8_t> toCmyk(&Eight(3));
  AddCombinations(&toCmyk, {all, all, spread});
  AddCombinations(&toCmyk, {spread, all, all});
  AddCombinations(&toCmyk, {all, spread, all});
  ExpectIdentical(&toCmyk);
}

TEST_P(ColourTables, SixteenBitConversionsMatchTheirDefinition) {
  const std::vector<uint16_t> edges = SixteenBitBoundaries();
  const std::vector<uint16_t> sweep = Steps<uint16_t>(65535, 61);
  for (int i = 0; i < 4; ++i) {
    const Conversion<uint16_t>& conv = Sixteen(i);
    Checker<uint16_t> c(&conv);
    std::vector<std::vector<uint16_t>> sets(size_t(conv.in), edges);
    AddCombinations(&c, sets);  // every combination of boundary values
    for (int ch = 0; ch < conv.in && conv.in == 3; ++ch) {
      std::vector<std::vector<uint16_t>> one(3, edges);
      one[size_t(ch)] = sweep;
      AddCombinations(&c, one);  // one channel swept against the boundaries of the others
    }
    if (conv.in == 4) {
      const std::vector<uint16_t> few = {0, 1, 16384, 32767, 32768, 65535};
      for (int ch = 0; ch < 3; ++ch) {
        std::vector<std::vector<uint16_t>> one(4, few);
        one[size_t(ch)] = sweep;
        one[3] = Steps<uint16_t>(65535, 257);
        AddCombinations(&c, one);  // each ink swept against black
      }
    }
    Random r;
    for (int n = 0; n < 100000; ++n) {
      uint16_t px[4];
      for (int k = 0; k < 4; ++k) {
        // Mostly within the full scale of 32768, where the samples of the pass live.
        const uint32_t v = r.Next();
        px[k] = uint16_t(n % 8 ? v % 32769 : v & 0xFFFF);
      }
      c.Add(px);
    }
    ExpectIdentical(&c);
  }
}

INSTANTIATE_TEST_SUITE_P(VectorPaths, ColourTables, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

}  // namespace
