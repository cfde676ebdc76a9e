// The run's bookkeeping around the Boolean operation, through the built plug-ins and the entry
// linked in: the preference file made when there is none, a file naming a text log that an
// operation without outputs leaves alone, an HTML log left open that the pass closes, and host
// scripting with a block that holds no settings.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "boolean/boolean.h"
#include "entry/globals.h"
#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "host/host_descriptors.h"
#include "host/host_driver.h"
#include "host/host_test_kit.h"
#include "log/html_log.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

uint8_t Grey(int x, int y, int) { return uint8_t((x + 2 * y) % 3 == 0 ? 255 : 40 * x); }

// A "VELKpref" whose string record 2 holds path and whose other bytes are all set.
std::vector<unsigned char> PrefsNaming(const std::string& path) {
  std::vector<unsigned char> f(53248, 0);
  for (int i = 0; i < 1024; ++i) f[size_t(i)] = uint8_t(3 * i + 1);
  for (int i = 0; i < 3072; ++i) f[size_t(50176 + i)] = uint8_t(7 * i + 2);
  std::memcpy(f.data() + 1024 + 2 * 1024, path.data(), path.size());
  std::memcpy(f.data() + 1024 + 30 * 1024, "kept", 4);
  return f;
}

// The 53248 bytes of a preference file made by a run that found none: unit 6.0 and pixel size
// 1/72 (bits 3C638E39) little-endian at 8 and 12, every record empty.
std::vector<unsigned char> FreshPrefs() {
  std::vector<unsigned char> f(53248, 0);
  const unsigned char values[8] = {0x00, 0x00, 0xC0, 0x40, 0x39, 0x8E, 0x63, 0x3C};
  std::memcpy(f.data() + 8, values, 8);
  return f;
}

class BookkeepingTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_STORE, &store), noErr) << HostLoadError();
  }
  void TearDown() override {
    HostUnloadPlugin(&store);
    HostRunTest::TearDown();
  }
  // rootDir's file `name` as a colon path on the system volume, which every copy of the
  // platform knows.
  std::string RootPath(const char* name) {
    std::string p = "Root" + rootDir + "/" + name;
    for (char& c : p)
      if (c == '/') c = ':';
    return p;
  }
  OSErr RunStore(HostPlugin* plugin) {
    HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 4, 3, Grey);
    const OSErr err = Run(plugin, &doc);
    HostFreeDocument(&doc);
    return err;
  }
  HostPlugin store;
};

TEST_F(BookkeepingTest, APluginMakesThePreferenceFileWhenThereIsNone) {
  ASSERT_FALSE(FileExists(PrefsPath("VELKpref")));
  ASSERT_EQ(RunStore(&store), noErr);
  EXPECT_EQ(ReadFileBytes(PrefsPath("VELKpref")), FreshPrefs());
  // A second run reads the file it made and writes it back as it was.
  ASSERT_EQ(RunStore(&store), noErr);
  EXPECT_EQ(ReadFileBytes(PrefsPath("VELKpref")), FreshPrefs());
}

TEST_F(BookkeepingTest, WithoutOutputsTheLogsGetNoEntries) {
  const std::vector<unsigned char> prefs = PrefsNaming(RootPath("run.txt"));
  ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), prefs));
  ASSERT_EQ(RunStore(&store), noErr);
  EXPECT_FALSE(FileExists(rootDir + "/run.txt"));
  EXPECT_FALSE(FileExists(rootDir + "/run"));
  EXPECT_EQ(ReadFileBytes(PrefsPath("VELKpref")), prefs) << "carried from the file and back";
}

TEST_F(BookkeepingTest, ABlockWithoutSettingsRecordsNothing) {
  HostScripting scripting;
  HostInitScripting(&scripting);
  scripting.playback = HostNewDescriptor();
  HostDescriptorAddInteger(scripting.playback, FourCC("Levl"), 1);
  scripting.playInfo = kHostPlaySilent;
  options.scripting = &scripting;
  ASSERT_EQ(RunStore(&store), noErr);
  EXPECT_EQ(scripting.readersOpened, 0);
  EXPECT_EQ(scripting.writersOpened, 0);
  EXPECT_EQ(scripting.recorded, nullptr);
  EXPECT_EQ(scripting.recordInfo, kHostRecordDialogRequired);
  EXPECT_EQ(scripting.playbackLeft, 1) << "not taken: released by the host";
  HostFreeScripting(&scripting);
}

