// The steps the 8-bit and the 16-bit workers share: the row-by-row combination of the working
// image with an open second image (written once for both sample types), and the discard of both
// files of the second image. The workers differ only in which file they open, how many bytes a
// sample takes, and how many bytes a pixel of the second image may have (the size of their
// second row buffer). Relies on the image store's line access, the row kernels
// (boolean_rules.h) and the pass's progress and cancel bridges.
#pragma once
#include <cstdint>

#include "boolean/boolean.h"
#include "boolean/boolean_rules.h"

// Deletes "PSsecImage" and "PSsecImageDup16": each is opened and tossed (a missing file only
// frees the record), and a file that exists but cannot be opened as an image is deleted by name,
// so that nothing of the second image survives a discard.
void _DiscardSecondImages();

// Combines rows 0 .. min(info->height, secondHeight) - 1 of the working image (planes channels
// of T a pixel, info->width pixels) with the open second image (secondPlanes channels of T a
// pixel, secondWidth pixels) over the columns the two share. Every row reports
// DoProgress(info, row, info->height) and polls for a cancel first. cur holds planes * width
// samples; sec holds max(secondPlanes, 3) * width samples. Returns 0, -128 after a cancel (the
// rows done stay combined), or a line-access failure of either image. The second image is left
// open.
template <typename T>
OSErr _CombineRows(NamedImage* image, ImageInfo* info, const BooleanParams* p, int16_t planes,
                   NamedImage* second, int16_t secondPlanes, int16_t secondWidth,
                   int16_t secondHeight, T* cur, T* sec) {
  const int32_t width = info->width;
  const int32_t rows = info->height < secondHeight ? info->height : secondHeight;
  int32_t common = width < secondWidth ? width : secondWidth;
  if (common < 0) common = 0;
  const int32_t curBytes = int32_t(planes) * width * int32_t(sizeof(T));
  const int32_t secBytes = int32_t(secondPlanes) * width * int32_t(sizeof(T));

  OSErr err = noErr;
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
      if (secondPlanes == 3) BooleanAverageToOne(sec, common);
      if (p->invertCurrent) BooleanInvert(cur, common);
      if (p->invertSecond) BooleanInvert(sec, common);
      BooleanCombineOne(p->mode, cur, sec, common);
      if (p->invertResult) BooleanInvert(cur, common);
    } else {
      if (secondPlanes == 1) BooleanSpreadToThree(sec, common);
      if (p->invertCurrent) BooleanInvert(cur, 3 * common);
      if (p->invertSecond) BooleanInvert(sec, 3 * common);
      BooleanCombineThree(p->mode, cur, sec, common);
      if (p->invertCurrent) BooleanInvert(cur, 3 * common);
    }
    err = PutLine(image, 0, y, curBytes, cur);
    if (err != noErr) break;
  }
  return err;
}
