// Image files for the host program: TIFF and PNG read into, and written from, one in-memory
// picture whose samples are in the filter interface's ranges (8-bit 0..255, 16-bit 0..32768,
// 32-bit float 0..1), pixels interleaved, colour planes first and extra planes (alpha) after.
//
// TIFF: grey (1, 8, 16 bits, or 32-bit float), RGB, CMYK (separated, 4 inks), Lab (CIE or ICC
// Lab, 8 bits), multichannel (grey photometric with several unmarked samples), any extra
// samples, strips or tiles, contiguous or separate planes, any compression libtiff decodes.
// PNG: grey, grey + alpha, RGB, RGBA, palette (expanded to RGB), 1 to 16 bits.
// 16-bit file samples 0..65535 map to 0..32768 and back, rounding to the nearest.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

enum ImageFileMode : int16_t {
  kImageGrey = 1,
  kImageRGB = 3,
  kImageCMYK = 4,
  kImageLab = 9,
  kImageMultichannel = 7,
};

struct ImageFile {
  int32_t width = 0;          // pixels per row
  int32_t height = 0;         // rows
  int16_t mode = kImageGrey;  // colour model of the colour planes
  int16_t bits = 8;           // 8, 16 or 32 (float) bits per sample
  int16_t colourPlanes = 1;   // 1 grey, 3 RGB or Lab, 4 CMYK, n multichannel
  int16_t extraPlanes = 0;    // alpha and other extra planes after the colour planes
  std::vector<uint8_t> pixels;  // rows top first, samples interleaved, native byte order

  int Planes() const { return colourPlanes + extraPlanes; }
  int BytesPerSample() const { return bits / 8; }
  size_t RowBytes() const { return size_t(width) * size_t(Planes()) * size_t(BytesPerSample()); }
};

enum ImageFileKind { kFileUnknown, kFileTIFF, kFilePNG };

// The kind a file name's extension names (.tif, .tiff, .png, any case).
ImageFileKind ImageFileKindOfName(const std::string& path);
// The kind a file's first bytes show, or kFileUnknown.
ImageFileKind ImageFileKindOfContent(const std::string& path);

// Reads an image file. On failure returns false with a one-line reason in *why.
bool ReadImageFile(const std::string& path, ImageFile* image, std::string* why);
// Writes an image file of the kind its name says; the file appears only when complete (it is
// written beside and renamed into place). On failure returns false with a reason in *why.
bool WriteImageFile(const std::string& path, const ImageFile& image, std::string* why);
// A flag the writers poll between rows (a signal handler sets it): once it is nonzero a write
// stops, removes its temporary file and fails with "cancelled", and no file appears. Null (the
// default) never cancels.
void SetImageWriteCancelFlag(const volatile sig_atomic_t* flag);
// The name of a mode, for messages and listings ("grey", "RGB", ...).
const char* ImageModeName(int16_t mode);
