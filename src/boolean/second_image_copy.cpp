// The two copies of the second image: the 16-bit copy "PSsecImageDup16" derived from the 8-bit
// file "PSsecImage", and the other way round, so that a pass of either depth finds a second
// image after a store at the other. 8 to 16 bits: v * 128, with 255 (above 32512) becoming
// 32768; 16 to 8 bits: (v + 64) / 128, at most 255; an 8-bit image survives the round trip.
// Relies on the image store and the pass's progress and cancel bridges.
#include <cstdint>

#include "boolean/boolean.h"
#include "platform/memory.h"

namespace {

// One 8-bit sample at 16 bits.
inline uint16_t Widen(uint8_t v) {
  const uint32_t w = uint32_t(v) * 128;
  return uint16_t(w > 32512 ? 32768 : w);
}

// One 16-bit sample at 8 bits.
inline uint8_t Narrow(uint16_t v) {
  const uint32_t n = (uint32_t(v) + 64) / 128;
  return uint8_t(n > 255 ? 255 : n);
}

// Opens a kept image and tosses it, so that nothing of an earlier one survives.
void TossKept(OSErr (*open)(NamedImage**), OSErr (*toss)(NamedImage*)) {
  NamedImage* im = nullptr;
  (void)open(&im);
  if (im) (void)toss(im);
}

}  // namespace

OSErr CopyImage2ToDup16(ImageInfo* info, int16_t phase, int16_t phases) {
  TossKept(OpenImage2Dup16, TossImage2Dup16);
  NamedImage* source = nullptr;
  if (OpenImage2(&source) != noErr) {
    if (source) (void)CloseImage2(source);
    return fnfErr;
  }
  ImageData d;
  GetImageData(source, &d);
  const int32_t h = d.height;
  const int64_t n = int64_t(d.depth) * d.width;   // bytes of an 8-bit row
  Ptr narrow = NewPtr(n > 0 ? n : 1);
  Ptr wide = narrow ? NewPtr(2 * (n > 0 ? n : 1)) : nullptr;
  if (!narrow || !wide) {
    DisposePtr(narrow);
    (void)CloseImage2(source);
    return memFullErr;
  }
  NamedImage* copy = nullptr;
  OSErr err = 2 * int32_t(d.depth) > INT16_MAX
                  ? paramErr  // no 16-bit depth can say that many bytes per pixel
                  : MakeImage2Dup16(d.width, d.height, int16_t(2 * d.depth), &copy);
  for (int32_t r = 0; err == noErr && r < h; ++r) {
    DoProgress(info, r + h * phase, h * phases);
    if (CommandPeriod(info)) {
      err = userCanceledErr;
      break;
    }
    err = GetLine(source, 0, r, int32_t(n), narrow);
    if (err != noErr) break;
    const auto* in = reinterpret_cast<const uint8_t*>(narrow);
    auto* out = reinterpret_cast<uint16_t*>(wide);
    for (int64_t i = 0; i < n; ++i) out[i] = Widen(in[i]);
    err = PutLine(copy, 0, r, int32_t(2 * n), wide);
  }
  (void)CloseImage2(source);
  if (copy) (void)CloseImage2Dup16(copy);  // kept, complete or not
  DisposePtr(wide);
  DisposePtr(narrow);
  return err;
}

OSErr CopyDup16ToImage2(ImageInfo* info, int16_t phase, int16_t phases) {
  TossKept(OpenImage2, TossImage2);
  NamedImage* source = nullptr;
  if (OpenImage2Dup16(&source) != noErr) {
    if (source) (void)CloseImage2Dup16(source);
    return fnfErr;
  }
  ImageData d;
  GetImageData(source, &d);
  const int32_t h = d.height;
  const int16_t p = int16_t(d.depth / 2);          // planes of the 16-bit copy
  const int64_t n = int64_t(p) * d.width;           // samples of a row
  Ptr narrow = NewPtr(n > 0 ? n : 1);
  Ptr wide = narrow ? NewPtr(2 * (n > 0 ? n : 1)) : nullptr;
  if (!narrow || !wide) {
    DisposePtr(narrow);
    (void)CloseImage2Dup16(source);
    return memFullErr;
  }
  NamedImage* image2 = nullptr;
  OSErr err = MakeImage2(d.width, d.height, p, &image2);
  for (int32_t r = 0; err == noErr && r < h; ++r) {
    DoProgress(info, r + h * phase, h * phases);
    if (CommandPeriod(info)) {
      err = userCanceledErr;
      break;
    }
    err = GetLine(source, 0, r, int32_t(2 * n), wide);
    if (err != noErr) break;
    const auto* in = reinterpret_cast<const uint16_t*>(wide);
    auto* out = reinterpret_cast<uint8_t*>(narrow);
    for (int64_t i = 0; i < n; ++i) out[i] = Narrow(in[i]);
    err = PutLine(image2, 0, r, int32_t(n), narrow);
  }
  (void)CloseImage2Dup16(source);
  if (image2) (void)CloseImage2(image2);
  DisposePtr(wide);
  DisposePtr(narrow);
  return err;
}
