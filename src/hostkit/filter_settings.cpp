// Settings for the filters that have them (the host program's `--set NAME=VALUE`, the Python
// module's keywords): the names, ranges and defaults come from the frequency filters' table (the
// one the plug-ins declare their settings from), the values go to the run through the host's
// scripting as a silent playback. Relies on frequency/frequency_settings.h, the host's
// descriptors and run_support's messages.
#include "hostkit/filter_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frequency/frequency_settings.h"
#include "platform/memory.h"
#include "hostkit/run_support.h"

namespace {

// The choices of a RADIO or BOOLEAN setting, in value order.
std::vector<std::string> ChoicesOf(const FrequencySetting& s) {
  // Splits at each bar, so "mirror|zero" gives {"mirror", "zero"}. The loop pushes what stands
  // before a bar, and the push after it adds the piece behind the last one, which is the whole
  // text when there is no bar. A null list gives no choices, so no value can match it.
  std::vector<std::string> out;
  if (!s.choices) return out;
  std::string all = s.choices;
  size_t from = 0;
  for (size_t bar; (bar = all.find('|', from)) != std::string::npos; from = bar + 1)
    out.push_back(all.substr(from, bar - from));
  out.push_back(all.substr(from));
  return out;
}

// "%g" keeps six significant digits: 0.01 prints as "0.01", 1234567 as "1.23457e+06". The text is
// for messages and listings only; range checks compare the unrounded doubles.
std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// "one of mirror, zero" or "a number from 0 to 1000".
std::string RangeOf(const FrequencySetting& s) {
  if (s.kind == kFreqSettingFloat) return "a number from " + Number(s.min) + " to " + Number(s.max);
  std::string r = "one of ";
  const auto c = ChoicesOf(s);
  for (size_t i = 0; i < c.size(); ++i) r += (i ? ", " : "") + c[i];
  return r;
}

// For a choice setting the table's value is an index into ChoicesOf: 1 with "mirror|zero" gives
// "zero". An index past the list is shown as the bare number instead of reading out of bounds.
std::string DefaultOf(const FrequencySetting& s) {
  if (s.kind == kFreqSettingFloat) return Number(s.value);
  const auto c = ChoicesOf(s);
  const size_t i = size_t(s.value);
  return i < c.size() ? c[i] : Number(s.value);
}

std::string NamesOf(const FrequencyFilter* f) {
  std::string r;
  for (int32_t i = 0; i < f->count; ++i) r += (i ? ", " : "") + std::string(f->settings[i].name);
  return r;
}

}  // namespace

bool FilterHasSettings(int16_t operationCode) { return FrequencyFilterOf(operationCode) != nullptr; }

