// The plug-in's entry point and the steps it dispatches: record creation, parameters, prepare,
// start with its advance-state loop, and finish. Relies on the filter pass (DoContinue), the
// image store and the platform's memory and preferences folder.
#include <cstring>

#include "entry/filter_pass.h"
#include "entry/globals.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

// True when the input and output rectangles are both entirely zero.
bool RectsEmpty(const FilterRecord* fr) {
  const Rect& a = fr->inRect;
  const Rect& b = fr->outRect;
  return a.top == 0 && a.left == 0 && a.bottom == 0 && a.right == 0 && b.top == 0 &&
         b.left == 0 && b.bottom == 0 && b.right == 0;
}

}  // namespace

OSErr InitGlobals(intptr_t* data) {
  Handle h = NewHandle(sizeof(Globals));
  if (!h) return memFullErr;
  auto* g = reinterpret_cast<Globals*>(*h);
  g->state = kPassIdle;
  g->image = nullptr;
  g->batchRows = nullptr;
  g->batchLength = 0;
  g->batchFirst = -1;
  *data = reinterpret_cast<intptr_t>(h);
  return noErr;
}

OSErr DoParameters(Globals* globals) {
  FilterRecord* fr = globals->filterRecord;
  if (!fr->parameters) {
    Handle h = NewHandle(2 * sizeof(int16_t));
    if (!h) return memFullErr;
    reinterpret_cast<int16_t*>(*h)[0] = kParametersFirstValue;
    fr->parameters = h;
  }
  reinterpret_cast<int16_t*>(*fr->parameters)[1] = 1;
  return noErr;
}

OSErr DoPrepare(Globals* globals) {
  globals->filterRecord->bufferSpace = 0;
  return noErr;
}

OSErr PhotoshopAdvanceState(Globals* globals) {
  FilterRecord* fr = globals->filterRecord;
  if (!fr->advanceState) return userCanceledErr;
  return OSErr(fr->advanceState(fr));
}

OSErr DoStart(Globals* globals) {
  FilterRecord* fr = globals->filterRecord;

  // An image the pass does not carry is refused before anything is made, and nothing is asked.
  const OSErr refusal = CheckPassImage(fr);
  if (refusal != noErr) {
    globals->state = kPassIdle;
    _EmptyPassRects(fr, true);
    return refusal;
  }

  // The host's memory budget caps the working images' memory copies: beyond it they work
  // from their files.
  SetTempMemoryLimit(fr->maxSpace > 0 ? Size(fr->maxSpace) : 0);

  // What an earlier run left behind without its finish is released, so that nothing of it is
  // reused or lost.
  _ReleasePassImages(globals);
  if (globals->params) DisposeHandle(globals->params);
  if (globals->lineBuffer) DisposePtr(globals->lineBuffer);
  globals->lineBuffer = nullptr;

  globals->image = nullptr;
  globals->sampleDepth = fr->depth == 16 ? 16 : fr->depth == 32 ? 32 : 8;
  globals->transparencyFound = 0;
  globals->selectionInUse = 0;
  globals->alphaImage = nullptr;
  globals->selectionImage = nullptr;
  globals->params = nullptr;
  globals->state = kPassReading;
  globals->maskAnd = 255;
  globals->haveMask = 0;

  // The row buffer for extra planes: width + width * planes * bytes per sample.
  const Size width = Size(fr->filterRect.right) - fr->filterRect.left;
  const Size bytesPerSample = globals->sampleDepth / 8;
  globals->lineBuffer = NewPtr(width + width * fr->planes * bytesPerSample);
  if (!globals->lineBuffer) {
    globals->state = kPassIdle;
    return memFullErr;
  }

  globals->left = fr->filterRect.left;
  globals->top = fr->filterRect.top;
  if (fr->haveMask) globals->haveMask = 1;

  // Ask for the first row, all planes.
  Rect first = fr->filterRect;
  first.bottom = int16_t(first.top + 1);
  fr->inRect = first;
  fr->outRect = first;
  if (globals->haveMask) fr->maskRect = first;
  fr->inLoPlane = fr->outLoPlane = 0;
  fr->inHiPlane = fr->outHiPlane = int16_t(fr->planes - 1);

  if (!fr->advanceState) return noErr;  // the host calls continue once per step

  for (;;) {
    if (!fr->advanceState) return userCanceledErr;
    OSErr err = PhotoshopAdvanceState(globals);
    if (err != noErr) return err;
    err = DoContinue(globals);
    if (err != noErr) return err;
    if (RectsEmpty(fr)) return noErr;
  }
}

OSErr DoFinish(Globals* globals) {
  // The working images an unfinished pass still holds: the selection image too (only when it is
  // not the alpha image itself), so that nothing is lost or released twice.
  _ReleasePassImages(globals);
  if (globals->lineBuffer) DisposePtr(globals->lineBuffer);
  globals->lineBuffer = nullptr;
  if (globals->params) DisposeHandle(globals->params);
  globals->params = nullptr;
  return noErr;
}

extern "C" void PluginMain(int16_t selector, FilterRecord* record, intptr_t* data,
                           int16_t* result) {
  if (*data == 0) {
    if (InitGlobals(data) != noErr) {
      *result = memFullErr;
      return;
    }
  }
  Handle block = reinterpret_cast<Handle>(*data);
  Globals globals;
  std::memcpy(&globals, *block, sizeof(Globals));
  globals.filterRecord = record;
  globals.result = noErr;
  if (record && record->preferencesFolder) PlatformSetPreferencesFolder(record->preferencesFolder);
  PlatformBeginPluginCall();  // the preferences folder is looked at once in this call

  OSErr err = noErr;
  switch (selector) {
    case filterSelectorAbout: err = noErr; break;
    case filterSelectorParameters: err = DoParameters(&globals); break;
    case filterSelectorPrepare: err = DoPrepare(&globals); break;
    case filterSelectorStart: err = DoStart(&globals); break;
    case filterSelectorContinue: err = DoContinue(&globals); break;
    case filterSelectorFinish: err = DoFinish(&globals); break;
    default: err = filterBadParameters; break;
  }

  PlatformEndPluginCall();
  *result = err;
  globals.result = err;
  std::memcpy(*block, &globals, sizeof(Globals));
}
