// The GIMP host's part that needs no GIMP: which filter libraries become which GIMP procedures,
// how a drawable's samples become the filter interface's samples and back, and the run of one
// filter over a picture through the host driver, with its progress and cancel hooks. The GIMP
// plug-in (gimp_plugin.cpp) moves pixels between GEGL buffers and these functions; keeping the
// rules here lets them be tested without GIMP.
//
// Samples. GIMP's 8-bit samples are the interface's 8-bit samples. GIMP's 16-bit samples run
// 0..65535 and the interface's 0..32768, so they are mapped in and out exactly as the host
// program maps 16-bit files; a sample the filter hands back as it was given keeps GIMP's own
// value, so a pixel the filter leaves alone comes back exactly as it was. Other precisions are
// read as 16-bit samples by GEGL and handled the same way (gimp_plugin.cpp).
//
// Relies on the host layer (src/hostkit) for everything that is not GIMP's: the plug-in folders
// and libraries, the settings and their checks, the one run over a picture, the selection blend
// and the sentences for result codes, all shared with the other front-ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_descriptors.h"
#include "host/host_driver.h"
#include "hostkit/picture.h"
#include "hostkit/settings.h"

// ---- filters and procedures -------------------------------------------------------------------
struct GimpFilter {
  std::string name;       // the library's name without ".so" ("overlay")
  std::string path;       // the shared library
  std::string procedure;  // the GIMP procedure ("plug-in-maskkit-overlay")
};

// The GIMP procedure for a filter library's name: "plug-in-maskkit-" and the name in lower case,
// every character other than a letter or digit made '-'.
std::string ProcedureNameOf(const std::string& filterName);
// Every filter library in the folders, first one of a name wins, in folder order and then by name.
// A file that does not load as a plug-in of the interface is left out.
std::vector<GimpFilter> FindGimpFilters(const std::vector<std::string>& folders);
// GIMP's image types for the modes a plug-in declares: "RGB*, GRAY*", "RGB*", "GRAY*" or "".
std::string GimpImageTypesOf(uint32_t supportedModes);

// A filter's settings are the host layer's (hostkit/settings.h): one procedure parameter each, a
// FLOAT for a number, an INT32 for the index of a choice; the values are checked and handed to
// the run exactly as the host program's --set does.
using GimpSetting = FilterSettingInfo;
constexpr int16_t kGimpSettingReal = kFilterSettingReal;      // a number from minimum to maximum
constexpr int16_t kGimpSettingChoice = kFilterSettingChoice;  // one of `choices`, by index

// The settings of a loaded plug-in, in order; none for a plug-in without any.
std::vector<GimpSetting> FilterSettingsOf(const HostPlugin* plugin);
// The values of a run (one per setting, in order) checked and made the playback of the run's
// host scripting (initialised here; release it with HostFreeScripting). Empty when good, else the
// host program's sentence for the bad value.
std::string PrepareGimpSettings(const HostPlugin* plugin, const std::string& filterName,
                                const std::vector<double>& values, HostScripting* scripting);

// ---- the dialog's words and scales --------------------------------------------------------------
// What an interactive run shows: a title, one line on what the filter does, a readable label per
// setting and per choice, and a slider fit for the setting's range. Words for the family's
// members are written here; a plug-in from outside the family gets its own title and names.

// The shortest decimal text that reads back as the same single-precision number: the settings
// table holds floats, so 0.001 is 0.001000000047 as a double and is printed "0.001"; "1000",
// "0.25", "0". Fixed notation where it is short, else the shortest %g form.
std::string ShortFloatText(double value);
// A setting's label: "Padding", "Scaling", "Division threshold", "Apodization",
// "Noise-to-signal (k)"; another name with its first letter capitalised and '_' as a space.
std::string SettingLabelOf(const std::string& name);
// A choice's label: "Mirror", "Zero", "Clip", "Stretch", "Low (0.8%)", "High (12.8%)"; another
// choice with its first letter capitalised.
std::string ChoiceLabelOf(const std::string& setting, const std::string& choice);
// One line on what the member of this operation code does; for a plug-in from outside the
// family, `title`.
std::string FilterPurposeOf(int16_t operationCode, const std::string& title);

