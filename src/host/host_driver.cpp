// The host driver: documents in memory and whole filter runs over them, with the callbacks a
// host offers (advance state, progress, abort, the handle suite). The record of a run and the
// driver's buffers live in one session reached through FilterRecord::hostData. Relies on the
// filter interface and the platform's handles.
#include "host/host_driver.h"

#include <cstdlib>
#include <cstring>

#include "host/host_descriptors.h"
#include "platform/memory.h"

// One run: the record the plug-in receives, the document, and the driver's buffers.
struct HostSession {
  HostPlugin* plugin;
  HostDocument* doc;
  const HostRunOptions* options;
  HostRunLog* log;
  FilterRecord record;
  DocumentDescription description;
  HandleProcs handleProcs;
  uint8_t* inBuffer;        // input rows handed out
  size_t inCapacity;
  uint8_t* outBuffer;       // output rows when only some planes are asked for
  size_t outCapacity;
  uint8_t* inStage;         // whole rows fetched from a row source for the input
  size_t inStageCapacity;
  uint8_t* outStage;        // whole rows fetched from a row source for the output
  size_t outStageCapacity;
  bool outPending;          // outBuffer holds rows to copy back into the document
  Rect outFilled;           // the rectangle and planes outBuffer was filled for
  int16_t outLo, outHi;
  int32_t stepLimit;        // advance-state calls and continue calls allowed
};

namespace {

int32_t BytesPerSample(const HostDocument* doc) { return doc->depth / 8; }

bool RectEmpty(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

bool RectZero(const Rect& r) { return r.top == 0 && r.left == 0 && r.bottom == 0 && r.right == 0; }

// True when a requested rectangle lies within the document.
bool RectInside(const Rect& r, const HostDocument* doc) {
  return r.top >= 0 && r.left >= 0 && r.bottom <= doc->height && r.right <= doc->width;
}

bool Reserve(uint8_t** buffer, size_t* capacity, size_t n) {
  if (n <= *capacity) return true;
  auto* grown = static_cast<uint8_t*>(std::realloc(*buffer, n));
  if (!grown) return false;
  *buffer = grown;
  *capacity = n;
  return true;
}

// Address of sample `plane` of pixel (x, y) in rows that start with row `top` at `base`.
uint8_t* SampleAt(const HostDocument* doc, uint8_t* base, int32_t top, int32_t x, int32_t y,
                  int32_t plane) {
  return base + size_t(y - top) * size_t(doc->rowBytes) +
         (size_t(x) * size_t(doc->planes) + size_t(plane)) * size_t(BytesPerSample(doc));
}

// Copies n bytes from src to dst while the processor is asked to bring in the n bytes at next
// (the same span of the next row, which a plug-in working down the image asks for next), so that
// reading the next row from memory overlaps this step instead of stalling the next one. A
// prefetch never faults and changes no byte; null next: a plain copy.
void CopyRowPrefetchingNext(uint8_t* dst, const uint8_t* src, size_t n, const uint8_t* next) {
  constexpr size_t kLine = 64;
  constexpr size_t kChunk = 4 * kLine;
  size_t i = 0;
  if (next) {
    for (; i + kChunk <= n; i += kChunk) {
      for (size_t k = 0; k < kChunk; k += kLine) __builtin_prefetch(next + i + k, 0, 3);
      std::memcpy(dst + i, src + i, kChunk);
    }
    for (size_t k = i; k < n; k += kLine) __builtin_prefetch(next + k, 0, 3);
  }
  std::memcpy(dst + i, src + i, n - i);
}

// Copies planes lo..hi of a rectangle between rows of the document's layout (starting with row
// `top` at `base`) and a packed buffer.
void MovePlanes(HostDocument* doc, uint8_t* base, int32_t top, const Rect& r, int16_t lo,
                int16_t hi, uint8_t* buffer, bool toDocument) {
  const int32_t bps = BytesPerSample(doc);
  const int32_t np = hi - lo + 1;
  const int32_t cols = r.right - r.left;
  uint8_t* b = buffer;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.left + cols; ++x) {
      uint8_t* s = SampleAt(doc, base, top, x, y, lo);
      if (toDocument)
        std::memcpy(s, b, size_t(np * bps));
      else
        std::memcpy(b, s, size_t(np * bps));
      b += np * bps;
    }
  }
}

