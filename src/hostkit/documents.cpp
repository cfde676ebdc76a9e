// Documents over pictures, the one run of a plug-in over a picture, the selection blend, the
// checks of further pages, and a run by name with settings and figures. Relies on the host
// driver, the cache and lock of plugins.h, settings.h and sentences.h.
#include "hostkit/documents.h"

#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <mutex>

#include "hostkit/plugins.h"
#include "hostkit/preferences.h"

// Grey and RGB have modes at 8, 16 and 32 bits. CMYK, Lab and multichannel have them at 8 and 16
// only, so a 32-bit picture of those kinds gives -1, as does an unlisted colour model. Callers
// test for a negative result.
int16_t DocumentModeOf(const Picture& im) {
  const int b = im.bits;
  switch (im.mode) {
    case kImageGrey: return b == 8 ? plugInModeGrayScale : b == 16 ? plugInModeGray16 : plugInModeGray32;
    case kImageRGB: return b == 8 ? plugInModeRGBColor : b == 16 ? plugInModeRGB48 : plugInModeRGB96;
    case kImageCMYK: return b == 8 ? plugInModeCMYKColor : b == 16 ? plugInModeCMYK64 : -1;
    case kImageLab: return b == 8 ? plugInModeLabColor : b == 16 ? plugInModeLab48 : -1;
    case kImageMultichannel: return b == 8 ? plugInModeMultichannel : b == 16 ? plugInModeDeepMultichannel : -1;
    default: return -1;
  }
}

// The record is cleared before anything can fail, so it can be released even after an error. The
// cleared fields also carry meaning: no mask means no selection, and an all-zero filterRect means
// the whole document.
OSErr DocumentOverPicture(Picture* im, HostDocument* doc) {
  std::memset(doc, 0, sizeof(HostDocument));
  const int16_t mode = DocumentModeOf(*im);
  // The document keeps its sides as int16_t, so larger ones are refused before the casts below
  // could cut them short.
  if (mode < 0 || im->width > 32767 || im->height > 32767) return paramErr;
  doc->imageMode = mode;
  doc->depth = im->bits;
  doc->planes = int16_t(im->Planes());
  doc->width = int16_t(im->width);
  doc->height = int16_t(im->height);
  doc->rowBytes = int32_t(im->RowBytes());
  doc->pixels = im->pixels.data();
  return noErr;
}

void ReleaseDocumentOverPicture(HostDocument* doc) {
  doc->pixels = nullptr;  // the picture's; HostFreeDocument frees only the mask then
  HostFreeDocument(doc);
}

// Works in place: filtered is both an input and the result, while original must be a separate copy
// taken before the run. Samples are interleaved, so one mask byte weights all planes of its pixel,
// extra planes included.
void BlendSamplesUnderMask(int16_t bits, int planes, const uint8_t* original, const uint8_t* mask, uint8_t* filtered,
                           size_t pixels) {
  for (size_t p = 0; p < pixels; ++p) {
    const uint32_t m = mask[p];
    // Full selection keeps the filtered samples bit for bit, with no arithmetic on them.
    if (m == 255) continue;
    for (int s = 0; s < planes; ++s) {
      const size_t i = p * size_t(planes) + size_t(s);
      if (bits == 8) {
        const int a = original[i], b = filtered[i];
        // The weights sum to 255, and adding 127 before the division rounds to the nearest. With a
        // = 10, b = 20 and m = 128 the sum is 1270 + 2560 + 127 = 3957, which gives 15.
        filtered[i] = uint8_t((a * int(255 - m) + b * int(m) + 127) / 255);
      } else if (bits == 16) {
        const auto* o = reinterpret_cast<const uint16_t*>(original);
        auto* f = reinterpret_cast<uint16_t*>(filtered);
        // The largest sum, 65535 * 255 + 127, is about 16.7 million and fits 32 bits.
        f[i] = uint16_t((uint32_t(o[i]) * (255 - m) + uint32_t(f[i]) * m + 127) / 255);
      } else {
        const auto* o = reinterpret_cast<const float*>(original);
        auto* f = reinterpret_cast<float*>(filtered);
        // Float samples are mixed without rounding or clamping, so values outside 0..1 keep their
        // range.
        const float w = float(m) / 255.0f;
        f[i] = o[i] * (1.0f - w) + f[i] * w;
      }
    }
  }
}

