// The filter pass's state machine and its row steps: reading rows into the working image and
// writing result rows back into the host's output buffer, with the progress figures of the first
// and last sixths of the host's bar. On the way in a row loses its extra planes (set aside in
// the alpha image), 32-bit samples are scaled to 0..255, and Lab and CMYK rows become RGB; on
// the way out each step is undone in the opposite order. The operating step is in
// operating_step.cpp, the extra planes and the mask in selection_alpha.cpp. Relies on the image
// store's line access, the row conversions and the host's record.
#include "entry/filter_pass.h"

#include <cstring>

#include "boolean/boolean.h"
#include "entry/colour_convert.h"
#include "fft/fft_threads.h"
#include "platform/memory.h"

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

}  // namespace

void _ConvertPassRowToRGB(const PassGeometry* geo, void* row, int32_t n) {
  if (geo->colour == kColourLab) {  // Lab white and black already give full white and black
    if (geo->bytesPerSample == 1) _ConvertLAB8toRGB24(static_cast<uint8_t*>(row), n);
    if (geo->bytesPerSample == 2) _ConvertLAB16toRGB48(static_cast<uint16_t*>(row), n);
  } else if (geo->colour == kColourCMYK) {
    if (geo->bytesPerSample == 1) _PassConvertCMYK8toRGB24(static_cast<uint8_t*>(row), n);
    if (geo->bytesPerSample == 2) _PassConvertCMYK16toRGB48(static_cast<uint16_t*>(row), n);
  }
}

void _ConvertPassRowFromRGB(const PassGeometry* geo, void* row, int32_t n) {
  if (geo->colour == kColourLab) {
    if (geo->bytesPerSample == 1) _PassConvertRGB24toLAB8(static_cast<uint8_t*>(row), n);
    if (geo->bytesPerSample == 2) _PassConvertRGB48toLAB16(static_cast<uint16_t*>(row), n);
  } else if (geo->colour == kColourCMYK) {
    if (geo->bytesPerSample == 1) _PassConvertRGB24toCMYK8(static_cast<uint8_t*>(row), n);
    if (geo->bytesPerSample == 2) _PassConvertRGB48toCMYK16(static_cast<uint16_t*>(row), n);
  }
}

void _ScalePassFloatsDown(void* data, int32_t n) {
  auto* s = static_cast<float*>(data);
  for (int32_t i = 0; i < n; ++i) s[i] = float(double(s[i]) * 0.00392156862745098);
}

void _ScalePassFloatsUp(void* data, int32_t n) {
  auto* s = static_cast<float*>(data);
  for (int32_t i = 0; i < n; ++i) s[i] = s[i] * 255.0f;
}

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
  // No row conversion exists for Lab and CMYK samples of 32 bits.
  const int16_t depth = fr->depth == 16 ? 16 : fr->depth == 32 ? 32 : 8;
  if ((mode.colour == kColourLab || mode.colour == kColourCMYK) && depth == 32)
    return filterBadMode;
  return noErr;
}

void _EmptyPassRects(FilterRecord* fr, bool mask) {
  std::memset(&fr->inRect, 0, sizeof(Rect));
  std::memset(&fr->outRect, 0, sizeof(Rect));
  if (mask) std::memset(&fr->maskRect, 0, sizeof(Rect));
}

int32_t _PassThreads() { return FFTThreadCount(); }

bool _MakePassBatch(Globals* g, size_t rowBytes) {
  _DropPassBatch(g);
  if (!g->image || !g->image->memory || rowBytes == 0 || _PassThreads() < 2) return false;
  // A small picture under a count chosen from the machine: its rows on the calling thread.
  if (!FFTThreadCountIsSet() && rowBytes * size_t(g->image->height) < (size_t(512) << 10)) return false;
  // Enough rows that the threads' start is paid seldom; about 64 MB at most (on 8000-wide CMYK
  // pages, fewer and larger batches than 16 MB ran faster: threads were started less often).
  size_t rows = (size_t(64) << 20) / rowBytes;
  rows = rows < 8 ? 8 : rows > 1024 ? 1024 : rows;
  g->batchRows = NewPtr(Size(rows * rowBytes + rows * sizeof(int32_t)));
  if (!g->batchRows) return false;
  g->batchLength = int32_t(rows);
  g->batchFirst = -1;
  return true;
}

void _DropPassBatch(Globals* g) {
  if (g->batchRows) DisposePtr(g->batchRows);
  g->batchRows = nullptr;
  g->batchLength = 0;
  g->batchFirst = -1;
}

