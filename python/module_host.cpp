// The Python module's host: plug-in look-up and the cache of loaded plug-ins, one filter run over
// a picture through the host driver, the second image read through the module's own image
// store, and the two-dimensional transforms over a transform image the image store keeps in
// memory. Everything runs under one process-wide lock (module_host.h says why).
//
// The module's image store works in a private folder of its own (made under $TMPDIR for each
// transform and removed after it) or, while it reads the second image, in the given preferences
// folder, so that a transform never makes or deletes a file in the user's preferences folder.
#include "module_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "fft/image_ft.h"
#include "hostkit/filter_settings.h"
#include "host/host_driver.h"
#include "imagestore/named_image.h"
#include "platform/files.h"
#include "hostkit/run_support.h"

namespace {

std::mutex gLock;                                 // one call at a time (module_host.h)
std::map<std::string, HostPlugin>* gPlugins;      // loaded plug-ins by library path, kept

ModuleOutcome Done() { return ModuleOutcome{kModuleDone, 0, std::string()}; }
ModuleOutcome BadArgument(const std::string& message) {
  return ModuleOutcome{kModuleBadArgument, paramErr, message};
}
ModuleOutcome Failed(OSErr code, const std::string& message) {
  return ModuleOutcome{kModuleFailed, code, message};
}

std::string DirOf(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

// The folder the module's own shared library lies in.
std::string ModuleFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || !info.dli_fname) return ".";
  char resolved[4096];
  if (::realpath(info.dli_fname, resolved)) return DirOf(resolved);
  return DirOf(info.dli_fname);
}

// Makes a private folder for the image store and points the store at it; empty on failure.
std::string UseScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/maskkit-python-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!::mkdtemp(buffer.data())) return std::string();
  PlatformSetPreferencesFolder(buffer.data());
  return buffer.data();
}

// The loaded plug-in of a library path (loaded now if it is not yet).
OSErr PluginFor(const std::string& path, HostPlugin** plugin) {
  if (!gPlugins) gPlugins = new std::map<std::string, HostPlugin>();
  auto found = gPlugins->find(path);
  if (found != gPlugins->end()) {
    *plugin = &found->second;
    return noErr;
  }
  HostPlugin loaded{};
  const OSErr err = HostLoadPlugin(path.c_str(), &loaded);
  if (err != noErr) return err;
  *plugin = &(*gPlugins)[path];
  **plugin = loaded;
  return noErr;
}

}  // namespace

std::string ModuleDefaultPrefs() {
  std::lock_guard<std::mutex> hold(gLock);
  PlatformSetPreferencesFolder(nullptr);
  return PlatformPreferencesFolderPath();
}

std::vector<std::string> ModulePluginFolders() {
  const std::string here = ModuleFolder();
  std::vector<std::string> folders = {here + "/../plugins", here + "/../../maskkit/plugins"};
  for (const std::string& f : PluginFolders("", "")) folders.push_back(f);
  return folders;
}

