// The GIMP host's GIMP-free part: which libraries become which procedures, the 16-bit samples
// in and out (exact where the filter leaves them), the blend under the selection (the host
// program's), and a run through the host driver with the built plug-ins, including GIMP's
// cancel reaching the filter's abort poll (not testable in headless GIMP).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

#ifdef MASKKIT_PLUGIN_DIR_BUILT
#include "entry/members.h"
#include "gimp_bridge.h"
#include "hostkit/documents.h"
#include "hostkit/preferences.h"
#include "hostkit/sentences.h"

namespace {

TEST(GimpProcedures, NamesFromLibraryNames) {
  const struct {
    const char* library;
    const char* procedure;
  } cases[] = {
      {"overlay", "plug-in-maskkit-overlay"},
      {"Wiener", "plug-in-maskkit-wiener"},
      {"fft_mask 2", "plug-in-maskkit-fft-mask-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcedureNameOf(c.library), c.procedure) << c.library;
  EXPECT_EQ(GimpImageTypesOf(PlugInModeBit(plugInModeRGBColor) | PlugInModeBit(plugInModeGray16)), "RGB*, GRAY*");
  EXPECT_EQ(GimpImageTypesOf(PlugInModeBit(plugInModeRGB48)), "RGB*");
  EXPECT_EQ(GimpImageTypesOf(PlugInModeBit(plugInModeGrayScale)), "GRAY*");
  EXPECT_EQ(GimpImageTypesOf(PlugInModeBit(plugInModeCMYKColor)), "");
}

// Every library in the folders is found once, the first folder's copy winning; files that are
// not plug-ins of the interface are left out.
TEST(GimpProcedures, EveryPluginFoundOnce) {
  const std::string dir = MakeTempDir("gimpfind");
  std::filesystem::copy_file(MASKKIT_PLUGIN_OVERLAY, dir + "/overlay.so");
  std::filesystem::copy_file(MASKKIT_PLUGIN_STORE, dir + "/Newer.so");
  ASSERT_TRUE(WriteFileBytes(dir + "/broken.so", {'n', 'o', 't'}));
  const auto found = FindGimpFilters({dir, MASKKIT_PLUGIN_DIR_BUILT, dir + "/missing"});
  std::vector<std::string> procedures;
  for (const auto& f : found) procedures.push_back(f.procedure);
  // The first folder's two, then every other library the build made, by name.
  std::vector<std::string> built;
  for (const auto& e : std::filesystem::directory_iterator(MASKKIT_PLUGIN_DIR_BUILT))
    if (e.path().extension() == ".so" && e.path().stem() != "overlay") built.push_back(e.path().stem().string());
  std::sort(built.begin(), built.end());
  std::vector<std::string> want = {"plug-in-maskkit-newer", "plug-in-maskkit-overlay"};
  for (const auto& b : built) want.push_back("plug-in-maskkit-" + b);
  EXPECT_GE(want.size(), 7u);  // the Boolean family at least
  EXPECT_EQ(procedures, want);
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[1].path, dir + "/overlay.so");
  RemoveTree(dir);
}

// Every GIMP 16-bit value the filter hands back unchanged comes back as itself, although the
// interface holds only 32769 levels; changed samples map back as the host program maps files.
TEST(GimpSamples, SixteenBitsExactWhereUnchanged) {
  std::vector<uint16_t> gimp(65536), filter(65536), out(65536);
  std::vector<uint8_t> changed(65536);
  for (uint32_t v = 0; v < 65536; ++v) gimp[v] = uint16_t(v);
  GimpSamplesToFilter(gimp.data(), 16, gimp.size(), filter.data());
  for (uint32_t v = 0; v < 65536; ++v) ASSERT_LE(filter[v], 32768u) << v;
  EXPECT_EQ(filter[0], 0u);
  EXPECT_EQ(filter[65535], 32768u);
  // One row of 65536 grey pixels, as the filter left it.
  GimpBandFromFilter(gimp.data(), reinterpret_cast<const uint8_t*>(filter.data()), 65536 * 2, nullptr, 0, 16, 1,
                     65536, 1, out.data(), changed.data());
  EXPECT_EQ(out, gimp);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), 1), 0);
  // The filter sets white and clears to black.
  for (uint32_t v = 0; v < 65536; ++v) filter[v] = v % 2 ? 32768 : 0;
  GimpBandFromFilter(gimp.data(), reinterpret_cast<const uint8_t*>(filter.data()), 65536 * 2, nullptr, 0, 16, 1,
                     65536, 1, out.data(), changed.data());
  for (uint32_t v = 0; v < 65536; ++v) {
    ASSERT_EQ(out[v], v % 2 ? 65535u : 0u) << v;
    ASSERT_EQ(changed[v], out[v] != v) << v;
  }
}

