// The frequency-domain plug-ins as a host runs them: loaded from their built libraries and
// driven through the host driver, a setting recorded by one run and played back into the next
// (a value out of range keeps the default), the figures and the result image in the text and
// HTML logs, a cancel, CMYK and Lab through the pass's conversion, the modes they refuse, the
// working images kept in memory while the host's memory budget holds them, and that a plug-in
// unloaded after a run on a large image leaves no memory behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "frequency/frequency_settings.h"
#include "frequency/frequency_test_kit.h"
#include "host/host_descriptors.h"
#include "host/host_driver.h"
#include "host/host_test_kit.h"
#include "platform/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define MASKKIT_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MASKKIT_TEST_LSAN 1
#endif
#endif
#if MASKKIT_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::string PluginPath(const char* name) {
  return std::string(MASKKIT_PLUGIN_DIR_FOR_TESTS) + "/" + name + ".so";
}

// The toolkit's colon path of a POSIX path ("Root" is "/").
std::string ColonPath(const std::string& posix) {
  std::string out = "Root";
  for (char ch : posix) out += ch == '/' ? ':' : ch;
  return out;
}

// A 3 x 3 second image of one white centre pixel.
TestImage Delta3() {
  TestImage d = BlankImage(3, 3, 1, 1);
  d.SetSample(1, 1, 0, 255);
  return d;
}

class FrequencyHostTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    HostInitScripting(&scripting);
    scripting.playInfo = kHostPlaySilent;
    options.scripting = &scripting;
  }
  void TearDown() override {
    for (HostPlugin& p : loaded) HostUnloadPlugin(&p);
    HostFreeScripting(&scripting);
    HostRunTest::TearDown();
  }
  HostPlugin* Load(const char* name) {
    loaded.emplace_back();
    EXPECT_EQ(HostLoadPlugin(PluginPath(name).c_str(), &loaded.back()), noErr) << HostLoadError();
    return &loaded.back();
  }
  // A grey 8-bit document with a pattern that blurs visibly.
  static HostDocument Pattern(int16_t w = 48, int16_t h = 40) {
    return MakeDocument(plugInModeGrayScale, 8, 1, w, h, [](int x, int y, int) {
      return uint8_t(((x / 4 + y / 3) % 2) * 180 + (x * 7 + y * 3) % 50);
    });
  }
  // Runs `plugin` on a fresh pattern document; its bytes afterwards.
  std::vector<uint8_t> RunOnPattern(HostPlugin* plugin, OSErr expected = noErr) {
    HostDocument doc = Pattern();
    EXPECT_EQ(Run(plugin, &doc), expected);
    std::vector<uint8_t> bytes = DocumentBytes(doc);
    HostFreeDocument(&doc);
    return bytes;
  }
  void Play(Handle d) {
    DisposeHandle(scripting.playback);
    scripting.playback = d;
    scripting.playInfo = kHostPlaySilent;
  }

  std::deque<HostPlugin> loaded;
  HostScripting scripting;
};