// Works in two passes: every item is checked and stored by its index in the table, and only then
// is a descriptor built. A bad item anywhere in the list therefore leaves no half-filled playback
// behind.
FilterSettingsFault CheckFilterSettings(int16_t operationCode, const std::string& pluginName,
                                        const std::vector<FilterSettingText>& settings,
                                        HostScripting* scripting, std::string* why) {
  // Comes before the first return, so the caller gets an initialised record to release whatever
  // the outcome.
  HostInitScripting(scripting);
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  if (!f) {
    // A plug-in outside the table is fine as long as nothing is asked of it; it then runs without
    // a playback from here.
    if (settings.empty()) return kSettingsAccepted;
    *why = pluginName + " has no settings";
    return kSettingsUnknownName;
  }
  // The value of each setting, default first; settings in order, the last one winning.
  double values[kFrequencyMaxSettings];
  // Marks the settings the user named. A value alone cannot tell this, since a user may give the
  // default itself, and only marked settings go into the descriptor.
  bool given[kFrequencyMaxSettings] = {};
  for (int32_t i = 0; i < f->count; ++i) values[i] = f->settings[i].value;
  for (const FilterSettingText& item : settings) {
    const std::string& name = item.name;
    int32_t index = -1;
    // Names match exactly, case included; index stays -1 when none does.
    for (int32_t i = 0; i < f->count; ++i)
      if (name == f->settings[i].name) index = i;
    if (index < 0) {
      *why = pluginName + " has no setting '" + name + "'" +
             (f->count ? " (its settings: " + NamesOf(f) + ")" : std::string(" (it has none)"));
      return kSettingsUnknownName;
    }
    const FrequencySetting& s = f->settings[index];
    if (!item.hasValue) {
      *why = "--set " + name + " needs a value: " + RangeOf(s);
      return kSettingsBadValue;
    }
    const std::string& text = item.value;
    if (s.kind == kFreqSettingFloat) {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      // Each test stops a different input: "abc" parses nothing, "0.5x" leaves a tail, and text
      // with an embedded null byte would look complete to strtod, so the lengths are compared. The
      // isfinite test is needed for "nan", for which both range comparisons are false. Both ends
      // of the range are allowed.
      if (end == text.c_str() || *end != 0 || text.size() != std::strlen(text.c_str()) ||
          !std::isfinite(v) || v < s.min || v > s.max) {
        *why = "setting '" + name + "' must be " + RangeOf(s) + " (not '" + text + "')";
        return kSettingsBadValue;
      }
      values[index] = v;
    } else {
      // The position of the matching choice becomes the value: "zero" in "mirror|zero" stores 1.
      // The text must equal a choice exactly; its number is not accepted in its place.
      const auto c = ChoicesOf(s);
      int32_t found = -1;
      for (size_t i = 0; i < c.size(); ++i)
        if (text == c[i]) found = int32_t(i);
      if (found < 0) {
        *why = "setting '" + name + "' must be " + RangeOf(s) + " (not '" + text + "')";
        return kSettingsBadValue;
      }
      values[index] = found;
    }
    // Reached only by a valid item. With k=5 and then k=7, the second overwrites the first and the
    // descriptor gets k once, but a bad earlier value is still refused even if a later one would
    // replace it.
    given[index] = true;
  }
  // The playback: every setting given, as the plug-in's recorder would have written it.
  Handle d = HostNewDescriptor();
  if (!d) {
    *why = "out of memory";
    return kSettingsNoMemory;
  }
  OSErr err = noErr;
  // Goes in table order, not the order the user typed, and stops at the first failure so that err
  // keeps its code.
  for (int32_t i = 0; i < f->count && err == noErr; ++i) {
    if (!given[i]) continue;
    const FrequencySetting& s = f->settings[i];
    // The kind decides the type of the entry: a float goes in as it is, a boolean as 0 or 1 from
    // its choice index, and a radio choice as an enumerated ID made from its index.
    if (s.kind == kFreqSettingFloat) err = HostDescriptorAddFloat(d, s.key, values[i]);
    else if (s.kind == kFreqSettingBoolean) err = HostDescriptorAddBoolean(d, s.key, uint8_t(values[i] != 0));
    else err = HostDescriptorAddEnumerated(d, s.key, s.radioType, DescriptorEnumID(values[i]));
  }
  // The descriptor still belongs to this function here, so it must be disposed of before
  // returning.
  if (err != noErr) {
    *why = "out of memory";
    DisposeHandle(d);
    return kSettingsNoMemory;
  }
  // From here the scripting record owns the descriptor. With no settings given it is an empty
  // descriptor, not a null one.
  scripting->playback = d;
  scripting->playInfo = kHostPlaySilent;
  return kSettingsAccepted;
}

bool PrepareFilterSettings(int16_t operationCode, const std::string& pluginName,
                           const std::vector<std::string>& sets, HostScripting* scripting,
                           std::string* why) {
  std::vector<FilterSettingText> settings;
  for (const std::string& item : sets) {
    // Splits at the first '=' only, so "a=b=c" is name "a" with value "b=c". For a bare "k", find
    // gives npos and substr takes the whole item as the name; "k=" also counts as having no value,
    // and CheckFilterSettings refuses both with the range.
    const size_t eq = item.find('=');
    FilterSettingText t;
    t.name = item.substr(0, eq);
    t.hasValue = eq != std::string::npos && eq + 1 < item.size();
    if (t.hasValue) t.value = item.substr(eq + 1);
    settings.push_back(t);
  }
  return CheckFilterSettings(operationCode, pluginName, settings, scripting, why) == kSettingsAccepted;
}

