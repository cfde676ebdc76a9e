// The Python module's host: the plug-ins run on pictures through the host driver, the stored
// second image read back through the image store, the toolkit's two-dimensional transforms on
// complex arrays. No Python here: the binding (maskkit_module.cpp) calls these without the
// interpreter's lock.
//
// One call at a time per process. A loaded plug-in keeps global state (its data slot, its copy
// of the platform with open files and the preferences folder it was handed), the host driver's
// scripting record is process-wide, and so is the module's own copy of the platform that the
// image store and the transforms use: every call below takes one process-wide lock for its whole
// length, so calls from several threads run one after the other, each complete. Several processes
// may share one preferences folder; the second image is only read by the combining filters.
//
// Plug-ins are found by name as the host program finds them (run_support.h), after the folders
// that come with the module: beside it in the build tree (../plugins) and where it is installed
// (../../maskkit/plugins from lib/python3/dist-packages). A plug-in is loaded on first use and
// kept loaded, with its data slot, for the life of the process, as a host keeps it.
// Settings and figures go through filter_settings.h, as in the host program. Relies on the host
// driver, run_support.h, filter_settings.h and the toolkit's image store and transforms.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/filter_settings.h"
#include "hostkit/picture.h"
#include "platform/types.h"

// How a call ended.
enum ModuleOutcomeKind : int16_t {
  kModuleDone = 0,         // success
  kModuleBadArgument = 1,  // the caller asked for something impossible (message says what)
  kModuleFailed = 2,       // the host or the filter failed (code and message)
  kModuleUnknownSetting = 3,  // a setting the filter does not have (message names its settings)
};

struct ModuleOutcome {
  ModuleOutcomeKind kind;  // kModuleDone, kModuleBadArgument or kModuleFailed
  OSErr code;              // the result code of a failure, 0 otherwise
  std::string message;     // a sentence in the host program's words, empty when done
};

// One run of a filter on a picture.
struct ModuleRun {
  std::string filter;                 // a plug-in's name (found in the folders) or a library path
  std::string prefs;                  // preferences folder; empty: the default one
  const std::vector<uint8_t>* mask;   // width x height selection bytes (255 selected), or null
  bool haveRect;                      // filter only rect
  int32_t rect[4];                    // x, y, width, height in pixels
  const std::vector<FilterSettingText>* settings;  // the filter's settings, or null for none
};

// What a run recorded.
struct ModuleFigures {
  bool recorded;          // the filter recorded figures (a frequency filter's run)
  FilterFigures figures;  // then: its least, greatest and mean result, the correlation peak
};

// Runs the filter on the picture in place (blended under the mask when there is one), with its
// settings checked as the host program checks `--set` (a bad value: kModuleBadArgument, an
// unknown name: kModuleUnknownSetting, each with the host program's sentence). *code receives
// the plug-in's operation code (-1 before it is known); *figures, when not null, what the run
// recorded (the figures are of the filter's result before the blend under a mask).
ModuleOutcome ModuleRunFilter(const ModuleRun* run, Picture* picture, int16_t* operationCode,
                              ModuleFigures* figures);

// Reads the stored second image of the folder at 8 or 16 bits (the interface's 0..32768) into
// the picture (grey, RGB, or multichannel for other plane counts). *present is false, and the
// outcome done, when none is stored at that depth.
ModuleOutcome ModuleReadSecond(const std::string& prefs, int bits, Picture* picture,
                               bool* present);

// Checks that the second image of the folder at the picture's depth holds the picture as a store
// of it leaves it: its colour planes, white where the first extra plane is 0. The store filter
// itself reports no failure to write its files; this makes such a failure an error
// (kModuleFailed, ioErr) instead of a silent success.
ModuleOutcome ModuleCheckStored(const std::string& prefs, const Picture& picture);

// The default preferences folder ($XDG_CONFIG_HOME/maskkit/Preferences, ~/.config/... when unset).
std::string ModuleDefaultPrefs();

// The folders searched for plug-ins, in order, and the names of the plug-ins found in them.
std::vector<std::string> ModulePluginFolders();
std::vector<std::string> ModulePluginNames();

// Transforms height x width complex values (interleaved real, imaginary floats) in place with the
// toolkit's two-dimensional transform: forward (centred spectrum, unscaled) or inverse (scaled
// by 1/(W H)), in single or double precision. Both sides powers of two from 8 to 16384.
ModuleOutcome ModuleTransform2D(float* data, int32_t height, int32_t width, bool inverse,
                                bool useDouble);