// Under a partial selection a band blends exactly as the host program's --mask blends the whole
// picture, at 8 and 16 bits, with the bands' rows taken from a wider picture and mask.
TEST(GimpSamples, BlendUnderTheSelectionIsTheHostPrograms) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    const int32_t width = 9, rows = 5, planes = 2, pictureWidth = 13, left = 3;
    const size_t bps = size_t(bits / 8);
    Picture original, filtered;
    original.width = filtered.width = width;
    original.height = filtered.height = rows;
    original.bits = filtered.bits = int16_t(bits);
    original.colourPlanes = filtered.colourPlanes = 1;
    original.extraPlanes = filtered.extraPlanes = 1;
    std::vector<uint16_t> gimp(size_t(width * rows * planes));
    std::vector<uint8_t> mask(size_t(width * rows)), wideMask(size_t(pictureWidth * rows));
    std::vector<uint8_t> wide(size_t(pictureWidth * rows * planes) * bps);
    original.pixels.resize(gimp.size() * bps);
    filtered.pixels.resize(gimp.size() * bps);
    for (size_t i = 0; i < gimp.size(); ++i) {
      gimp[i] = uint16_t(bits == 8 ? (i * 37) % 256 : (i * 7919) % 65536);
      const uint32_t result = bits == 8 ? (i % 3 ? 255u : gimp[i]) : (i % 3 ? 32768u : GimpToFilter16(gimp[i]));
      const uint32_t given = bits == 8 ? gimp[i] : GimpToFilter16(gimp[i]);
      const size_t y = i / size_t(width * planes), rest = i % size_t(width * planes);
      const size_t at = (y * size_t(pictureWidth * planes) + size_t(left * planes) + rest) * bps;
      if (bits == 8) {
        original.pixels[i] = uint8_t(given);
        filtered.pixels[i] = uint8_t(result);
        wide[at] = uint8_t(result);
      } else {
        const uint16_t g = uint16_t(given), r = uint16_t(result);
        std::memcpy(&original.pixels[i * 2], &g, 2);
        std::memcpy(&filtered.pixels[i * 2], &r, 2);
        std::memcpy(&wide[at], &r, 2);
      }
    }
    for (size_t p = 0; p < mask.size(); ++p) {
      mask[p] = uint8_t((p * 53) % 256);
      wideMask[(p / size_t(width)) * size_t(pictureWidth) + size_t(left) + p % size_t(width)] = mask[p];
    }
    BlendUnderMask(original, mask, &filtered);

    std::vector<uint8_t> gimpBytes(gimp.size() * bps), out(gimp.size() * bps), changed(gimp.size());
    for (size_t i = 0; i < gimp.size(); ++i) {
      if (bits == 8) gimpBytes[i] = uint8_t(gimp[i]);
      else std::memcpy(&gimpBytes[i * 2], &gimp[i], 2);
    }
    GimpBandFromFilter(gimpBytes.data(), wide.data() + size_t(left * planes) * bps,
                       int32_t(size_t(pictureWidth * planes) * bps), wideMask.data() + left, pictureWidth, bits, planes,
                       width, rows, out.data(), changed.data());
    int blended = 0;
    for (size_t i = 0; i < gimp.size(); ++i) {
      uint32_t want, got, given;
      if (bits == 8) {
        want = filtered.pixels[i];
        got = out[i];
        given = original.pixels[i];
      } else {
        uint16_t f, o, g;
        std::memcpy(&f, &filtered.pixels[i * 2], 2);
        std::memcpy(&o, &out[i * 2], 2);
        std::memcpy(&g, &original.pixels[i * 2], 2);
        want = f == g ? gimp[i] : FilterToGimp16(f);
        got = o;
        given = g;
      }
      ASSERT_EQ(got, want) << i;
      blended += want != gimp[i] && want != (bits == 8 ? 255u : 65535u);
      (void)given;
    }
    EXPECT_GT(blended, 0);  // partial mask values made mixtures
  }
}