// Whole rows [top, bottom) of a document kept by its host, fetched into a stage buffer.
OSErr FetchRows(HostSession* run, const Rect& r, bool forOutput, uint8_t** stage, size_t* capacity) {
  HostDocument* doc = run->doc;
  const size_t n = size_t(r.bottom - r.top) * size_t(doc->rowBytes);
  if (!Reserve(stage, capacity, n ? n : 1)) return memFullErr;
  return doc->rows->fetch(doc->rows->context, r.top, r.bottom - r.top, forOutput ? 1 : 0, *stage);
}

// Copies rows the plug-in left in outBuffer back into the document, and stores the rows of a
// document kept by its host. Returns the host's result for the stored rows.
OSErr CommitOutput(HostSession* run) {
  if (!run->outPending) return noErr;
  run->outPending = false;
  HostDocument* doc = run->doc;
  const Rect& r = run->outFilled;
  if (!doc->pixels) {
    if (run->outHi - run->outLo + 1 != doc->planes)
      MovePlanes(doc, run->outStage, r.top, r, run->outLo, run->outHi, run->outBuffer, true);
    return doc->rows->store(doc->rows->context, r.top, r.bottom - r.top, run->outStage);
  }
  MovePlanes(doc, doc->pixels, 0, r, run->outLo, run->outHi, run->outBuffer, true);
  return noErr;
}

