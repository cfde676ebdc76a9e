// Fuzz target: the host program's WebP reader on arbitrary bytes (written to a temporary file,
// as the reader takes a path). The description is read, then the picture, which is written back
// as a WebP and as a TIFF; then it is read again by
// rows, band by band. Nothing may crash, leak, or allocate more than the file can deliver; a
// refusal is a result like any other.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "imagefile/image_file.h"

namespace {

constexpr size_t kMaxWrite = 16u << 20;  // pictures larger than this are read, not written back

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = FuzzFolder() + "/in.webp", out = FuzzFolder() + "/out.webp";
  FuzzWriteFile("in.webp", data, size);
  static const std::string tif = FuzzFolder() + "/out.tif";
  std::string why;
  ImageFile im;
  std::vector<ImageFile> pages;
  // Writing back a legitimately huge picture (a few KB of zeros can make 64 MB) only costs time.
  if (ReadImageFilePages(in, &pages, &why) && ReadImageFile(in, &im, &why) && im.pixels.size() <= kMaxWrite) {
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
    uint64_t read = 0;  // a page of a few KB can have billions of rows: read a bounded share
    while (read < kMaxWrite && ReadImageRows(rows, &band, &top, &why) && band.height > 0)
      read += band.pixels.size();
    if (read < kMaxWrite) {
      ImageFileMeta late;
      (void)ReadImageRowsEnd(rows, &late, &why);
    }
    EndImageRows(rows);
  }
  std::remove(in.c_str());
  return 0;
}
