// The 8-bit worker of the Boolean operation: store, discard, and the combination of the working
// image with the stored second image row by row. Both images are read and written only through
// whole-row line access; the second image's geometry comes from its own file and may differ
// from the current image's. Relies on the image store, the row kernels (boolean_rules.h) and the
// pass's progress and cancel bridges.
#include <cstdlib>

#include "boolean/boolean.h"
#include "boolean/boolean_rules.h"
#include "platform/memory.h"

namespace {

int32_t Min32(int32_t a, int32_t b) { return a < b ? a : b; }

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

// Deletes one kept image through its record. A file that exists but cannot be opened (a corrupt
// header) is deleted by name as well, so that nothing of the second image survives a discard.
void DiscardKept(OSErr (*open)(NamedImage**), OSErr (*toss)(NamedImage*),
                 ConstStr255Param name) {
  NamedImage* im = nullptr;
  const OSErr err = open(&im);
  if (im) (void)toss(im);
  if (err != noErr && err != fnfErr) (void)TossNamedImage(name, nullptr);
}

// Every other code: combines the working image with "PSsecImage" row by row.
OSErr CombineWithSecond(NamedImage* image, ImageInfo* info, const BooleanParams* p,
                        int16_t planes, uint8_t* cur, uint8_t* sec) {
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
  const int32_t width = info->width;
  const int32_t rows = Min32(info->height, dims.height);
  const int32_t common = Min32(width, dims.width) > 0 ? Min32(width, dims.width) : 0;
  const int32_t curBytes = int32_t(planes) * width;
  const int32_t secBytes = int32_t(dims.depth) * width;

  err = noErr;
  for (int32_t y = 0; y < rows; ++y) {
    DoProgress(info, y, info->height);
    if (CommandPeriod(info)) {
      err = userCanceledErr;
      break;
    }
    err = GetLine(image, 0, y, curBytes, cur);
    if (err == noErr) err = GetLine(second, 0, y, secBytes, sec);
    if (err != noErr) break;
    if (planes == 1) {
      if (dims.depth == 3) BooleanAverageToOne(sec, common);
      if (p->invertCurrent) BooleanInvert(cur, common);
      if (p->invertSecond) BooleanInvert(sec, common);
      BooleanCombineOne(p->mode, cur, sec, common);
      if (p->invertResult) BooleanInvert(cur, common);
    } else {
      if (dims.depth == 1) BooleanSpreadToThree(sec, common);
      if (p->invertCurrent) BooleanInvert(cur, 3 * common);
      if (p->invertSecond) BooleanInvert(sec, 3 * common);
      BooleanCombineThree(p->mode, cur, sec, common);
      if (p->invertCurrent) BooleanInvert(cur, 3 * common);
    }
    err = PutLine(image, 0, y, curBytes, cur);
    if (err != noErr) break;
  }
  (void)CloseImage2(second);  // written back unchanged and kept
  return err;
}

}  // namespace

OSErr ProcessImage(NamedImage* image, ImageInfo* info, Handle params, SPBlock* block,
                   bool scriptFlag) {
  (void)block;
  (void)scriptFlag;
  if (!image || !info || !params || !*params || GetHandleSize(params) < Size(sizeof(BooleanParams)))
    return paramErr;
  const BooleanParams p = *reinterpret_cast<const BooleanParams*>(*params);
  const int16_t planes = int16_t(std::abs(int32_t(info->planes)));
  const Size width = info->width > 0 ? info->width : 0;

  // Row buffers: the current row, and a second row with room for three channels (4 bytes a
  // pixel) of the current width.
  Ptr cur = NewPtrClear(Size(planes) * (width + 2));
  Ptr sec = cur ? NewPtrClear(4 * (width + 2)) : nullptr;
  if (!cur || !sec) {
    DisposePtr(cur);
    return memFullErr;
  }

  OSErr err = noErr;
  switch (p.mode) {
    case kBooleanStore:
      err = StoreSecondImage(image, info, planes, cur);
      break;
    case kBooleanDiscard:
      DiscardKept(OpenImage2, TossImage2, kImage2Name);
      DiscardKept(OpenImage2Dup16, TossImage2Dup16, kImage2Dup16Name);
      err = noErr;
      break;
    default:
      err = CombineWithSecond(image, info, &p, planes, reinterpret_cast<uint8_t*>(cur),
                              reinterpret_cast<uint8_t*>(sec));
      break;
  }
  DisposePtr(sec);
  DisposePtr(cur);
  return err;
}