// Hands out the rectangles the record asks for. -30100 for a request outside the document or
// its planes, -108 when a buffer cannot be had.
//
// The input is always a copy, even where it could point into the document: a plug-in may change
// its input in place, and it holds the output of the same rows at the same time (the document's
// own rows when it asks for every plane), so input in the document would carry its changes into
// the image, or show it its own output where it reads the image as it was.
OSErr FillBuffers(HostSession* run) {
  const OSErr stored = CommitOutput(run);
  if (stored != noErr) return stored;
  FilterRecord* fr = &run->record;
  HostDocument* doc = run->doc;
  const int32_t bps = BytesPerSample(doc);
  if (!doc->pixels && !doc->rows) return paramErr;

  fr->inData = nullptr;
  fr->inRowBytes = 0;
  if (!RectEmpty(fr->inRect)) {
    if (!RectInside(fr->inRect, doc) || fr->inLoPlane < 0 || fr->inHiPlane >= doc->planes ||
        fr->inLoPlane > fr->inHiPlane)
      return filterBadParameters;
    const int32_t np = fr->inHiPlane - fr->inLoPlane + 1;
    const int32_t cols = fr->inRect.right - fr->inRect.left;
    const size_t n = size_t(fr->inRect.bottom - fr->inRect.top) * size_t(cols) * size_t(np * bps);
    if (!Reserve(&run->inBuffer, &run->inCapacity, n)) return memFullErr;
    uint8_t* base = doc->pixels;
    int32_t baseTop = 0;
    if (!base) {
      const OSErr err = FetchRows(run, fr->inRect, false, &run->inStage, &run->inStageCapacity);
      if (err != noErr) return err;
      base = run->inStage;
      baseTop = fr->inRect.top;
    }
    if (np == doc->planes) {
      // Whole pixels: row by row, the row below each brought in while it is copied (for a
      // document in memory, below the rectangle's last row too, if the document has one).
      const int32_t bottom = base == doc->pixels ? doc->height : fr->inRect.bottom;
      for (int32_t y = fr->inRect.top; y < fr->inRect.bottom; ++y) {
        const uint8_t* row = SampleAt(doc, base, baseTop, fr->inRect.left, y, 0);
        CopyRowPrefetchingNext(run->inBuffer + size_t(y - fr->inRect.top) * size_t(cols * np * bps),
                               row, size_t(cols * np * bps),
                               y + 1 < bottom ? row + doc->rowBytes : nullptr);
      }
    } else {
      MovePlanes(doc, base, baseTop, fr->inRect, fr->inLoPlane, fr->inHiPlane, run->inBuffer, false);
    }
    fr->inData = run->inBuffer;
    fr->inRowBytes = cols * np * bps;
  }

  fr->outData = nullptr;
  fr->outRowBytes = 0;
  if (!RectEmpty(fr->outRect)) {
    if (!RectInside(fr->outRect, doc) || fr->outLoPlane < 0 || fr->outHiPlane >= doc->planes ||
        fr->outLoPlane > fr->outHiPlane)
      return filterBadParameters;
    const int32_t np = fr->outHiPlane - fr->outLoPlane + 1;
    const int32_t cols = fr->outRect.right - fr->outRect.left;
    if (!doc->pixels) {
      // Rows kept by the host: fetched whole, handed out (or packed), stored when done.
      const OSErr err = FetchRows(run, fr->outRect, true, &run->outStage, &run->outStageCapacity);
      if (err != noErr) return err;
      if (np == doc->planes) {
        fr->outData = SampleAt(doc, run->outStage, fr->outRect.top, fr->outRect.left, fr->outRect.top, 0);
        fr->outRowBytes = doc->rowBytes;
      } else {
        const size_t n =
            size_t(fr->outRect.bottom - fr->outRect.top) * size_t(cols) * size_t(np * bps);
        if (!Reserve(&run->outBuffer, &run->outCapacity, n)) return memFullErr;
        MovePlanes(doc, run->outStage, fr->outRect.top, fr->outRect, fr->outLoPlane,
                   fr->outHiPlane, run->outBuffer, false);
        fr->outData = run->outBuffer;
        fr->outRowBytes = cols * np * bps;
      }
      run->outPending = true;
      run->outFilled = fr->outRect;
      run->outLo = fr->outLoPlane;
      run->outHi = fr->outHiPlane;
    } else if (np == doc->planes) {
      // All planes: the document's own rows, written in place.
      fr->outData = HostDocumentSample(doc, fr->outRect.left, fr->outRect.top, 0);
      fr->outRowBytes = doc->rowBytes;
    } else {
      const size_t n =
          size_t(fr->outRect.bottom - fr->outRect.top) * size_t(cols) * size_t(np * bps);
      if (!Reserve(&run->outBuffer, &run->outCapacity, n)) return memFullErr;
      MovePlanes(doc, doc->pixels, 0, fr->outRect, fr->outLoPlane, fr->outHiPlane, run->outBuffer,
                 false);
      fr->outData = run->outBuffer;
      fr->outRowBytes = cols * np * bps;
      run->outPending = true;
      run->outFilled = fr->outRect;
      run->outLo = fr->outLoPlane;
      run->outHi = fr->outHiPlane;
    }
  }

  fr->maskData = nullptr;
  fr->maskRowBytes = 0;
  if (fr->haveMask && doc->mask && !RectEmpty(fr->maskRect)) {
    if (!RectInside(fr->maskRect, doc)) return filterBadParameters;
    fr->maskData = doc->mask + size_t(fr->maskRect.top) * size_t(doc->width) + fr->maskRect.left;
    fr->maskRowBytes = doc->width;
  }
  return noErr;
}

HostSession* RunOf(FilterRecord* fr) { return static_cast<HostSession*>(fr->hostData); }

OSErr AdvanceState(FilterRecord* fr) {
  HostSession* run = RunOf(fr);
  if (++run->log->advanceCalls > run->stepLimit) return filterBadParameters;
  return FillBuffers(run);
}

