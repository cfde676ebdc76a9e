// Fuzz target: the host program's TIFF reader on arbitrary bytes (written to a temporary file,
// as the reader takes a path). Every page's description is read, then up to four pages whole,
// and each page read is written back as a TIFF, the file kept open from page to page (so that
// the time an input takes grows with its pages, not their square). Nothing may crash, leak, or
// allocate more than the file can deliver; a refusal is a result like any other.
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
  static const std::string in = FuzzFolder() + "/in.tif", out = FuzzFolder() + "/out.tif";
  FuzzWriteFile("in.tif", data, size);
  std::string why;
  std::vector<ImageFile> pages;
  KeepImageFilesOpen(true);  // the pages read after the walk take the file up where it left off
  if (ReadImageFilePages(in, &pages, &why)) {
    ImageFileWriter* w = BeginImageFile(out, ImageWriteOptions{}, &why);
    bool ok = w != nullptr;
    for (int32_t p = 0; p < int32_t(pages.size()) && p < 4; ++p) {
      ImageFile im;
      if (!ReadImageFilePage(in, p, &im, &why)) continue;
      std::vector<std::string> notes;
      // Writing back a legitimately huge picture (a few bytes of fax data can make 1 GB) only costs time.
      if (ok && im.pixels.size() <= kMaxWrite) ok = WriteImagePage(w, im, &notes, &why);
    }
    if (w) EndImageFile(w, ok, &why);
    std::remove(out.c_str());
  }
  KeepImageFilesOpen(false);
  std::remove(in.c_str());
  return 0;
}