TEST_F(FrequencyHostTest, ARecordedSettingPlaysBackIntoTheNextRun) {
  HostPlugin* wiener = Load("wiener");
  TestImage psf = BlankImage(5, 5, 1, 1);
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 4; ++x) psf.SetSample(x, y, 0, 255);
  StoreSecond(psf);

  // Defaults (k 0.001, clip): nothing played back.
  const std::vector<uint8_t> byDefault = RunOnPattern(wiener);
  HostDescriptorItem item;
  ASSERT_TRUE(HostDescriptorFind(scripting.recorded, kFreqKeyWienerK, &item));
  EXPECT_EQ(item.real, double(0.001f));

  // A played-back k of 0.25 and stretched scaling: recorded as they were used.
  Handle d = HostNewDescriptor();
  ASSERT_EQ(HostDescriptorAddFloat(d, kFreqKeyWienerK, 0.25), noErr);
  ASSERT_EQ(HostDescriptorAddEnumerated(d, kFreqKeyScaling, kFreqScalingType, 1), noErr);
  Play(d);
  const std::vector<uint8_t> played = RunOnPattern(wiener);
  EXPECT_NE(played, byDefault);
  ASSERT_TRUE(HostDescriptorFind(scripting.recorded, kFreqKeyWienerK, &item));
  EXPECT_EQ(item.real, double(0.25f));
  ASSERT_TRUE(HostDescriptorFind(scripting.recorded, kFreqOutWienerK, &item));
  EXPECT_EQ(item.real, double(0.25f));
  ASSERT_TRUE(HostDescriptorFind(scripting.recorded, kFreqKeyScaling, &item));
  EXPECT_EQ(item.enumType, kFreqScalingType);
  EXPECT_EQ(item.enumValue, 1u);

  // What was recorded plays back into the next run: the same result.
  HostPlayRecorded(&scripting, kHostPlaySilent);
  EXPECT_EQ(RunOnPattern(wiener), played);
  ASSERT_TRUE(HostDescriptorFind(scripting.recorded, kFreqKeyWienerK, &item));
  EXPECT_EQ(item.real, double(0.25f));

  // A recorded k outside 0..1000 is ignored: the default is used and recorded.
  d = HostNewDescriptor();
  ASSERT_EQ(HostDescriptorAddFloat(d, kFreqKeyWienerK, 5000.0), noErr);
  Play(d);
  EXPECT_EQ(RunOnPattern(wiener), byDefault);
  ASSERT_TRUE(HostDescriptorFind(scripting.recorded, kFreqKeyWienerK, &item));
  EXPECT_EQ(item.real, double(0.001f));
}

TEST_F(FrequencyHostTest, TheLogsHoldTheSettingsTheFiguresAndTheResultImage) {
  HostPlugin* correlate = Load("correlate");
  // The template: the pattern's 9 x 9 part around (20, 17).
  HostDocument doc = Pattern();
  TestImage patch = BlankImage(9, 9, 1, 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) patch.SetSample(x, y, 0, *HostDocumentSample(&doc, 16 + x, 13 + y, 0));
  StoreSecond(patch);
  const std::string logPath = rootDir + "/runs.txt";
  std::vector<unsigned char> prefs(53248, 0);
  const std::string colon = ColonPath(logPath);
  std::memcpy(prefs.data() + 1024 + 2 * 1024, colon.data(), colon.size());
  ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), prefs));

  ASSERT_EQ(Run(correlate, &doc), noErr);
  HostFreeDocument(&doc);
  HostDescriptorItem px, py;
  ASSERT_TRUE(HostDescriptorFind(scripting.recorded, kFreqOutPeakX, &px));
  ASSERT_TRUE(HostDescriptorFind(scripting.recorded, kFreqOutPeakY, &py));
  EXPECT_EQ(px.integer, 20);
  EXPECT_EQ(py.integer, 17);

  const auto textBytes = ReadFileBytes(logPath);
  const std::string text(textBytes.begin(), textBytes.end());
  EXPECT_NE(text.find("Padding (0 mirror, 1 zero)\t0\t"), std::string::npos) << text;
  EXPECT_NE(text.find("Peak column\t20\tpx\t"), std::string::npos) << text;
  EXPECT_NE(text.find("Peak row\t17\tpx\t"), std::string::npos) << text;
  EXPECT_NE(text.find("Correlation peak\t1.0"), std::string::npos) << text;
  EXPECT_NE(text.find("Result maximum\t"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\r');

  // The HTML log, in its folder beside the text log, embeds the result image.
  std::string html;
  bool tiff = false, png = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(rootDir)) {
    if (e.path().filename() == "index.html") {
      const auto b = ReadFileBytes(e.path().string());
      html.assign(b.begin(), b.end());
    }
    if (e.path().filename() == "1embed.tif") tiff = std::filesystem::file_size(e.path()) == 206 + 3 * 48 * 40;
    if (e.path().filename() == "1embed.png") {  // the copy a browser shows: a PNG signature
      const auto b = ReadFileBytes(e.path().string());
      png = b.size() > 8 && std::string(b.begin() + 1, b.begin() + 4) == "PNG";
    }
  }
  EXPECT_NE(html.find("<object width=48 height=40 data=\"1embed.tif\" type=\"image/tiff\">"),
            std::string::npos) << html;
  EXPECT_NE(html.find("<i>correlate result</i>"), std::string::npos);
  EXPECT_NE(html.find("Peak column 20"), std::string::npos) << html;
  EXPECT_TRUE(tiff);
  EXPECT_TRUE(png);
  EXPECT_NE(html.find("<img src=\"1embed.png\" width=48 height=40>"), std::string::npos) << html;
}

