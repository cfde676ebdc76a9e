// Pieces shared by the frequency filter tests: a case computed by the numpy reference
// (reference.py, run with Debian's python3 at test time), and a run of a filter on a working
// image in the test's preferences folder with a stored second image.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frequency/frequency.h"
#include "imagestore/named_image.h"
#include "settings/settings_block.h"
#include "support/fixtures.h"

// Debian's python3 (with numpy and skimage), or empty when it is not there.
inline std::string ReferencePython() {
  const char* candidates[] = {"/usr/bin/python3"};
  for (const char* p : candidates)
    if (FileExists(p)) return p;
  return std::string();
}

// An image as the filters see it: samples interleaved, native 8 or 16-bit.
struct TestImage {
  int32_t width = 0, height = 0, planes = 1, bps = 1;
  std::vector<uint8_t> bytes;
  double Sample(int32_t x, int32_t y, int32_t c) const {
    const size_t i = (size_t(y) * width + x) * planes + c;
    if (bps == 1) return bytes[i];
    uint16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    return v;
  }
  void SetSample(int32_t x, int32_t y, int32_t c, double v) {
    const size_t i = (size_t(y) * width + x) * planes + c;
    if (bps == 1) bytes[i] = uint8_t(v);
    else {
      const uint16_t s = uint16_t(v);
      std::memcpy(bytes.data() + 2 * i, &s, 2);
    }
  }
};

inline TestImage BlankImage(int32_t w, int32_t h, int32_t planes, int32_t bps) {
  TestImage t;
  t.width = w;
  t.height = h;
  t.planes = planes;
  t.bps = bps;
  t.bytes.assign(size_t(w) * h * planes * bps, 0);
  return t;
}

// A case of the reference: the current image, the second image, the expected result (in the
// image's range, before rounding and clipping) and the figures.
struct ReferenceCase {
  TestImage image, second;
  std::vector<double> expected;  // width * height * planes
  std::vector<double> original;  // the image before blurring (deconvolution cases)
  std::map<std::string, double> meta;
};

inline std::vector<uint8_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<double> ReadDoubles(const std::string& path) {
  const auto b = ReadRaw(path);
  std::vector<double> v(b.size() / 8);
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 8);
  return v;
}

// Runs reference.py for `name` into `dir`; false (with a test failure) when it cannot.
inline bool LoadReference(const std::string& dir, const char* name, ReferenceCase* c) {
  const std::string python = ReferencePython();
  if (python.empty()) {
    ADD_FAILURE() << "Debian's python3 with numpy is needed for the reference";
    return false;
  }
  const std::string cmd = python + " " MASKKIT_SOURCE_DIR "/tests/frequency/reference.py '" + dir +
                          "' " + name;
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "the reference failed: " << cmd;
    return false;
  }
  std::ifstream meta(dir + "/meta.txt");
  std::string key;
  double value;
  while (meta >> key >> value) c->meta[key] = value;
  c->image.width = int32_t(c->meta["width"]);
  c->image.height = int32_t(c->meta["height"]);
  c->image.planes = int32_t(c->meta["planes"]);
  c->image.bps = int32_t(c->meta["bps"]);
  c->image.bytes = ReadRaw(dir + "/image.raw");
  c->second.width = int32_t(c->meta["swidth"]);
  c->second.height = int32_t(c->meta["sheight"]);
  c->second.planes = 1;
  c->second.bps = int32_t(c->meta["sdepth"]);
  c->second.bytes = ReadRaw(dir + "/second.raw");
  c->expected = ReadDoubles(dir + "/expected.raw");
  if (FileExists(dir + "/original.raw")) c->original = ReadDoubles(dir + "/original.raw");
  const size_t n = size_t(c->image.width) * c->image.height * c->image.planes;
  EXPECT_EQ(c->image.bytes.size(), n * c->image.bps);
  EXPECT_EQ(c->expected.size(), n);
  return c->image.bytes.size() == n * c->image.bps && c->expected.size() == n;
}