// Runs through the host driver with the built plug-ins, in a preferences folder of the test's.
class GimpRunTest : public TempPrefsTest {
 protected:
  // A grey picture with alpha: a ramp, alpha 255.
  static Picture MakePicture(int16_t bits) {
    Picture p;
    p.width = 23;
    p.height = 11;
    p.bits = bits;
    p.colourPlanes = 1;
    p.extraPlanes = 1;
    p.pixels.resize(p.RowBytes() * size_t(p.height));
    for (int32_t i = 0; i < p.width * p.height; ++i) {
      if (bits == 8) {
        p.pixels[size_t(i) * 2] = uint8_t(i % 256);
        p.pixels[size_t(i) * 2 + 1] = 255;
      } else {
        const uint16_t v = uint16_t((i * 97) % 32769), a = 32768;
        std::memcpy(&p.pixels[size_t(i) * 4], &v, 2);
        std::memcpy(&p.pixels[size_t(i) * 4 + 2], &a, 2);
      }
    }
    return p;
  }
  static uint32_t Sample(const Picture& p, size_t at) {
    if (p.bits == 8) return p.pixels[at];
    uint16_t v;
    std::memcpy(&v, &p.pixels[at * 2], 2);
    return v;
  }
  static uint32_t Grey(const Picture& p, int32_t i) { return Sample(p, size_t(i) * 2); }
  static uint32_t Alpha(const Picture& p, int32_t i) { return Sample(p, size_t(i) * 2 + 1); }
  static void SetGrey(Picture* p, int32_t i, uint32_t v) {
    if (p->bits == 8) {
      p->pixels[size_t(i) * 2] = uint8_t(v);
      return;
    }
    const uint16_t w = uint16_t(v);
    std::memcpy(&p->pixels[size_t(i) * 4], &w, 2);
  }
  static OSErr Run(const char* library, Picture* picture, const std::string& prefs, const GimpRunHooks& hooks,
                   const std::vector<uint8_t>& mask = {}) {
    HostPlugin plugin{};
    OSErr err = HostLoadPlugin(library, &plugin);
    if (err != noErr) return err;
    const Rect all{0, 0, int16_t(picture->height), int16_t(picture->width)};
    err = RunGimpFilter(&plugin, picture, mask, all, prefs, hooks);
    HostUnloadPlugin(&plugin);
    return err;
  }
};

struct Recorded {
  std::vector<double> fractions;
  int polls = 0;
  int cancelAfter = -1;  // polls answered "go on" before the cancel; < 0 never
};

void Record(void* context, double f) { static_cast<Recorded*>(context)->fractions.push_back(f); }
uint8_t Poll(void* context) {
  auto* r = static_cast<Recorded*>(context);
  ++r->polls;
  return r->cancelAfter >= 0 && r->polls > r->cancelAfter ? 1 : 0;
}

TEST_F(GimpRunTest, StoreThenOverlayWithProgress) {
  for (int16_t bits : {int16_t(8), int16_t(16)}) {
    SCOPED_TRACE(bits);
    const uint32_t white = bits == 8 ? 255 : 32768;
    Picture mark = MakePicture(bits);
    for (int32_t i = 0; i < mark.width * mark.height; ++i) SetGrey(&mark, i, i % 5 == 0 ? white : 0);
    Recorded rec;
    const GimpRunHooks hooks{Record, Poll, &rec};
    ASSERT_EQ(Run(MASKKIT_PLUGIN_STORE, &mark, prefsDir, hooks), noErr);
    EXPECT_TRUE(FileExists(PrefsPath("PSsecImage")));
    Picture picture = MakePicture(bits);
    const Picture before = picture;
    rec = Recorded{};
    ASSERT_EQ(Run(MASKKIT_PLUGIN_OVERLAY, &picture, prefsDir, hooks), noErr);
    // Set where the mark is white; else as it was; alpha kept.
    for (int32_t i = 0; i < picture.width * picture.height; ++i) {
      const uint32_t was = Grey(before, i);
      ASSERT_EQ(Grey(picture, i), i % 5 == 0 ? white : was) << i;
      ASSERT_EQ(Alpha(picture, i), white) << i;
    }
    ASSERT_FALSE(rec.fractions.empty());
    EXPECT_GT(rec.polls, 0);
    for (size_t i = 1; i < rec.fractions.size(); ++i) ASSERT_GE(rec.fractions[i], rec.fractions[i - 1]);
    EXPECT_GT(rec.fractions.back(), 0.8);
    EXPECT_LE(rec.fractions.back(), 1.0);
  }
}

