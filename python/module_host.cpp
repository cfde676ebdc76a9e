// The Python module's conventions beside the host layer: its plug-in folders, its default
// preferences folder, a run by the caller's name for a filter, and the two-dimensional transforms
// over a transform image the module's image store keeps in memory.
//
// The module's image store works in a private folder of its own (made under $TMPDIR for each
// transform and removed after it), so that a transform never makes or deletes a file in the
// user's preferences folder.
#include "module_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "fft/image_ft.h"
#include "hostkit/plugins.h"
#include "hostkit/second_image.h"
#include "imagestore/named_image.h"
#include "platform/files.h"

namespace {

std::string DirOf(const std::string& p) {
  const size_t slash = p.rfind('/');
  // Gives "/a" for "/a/b.so", "/" for "/b.so" and "." for a bare "b.so", so the result is never
  // empty and callers can append "/..." to it.
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

// The folder the module's own shared library lies in, resolved once: the library does not move
// while it is loaded.
std::string ResolveModuleFolder() {
  Dl_info info;
  // The function passes its own address, so dladdr reports the library that contains this code and
  // not the program that loaded it.
  if (dladdr(reinterpret_cast<void*>(&ResolveModuleFolder), &info) == 0 || !info.dli_fname) return ".";
  char resolved[4096];
  // Symbolic links are resolved first, because the "../" folders built on this path must count
  // from where the library really lies.
  if (::realpath(info.dli_fname, resolved)) return DirOf(resolved);
  return DirOf(info.dli_fname);
}

const std::string& ModuleFolder() {
  static const std::string folder = ResolveModuleFolder();
  return folder;
}

// Makes a private folder for the image store and points the store at it; empty on failure.
std::string UseScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the six X characters in place, hence the
  // writable, null-terminated copy below.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/maskkit-python-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!::mkdtemp(buffer.data())) return std::string();
  // This setting is process-wide, so the caller must hold HostProcessLock() and set the folder
  // back before releasing it.
  PlatformSetPreferencesFolder(buffer.data());
  return buffer.data();
}

}  // namespace

std::string ModuleDefaultPrefs() {
  // Without the lock, a transform on another thread could have its scratch folder in force here,
  // and that path would be returned. The mutex is not recursive, so no caller may already hold it.
  std::lock_guard<std::mutex> hold(HostProcessLock());
  PlatformSetPreferencesFolder(nullptr);
  return PlatformPreferencesFolderPath();
}

std::string ModulePrefs(const std::string& prefs) { return prefs.empty() ? ModuleDefaultPrefs() : prefs; }

std::vector<std::string> ModulePluginFolders() {
  const std::string here = ModuleFolder();
  std::vector<std::string> folders = {here + "/../plugins", here + "/../../maskkit/plugins"};
  for (const std::string& f : PluginFolders("", "")) folders.push_back(f);
  return folders;
}

std::vector<std::string> ModulePluginNames() { return PluginNamesIn(ModulePluginFolders()); }

std::string ModuleProgram() {
  auto runnable = [](const std::string& p) { return !p.empty() && ::access(p.c_str(), X_OK) == 0; };
  // A value that is set is final: if it cannot be run the result is empty, with no search of the
  // other places.
  if (const char* given = std::getenv("MASKKIT_PROGRAM")) return runnable(given) ? given : std::string();
  const std::string here = ModuleFolder();
  for (const std::string& p : {here + "/../bin/maskkit", here + "/../../../bin/maskkit"})
    if (runnable(p)) return p;
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  // Walks the colon-separated list and skips empty entries: "/a::/b" tries "/a" at 0, skips the
  // empty piece at 3, tries "/b" at 4 and stops there, as no colon follows.
  for (size_t start = 0; start <= list.size();) {
    const size_t colon = list.find(':', start);
    const std::string folder = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!folder.empty() && runnable(folder + "/maskkit")) return folder + "/maskkit";
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::string();
}

HostOutcome ModuleRunFilter(const std::string& filter, const std::string& prefs, const std::vector<uint8_t>* mask,
                            const int32_t* rect, const std::vector<FilterSettingText>* settings, Picture* picture,
                            FilterRunReport* report) {
  *report = FilterRunReport{-1, false, FilterFigures{0, 0, 0, false, 0, 0, 0}};
  // The report is reset before this search, so a filter that is not found leaves -1 in it and not
  // an earlier run's figures.
  const std::string library = FindPlugin(filter, ModulePluginFolders());
  if (library.empty()) return HostBadArgument("no plug-in '" + filter + "' found (see maskkit.plugins())");
  const FilterRunRequest request{library, filter, ModulePrefs(prefs), mask, rect, settings};
  return RunFilterWithSettings(&request, picture, report);
}

