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

// What the store's fill step needs: the working image and pass, its row bytes, a row buffer.
struct StoreRows16 {
  NamedImage* image;
  ImageInfo* info;
  int32_t rowBytes;
  Ptr row;
};

// Copies every row of the working image into the new 16-bit copy, with progress over the first
// half of the operation's bar and a cancel poll per row.
OSErr FillRows16(NamedImage* made, void* context) {
  const auto* s = static_cast<const StoreRows16*>(context);
  const int32_t height = s->info->height;
  OSErr err = noErr;
  for (int32_t y = 0; err == noErr && y < height; ++y) {
    DoProgress(s->info, y, 2 * height);
    if (CommandPeriod(s->info)) return userCanceledErr;
    err = GetLine(s->image, 0, y, s->rowBytes, s->row);
    if (err == noErr) err = PutLine(made, 0, y, s->rowBytes, s->row);
  }
  return err;
}

// Code 3: the working image becomes the 16-bit copy, the 8-bit file derived from it over the
// second half of the bar; both are published together, or neither (the old pair stays).
OSErr StoreSecondImage16(NamedImage* image, ImageInfo* info, int16_t planes, Ptr row) {
  StoreRows16 rows{image, info, 2 * int32_t(planes) * info->width, row};
  return _StoreSecondImagePair(info, true, FillRows16, &rows);
}

// Every other code: combines the working image with the 16-bit copy row by row.
OSErr CombineWithSecond16(NamedImage* image, ImageInfo* info, const BooleanParams* p,
                          int16_t planes, uint16_t* cur, uint16_t* sec, uint16_t* prev) {
  NamedImage* second = nullptr;
  OSErr err = _OpenSecondImage(true, info, &second);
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
  (void)CloseImage2Dup16(second);  // opened for reading: closing writes nothing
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
  if (const PluginOperation* own = _PluginOperationOf(p.mode); own && own->process)
    return own->process(image, info, 2, block);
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
      err = _DiscardSecondImages();
      break;
    default:
      err = CombineWithSecond16(image, info, &p, planes, reinterpret_cast<uint16_t*>(cur),
                                reinterpret_cast<uint16_t*>(sec), reinterpret_cast<uint16_t*>(prev));
      break;
  }
  DisposePtr(prev);
  DisposePtr(sec);
  DisposePtr(cur);
  if (err == noErr) (void)_WriteBooleanRunRecord(info, p.mode);  // a record that fails fails no run
  return err;
}
