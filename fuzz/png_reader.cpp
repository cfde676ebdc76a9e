// Fuzz target: the host program's PNG reader on arbitrary bytes (written to a temporary file,
// as the reader takes a path). The description is read, then the picture,
// which is written back as a PNG (and as a TIFF). Nothing may crash, leak, or allocate more than
// the file can deliver; a refusal is a result like any other.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_file.h"

namespace {

constexpr size_t kMaxWrite = 16u << 20;  // pictures larger than this are read, not written back

std::string Scratch(const char* suffix) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/maskkit-fuzz-" + std::to_string(long(getpid())) + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = Scratch("-in.png"), out = Scratch("-out.png");
  FILE* fp = std::fopen(in.c_str(), "wb");
  if (!fp) return 0;
  if (size) std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  static const std::string tif = Scratch("-out.tif");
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
  std::remove(in.c_str());
  return 0;
}