// Stores `second` as the second image: "PSsecImage" for 8-bit samples, "PSsecImageDup16" for
// 16-bit ones.
inline void StoreSecond(const TestImage& second) {
  NamedImage* s = nullptr;
  const int16_t depth = int16_t(second.planes * second.bps);
  const OSErr err = second.bps == 1
                        ? MakeImage2(int16_t(second.width), int16_t(second.height), depth, &s)
                        : MakeImage2Dup16(int16_t(second.width), int16_t(second.height), depth, &s);
  ASSERT_EQ(err, noErr);
  const int32_t rowBytes = second.width * depth;
  for (int32_t y = 0; y < second.height; ++y)
    ASSERT_EQ(PutLine(s, 0, y, rowBytes, second.bytes.data() + size_t(y) * rowBytes), noErr);
  ASSERT_EQ(second.bps == 1 ? CloseImage2(s) : CloseImage2Dup16(s), noErr);
}

// The input values of a run (by the user's names); unset ones keep their defaults.
struct TestSettings {
  std::map<std::string, double> values;
};

// Runs filter `code` on `image` in place as the operation does (working image, settings block
// of the table's defaults with `settings` applied). Returns the filter's result.
inline OSErr RunFrequency(int16_t code, TestImage* image, const TestSettings& settings = {},
                          FrequencyFigures* figures = nullptr) {
  NamedImage* work = nullptr;
  OSErr err = MakeImage(int16_t(image->width), int16_t(image->height),
                        int16_t(image->planes * image->bps), &work);
  EXPECT_EQ(err, noErr);
  if (err != noErr) return err;
  const int32_t rowBytes = image->width * image->planes * image->bps;
  for (int32_t y = 0; y < image->height; ++y)
    EXPECT_EQ(PutLine(work, 0, y, rowBytes, image->bytes.data() + size_t(y) * rowBytes), noErr);
  SPBlock* block = _AllocateSPBlock(22);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(FrequencyDefaultSettings(code, block), noErr);
  const FrequencyFilter* f = FrequencyFilterOf(code);
  for (const auto& [name, v] : settings.values) {
    bool found = false;
    for (int32_t i = 0; i < f->count; ++i) {
      if (name != f->settings[i].name) continue;
      found = true;
      if (f->settings[i].kind == kFreqSettingRadio) SetSPInputSettingRadio(block, i, int32_t(v));
      else if (f->settings[i].kind == kFreqSettingBoolean) SetSPInputSettingBoolean(block, i, v != 0);
      else SetSPInputSettingFloat(block, i, float(v));
    }
    EXPECT_TRUE(found) << name;
  }
  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  info.width = int16_t(image->width);
  info.height = int16_t(image->height);
  info.planes = int16_t(image->planes);
  err = FrequencyProcessImage(work, &info, code, int16_t(image->bps), block, figures);
  for (int32_t y = 0; y < image->height; ++y)
    EXPECT_EQ(GetLine(work, 0, y, rowBytes, image->bytes.data() + size_t(y) * rowBytes), noErr);
  _DisposeSPBlock(block);
  EXPECT_EQ(TossImage(work), noErr);
  return err;
}

// Largest difference between the filtered image and the expected values rounded and clipped
// into the range, with where it happens.
struct Difference {
  double max = 0.0;
  int32_t x = -1, y = -1, c = -1;
  double meanAbs = 0.0;
};

inline Difference CompareWithExpected(const TestImage& got, const std::vector<double>& expected) {
  const double full = got.bps == 1 ? 255.0 : 32768.0;
  Difference d;
  double sum = 0.0;
  for (int32_t y = 0; y < got.height; ++y)
    for (int32_t x = 0; x < got.width; ++x)
      for (int32_t c = 0; c < got.planes; ++c) {
        const double e = expected[(size_t(y) * got.width + x) * got.planes + c];
        const double want = std::clamp(std::floor(e + 0.5), 0.0, full);
        const double diff = std::fabs(got.Sample(x, y, c) - want);
        sum += diff;
        if (diff > d.max) d = Difference{diff, x, y, c, 0.0};
      }
  d.meanAbs = sum / (double(got.width) * got.height * got.planes);
  return d;
}