std::vector<std::string> ModulePluginNames() {
  std::vector<std::string> names;
  for (const std::string& folder : ModulePluginFolders()) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0) {
        const std::string name = n.substr(0, n.size() - 3);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ModuleOutcome ModuleRunFilter(const ModuleRun* run, Picture* picture, int16_t* operationCode,
                              ModuleFigures* figures) {
  *operationCode = -1;
  if (figures) *figures = ModuleFigures{false, FilterFigures{0, 0, 0, false, 0, 0, 0}};
  const std::string path = FindPlugin(run->filter, ModulePluginFolders());
  if (path.empty()) return BadArgument("no plug-in '" + run->filter + "' found (see maskkit.plugins())");
  const std::string prefs = run->prefs.empty() ? ModuleDefaultPrefs() : run->prefs;

  std::lock_guard<std::mutex> hold(gLock);
  HostPlugin* plugin = nullptr;
  const OSErr loadErr = PluginFor(path, &plugin);
  if (loadErr != noErr)
    return Failed(loadErr, "cannot load the plug-in " + path + ": " + HostLoadError());
  *operationCode = plugin->properties->operationCode;

  // The settings go to the run as the host program's --set does: checked against the table,
  // then played back silently through the host's scripting, which also receives the figures.
  HostScripting scripting;
  std::string settingsWhy;
  const std::vector<FilterSettingText> none;
  const FilterSettingsFault fault = CheckFilterSettings(
      *operationCode, run->filter, run->settings ? *run->settings : none, &scripting, &settingsWhy);
  struct FreeScripting {
    HostScripting* scripting;
    ~FreeScripting() { HostFreeScripting(scripting); }
  } freeScripting{&scripting};
  if (fault == kSettingsUnknownName)
    return ModuleOutcome{kModuleUnknownSetting, paramErr, settingsWhy};
  if (fault == kSettingsBadValue) return BadArgument(settingsWhy);
  if (fault != kSettingsAccepted) return Failed(memFullErr, settingsWhy);

  HostDocument doc{};
  if (DocumentOverPicture(picture, &doc) != noErr)
    return BadArgument(DescribePicture(*picture) + " images are not supported");
  struct Release {
    HostDocument* doc;
    ~Release() { ReleaseDocumentOverPicture(doc); }
  } release{&doc};
  if (!HostAcceptsDocument(plugin->properties, &doc))
    return BadArgument(std::string(plugin->properties->name) + " does not accept " +
                       DescribePicture(*picture) + " images (it accepts " +
                       DescribeModes(plugin->properties->supportedModes) + ")");
  if (run->mask) {
    if (run->mask->size() != size_t(picture->width) * size_t(picture->height))
      return BadArgument("the mask must be as large as the image");
    if (HostAddDocumentMask(&doc) != noErr) return Failed(memFullErr, "out of memory");
    std::memcpy(doc.mask, run->mask->data(), run->mask->size());
  }
  if (run->haveRect) {
    const int32_t* r = run->rect;
    if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0)
      return BadArgument("bad rectangle (want x, y, width, height with a positive width and height)");
    if (int64_t(r[0]) + r[2] > picture->width || int64_t(r[1]) + r[3] > picture->height)
      return BadArgument("the rectangle lies outside the " + std::to_string(picture->width) + "x" +
                         std::to_string(picture->height) + " image");
    doc.filterRect = Rect{int16_t(r[1]), int16_t(r[0]), int16_t(r[1] + r[3]), int16_t(r[0] + r[2])};
  }

  Picture original;  // the picture before filtering, for the blend under a mask
  if (run->mask) original = *picture;
  ::mkdir(prefs.c_str(), 0755);  // the plug-in makes deeper folders itself
  HostRunOptions options = HostDefaultRunOptions();
  options.preferencesFolder = prefs.c_str();
  if (FilterHasSettings(*operationCode)) options.scripting = &scripting;
  HostRunLog log{};
  const OSErr result = HostRunFilter(plugin, &doc, &options, &log);
  HostFreeRunLog(&log);
  if (result != noErr) return Failed(result, DescribeFilterResult(result, *operationCode));
  if (figures) figures->recorded = ReadFilterFigures(*operationCode, &scripting, &figures->figures);
  if (run->mask) BlendUnderMask(original, *run->mask, picture);
  return Done();
}

ModuleOutcome ModuleReadSecond(const std::string& prefs, int bits, Picture* picture,
                               bool* present) {
  *present = false;
  *picture = Picture();
  const std::string folder = prefs.empty() ? ModuleDefaultPrefs() : prefs;
  std::lock_guard<std::mutex> hold(gLock);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Done();
  PlatformSetPreferencesFolder(folder.c_str());
  NamedImage* image = nullptr;
  // The second image's own opens: an interrupted store settled first, the header checked.
  const OSErr err = bits == 16 ? OpenImage2Dup16(&image) : OpenImage2(&image);
  if (err != noErr) {
    if (image) TossNamedImage(image->name, image);  // a record without a file: freed only
    PlatformSetPreferencesFolder(nullptr);
    if (err == fnfErr) return Done();
    return Failed(err, DescribeResult(err, 0));
  }
  ImageData dims;
  GetImageData(image, &dims);
  const int bytes = bits / 8;
  const int channels = dims.depth / bytes;
  ModuleOutcome outcome = Done();
  if (channels < 1 || dims.depth % bytes != 0 || dims.width < 1 || dims.height < 1) {
    outcome = Failed(kNamedImageCorrupt, DescribeResult(kNamedImageCorrupt, 0));
  } else {
    picture->width = dims.width;
    picture->height = dims.height;
    picture->bits = int16_t(bits);
    picture->colourPlanes = int16_t(channels);
    picture->mode = channels == 1 ? kImageGrey : channels == 3 ? kImageRGB : kImageMultichannel;
    picture->pixels.resize(picture->RowBytes() * size_t(dims.height));
    const int32_t rowBytes = int32_t(picture->RowBytes());
    for (int32_t y = 0; y < dims.height; ++y)
      GetLine(image, 0, y, rowBytes, picture->pixels.data() + size_t(y) * size_t(rowBytes));
    *present = true;
  }
  CloseNamedImage(image);  // read only: nothing is written back
  PlatformSetPreferencesFolder(nullptr);
  return outcome;
}

