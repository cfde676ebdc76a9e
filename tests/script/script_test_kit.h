// Shared pieces of the scripting tests: a fixture that runs the linked-in entry with the test
// operation through the host driver with the host's scripting, a volume "HD" on the test's
// folder, a key-name table, a fixed clock and the C locale; builders of preference files and
// readers of what the host recorded.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "entry/globals.h"
#include "host/host_descriptors.h"
#include "host/host_driver.h"
#include "host/host_test_kit.h"
#include "log/html_log.h"
#include "platform/date_time.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/resources.h"
#include "script/test_operation.h"

// 2024-03-05 14:07:09 in seconds since 1904: 97 years of which 25 leap to 2001 (35430 days),
// then 23 years with 5 leap days and 64 days of 2024 (8464 days).
inline int64_t ScriptFixedClock() {
  return 35430LL * 86400 + 8464LL * 86400 + 14 * 3600 + 7 * 60 + 9;
}
inline const std::string kScriptStamp = "03/05/24 14:07:09";  // the C locale's %x and %X

// One 64-byte key-name record.
inline std::string KeyRecord(const char* key, const std::string& name, const std::string& units) {
  std::string r = std::string(key, 4) + " " + name;
  r.resize(48, '_');
  r += units;
  r.resize(63, '_');
  return r + "\n";
}

// Little-endian bytes of a float, as the preference block holds it.
inline std::vector<unsigned char> FloatLE(float v) {
  uint32_t bits = std::bit_cast<uint32_t>(v);
  return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

// A "VELKpref" of 53248 bytes: the calibration floats at 8 and 12 (none when unit is 0) and
// string record 2 holding logPath (none when null).
inline std::vector<unsigned char> PrefFileBytes(const char* logPath, float unit = 0.0f,
                                                float pixelSize = 0.0f) {
  std::vector<unsigned char> f(53248, 0);
  if (unit != 0.0f) {
    std::vector<unsigned char> u = FloatLE(unit), s = FloatLE(pixelSize);
    std::memcpy(f.data() + 8, u.data(), 4);
    std::memcpy(f.data() + 12, s.data(), 4);
  }
  if (logPath) std::memcpy(f.data() + 1024 + 2 * 1024, logPath, std::strlen(logPath));
  return f;
}

inline std::string HTMLLogHeader() {
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">\r<html>\r<head>\r</head>\r<body>\r";
}
inline const std::string kHTMLLogClosing = "<hr>\r</body>\r</html>\r";

class ScriptedPassTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    ResetTestOperation();
    ASSERT_NE(PlatformAddVolume("HD", rootDir.c_str()), 0);
    const std::string resources = rootDir + "/resources";
    const std::string table = KeyRecord("Cnt ", "Count", "blan") + KeyRecord("Area", "Area", "cur2") +
                              KeyRecord("Invr", "Inverted", "none") +
                              KeyRecord("Path", "File path", "none") + KeyRecord("Kind", "Kind", "none") +
                              KeyRecord("crlf", "Date and time", "crlf") +
                              KeyRecord("unCd", "Unit code", "omit");
    std::filesystem::create_directory(resources);
    ASSERT_TRUE(WriteFileBytes(resources + "/TEXT_9999",
                               std::vector<unsigned char>(table.begin(), table.end())));
    PlatformSetResourceFolder(resources.c_str());
    PlatformSetClock(&ScriptFixedClock);
    PlatformSetTimeLocale("C");
    HostAttachPlugin(PluginMain, &kProperties, &plugin);
    HostInitScripting(&scripting);
    options.scripting = &scripting;
  }
  void TearDown() override {
    HostUnloadPlugin(&plugin);
    HostFreeScripting(&scripting);
    _CloseIndexHTML();
    PlatformSetResourceFolder(nullptr);
    PlatformSetClock(nullptr);
    PlatformSetTimeLocale(nullptr);
    ResetTestOperation();
    HostRunTest::TearDown();
  }
  // One whole run on a 2 x 1 grey document (saved at `saved`, or never saved).
  OSErr RunPass(const FSSpec* saved = nullptr) {
    HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 2, 1, [](int x, int, int) { return uint8_t(9 * x); });
    doc.fileSpec = saved;
    const OSErr err = Run(&plugin, &doc);
    HostFreeDocument(&doc);
    return err;
  }
  // Plays `d` (taken over) into the next run with playInfo.
  void Play(Handle d, int16_t playInfo) {
    DisposeHandle(scripting.playback);
    scripting.playback = d;
    scripting.playInfo = playInfo;
  }
  std::string Disk(const std::string& rel) {
    std::vector<unsigned char> b = ReadFileBytes(rootDir + "/" + rel);
    return std::string(b.begin(), b.end());
  }
  std::vector<unsigned char> PrefFile() { return ReadFileBytes(PrefsPath("VELKpref")); }
  void SetPrefFile(const std::vector<unsigned char>& bytes) {
    ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), bytes));
  }

  static constexpr PluginProperties kProperties = {"scripted test operation", "tests",
                                                   PlugInModeBit(plugInModeGrayScale), 0, "0", kPluginKindOther, 0};
  HostPlugin plugin;
  HostScripting scripting;
};