// The Boolean operation linked in, so that the test shares the plug-in's HTML log.
TEST_F(BookkeepingTest, AnHTMLLogLeftOpenIsClosedByTheBooleanPass) {
  ASSERT_NE(PlatformAddVolume("HD", rootDir.c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), PrefsNaming("HD:run.txt")));
  static const PluginProperties properties = {"linked store", "tests", kBooleanSupportedModes,
                                              kBooleanStore, "0", kPluginStores, 0};
  HostPlugin linked;
  HostAttachPlugin(PluginMain, &properties, &linked);
  SetBooleanBuildCode(kBooleanStore);

  auto* info = new ImageInfo{};
  SetCStrPref(info, kLogPathPref, "HD:run.txt");
  ASSERT_EQ(_OpenAndAppendIndexHTML(info), noErr);
  LogCString(info, "before the run");
  SetCStrPref(info, kLogPathPref, nullptr);
  delete info;
  ASSERT_NE(HTMLlogfref, 0);

  ASSERT_EQ(RunStore(&linked), noErr);
  EXPECT_EQ(HTMLlogfref, 0);
  std::vector<unsigned char> page = ReadFileBytes(rootDir + "/run/index.html");
  EXPECT_EQ(std::string(page.begin(), page.end()),
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
            "\"http://www.w3.org/TR/html4/loose.dtd\">\r<html>\r<head>\r</head>\r<body>\r"
            "before the run\r<br>\r<hr>\r</body>\r</html>\r");
  EXPECT_FALSE(FileExists(rootDir + "/run.txt"));
  HostUnloadPlugin(&linked);
  SetBooleanBuildCode(kBooleanOverlay);
}

}  // namespace

namespace {

// A disk that fills while the record is written (the plug-in's Nth write of the overlay run fails
// with -34, for every N the run makes): the run still succeeds, and when the failing write was
// one of the record's the plug-in tells the host, which the driver's run log shows (-34); a run
// without a fault reports nothing.
using TextLogReportTest = LoadedPluginsTest;

TEST_F(TextLogReportTest, ARecordThatCannotBeWrittenIsReportedToTheHost) {
  HostDocument mark = MakeDocument(plugInModeGrayScale, 8, 1, 4, 3, Grey);
  ASSERT_EQ(Run(&store, &mark), noErr);
  HostFreeDocument(&mark);
  std::string path = "Root" + rootDir + "/run.txt";
  for (char& c : path)
    if (c == '/') c = ':';
  ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), PrefsNaming(path)));
  PlatformFaults* faults = HostPluginFaults(&overlay);
  ASSERT_NE(faults, nullptr);

  auto runWithWriteFault = [&](int64_t n) {
    *faults = PlatformFaults{0, 0, false, n, 0, 0, 0, fnfErr, 0, 0, 0, 0, 0, false};
    HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 4, 3, Grey);
    EXPECT_EQ(Run(&overlay, &doc), noErr) << "write " << n;
    HostFreeDocument(&doc);
    const int64_t writes = faults->writeCount;
    *faults = PlatformFaults{0, 0, false, 0, 0, 0, 0, fnfErr, 0, 0, 0, 0, 0, false};
    return writes;
  };
  const int64_t writes = runWithWriteFault(int64_t(1) << 40);  // counts only
  EXPECT_EQ(log.logResult, noErr);
  const auto text = ReadFileBytes(rootDir + "/run.txt");
  EXPECT_NE(std::string(text.begin(), text.end()).find("Filter\toverlay\t"), std::string::npos);
  int reported = 0;
  for (int64_t n = 1; n <= writes; ++n) {
    runWithWriteFault(n);
    EXPECT_TRUE(log.logResult == noErr || log.logResult == dskFulErr) << n << ": " << log.logResult;
    reported += log.logResult == dskFulErr;
  }
  EXPECT_GE(reported, 4) << "each write of the record's four fields fails once";
}

}  // namespace
