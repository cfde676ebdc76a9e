// A plug-in of the filter interface with settings, for the GIMP host's tests: "level" (an
// integer, 0..255, default 200) and "gain" (a real, 0..2, default 1). Its filter writes
// level * gain (rounded, at most 255) into every colour sample of the filter rectangle and leaves
// extra planes alone, so a result shows which values reached the run through host scripting.
// Relies only on the filter interface.
#include <cstdint>
#include <cstring>

#include "host/filter_record.h"

namespace {

constexpr DescriptorKeyID kLevelKey = FourCC("levl");
constexpr DescriptorKeyID kGainKey = FourCC("gain");

uint8_t gValue = 0;  // the value of this run, from start to the continue call that writes it

// Reads the played-back settings; keeps the defaults for any the host does not give.
void ReadSettings(FilterRecord* fr, int32_t* level, double* gain) {
  PIDescriptorParameters* dp = fr->descriptorParameters;
  if (!dp || !dp->readDescriptorProcs || !dp->descriptor) return;
  const DescriptorKeyID keys[] = {kLevelKey, kGainKey, 0};
  ReadDescriptorProcs* procs = dp->readDescriptorProcs;
  PIReadDescriptor token = procs->openReadDescriptorProc(dp->descriptor, keys);
  if (!token) return;
  DescriptorKeyID key = 0;
  DescriptorTypeID type = 0;
  int32_t flags = 0;
  while (procs->getKeyProc(token, &key, &type, &flags)) {
    if (key == kLevelKey) procs->getIntegerProc(token, level);
    if (key == kGainKey) procs->getFloatProc(token, gain);
  }
  procs->closeReadDescriptorProc(token);
}

void Fill(FilterRecord* fr, uint8_t value) {
  const int32_t colour = fr->imageMode == plugInModeRGBColor ? 3 : 1;
  const int32_t width = fr->outRect.right - fr->outRect.left;
  for (int32_t y = 0; y < fr->outRect.bottom - fr->outRect.top; ++y) {
    auto* row = static_cast<uint8_t*>(fr->outData) + y * fr->outRowBytes;
    for (int32_t x = 0; x < width; ++x) std::memset(row + x * fr->planes, value, size_t(colour));
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const PluginProperties PluginProperties = {
    "Level test filter", "maskkit", PlugInModeBit(plugInModeGrayScale) | PlugInModeBit(plugInModeRGBColor), 0, "1"};

extern "C" __attribute__((visibility("default"))) const PluginSetting PluginSettings[] = {
    {kLevelKey, "level", "Level", kPluginSettingInteger, 0, 255, 200},
    {kGainKey, "gain", "Gain", kPluginSettingReal, 0, 2, 1},
    {0, nullptr, nullptr, 0, 0, 0, 0},
};

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, FilterRecord* fr, intptr_t*,
                                                                  int16_t* result) {
  *result = 0;
  if (selector != filterSelectorStart && selector != filterSelectorContinue) return;
  if (selector == filterSelectorStart) {
    int32_t level = 200;
    double gain = 1.0;
    ReadSettings(fr, &level, &gain);
    double v = level * gain + 0.5;
    fr->inRect = Rect{0, 0, 0, 0};
    fr->outRect = fr->filterRect;
    fr->outLoPlane = 0;
    fr->outHiPlane = int16_t(fr->planes - 1);
    gValue = uint8_t(v > 255 ? 255 : v);
    if (!fr->advanceState) return;
    *result = fr->advanceState(fr);
    if (*result != 0) return;
  }
  Fill(fr, gValue);
  fr->outRect = Rect{0, 0, 0, 0};
}
