// Settings for the filters that have them (the host program's `--set NAME=VALUE`, the Python
// module's keywords, GIMP's parameters): the names, ranges and defaults come from the frequency
// filters' table (the one the plug-ins declare their settings from) or, for a plug-in from outside
// the family, from the declaration it exports (the host's HostPluginSettings); the values go to the
// run through the host's scripting as a silent playback. Relies on frequency/frequency_settings.h
// and the host's loader and descriptors.
#include "hostkit/settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frequency/frequency_settings.h"
#include "host/host_driver.h"
#include "platform/memory.h"

namespace {

// The choices of a RADIO or BOOLEAN setting, in value order.
std::vector<std::string> ChoicesOf(const FrequencySetting& s) {
  std::vector<std::string> out;
  // A setting without a choices string gives an empty list, which callers must allow for before
  // indexing.
  if (!s.choices) return out;
  std::string all = s.choices;
  size_t from = 0;
  // Each pass cuts the text before a bar and moves past it. For "mirror|zero" the bar is at 6, so
  // "mirror" is pushed and from becomes 7; the text after the last bar has no bar to end it and is
  // pushed after the loop.
  for (size_t bar; (bar = all.find('|', from)) != std::string::npos; from = bar + 1)
    out.push_back(all.substr(from, bar - from));
  out.push_back(all.substr(from));
  return out;
}

std::string Number(double v) {
  char text[64];
  // %g keeps six significant digits, which suits sentences but not values that must survive a
  // round trip: 0.1234567 becomes "0.123457".
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// "one of mirror, zero" or "a number from 0 to 1000".
std::string RangeOf(const FrequencySetting& s) {
  // Only float settings have a numeric range to quote; every other kind is described by its
  // choices.
  if (s.kind == kFreqSettingFloat) return "a number from " + Number(s.min) + " to " + Number(s.max);
  std::string r = "one of ";
  const auto c = ChoicesOf(s);
  for (size_t i = 0; i < c.size(); ++i) r += (i ? ", " : "") + c[i];
  return r;
}

std::string DefaultOf(const FrequencySetting& s) {
  if (s.kind == kFreqSettingFloat) return Number(s.value);
  const auto c = ChoicesOf(s);
  const size_t i = size_t(s.value);
  // For a choice setting the default is an index into the choices, so 1 with "mirror|zero" reads
  // "zero". An index past the end is shown as a number instead of being looked up.
  return i < c.size() ? c[i] : Number(s.value);
}

std::string NamesOf(const FrequencyFilter* f) {
  std::string r;
  for (int32_t i = 0; i < f->count; ++i) r += (i ? ", " : "") + std::string(f->settings[i].name);
  return r;
}

}  // namespace

const FrequencyFilter* DeclaredFilterSettings(int16_t operationCode) {
  // The family's own table comes first; a loaded plug-in's declaration is asked for only when the
  // code is not in it.
  if (const FrequencyFilter* f = FrequencyFilterOf(operationCode)) return f;
  const FrequencyFilter* f = HostPluginSettings(operationCode);
  // The upper bound protects CheckFilterSettings, whose arrays hold kFrequencyMaxSettings entries
  // and are indexed up to count.
  if (!f || f->count < 0 || f->count > kFrequencyMaxSettings) return nullptr;  // not a declaration we can read
  return f;
}

bool FilterHasSettings(int16_t operationCode) { return DeclaredFilterSettings(operationCode) != nullptr; }

FilterSettingsFault CheckFilterSettings(int16_t operationCode, const std::string& pluginName,
                                        const std::vector<FilterSettingText>& settings,
                                        HostScripting* scripting, std::string* why) {
  // Initialised before any check, so the caller gets an initialised scripting record whichever
  // fault is returned.
  HostInitScripting(scripting);
  const FrequencyFilter* f = DeclaredFilterSettings(operationCode);
  if (!f) {
    // A plug-in without settings is fine as long as none are given; it then runs without a
    // playback descriptor.
    if (settings.empty()) return kSettingsAccepted;
    *why = pluginName + " has no settings";
    return kSettingsUnknownName;
  }
  // The value of each setting, default first; settings in order, the last one winning.
  double values[kFrequencyMaxSettings];
  // Records which settings the user named, because only those go into the playback.
  bool given[kFrequencyMaxSettings] = {};
  for (int32_t i = 0; i < f->count; ++i) values[i] = f->settings[i].value;
  // Items are checked in order and the first fault ends the call. A repeated name overwrites the
  // earlier value, but the earlier one must still be valid.
  for (const FilterSettingText& item : settings) {
    const std::string& name = item.name;
    int32_t index = -1;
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
      // The whole text must be one number. An unmoved end means no digits were read, a character
      // left at end catches "1x", and the length comparison catches text with a zero byte inside,
      // where strtod would stop unnoticed. isfinite is needed because strtod also accepts "inf"
      // and "nan", and a nan would pass both range comparisons.
      if (end == text.c_str() || *end != 0 || text.size() != std::strlen(text.c_str()) ||
          !std::isfinite(v) || v < s.min || v > s.max) {
        *why = "setting '" + name + "' must be " + RangeOf(s) + " (not '" + text + "')";
        return kSettingsBadValue;
      }
      values[index] = v;
    } else {
      const auto c = ChoicesOf(s);
      int32_t found = -1;
      // Choices must match exactly, including case; the index of the match becomes the value.
      for (size_t i = 0; i < c.size(); ++i)
        if (text == c[i]) found = int32_t(i);
      if (found < 0) {
        *why = "setting '" + name + "' must be " + RangeOf(s) + " (not '" + text + "')";
        return kSettingsBadValue;
      }
      values[index] = found;
    }
    given[index] = true;
  }
  // The playback: every setting given, as the plug-in's recorder would have written it.
  Handle d = HostNewDescriptor();
  // Made only after every item has passed, so the refusals above have nothing to dispose of. A
  // plug-in with settings gets a descriptor even when the user gave none.
  if (!d) {
    *why = "out of memory";
    return kSettingsNoMemory;
  }
  OSErr err = noErr;
  // Entries are added in the table's order, not the order the user typed them, and the loop stops
  // at the first error.
  for (int32_t i = 0; i < f->count && err == noErr; ++i) {
    if (!given[i]) continue;
    const FrequencySetting& s = f->settings[i];
    // The setting's kind decides the descriptor type. A boolean is true for any choice but the
    // first, and a remaining kind stores the choice's index as its enumeration ID.
    if (s.kind == kFreqSettingFloat) err = HostDescriptorAddFloat(d, s.key, values[i]);
    else if (s.kind == kFreqSettingBoolean) err = HostDescriptorAddBoolean(d, s.key, uint8_t(values[i] != 0));
    else err = HostDescriptorAddEnumerated(d, s.key, s.radioType, DescriptorEnumID(values[i]));
  }
  if (err != noErr) {
    *why = "out of memory";
    // The descriptor has not been handed to scripting yet, so it must be disposed of here.
    DisposeHandle(d);
    return kSettingsNoMemory;
  }
  // From here the descriptor belongs to scripting and is released along with it.
  scripting->playback = d;
  scripting->playInfo = kHostPlaySilent;
  return kSettingsAccepted;
}

