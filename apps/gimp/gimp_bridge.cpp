// The GIMP host's GIMP-free rules: filter libraries as procedures, settings as procedure
// parameters, GIMP's samples in and out, and one run with GIMP's progress and cancel. Relies on
// the host layer for the rest.
#include "gimp_bridge.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry/members.h"

#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "hostkit/sentences.h"

namespace {

// What the run's hooks need from the driver's callbacks.
struct RunContext {
  // Borrowed from RunGimpFilter's caller, so it is valid only while that call runs.
  const GimpRunHooks* hooks;
};

// A total of zero or less is dropped before the division. The fraction is clamped, so a filter
// that counts past its own total still reports at most 1.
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
  // "Edge_Find2" becomes "plug-in-maskkit-edge-find2". The mapping can merge names: "a_b" and
  // "a-b" give the same procedure, which FindGimpFilters has to settle.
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
      // Duplicates are judged by procedure name, not library name, because "Overlay" and "overlay"
      // would claim the same GIMP procedure.
      const bool seen = std::any_of(found.begin(), found.end(),
                                    [&](const GimpFilter& f) { return f.procedure == procedure; });
      if (seen) continue;
      const std::string path = folder + "/" + n + ".so";
      HostPlugin plugin{};
      // Only a library that loads is added to the list the duplicate check reads, so a broken one
      // in an early folder does not hide a working one of the same name in a later folder.
      if (HostLoadPlugin(path.c_str(), &plugin) != noErr) continue;
      // The load was only a test. Init and RunFilter load the library again from the stored path.
      HostUnloadPlugin(&plugin);
      found.push_back(GimpFilter{n, path, procedure});
    }
  }
  return found;
}

std::string GimpImageTypesOf(uint32_t modes) {
  // Either sample depth is enough, since GIMP's type strings tell colour models apart but not
  // depths. When neither model is declared the result is empty and Init registers no procedure.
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
  // The operation code is chosen just as in FilterSettingsOf, so the values are checked against
  // the same list of settings the caller filled them from.
  return CheckFilterSettingValues(plugin && plugin->properties ? plugin->properties->operationCode : int16_t(-1),
                                  filterName, values, scripting);
}

// ---- the dialog's words and scales --------------------------------------------------------------

namespace {

// The family's words for its settings and choices ("" where the name capitalised will do).
struct SettingWords {
  const char* name;          // the setting's user name
  const char* label;         // its label in the dialog
  const char* choices;       // its choices' user names, '|'-separated, or null
  // Needs as many entries as `choices`. ChoiceLabelOf stops at the shorter list, and a choice
  // beyond it gets its own name capitalised.
  const char* choiceLabels;  // their labels in the dialog, in the same order
};
constexpr SettingWords kSettingWords[] = {
    {"padding", "Padding", "mirror|zero", "Mirror|Zero"},
    {"scaling", "Scaling", "clip|stretch", "Clip|Stretch"},
    {"threshold", "Division threshold", "low|high", "Low (0.8%)|High (12.8%)"},
    {"apodization", "Apodization", nullptr, nullptr},
    {"k", "Noise-to-signal (k)", nullptr, nullptr},
};

// What each member does, one line, by the member's name.
struct MemberPurpose {
  const char* member;
  const char* purpose;
};
constexpr MemberPurpose kMemberPurposes[] = {
    {"store", "Stores the image as the second image for the other filters."},
    {"discard", "Discards the stored second image."},
    {"or", "Sets the image white where the second image is white."},
    {"and", "Keeps the image only where the second image is white."},
    {"equivalence", "Keeps the image where it agrees with the second image."},
    {"overlay", "Overlays the stored second image on the image."},
    {"convolve", "Convolves the image with the stored second image as the kernel."},
    {"correlate", "Correlates the image with the stored second image; bright where the template matches."},
    {"deconvolve", "Undoes a blur by the stored second image by dividing the spectra."},
    {"wiener", "Undoes a blur by the stored second image, damped by the noise-to-signal constant k."},
    {"fftmask", "Removes the frequencies that are white in the stored second image."},
    {"spectrum", "Shows the image's log power spectrum, centred."},
};

const SettingWords* WordsOf(const std::string& name) {
  for (const auto& w : kSettingWords)
    if (name == w.name) return &w;
  return nullptr;
}

std::vector<std::string> SplitBars(const std::string& all) {
  std::vector<std::string> out;
  size_t from = 0;
  // For "mirror|zero" the loop takes "mirror", moves `from` to 7 and finds no further bar; the
  // tail "zero" is added after the loop. Text without a bar gives one element, even when it is
  // empty.
  for (size_t bar; (bar = all.find('|', from)) != std::string::npos; from = bar + 1)
    out.push_back(all.substr(from, bar - from));
  out.push_back(all.substr(from));
  return out;
}

std::string Capitalised(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '_') c = ' ';
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
  return out;
}

