// `--set NAME=VALUE` for the filters that have settings: the names, ranges and defaults come
// from the frequency filters' table (the one the plug-ins declare their settings from), the
// values go to the run through the host's scripting as a silent playback. Relies on
// frequency/frequency_settings.h, the host's descriptors and run_support's messages.
#include "filter_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frequency/frequency_settings.h"
#include "platform/memory.h"
#include "run_support.h"

namespace {

// The choices of a RADIO or BOOLEAN setting, in value order.
std::vector<std::string> ChoicesOf(const FrequencySetting& s) {
  // Splits the choices text at each '|' and keeps its order, because a choice's place in the list
  // is its value: "mirror|zero" gives mirror as 0 and zero as 1. Null choices give an empty list.
  std::vector<std::string> out;
  if (!s.choices) return out;
  std::string all = s.choices;
  size_t from = 0;
  for (size_t bar; (bar = all.find('|', from)) != std::string::npos; from = bar + 1)
    out.push_back(all.substr(from, bar - from));
  // The loop ends when no bar is left, so the last choice, or a lone one without bars, is added
  // here.
  out.push_back(all.substr(from));
  return out;
}

// %g keeps six significant digits and drops trailing zeros: 0.5 stays 0.5, 1234567 becomes
// 1.23457e+06. It serves the texts shown to the user; values for the run do not pass through it.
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

std::string DefaultOf(const FrequencySetting& s) {
  if (s.kind == kFreqSettingFloat) return Number(s.value);
  const auto c = ChoicesOf(s);
  // The default of a choice setting is an index into its list; an index past the end is shown as a
  // number instead of being looked up.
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

bool PrepareFilterSettings(int16_t operationCode, const std::string& pluginName,
                           const std::vector<std::string>& sets, HostScripting* scripting,
                           std::string* why) {
  // Done before the first return, so the caller gets initialised scripting on failure as well as
  // on success.
  HostInitScripting(scripting);
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  if (!f) {
    if (sets.empty()) return true;
    *why = pluginName + " has no settings";
    return false;
  }
  // The value of each setting, default first; --set items in order, the last one winning.
  double values[kFrequencyMaxSettings];
  // Kept apart from the values so that the playback carries just the settings named by the user,
  // not the defaults filled in below.
  bool given[kFrequencyMaxSettings] = {};
  for (int32_t i = 0; i < f->count; ++i) values[i] = f->settings[i].value;
  for (const std::string& item : sets) {
    const size_t eq = item.find('=');
    // Without '=' the whole item is taken as the name, so a known name alone gets the "needs a
    // value" message below, not "no setting". The first '=' splits: "a=b=c" is name a, value
    // "b=c".
    const std::string name = item.substr(0, eq);
    int32_t index = -1;
    for (int32_t i = 0; i < f->count; ++i)
      if (name == f->settings[i].name) index = i;
    if (index < 0) {
      *why = pluginName + " has no setting '" + name + "'" +
             (f->count ? " (its settings: " + NamesOf(f) + ")" : std::string(" (it has none)"));
      return false;
    }
    const FrequencySetting& s = f->settings[index];
    if (eq == std::string::npos || eq + 1 == item.size()) {
      *why = "--set " + name + " needs a value: " + RangeOf(s);
      return false;
    }
    const std::string text = item.substr(eq + 1);
    if (s.kind == kFreqSettingFloat) {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      // Rejects text with no number, text left over after it ("12px"), and infinities. NaN needs
      // the isfinite test because it would pass both range comparisons.
      if (end == text.c_str() || *end != 0 || !std::isfinite(v) || v < s.min || v > s.max) {
        *why = "setting '" + name + "' must be " + RangeOf(s) + " (not '" + text + "')";
        return false;
      }
      values[index] = v;
    } else {
      // The text must equal a choice exactly, case included. Its index becomes the value, so
      // "zero" in "mirror|zero" stores 1.
      const auto c = ChoicesOf(s);
      int32_t found = -1;
      for (size_t i = 0; i < c.size(); ++i)
        if (text == c[i]) found = int32_t(i);
      if (found < 0) {
        *why = "setting '" + name + "' must be " + RangeOf(s) + " (not '" + text + "')";
        return false;
      }
      values[index] = found;
    }
    given[index] = true;
  }
  // The playback: every setting given, as the plug-in's recorder would have written it.
  Handle d = HostNewDescriptor();
  if (!d) {
    *why = "out of memory";
    return false;
  }
  // The items have passed their checks by now. Entries are added in table order, whatever the
  // order on the command line, and the first error ends the loop.
  OSErr err = noErr;
  for (int32_t i = 0; i < f->count && err == noErr; ++i) {
    if (!given[i]) continue;
    const FrequencySetting& s = f->settings[i];
    if (s.kind == kFreqSettingFloat) err = HostDescriptorAddFloat(d, s.key, values[i]);
    else if (s.kind == kFreqSettingBoolean) err = HostDescriptorAddBoolean(d, s.key, uint8_t(values[i] != 0));
    else err = HostDescriptorAddEnumerated(d, s.key, s.radioType, DescriptorEnumID(values[i]));
  }
  if (err != noErr) {
    *why = "out of memory";
    // The scripting does not hold the descriptor yet, so it has to be released here.
    DisposeHandle(d);
    return false;
  }
  // From here the scripting holds the descriptor, and the caller's HostFreeScripting releases it.
  scripting->playback = d;
  scripting->playInfo = kHostPlaySilent;
  return true;
}

std::string DescribeFilterSettings(int16_t operationCode, const std::string& indent) {
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  if (!f) return std::string();
  std::string out;
  for (int32_t i = 0; i < f->count; ++i) {
    const FrequencySetting& s = f->settings[i];
    // A number shows as "0..1000"; choices keep the table's own bars, as in "mirror|zero".
    std::string values = s.kind == kFreqSettingFloat ? Number(s.min) + ".." + Number(s.max) : s.choices;
    out += indent + "--set " + s.name + "=" + values + " (default " + DefaultOf(s) + "): " + s.help + "\n";
  }
  return out;
}

std::string DescribeFilterFigures(int16_t operationCode, const HostScripting* scripting) {
  if (!FrequencyFilterOf(operationCode) || !scripting || !scripting->recorded) return std::string();
  HostDescriptorItem lo, hi, mean;
  // The three figures go together: if one is missing, the line is empty rather than partly filled.
  if (!HostDescriptorFind(scripting->recorded, kFreqOutMin, &lo) ||
      !HostDescriptorFind(scripting->recorded, kFreqOutMax, &hi) ||
      !HostDescriptorFind(scripting->recorded, kFreqOutMean, &mean))
    return std::string();
  std::string out = "result before scaling: min " + Number(lo.real) + ", max " + Number(hi.real) +
                    ", mean " + Number(mean.real);
  HostDescriptorItem peak, px, py;
  // The peak is added when its height and both coordinates were recorded; otherwise the line ends
  // after the mean. Coordinates are read from the integer field, the height from the real one.
  if (HostDescriptorFind(scripting->recorded, kFreqOutPeak, &peak) &&
      HostDescriptorFind(scripting->recorded, kFreqOutPeakX, &px) &&
      HostDescriptorFind(scripting->recorded, kFreqOutPeakY, &py))
    out += "; correlation peak " + Number(peak.real) + " at x " + std::to_string(px.integer) +
           ", y " + std::to_string(py.integer);
  return out;
}

std::string DescribeFilterResult(OSErr result, int16_t operationCode) {
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  // These codes get their own wording for frequency filters alone; for other plug-ins f is null
  // and the result falls through to DescribeResult.
  if (f && result == paramErr)
    return f->needsSecond
               ? "the stored second image cannot serve " + std::string(f->plugin) +
                     " (a kernel that sums to zero or a flat template), or the image is wider "
                     "or higher than 16384 pixels"
               : "the image is wider or higher than 16384 pixels";
  if (f && result == fnfErr) return "no second image is stored; run the store filter with the kernel first";
  return DescribeResult(result, operationCode);
}
