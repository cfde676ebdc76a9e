// The shared preference file "VELKpref" of the preferences folder: its layout, and how its parts
// are read, checked and written. Every run of a filter loads and saves it (run_preferences.h), and
// a host shows or sets run preferences (the text log's path) by the same layout, so the two can
// never disagree on where a field lies or how long a string may be.
//
// "VELKpref", 53248 bytes (creator "CREA", type "TYPE" when the toolkit makes it):
//   0      1024 bytes   preference block bytes 0 to 1023
//   1024 + 1024 * i     string preference i (i = 0 to 47): a zero-terminated string of at most
//                       513 characters (Mac OS Roman); a first byte of 0 means none; the rest of
//                       the record carries nothing
//   50176  3072 bytes   preference block bytes 1024 to 4095
// Block offset 8 holds the calibration unit index and offset 12 the size of a pixel in that unit,
// both single-precision floats in little-endian order. String preference 2 is the text log's
// path (a colon path), empty for none.
//
// Reading is forgiving by design: a part the file does not hold stays cleared, and a string
// record is taken up to its terminator or its first 513 characters. Data and inline functions
// only (hosts use it without linking the toolkit); relies on platform/types.h for FourCC.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/types.h"

constexpr char kPreferenceFileName[] = "VELKpref";

// ---- the layout -----------------------------------------------------------------------------
constexpr int32_t kPrefFileSize = 53248;
constexpr int kPrefBlockSize = 4096;           // bytes of the run preference block
constexpr int kStringPrefCount = 48;           // string preference slots
constexpr int kStringPrefSize = 514;           // longest string preference, terminator included
constexpr int32_t kPrefHeadSize = 1024;        // block bytes 0..1023 at offset 0
constexpr int32_t kPrefRecordOffset = 1024;    // string record i at 1024 + 1024 * i
constexpr int32_t kPrefRecordSize = 1024;
constexpr int32_t kPrefTailOffset = 50176;     // block bytes 1024..4095
constexpr int32_t kPrefTailSize = 3072;
constexpr OSType kPrefFileCreator = FourCC("CREA");
constexpr OSType kPrefFileType = FourCC("TYPE");
constexpr int kUnitIndexOffset = 8;            // block offset of the calibration unit index
constexpr int kPixelSizeOffset = 12;           // block offset of the pixel size
constexpr uint32_t kDefaultPixelSizeBits = 0x3C638E39;  // 1/72 in single precision
constexpr int kPrefLogPathString = 2;          // the string preference that holds the text log's path
static_assert(kPrefTailOffset == kPrefRecordOffset + kStringPrefCount * kPrefRecordSize, "records end the head");
static_assert(kPrefFileSize == kPrefTailOffset + kPrefTailSize, "the file is 53248 bytes");
static_assert(kPrefHeadSize + kPrefTailSize == kPrefBlockSize, "head and tail are the block");

// Where string record i starts in the file.
constexpr int64_t PrefRecordAt(int32_t index) { return kPrefRecordOffset + int64_t(kPrefRecordSize) * index; }

// ---- reading --------------------------------------------------------------------------------
// The length of the string a record holds, from the `available` bytes of it that were read: up
// to its terminator, at most 513 characters. 0 for a record that holds none.
inline size_t PrefStringLength(const char* record, size_t available) {
  size_t n = 0;
  while (n < size_t(kStringPrefSize - 1) && n < available && record[n] != 0) ++n;
  return n;
}

// The little-endian single-precision float at a block offset, and setting it.
inline float PrefBlockFloat(const uint8_t* block, int offset) {
  const uint8_t* p = block + offset;
  return std::bit_cast<float>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                              (uint32_t(p[3]) << 24));
}
inline void SetPrefBlockFloat(uint8_t* block, int offset, float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) block[offset + i] = uint8_t(bits >> (8 * i));
}

// ---- writing --------------------------------------------------------------------------------
// Fills a record (kPrefRecordSize bytes) with a string of `length` characters: its first 513 at
// most, the rest of the record zero.
inline void PutPrefString(const char* text, size_t length, char* record) {
  std::memset(record, 0, size_t(kPrefRecordSize));
  const size_t n = length < size_t(kStringPrefSize - 1) ? length : size_t(kStringPrefSize - 1);
  if (n > 0) std::memcpy(record, text, n);
}
