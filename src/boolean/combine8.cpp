// The 8-bit worker of the Boolean operation: store, discard, and the combination of the working
// image with the stored second image row by row. Both images are read and written only through
// whole-row line access; the second image's geometry comes from its own file and may differ
// from the current image's. Relies on the image store, the row kernels (boolean_rules.h) and the
// pass's progress and cancel bridges.
#include <cstdlib>

#include "boolean/boolean.h"
#include "boolean/combine_rows.h"
#include "frequency/frequency.h"
#include "platform/memory.h"

namespace {

// Deletes one kept image through its record. A file that exists but cannot be opened (a corrupt
// header) is deleted by name as well, so that nothing of the second image survives a discard.
void DiscardKept(OSErr (*open)(NamedImage**), OSErr (*toss)(NamedImage*),
                 ConstStr255Param name) {
  NamedImage* im = nullptr;
  const OSErr err = open(&im);
  if (im) (void)toss(im);
  if (err != noErr && err != fnfErr) (void)TossNamedImage(name, nullptr);
}

// Code 3: copies the working image into a new "PSsecImage" and derives the 16-bit copy. Failing
// to make or write either file is not reported; only a cancel of the derivation is.
OSErr StoreSecondImage(NamedImage* image, ImageInfo* info, int16_t planes, Ptr row) {
  const int32_t rowBytes = int32_t(planes) * info->width;
  NamedImage* second = nullptr;
  (void)MakeImage2(info->width, info->height, planes, &second);
  if (second) {
    for (int32_t y = 0; y < info->height; ++y) {
      if (GetLine(image, 0, y, rowBytes, row) != noErr) break;
      if (PutLine(second, 0, y, rowBytes, row) != noErr) break;
    }
    (void)CloseImage2(second);
  }
  const OSErr err = CopyImage2ToDup16(info, 1, 2);
  return err == userCanceledErr ? userCanceledErr : noErr;
}

// Every other code: combines the working image with "PSsecImage" row by row.
OSErr CombineWithSecond(NamedImage* image, ImageInfo* info, const BooleanParams* p,
                        int16_t planes, uint8_t* cur, uint8_t* sec, uint8_t* prev) {
  NamedImage* second = nullptr;
  OSErr err = OpenImage2(&second);
  if (err != noErr) {
    if (second) (void)CloseImage2(second);  // a record without a file: only freed
    return fnfErr;
  }
  ImageData dims;
  GetImageData(second, &dims);
  if (dims.depth > kSecondImageMaxDepth8) {
    (void)CloseImage2(second);
    return kSecondImageUnusable;
  }
  err = _CombineRows(image, info, p, planes, second, dims.depth, dims.width, dims.height, cur, sec,
                     prev);
  (void)CloseImage2(second);  // written back unchanged and kept
  return err;
}

}  // namespace

OSErr ProcessImage(NamedImage* image, ImageInfo* info, Handle params, SPBlock* block,
                   bool scriptFlag) {
  (void)scriptFlag;
  if (!image || !info || !params || !*params || GetHandleSize(params) < Size(sizeof(BooleanParams)))
    return paramErr;
  const BooleanParams p = *reinterpret_cast<const BooleanParams*>(*params);
  // The frequency-domain members of the family carry their own codes.
  if (IsFrequencyCode(p.mode)) return FrequencyProcessImage(image, info, p.mode, 1, block, nullptr);
  const int16_t planes = int16_t(std::abs(int32_t(info->planes)));
  const Size width = info->width > 0 ? info->width : 0;

  // Row buffers: the current row (room for three channels at least, which the three-channel
  // path works on whatever the plane count), and a second row with room for three channels (4
  // bytes a pixel) of the current width.
  const Size curSize = Size(planes > 3 ? planes : 3) * (width + 2);
  Ptr cur = NewPtrClear(curSize);
  Ptr sec = cur ? NewPtrClear(4 * (width + 2)) : nullptr;
  if (!cur || !sec) {
    DisposePtr(cur);
    return memFullErr;
  }

  // The record of changed pixels the pass asked for: the rows as read, to compare with the rows
  // as written. Without room for them the pass is told nothing (it then works it out itself).
  Ptr prev = info->changedPixels ? NewPtr(curSize) : nullptr;
  if (prev) info->changedRecorded = 1;  // store and discard change no pixel

  OSErr err = noErr;
  switch (p.mode) {
    case kBooleanStore:
      err = StoreSecondImage(image, info, planes, cur);
      break;
    case kBooleanDiscard:
      _DiscardSecondImages();
      err = noErr;
      break;
    default:
      err = CombineWithSecond(image, info, &p, planes, reinterpret_cast<uint8_t*>(cur),
                              reinterpret_cast<uint8_t*>(sec), reinterpret_cast<uint8_t*>(prev));
      break;
  }
  DisposePtr(prev);
  DisposePtr(sec);
  DisposePtr(cur);
  return err;
}

void _DiscardSecondImages() {
  DiscardKept(OpenImage2, TossImage2, kImage2Name);
  DiscardKept(OpenImage2Dup16, TossImage2Dup16, kImage2Dup16Name);
}
