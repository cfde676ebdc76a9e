// PNG's record in the table of formats (image_format.h): its signature and ending, its reader
// (png_read.cpp) and writer (png_write.cpp) behind the record's entries, the first page's bytes
// from the header chunk alone, and what its extras mean to the other formats: a pHYs in pixels a
// metre is the neutral resolution as it is. A file holds one page. Relies on png_parts.h and the
// C library's stdio.
#include <cerrno>
#include <cstring>

#include "imagefile/png_parts.h"

namespace {

constexpr const char* kPngEndings[] = {".png", nullptr};

bool PngSignature(const uint8_t* head, size_t n) { return n >= 8 && png_sig_cmp(head, 0, 8) == 0; }

// Width x height x channels x bytes a sample from the header chunk (IHDR), which stands first
// in every PNG; a palette page counts as the RGB it is read as.
uint64_t PngHeaderBytes(const std::string& path) {
  unsigned char h[26] = {};
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return 0;
  const size_t n = std::fread(h, 1, sizeof h, fp);
  std::fclose(fp);
  if (n != sizeof h || std::memcmp(h + 12, "IHDR", 4) != 0) return 0;
  auto be = [&](int at) { return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3]; };
  const uint32_t w = be(16), hgt = be(20);
  const int depth = h[24] == 16 ? 2 : 1, type = h[25];
  const int channels = type == 0 ? 1 : type == 4 ? 2 : type == 6 ? 4 : 3;  // palette expands to RGB
  return uint64_t(w) * hgt * uint64_t(channels) * uint64_t(depth);
}

// A pHYs in pixels a metre, both across and down above zero; one of an unknown unit says only
// the pixels' aspect.
bool PngResolution(const ImageFileMeta& meta, ImageResolution* r) {
  const PngMeta& p = meta.png;
  if (!p.havePhys || p.physUnit != PNG_RESOLUTION_METER || p.physX == 0 || p.physY == 0) return false;
  r->xPerMetre = double(p.physX);
  r->yPerMetre = double(p.physY);
  return true;
}

// The adapters between the record's entries and the module's own states; the file being
// written is a stdio stream.
bool ReadPage(const std::string& path, int32_t, int depth, ImageFile* im, std::string* why) {
  return ReadPNGFile(path, depth, im, why);
}
void* BeginRows(const std::string& path, int32_t, ImageFile* im, std::string* why, bool anySide) {
  return BeginPNGRows(path, im, why, anySide);
}
bool ReadRows(void* r, ImageFile* band, int32_t* top, std::string* why) {
  return ReadPNGRowBand(static_cast<PngRowReading*>(r), band, top, why);
}
bool ReadRowsEnd(void* r, ImageFileMeta* late, std::string* why) {
  return EndPNGRowsChunks(static_cast<PngRowReading*>(r), late, why);
}
void EndRows(void* r) { EndPNGRows(static_cast<PngRowReading*>(r)); }
void* BeginFile(const std::string& part, std::string* why) { return OpenStdioPart(part, "wb", why); }
bool WritePage(void* fp, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions&,
               const std::string& path, std::vector<std::string>* notes, std::string* why) {
  return WritePNGFile(static_cast<FILE*>(fp), im, rows, path, notes, why);
}
bool EndFile(void* fp, std::string* why) { return CloseStdioPart(fp, why); }

}  // namespace

extern const ImageFormat kPngFormat;
const ImageFormat kPngFormat = {
    .kind = kFilePNG, .name = "PNG", .extensions = kPngEndings, .onePage = true,
    .signatureBytes = 8, .signature = PngSignature,
    .readPage = ReadPage, .countPages = nullptr /* one page */, .headerBytes = PngHeaderBytes, .keepOpen = nullptr,
    .beginRows = BeginRows, .readRows = ReadRows, .readRowsEnd = ReadRowsEnd, .endRows = EndRows,
    .beginFile = BeginFile, .writePage = WritePage, .endFile = EndFile,
    .resolution = PngResolution, .rowsCheapToReadAgain = nullptr /* rows are always decoded */,
};
