// Fuzz target: the shared preference file "VELKpref" of arbitrary bytes (of any length), loaded
// as a run loads it, its unit index worked out, and saved again; the saved file must have the
// layout's size whatever was read.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFolder();
  FuzzWriteFile("VELKpref", data, size);
  ImageInfo info;
  std::memset(&info, 0, sizeof info);
  const int16_t loaded = _LoadRunPreferences(&info);
  (void)loaded;
  _ApplyUnitDefaults(&info);
  const int16_t unit = RunUnitIndex(&info);
  if (unit < 0 || unit > 10) std::abort();
  for (int32_t i = -1; i <= kStringPrefCount; ++i) {
    const char* s = GetCStrPref(&info, i);
    if (s && std::strlen(s) > 513) std::abort();
  }
  const OSErr saved = _SaveRunPreferences(&info, loaded);
  struct stat st;
  if (saved == noErr && (stat((FuzzFolder() + "/VELKpref").c_str(), &st) != 0 ||
                         st.st_size != kPrefFileSize))
    std::abort();
  return 0;
}
