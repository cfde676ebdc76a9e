// Documents over plain pictures and the runs every host makes on them: the host driver's document
// made over a picture's own pixels (or over rows the host keeps elsewhere), one run of a plug-in
// on it, the selection blend, the checks of further pages, and the whole run a host's caller asks
// for by a plug-in's name: its settings checked and handed over, the picture checked, the run, the
// figures it recorded and the blend under the mask.
//
// Every run of a plug-in by a host is RunDocumentOverPicture: the document is made over the
// picture, given its filter rectangle and mask, run, and released, in one place. Relies on the
// host driver and descriptors, plugins.h, settings.h and sentences.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "hostkit/picture.h"
#include "hostkit/sentences.h"
#include "hostkit/settings.h"

// ---- documents over pictures ----------------------------------------------------------------
// The filter interface's image mode for a picture (its colour model and bits), or -1.
int16_t DocumentModeOf(const Picture& image);
// Makes a host document whose pixels are the picture's own (the filter works on them in place).
// 0, or -50 for a picture the filter interface has no mode for or with a side above 32767.
// Release it with ReleaseDocumentOverPicture, which leaves the picture's pixels alone.
OSErr DocumentOverPicture(Picture* image, HostDocument* doc);
void ReleaseDocumentOverPicture(HostDocument* doc);

// ---- one run --------------------------------------------------------------------------------
// What a run over a picture is given beside the plug-in and its options.
struct PictureRun {
  const Rect* rect;           // the filter rectangle (top, left, bottom, right); null: the whole picture
  const uint8_t* mask;        // the selection, width x height bytes (255 selected); null: none
  bool lendMask;              // hand `mask` itself to the run (a mapping too large to copy; only
                              // read) instead of a copy of it
  const HostRowSource* rows;  // rows the host fetches and stores in place of the picture's pixels
                              // (which it then need not hold); null: the picture's pixels
};

// Runs the plug-in once over a document of the picture: made over its pixels (or with `rows`),
// given the rectangle and the mask, run with the options, and released. The picture's pixels hold
// the filter's result afterwards (no blend under the mask: see RunFilterOnPicture). Returns the
// run's result, -50 for a picture the interface has no document for, or -108 when the mask's copy
// cannot be had.
OSErr RunDocumentOverPicture(HostPlugin* plugin, const HostRunOptions* options, const PictureRun* run,
                             Picture* picture);

// ---- the selection blend --------------------------------------------------------------------
// Blends the filtered picture with the original under an 8-bit mask (255 takes the filtered
// sample, 0 keeps the original, between them a proportional mix rounded to the nearest).
void BlendUnderMask(const Picture& original, const std::vector<uint8_t>& mask, Picture* filtered);
// The same blend over `pixels` pixels of `planes` samples of `bits` bits, one mask byte a pixel.
void BlendSamplesUnderMask(int16_t bits, int planes, const uint8_t* original, const uint8_t* mask, uint8_t* filtered,
                           size_t pixels);

// Runs the plug-in on one picture (one page of a file), in place: RunDocumentOverPicture with the
// selection `mask` (one byte a pixel, 255 selected; empty for none) and the filter rectangle
// (null for the whole picture), then the blend under the mask. The picture keeps its file values
// beside it, so whatever the filter leaves alone is written back as it came. Returns the run's
// result (-50 for a picture the interface has no mode for or a mask of another size, -108 when
// memory fails).
OSErr RunFilterOnPicture(HostPlugin* plugin, const HostRunOptions* options, const std::vector<uint8_t>& mask,
                         const Rect* rect, Picture* picture);

// ---- further pages --------------------------------------------------------------------------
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

// ---- a filter run by name, with settings and figures ----------------------------------------
// What a host's caller asks for.
struct FilterRunRequest {
  std::string library;     // the plug-in's shared library (FindPlugin)
  std::string name;        // the plug-in as the caller named it, for the sentences about settings
  std::string prefs;       // the preferences folder (made when missing); empty: DefaultPrefsFolder()
  const std::vector<uint8_t>* mask;  // width x height selection bytes (255 selected), or null
  const int32_t* rect;     // x, y, width, height of the rectangle to filter, or null for all
  const std::vector<FilterSettingText>* settings;  // the filter's settings, or null for none
};

// What the run was and recorded.
struct FilterRunReport {
  int16_t operationCode;  // the plug-in's operation code; -1 when it was not loaded
  bool recorded;          // the run recorded figures (a frequency filter's run)
  FilterFigures figures;  // then: its least, greatest and mean result, the correlation peak
};

// Runs the plug-in of the library on the picture in place, under the process-wide lock with the
// plug-in from the cache of loaded plug-ins (plugins.h): its settings checked as the host
// program checks `--set` (a bad value: kHostBadArgument, an unknown name: kHostUnknownSetting,
// each with the host program's sentence), the picture, mask and rectangle checked (bad:
// kHostBadArgument), the run, and the blend under the mask. A failed run is kHostFailed with
// DescribeFilterResult's sentence. *report (may be null) receives the operation code and what
// the run recorded (the figures are of the filter's result before the blend under a mask).
HostOutcome RunFilterWithSettings(const FilterRunRequest* request, Picture* picture, FilterRunReport* report);
// The same for a caller that already holds HostProcessLock() (to keep it across the run and what
// follows it, as a store and its check).
HostOutcome RunFilterWithSettingsHeld(const FilterRunRequest* request, Picture* picture, FilterRunReport* report);
