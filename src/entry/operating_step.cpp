// The operating step of the filter pass: the one call between the reading and the writing rows
// that works on the whole image. It builds the ImageInfo the operation receives, loads the run
// preferences, makes the 22-entry settings block, lets the operation set its defaults, plays the
// host's recorded values into it, lets the operation set its parameters and runs the worker of
// the image's depth; then, whether or not that failed, it hands the block to the host's
// recorder, writes the text and HTML logs of the outputs, releases the off-screen text buffer and
// the block, and saves the preferences. Relies on the operation (boolean/boolean.h), the run
// preferences and logs, host scripting, the settings block and the image store.
#include <cstring>

#include "boolean/boolean.h"
#include "dialogs/text_world.h"
#include "entry/filter_pass.h"
#include "platform/memory.h"
#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "settings/script_params.h"
#include "settings/settings_block.h"

namespace {

constexpr int32_t kPassSettingsEntries = 22;          // room for 20 settings
constexpr OSType kPassSignature = FourCC("udef");     // the pass's own signature

// Fills the ImageInfo of the pass: geometry, the host's record, the working images and flags,
// and the mask the operation receives (chosen here); the preference block cleared and every
// string slot empty.
void BuildImageInfo(Globals* g, const PassGeometry* geo, ImageInfo* info) {
  std::memset(info, 0, sizeof(ImageInfo));
  info->width = geo->width;
  info->height = geo->height;
  info->planes = geo->workingPlanes;
  info->extraPlanes = geo->extraPlanes;
  info->filterRecord = g->filterRecord;
  info->alphaImage = geo->extraPlanes > 0 ? g->alphaImage : nullptr;
  for (int i = 0; i < kStringPrefCount; ++i) info->stringPrefs[i] = nullptr;
  info->left = g->left;
  info->top = g->top;
  // The mask for the operation (the host's, or one derived from the first extra plane), with
  // selectionInUse and transparencyFound.
  _ChoosePassMask(g, geo, info);
}

// Runs GetParameters and then the worker of the image's depth. Multichannel and 32-bit images
// are not processed: their rows go back unchanged.
OSErr RunOperation(Globals* g, const PassGeometry* geo, ImageInfo* info, SPBlock* block,
                   bool scriptFlag) {
  OSErr err = GetParameters(g->image, info, &g->params, block, scriptFlag);
  if (err != noErr) return err;
  // The record of the pixels the operation changes (one bit a pixel), for a writing step that
  // keeps the host's samples of the others (modes whose round trip could change a pixel); a
  // pass without it (no memory for it) works the stored pixels out again from the host's rows.
  if (g->changedPixels) DisposePtr(g->changedPixels);
  g->changedPixels = nullptr;
  g->changedRecorded = 0;
  const bool roundTrip = geo->colour == kColourLab || geo->colour == kColourCMYK ||
                         geo->bytesPerSample == 4 || geo->extraPlanes > 0;
  const int32_t changedRowBytes = (int32_t(geo->width) + 7) / 8;
  if (roundTrip) g->changedPixels = NewPtrClear(Size(changedRowBytes) * geo->height);
  info->changedPixels = reinterpret_cast<uint8_t*>(g->changedPixels);
  info->changedRowBytes = changedRowBytes;
  if (geo->colour != kColourMultichannel && geo->bytesPerSample == 1)
    return ProcessImage(g->image, info, g->params, block, scriptFlag);
  if (geo->colour != kColourMultichannel && geo->bytesPerSample == 2)
    return ProcessImage16_48(g->image, info, g->params, block, scriptFlag);
  // Not processed: no pixel changed.
  if (info->changedPixels) info->changedRecorded = 1;
  return err;
}

}  // namespace

OSErr _OperateOnPass(Globals* g, const PassGeometry* geo) {
  ImageInfo info;
  BuildImageInfo(g, geo, &info);

  // Run preferences: "VELKpref" of the preferences folder is loaded into info.prefBlock and
  // info.stringPrefs (read whole; the file is replaced whole when it is saved below).
  const int16_t prefRef = _LoadRunPreferences(&info);

  OSErr err = noErr;
  SPBlock* block = _AllocateSPBlock(kPassSettingsEntries);
  if (block) {
    InitializeSPSettings(block, kPassSignature, false, false);
    (void)GetDefaultSettings(&info, block, 0);
  }

  // Run preferences: the unit defaults (unit 6, pixel size 1/72) when the block's calibration
  // unit reads 0.
  _ApplyUnitDefaults(&info);

  if (!block) {
    err = memFullErr;
  } else {
    // Host scripting: recorded parameters are read into the block; the answer becomes
    // scriptFlag (go ahead without the dialog).
    const bool scriptFlag = _ReadScriptParamFromPS(g, block);

    err = RunOperation(g, geo, &info, block, scriptFlag);
  }
  if (err != noErr) {
    g->state = kPassReleasing;
    g->result = err;
  }
  g->changedRecorded = g->changedPixels && info.changedRecorded ? 1 : 0;

  // These run whether or not the operation failed, in this order:
  // Host scripting: the block is handed to the host's recorder.
  if (block) (void)_WriteScriptParamToPS(g, block);
  // Run logs: each log works out the unit index from the preference block; the text log and the
  // HTML log are written, and the toolkit's off-screen text buffer is released.
  const FilterRecord* fr = g->filterRecord;
  const FSSpec* document = fr && fr->documentInfo ? fr->documentInfo->fileSpec : nullptr;
  _ReportRunLogResult(&info, _WriteRunTextLog(&info, block, document));
  _WriteRunHTMLLog(&info, block, document);
  _DestroyTWBuffer();
  if (block) _DisposeSPBlock(block);
  // Run preferences: the preference file is saved (and the string slots emptied).
  (void)_SaveRunPreferences(&info, prefRef);  // a failed save leaves the old file; it fails no pass

  if (g->state == kPassOperating) {
    g->state = kPassWriting;  // the rectangles still ask for the first row
    return g->result;
  }
  _ReleasePassImages(g);
  return g->result;
}
