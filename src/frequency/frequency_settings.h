// The frequency-domain filters' codes and the table of their settings: for each filter the
// input settings it declares in the settings block (key, kind, range, default) and the names a
// user gives them. One table serves the operation (which adds the settings in table order) and
// any host that wants to check values before a run or show the defaults (the host program's
// --set and list), so a range is written down once. Data only; relies on platform/types.h.
#pragma once
#include <cstdint>

#include "entry/members.h"
#include "platform/types.h"

// ---- operation codes --------------------------------------------------------------------------
// Members of the plug-in family beside the Boolean codes 3 to 8.
constexpr int16_t kFrequencyConvolve = 20;   // convolution with the second image as kernel
constexpr int16_t kFrequencyCorrelate = 21;  // cross-correlation with the second image as template
constexpr int16_t kFrequencyDeconvolve = 22; // spectral division by the second image (thresholded)
constexpr int16_t kFrequencyWiener = 23;     // Wiener deconvolution by the second image
constexpr int16_t kFrequencyMask = 24;       // the spectrum weighted by the second image as a mask
constexpr int16_t kFrequencySpectrum = 25;   // the log power spectrum (no second image)

constexpr bool IsFrequencyCode(int32_t code) { return FamilyKindOf(code) == kPluginFrequency; }

// ---- setting keys -----------------------------------------------------------------------------
// Inputs (read from host scripting, recorded after the run).
constexpr OSType kFreqKeyPadding = FourCC("FPad");     // RADIO "rBpd": 0 mirror, 1 zero
constexpr OSType kFreqPaddingType = FourCC("rBpd");
constexpr OSType kFreqKeyScaling = FourCC("FScl");     // RADIO "rBsc": 0 clip, 1 stretch
constexpr OSType kFreqScalingType = FourCC("rBsc");
constexpr OSType kFreqKeyThreshold = FourCC("FHiT");   // BOOLEAN: the high division threshold
constexpr OSType kFreqKeyApodization = FourCC("FApd"); // FLOAT: threshold factor
constexpr OSType kFreqKeyWienerK = FourCC("FWnK");     // FLOAT: the Wiener constant
// Outputs: the inputs again (so that the run's settings reach the logs), then the figures.
constexpr OSType kFreqOutPadding = FourCC("FoPd");     // LONG
constexpr OSType kFreqOutScaling = FourCC("FoSc");     // LONG
constexpr OSType kFreqOutThreshold = FourCC("FoHT");   // BOOLEAN
constexpr OSType kFreqOutApodization = FourCC("FoAp"); // FLOAT
constexpr OSType kFreqOutWienerK = FourCC("FoWK");     // FLOAT
constexpr OSType kFreqOutMin = FourCC("FMin");         // FLOAT: least real result
constexpr OSType kFreqOutMax = FourCC("FMax");         // FLOAT: greatest real result
constexpr OSType kFreqOutMean = FourCC("FMea");        // FLOAT: mean real result
constexpr OSType kFreqOutPeak = FourCC("FPk ");        // FLOAT: correlation peak
constexpr OSType kFreqOutPeakX = FourCC("FPkX");       // LONG: its column (document pixels)
constexpr OSType kFreqOutPeakY = FourCC("FPkY");       // LONG: its row
constexpr OSType kFreqOutStamp = FourCC("crlf");       // the date and time: ends the text line

// ---- the table ----------------------------------------------------------------------------------
enum FrequencySettingKind : uint8_t {
  kFreqSettingRadio,    // an enumeration of choices (value = index of the choice)
  kFreqSettingBoolean,  // two choices, value 0 or 1
  kFreqSettingFloat,    // a single-precision number in [min, max]
};

struct FrequencySetting {
  const char* name;     // the user's name (--set NAME=VALUE)
  OSType key;           // input key in the settings block and in host scripting
  OSType outputKey;     // the output that repeats the value for the logs
  uint8_t kind;         // FrequencySettingKind
  OSType radioType;     // enumeration type of a RADIO setting (0 otherwise)
  float min;            // range (choices: 0 .. count - 1)
  float max;
  float value;          // default
  const char* choices;  // RADIO and BOOLEAN: the choices' names, '|'-separated, in value order
  const char* help;     // one line for the user
};