// The slider of a number setting. A wide range (from 0 or more up to a thousand times the
// default or more: k's 0..1000 whose useful values lie near 0.001..1) is logarithmic: the first
// part of the slider runs evenly from the minimum to `low` (a decade below the default's), the
// rest one decade per equal step from `low` to `high`. A narrow range is linear.
struct GimpSliderScale {
  bool logarithmic;  // see above
  double minimum;    // the value at the slider's left end
  double low;        // logarithmic: where the decades begin (> 0)
  double high;       // the value at the right end
  double evenPart;   // logarithmic: the share of the slider (0..1) from minimum to low
  int digits;        // decimals the entry shows
};
GimpSliderScale SliderScaleOf(const GimpSetting& setting);
// The value at a slider position (0..1), rounded to two significant digits on a logarithmic
// slider (the values a slider can usefully pick), within minimum..high.
double SliderValueAt(const GimpSliderScale& scale, double position);
// The position (0..1) of a value; the ends for values beyond them.
double SliderPositionOf(const GimpSliderScale& scale, double value);

// ---- samples ----------------------------------------------------------------------------------
// GIMP's 16-bit value to the interface's and back (the host program's file mapping).
uint16_t GimpToFilter16(uint16_t gimpValue);
uint16_t FilterToGimp16(uint16_t filterValue);
// `samples` GIMP samples of `bits` (8 or 16) to interface samples.
void GimpSamplesToFilter(const void* gimp, int bits, size_t samples, void* filter);

// One band of rows written back. `original` holds GIMP's samples of the band before the run
// (`bits` 8 or 16), `result` the filter's rows of the band (`resultRowBytes` apart, `rowSamples`
// samples a row), `mask` the selection's bytes of the band (`maskRowBytes` apart) or null. The
// result is blended with the original under the mask as the host program's --mask blends, then
// each sample goes to `out` in GIMP's scale: GIMP's original value where the blended sample is
// the one the filter was given, else the blended sample mapped back. `changed` (may be null)
// gets 1 for each sample that differs from GIMP's original value and 0 for the others.
void GimpBandFromFilter(const void* original, const uint8_t* result, int32_t resultRowBytes,
                        const uint8_t* mask, int32_t maskRowBytes, int bits, int32_t planes,
                        int32_t width, int32_t rows, void* out, uint8_t* changed);

// ---- a run --------------------------------------------------------------------------------------
struct GimpRunHooks {
  void (*progress)(void* context, double fraction);  // the filter's progress, 0..1; or null
  uint8_t (*cancelled)(void* context);               // asked at the filter's abort polls; or null
  void* context;
};

// Runs the loaded plug-in over the picture (the drawable's samples in the interface's scale) in
// the preferences folder, on `rect` (top, left, bottom, right in the picture) with the selection
// `mask` (width * height bytes of the picture, or empty: no selection), and the host scripting
// that hands the filter its settings (PrepareGimpSettings), or null. The picture holds the
// filter's rows afterwards; the blend under the mask happens when the rows are written back
// (GimpBandFromFilter). Returns the driver's result: 0, -128 cancelled, or the failure's code.
OSErr RunGimpFilter(HostPlugin* plugin, Picture* picture, const std::vector<uint8_t>& mask,
                    const Rect& rect, const std::string& prefsFolder, const GimpRunHooks& hooks,
                    HostScripting* scripting = nullptr);
// The sentence for a failed run, as the host program says it.
std::string GimpRunMessage(OSErr code, const HostPlugin* plugin);

// Whether the host has written to the plug-in's read channel or closed it (GIMP's cancel sends
// its quit message there and closes the plug-in): a poll of the descriptor that does not wait.
bool HostChannelSpeaks(int fd);