bool PrepareFilterSettings(int16_t operationCode, const std::string& pluginName,
                           const std::vector<std::string>& sets, HostScripting* scripting,
                           std::string* why) {
  std::vector<FilterSettingText> settings;
  for (const std::string& item : sets) {
    const size_t eq = item.find('=');
    FilterSettingText t;
    // Without an equals sign eq is npos and substr takes the whole item as the name.
    t.name = item.substr(0, eq);
    // Both "k" and "k=" count as having no value. Only the first equals sign splits, so "a=b=c" is
    // the name "a" with the value "b=c".
    t.hasValue = eq != std::string::npos && eq + 1 < item.size();
    if (t.hasValue) t.value = item.substr(eq + 1);
    settings.push_back(t);
  }
  return CheckFilterSettings(operationCode, pluginName, settings, scripting, why) == kSettingsAccepted;
}

std::string DescribeFilterSettings(int16_t operationCode, const std::string& indent) {
  const FrequencyFilter* f = DeclaredFilterSettings(operationCode);
  if (!f) return std::string();
  std::string out;
  for (int32_t i = 0; i < f->count; ++i) {
    const FrequencySetting& s = f->settings[i];
    // A float shows its range as "0..1000"; other kinds show the raw choices string, bars
    // included.
    std::string values = s.kind == kFreqSettingFloat ? Number(s.min) + ".." + Number(s.max) : s.choices;
    out += indent + "--set " + s.name + "=" + values + " (default " + DefaultOf(s) + "): " + s.help + "\n";
  }
  return out;
}