// A 16-bit drawable of GIMP values near white (64436 to 65535, many of them at or above 65343,
// which the filter's OR would count as white) overlaid through the whole bridge: GIMP's samples
// to the filter's, the run, the band written back. Only the mark's pixels become 65535; every
// other sample, alpha too, comes back as GIMP's own value, and only marked pixels are changed.
TEST_F(GimpRunTest, SixteenBitOverlayGivesNearWhiteBackOutsideTheMark) {
  Picture mark = MakePicture(16);
  for (int32_t i = 0; i < mark.width * mark.height; ++i) SetGrey(&mark, i, i % 5 == 0 ? 32768 : 0);
  const GimpRunHooks hooks{nullptr, nullptr, nullptr};
  ASSERT_EQ(Run(MASKKIT_PLUGIN_STORE, &mark, prefsDir, hooks), noErr);
  Picture picture = MakePicture(16);
  const int32_t n = picture.width * picture.height;
  std::vector<uint16_t> gimp(size_t(n) * 2);
  int nearWhite = 0;
  for (int32_t i = 0; i < n; ++i) {
    gimp[size_t(i) * 2] = uint16_t(65535 - (i * 13) % 1100);
    gimp[size_t(i) * 2 + 1] = uint16_t(65535 - i % 3);  // alpha, opaque
    nearWhite += i % 5 != 0 && gimp[size_t(i) * 2] >= 65343 && gimp[size_t(i) * 2] < 65535;
  }
  EXPECT_GT(nearWhite, 20);
  GimpSamplesToFilter(gimp.data(), 16, gimp.size(), picture.pixels.data());
  ASSERT_EQ(Run(MASKKIT_PLUGIN_OVERLAY, &picture, prefsDir, hooks), noErr);
  std::vector<uint16_t> out(gimp.size());
  std::vector<uint8_t> changed(gimp.size());
  GimpBandFromFilter(gimp.data(), picture.pixels.data(), int32_t(picture.RowBytes()), nullptr, 0, 16, 2,
                     picture.width, picture.height, out.data(), changed.data());
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t was = gimp[size_t(i) * 2];
    ASSERT_EQ(out[size_t(i) * 2], i % 5 == 0 ? 65535 : was) << i;
    ASSERT_EQ(out[size_t(i) * 2 + 1], gimp[size_t(i) * 2 + 1]) << i;
    ASSERT_EQ(changed[size_t(i) * 2], i % 5 == 0 && was != 65535) << i;
  }
}

// GIMP's cancel: the abort poll says so, the run ends with "cancelled" and the picture is as it
// was; a cancelled overlay leaves the stored second image alone.
TEST_F(GimpRunTest, CancelReachesTheAbortPoll) {
  Picture mark = MakePicture(8);
  for (int32_t i = 0; i < mark.width * mark.height; ++i) SetGrey(&mark, i, i % 3 ? 255 : 0);
  Recorded rec;
  ASSERT_EQ(Run(MASKKIT_PLUGIN_STORE, &mark, prefsDir, GimpRunHooks{Record, Poll, &rec}), noErr);
  const auto stored = ReadFileBytes(PrefsPath("PSsecImage"));
  const auto stored16 = ReadFileBytes(PrefsPath("PSsecImageDup16"));
  ASSERT_FALSE(stored.empty());

  for (const char* library : {MASKKIT_PLUGIN_OVERLAY, MASKKIT_PLUGIN_STORE}) {
    SCOPED_TRACE(library);
    Picture picture = MakePicture(8);
    const Picture before = picture;
    Recorded cancel;
    cancel.cancelAfter = 0;
    const OSErr err = Run(library, &picture, prefsDir, GimpRunHooks{Record, Poll, &cancel});
    EXPECT_EQ(err, userCanceledErr);
    EXPECT_EQ(cancel.polls, 1);
    EXPECT_EQ(GimpRunMessage(err, nullptr), "cancelled");
    EXPECT_EQ(picture.pixels, before.pixels);
    if (library == std::string(MASKKIT_PLUGIN_OVERLAY)) {
      EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), stored);
      EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), stored16);
    }
  }
}

