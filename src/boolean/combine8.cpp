// The 8-bit worker of the Boolean operation: store, discard, and the combination of the working
// image with the stored second image row by row. Both images are read and written only through
// whole-row line access; the second image's geometry comes from its own file and may differ
// from the current image's. The files of the second image are written and opened as a pair
// (second_image_copy.cpp): a store replaces both or neither, a combination only reads. Relies on
// the image store, the row kernels (boolean_rules.h) and the pass's progress and cancel bridges.
#include <cstdlib>

#include "boolean/boolean.h"
#include "boolean/combine_rows.h"
#include "frequency/frequency.h"
#include "platform/memory.h"

namespace {

// What the store's fill step needs: the working image, its row bytes, a row buffer.
struct StoreRows {
  NamedImage* image;
  int32_t rowBytes;
  int32_t height;
  Ptr row;
};

// Copies every row of the working image into the new 8-bit file (no progress, no cancel poll).
OSErr FillRows(NamedImage* made, void* context) {
  const auto* s = static_cast<const StoreRows*>(context);
  OSErr err = noErr;
  for (int32_t y = 0; err == noErr && y < s->height; ++y) {
    err = GetLine(s->image, 0, y, s->rowBytes, s->row);
    if (err == noErr) err = PutLine(made, 0, y, s->rowBytes, s->row);
  }
  return err;
}

// Code 3: the working image becomes the second image, its 16-bit copy derived over the second
// half of the bar; both are published together, or neither (the old pair stays).
OSErr StoreSecondImage(NamedImage* image, ImageInfo* info, int16_t planes, Ptr row) {
  StoreRows rows{image, int32_t(planes) * info->width, info->height, row};
  return _StoreSecondImagePair(info, false, FillRows, &rows);
}

// Every other code: combines the working image with "PSsecImage" row by row.
OSErr CombineWithSecond(NamedImage* image, ImageInfo* info, const BooleanParams* p,
                        int16_t planes, uint8_t* cur, uint8_t* sec, uint8_t* prev) {
  NamedImage* second = nullptr;
  OSErr err = _OpenSecondImage(false, info, &second);
  if (err != noErr) return err;
  ImageData dims;
  GetImageData(second, &dims);
  if (dims.depth > kSecondImageMaxDepth8) {
    (void)CloseImage2(second);
    return kSecondImageUnusable;
  }
  err = _CombineRows(image, info, p, planes, second, dims.depth, dims.width, dims.height, cur, sec,
                     prev);
  (void)CloseImage2(second);  // opened for reading: closing writes nothing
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
  if (const PluginOperation* own = _PluginOperationOf(p.mode); own && own->process)
    return own->process(image, info, 1, block);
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
      err = _DiscardSecondImages();
      break;
    default:
      err = CombineWithSecond(image, info, &p, planes, reinterpret_cast<uint8_t*>(cur),
                              reinterpret_cast<uint8_t*>(sec), reinterpret_cast<uint8_t*>(prev));
      break;
  }
  DisposePtr(prev);
  DisposePtr(sec);
  DisposePtr(cur);
  if (err == noErr) (void)_WriteBooleanRunRecord(info, p.mode);  // a record that fails fails no run
  return err;
}
