// An outside developer's new member of the maskkit family: "threshold" makes every sample at or
// above a level full white and every other sample black, each channel on its own. It has one
// setting, `level` (0..255 of full white, default 128; `maskkit run threshold --set level=200`).
// Built out of tree against the installed kit (libmaskkit-dev, find_package(maskkit)): the entry
// PluginMain and the filter pass come from the toolkit; this file adds the operation (its
// settings and its worker), the plug-in's properties and the declaration of its setting that
// hosts read. Relies on the toolkit's headers: the operation hook (boolean/boolean.h), the
// settings table records (frequency/frequency_settings.h), the settings block and line access.
#include <cstdint>
#include <cstdlib>

#include "boolean/boolean.h"
#include "frequency/frequency_settings.h"
#include "host/filter_record.h"
#include "imagestore/named_image.h"
#include "platform/memory.h"
#include "settings/settings_block.h"

#ifndef MASKKIT_OPERATION_CODE
#error "MASKKIT_OPERATION_CODE names the member (maskkit_add_plugin's CODE)"
#endif
#ifndef MASKKIT_VERSION
#define MASKKIT_VERSION "0"
#endif

namespace {

constexpr OSType kKeyLevel = FourCC("TLvl");  // input: the level, read from the host's playback
constexpr OSType kOutLevel = FourCC("ToLv");  // output: the level used, for the logs

}  // namespace

// The setting as hosts see it: `maskkit list` shows it, `--set level=V` is checked against its
// range and handed to the run under its key.
extern "C" __attribute__((visibility("default"))) const FrequencyFilter PluginSettings = {
    MASKKIT_OPERATION_CODE, "threshold", "Threshold at level", 0, 1,
    {{"level", kKeyLevel, kOutLevel, kFreqSettingFloat, 0, 0.0f, 255.0f, 128.0f, nullptr,
      "grey level (of 255) from which a sample becomes full white"}}};

namespace {

// Declares the level (input) and the level used (output) at the default.
OSErr ThresholdDefaults(SPBlock* block) {
  const FrequencySetting& s = PluginSettings.settings[0];
  InitializeSPSettings(block, FourCC("Thrs"), false, false);
  if (AddSPInputSettingFloat(block, s.key, s.min, s.max, s.value) < 0 ||
      AddSPOutputSettingFloat(block, s.outputKey, s.min, s.max, s.value) < 0)
    return paramErr;
  return noErr;
}

// The level of this run: the block's input (played back by the host), else the default.
float LevelOf(SPBlock* block) {
  const FrequencySetting& s = PluginSettings.settings[0];
  float level = s.value;
  if (block && CountSPInputs(block) == 1) level = GetSPInputSettingFloat(block, 0);
  if (!(level >= s.min && level <= s.max)) level = s.value;
  if (block && CountSPOutputs(block) >= 1) SetSPOutputSettingFloat(block, 0, level);
  return level;
}

// Thresholds the working image row by row: 8-bit samples against level, 16-bit ones (0..32768)
// against level / 255 of 32768. Returns 0, -108 without memory for a row, -128 when cancelled
// (the rows done stay thresholded; the host writes nothing), or the line access's error.
OSErr Threshold(NamedImage* image, ImageInfo* info, int16_t bytesPerSample, SPBlock* block) {
  const double full = bytesPerSample == 1 ? 255.0 : 32768.0;
  const double cut = double(LevelOf(block)) / 255.0 * full;
  const int32_t samples = int32_t(std::abs(int32_t(info->planes))) * info->width;
  const int32_t rowBytes = samples * bytesPerSample;
  Ptr row = NewPtr(rowBytes > 0 ? rowBytes : 1);
  if (!row) return memFullErr;
  OSErr err = noErr;
  for (int32_t y = 0; err == noErr && y < info->height; ++y) {
    if (CommandPeriod(info)) {
      err = userCanceledErr;
      break;
    }
    err = GetLine(image, 0, y, rowBytes, row);
    if (err != noErr) break;
    if (bytesPerSample == 1) {
      auto* p = reinterpret_cast<uint8_t*>(row);
      for (int32_t i = 0; i < samples; ++i) p[i] = p[i] >= cut ? 255 : 0;
    } else {
      auto* p = reinterpret_cast<uint16_t*>(row);
      for (int32_t i = 0; i < samples; ++i) p[i] = p[i] >= cut ? 32768 : 0;
    }
    err = PutLine(image, 0, y, rowBytes, row);
    DoProgress(info, y + 1, info->height);
  }
  DisposePtr(row);
  return err;
}

constexpr PluginOperation kThreshold = {ThresholdDefaults, Threshold};

// Makes this build's operation the threshold when the library is loaded.
[[maybe_unused]] const int16_t gOperationCode = SetPluginOperation(MASKKIT_OPERATION_CODE, &kThreshold);

}  // namespace

extern "C" __attribute__((visibility("default"))) const struct PluginProperties PluginProperties = {
    "Threshold at level",
    "maskkit examples",
    PlugInModeBit(plugInModeGrayScale) | PlugInModeBit(plugInModeGray16) |
        PlugInModeBit(plugInModeRGBColor) | PlugInModeBit(plugInModeRGB48),
    MASKKIT_OPERATION_CODE,
    MASKKIT_VERSION,
    kPluginKindOther,  // a filter of its own: hosts run it as they run any filter of the interface
    0,                 // it reads no second image
};
