// The host program's side of a filter's settings: `--set NAME=VALUE` checked against the
// setting's range and turned into the playback descriptor of the run (the host's scripting, as a
// recorded action would hand it over), the settings and their defaults for `maskkit list`, and
// what a run recorded as its outputs (result figures, the correlation peak) for the user.
// Relies on the frequency filters' settings table and the host's descriptors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_descriptors.h"
#include "platform/types.h"

// Whether the plug-in of this operation code has settings (and records outputs).
bool FilterHasSettings(int16_t operationCode);
// Checks every NAME=VALUE of `sets` for the plug-in `pluginName` of this code and makes the
// playback descriptor of the run in `scripting` (initialised here; release it with
// HostFreeScripting). false with a message naming the setting and its range or choices when
// one is unknown, malformed or out of range; a later NAME=VALUE of the same name wins.
bool PrepareFilterSettings(int16_t operationCode, const std::string& pluginName,
                           const std::vector<std::string>& sets, HostScripting* scripting,
                           std::string* why);
// Lines for `maskkit list`: one per setting with its choices or range and its default, each
// starting with `indent`; empty for a plug-in without settings.
std::string DescribeFilterSettings(int16_t operationCode, const std::string& indent);
// The figures the run recorded (least, greatest and mean result; for correlate the peak and its
// position), one line; empty when nothing was recorded.
std::string DescribeFilterFigures(int16_t operationCode, const HostScripting* scripting);
// A sentence for a failed run of a frequency filter, or DescribeResult's for other plug-ins.
std::string DescribeFilterResult(OSErr result, int16_t operationCode);
