// Helpers of the pixel toolkit's tests: small named images made in the test's preferences
// folder, and reading and writing their samples by channel, decoded here from the bytes by the
// formats' definitions (1/3: 8-bit, 2/6: 16-bit, 4/12: float; 3, 6 and 12 are R, G, B).
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imagestore/named_image.h"
#include "support/fixtures.h"

inline int ChannelsOf(int depth) { return (depth == 3 || depth == 6 || depth == 12) ? 3 : 1; }
inline int SampleBytes(int depth) { return depth / ChannelsOf(depth); }
inline bool IsFloatDepth(int depth) { return depth == 4 || depth == 12; }

// A working image of the given geometry, zero-filled; fails the test when it cannot be made.
inline NamedImage* NewImage(const char* name, int width, int height, int depth) {
  NamedImage* image = nullptr;
  std::vector<unsigned char> n = PStr(name);
  EXPECT_EQ(MakeNamedImage(n.data(), false, int16_t(width), int16_t(height), int16_t(depth), &image),
            noErr);
  return image;
}

// Tosses an image and its file. The name is copied first: the record it lives in is freed
// before a file-backed image's file is deleted.
inline void FreeImage(NamedImage* image) {
  if (!image) return;
  Str255 name;
  std::memcpy(name, image->name, size_t(image->name[0]) + 1);
  TossNamedImage(name, image);
}

// All rows of an image, as bytes.
inline std::vector<unsigned char> ImageBytes(NamedImage* image) {
  const int row = image->depth * image->width;
  std::vector<unsigned char> all(size_t(row) * image->height);
  for (int y = 0; y < image->height; ++y) GetLine(image, 0, y, row, all.data() + size_t(y) * row);
  return all;
}

inline void SetImageBytes(NamedImage* image, const std::vector<unsigned char>& all) {
  const int row = image->depth * image->width;
  for (int y = 0; y < image->height; ++y) PutLine(image, 0, y, row, all.data() + size_t(y) * row);
}

// Sample c of pixel i of a row of the given depth, as a double.
inline double SampleAt(const unsigned char* bytes, int depth, int64_t i, int c) {
  const int64_t k = i * ChannelsOf(depth) + c;
  if (SampleBytes(depth) == 1) return bytes[k];
  if (SampleBytes(depth) == 2) {
    uint16_t v;
    std::memcpy(&v, bytes + 2 * k, 2);
    return v;
  }
  float f;
  std::memcpy(&f, bytes + 4 * k, 4);
  return f;
}

inline void SetSampleAt(unsigned char* bytes, int depth, int64_t i, int c, double v) {
  const int64_t k = i * ChannelsOf(depth) + c;
  if (SampleBytes(depth) == 1) {
    bytes[k] = uint8_t(v);
  } else if (SampleBytes(depth) == 2) {
    const uint16_t s = uint16_t(v);
    std::memcpy(bytes + 2 * k, &s, 2);
  } else {
    const float f = float(v);
    std::memcpy(bytes + 4 * k, &f, 4);
  }
}

// Fills an image with random samples of its format: 8-bit 0..255, 16-bit 0..32768, float
// -5..300 (so that the float rules' limits are reached).
inline void FillRandom(NamedImage* image, std::mt19937* rng) {
  std::vector<unsigned char> all(size_t(image->depth) * image->width * image->height);
  const int64_t pixels = int64_t(image->width) * image->height;
  for (int64_t i = 0; i < pixels; ++i)
    for (int c = 0; c < ChannelsOf(image->depth); ++c) {
      double v;
      if (SampleBytes(image->depth) == 1)
        v = double((*rng)() % 256);
      else if (SampleBytes(image->depth) == 2)
        v = double((*rng)() % 32769);
      else
        v = -5.0 + 305.0 * double((*rng)() % 1000003) / 1000003.0;
      SetSampleAt(all.data(), image->depth, i, c, v);
    }
  SetImageBytes(image, all);
}