void Progress(FilterRecord* fr, int32_t done, int32_t total) {
  HostSession* run = RunOf(fr);
  if (run->options->progressHook) run->options->progressHook(run->options->hookContext, done, total);
  HostRunLog* log = run->log;
  if (log->progressCount == log->progressCapacity) {
    const int32_t capacity = log->progressCapacity ? 2 * log->progressCapacity : 256;
    auto* grown = static_cast<HostProgressCall*>(
        std::realloc(log->progress, size_t(capacity) * sizeof(HostProgressCall)));
    if (!grown) return;
    log->progress = grown;
    log->progressCapacity = capacity;
  }
  log->progress[log->progressCount++] = HostProgressCall{done, total};
}

uint8_t TestAbort(FilterRecord* fr) {
  HostSession* run = RunOf(fr);
  const int32_t polls = ++run->log->abortPolls;
  if (run->options->cancelAfterPolls >= 0 && polls > run->options->cancelAfterPolls) return 1;
  return run->options->abortHook && run->options->abortHook(run->options->hookContext) ? 1 : 0;
}

// The host's handle suite: the platform's handles.
Handle SuiteNewHandle(int32_t size) { return NewHandle(size); }
void SuiteDisposeHandle(Handle h) { DisposeHandle(h); }
int32_t SuiteGetSize(Handle h) { return int32_t(GetHandleSize(h)); }
OSErr SuiteSetSize(Handle h, int32_t size) { return SetHandleSize(h, size); }
Ptr SuiteLock(Handle h, uint8_t) {
  HLock(h);
  return h ? *h : nullptr;
}
void SuiteUnlock(Handle h) { HUnlock(h); }

// Sets up a run context and its record for the document.
void BeginRun(HostSession* run, HostPlugin* plugin, HostDocument* doc, const HostRunOptions* options,
              HostRunLog* log) {
  std::memset(static_cast<void*>(run), 0, sizeof(HostSession));
  run->plugin = plugin;
  run->doc = doc;
  run->options = options;
  run->log = log;
  run->stepLimit = 8 * (int32_t(doc->height) + 4);
  if (log->result == noErr) log->failedSelector = -1;

  run->handleProcs = HandleProcs{SuiteNewHandle, SuiteDisposeHandle, SuiteGetSize,
                                 SuiteSetSize,   SuiteLock,          SuiteUnlock};
  const char* name = options->documentName;
  if (!name && options->documentPath) {
    const char* slash = std::strrchr(options->documentPath, '/');
    name = slash ? slash + 1 : options->documentPath;
  }
  run->description = DocumentDescription{doc->imageMode, doc->depth,  doc->width,           doc->height,
                                         doc->planes,    doc->fileSpec, options->documentPath, name};
  FilterRecord* fr = &run->record;
  fr->parameters = plugin->parameters;
  fr->imageMode = doc->imageMode;
  fr->depth = doc->depth;
  fr->planes = doc->planes;
  fr->filterRect = doc->filterRect;
  if (RectZero(fr->filterRect)) fr->filterRect = Rect{0, 0, doc->height, doc->width};
  fr->haveMask = doc->mask ? 1 : 0;
  fr->advanceState = options->offerAdvanceState ? AdvanceState : nullptr;
  fr->progressProc = options->offerProgress ? Progress : nullptr;
  fr->abortProc = options->offerAbort ? TestAbort : nullptr;
  fr->descriptorParameters = options->descriptorParameters;
  if (options->scripting) HostScriptingBeginRun(options->scripting, fr);
  fr->handleProcs = &run->handleProcs;
  fr->documentInfo = &run->description;
  fr->processEvent = nullptr;
  fr->preferencesFolder = options->preferencesFolder;
  fr->maxSpace = options->maxSpace;
  fr->hostData = run;
}

void EndRun(HostSession* run) {
  if (run->options->scripting) HostScriptingEndRun(run->options->scripting);
  run->plugin->parameters = run->record.parameters;
  std::free(run->inBuffer);
  std::free(run->outBuffer);
  std::free(run->inStage);
  std::free(run->outStage);
  run->inBuffer = run->outBuffer = run->inStage = run->outStage = nullptr;
}