void _ReleasePassImages(Globals* g) {
  _DropPassBatch(g);
  if (g->selectionImage && g->selectionImage != g->alphaImage)
    TossSelectionImage(g->selectionImage);
  g->selectionImage = nullptr;
  if (g->alphaImage) TossAlphaImage(g->alphaImage);
  g->alphaImage = nullptr;
  if (g->image) TossImage(g->image);
  g->image = nullptr;
  if (g->changedPixels) DisposePtr(g->changedPixels);
  g->changedPixels = nullptr;
  g->changedRecorded = 0;
}

OSErr _ReadPassRow(Globals* g, const PassGeometry* geo) {
  FilterRecord* fr = g->filterRecord;

  // First row: the working images. When both the working image and the alpha image fail, the
  // alpha image's code is the one reported; nothing is stored. The working image is not cleared:
  // this step writes every row of it (whole rows, top to bottom) before anything reads it.
  if (!g->image) {
    // In memory, past the store's usual largest copy, when the memory budget holds it: a working
    // image in its file is worked on by one thread, through line access.
    const int16_t depth = int16_t(geo->bytesPerSample * geo->workingPlanes);
    const int64_t bytes = int64_t(geo->width) * geo->height * depth + 8192;
    const bool large = bytes > kNamedImageMaxMemory && bytes <= int64_t(TempMemoryAvailable());  // read only then
    OSErr err = MakeImageToBeWritten(geo->width, geo->height, depth, &g->image, large ? bytes : 0);
    if (geo->extraPlanes > 0) {
      const OSErr alphaErr = MakeAlphaImage(
          geo->width, geo->height, int16_t(geo->bytesPerSample * geo->extraPlanes), &g->alphaImage);
      if (alphaErr != noErr) err = alphaErr;
    }
    if (err != noErr) {
      g->result = err;
      return err;
    }
    _MakePassMaskImage(g, geo);
  }

  OSErr err = noErr;
  if (geo->extraPlanes > 0) {
    err = _SplitExtraPlanes(g, geo);
    if (err != noErr) {
      g->result = err;
      return err;
    }
  }

  if (geo->bytesPerSample == 4) _ScalePassFloatsUp(fr->inData, geo->rowSamples);

  // Lab and CMYK rows: with more than one thread, the rows as read (colour samples) are set
  // aside and converted a batch at a time, each row by the same code on whichever thread, into
  // the working image's memory; otherwise each row is converted and stored here.
  const int32_t workingBytes = int32_t(geo->workingPlanes) * geo->width * geo->bytesPerSample;
  const size_t readBytes = size_t(geo->rowSamples) * size_t(geo->bytesPerSample);
  const bool converts = (geo->colour == kColourLab || geo->colour == kColourCMYK) &&
                        (geo->bytesPerSample == 1 || geo->bytesPerSample == 2);
  if (geo->row == 0) {
    _DropPassBatch(g);
    if (converts && geo->height > 1) (void)_MakePassBatch(g, readBytes);
  }
  if (g->batchRows) {
    const int32_t at = geo->row % g->batchLength;
    std::memcpy(g->batchRows + size_t(at) * readBytes, fr->inData, readBytes);
    if (at + 1 == g->batchLength || geo->row + 1 == geo->height) {
      const int32_t first = geo->row - at;
      uint8_t* rows = GetLinePointer(g->image, first);
      const size_t rowBytes = size_t(g->image->depth) * size_t(g->image->width);
      Ptr batch = g->batchRows;
      FFTRunPieces(_PassThreads(), at + 1, [&](int32_t i, int32_t) {
        uint8_t* r = reinterpret_cast<uint8_t*>(batch) + size_t(i) * readBytes;
        _ConvertPassRowToRGB(geo, r, geo->width);
        std::memcpy(rows + size_t(i) * rowBytes, r, size_t(workingBytes));
      });
    }
    if (geo->row + 1 == geo->height) _DropPassBatch(g);
  } else {
    _ConvertPassRowToRGB(geo, fr->inData, geo->width);
    err = PutLine(g->image, 0, geo->row, workingBytes, fr->inData);
    if (err != noErr) {
      g->result = err;
      return err;
    }
  }

  if (g->haveMask) _StoreMaskRow(g, geo);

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

  OSErr err = noErr;
  if (_KeepsHostSamples(g, geo)) {
    // Pixels the operation left as they were stored go back with the host's own samples (the
    // step reads the working row itself).
    err = _WriteRowKeepingUnchanged(g, geo);
  } else {
    err = GetLine(g->image, 0, geo->row, workingSamples * geo->bytesPerSample, fr->outData);
    if (err != noErr) {
      g->result = err;
      return err;
    }
    _ConvertPassRowFromRGB(geo, fr->outData, geo->width);
    if (geo->bytesPerSample == 4) _ScalePassFloatsDown(fr->outData, workingSamples);
    if (geo->extraPlanes > 0) err = _SpreadExtraPlanes(g, geo);
  }
  if (err != noErr) {
    g->result = err;
    return err;
  }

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