void BlendUnderMask(const Picture& original, const std::vector<uint8_t>& mask, Picture* filtered) {
  BlendSamplesUnderMask(original.bits, original.Planes(), original.pixels.data(), mask.data(), filtered->pixels.data(),
                        size_t(original.width) * size_t(original.height));
}

// Errors travel in err rather than through early returns, so the release at the end is reached
// whether the document, the mask or the run failed.
OSErr RunDocumentOverPicture(HostPlugin* plugin, const HostRunOptions* options, const PictureRun* run,
                             Picture* picture) {
  HostDocument doc{};
  OSErr err = DocumentOverPicture(picture, &doc);
  if (err == noErr && run->mask) {
    if (run->lendMask) {
      doc.mask = const_cast<uint8_t*>(run->mask);  // only read by the run
    } else {
      err = HostAddDocumentMask(&doc);
      if (err == noErr) std::memcpy(doc.mask, run->mask, size_t(picture->width) * size_t(picture->height));
    }
  }
  if (err == noErr) {
    if (run->rows) {
      // Null pixels are what make the driver use the row source. The geometry and rowBytes still
      // come from the picture, so its size, mode and bits must be right even when it holds no
      // samples.
      doc.pixels = nullptr;
      doc.rows = run->rows;
    }
    if (run->rect) doc.filterRect = *run->rect;
    HostRunLog log{};
    err = HostRunFilter(plugin, &doc, options, &log);
    // Written only for a nonzero code, so the caller sets it to noErr beforehand, and a later run
    // without a report leaves an earlier code standing.
    if (options->logResult && log.logResult != noErr) *options->logResult = log.logResult;
    HostFreeRunLog(&log);
    doc.rows = nullptr;
  }
  if (run->mask && run->lendMask) doc.mask = nullptr;  // the host's, not the driver's to free
  ReleaseDocumentOverPicture(&doc);
  return err;
}

OSErr RunFilterOnPicture(HostPlugin* plugin, const HostRunOptions* options, const std::vector<uint8_t>& mask,
                         const Rect* rect, Picture* picture) {
  std::vector<uint8_t> original;  // the samples before filtering, for the blend under the mask
  if (!mask.empty()) {
    // The blend reads one mask byte for each pixel, so the size must match exactly before anything
    // is copied or run.
    if (mask.size() != size_t(picture->width) * size_t(picture->height)) return paramErr;
    try {
      original = picture->pixels;
    } catch (const std::exception&) {
      return memFullErr;
    }
  }
  const PictureRun run{rect, mask.empty() ? nullptr : mask.data(), false, nullptr};
  const OSErr err = RunDocumentOverPicture(plugin, options, &run, picture);
  // After a failed run there is no blend, and the picture is not restored from the copy.
  if (err == noErr && !mask.empty())  // the filter worked in place
    BlendSamplesUnderMask(picture->bits, picture->Planes(), original.data(), mask.data(), picture->pixels.data(),
                          mask.size());
  return err;
}

std::string RefuseFurtherPage(const PluginProperties* properties, const Picture& first, const Picture& page,
                              size_t index, size_t count, bool sizeMatters, const std::string& input) {
  // index counts from 0 and the sentence from 1: index 1 of 3 pages reads "page 2 of 3".
  const std::string which = input + ": page " + std::to_string(index + 1) + " of " + std::to_string(count);
  if (sizeMatters && (page.width != first.width || page.height != first.height))
    return which + " is " + std::to_string(page.width) + "x" + std::to_string(page.height) + ", the first page " +
           std::to_string(first.width) + "x" + std::to_string(first.height) +
           "; a mask or rectangle needs pages of one size";
  // A record without pixels is enough here, since acceptance depends on mode, depth and planes
  // alone.
  HostDocument doc{};
  doc.imageMode = DocumentModeOf(page);
  doc.depth = page.bits;
  doc.planes = int16_t(page.Planes());
  if (doc.imageMode < 0)
    return which + " is " + DescribePicture(page) + "; such images are not supported; nothing was written";
  if (!HostAcceptsDocument(properties, &doc))
    return which + " is " + DescribePicture(page) + ", which " + properties->name + " does not accept (it accepts " +
           DescribeModes(properties->supportedModes) + "); nothing was written";
  return std::string();
}