TEST_F(FrequencyHostTest, ACancelLeavesTheImageAsItWas) {
  HostPlugin* convolve = Load("convolve");
  TestImage box = BlankImage(3, 3, 1, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) box.SetSample(x, y, 0, 255);
  StoreSecond(box);
  // Only the operation polls; an uncancelled run counts its polls.
  HostDocument doc = MakeDocument(plugInModeRGBColor, 8, 3, 40, 30, [](int x, int y, int p) {
    return uint8_t(((x / 3 + y / 2) % 2) * 150 + p * 40);
  });
  const std::vector<uint8_t> before = DocumentBytes(doc);
  ASSERT_EQ(Run(convolve, &doc), noErr);
  ASSERT_NE(DocumentBytes(doc), before);  // the box blurs the pattern
  const int32_t polls = log.abortPolls;
  ASSERT_GT(polls, 10);
  // A cancel at the first poll, midway, and at the last (after the last channel, before the
  // result is written back): -128 and the image as it was.
  for (const int32_t after : {0, polls / 2, polls - 1}) {
    SCOPED_TRACE(after);
    SetDocumentBytes(&doc, before);
    options.cancelAfterPolls = after;
    EXPECT_EQ(Run(convolve, &doc), userCanceledErr);
    EXPECT_EQ(DocumentBytes(doc), before);
  }
  HostFreeDocument(&doc);
}

TEST_F(FrequencyHostTest, CMYKAndLabGoThroughThePassConversion) {
  // Convolving with a centred delta changes nothing, so the result must be what the pass's
  // round trip through RGB gives for an operation that keeps every pixel: the overlay with a
  // black second image.
  HostPlugin* convolve = Load("convolve");
  HostPlugin* overlay = Load("overlay");
  struct ModeCase {
    int16_t mode, depth, planes;
  };
  for (const ModeCase m : {ModeCase{plugInModeCMYKColor, 8, 4}, ModeCase{plugInModeLabColor, 8, 3},
                           ModeCase{plugInModeLab48, 16, 3}}) {
    SCOPED_TRACE(m.mode);
    auto fill = [](int x, int y, int p) { return double((x * 13 + y * 29 + p * 71) % 200 + 20); };
    HostDocument a = MakeDocumentOf(m.mode, m.depth, m.planes, 20, 12, fill);
    HostDocument b = MakeDocumentOf(m.mode, m.depth, m.planes, 20, 12, fill);
    StoreSecond(BlankImage(3, 3, 1, 1));
    ASSERT_EQ(Run(overlay, &a), noErr);
    (void)TossNamedImage(kImage2Dup16Name, nullptr);
    StoreSecond(Delta3());
    ASSERT_EQ(Run(convolve, &b), noErr);
    EXPECT_EQ(DocumentBytes(a), DocumentBytes(b));
    HostFreeDocument(&a);
    HostFreeDocument(&b);
  }
}

TEST_F(FrequencyHostTest, ThirtyTwoBitAndMultichannelImagesAreRefused) {
  // The pass would hand them back unfiltered; the plug-ins do not declare them.
  HostPlugin* convolve = Load("convolve");
  for (const auto& [mode, depth, planes] :
       {std::tuple<int16_t, int16_t, int16_t>{plugInModeGray32, 32, 1},
        {plugInModeMultichannel, 8, 2}}) {
    HostDocument doc = MakeDocumentOf(mode, depth, planes, 8, 8, [](int, int, int) { return 1.0; });
    EXPECT_EQ(Run(convolve, &doc), filterBadMode);
    HostFreeDocument(&doc);
  }
}

