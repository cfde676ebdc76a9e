// A host's side of a filter's settings: NAME=VALUE checked against the setting's range and
// turned into the playback descriptor of the run (the host's scripting, as a recorded action
// would hand it over), the settings and their defaults for `maskkit list`, and what a run
// recorded as its outputs (result figures, the correlation peak) for the user. Shared by the
// host program (`--set NAME=VALUE`) and the Python module (keyword settings), so that both check
// the same ranges and say the same sentences. Relies on the frequency filters' settings table
// and the host's descriptors.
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
bool ReadFilterFigures(int16_t operationCode, const HostScripting* scripting, FilterFigures* figures);
// The figures the run recorded (least, greatest and mean result; for correlate the peak and its
// position), one line; empty when nothing was recorded.
std::string DescribeFilterFigures(int16_t operationCode, const HostScripting* scripting);
// A sentence for a failed run of a frequency filter, or DescribeResult's for other plug-ins.
std::string DescribeFilterResult(OSErr result, int16_t operationCode);
// The same for a run on width x height pixels: a refusal names the one cause that applies (the
// size, or else the stored second image).
std::string DescribeFilterResult(OSErr result, int16_t operationCode, int32_t width, int32_t height);
