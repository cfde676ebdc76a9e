// The preference file as a host reads and writes it, beside the run preferences the plug-ins
// load and save (src/entry): the same content gives the same 53248 bytes from either writer, and
// what one writes the other reads back, strings cut at 513 characters alike. The text log's path
// goes through the platform's colon-path converter, the one the plug-ins resolve it with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "hostkit/preferences.h"
#include "support/fixtures.h"

namespace {

class PreferenceFileTest : public TempPrefsTest {
 protected:
  void TearDown() override {
    for (int i = 0; i < kStringPrefCount; ++i) SetCStrPref(&info, i, nullptr);
    TempPrefsTest::TearDown();
  }
  ImageInfo info{};
};

TEST_F(PreferenceFileTest, TheHostAndThePlugInsWriteAndReadTheSameBytes) {
  const std::string longest(600, 'x');  // more than a string preference holds
  const std::vector<std::pair<int, std::string>> strings = {
      {0, "first"}, {kPrefLogPathString, "Root:tmp:runs.txt"}, {17, longest}, {47, "last \x8E"}};
  // The toolkit's save of a block and strings.
  for (int i = 0; i < kPrefBlockSize; ++i) info.prefBlock[i] = uint8_t(i * 7 + 3);
  for (const auto& [slot, text] : strings) SetCStrPref(&info, slot, text.c_str());
  ASSERT_EQ(_SaveRunPreferences(&info, kPrefsLoaded), noErr);
  const std::vector<unsigned char> saved = ReadFileBytes(PrefsPath("VELKpref"));
  ASSERT_EQ(saved.size(), size_t(kPrefFileSize));

  // The host reads it whole, and writing it back gives the same bytes.
  const PreferenceFile read = ReadPreferenceFile(prefsDir);
  EXPECT_TRUE(read.exists);
  for (int i = 0; i < kPrefBlockSize; ++i) ASSERT_EQ(read.block[size_t(i)], uint8_t(i * 7 + 3)) << i;
  for (const auto& [slot, text] : strings) EXPECT_EQ(read.strings[size_t(slot)], text.substr(0, 513)) << slot;
  EXPECT_EQ(read.strings[1], "");
  RemoveTree(PrefsPath("VELKpref"));
  std::string why;
  PreferenceFile written = read;
  written.strings[17] = longest;  // the host cuts it as the toolkit does
  ASSERT_TRUE(WritePreferenceFile(prefsDir, written, &why)) << why;
  EXPECT_EQ(ReadFileBytes(PrefsPath("VELKpref")), saved);

  // And the toolkit loads what the host wrote.
  ImageInfo loaded{};
  EXPECT_EQ(_LoadRunPreferences(&loaded), kPrefsLoaded);
  for (int i = 0; i < kPrefBlockSize; ++i) ASSERT_EQ(loaded.prefBlock[i], info.prefBlock[i]) << i;
  for (const auto& [slot, text] : strings) {
    ASSERT_NE(GetCStrPref(&loaded, slot), nullptr) << slot;
    EXPECT_EQ(std::string(GetCStrPref(&loaded, slot)), text.substr(0, 513)) << slot;
  }
  EXPECT_EQ(GetCStrPref(&loaded, 1), nullptr);
  for (int i = 0; i < kStringPrefCount; ++i) SetCStrPref(&loaded, i, nullptr);
}

// A short file: what it holds is read, the rest stays cleared (a string record cut off by the
// end of the file keeps what it has).
TEST_F(PreferenceFileTest, AShortFileIsReadAsFarAsItGoes) {
  std::vector<unsigned char> bytes(size_t(PrefRecordAt(kPrefLogPathString)) + 4, 0);
  bytes[kUnitIndexOffset + 3] = 0x40;  // 2.0: centimetres
  bytes[kPixelSizeOffset + 3] = 0x3F;  // 0.5
  const std::string partial = "Root";
  std::copy(partial.begin(), partial.end(), bytes.begin() + PrefRecordAt(kPrefLogPathString));
  ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), bytes));
  const PreferenceFile read = ReadPreferenceFile(prefsDir);
  EXPECT_EQ(read.strings[kPrefLogPathString], "Root");
  EXPECT_EQ(PrefUnitIndex(read), 2.0f);
  EXPECT_EQ(PrefPixelSize(read), 0.5f);
  for (int i = kPrefHeadSize; i < kPrefBlockSize; ++i) ASSERT_EQ(read.block[size_t(i)], 0) << i;
  const PreferenceFile none = ReadPreferenceFile(rootDir + "/nowhere");
  EXPECT_FALSE(none.exists);
  EXPECT_EQ(PrefUnitIndex(none), 6.0f);
  EXPECT_EQ(PrefPixelSize(none), 1.0f / 72.0f);
}

TEST(LogPathTest, ThePlatformsConverterBothWays) {
  std::string tooLong = "/tmp";  // more than a string preference holds, in names of 9 characters
  for (int i = 0; i < 60; ++i) tooLong += "/abcdefghi";
  struct Case {
    std::string posix;
    OSErr code;
    std::string colon;  // when kept
    std::string back;   // the POSIX path it shows again
  };
  const Case cases[] = {
      {"/tmp/a/./b/../runs.txt", noErr, "Root:tmp:a:runs.txt", "/tmp/a/runs.txt"},
      {"/tmp/caf\xC3\xA9 log.txt", noErr, "Root:tmp:caf\x8E log.txt", "/tmp/caf\xC3\xA9 log.txt"},
      {"/tmp/a:b.txt", noErr, "Root:tmp:a/b.txt", "/tmp/a:b.txt"},
      {"/tmp/\xE6\x97\xA5\xE6\x9C\xAC/runs.txt", bdNamErr, "", ""},
      {"/tmp/\xFF.txt", bdNamErr, "", ""},
      {"/tmp/" + std::string(300, 'a'), bdNamErr, "", ""},  // a name longer than a file system's
      {tooLong, paramErr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.posix);
    std::string colon = "unchanged";
    EXPECT_EQ(LogPathForPreferences(c.posix, &colon), c.code);
    EXPECT_EQ(colon, c.code == noErr ? c.colon : "unchanged");
    if (c.code == noErr) {
      EXPECT_EQ(PosixPathOfLogPreference(colon), c.back);
    }
  }
  // A kept path the converter does not take back is shown as it is.
  EXPECT_EQ(PosixPathOfLogPreference("Root:tmp::\x8E"), "Root:tmp::\xC3\xA9");
  EXPECT_EQ(PreferenceTextUTF8("caf\x8E"), "caf\xC3\xA9");
}

}  // namespace