TEST_F(FrequencyHostTest, WorkingImagesStayInMemoryWhileTheBudgetHoldsThem) {
  // A 128 x 96 grey image pads to 128 x 128: its transform and the kernel's take 128 KiB each,
  // the result 48 KiB. The host's memory budget decides which of them get files of the
  // preferences folder, in order of need (the image's transform, the kernel's, the result);
  // every plan gives the same bytes.
  HostPlugin* convolve = Load("convolve");
  TestImage box = BlankImage(5, 5, 1, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) box.SetSample(x, y, 0, 255);
  StoreSecond(box);
  struct Seen {
    std::string prefs;
    bool image = false, kernel = false, result = false;
  } seen;
  seen.prefs = prefsDir;
  options.hookContext = &seen;
  options.progressHook = [](void* context, int32_t, int32_t) {
    auto* s = static_cast<Seen*>(context);
    s->image |= std::filesystem::exists(s->prefs + "/FreqImageFT");
    s->kernel |= std::filesystem::exists(s->prefs + "/FreqKernelFT");
    s->result |= std::filesystem::exists(s->prefs + "/FreqResult");
  };
  struct Case {
    int64_t maxSpace;
    bool image, kernel, result;   // which have files during the run
  } cases[] = {
      {0, false, false, false},          // no host limit: what the machine has
      {int64_t(8) << 20, false, false, false},
      {int64_t(200) << 10, false, true, false},   // the image's transform and the result fit
      {int64_t(150) << 10, false, true, true},    // the image's transform first
      {1, true, true, true},
  };
  std::vector<uint8_t> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxSpace);
    options.maxSpace = c.maxSpace;
    seen = Seen{prefsDir};
    HostDocument doc = Pattern(128, 96);
    ASSERT_EQ(Run(convolve, &doc), noErr);
    EXPECT_EQ(seen.image, c.image);
    EXPECT_EQ(seen.kernel, c.kernel);
    EXPECT_EQ(seen.result, c.result);
    const std::vector<uint8_t> bytes = DocumentBytes(doc);
    HostFreeDocument(&doc);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
    EXPECT_FALSE(std::filesystem::exists(prefsDir + "/FreqImageFT"));   // tossed after the run
  }
}

// Bytes the process holds from malloc (in use, mapped chunks included).
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The process's resident memory in bytes (VmRSS of /proc/self/status); 0 when unknown. Memory
// malloc has been given back but keeps for reuse is returned to the system first (malloc_trim),
// so that what is measured is what the process holds: the heap in use and the mapped blocks.
size_t ResidentBytes() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      size_t kb = 0;
      status >> kb;
      return kb << 10;
    }
    std::getline(status, key);
  }
  return 0;
}

TEST_F(FrequencyHostTest, AnUnloadedPluginLeavesNoMemoryBehind) {
  // Square power-of-two images of 512 x 512 and more take the in-memory transform, whose large
  // work rows are kept from one transform to the next: they must go with the plug-in. Each
  // plug-in is loaded, run and unloaded twice; the second round must end holding what it began
  // with (the first may set up what a process keeps once). Under the sanitizers LeakSanitizer
  // looks for blocks that nothing points to any more; otherwise the heap and the resident memory
  // are compared (the large blocks kept for reuse are mapped, outside the heap).
  TestImage box = BlankImage(3, 3, 1, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) box.SetSample(x, y, 0, 255);
  StoreSecond(box);
  struct Case {
    const char* name;
    int16_t side;
  };
  for (const Case c : {Case{"convolve", 512}, Case{"spectrum", 512}, Case{"wiener", 512},
                       Case{"convolve", 1024}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.side));
    [[maybe_unused]] size_t before = 0, residentBefore = 0;  // compared without the leak checker
    for (int round = 0; round < 2; ++round) {
      if (round == 1) {
        before = HeapInUse();
        residentBefore = ResidentBytes();
      }
      HostPlugin plugin;
      ASSERT_EQ(HostLoadPlugin(PluginPath(c.name).c_str(), &plugin), noErr) << HostLoadError();
      HostDocument doc = Pattern(c.side, c.side);
      const std::vector<uint8_t> original = DocumentBytes(doc);
      EXPECT_EQ(Run(&plugin, &doc), noErr);
      EXPECT_NE(DocumentBytes(doc), original);
      HostFreeDocument(&doc);
      HostFreeRunLog(&log);
      HostUnloadPlugin(&plugin);
    }
#if MASKKIT_TEST_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaked blocks";
#else
    const size_t after = HeapInUse();
    EXPECT_LT(after, before + (size_t(128) << 10)) << "held " << after - before << " more bytes";
    // The large blocks the plug-in's memory kept for reuse are unmapped with it (a 1024 x 1024
    // run keeps 8 MiB blocks of its working images).
    const size_t resident = ResidentBytes();
    EXPECT_LT(resident, residentBefore + (size_t(4) << 20))
        << "resident " << ((resident - residentBefore) >> 10) << " KiB more";
#endif
  }
}

