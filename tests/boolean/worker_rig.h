// A small rig for calling the Boolean worker directly: a filter record whose progress and abort
// callbacks record what they are asked, an ImageInfo for a current image, and helpers to make
// the working image and the second image from plain byte vectors and read them back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boolean/boolean.h"
#include "entry/image_info.h"
#include "imagestore/named_image.h"
#include "platform/memory.h"

struct WorkerRig {
  FilterRecord record;
  ImageInfo info;
  std::vector<std::pair<int32_t, int32_t>> progress;  // (done, total) as the host sees them
  int32_t polls = 0;
  int32_t cancelAfterPolls = -1;                      // < 0: never cancel
};

inline void RigProgress(FilterRecord* fr, int32_t done, int32_t total) {
  static_cast<WorkerRig*>(fr->hostData)->progress.emplace_back(done, total);
}

inline uint8_t RigAbort(FilterRecord* fr) {
  auto* rig = static_cast<WorkerRig*>(fr->hostData);
  ++rig->polls;
  return rig->cancelAfterPolls >= 0 && rig->polls > rig->cancelAfterPolls ? 1 : 0;
}

// Prepares the rig for a current image of width x height x planes.
inline void RigInit(WorkerRig* rig, int16_t width, int16_t height, int16_t planes) {
  std::memset(&rig->record, 0, sizeof(FilterRecord));
  std::memset(&rig->info, 0, sizeof(ImageInfo));
  rig->record.progressProc = RigProgress;
  rig->record.abortProc = RigAbort;
  rig->record.hostData = rig;
  rig->info.width = width;
  rig->info.height = height;
  rig->info.planes = planes;
  rig->info.filterRecord = &rig->record;
}

// A working image holding `bytes` (rows of width * depth bytes).
inline NamedImage* MakeCurrent(int16_t width, int16_t height, int16_t depth,
                               const std::vector<uint8_t>& bytes) {
  NamedImage* im = nullptr;
  EXPECT_EQ(MakeImage(width, height, depth, &im), noErr);
  for (int32_t y = 0; y < height; ++y)
    PutLine(im, 0, y, int32_t(width) * depth, bytes.data() + size_t(y) * width * depth);
  return im;
}

// Every byte of a named image, row after row.
inline std::vector<uint8_t> ReadAll(NamedImage* im) {
  std::vector<uint8_t> out(size_t(im->width) * im->height * im->depth);
  for (int32_t y = 0; y < im->height; ++y)
    GetLine(im, 0, y, int32_t(im->width) * im->depth, out.data() + size_t(y) * im->width * im->depth);
  return out;
}

// Stores `bytes` as the 8-bit second image "PSsecImage".
inline void StoreSecond(int16_t width, int16_t height, int16_t depth, const std::vector<uint8_t>& bytes) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeImage2(width, height, depth, &im), noErr);
  for (int32_t y = 0; y < height; ++y)
    PutLine(im, 0, y, int32_t(width) * depth, bytes.data() + size_t(y) * width * depth);
  ASSERT_EQ(CloseImage2(im), noErr);
}

// A parameter block for ProcessImage.
inline Handle MakeParams(int16_t mode, uint8_t invertCurrent = 0, uint8_t invertSecond = 0,
                         uint8_t invertResult = 0) {
  Handle h = NewHandle(sizeof(BooleanParams));
  *reinterpret_cast<BooleanParams*>(*h) = BooleanParams{mode, invertCurrent, invertSecond, invertResult};
  return h;
}
