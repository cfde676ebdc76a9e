// TIFF's record in the table of formats (image_format.h): its signature and endings, its reader
// (tiff_read.cpp), writer (tiff_write.cpp) and handles (tiff_handles.cpp) behind the record's
// entries, and what its extras mean to the other formats: a resolution in inches or centimetres
// as pixels a metre, and plain samples, which cost no more to read again than the file.
// Relies on tiff_parts.h.
#include "imagefile/tiff_parts.h"

namespace {

constexpr const char* kTiffEndings[] = {".tif", ".tiff", nullptr};

// "II" or "MM", then 42 (classic) or 43 (BigTIFF) in that byte order.
bool TiffSignature(const uint8_t* h, size_t n) {
  return n >= 4 && ((h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43)));
}

// A resolution in inches or centimetres, both across and down above zero; one without a unit
// says only the pixels' aspect.
bool TiffResolution(const ImageFileMeta& meta, ImageResolution* r) {
  const TiffMeta& t = meta.tiff;
  if (!t.haveResolution || !(t.xResolution > 0) || !(t.yResolution > 0) ||
      (t.resolutionUnit != RESUNIT_INCH && t.resolutionUnit != RESUNIT_CENTIMETER))
    return false;
  const double perMetre = t.resolutionUnit == RESUNIT_INCH ? 1.0 / 0.0254 : 100.0;
  r->xPerMetre = double(t.xResolution) * perMetre;
  r->yPerMetre = double(t.yResolution) * perMetre;
  return true;
}

bool TiffPlainSamples(const ImageFileMeta& meta) { return meta.tiff.compression == COMPRESSION_NONE; }

// The adapters between the record's entries and the module's own states.
void* BeginRows(const std::string& path, int32_t page, ImageFile* im, std::string* why, bool anySide) {
  return BeginTIFFRows(path, page, im, why, anySide);
}
bool ReadRows(void* r, ImageFile* band, int32_t* top, std::string* why) {
  return ReadTIFFRows(static_cast<TiffRowReading*>(r), band, top, why);
}
void EndRows(void* r) { EndTIFFRows(static_cast<TiffRowReading*>(r)); }
void* BeginFile(const std::string& part, std::string* why) { return BeginTIFF(part, why); }
bool WritePage(void* w, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
               const std::string& path, std::vector<std::string>* notes, std::string* why) {
  return WriteTIFFPage(static_cast<TiffWriting*>(w), im, rows, options, path, notes, why);
}
bool EndFile(void* w, std::string* why) { return EndTIFF(static_cast<TiffWriting*>(w), why); }

}  // namespace

extern const ImageFormat kTiffFormat;
const ImageFormat kTiffFormat = {
    .kind = kFileTIFF, .name = "TIFF", .extensions = kTiffEndings, .onePage = false,
    .signatureBytes = 4, .signature = TiffSignature,
    .readPage = ReadTIFFPage, .countPages = CountTIFFPages, .headerBytes = TiffHeaderBytes, .keepOpen = KeepTIFFsOpen,
    .beginRows = BeginRows, .readRows = ReadRows, .readRowsEnd = nullptr /* nothing stands after the rows */,
    .endRows = EndRows,
    .beginFile = BeginFile, .writePage = WritePage, .endFile = EndFile,
    .resolution = TiffResolution, .rowsCheapToReadAgain = TiffPlainSamples,
};
