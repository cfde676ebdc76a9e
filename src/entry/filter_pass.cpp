// The filter pass's state machine and its row steps: reading rows into the working image and
// writing result rows back into the host's output buffer, with the progress figures of the first
// and last sixths of the host's bar. The operating step is in operating_step.cpp. Relies on the
// image store's line access and the host's record.
#include "entry/filter_pass.h"

#include <cstring>

#include "boolean/boolean.h"

namespace {

// Reports (done, total) to the host's progress callback, when it has one.
void ReportProgress(FilterRecord* fr, int32_t done, int32_t total) {
  if (fr->progressProc) fr->progressProc(fr, done, total);
}

// Asks for row `row` of the filter rectangle through the input and output rectangles, and the
// mask rectangle when `mask` is true.
void AskForRow(FilterRecord* fr, int32_t row, bool mask) {
  Rect r = fr->filterRect;
  r.top = int16_t(fr->filterRect.top + row);
  r.bottom = int16_t(r.top + 1);
  fr->inRect = r;
  fr->outRect = r;
  if (mask) fr->maskRect = r;
}

// Multiplies n single-precision samples by 255.0 in single precision.
void ScaleUpFloats(void* data, int32_t n) {
  auto* s = static_cast<float*>(data);
  for (int32_t i = 0; i < n; ++i) s[i] = s[i] * 255.0f;
}

// Multiplies n single-precision samples by 1/255, the product in double, stored as single.
void ScaleDownFloats(void* data, int32_t n) {
  auto* s = static_cast<float*>(data);
  for (int32_t i = 0; i < n; ++i) s[i] = float(double(s[i]) * 0.00392156862745098);
}

}  // namespace

void GetPassGeometry(const Globals* g, PassGeometry* geo) {
  const FilterRecord* fr = g->filterRecord;
  geo->width = int16_t(fr->filterRect.right - fr->filterRect.left);
  geo->height = int16_t(fr->filterRect.bottom - fr->filterRect.top);
  geo->planes = fr->planes;
  geo->bytesPerSample = int16_t(g->sampleDepth / 8);
  const PassModeInfo mode = PassModeOf(fr->imageMode);
  geo->colour = mode.colour;
  geo->colourPlanes = mode.colour == kColourMultichannel ? fr->planes : mode.colourPlanes;
  geo->extraPlanes = int16_t(geo->planes - geo->colourPlanes);
  geo->workingPlanes = mode.colour == kColourCMYK ? int16_t(3) : geo->colourPlanes;
  geo->row = int32_t(fr->outRect.top) - fr->filterRect.top;
  geo->rowSamples = int32_t(geo->colourPlanes) * geo->width;
}

OSErr CheckPassImage(const FilterRecord* fr) {
  const int32_t width = int32_t(fr->filterRect.right) - fr->filterRect.left;
  const int32_t height = int32_t(fr->filterRect.bottom) - fr->filterRect.top;
  if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX)
    return filterBadParameters;
  if (!(PlugInModeBit(fr->imageMode) & kBooleanSupportedModes)) return filterBadMode;
  const PassModeInfo mode = PassModeOf(fr->imageMode);
  if (mode.colour == kColourNone || fr->planes < 1 || fr->planes < mode.colourPlanes)
    return filterBadMode;
  // Steps the pass does not hold yet: the Lab and CMYK row conversions, the extra planes, and
  // the 16-bit worker for grey and RGB.
  if (mode.colour == kColourLab || mode.colour == kColourCMYK) return filterBadMode;
  if (mode.colour != kColourMultichannel && fr->planes > mode.colourPlanes) return filterBadMode;
  if (fr->depth == 16 && mode.colour != kColourMultichannel) return filterBadMode;
  return noErr;
}

void _EmptyPassRects(FilterRecord* fr, bool mask) {
  std::memset(&fr->inRect, 0, sizeof(Rect));
  std::memset(&fr->outRect, 0, sizeof(Rect));
  if (mask) std::memset(&fr->maskRect, 0, sizeof(Rect));
}

void _ReleasePassImages(Globals* g) {
  if (g->selectionImage && g->selectionImage != g->alphaImage)
    TossSelectionImage(g->selectionImage);
  g->selectionImage = nullptr;
  if (g->alphaImage) TossAlphaImage(g->alphaImage);
  g->alphaImage = nullptr;
  if (g->image) TossImage(g->image);
  g->image = nullptr;
}

OSErr _ReadPassRow(Globals* g, const PassGeometry* geo) {
  FilterRecord* fr = g->filterRecord;

  // First row: the working images.
  if (!g->image) {
    const OSErr err = MakeImage(geo->width, geo->height,
                                int16_t(geo->bytesPerSample * geo->workingPlanes), &g->image);
    // Extra planes: alphaImage (bytes per sample x extra planes) is made here, its code taking
    // precedence over the working image's. Selection mask: selectionImage is made here when
    // haveMask, and haveMask cleared if it cannot be.
    if (err != noErr) {
      g->result = err;
      return err;
    }
  }

  // Extra planes: split off into lineBuffer and alphaImage here, the colour samples packed at
  // the start of the input buffer and transparent pixels made white.

  if (geo->bytesPerSample == 4) ScaleUpFloats(fr->inData, geo->rowSamples);

  // Lab and CMYK: the row is converted to RGB in place here (3 samples a pixel from then on).

  OSErr err = PutLine(g->image, 0, geo->row,
                      int32_t(geo->workingPlanes) * geo->width * geo->bytesPerSample, fr->inData);
  if (err != noErr) {
    g->result = err;
    return err;
  }

  // Selection mask: the mask row is stored and maskAnd narrowed here when haveMask.

  ReportProgress(fr, geo->row, 6 * int32_t(geo->height));
  if (geo->row + 1 < geo->height) {
    AskForRow(fr, geo->row + 1, g->haveMask);
  } else {
    g->state = kPassOperating;
    AskForRow(fr, 0, g->haveMask);
  }
  return g->result;
}

OSErr _WritePassRow(Globals* g, const PassGeometry* geo) {
  FilterRecord* fr = g->filterRecord;
  const int32_t workingSamples = int32_t(geo->workingPlanes) * geo->width;

  OSErr err = GetLine(g->image, 0, geo->row, workingSamples * geo->bytesPerSample, fr->outData);
  if (err != noErr) {
    g->result = err;
    return err;
  }

  // Lab and CMYK: the row is converted back from RGB in place here (4 samples a pixel for CMYK).

  if (geo->bytesPerSample == 4) ScaleDownFloats(fr->outData, workingSamples);

  // Extra planes: the alphaImage row is read into lineBuffer and spread back to the host's
  // interleaved layout here, from the last pixel down.

  ReportProgress(fr, 5 * int32_t(geo->height) + geo->row, 6 * int32_t(geo->height));
  if (geo->row + 1 < geo->height) {
    AskForRow(fr, geo->row + 1, false);
  } else {
    g->state = kPassReleasing;
    _ReleasePassImages(g);
    _EmptyPassRects(fr, true);
  }
  return g->result;
}

OSErr DoContinue(Globals* g) {
  PassGeometry geo;
  GetPassGeometry(g, &geo);
  switch (g->state) {
    case kPassIdle:
      _EmptyPassRects(g->filterRecord, false);
      return g->result;
    case kPassReading:
      return _ReadPassRow(g, &geo);
    case kPassOperating:
      return _OperateOnPass(g, &geo);
    case kPassWriting:
      return _WritePassRow(g, &geo);
    case kPassReleasing:
      _ReleasePassImages(g);
      _EmptyPassRects(g->filterRecord, false);
      return g->result;
    default:
      return g->result;
  }
}