ModuleOutcome ModuleCheckStored(const std::string& prefs, const Picture& picture) {
  const std::string folder = prefs.empty() ? ModuleDefaultPrefs() : prefs;
  Picture stored;
  bool present = false;
  const ModuleOutcome read = ModuleReadSecond(folder, picture.bits, &stored, &present);
  bool same = read.kind == kModuleDone && present && stored.width == picture.width &&
              stored.height == picture.height && stored.colourPlanes == picture.colourPlanes;
  const size_t bytes = size_t(picture.bits / 8);
  const size_t colours = size_t(picture.colourPlanes), planes = size_t(picture.Planes());
  const size_t pixels = size_t(picture.width) * size_t(picture.height);
  const uint16_t white = picture.bits == 8 ? 255 : 32768;
  for (size_t p = 0; same && p < pixels; ++p) {
    auto sample = [&](const Picture& im, size_t index) -> uint16_t {
      if (bytes == 1) return im.pixels[index];
      uint16_t v;
      std::memcpy(&v, im.pixels.data() + 2 * index, 2);
      return v;
    };
    const bool transparent = planes > colours && sample(picture, p * planes + colours) == 0;
    for (size_t c = 0; same && c < colours; ++c) {
      const uint16_t want = transparent ? white : sample(picture, p * planes + c);
      same = sample(stored, p * colours + c) == want;
    }
  }
  if (same) return Done();
  return Failed(ioErr, "the second image could not be stored in " + folder +
                           " (its file is missing or differs from the image)");
}

ModuleOutcome ModuleTransform2D(float* data, int32_t height, int32_t width, bool inverse,
                                bool useDouble) {
  auto powerOfTwo = [](int32_t n) { return n >= 8 && n <= 16384 && (n & (n - 1)) == 0; };
  if (!powerOfTwo(width) || !powerOfTwo(height))
    return BadArgument("the transforms need both sides powers of two from 8 to 16384 (got " +
                       std::to_string(height) + "x" + std::to_string(width) + ")");
  std::lock_guard<std::mutex> hold(gLock);
  const std::string scratch = UseScratchFolder();
  if (scratch.empty()) return Failed(dirNFErr, "no folder for the transform's working image");
  static const unsigned char kName[] = "\x0dPythonFTImage";
  NamedImage* image = nullptr;
  OSErr err = MakeNamedImage(kName, false, int16_t(width), int16_t(height), 8, &image);
  const int32_t rowBytes = 8 * width;
  if (err == noErr) {
    for (int32_t y = 0; y < height && err == noErr; ++y)
      err = PutLine(image, 0, y, rowBytes, data + size_t(y) * size_t(2 * width));
  }
  if (err == noErr) {
    err = inverse ? InverseFT(image, 0, useDouble ? 1 : 0, nullptr, 0, 1, 1)
                  : ForwardFT(image, 0, useDouble ? 1 : 0, nullptr, 0, 1, 1);
  }
  if (err == noErr) {
    for (int32_t y = 0; y < height && err == noErr; ++y)
      err = GetLine(image, 0, y, rowBytes, data + size_t(y) * size_t(2 * width));
  }
  if (image) TossNamedImage(kName, image);
  PlatformSetPreferencesFolder(nullptr);
  ::rmdir(scratch.c_str());
  if (err != noErr) return Failed(err, DescribeResult(err, 0));
  return Done();
}