// What one recorded entry should hold.
struct WantEntry {
  OSType key = 0;
  OSType type = 0;
  int32_t integer = 0;         // "long"
  double real = 0;             // "doub"
  uint8_t boolean = 0;         // "bool"
  OSType enumType = 0;         // "enum"
  OSType enumValue = 0;
  std::string text;            // "TEXT": the text, in a 514-byte handle with zeros after it
};

inline WantEntry WantOf(OSType key, OSType type) {
  WantEntry e;
  e.key = key;
  e.type = type;
  return e;
}
inline WantEntry WantInteger(OSType key, int32_t v) {
  WantEntry e = WantOf(key, kHostTypeInteger);
  e.integer = v;
  return e;
}
inline WantEntry WantFloat(OSType key, double v) {
  WantEntry e = WantOf(key, kHostTypeFloat);
  e.real = v;
  return e;
}
inline WantEntry WantBoolean(OSType key, uint8_t v) {
  WantEntry e = WantOf(key, kHostTypeBoolean);
  e.boolean = v;
  return e;
}
inline WantEntry WantEnum(OSType key, OSType type, OSType v) {
  WantEntry e = WantOf(key, kHostTypeEnumerated);
  e.enumType = type;
  e.enumValue = v;
  return e;
}
inline WantEntry WantText(OSType key, const std::string& text) {
  WantEntry e = WantOf(key, kHostTypeText);
  e.text = text;
  return e;
}

// Checks every entry of a descriptor against the list, in order.
inline void ExpectDescriptor(Handle d, const std::vector<WantEntry>& want) {
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(HostDescriptorCount(d), int32_t(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    HostDescriptorItem item;
    ASSERT_TRUE(HostDescriptorEntry(d, int32_t(i), &item)) << i;
    const WantEntry& w = want[i];
    EXPECT_EQ(item.key, w.key) << i;
    ASSERT_EQ(item.type, w.type) << i;
    switch (w.type) {
      case kHostTypeInteger: EXPECT_EQ(item.integer, w.integer) << i; break;
      case kHostTypeFloat: EXPECT_EQ(item.real, w.real) << i; break;
      case kHostTypeBoolean: EXPECT_EQ(item.boolean, w.boolean) << i; break;
      case kHostTypeEnumerated:
        EXPECT_EQ(item.enumType, w.enumType) << i;
        EXPECT_EQ(item.enumValue, w.enumValue) << i;
        break;
      case kHostTypeText: {
        std::vector<uint8_t> expected(514, 0);
        std::memcpy(expected.data(), w.text.data(), w.text.size());
        EXPECT_EQ(std::vector<uint8_t>(item.text, item.text + item.textSize), expected) << i;
        break;
      }
      default: ADD_FAILURE() << "unexpected type";
    }
  }
}
