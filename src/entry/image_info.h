// ImageInfo: the description of one filter pass that the operation, the progress and cancel
// bridges, the logs and the preference accessors receive. Built afresh by the pass's operating
// step; lives only during that call.
#pragma once
#include "entry/preference_file.h"  // kPrefBlockSize, kStringPrefCount, kStringPrefSize
#include "host/filter_record.h"
#include "imagestore/named_image.h"

struct ImageInfo {
  int16_t width;                       // pixels per row of the filter rectangle
  int16_t height;                      // rows
  int16_t planes;                      // working planes (3 for CMYK and Lab, 1 grey, 3 RGB)
  int16_t extraPlanes;                 // planes beyond the colour planes
  FilterRecord* filterRecord;          // the host's record
  NamedImage* alphaImage;              // the extra planes, or null
  NamedImage* selectionImage;          // the mask for the operation, or null
  uint8_t prefBlock[kPrefBlockSize];   // the run preference block
  char* stringPrefs[kStringPrefCount]; // zero-terminated strings owned by the slots, or null
  int32_t left;                        // filter rectangle's left
  int32_t top;                         // filter rectangle's top
  uint8_t selectionInUse;              // the host's mask is handed to the operation
  uint8_t transparencyFound;           // some pixel had a zero first extra sample
  uint8_t* changedPixels;              // one bit a pixel of the working image, zero-filled, rows of
                                       // changedRowBytes, bit x & 7 of byte x >> 3; or null
  int32_t changedRowBytes;             // (width + 7) / 8
  uint8_t changedRecorded;             // set by an operation that marked in changedPixels every
                                       // working pixel it changed (the pass then knows the rest
                                       // were left as they were stored)
};

// Marks pixel x of row y of the working image as changed by the operation (info->changedPixels
// must be present).
inline void MarkChangedPixel(ImageInfo* info, int32_t y, int32_t x) {
  info->changedPixels[size_t(y) * size_t(info->changedRowBytes) + size_t(x >> 3)] |=
      uint8_t(1u << (x & 7));
}

// Reports progress of an operation: the host's bar moves through (total + 4*done, 6*total), so
// done/total maps onto one sixth to five sixths. Nothing happens without a progress callback.
void DoProgress(ImageInfo* info, int32_t done, int32_t total);
// The host's abort callback's answer: nonzero when the user asked to cancel.
uint8_t CommandPeriod(ImageInfo* info);