TEST_F(GimpRunTest, FailuresSayWhatTheHostProgramSays) {
  Picture picture = MakePicture(8);
  Recorded rec;
  const OSErr err = Run(MASKKIT_PLUGIN_OVERLAY, &picture, prefsDir, GimpRunHooks{Record, Poll, &rec});
  EXPECT_EQ(err, fnfErr);
  HostPlugin plugin{};
  ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_OVERLAY, &plugin), noErr);
  EXPECT_EQ(GimpRunMessage(err, &plugin), DescribeResult(fnfErr, 8));
  EXPECT_EQ(GimpRunMessage(err, &plugin), "no second image is stored; run the store filter first");
  HostUnloadPlugin(&plugin);
  // A mask of the wrong size is refused before the filter runs.
  EXPECT_EQ(Run(MASKKIT_PLUGIN_OVERLAY, &picture, prefsDir, GimpRunHooks{Record, Poll, &rec}, {1, 2, 3}), paramErr);
}

// A filter's settings: none for the Boolean members (so their procedures take run mode, image
// and drawable only); values for a filter that has settings are checked with the host program's
// sentences and become the playback of the run's host scripting.
TEST_F(GimpRunTest, SettingsOfAFilter) {
  HostPlugin plugin{};
  ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_OVERLAY, &plugin), noErr);
  EXPECT_TRUE(FilterSettingsOf(&plugin).empty());
  HostScripting scripting;
  EXPECT_EQ(PrepareGimpSettings(&plugin, "overlay", {}, &scripting), "");
  EXPECT_EQ(scripting.playback, nullptr);
  HostFreeScripting(&scripting);
  EXPECT_EQ(PrepareGimpSettings(&plugin, "overlay", {1.0}, &scripting), "overlay takes 0 settings, not 1");
  HostFreeScripting(&scripting);
  HostUnloadPlugin(&plugin);
#if defined(MASKKIT_PLUGIN_WIENER)
  ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_WIENER, &plugin), noErr);
  const auto settings = FilterSettingsOf(&plugin);
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0].name, "padding");
  EXPECT_EQ(settings[0].kind, kGimpSettingChoice);
  EXPECT_EQ(settings[0].choices, (std::vector<std::string>{"mirror", "zero"}));
  EXPECT_EQ(settings[2].name, "k");
  EXPECT_EQ(settings[2].kind, kGimpSettingReal);
  EXPECT_DOUBLE_EQ(settings[2].maximum, 1000.0);

  ASSERT_EQ(PrepareGimpSettings(&plugin, "wiener", {1, 0, 0.25}, &scripting), "");
  HostDescriptorItem item;
  ASSERT_TRUE(HostDescriptorFind(scripting.playback, FourCC("FPad"), &item));
  EXPECT_EQ(item.enumValue, 1u);
  ASSERT_TRUE(HostDescriptorFind(scripting.playback, FourCC("FWnK"), &item));
  EXPECT_DOUBLE_EQ(item.real, 0.25);
  EXPECT_EQ(scripting.playInfo, kHostPlaySilent);
  HostFreeScripting(&scripting);

  const struct {
    std::vector<double> values;
    const char* sentence;
  } bad[] = {
      {{0, 0, 5000}, "setting 'k' must be a number from 0 to 1000 (not '5000')"},
      {{2, 0, 1}, "setting 'padding' must be one of mirror, zero (not '2')"},
      {{0, 0}, "wiener takes 3 settings, not 2"},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(PrepareGimpSettings(&plugin, "wiener", c.values, &scripting), c.sentence);
    HostFreeScripting(&scripting);
  }
  HostUnloadPlugin(&plugin);
#endif
}