// Whether `text` reads back as `value` in single precision.
bool ReadsBackAs(const char* text, double value) {
  // Both sides are narrowed to float, since a comparison in double would reject "0.001" for a
  // setting stored as 0.001000000047. A NaN never matches.
  return float(std::strtod(text, nullptr)) == float(value);
}

// `value` rounded to `digits` significant digits.
double RoundedTo(double value, int digits) {
  // Zero has no finite logarithm, and infinities and NaN have no digits to round.
  if (value == 0.0 || !std::isfinite(value)) return value;
  // The place value of the last digit kept. For 0.0234 and two digits, the floor of the logarithm
  // is -2, so the unit is 0.001 and the result 0.023.
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(value))) - (digits - 1));
  return std::round(value / unit) * unit;
}

}  // namespace

std::string ShortFloatText(double value) {
  char text[64];
  // Catches negative zero too, which would otherwise print as "-0".
  if (value == 0.0) return "0";
  const double size = std::fabs(value);
  // Within these bounds fixed notation fits the buffer easily. 0.25 fails with no decimals and
  // with one, then matches as "0.25". A value that twelve decimals cannot pin down goes on to the
  // %g loop.
  if (size >= 1e-6 && size < 1e9)
    for (int decimals = 0; decimals <= 12; ++decimals) {
      std::snprintf(text, sizeof text, "%.*f", decimals, value);
      if (ReadsBackAs(text, value)) return text;
    }
  // Nine significant digits identify any single-precision number, so a finite one returns by then.
  // A NaN runs through every pass and leaves with the text of the last.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (ReadsBackAs(text, value)) return text;
  }
  return text;
}

std::string SettingLabelOf(const std::string& name) {
  const SettingWords* w = WordsOf(name);
  return w ? w->label : Capitalised(name);
}

std::string ChoiceLabelOf(const std::string& setting, const std::string& choice) {
  const SettingWords* w = WordsOf(setting);
  if (w && w->choices) {
    const std::vector<std::string> names = SplitBars(w->choices), labels = SplitBars(w->choiceLabels);
    for (size_t i = 0; i < names.size() && i < labels.size(); ++i)
      if (names[i] == choice) return labels[i];
  }
  return Capitalised(choice);
}

// `title` is also the answer for a family member that has no row in kMemberPurposes.
std::string FilterPurposeOf(int16_t operationCode, const std::string& title) {
  const FamilyMember* m = FamilyMemberOf(operationCode);
  if (m)
    for (const auto& p : kMemberPurposes)
      if (std::strcmp(p.member, m->name) == 0) return p.purpose;
  return title;
}

GimpSliderScale SliderScaleOf(const GimpSetting& s) {
  GimpSliderScale scale{false, s.minimum, s.minimum, s.maximum, 0.0, 2};
  const double span = s.maximum - s.minimum;
  // The default must be above zero because its logarithm places `low`. For k, the maximum 1000 is
  // far above 1000 * 0.001 = 1, so its slider is logarithmic.
  const bool wide = s.minimum >= 0.0 && s.defaultValue > 0.0 && s.maximum >= 1000.0 * s.defaultValue;
  if (!wide) {
    scale.digits = span >= 100.0 ? 1 : (span >= 10.0 ? 2 : 3);
    return scale;
  }
  scale.logarithmic = true;
  // For k's default 0.001 this gives 0.0001. The maximum with s.minimum keeps `low` inside the
  // range when the setting starts higher than that.
  scale.low = std::max(std::pow(10.0, std::floor(std::log10(s.defaultValue)) - 1.0), s.minimum);
  const double decades = std::log10(scale.high / scale.low);
  // The even stretch gets the width of one decade. For k, 0.0001 to 1000 is 7 decades, so it takes
  // 1/8 of the slider; it vanishes when the range already starts at `low`.
  scale.evenPart = s.minimum < scale.low ? 1.0 / (decades + 1.0) : 0.0;
  // Enough decimals to show two significant digits at `low`: 0.0001 gives 1 + 4 = 5, so 0.00012 is
  // still readable in the entry.
  scale.digits = std::max(2, 1 - int(std::floor(std::log10(scale.low))));
  return scale;
}

double SliderValueAt(const GimpSliderScale& scale, double position) {
  const double p = std::clamp(position, 0.0, 1.0);
  double v;
  if (!scale.logarithmic) {
    v = scale.minimum + p * (scale.high - scale.minimum);
  } else if (p < scale.evenPart) {
    // Reached only when evenPart is above zero, so the division is sound. For k, position 0.0625
    // is halfway along the stretch and gives 0.00005.
    v = RoundedTo(scale.minimum + (scale.low - scale.minimum) * p / scale.evenPart, 2);
  } else {
    const double decades = std::log10(scale.high / scale.low);
    // evenPart is 1 only when `low` equals `high`; the rest of the slider then has no width to
    // divide by. For k, position 0.5625 is halfway through the decades and gives about 0.316,
    // rounded to 0.32.
    const double along = scale.evenPart < 1.0 ? (p - scale.evenPart) / (1.0 - scale.evenPart) : 1.0;
    v = RoundedTo(scale.low * std::pow(10.0, along * decades), 2);
  }
  // Rounding to two digits can step past an end: a maximum of 1260 would become 1300.
  return std::clamp(v, scale.minimum, scale.high);
}

