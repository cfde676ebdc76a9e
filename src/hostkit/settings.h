// A host's side of a filter's settings: NAME=VALUE (or a value by position, for a host with a
// widget per setting) checked against the setting's range and turned into the playback
// descriptor of the run (the host's scripting, as a recorded action would hand it over), the
// settings with their ranges, choices and defaults for listing them or making a host's widgets,
// and what a run recorded as its outputs (result figures, the correlation peak) for the user.
// Shared by every front-end (the host program's `--set NAME=VALUE`, the Python module's
// keywords, GIMP's procedure parameters), so that all check the same ranges and say the same
// sentences. Relies on the frequency filters' settings table (and a plug-in's own
// declaration of that form, through the host's loader) and the host's descriptors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_descriptors.h"
#include "platform/types.h"

// One setting as a user gave it.
struct FilterSettingText {
  std::string name;   // the setting's user name ("padding", "k")
  std::string value;  // its value as text ("zero", "0.01")
  bool hasValue;      // false for a bare NAME (no '=' or nothing after it)
};

// Why settings were refused.
enum FilterSettingsFault : int16_t {
  kSettingsAccepted = 0,   // every setting is known and in range
  kSettingsUnknownName,    // the plug-in has no setting of that name (or none at all)
  kSettingsBadValue,       // a value is missing, malformed or out of range
  kSettingsNoMemory,       // the playback descriptor could not be made
};

// What a run of a frequency filter recorded.
struct FilterFigures {
  double min, max, mean;   // the real result before scaling (the spectrum's in log power)
  bool hasPeak;            // correlate: the fields below hold its peak
  double peak;             // the greatest correlation value
  int32_t peakX, peakY;    // its column and row in document pixels
};

// The settings of the plug-in of this operation code: the family's table, or the declaration a
// loaded plug-in from outside the family exports (host_driver.h); null when it has none.
struct FrequencyFilter;
const FrequencyFilter* DeclaredFilterSettings(int16_t operationCode);
// Whether the plug-in of this operation code has settings (and records outputs).
bool FilterHasSettings(int16_t operationCode);
// Checks every setting of `settings` for the plug-in `pluginName` of this code and makes the
// playback descriptor of the run in `scripting` (initialised here; release it with
// HostFreeScripting). Returns kSettingsAccepted, or the fault with a sentence in *why naming the
// setting and its range or choices (for an unknown name, the plug-in's settings); a later
// setting of the same name wins.
FilterSettingsFault CheckFilterSettings(int16_t operationCode, const std::string& pluginName,
                                        const std::vector<FilterSettingText>& settings,
                                        HostScripting* scripting, std::string* why);
// The same for `--set NAME=VALUE` items: false with the sentence in *why.
bool PrepareFilterSettings(int16_t operationCode, const std::string& pluginName,
                           const std::vector<std::string>& sets, HostScripting* scripting,
                           std::string* why);
// Lines for `maskkit list`: one per setting with its choices or range and its default, each
// starting with `indent`; empty for a plug-in without settings.
std::string DescribeFilterSettings(int16_t operationCode, const std::string& indent);
// The figures the last run recorded in `scripting`; false when it recorded none (a plug-in
// without settings, or a failed run).
// `bits` is the depth of the picture the run was on: at 16 bits the figures that are sample values
// (convolve, deconvolve, wiener and fftmask's least, greatest and mean result) are given in the
// host's 0..65535 units, not the filter interface's 0..32768.
bool ReadFilterFigures(int16_t operationCode, const HostScripting* scripting, FilterFigures* figures,
                       int16_t bits = 8);
// The figures the run recorded (least, greatest and mean result; for correlate the peak and its
// position), one line; empty when nothing was recorded.
std::string DescribeFilterFigures(int16_t operationCode, const HostScripting* scripting, int16_t bits = 8);
// The same line for figures already read.
std::string DescribeFigures(const FilterFigures& figures);

// ---- settings by position -------------------------------------------------------------------
constexpr int16_t kFilterSettingReal = 0;    // a number from minimum to maximum
constexpr int16_t kFilterSettingChoice = 1;  // one of `choices`, by index (two choices: a boolean)

// One setting of a filter, for a host that lists them or makes a widget for each.
struct FilterSettingInfo {
  std::string name;                  // the user's name, as in --set NAME=VALUE
  std::string help;                  // one line for the user
  int16_t kind;                      // kFilterSettingReal or kFilterSettingChoice
  double minimum, maximum;           // the range (choices: 0 .. count - 1)
  double defaultValue;               // the value when none is given
  std::vector<std::string> choices;  // the choices' names, in value order
};

// The settings of the plug-in of this operation code, in order; none for a plug-in without any.
std::vector<FilterSettingInfo> FilterSettingList(int16_t operationCode);
// The values of a run (one per setting, in FilterSettingList's order; a choice by its index)
// checked as NAME=VALUE items and made the playback of the run's host scripting (initialised
// here; release it with HostFreeScripting). Empty when good, else the sentence for the bad value
// ("<plug-in> takes N settings, not M" for a count that is not the filter's).
std::string CheckFilterSettingValues(int16_t operationCode, const std::string& pluginName,
                                     const std::vector<double>& values, HostScripting* scripting);