// Defaults and ranges print as the table writes them: the shortest text that reads back as the
// same single-precision number, in fixed notation where that is short.
TEST(GimpDialogWords, FloatsPrintAsWritten) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {double(0.001f), "0.001"},      {1000.0, "1000"},       {0.25, "0.25"},
      {1.0, "1"},                     {0.0, "0"},             {double(0.1f), "0.1"},
      {-2.5, "-2.5"},                 {double(1e-7f), "1e-07"}, {double(3.4e38f), "3.4e+38"},
      {double(123456.789f), "123456.79"}, {double(0.0001f), "0.0001"}, {double(12.8f), "12.8"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortFloatText(c.value), c.text) << c.value;
  // Every default and range end of the family's settings reads back as its float, in no more
  // characters than nine significant digits take.
  for (const FamilyMember& m : kFamilyMembers)
    for (const auto& s : FilterSettingList(m.code))
      for (double v : {s.minimum, s.maximum, s.defaultValue}) {
        const std::string text = ShortFloatText(v);
        EXPECT_EQ(float(std::strtod(text.c_str(), nullptr)), float(v)) << m.name << " " << s.name;
        char nine[64];
        std::snprintf(nine, sizeof nine, "%.9g", v);
        EXPECT_LE(text.size(), std::strlen(nine)) << m.name << " " << s.name << " " << text;
      }
}

// Every setting and choice of the family has a readable label, and every member a line on what
// it does; a plug-in from outside the family gets its own names, capitalised, and its title.
TEST(GimpDialogWords, LabelsAndPurposes) {
  const std::map<std::string, std::string> labels = {
      {"padding", "Padding"},         {"scaling", "Scaling"}, {"threshold", "Division threshold"},
      {"apodization", "Apodization"}, {"k", "Noise-to-signal (k)"},
  };
  const std::map<std::string, std::string> choices = {
      {"padding/mirror", "Mirror"},  {"padding/zero", "Zero"},     {"scaling/clip", "Clip"},
      {"scaling/stretch", "Stretch"}, {"threshold/low", "Low (0.8%)"}, {"threshold/high", "High (12.8%)"},
  };
  int settings = 0;
  for (const FamilyMember& m : kFamilyMembers) {
    const std::string purpose = FilterPurposeOf(m.code, m.title);
    EXPECT_NE(purpose, m.title) << m.name;
    EXPECT_EQ(purpose.back(), '.') << m.name;
    EXPECT_LT(purpose.size(), 100u) << m.name;  // one line
    for (const auto& s : FilterSettingList(m.code)) {
      ++settings;
      ASSERT_EQ(labels.count(s.name), 1u) << "a setting without a label in the test's table: " << s.name;
      EXPECT_EQ(SettingLabelOf(s.name), labels.at(s.name));
      for (const auto& c : s.choices) {
        const std::string key = s.name + "/" + c;
        ASSERT_EQ(choices.count(key), 1u) << "a choice without a label in the test's table: " << key;
        EXPECT_EQ(ChoiceLabelOf(s.name, c), choices.at(key));
      }
    }
  }
  EXPECT_GE(settings, 1);
  EXPECT_EQ(SettingLabelOf("edge_width"), "Edge width");
  EXPECT_EQ(ChoiceLabelOf("padding", "wrap"), "Wrap");
  EXPECT_EQ(ChoiceLabelOf("mode", "fast"), "Fast");
  EXPECT_EQ(FilterPurposeOf(int16_t(900), "Sharpen edges"), "Sharpen edges");
}