HostOutcome RunFilterWithSettings(const FilterRunRequest* request, Picture* picture, FilterRunReport* report) {
  // Held until the report is filled. The lock is a plain mutex, so a thread that already owns it
  // must call the Held variant instead of locking twice.
  std::lock_guard<std::mutex> hold(HostProcessLock());
  return RunFilterWithSettingsHeld(request, picture, report);
}

// Every check comes before the run, so a refused request leaves the picture untouched.
HostOutcome RunFilterWithSettingsHeld(const FilterRunRequest* request, Picture* picture, FilterRunReport* report) {
  FilterRunReport ignored;
  // Lets the rest write to the report without null tests. It is reset first, so an early return
  // leaves code -1 and nothing recorded.
  if (!report) report = &ignored;
  *report = FilterRunReport{-1, false, FilterFigures{0, 0, 0, false, 0, 0, 0}};
  const std::string prefs = request->prefs.empty() ? DefaultPrefsFolder() : request->prefs;

  HostPlugin* plugin = nullptr;
  const OSErr loadErr = LoadedPlugin(request->library, &plugin);
  if (loadErr != noErr) return HostFailed(loadErr, "cannot load the plug-in " + request->library + ": " + HostLoadError());
  const int16_t code = plugin->properties->operationCode;
  report->operationCode = code;

  // The settings go to the run as the host program's --set does: checked against the table,
  // then played back silently through the host's scripting, which also receives the figures.
  HostScripting scripting;
  std::string settingsWhy;
  const std::vector<FilterSettingText> none;
  const FilterSettingsFault fault = CheckFilterSettings(code, request->name, request->settings ? *request->settings : none,
                                                        &scripting, &settingsWhy);
  // Frees the scripting on every return below, refusals included, yet only after the run and the
  // reading of the figures, which both use it.
  struct FreeScripting {
    HostScripting* scripting;
    ~FreeScripting() { HostFreeScripting(scripting); }
  } freeScripting{&scripting};
  if (fault == kSettingsUnknownName) return HostOutcome{kHostUnknownSetting, paramErr, settingsWhy};
  if (fault == kSettingsBadValue) return HostBadArgument(settingsWhy);
  if (fault != kSettingsAccepted) return HostFailed(memFullErr, settingsWhy);

  const std::string refusal = PictureRefusal(plugin->properties, *picture);
  if (!refusal.empty()) return HostBadArgument(refusal);
  if (request->mask && request->mask->size() != size_t(picture->width) * size_t(picture->height))
    return HostBadArgument("the mask must be as large as the image");
  Rect rect{};
  if (request->rect) {
    const int32_t* r = request->rect;
    if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0)
      return HostBadArgument("bad rectangle (want x, y, width, height with a positive width and height)");
    // Added in 64 bits because an x near the int32_t limit plus a width would overflow 32 bits and
    // could pass the test.
    if (int64_t(r[0]) + r[2] > picture->width || int64_t(r[1]) + r[3] > picture->height)
      return HostBadArgument("the rectangle lies outside the " + std::to_string(picture->width) + "x" +
                             std::to_string(picture->height) + " image");
    // Turns x, y, width, height into top, left, bottom, right: 10, 20, 100, 50 becomes 20, 10, 70,
    // 110.
    rect = Rect{int16_t(r[1]), int16_t(r[0]), int16_t(r[1] + r[3]), int16_t(r[0] + r[2])};
  }

  ::mkdir(prefs.c_str(), 0755);  // the plug-in makes deeper folders itself
  HostRunOptions options = HostDefaultRunOptions();
  options.preferencesFolder = prefs.c_str();
  if (FilterHasSettings(code)) options.scripting = &scripting;
  const std::vector<uint8_t> noMask;
  const OSErr result = RunFilterOnPicture(plugin, &options, request->mask ? *request->mask : noMask,
                                          request->rect ? &rect : nullptr, picture);
  if (result != noErr) {
    // The failure sentence is given the size of the area filtered, which is the rectangle when
    // there is one.
    const int32_t w = request->rect ? request->rect[2] : picture->width;
    const int32_t h = request->rect ? request->rect[3] : picture->height;
    return HostFailed(result, DescribeFilterResult(result, code, w, h));
  }
  report->recorded = ReadFilterFigures(code, &scripting, &report->figures, picture->bits);
  return HostDone();
}