// Calls one selector and notes its result.
OSErr Call(HostSession* run, int16_t selector) {
  int16_t result = 0;
  run->plugin->entry(selector, &run->record, &run->plugin->data, &result);
  HostRunLog* log = run->log;
  if (selector >= 0 && selector <= 5) {
    ++log->selectorCalls[selector];
    log->selectorResults[selector] = result;
    if (selector == filterSelectorPrepare) log->bufferSpace = run->record.bufferSpace;
  }
  if (result != noErr && log->result == noErr) {
    log->result = result;
    log->failedSelector = selector;
  }
  if (run->record.logResult != noErr && log->logResult == noErr) log->logResult = run->record.logResult;
  return result;
}

}  // namespace

// ---- documents --------------------------------------------------------------------------------------

OSErr HostMakeDocument(int16_t imageMode, int16_t depth, int16_t planes, int16_t width,
                       int16_t height, HostDocument* doc) {
  std::memset(doc, 0, sizeof(HostDocument));
  if ((depth != 8 && depth != 16 && depth != 32) || planes < 1 || width < 0 || height < 0)
    return paramErr;
  doc->imageMode = imageMode;
  doc->depth = depth;
  doc->planes = planes;
  doc->width = width;
  doc->height = height;
  doc->rowBytes = int32_t(width) * planes * (depth / 8);
  doc->pixels = static_cast<uint8_t*>(std::calloc(size_t(doc->rowBytes) * size_t(height) + 1, 1));
  if (!doc->pixels) return memFullErr;
  return noErr;
}

OSErr HostAddDocumentMask(HostDocument* doc) {
  std::free(doc->mask);
  doc->mask = static_cast<uint8_t*>(std::calloc(size_t(doc->width) * size_t(doc->height) + 1, 1));
  return doc->mask ? noErr : memFullErr;
}

void HostFreeDocument(HostDocument* doc) {
  std::free(doc->pixels);
  std::free(doc->mask);
  std::memset(doc, 0, sizeof(HostDocument));
}

uint8_t* HostDocumentSample(const HostDocument* doc, int32_t x, int32_t y, int32_t plane) {
  return doc->pixels + size_t(y) * size_t(doc->rowBytes) +
         (size_t(x) * size_t(doc->planes) + size_t(plane)) * size_t(BytesPerSample(doc));
}

double HostGetSample(const HostDocument* doc, int32_t x, int32_t y, int32_t plane) {
  const uint8_t* s = HostDocumentSample(doc, x, y, plane);
  if (doc->depth == 8) return *s;
  if (doc->depth == 16) {
    uint16_t v;
    std::memcpy(&v, s, sizeof v);
    return v;
  }
  float f;
  std::memcpy(&f, s, sizeof f);
  return f;
}

void HostSetSample(HostDocument* doc, int32_t x, int32_t y, int32_t plane, double value) {
  uint8_t* s = HostDocumentSample(doc, x, y, plane);
  if (doc->depth == 32) {
    const float f = float(value);
    std::memcpy(s, &f, sizeof f);
    return;
  }
  const double top = doc->depth == 8 ? 255.0 : 65535.0;
  const double v = value > 0.0 ? (value < top ? value : top) : 0.0;  // a NaN gives 0
  if (doc->depth == 8) {
    *s = uint8_t(v);
  } else {
    const uint16_t w = uint16_t(v);
    std::memcpy(s, &w, sizeof w);
  }
}

int16_t HostModeColourPlanes(int16_t imageMode) {
  switch (imageMode) {
    case plugInModeGrayScale:
    case plugInModeGray16:
    case plugInModeGray32: return 1;
    case plugInModeRGBColor:
    case plugInModeRGB48:
    case plugInModeRGB96:
    case plugInModeLabColor:
    case plugInModeLab48: return 3;
    case plugInModeCMYKColor:
    case plugInModeCMYK64: return 4;
    default: return 0;
  }
}

