// What the fuzz targets of the one-page formats (PNG, JPEG, WebP) do with their bytes, written to
// a temporary file of the format's ending (the readers take a path): the description is read,
// then the picture, which is written back in its own format and as a TIFF and read again; then
// the page is read again by rows, band by band, to what follows the rows. Nothing may crash,
// leak, or allocate more than the file can deliver; a refusal is a result like any other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "imagefile/image_file.h"

// Pictures larger than this are read, not written back (a few KB of zeros can make 64 MB; writing
// them back only costs time), and a page of a few KB can have billions of rows: at most this many
// bytes of rows are read.
constexpr size_t kFuzzMaxWrite = 16u << 20;

inline int FuzzOnePageFile(const uint8_t* data, size_t size, const std::string& ending) {
  const std::string in = FuzzFolder() + "/in" + ending, out = FuzzFolder() + "/out" + ending;
  const std::string tif = FuzzFolder() + "/out.tif";
  FuzzWriteFile(("in" + ending).c_str(), data, size);
  std::string why;
  ImageFile im;
  std::vector<ImageFile> pages;
  if (ReadImageFilePages(in, &pages, &why) && ReadImageFile(in, &im, &why) && im.pixels.size() <= kFuzzMaxWrite) {
    for (const std::string& target : {out, tif}) {
      if (WriteImageFile(target, im, &why)) {
        ImageFile back;
        (void)ReadImageFile(target, &back, &why);
      }
      std::remove(target.c_str());
    }
  }
  ImageFile description;
  if (ImageRowReader* rows = BeginImageRows(in, 0, &description, &why, true)) {
    ImageFile band;
    int32_t top = 0;
    uint64_t read = 0;
    while (read < kFuzzMaxWrite && ReadImageRows(rows, &band, &top, &why) && band.height > 0)
      read += band.pixels.size();
    if (read < kFuzzMaxWrite) {
      ImageFileMeta late;
      (void)ReadImageRowsEnd(rows, &late, &why);
    }
    EndImageRows(rows);
  }
  std::remove(in.c_str());
  return 0;
}
