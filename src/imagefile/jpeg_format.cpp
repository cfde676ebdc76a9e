// JPEG's record in the table of formats (image_format.h): its signature and endings, its reader
// (jpeg_read.cpp) and writer (jpeg_write.cpp) behind the record's entries, the first page's bytes
// from its header, and what its extras mean to the other formats: a JFIF density in dots an
// inch or a centimetre is the neutral resolution. A file holds one page. Relies on jpeg_parts.h
// and the C library's stdio.
#include <cerrno>
#include <cstring>

#include "imagefile/jpeg_parts.h"

namespace {

constexpr const char* kJpegEndings[] = {".jpg", ".jpeg", ".jpe", nullptr};

bool JpegSignature(const uint8_t* head, size_t n) { return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

// Width x height x components, from the header (the markers before the first scan).
uint64_t JpegHeaderBytes(const std::string& path) {
  JpegOpen o;
  std::string why;
  uint64_t bytes = 0;
  if (JpegHeader(&o, path, &why)) bytes = uint64_t(o.d.image_width) * o.d.image_height * uint64_t(o.d.num_components);
  CloseJpeg(&o);
  return bytes;
}

bool JpegResolution(const ImageFileMeta& meta, ImageResolution* r) {
  const JpegMeta& j = meta.jpeg;
  if (!j.haveJfif || j.xDensity == 0 || j.yDensity == 0 || (j.densityUnit != 1 && j.densityUnit != 2)) return false;
  const double perMetre = j.densityUnit == 1 ? 1 / 0.0254 : 100.0;
  r->xPerMetre = j.xDensity * perMetre;
  r->yPerMetre = j.yDensity * perMetre;
  return true;
}

bool ReadPage(const std::string& path, int32_t, int depth, ImageFile* im, std::string* why) {
  return ReadJPEGFile(path, depth, im, why);
}
void* BeginRows(const std::string& path, int32_t, ImageFile* im, std::string* why, bool anySide) {
  return BeginJPEGRows(path, im, why, anySide);
}
bool ReadRows(void* r, ImageFile* band, int32_t* top, std::string* why) {
  return ReadJPEGRowBand(static_cast<JpegRowReading*>(r), band, top, why);
}
void EndRows(void* r) { EndJPEGRows(static_cast<JpegRowReading*>(r)); }
void* BeginFile(const std::string& part, std::string* why) { return OpenStdioPart(part, "wb+", why); }
bool WritePage(void* fp, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
               const std::string& path, std::vector<std::string>* notes, std::string* why) {
  return WriteJPEGFile(static_cast<FILE*>(fp), im, rows, options, path, notes, why);
}
bool EndFile(void* fp, std::string* why) { return CloseStdioPart(fp, why); }

}  // namespace

extern const ImageFormat kJpegFormat;
const ImageFormat kJpegFormat = {
    .kind = kFileJPEG, .name = "JPEG", .extensions = kJpegEndings, .onePage = true,
    .signatureBytes = 3, .signature = JpegSignature,
    .readPage = ReadPage, .countPages = nullptr /* one page */, .headerBytes = JpegHeaderBytes, .keepOpen = nullptr,
    .beginRows = BeginRows, .readRows = ReadRows, .readRowsEnd = nullptr /* nothing after the rows */, .endRows = EndRows,
    .beginFile = BeginFile, .writePage = WritePage, .endFile = EndFile,
    .resolution = JpegResolution, .rowsCheapToReadAgain = nullptr /* rows are always decoded */,
};
