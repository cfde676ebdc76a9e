// A host's side of the preferences folder: where it is unless a host is told otherwise, making
// it, and the shared preference file "VELKpref" read and written whole in its layout
// (entry/preference_file.h, the one the plug-ins load and save every run), with the fields a
// host shows or sets: the calibration unit, the pixel size and the text log's path. The log's
// path is kept as the toolkit's colon path (Mac OS Roman), converted by the platform's own
// converter, the one the plug-ins resolve it with. Relies on the platform's colon paths and text
// encoding and POSIX files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "entry/preference_file.h"
#include "platform/types.h"

// ---- the folder -----------------------------------------------------------------------------
// The preferences folder every host uses unless told otherwise (it holds the stored second image):
// $XDG_CONFIG_HOME/maskkit/Preferences, or ~/.config/maskkit/Preferences when that is unset.
std::string DefaultPrefsFolder();
// Makes the folder when it is missing, with the folders above it; false when it cannot be.
bool MakePrefsFolder(const std::string& folder);

// ---- the preference file --------------------------------------------------------------------
struct PreferenceFile {
  bool exists = false;
  std::vector<uint8_t> block;        // the 4096-byte preference block
  std::vector<std::string> strings;  // the 48 string preferences (Mac OS Roman)
};

// Reads "VELKpref" of the folder: only its first 53248 bytes (missing or short parts stay
// cleared).
PreferenceFile ReadPreferenceFile(const std::string& folder);
// Writes it back in its layout (53248 bytes), under a temporary name renamed over the old file.
// false with a reason on failure.
bool WritePreferenceFile(const std::string& folder, const PreferenceFile& prefs, std::string* why);
// The unit index and pixel size the pass uses (6 and 1/72 when unset); the unit index is NaN
// when the file holds NaN there (no unit is set then).
float PrefUnitIndex(const PreferenceFile& prefs);
float PrefPixelSize(const PreferenceFile& prefs);

// ---- the text log's path --------------------------------------------------------------------
// The colon path to keep as the text log's path for a POSIX path (UTF-8; a relative one is taken
// from the working directory, "." and ".." resolved). 0, -37 when a name in it has no Mac OS
// Roman form (or is not UTF-8), -50 when it is longer than a string preference holds.
OSErr LogPathForPreferences(const std::string& posixPath, std::string* colonPath);
// The POSIX path (UTF-8) of a kept colon path, or the colon path itself in UTF-8 when it names
// none.
std::string PosixPathOfLogPreference(const std::string& colonPath);
// A Mac OS Roman text of the file in UTF-8 (as it is when it cannot be converted).
std::string PreferenceTextUTF8(const std::string& roman);