bool ReadFilterFigures(int16_t operationCode, const HostScripting* scripting, FilterFigures* figures, int16_t bits) {
  *figures = FilterFigures{0, 0, 0, false, 0, 0, 0};
  // Needs a filter of the frequency family: a plug-in that merely declares settings of its own
  // reports no figures. The figures were zeroed beforehand, so a false return leaves no old values
  // in them.
  if (!FrequencyFilterOf(operationCode) || !scripting || !scripting->recorded) return false;
  HostDescriptorItem lo, hi, mean;
  // Minimum, maximum and mean count only together; if one is missing nothing is reported.
  if (!HostDescriptorFind(scripting->recorded, kFreqOutMin, &lo) ||
      !HostDescriptorFind(scripting->recorded, kFreqOutMax, &hi) ||
      !HostDescriptorFind(scripting->recorded, kFreqOutMean, &mean))
    return false;
  // The result of a convolution or deconvolution is in sample units; a correlation's (-1..1) and a
  // spectrum's (log power) are not.
  const bool samples = operationCode == kFrequencyConvolve || operationCode == kFrequencyDeconvolve ||
                       operationCode == kFrequencyWiener || operationCode == kFrequencyMask;
  // At 16 bits a recorded 32768 becomes 65535 and 16384 becomes 32767.5. Other depths, and results
  // that are not sample values, keep a factor of 1.
  const double unit = bits == 16 && samples ? 65535.0 / 32768.0 : 1.0;
  figures->min = lo.real * unit;
  figures->max = hi.real * unit;
  figures->mean = mean.real * unit;
  HostDescriptorItem peak, px, py;
  // The peak is optional: unless its value and both coordinates are recorded, hasPeak stays false
  // and the call still succeeds. It is not multiplied by unit.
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

std::string DescribeFilterFigures(int16_t operationCode, const HostScripting* scripting, int16_t bits) {
  FilterFigures f;
  if (!ReadFilterFigures(operationCode, scripting, &f, bits)) return std::string();
  return DescribeFigures(f);
}

std::string DescribeFigures(const FilterFigures& f) {
  std::string out = "result before scaling: min " + Number(f.min) + ", max " + Number(f.max) +
                    ", mean " + Number(f.mean);
  if (f.hasPeak)
    out += "; correlation peak " + Number(f.peak) + " at x " + std::to_string(f.peakX) + ", y " +
           std::to_string(f.peakY);
  return out;
}

std::vector<FilterSettingInfo> FilterSettingList(int16_t operationCode) {
  std::vector<FilterSettingInfo> settings;
  const FrequencyFilter* f = DeclaredFilterSettings(operationCode);
  // The null test in the loop condition makes a plug-in without settings give an empty list.
  for (int32_t i = 0; f && i < f->count; ++i) {
    const FrequencySetting& t = f->settings[i];
    // Each entry starts as a real number with the table's range; the branch below rewrites it for
    // choices. A missing help text becomes an empty string, since a std::string must not be built
    // from null.
    FilterSettingInfo g{t.name, t.help ? t.help : "", kFilterSettingReal, t.min, t.max, t.value, {}};
    if (t.kind != kFreqSettingFloat) {
      g.kind = kFilterSettingChoice;
      g.choices = ChoicesOf(t);
      g.minimum = 0;
      // Choices are given by index, so two choices give the range 0 to 1.
      g.maximum = double(g.choices.size()) - 1;
    }
    settings.push_back(g);
  }
  return settings;
}

std::string CheckFilterSettingValues(int16_t operationCode, const std::string& pluginName,
                                     const std::vector<double>& values, HostScripting* scripting) {
  const std::vector<FilterSettingInfo> settings = FilterSettingList(operationCode);
  HostInitScripting(scripting);
  // Values are matched to settings by position alone, so a differing count is refused before any
  // is read.
  if (values.size() != settings.size())
    return pluginName + " takes " + std::to_string(settings.size()) + " settings, not " +
           std::to_string(values.size());
  if (settings.empty()) return std::string();
  // As NAME=VALUE items, so that they are checked as --set checks them and make the playback.
  std::vector<std::string> sets;
  for (size_t i = 0; i < settings.size(); ++i) {
    const FilterSettingInfo& g = settings[i];
    std::string value;
    if (g.kind == kFilterSettingChoice) {
      const double v = values[i];
      // Only a whole index within the list may be turned into a choice name, and the range test
      // comes before the cast to size_t. Anything else, such as 1.5 or a nan, is passed on as its
      // number so that the refusal can quote it.
      value = v >= 0 && v < double(g.choices.size()) && v == std::floor(v) ? g.choices[size_t(v)] : Number(v);
    } else {
      char text[64];
      // Seventeen significant digits bring back the same double when the text is parsed again; the
      // six that Number prints could change the value or push it over a limit.
      std::snprintf(text, sizeof text, "%.17g", values[i]);
      value = text;
    }
    sets.push_back(g.name + "=" + value);
  }
  std::string why;
  // The sentence is returned only on failure, as an empty string is how this function reports
  // success.
  if (!PrepareFilterSettings(operationCode, pluginName, sets, scripting, &why)) return why;
  return std::string();
}
