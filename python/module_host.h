// The Python module's own conventions beside the host layer (src/hostkit, which runs the filters,
// keeps the loaded plug-ins and the process-wide lock, and reads and checks the second image):
// where the module looks for plug-ins, its default preferences folder, a filter run by the name a
// Python caller gives, and the toolkit's two-dimensional transforms over a working image of the
// module's image store. No Python here: the binding (maskkit_module.cpp) calls these without the
// interpreter's lock.
//
// Plug-ins are found by name as the host program finds them (hostkit/plugins.h), after the
// folders that come with the module: beside it in the build tree (../plugins) and where it is
// installed (../../maskkit/plugins from lib/python3/dist-packages). The transforms and the
// default folder use the module's own copy of the platform, which is process-wide state too:
// they run under the host layer's process-wide lock, one call at a time with the filter runs.
// Relies on the host layer and the toolkit's image store and transforms.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/documents.h"
#include "hostkit/sentences.h"
#include "hostkit/settings.h"

// The default preferences folder ($XDG_CONFIG_HOME/maskkit/Preferences, ~/.config/... when
// unset), and the folder a call uses: the one given, or the default for an empty one.
std::string ModuleDefaultPrefs();
std::string ModulePrefs(const std::string& prefs);

// The folders searched for plug-ins, in order, and the names of the plug-ins found in them.
std::vector<std::string> ModulePluginFolders();
std::vector<std::string> ModulePluginNames();

// The host program (`maskkit`) that run_file runs: $MASKKIT_PROGRAM when set, else beside the
// module in the build tree (../bin/maskkit) or where it is installed (../../../bin/maskkit from
// lib/python3/dist-packages), else the first on PATH. Empty when none can be run.
std::string ModuleProgram();

// Runs `filter` (a plug-in's name, found in the module's folders, or a library path) on the
// picture in place through the host layer's RunFilterWithSettings, in the folder `prefs` (empty:
// the default one). A filter that is not found is kHostBadArgument.
HostOutcome ModuleRunFilter(const std::string& filter, const std::string& prefs, const std::vector<uint8_t>* mask,
                            const int32_t* rect, const std::vector<FilterSettingText>* settings, Picture* picture,
                            FilterRunReport* report);

// Stores the picture as the second image with the store plug-in and checks that its files hold
// it, both under one hold of the process-wide lock, so that no other thread's run or store comes
// between the store and its check. A store that left other files is kHostFailed (ioErr).
HostOutcome ModuleStore(const std::string& prefs, Picture* picture);

// Transforms height x width complex values (interleaved real, imaginary floats) in place with the
// toolkit's two-dimensional transform: forward (centred spectrum, unscaled) or inverse (scaled
// by 1/(W H)), in single or double precision. Both sides powers of two from 8 to 16384.
HostOutcome ModuleTransform2D(float* data, int32_t height, int32_t width, bool inverse, bool useDouble);
// The same single-precision transform of height x width values (both sides powers of two from
// 64 to 16384) read from src and written to dst (src itself, or a buffer apart from it) without a
// working image, under the process-wide lock as every 2-D transform: the bytes of
// ModuleTransform2D. kHostFailed with memFullErr (dst untouched) when its work rows cannot be
// had; the caller may then take ModuleTransform2D.
HostOutcome ModuleTransformPixels(const float* src, float* dst, int32_t height, int32_t width,
                                  bool inverse);
