// The filter pass: the state machine that DoContinue runs, one step per call, and the
// quantities every step works out from the host's record. The pass copies every row the host
// supplies into the working image, runs the operation once on the whole image, and hands the
// result back row by row; the rectangles it leaves in the record say what the host must supply
// next. Relies on the entry's Globals, the image store, the operation (boolean/boolean.h) and
// the settings block.
#pragma once
#include <cstdint>

#include "entry/globals.h"
#include "entry/image_info.h"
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
// planes for, for fewer planes than the mode's colour planes, and for Lab and CMYK at 32 bits
// (no row conversion exists at that depth); filterBadParameters for an empty filter rectangle
// or one wider or taller than 32767.
//
// Carried: grey and RGB at 8 and 16 bits (operated) and at 32 bits (read and written back), Lab
// and CMYK at 8 and 16 bits (converted to RGB and back, operated), multichannel at 8 and 16 bits
// (read and written back), all but multichannel with any number of extra planes.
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
// The threads the pass's row conversions use (fft_threads.h's count), and the batch of rows
// converted together: made (room for rows of rowBytes bytes) when the working image is in
// memory and more than one thread may run; false (no batch) otherwise. _DropPassBatch frees it.
int32_t _PassThreads();
bool _MakePassBatch(Globals* globals, size_t rowBytes);
void _DropPassBatch(Globals* globals);
// Empties the input and output rectangles, and the mask rectangle when `mask` is true.
void _EmptyPassRects(FilterRecord* record, bool mask);

// ---- row steps shared by reading, writing and keeping unchanged pixels -------------------------
// Lab and CMYK rows of n pixels become RGB in place (a CMYK row shrinks to 3 samples a pixel);
// other modes are left alone. No ink reads as full white (colour_convert.h, the pass's
// conversions).
void _ConvertPassRowToRGB(const PassGeometry* geometry, void* row, int32_t n);
// RGB rows of n pixels go back to Lab or CMYK in place (a CMYK row grows to 4 samples a pixel;
// the row needs room for them); other modes are left alone. Full white goes back as no ink or
// Lab white, black as black ink alone or Lab black.
void _ConvertPassRowFromRGB(const PassGeometry* geometry, void* row, int32_t n);
// n single-precision samples times 255.0 in single precision (reading step).
void _ScalePassFloatsUp(void* data, int32_t n);
// n single-precision samples times 1/255, the product in double, stored as single (writing step).
void _ScalePassFloatsDown(void* data, int32_t n);

// ---- pixels the operation did not change (unchanged_pixels.cpp) ------------------------------------
// A pixel whose processed working samples are the very samples the reading step stored for it
// goes back to the host with the host's own samples, so that a pass never alters what its
// operation left alone: the Lab and CMYK round trips are not exact inverses, 32-bit samples are
// scaled by 255 and back, and a transparent pixel was made white for the operation. The
// writing step asks for the same row of the input as of the output, and the host's input row
// holds the image as it was: its samples are handed back. Which pixels the operation changed
// it records itself (ImageInfo changedPixels); without that record the stored samples are
// worked out again from the input row and compared.

// Whether the writing step of this call can keep the host's samples: a mode or depth whose
// round trip can change a pixel (Lab, CMYK, 32 bits, or extra planes), and an input row of the
// same row and columns as the output row, in a buffer of its own. Otherwise the writing step
// converts every pixel back as stored.
bool _KeepsHostSamples(const Globals* globals, const PassGeometry* geometry);
// Writing step: reads the processed working row, hands back the host's samples (every plane,
// from the input row) for each pixel the operation left as the reading step stored it, and
// converts back and spreads, as the writing step does, only the pixels the operation changed.
// Which pixels changed comes from the operation's record (Globals changedPixels) when it kept
// one; otherwise what the reading step stored is worked out again from the host's input row and
// compared. Uses lineBuffer (the alpha row, the stored row, one flag a pixel). Returns 0 or the
// line-access failure of the working image or alphaImage.
OSErr _WriteRowKeepingUnchanged(Globals* globals, const PassGeometry* geometry);

// ---- extra planes and the selection mask (selection_alpha.cpp) ------------------------------------
// The first extra plane is read as transparency. Extra samples are set aside in alphaImage
// (bytes per sample x extra planes a pixel, in plane order) while the operation runs; the host's
// mask (one byte a pixel) is kept in selectionImage; the operation receives, in ImageInfo
// selectionImage, the host's mask when some byte of it is below 128, otherwise a mask made from
// the first extra plane when some pixel of it is 0, otherwise none.

// Reading step, first row: makes selectionImage (width x height x 1) when haveMask; when it
// cannot be made the pass goes on without a mask (haveMask cleared, no error).
void _MakePassMaskImage(Globals* globals, const PassGeometry* geometry);
// Reading step: copies the extra samples of the row in the host's input buffer into lineBuffer
// (32-bit samples times 255.0) and stores them as row `row` of alphaImage; then packs the colour
// samples at the start of the input buffer, colour planes a pixel, making a pixel white (255,
// 32768 or 1.0) and setting transparencyFound where its first extra sample is 0. Returns 0 or
// the line-access failure of alphaImage.
OSErr _SplitExtraPlanes(Globals* globals, const PassGeometry* geometry);
// Reading step: stores the host's mask row as row `row` of selectionImage and narrows maskAnd by
// the AND of its bytes. A host that supplies no mask row after all, or a row that cannot be
// stored, drops the mask for the pass (haveMask cleared, selectionImage released).
void _StoreMaskRow(Globals* globals, const PassGeometry* geometry);
// Operating step: sets info->selectionImage (and selectionInUse) to the mask the operation
// receives, then copies selectionInUse and transparencyFound into info. A mask derived from a
// 16-bit or 32-bit extra plane is a new selectionImage (a host mask not handed over is released
// first); an 8-bit one is the alpha image itself, which then is also Globals selectionImage.
void _ChoosePassMask(Globals* globals, const PassGeometry* geometry, ImageInfo* info);
// Writing step: reads row `row` of alphaImage into lineBuffer and spreads the packed colour
// samples of the host's output buffer back to the interleaved layout, from the last pixel down,
// with the extra samples after them (32-bit extra samples times 1/255). Returns 0 or the
// line-access failure of alphaImage.
OSErr _SpreadExtraPlanes(Globals* globals, const PassGeometry* geometry);