// The inverse of SliderValueAt except for its rounding, so a value typed in the entry keeps all
// its digits while the slider only moves near it.
double SliderPositionOf(const GimpSliderScale& scale, double value) {
  if (scale.high <= scale.minimum) return 0.0;
  const double v = std::clamp(value, scale.minimum, scale.high);
  if (!scale.logarithmic) return (v - scale.minimum) / (scale.high - scale.minimum);
  // A value below `low` implies that `low` is above the minimum, so the divisor is not zero.
  if (v < scale.low) return scale.evenPart * (v - scale.minimum) / (scale.low - scale.minimum);
  const double decades = std::log10(scale.high / scale.low);
  if (decades <= 0.0) return 1.0;
  // For k, the value 1 lies 4 of 7 decades above `low`: 0.125 + 0.875 * 4 / 7 = 0.625.
  return scale.evenPart + (1.0 - scale.evenPart) * std::log10(v / scale.low) / decades;
}

// ---- samples ----------------------------------------------------------------------------------

uint16_t GimpToFilter16(uint16_t v) { return From16(v); }

// Not an exact inverse of GimpToFilter16: 65536 values go into 32769, so some neighbours share a
// filter value and cannot be told apart on the way back.
uint16_t FilterToGimp16(uint16_t s) { return To16(s); }

void GimpSamplesToFilter(const void* gimp, int bits, size_t samples, void* filter) {
  if (bits == 8) {
    // One byte per sample, so the sample count is also the byte count. Any other `bits` is handled
    // as 16.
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
  // Both callers count alpha in `planes`, so it enters the blend as one more colour plane and the
  // rows stay tightly packed.
  given.colourPlanes = filtered.colourPlanes = int16_t(planes);
  given.pixels.resize(rowSamples * size_t(rows) * bytesPerSample);
  // Repeats the mapping used when the picture was read, which gives the exact samples the filter
  // received to compare its result with.
  GimpSamplesToFilter(original, bits, rowSamples * size_t(rows), given.pixels.data());
  filtered.pixels.resize(given.pixels.size());
  // The result's rows are as far apart as the whole picture's, while the band covers only the
  // bounds, so each row is copied out on its own. The mask below is repacked for the same reason.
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
    // Compared in the filter's scale, after the blend. Mapping an untouched sample back instead
    // could shift it to a neighbouring value.
    w[i] = f[i] == g[i] ? o[i] : FilterToGimp16(f[i]);
    // Measured against GIMP's own value, not the filter's. For other precisions WriteDrawable uses
    // this flag to put back the drawable's original bytes.
    if (changed) changed[i] = w[i] != o[i];
  }
}

// ---- a run --------------------------------------------------------------------------------------

OSErr RunGimpFilter(HostPlugin* plugin, Picture* picture, const std::vector<uint8_t>& mask,
                    const Rect& rect, const std::string& prefsFolder, const GimpRunHooks& hooks,
                    HostScripting* scripting) {
  // The mask covers the whole picture, not just `rect`. A mask of another size is refused before
  // the filter runs.
  if (!mask.empty() && mask.size() != size_t(picture->width) * size_t(picture->height)) return paramErr;
  // The options and the run hold plain pointers to this local and to the caller's arguments, so
  // none of them may be kept past the return.
  RunContext context{&hooks};
  HostRunOptions options = HostDefaultRunOptions();
  options.preferencesFolder = prefsFolder.c_str();
  options.progressHook = OnProgress;
  options.abortHook = OnAbortPoll;
  options.hookContext = &context;
  // Scripting that carries no playback is passed on as none at all.
  options.scripting = scripting && scripting->playback ? scripting : nullptr;
  const PictureRun run{&rect, mask.empty() ? nullptr : mask.data(), false, nullptr};
  return RunDocumentOverPicture(plugin, &options, &run, picture);
}

std::string GimpRunMessage(OSErr code, const HostPlugin* plugin) {
  // Reads the loaded plug-in's properties, so ask for the sentence before unloading it, as
  // RunFilter does.
  const int16_t operation = plugin && plugin->properties ? plugin->properties->operationCode : 0;
  return DescribeFilterResult(code, operation);
}

bool HostChannelSpeaks(int fd) {
  // gReadFd stays -1 when main finds no usable channel, and such a run is never cancelled from
  // here.
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  // A hang-up or error counts as a cancel as well as waiting data. Nothing is read, so the message
  // stays in the channel and later polls see it too. A poll that fails counts as no cancel, and
  // the next one asks again.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}
