// The 16-bit worker of the Boolean operation: store, discard and combination for working images
// of one or three 16-bit channels (values 0..32768, 32768 full white). It follows the 8-bit
// worker step for step against the 16-bit copy of the second image, "PSsecImageDup16": a store
// writes that copy exactly and derives the 8-bit file from it; a combination that finds no copy
// derives one from the 8-bit file first and keeps it for later passes. Relies on the image
// store, the shared combination steps (combine_rows.h), the copies between the two depths and
// the pass's progress and cancel bridges.
#include <cstdlib>

#include "boolean/boolean.h"
#include "boolean/combine_rows.h"
#include "frequency/frequency.h"
#include "platform/memory.h"

namespace {

// Code 3: copies the working image into a new "PSsecImageDup16" (progress over the first half
// of the operation's bar, a cancel poll per row), then derives the 8-bit file over the second
// half. A cancel while copying leaves the rows copied so far in the 16-bit copy and does not
// derive the 8-bit file. Failing to make or write a file is not reported; a cancel is.
OSErr StoreSecondImage16(NamedImage* image, ImageInfo* info, int16_t planes, Ptr row) {
  const int32_t rowBytes = 2 * int32_t(planes) * info->width;
  NamedImage* copy = nullptr;
  (void)MakeImage2Dup16(info->width, info->height, int16_t(2 * planes), &copy);
  OSErr err = noErr;
  if (copy) {
    for (int32_t y = 0; y < info->height; ++y) {
      DoProgress(info, y, 2 * int32_t(info->height));
      if (CommandPeriod(info)) {
        err = userCanceledErr;
        break;
      }
      if (GetLine(image, 0, y, rowBytes, row) != noErr) break;
      if (PutLine(copy, 0, y, rowBytes, row) != noErr) break;
    }
    (void)CloseImage2Dup16(copy);  // kept, complete or not
  }
  if (err == userCanceledErr) return err;
  err = CopyDup16ToImage2(info, 1, 2);
  return err == userCanceledErr ? userCanceledErr : noErr;
}

// Opens "PSsecImageDup16", deriving it from "PSsecImage" first (progress over the first tenth of
// the bar) when it cannot be opened. A derivation that is cancelled or fails leaves no partial
// copy behind for later passes to combine with: the 8-bit file is still there to derive from.
// Returns 0 with *second open, -128 when the derivation was cancelled, -43 when no copy can be
// had.
OSErr OpenOrDeriveDup16(ImageInfo* info, NamedImage** second) {
  *second = nullptr;
  if (OpenImage2Dup16(second) == noErr) return noErr;
  if (*second) (void)CloseImage2Dup16(*second);  // a record without a file: only freed
  *second = nullptr;
  const OSErr made = CopyImage2ToDup16(info, 0, 10);
  if (made != noErr) {
    (void)TossNamedImage(kImage2Dup16Name, nullptr);
    return made == userCanceledErr ? userCanceledErr : fnfErr;
  }
  if (OpenImage2Dup16(second) == noErr) return noErr;
  if (*second) (void)CloseImage2Dup16(*second);
  *second = nullptr;
  return fnfErr;
}

// Every other code: combines the working image with the 16-bit copy row by row.
OSErr CombineWithSecond16(NamedImage* image, ImageInfo* info, const BooleanParams* p,
                          int16_t planes, uint16_t* cur, uint16_t* sec, uint16_t* prev) {
  NamedImage* second = nullptr;
  OSErr err = OpenOrDeriveDup16(info, &second);
  if (err != noErr) return err;
  ImageData dims;
  GetImageData(second, &dims);
  if (dims.depth > kSecondImageMaxDepth16) {
    (void)CloseImage2Dup16(second);
    return kSecondImageUnusable;
  }
  const int16_t secondPlanes = int16_t(dims.depth / 2);
  err = _CombineRows(image, info, p, planes, second, secondPlanes, dims.width, dims.height, cur,
                     sec, prev);
  (void)CloseImage2Dup16(second);  // written back unchanged and kept
  return err;
}

}  // namespace

OSErr ProcessImage16_48(NamedImage* image, ImageInfo* info, Handle params, SPBlock* block,
                        bool scriptFlag) {
  (void)scriptFlag;
  if (!image || !info || !params || !*params || GetHandleSize(params) < Size(sizeof(BooleanParams)))
    return paramErr;
  const BooleanParams p = *reinterpret_cast<const BooleanParams*>(*params);
  // The frequency-domain members of the family carry their own codes.
  if (IsFrequencyCode(p.mode)) return FrequencyProcessImage(image, info, p.mode, 2, block, nullptr);
  const int16_t planes = int16_t(std::abs(int32_t(info->planes)));
  const Size width = info->width > 0 ? info->width : 0;

  // Row buffers: the current row (two bytes a sample, room for three channels at least), and a
  // second row with room for four 16-bit samples (8 bytes) a pixel of the current width.
  const Size curSize = 2 * Size(planes > 3 ? planes : 3) * (width + 2);
  Ptr cur = NewPtrClear(curSize);
  Ptr sec = cur ? NewPtrClear(Size(kSecondImageMaxDepth16) * (width + 2)) : nullptr;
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
      err = StoreSecondImage16(image, info, planes, cur);
      break;
    case kBooleanDiscard:
      _DiscardSecondImages();
      err = noErr;
      break;
    default:
      err = CombineWithSecond16(image, info, &p, planes, reinterpret_cast<uint16_t*>(cur),
                                reinterpret_cast<uint16_t*>(sec), reinterpret_cast<uint16_t*>(prev));
      break;
  }
  DisposePtr(prev);
  DisposePtr(sec);
  DisposePtr(cur);
  return err;
}
