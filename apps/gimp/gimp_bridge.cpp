// The GIMP host's GIMP-free rules: filter libraries as procedures, settings as procedure
// parameters, GIMP's samples in and out, and one run with GIMP's progress and cancel. Relies on
// the host layer for the rest.
#include "gimp_bridge.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "hostkit/sentences.h"

namespace {

// What the run's hooks need from the driver's callbacks.
struct RunContext {
  const GimpRunHooks* hooks;
};

void OnProgress(void* context, int32_t done, int32_t total) {
  const auto* run = static_cast<RunContext*>(context);
  if (!run->hooks->progress || total <= 0) return;
  double f = double(done) / double(total);
  run->hooks->progress(run->hooks->context, f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f));
}

uint8_t OnAbortPoll(void* context) {
  const auto* run = static_cast<RunContext*>(context);
  return run->hooks->cancelled ? run->hooks->cancelled(run->hooks->context) : 0;
}

}  // namespace

// ---- filters and procedures -------------------------------------------------------------------

std::string ProcedureNameOf(const std::string& filterName) {
  std::string name = "plug-in-maskkit-";
  for (char c : filterName) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    const bool upper = c >= 'A' && c <= 'Z';
    name += keep ? c : (upper ? char(c - 'A' + 'a') : '-');
  }
  return name;
}

std::vector<GimpFilter> FindGimpFilters(const std::vector<std::string>& folders) {
  std::vector<GimpFilter> found;
  for (const auto& folder : folders) {
    for (const auto& n : PluginLibrariesIn(folder)) {
      const std::string procedure = ProcedureNameOf(n);
      const bool seen = std::any_of(found.begin(), found.end(),
                                    [&](const GimpFilter& f) { return f.procedure == procedure; });
      if (seen) continue;
      const std::string path = folder + "/" + n + ".so";
      HostPlugin plugin{};
      if (HostLoadPlugin(path.c_str(), &plugin) != noErr) continue;
      HostUnloadPlugin(&plugin);
      found.push_back(GimpFilter{n, path, procedure});
    }
  }
  return found;
}

std::string GimpImageTypesOf(uint32_t modes) {
  const bool rgb = (modes & (PlugInModeBit(plugInModeRGBColor) | PlugInModeBit(plugInModeRGB48))) != 0;
  const bool grey = (modes & (PlugInModeBit(plugInModeGrayScale) | PlugInModeBit(plugInModeGray16))) != 0;
  if (rgb && grey) return "RGB*, GRAY*";
  return rgb ? "RGB*" : (grey ? "GRAY*" : "");
}

std::vector<GimpSetting> FilterSettingsOf(const HostPlugin* plugin) {
  return FilterSettingList(plugin && plugin->properties ? plugin->properties->operationCode : int16_t(-1));
}

std::string PrepareGimpSettings(const HostPlugin* plugin, const std::string& filterName,
                                const std::vector<double>& values, HostScripting* scripting) {
  return CheckFilterSettingValues(plugin && plugin->properties ? plugin->properties->operationCode : int16_t(-1),
                                  filterName, values, scripting);
}

// ---- samples ----------------------------------------------------------------------------------

uint16_t GimpToFilter16(uint16_t v) { return From16(v); }

uint16_t FilterToGimp16(uint16_t s) { return To16(s); }

void GimpSamplesToFilter(const void* gimp, int bits, size_t samples, void* filter) {
  if (bits == 8) {
    std::memcpy(filter, gimp, samples);
    return;
  }
  const auto* g = static_cast<const uint16_t*>(gimp);
  auto* f = static_cast<uint16_t*>(filter);
  for (size_t i = 0; i < samples; ++i) f[i] = GimpToFilter16(g[i]);
}

void GimpBandFromFilter(const void* original, const uint8_t* result, int32_t resultRowBytes,
                        const uint8_t* mask, int32_t maskRowBytes, int bits, int32_t planes,
                        int32_t width, int32_t rows, void* out, uint8_t* changed) {
  const size_t rowSamples = size_t(width) * size_t(planes);
  const size_t bytesPerSample = size_t(bits / 8);
  const size_t rowBytes = rowSamples * bytesPerSample;

  // The band as the filter was given it and as it came back, as pictures for the blend.
  Picture given, filtered;
  given.width = filtered.width = width;
  given.height = filtered.height = rows;
  given.bits = filtered.bits = int16_t(bits);
  given.colourPlanes = filtered.colourPlanes = int16_t(planes);
  given.pixels.resize(rowSamples * size_t(rows) * bytesPerSample);
  GimpSamplesToFilter(original, bits, rowSamples * size_t(rows), given.pixels.data());
  filtered.pixels.resize(given.pixels.size());
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(filtered.pixels.data() + size_t(y) * rowBytes, result + size_t(y) * size_t(resultRowBytes),
                rowBytes);
  if (mask) {
    std::vector<uint8_t> bandMask(size_t(width) * size_t(rows));
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(bandMask.data() + size_t(y) * size_t(width), mask + size_t(y) * size_t(maskRowBytes),
                  size_t(width));
    BlendUnderMask(given, bandMask, &filtered);
  }

  const size_t all = rowSamples * size_t(rows);
  if (bits == 8) {
    const auto* o = static_cast<const uint8_t*>(original);
    auto* w = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < all; ++i) {
      w[i] = filtered.pixels[i];  // 8-bit samples are the same in both
      if (changed) changed[i] = w[i] != o[i];
    }
    return;
  }
  const auto* o = static_cast<const uint16_t*>(original);
  const auto* g = reinterpret_cast<const uint16_t*>(given.pixels.data());
  const auto* f = reinterpret_cast<const uint16_t*>(filtered.pixels.data());
  auto* w = static_cast<uint16_t*>(out);
  for (size_t i = 0; i < all; ++i) {
    w[i] = f[i] == g[i] ? o[i] : FilterToGimp16(f[i]);
    if (changed) changed[i] = w[i] != o[i];
  }
}

// ---- a run --------------------------------------------------------------------------------------

OSErr RunGimpFilter(HostPlugin* plugin, Picture* picture, const std::vector<uint8_t>& mask,
                    const Rect& rect, const std::string& prefsFolder, const GimpRunHooks& hooks,
                    HostScripting* scripting) {
  if (!mask.empty() && mask.size() != size_t(picture->width) * size_t(picture->height)) return paramErr;
  RunContext context{&hooks};
  HostRunOptions options = HostDefaultRunOptions();
  options.preferencesFolder = prefsFolder.c_str();
  options.progressHook = OnProgress;
  options.abortHook = OnAbortPoll;
  options.hookContext = &context;
  options.scripting = scripting && scripting->playback ? scripting : nullptr;
  const PictureRun run{&rect, mask.empty() ? nullptr : mask.data(), false, nullptr};
  return RunDocumentOverPicture(plugin, &options, &run, picture);
}

std::string GimpRunMessage(OSErr code, const HostPlugin* plugin) {
  const int16_t operation = plugin && plugin->properties ? plugin->properties->operationCode : 0;
  return DescribeFilterResult(code, operation);
}

bool HostChannelSpeaks(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