HostOutcome ModuleStore(const std::string& prefs, Picture* picture) {
  const std::string library = FindPlugin("store", ModulePluginFolders());
  if (library.empty()) return HostBadArgument("no plug-in 'store' found (see maskkit.plugins())");
  const std::string folder = ModulePrefs(prefs);
  // Copied before the run, which receives the caller's picture by pointer, so that the check
  // compares the files with what was handed in.
  const Picture given = *picture;
  const FilterRunRequest request{library, "store", folder, nullptr, nullptr, nullptr};
  FilterRunReport report{};
  // Taken only after ModulePrefs, which locks the same mutex when prefs is empty. The two calls
  // below are the Held forms because the lock is already ours.
  std::lock_guard<std::mutex> hold(HostProcessLock());
  const HostOutcome run = RunFilterWithSettingsHeld(&request, picture, &report);
  if (run.kind != kHostDone) return run;
  return CheckStoredSecondImageHeld(folder, given);
}

HostOutcome ModuleTransformPixels(const float* src, float* dst, int32_t height, int32_t width,
                                  bool inverse) {
  // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64 and
  // is refused.
  auto side = [](int32_t n) { return n >= 64 && n <= 16384 && (n & (n - 1)) == 0; };
  if (!side(width) || !side(height))
    return HostBadArgument("the plain-memory transforms need both sides powers of two from 64 to 16384");
  std::lock_guard<std::mutex> hold(HostProcessLock());
  // Width goes before height here, the reverse of this function's own parameters, and the last
  // argument is 1 for forward.
  const OSErr err = _FFTPixelsFT(src, dst, width, height, inverse ? 0 : 1);
  if (err != noErr) return HostFailed(err, DescribeResult(err, 0));
  return HostDone();
}

HostOutcome ModuleTransform2D(float* data, int32_t height, int32_t width, bool inverse, bool useDouble) {
  auto powerOfTwo = [](int32_t n) { return n >= 8 && n <= 16384 && (n & (n - 1)) == 0; };
  if (!powerOfTwo(width) || !powerOfTwo(height))
    return HostBadArgument("the transforms need both sides powers of two from 8 to 16384 (got " +
                           std::to_string(height) + "x" + std::to_string(width) + ")");
  std::lock_guard<std::mutex> hold(HostProcessLock());
  const std::string scratch = UseScratchFolder();
  if (scratch.empty()) return HostFailed(dirNFErr, "no folder for the transform's working image");
  // A Pascal string: the first byte, 0x0d, is the length of the 13 characters after it.
  static const unsigned char kName[] = "\x0dPythonFTImage";
  NamedImage* image = nullptr;
  // Each pixel takes 8 bytes, two 4-byte floats. The casts lose nothing, since the check above
  // keeps both sides within 16384.
  OSErr err = MakeNamedImage(kName, false, int16_t(width), int16_t(height), 8, &image);
  const int32_t rowBytes = 8 * width;
  if (err == noErr) {
    // A row is 2 * width floats, so at width 8 row 3 starts at float 48. The first error ends the
    // loop and skips the later stages.
    for (int32_t y = 0; y < height && err == noErr; ++y)
      err = PutLine(image, 0, y, rowBytes, data + size_t(y) * size_t(2 * width));
  }
  if (err == noErr) {
    err = inverse ? InverseFT(image, 0, useDouble ? 1 : 0, nullptr, 0, 1, 1)
                  : ForwardFT(image, 0, useDouble ? 1 : 0, nullptr, 0, 1, 1);
  }
  if (err == noErr) {
    // Results are copied back only after the transform has succeeded; an error part way through
    // leaves the earlier rows already replaced.
    for (int32_t y = 0; y < height && err == noErr; ++y)
      err = GetLine(image, 0, y, rowBytes, data + size_t(y) * size_t(2 * width));
  }
  // Runs after failures too, and in this order: the image is released while the store still points
  // at the scratch folder, then the default folder is restored, then the folder is removed, which
  // rmdir does only if it is empty.
  if (image) TossNamedImage(kName, image);
  PlatformSetPreferencesFolder(nullptr);
  ::rmdir(scratch.c_str());
  if (err != noErr) return HostFailed(err, DescribeResult(err, 0));
  return HostDone();
}