constexpr int32_t kFrequencyMaxSettings = 4;

struct FrequencyFilter {
  int16_t code;         // operation code
  const char* plugin;   // the plug-in's file name (without .so), from the family's table
  const char* title;    // the plug-in's menu name, from the family's table
  uint8_t needsSecond;  // reads the stored second image, from the family's table
  int32_t count;        // settings below
  FrequencySetting settings[kFrequencyMaxSettings];
};

namespace frequency_table {
constexpr FrequencySetting kPadding = {
    "padding", kFreqKeyPadding, kFreqOutPadding, kFreqSettingRadio, kFreqPaddingType, 0, 1, 0,
    "mirror|zero", "fill up to the next power of two by mirroring the edges, or with zeros"};
constexpr FrequencySetting kScaling = {
    "scaling", kFreqKeyScaling, kFreqOutScaling, kFreqSettingRadio, kFreqScalingType, 0, 1, 0,
    "clip|stretch", "result into the image's range: clipped as it is, or stretched min..max"};
constexpr FrequencySetting kThreshold = {
    "threshold", kFreqKeyThreshold, kFreqOutThreshold, kFreqSettingBoolean, 0, 0, 1, 0,
    "low|high", "drop frequencies where the kernel is below 0.8% (low) or 12.8% (high) of its DC"};
constexpr FrequencySetting kApodization = {
    "apodization", kFreqKeyApodization, kFreqOutApodization, kFreqSettingFloat, 0, 0.0f, 1000.0f,
    1.0f, nullptr, "factor on the threshold's power (1: as the threshold says; 0: divide wherever possible)"};
constexpr FrequencySetting kWienerK = {
    "k", kFreqKeyWienerK, kFreqOutWienerK, kFreqSettingFloat, 0, 0.0f, 1000.0f, 0.001f, nullptr,
    "noise-to-signal power, relative to the kernel's DC power of 1"};
}  // namespace frequency_table

constexpr FrequencyFilter kFrequencyFilters[] = {
    {kFrequencyConvolve, FamilyMemberOf(kFrequencyConvolve)->name, FamilyMemberOf(kFrequencyConvolve)->title,
     FamilyMemberOf(kFrequencyConvolve)->needsSecond, 2,
     {frequency_table::kPadding, frequency_table::kScaling}},
    {kFrequencyCorrelate, FamilyMemberOf(kFrequencyCorrelate)->name, FamilyMemberOf(kFrequencyCorrelate)->title,
     FamilyMemberOf(kFrequencyCorrelate)->needsSecond, 1,
     {frequency_table::kPadding}},
    {kFrequencyDeconvolve, FamilyMemberOf(kFrequencyDeconvolve)->name, FamilyMemberOf(kFrequencyDeconvolve)->title,
     FamilyMemberOf(kFrequencyDeconvolve)->needsSecond, 4,
     {frequency_table::kPadding, frequency_table::kScaling, frequency_table::kThreshold,
      frequency_table::kApodization}},
    {kFrequencyWiener, FamilyMemberOf(kFrequencyWiener)->name, FamilyMemberOf(kFrequencyWiener)->title,
     FamilyMemberOf(kFrequencyWiener)->needsSecond, 3,
     {frequency_table::kPadding, frequency_table::kScaling, frequency_table::kWienerK}},
    {kFrequencyMask, FamilyMemberOf(kFrequencyMask)->name, FamilyMemberOf(kFrequencyMask)->title,
     FamilyMemberOf(kFrequencyMask)->needsSecond, 2,
     {frequency_table::kPadding, frequency_table::kScaling}},
    {kFrequencySpectrum, FamilyMemberOf(kFrequencySpectrum)->name, FamilyMemberOf(kFrequencySpectrum)->title,
     FamilyMemberOf(kFrequencySpectrum)->needsSecond, 1, {frequency_table::kPadding}},
};

// The filter of a code, or null.
constexpr const FrequencyFilter* FrequencyFilterOf(int32_t code) {
  for (const FrequencyFilter& f : kFrequencyFilters)
    if (f.code == code) return &f;
  return nullptr;
}