// The second operand as the Boolean members find it: a file of the pair that is there but
// damaged (a bad depth, a header of no pixels) is said to be damaged (-39), also when it is
// the only file and when the other file of the pair would do; -43 only when neither file is
// there; and a whole file of the other depth serves when the pass's own is missing. The overlay
// says the same of each folder.
TEST_F(FrequencyHostTest, ADamagedSecondImageIsSaidToBeDamagedAsTheOverlaySaysIt) {
  HostPlugin* convolve = Load("convolve");
  HostPlugin* overlay = Load("overlay");
  auto header = [](int16_t depth, int16_t width, int16_t height, size_t body, uint8_t fill) {
    std::vector<unsigned char> f(6 + body, fill);
    const int16_t h[3] = {depth, width, height};
    std::memcpy(f.data(), h, 6);
    return f;
  };
  // A whole 3 x 3 delta at either depth.
  std::vector<unsigned char> delta8 = header(1, 3, 3, 9, 0), delta16 = header(2, 3, 3, 18, 0);
  delta8[6 + 4] = 255;
  delta16[6 + 8] = 0x00;
  delta16[6 + 9] = 0x80;  // 32768, native little-endian
  const std::vector<unsigned char> depth0 = header(0, 3, 3, 0, 0), empty16 = header(2, 16, 0, 0, 0),
                                   empty8 = header(1, 0, 16, 0, 0);
  struct Case {
    const char* what;
    const std::vector<unsigned char>* eight;    // PSsecImage, or none
    const std::vector<unsigned char>* sixteen;  // PSsecImageDup16, or none
    int16_t depth;                              // of the pass
    OSErr result;
  };
  const Case cases[] = {
      {"only a damaged copy, 8-bit pass", nullptr, &depth0, 8, kNamedImageCorrupt},
      {"only a damaged copy, 16-bit pass", nullptr, &depth0, 16, kNamedImageCorrupt},
      {"only a copy of 16x0, 8-bit pass", nullptr, &empty16, 8, kNamedImageCorrupt},
      {"only a copy of 16x0, 16-bit pass", nullptr, &empty16, 16, kNamedImageCorrupt},
      {"a good 8-bit file and a damaged copy, 16-bit pass", &delta8, &depth0, 16, kNamedImageCorrupt},
      {"an 8-bit file of 0x16, 8-bit pass", &empty8, nullptr, 8, kNamedImageCorrupt},
      {"nothing stored", nullptr, nullptr, 8, fnfErr},
      {"only a whole copy, 8-bit pass", nullptr, &delta16, 8, noErr},
      {"only a whole 8-bit file, 16-bit pass", &delta8, nullptr, 16, noErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (HostPlugin* plugin : {convolve, overlay}) {
      (void)TossNamedImage(kImage2Name, nullptr);
      (void)TossNamedImage(kImage2Dup16Name, nullptr);
      if (c.eight) {
        ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), *c.eight));
      }
      if (c.sixteen) {
        ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImageDup16"), *c.sixteen));
      }
      HostDocument doc = MakeDocumentOf(c.depth == 8 ? plugInModeGrayScale : plugInModeGray16, c.depth, 1, 12, 10,
                                        [](int x, int y, int) { return double((x * 5 + y * 3) % 40 + 10); });
      const std::vector<uint8_t> before = DocumentBytes(doc);
      EXPECT_EQ(Run(plugin, &doc), c.result) << (plugin == convolve ? "convolve" : "overlay");
      if (c.result != noErr) {
        EXPECT_EQ(DocumentBytes(doc), before);
      } else if (plugin == convolve) {
        EXPECT_EQ(DocumentBytes(doc), before);  // a centred delta changes nothing
      }
      if (c.eight && c.result != noErr) {
        EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), *c.eight);
      }
      if (c.sixteen && c.result != noErr) {
        EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), *c.sixteen);
      }
      HostFreeDocument(&doc);
    }
  }
}

}  // namespace
