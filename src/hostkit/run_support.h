// What the host program needs around the host driver: the image modes of pictures, documents
// made from pictures and back, the selection blend, plug-in look-up, the preference file's
// fields, and the messages for the result codes a user can meet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "hostkit/picture.h"

// The filter interface's image mode for a picture (its colour model and bits), or -1.
int16_t DocumentModeOf(const Picture& image);
// A short description such as "RGB, 16 bits, 1 extra plane".
std::string DescribePicture(const Picture& image);
// Names of the modes a plug-in declares, e.g. "grey 8/16/32, RGB 8/16/32, CMYK 8/16".
std::string DescribeModes(uint32_t supportedModes);

// Makes a host document whose pixels are the picture's own (the filter works on them in place).
// 0, or -50 for a picture the filter interface has no mode for. Release it with
// ReleaseDocumentOverPicture, which leaves the picture's pixels alone.
OSErr DocumentOverPicture(Picture* image, HostDocument* doc);
void ReleaseDocumentOverPicture(HostDocument* doc);
// Blends the filtered picture with the original under an 8-bit mask (255 takes the filtered
// sample, 0 keeps the original, between them a proportional mix rounded to the nearest).
void BlendUnderMask(const Picture& original, const std::vector<uint8_t>& mask, Picture* filtered);
// The same blend over `pixels` pixels of `planes` samples of `bits` bits, one mask byte a pixel.
void BlendSamplesUnderMask(int16_t bits, int planes, const uint8_t* original, const uint8_t* mask, uint8_t* filtered,
                           size_t pixels);

// Runs the plug-in on one picture (one page of a file), in place: a document over its pixels,
// the selection `mask` (one byte a pixel, 255 selected; empty for none) and the filter rectangle
// (null for the whole picture), the run, and the blend under the mask. The picture keeps its
// file values beside it, so whatever the filter leaves alone is written back as it came.
// Returns the run's result (-50 for a picture the interface has no mode for or a mask of
// another size, -108 when memory fails).
OSErr RunFilterOnPicture(HostPlugin* plugin, const HostRunOptions* options, const std::vector<uint8_t>& mask,
                         const Rect* rect, Picture* picture);
// Checks the pages after the first of a multi-page file before anything runs: each must be a
// kind the plug-in takes and, when a mask or rectangle was made for the first page, of the first
// page's size. Empty when all can run; otherwise the one line to refuse the file with.
std::string RefuseFurtherPage(const PluginProperties* properties, const Picture& first, const Picture& page,
                              size_t index, size_t count, bool sizeMatters, const std::string& input);
template <typename Page>
std::string RefuseFurtherPages(const PluginProperties* properties, const std::vector<Page>& pages,
                               bool sizeMatters, const std::string& input) {
  for (size_t p = 1; p < pages.size(); ++p) {
    std::string refusal = RefuseFurtherPage(properties, pages[0], pages[p], p, pages.size(), sizeMatters, input);
    if (!refusal.empty()) return refusal;
  }
  return std::string();
}

// The preferences folder every host uses unless told otherwise (it holds the stored second image):
// $XDG_CONFIG_HOME/maskkit/Preferences, or ~/.config/maskkit/Preferences when that is unset.
std::string DefaultPrefsFolder();

// Folders searched for plug-ins by name, in order.
std::vector<std::string> PluginFolders(const std::string& programPath, const std::string& option);
// The shared library a plug-in argument names: a path as given, or NAME.so in the folders.
// Empty when none is found.
std::string FindPlugin(const std::string& argument, const std::vector<std::string>& folders);

// A sentence for a result code of a run of the family member operationCode, in the user's terms:
// -43 "no second image is stored" (discard: "nothing was stored"), -39 "... is damaged", -54
// "... permission denied", -1302 a non-file of that name, -34 a full disk, and so on.
std::string DescribeResult(OSErr code, int16_t operationCode);

// ---- the preference file ---------------------------------------------------------------------
constexpr int32_t kPrefFileSize = 53248;
constexpr int32_t kPrefStringCount = 48;
constexpr int32_t kPrefRecordSize = 1024;
constexpr int32_t kPrefStringMax = 514;  // terminator included

struct PreferenceFile {
  bool exists = false;
  std::vector<uint8_t> block;        // the 4096-byte preference block
  std::vector<std::string> strings;  // the 48 string preferences (Mac OS Roman)
};

// Reads "VELKpref" of the folder: only its first 53248 bytes (missing or short parts stay
// cleared).
PreferenceFile ReadPreferenceFile(const std::string& folder);
// Writes it back in its layout (53248 bytes). false with a reason on failure.
bool WritePreferenceFile(const std::string& folder, const PreferenceFile& prefs, std::string* why);
// The unit index and pixel size the pass uses (6 and 1/72 when unset); the unit index is NaN
// when the file holds NaN there (no unit is set then).
float PrefUnitIndex(const PreferenceFile& prefs);
float PrefPixelSize(const PreferenceFile& prefs);
