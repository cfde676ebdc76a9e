// The plain picture every host hands the filters: samples in the filter interface's ranges
// (8-bit 0..255, 16-bit 0..32768, 32-bit float as stored), pixels interleaved, colour planes first
// and extra planes (alpha) after. It knows nothing of files: the image-file library extends it
// with what a file carries (imagefile/image_file.h), an editor or an array fills it directly.
//
// 16-bit samples at a host's edge (files, an editor's pixels, arrays) run 0..65535 and map to the
// interface's 0..32768 to the nearest and back. A host keeps its own 16-bit values beside the
// picture (original16), and a sample the filter hands back as it was given is returned with the
// host's own value, so whatever the filter leaves alone comes back bit for bit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A value 0..65535 to the interface's 0..32768, to the nearest, and back; and the value to hand
// back for a sample the filter returned as `filtered` that came in as `original`: the original
// itself where the filter left it as it was given.
// From16 is (v x 32768 + 32767) / 65535; for v in 0..65535 that equals (v x 65537 + 65535) >> 17
// (65537 / 2^17 is 32768 / 65535 to within the rounding), and since v x 65537 is v shifted up 16
// plus v, it is (v >> 1) + (v & 1): half of v, rounded up. tests/hostkit proves the two equal over
// every input. The form has no division, so row loops of it vectorise.
inline uint16_t From16(uint32_t v) { return uint16_t((v >> 1) + (v & 1u)); }
inline uint16_t To16(uint32_t v) {
  if (v > 32768u) v = 32768u;
  return uint16_t((v * 65535u + 16384u) / 32768u);
}
inline uint16_t Restore16(uint16_t filtered, uint16_t original) {
  return filtered == From16(original) ? original : To16(filtered);
}

// The colour model of a picture's colour planes (the filter interface's mode numbers).
enum ImageFileMode : int16_t {
  kImageGrey = 1,
  kImageRGB = 3,
  kImageCMYK = 4,
  kImageLab = 9,
  kImageMultichannel = 7,
};

struct Picture {
  int32_t width = 0;          // pixels per row
  int32_t height = 0;         // rows
  int16_t mode = kImageGrey;  // colour model of the colour planes
  int16_t bits = 8;           // 8, 16 or 32 (float) bits per sample
  int16_t colourPlanes = 1;   // 1 grey, 3 RGB or Lab, 4 CMYK, n multichannel
  int16_t extraPlanes = 0;    // alpha and other extra planes after the colour planes
  std::vector<uint8_t> pixels;  // rows top to bottom, samples interleaved, native byte order
  std::vector<uint16_t> original16;  // 16-bit pictures: each sample's host value (0..65535,
                                     // before the mapping to 0..32768); empty otherwise

  int Planes() const { return colourPlanes + extraPlanes; }
  int BytesPerSample() const { return bits / 8; }
  size_t RowBytes() const { return size_t(width) * size_t(Planes()) * size_t(BytesPerSample()); }
};

// The name of a mode, for messages and listings ("grey", "RGB", ...).
inline const char* ImageModeName(int16_t mode) {
  switch (mode) {
    case kImageGrey: return "grey";
    case kImageRGB: return "RGB";
    case kImageCMYK: return "CMYK";
    case kImageLab: return "Lab";
    case kImageMultichannel: return "multichannel";
    default: return "unknown";
  }
}
