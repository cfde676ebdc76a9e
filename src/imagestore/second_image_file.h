// The file of a named image, and so of the stored second image: how its header is read, checked
// and written. The image store (the plug-ins) opens every named image through it, and a host
// that shows, checks or exports the stored second image without running a plug-in reads the
// same header with the same checks, so the two can never disagree on what a file holds.
//
// A named image's file is a 6-byte header of three signed 16-bit values in native byte order
// (depth: bytes a pixel, width, height), then the rows top first, depth * width bytes each, no
// padding. The second image is two such files of the preferences folder: "PSsecImage" at 8 bits
// (1 or 3 bytes a pixel: grey or RGB) and "PSsecImageDup16" at 16 bits (2 or 6). A header is
// trusted only when no field is negative and the file holds every row it promises; the second
// image's files must also say one or three planes.
//
// Data and inline functions only (hosts use it without linking the toolkit); relies on nothing
// but the standard library.
#pragma once
#include <cstdint>
#include <cstring>

// ---- every named image ----------------------------------------------------------------------
constexpr int64_t kNamedImageHeaderSize = 6;  // bytes before the first row

struct NamedImageHeader {
  int16_t depth;   // bytes a pixel
  int16_t width;   // pixels a row
  int16_t height;  // rows
};
static_assert(sizeof(NamedImageHeader) == kNamedImageHeaderSize, "the header is three 16-bit values");

// The header of a file's first kNamedImageHeaderSize bytes, and those bytes for a header.
inline NamedImageHeader ReadNamedImageHeader(const void* bytes) {
  NamedImageHeader h;
  std::memcpy(&h, bytes, sizeof h);
  return h;
}
inline void WriteNamedImageHeader(const NamedImageHeader& header, void* bytes) {
  std::memcpy(bytes, &header, sizeof header);
}

// The bytes of the rows a header promises (depth * width * height in 64 bits; 0 when a field is
// negative).
inline int64_t NamedImageRowBytes(const NamedImageHeader& h) {
  if (h.depth < 0 || h.width < 0 || h.height < 0) return 0;
  return int64_t(h.depth) * h.width * h.height;
}

// Whether a file of fileBytes bytes with this header can be trusted: no negative field, and the
// file holds every row the header promises.
inline bool NamedImageHeaderFits(const NamedImageHeader& h, int64_t fileBytes) {
  if (h.depth < 0 || h.width < 0 || h.height < 0) return false;
  return fileBytes >= kNamedImageHeaderSize + NamedImageRowBytes(h);
}

// ---- the stored second image ---------------------------------------------------------------
constexpr char kSecondImageFileName[] = "PSsecImage";         // the 8-bit copy
constexpr char kSecondImage16FileName[] = "PSsecImageDup16";  // the 16-bit copy

// The file name of the copy of `bits` (8 or 16).
inline const char* SecondImageFileName(int bits) {
  return bits == 16 ? kSecondImage16FileName : kSecondImageFileName;
}

// The copies' samples at the other depth, as a store or a run derives the missing copy: an 8-bit
// sample at 16 bits (0..32768) and back.
inline uint16_t SecondImageWiden(uint8_t v) {
  const uint32_t w = uint32_t(v) * 128;
  return uint16_t(w > 32512 ? 32768 : w);
}
inline uint8_t SecondImageNarrow(uint16_t v) {
  const uint32_t n = (uint32_t(v) + 64) / 128;
  return uint8_t(n > 255 ? 255 : n);
}

// Whether a depth is that of one or three planes (grey or RGB) of sampleBytes bytes (1 for the
// 8-bit copy, 2 for the 16-bit one).
inline bool SecondImageDepthFits(int16_t depth, int sampleBytes) {
  return depth == sampleBytes || depth == 3 * sampleBytes;
}

// Whether a file of the second image (sampleBytes a sample) with this header can be trusted: one
// or three planes, at least one pixel (a header of 16x0 is damaged), every row there.
inline bool SecondImageHeaderFits(const NamedImageHeader& h, int sampleBytes, int64_t fileBytes) {
  return SecondImageDepthFits(h.depth, sampleBytes) && h.width > 0 && h.height > 0 &&
         NamedImageHeaderFits(h, fileBytes);
}