std::string DescribeFilterSettings(int16_t operationCode, const std::string& indent) {
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  if (!f) return std::string();
  std::string out;
  for (int32_t i = 0; i < f->count; ++i) {
    const FrequencySetting& s = f->settings[i];
    // The choices are shown with their bars as the table holds them, as in "--set
    // padding=mirror|zero"; a number shows its limits, as in "0..1000".
    std::string values = s.kind == kFreqSettingFloat ? Number(s.min) + ".." + Number(s.max) : s.choices;
    out += indent + "--set " + s.name + "=" + values + " (default " + DefaultOf(s) + "): " + s.help + "\n";
  }
  return out;
}

bool ReadFilterFigures(int16_t operationCode, const HostScripting* scripting, FilterFigures* figures) {
  *figures = FilterFigures{0, 0, 0, false, 0, 0, 0};
  if (!FrequencyFilterOf(operationCode) || !scripting || !scripting->recorded) return false;
  HostDescriptorItem lo, hi, mean;
  // All three figures are required; if one is missing the result is false and the figures stay
  // cleared.
  if (!HostDescriptorFind(scripting->recorded, kFreqOutMin, &lo) ||
      !HostDescriptorFind(scripting->recorded, kFreqOutMax, &hi) ||
      !HostDescriptorFind(scripting->recorded, kFreqOutMean, &mean))
    return false;
  figures->min = lo.real;
  figures->max = hi.real;
  figures->mean = mean.real;
  HostDescriptorItem peak, px, py;
  // The peak is optional and taken whole: hasPeak is set only when the value and both coordinates
  // are present.
  if (HostDescriptorFind(scripting->recorded, kFreqOutPeak, &peak) &&
      HostDescriptorFind(scripting->recorded, kFreqOutPeakX, &px) &&
      HostDescriptorFind(scripting->recorded, kFreqOutPeakY, &py)) {
    figures->hasPeak = true;
    figures->peak = peak.real;
    figures->peakX = px.integer;
    figures->peakY = py.integer;
  }
  return true;
}

std::string DescribeFilterFigures(int16_t operationCode, const HostScripting* scripting) {
  FilterFigures f;
  // f needs no initial values, since ReadFilterFigures clears it before anything else.
  if (!ReadFilterFigures(operationCode, scripting, &f)) return std::string();
  std::string out = "result before scaling: min " + Number(f.min) + ", max " + Number(f.max) +
                    ", mean " + Number(f.mean);
  if (f.hasPeak)
    out += "; correlation peak " + Number(f.peak) + " at x " + std::to_string(f.peakX) + ", y " +
           std::to_string(f.peakY);
  return out;
}

std::string DescribeFilterResult(OSErr result, int16_t operationCode) {
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  // Without the image's size the cause cannot be narrowed down, so a filter that uses a second
  // image gets a sentence naming both possibilities.
  if (f && result == paramErr)
    return f->needsSecond
               ? "the stored second image cannot serve " + std::string(f->plugin) +
                     " (a kernel that sums to zero or a flat template), or the image is wider "
                     "or higher than 16384 pixels"
               : "the image is wider or higher than 16384 pixels";
  if (f && result == fnfErr) return "no second image is stored; run the store filter with the kernel first";
  return DescribeResult(result, operationCode);
}

std::string DescribeFilterResult(OSErr result, int16_t operationCode, int32_t width, int32_t height) {
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  if (!f || result != paramErr) return DescribeFilterResult(result, operationCode);
  // The filters pad each side to a power of two of at most 16384.
  constexpr int32_t kMaxSide = 16384;
  // The size is tested before the second image. A side of exactly 16384 fits; 16385 would have to
  // be padded to 32768, past the limit.
  if (width > kMaxSide || height > kMaxSide)
    return "the image is wider or higher than 16384 pixels";
  if (!f->needsSecond) return DescribeFilterResult(result, operationCode);
  // The size fits and the filter uses a second image, so that image is the cause left to name.
  return "the stored second image cannot serve " + std::string(f->plugin) +
         (operationCode == kFrequencyCorrelate ? " (a flat template)" : " (a kernel that sums to zero)");
}