int16_t HostDocumentExtraPlanes(const HostDocument* doc) {
  const int16_t colour = HostModeColourPlanes(doc->imageMode);
  return colour > 0 && doc->planes > colour ? int16_t(doc->planes - colour) : int16_t(0);
}

// ---- runs ---------------------------------------------------------------------------------------------

HostRunOptions HostDefaultRunOptions() {
  HostRunOptions o;
  std::memset(&o, 0, sizeof(o));
  o.callParameters = 1;
  o.offerAdvanceState = 1;
  o.offerProgress = 1;
  o.offerAbort = 1;
  o.cancelAfterPolls = -1;
  return o;
}

bool HostAcceptsDocument(const PluginProperties* properties, const HostDocument* doc) {
  if (!properties || !(properties->supportedModes & PlugInModeBit(doc->imageMode))) return false;
  return doc->depth == PlugInModeDepth(doc->imageMode) &&
         doc->planes >= HostModeColourPlanes(doc->imageMode);
}

HostSession* HostBeginSession(HostPlugin* plugin, HostDocument* doc, const HostRunOptions* options,
                              HostRunLog* log) {
  auto* session = static_cast<HostSession*>(std::malloc(sizeof(HostSession)));
  if (session) BeginRun(session, plugin, doc, options, log);
  return session;
}

FilterRecord* HostSessionRecord(HostSession* session) { return &session->record; }

OSErr HostSessionCall(HostSession* session, int16_t selector) {
  OSErr err = Call(session, selector);
  const OSErr stored = CommitOutput(session);
  if (stored != noErr && err == noErr) {
    err = stored;
    if (session->log->result == noErr) {
      session->log->result = stored;
      session->log->failedSelector = selector;
    }
  }
  return err;
}

OSErr HostSessionFill(HostSession* session) { return FillBuffers(session); }

void HostEndSession(HostSession* session) {
  if (!session) return;
  EndRun(session);
  std::free(session);
}

OSErr HostRunFilter(HostPlugin* plugin, HostDocument* doc, const HostRunOptions* options,
                    HostRunLog* log) {
  log->failedSelector = -1;
  if (!HostAcceptsDocument(plugin->properties, doc)) {
    log->result = filterBadMode;
    return filterBadMode;
  }
  HostSession* run = HostBeginSession(plugin, doc, options, log);
  if (!run) return log->result = memFullErr;
  FilterRecord* fr = &run->record;

  bool ok = true;
  if (options->callParameters) ok = HostSessionCall(run, filterSelectorParameters) == noErr;
  if (ok) ok = HostSessionCall(run, filterSelectorPrepare) == noErr;
  if (ok) {
    OSErr err = HostSessionCall(run, filterSelectorStart);
    int32_t steps = 0;
    while (err == noErr && !(RectZero(fr->inRect) && RectZero(fr->outRect))) {
      err = ++steps > run->stepLimit ? filterBadParameters : FillBuffers(run);
      if (err != noErr) {
        if (log->result == noErr) {
          log->result = err;
          log->failedSelector = filterSelectorContinue;
        }
        break;
      }
      err = HostSessionCall(run, filterSelectorContinue);
    }
    HostSessionCall(run, filterSelectorFinish);
  }
  HostEndSession(run);
  return log->result;
}

OSErr HostCallSelector(HostPlugin* plugin, HostDocument* doc, int16_t selector,
                       const HostRunOptions* options, HostRunLog* log) {
  HostSession* run = HostBeginSession(plugin, doc, options, log);
  if (!run) return memFullErr;
  const OSErr err = HostSessionCall(run, selector);
  HostEndSession(run);
  return err;
}

void HostFreeRunLog(HostRunLog* log) {
  std::free(log->progress);
  std::memset(log, 0, sizeof(HostRunLog));
}