// A wide range gets a logarithmic slider: 0 at the left end, an even first part up to a decade
// below the default, then equal steps per decade up to the maximum; values the slider picks
// have two significant digits and come back to the same place. Narrow ranges stay linear.
TEST(GimpDialogWords, SliderScales) {
  const GimpSetting k{"k", "", kGimpSettingReal, 0.0, 1000.0, double(0.001f), {}};
  const GimpSetting apodization{"apodization", "", kGimpSettingReal, 0.0, 1000.0, 1.0, {}};
  const GimpSetting narrow{"gain", "", kGimpSettingReal, 0.0, 10.0, 5.0, {}};
  const GimpSetting fromOne{"radius", "", kGimpSettingReal, 1.0, 5000.0, 2.0, {}};

  const GimpSliderScale ks = SliderScaleOf(k);
  ASSERT_TRUE(ks.logarithmic);
  EXPECT_DOUBLE_EQ(ks.minimum, 0.0);
  EXPECT_NEAR(ks.low, 1e-4, 1e-12);
  EXPECT_DOUBLE_EQ(ks.high, 1000.0);
  EXPECT_EQ(ks.digits, 5);  // 0.00010 can be read
  EXPECT_DOUBLE_EQ(SliderValueAt(ks, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(SliderValueAt(ks, 1.0), 1000.0);
  EXPECT_DOUBLE_EQ(SliderPositionOf(ks, -1.0), 0.0);
  EXPECT_DOUBLE_EQ(SliderPositionOf(ks, 5000.0), 1.0);
  // The useful values 0.001..1 take a good part of the slider, each decade the same share.
  const double decade = SliderPositionOf(ks, 0.01) - SliderPositionOf(ks, 0.001);
  EXPECT_NEAR(SliderPositionOf(ks, 1.0) - SliderPositionOf(ks, 0.1), decade, 1e-12);
  EXPECT_NEAR(SliderPositionOf(ks, 1000.0) - SliderPositionOf(ks, 100.0), decade, 1e-12);
  EXPECT_GT(SliderPositionOf(ks, 1.0) - SliderPositionOf(ks, 0.001), 0.35);
  for (double v : {0.0, 0.00005, 0.0001, 0.001, 0.0025, 0.01, 0.05, 0.1, 1.0, 2.5, 250.0, 1000.0})
    EXPECT_NEAR(SliderValueAt(ks, SliderPositionOf(ks, v)), v, v * 1e-9) << v;
  // Positions move monotonically and the values picked are two-digit numbers.
  double last = -1.0;
  for (int i = 0; i <= 1000; ++i) {
    const double v = SliderValueAt(ks, i / 1000.0);
    ASSERT_GE(v, last) << i;
    last = v;
    if (v > 0) {
      const double scaled = v / std::pow(10.0, std::floor(std::log10(v)) - 1.0);
      ASSERT_NEAR(scaled, std::round(scaled), 1e-6) << v;
    }
  }

  const GimpSliderScale as = SliderScaleOf(apodization);
  ASSERT_TRUE(as.logarithmic);
  EXPECT_NEAR(as.low, 0.1, 1e-12);
  EXPECT_EQ(as.digits, 2);
  EXPECT_NEAR(SliderValueAt(as, SliderPositionOf(as, 1.0)), 1.0, 1e-12);

  const GimpSliderScale ns = SliderScaleOf(narrow);
  EXPECT_FALSE(ns.logarithmic);
  EXPECT_EQ(ns.digits, 2);
  EXPECT_DOUBLE_EQ(SliderPositionOf(ns, 2.5), 0.25);
  EXPECT_DOUBLE_EQ(SliderValueAt(ns, 0.75), 7.5);

  // A minimum above zero: no even part, the decades start at the minimum when it is above the
  // decade below the default.
  const GimpSliderScale fs = SliderScaleOf(fromOne);
  ASSERT_TRUE(fs.logarithmic);
  EXPECT_DOUBLE_EQ(fs.low, 1.0);
  EXPECT_DOUBLE_EQ(fs.evenPart, 0.0);
  EXPECT_DOUBLE_EQ(SliderValueAt(fs, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(SliderValueAt(fs, 1.0), 5000.0);
}

// The read channel from GIMP: quiet while GIMP says nothing, speaking once GIMP writes (its quit
// message) or closes it.
TEST(GimpChannel, SpeaksWhenTheHostWritesOrCloses) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(HostChannelSpeaks(fds[0]));
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  EXPECT_TRUE(HostChannelSpeaks(fds[0]));
  EXPECT_TRUE(HostChannelSpeaks(fds[0]));  // looking does not take the message
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_FALSE(HostChannelSpeaks(fds[0]));
  close(fds[1]);
  EXPECT_TRUE(HostChannelSpeaks(fds[0]));
  close(fds[0]);
  EXPECT_FALSE(HostChannelSpeaks(-1));
}

// The preferences folder is the host program's, made with the folders above it when missing.
TEST_F(GimpRunTest, PreferencesFolderIsTheHostPrograms) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string keep = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", (rootDir + "/config").c_str(), 1);
  const std::string folder = DefaultPrefsFolder();
  EXPECT_EQ(folder, rootDir + "/config/maskkit/Preferences");
  EXPECT_TRUE(MakePrefsFolder(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(MakePrefsFolder(folder));  // already there
  ASSERT_TRUE(WriteFileBytes(rootDir + "/file", {'x'}));
  EXPECT_FALSE(MakePrefsFolder(rootDir + "/file"));
  if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

#endif
