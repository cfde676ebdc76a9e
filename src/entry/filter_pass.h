// The filter pass: the state machine that DoContinue runs, one step per call, and the
// quantities every step works out from the host's record. The pass copies every row the host
// supplies into the working image, runs the operation once on the whole image, and hands the
// result back row by row; the rectangles it leaves in the record say what the host must supply
// next. Relies on the entry's Globals, the image store, the operation (boolean/boolean.h) and
// the settings block.
#pragma once
#include <cstdint>

#include "entry/globals.h"
#include "host/filter_record.h"

// ---- image modes ----------------------------------------------------------------------------------
// Colour kind of an image mode.
constexpr int16_t kColourNone = 0;          // bitmap, indexed, HSL, HSB, duotone: not carried
constexpr int16_t kColourGrey = 1;
constexpr int16_t kColourRGB = 2;
constexpr int16_t kColourCMYK = 3;          // 4 planes in, 3 (RGB) in the working image
constexpr int16_t kColourLab = 4;           // converted to RGB and back
constexpr int16_t kColourMultichannel = 5;  // every plane a colour plane; the operation is not run

struct PassModeInfo {
  int16_t colour;        // colour kind (above)
  int16_t colourPlanes;  // planes of the colour kind; 0 for multichannel (all planes) and none
};

// Colour kind and colour planes of a mode value (8, 16 and 32-bit variants alike).
constexpr PassModeInfo PassModeOf(int16_t mode) {
  switch (mode) {
    case plugInModeGrayScale:
    case plugInModeGray16:
    case plugInModeGray32: return {kColourGrey, 1};
    case plugInModeRGBColor:
    case plugInModeRGB48:
    case plugInModeRGB96: return {kColourRGB, 3};
    case plugInModeCMYKColor:
    case plugInModeCMYK64: return {kColourCMYK, 4};
    case plugInModeLabColor:
    case plugInModeLab48: return {kColourLab, 3};
    case plugInModeMultichannel:
    case plugInModeDeepMultichannel: return {kColourMultichannel, 0};
    default: return {kColourNone, 0};
  }
}

// ---- quantities of a call ---------------------------------------------------------------------------
struct PassGeometry {
  int16_t width;           // filter rectangle right - left
  int16_t height;          // filter rectangle bottom - top
  int16_t planes;          // the host's plane count
  int16_t bytesPerSample;  // sampleDepth / 8: 1, 2 or 4
  int16_t colour;          // colour kind of the mode
  int16_t colourPlanes;    // from the mode (all planes for multichannel)
  int16_t extraPlanes;     // planes - colour planes
  int16_t workingPlanes;   // planes of the working image: 3 for CMYK, else colour planes
  int32_t row;             // the row the host supplies now: output top - filter top
  int32_t rowSamples;      // colour planes * width
};

// Works out the quantities of the current call from the record and the Globals.
void GetPassGeometry(const Globals* globals, PassGeometry* geometry);

// Whether the pass carries the host's image: 0, or the code DoStart refuses it with before
// anything is made. filterBadMode for a mode the plug-in does not declare or has no colour
// planes for, for fewer planes than the mode's colour planes, and for the images whose steps the
// pass does not hold yet (below); filterBadParameters for an empty filter rectangle or one wider
// or taller than 32767.
//
// Carried now: grey and RGB at 8 bits (operated), multichannel at 8 and 16 bits and grey and RGB
// at 32 bits (read and written back unchanged), none of them with extra planes. Lab and CMYK
// (their row conversions), extra planes (split off and put back), and grey and RGB at 16 bits
// (the 16-bit worker) join with their steps.
OSErr CheckPassImage(const FilterRecord* record);

// ---- the steps of DoContinue (filter_pass.cpp, operating_step.cpp) ---------------------------------
// State 1: stores the row the host supplied and asks for the next (or for the first again).
OSErr _ReadPassRow(Globals* globals, const PassGeometry* geometry);
// State 2: builds the ImageInfo, prepares the settings block, runs the operation.
OSErr _OperateOnPass(Globals* globals, const PassGeometry* geometry);
// State 3: hands one result row to the host and asks for the next; ends the pass after the last.
OSErr _WritePassRow(Globals* globals, const PassGeometry* geometry);
// Releases the working images that are present and clears their fields (the selection image
// only when it is not the alpha image itself).
void _ReleasePassImages(Globals* globals);
// Empties the input and output rectangles, and the mask rectangle when `mask` is true.
void _EmptyPassRects(FilterRecord* record, bool mask);
