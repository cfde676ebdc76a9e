// Fuzz target: a second-image file of arbitrary bytes. Opening it must either refuse it with a
// code or hand out an image whose every row can be read within its memory copy or file; the
// header look-up and the workers' combinations at both depths (the other depth deriving its file
// from this one) run on it as passes would. The first input byte chooses which of the two files
// it becomes and whether the current image has one or three channels.
#include <cstdint>
#include <cstring>
#include <vector>

#include "boolean/boolean.h"
#include "entry/image_info.h"
#include "fuzz_folder.h"
#include "imagestore/named_image.h"
#include "platform/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFolder();
  if (size < 1) return 0;
  const bool wide = data[0] & 1;
  const char* name = wide ? "PSsecImageDup16" : "PSsecImage";
  const char* other = wide ? "PSsecImage" : "PSsecImageDup16";
  unlink((FuzzFolder() + "/" + other).c_str());
  FuzzWriteFile(name, data + 1, size - 1);

  int16_t w = 0, h = 0, d = 0;
  (void)GetNamedImageDimensions(reinterpret_cast<const unsigned char*>(wide ? kImage2Dup16Name
                                                                              : kImage2Name),
                                &w, &h, &d);
  NamedImage* im = nullptr;
  OSErr err = wide ? OpenImage2Dup16(&im) : OpenImage2(&im);
  if (err == noErr && im) {
    ImageData dims;
    GetImageData(im, &dims);
    const int64_t row = int64_t(dims.depth) * dims.width;
    std::vector<uint8_t> buffer(size_t(row > 0 ? row : 1) + 16);
    for (int32_t y = 0; y < dims.height && y < 4096; ++y)
      (void)GetLine(im, 0, y, int32_t(row), buffer.data());
    (void)GetLine(im, int32_t(row > 4 ? row - 4 : 0), 0, 16, buffer.data());
  }
  if (im) (void)(wide ? CloseImage2Dup16(im) : CloseImage2(im));

  // Combining passes over the file, as the 8-bit and the 16-bit workers see it: first at the
  // file's own depth, then at the other, which derives its file from this one.
  const int16_t width = 7, height = 5, planes = (data[0] & 2) ? 3 : 1;
  for (const bool pass16 : {wide, !wide}) {
    const int16_t sample = pass16 ? 2 : 1;
    NamedImage* current = nullptr;
    if (MakeImage(width, height, int16_t(planes * sample), &current) == noErr) {
      ImageInfo info;
      std::memset(&info, 0, sizeof info);
      info.width = width;
      info.height = height;
      info.planes = planes;
      Handle params = NewHandleClear(sizeof(BooleanParams));
      if (params) {
        reinterpret_cast<BooleanParams*>(*params)->mode = kBooleanOverlay;
        (void)(pass16 ? ProcessImage16_48(current, &info, params, nullptr, false)
                      : ProcessImage(current, &info, params, nullptr, false));
        DisposeHandle(params);
      }
    }
    if (current) (void)TossImage(current);
  }
  return 0;
}
