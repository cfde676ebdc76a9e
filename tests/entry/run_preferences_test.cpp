// Run preferences and the run's logs of output settings: the string preference accessors, the
// preference file "VELKpref" (missing, whole, short, garbled, a record without terminator), the
// unit defaults and index, the text log line and the HTML log entries of an operation's outputs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "files/file_paths.h"
#include "log/html_log.h"
#include "platform/date_time.h"
#include "platform/faults.h"
#include "platform/resources.h"
#include "settings/settings_block.h"
#include "support/fixtures.h"

namespace {

// 2024-03-05 14:07:09 in seconds since 1904 (8464 days after 2001-01-01 = 3061152000 s).
int64_t FixedClock() { return 3061152000LL + 8464LL * 86400 + 14 * 3600 + 7 * 60 + 9; }
const std::string kStamp = "03/05/24 14:07:09";  // the C locale's %x and %X

// Each record is 64 bytes long: the four-character key, a blank, the name from column 5, the units
// from column 48, and a newline in column 63. Underscores fill the gaps, because names such as
// "File path" contain blanks themselves. A name of more than 43 characters would be cut by the
// first resize, which keeps the units in their column.
std::string Record(const char* key, const std::string& name, const std::string& units) {
  std::string r = std::string(key, 4) + " " + name;
  r.resize(48, '_');
  r += units;
  r.resize(63, '_');
  return r + "\n";
}

// Little-endian float bytes, as the preference block holds them.
std::vector<unsigned char> LE(float v) {
  // The shifts fix the byte order whatever the machine's own is: 6.0f has the bits 0x40C00000 and
  // gives 00 00 C0 40.
  uint32_t bits = std::bit_cast<uint32_t>(v);
  return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

// Gives each test a temporary volume "HD", a small table of output keys, a fixed clock and locale,
// and an empty ImageInfo. Tests fill the string slots and the calibration floats directly or
// through a preference file, add outputs to a settings block, and compare the files that result
// byte for byte.
class RunPrefs : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    // Maps the volume name to the temporary root, so that "HD:run.txt" in a preference is the file
    // run.txt directly under rootDir, where Disk reads it.
    ASSERT_NE(PlatformAddVolume("HD", rootDir.c_str()), 0);
    std::string resources = rootDir + "/resources";
    ASSERT_EQ(mkdir(resources.c_str(), 0755), 0);
    // The units column steers the logs: "cur2" and "cur-" append the current unit squared or to
    // the power -1, "none" and "blan" append nothing, and "omit" keeps the output out of the log.
    // The "Anon" record has an empty name, so its value is logged without a label.
    std::string table = Record("Cnt ", "Count", "blan") + Record("Area", "Area", "cur2") +
                        Record("Invr", "Inverted", "none") + Record("Path", "File path", "none") +
                        Record("Anon", "", "none") + Record("Rati", "Ratio", "cur-") +
                        Record("crlf", "Date and time", "crlf") + Record("unCd", "Unit code", "omit");
    ASSERT_TRUE(WriteFileBytes(resources + "/TEXT_9999", std::vector<unsigned char>(table.begin(), table.end())));
    PlatformSetResourceFolder(resources.c_str());
    // With the clock and the locale both fixed, every logged time equals kStamp. Both are
    // process-wide settings, which TearDown has to set back for the tests that follow.
    PlatformSetClock(&FixedClock);
    PlatformSetTimeLocale("C");
    info = new ImageInfo{};
  }
  void TearDown() override {
    // The open HTML log is global state. Closing it first keeps a test that stopped halfway from
    // leaving its log open for the next one.
    _CloseIndexHTML();
    // The slots are emptied through info, so this has to come before the delete; afterwards the
    // strings could no longer be reached.
    for (int i = 0; i < kStringPrefCount; ++i) SetCStrPref(info, i, nullptr);
    delete info;
    if (block) _DisposeSPBlock(block);
    PlatformSetResourceFolder(nullptr);
    PlatformSetClock(nullptr);
    PlatformSetTimeLocale(nullptr);
    TempPrefsTest::TearDown();
  }
  std::vector<unsigned char> PrefFile() { return ReadFileBytes(PrefsPath("VELKpref")); }
  // A failed ASSERT inside a helper returns from the helper alone. The test itself goes on, and
  // its later checks then fail as well.
  void SetPrefFile(const std::vector<unsigned char>& bytes) { ASSERT_TRUE(WriteFileBytes(PrefsPath("VELKpref"), bytes)); }
  std::string Disk(const std::string& rel) {
    std::vector<unsigned char> b = ReadFileBytes(rootDir + "/" + rel);
    return std::string(b.begin(), b.end());
  }
  // A block with the pass's signature and no settings.
  SPBlock* NewBlock() {
    // Overwrites the pointer without disposing of an earlier block. A test that wants a second
    // block must call _DisposeSPBlock first, since TearDown releases just the last one.
    block = _AllocateSPBlock(22);
    InitializeSPSettings(block, FourCC("udef"), false, false);
    return block;
  }
  // Sets the calibration floats of the block.
  void SetUnit(float index, float pixelSize) {
    // Offset 8 holds the unit index as a float and offset 12 the pixel size. They are set in
    // memory here, without a preference file.
    std::memcpy(info->prefBlock + 8, LE(index).data(), 4);
    std::memcpy(info->prefBlock + 12, LE(pixelSize).data(), 4);
  }
  // The outputs an operation may report, of every type, with keys logged, omitted and unknown.
  void AddOutputs(const char* pathText) {
    // Needs a block from NewBlock. The order matters, because the logs write the outputs in the
    // order they were added, and the "crlf" entry at the end is what produces the document's path
    // and the time stamp.
    AddSPOutputSettingLong(block, FourCC("Cnt "), 0, 1000, 12);
    AddSPOutputSettingFloat(block, FourCC("Area"), 0, 1e9f, 2.5f);
    AddSPOutputSettingBoolean(block, FourCC("Invr"), 0);
    AddSPOutputSettingCString(block, FourCC("Path"), pathText);
    AddSPOutputSettingLong(block, FourCC("unCd"), 0, 10, 3);      // omitted
    AddSPOutputSettingLong(block, FourCC("Zzzz"), -5, 5, -1);     // not in the table
    AddSPOutputSettingRadio(block, FourCC("Anon"), FourCC("Kind"), 0, 9, 5);
    AddSPOutputSettingLong(block, FourCC("crlf"), 0, 0, 0);
  }

  ImageInfo* info = nullptr;
  // Owned by the fixture. After disposing of it a test must call NewBlock again, or TearDown would
  // dispose of the same block twice.
  SPBlock* block = nullptr;
};

// ---- string preferences -------------------------------------------------------------------

TEST_F(RunPrefs, StringPreferenceAccessors) {
  EXPECT_EQ(GetCStrPref(info, 2), nullptr);
  SetCStrPref(info, 2, "HD:run.txt");
  ASSERT_NE(GetCStrPref(info, 2), nullptr);
  EXPECT_STREQ(GetCStrPref(info, 2), "HD:run.txt");
  SetCStrPref(info, 2, "other");
  EXPECT_STREQ(GetCStrPref(info, 2), "other");
  // A counted string: the first byte is the length, 3, and there is no terminator. It goes to slot
  // 47, the last valid one.
  const unsigned char counted[] = {3, 'a', 'b', 'c'};
  SetPStrPref(info, 47, counted);
  EXPECT_STREQ(GetCStrPref(info, 47), "abc");
  // Longer than a slot keeps: of the 600 characters the first 513 remain.
  std::string longText(600, 'L');
  SetCStrPref(info, 0, longText.c_str());
  EXPECT_EQ(std::string(GetCStrPref(info, 0)), std::string(513, 'L'));
  SetCStrPref(info, 2, nullptr);
  EXPECT_EQ(GetCStrPref(info, 2), nullptr);
  // Slot 48 is one past the end. Setting an index outside 0..47 must be ignored and reading it
  // must give null, with no access to memory beside the slots.
  for (int bad : {48, -1, 1000}) {
    SetCStrPref(info, bad, "x");
    SetPStrPref(info, bad, counted);
    EXPECT_EQ(GetCStrPref(info, bad), nullptr) << bad;
  }
  EXPECT_EQ(GetCStrPref(nullptr, 2), nullptr);
}

// ---- the preference file ------------------------------------------------------------------

TEST_F(RunPrefs, NoFileGivesUnitDefaultsAndIsMadeOnSave) {
  std::memset(info->prefBlock, 0xEE, sizeof info->prefBlock);  // cleared by the load
  EXPECT_EQ(_LoadRunPreferences(info), 0);
  for (int i = 0; i < kPrefBlockSize; ++i) ASSERT_EQ(info->prefBlock[i], 0) << i;
  // The load leaves zeros at offset 8, which the defaults take as not set: they store unit 6 and a
  // pixel size of 1/72.
  _ApplyUnitDefaults(info);
  float unit, size;
  std::memcpy(&unit, info->prefBlock + 8, 4);
  std::memcpy(&size, info->prefBlock + 12, 4);
  EXPECT_EQ(unit, 6.0f);
  // Compared by bits, since these four bytes go into the file as they are and a neighbouring float
  // would change it.
  EXPECT_EQ(std::bit_cast<uint32_t>(size), 0x3C638E39u);
  EXPECT_EQ(size, 1.0f / 72.0f);
  EXPECT_EQ(RunUnitIndex(info), 6);
  // Passes on the 0 that the load returned for a missing file; the save then creates the file
  // itself.
  _SaveRunPreferences(info, 0);

  std::vector<unsigned char> file = PrefFile();
  // 1024 bytes for the first part of the block, 48 records of 1024 bytes, and 3072 bytes for the
  // rest of the block: 1024 + 49152 + 3072 = 53248.
  ASSERT_EQ(file.size(), 53248u);
  std::vector<unsigned char> expected(53248, 0);
  const unsigned char defaults[8] = {0x00, 0x00, 0xC0, 0x40, 0x39, 0x8E, 0x63, 0x3C};
  std::memcpy(expected.data() + 8, defaults, 8);
  EXPECT_EQ(file, expected);  // the two values and 48 empty records
  FSSpec spec;
  int16_t vRef = 0;
  int32_t dirID = 0;
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRef, &dirID), noErr);
  const unsigned char name[] = {8, 'V', 'E', 'L', 'K', 'p', 'r', 'e', 'f'};
  ASSERT_EQ(FSMakeFSSpec(vRef, dirID, name, &spec), noErr);
  OSType creator = 0, type = 0;
  FSpGetFInfo(&spec, &creator, &type);
  if (type != 0) {  // kept where the file system has extended attributes
    EXPECT_EQ(creator, FourCC("CREA"));
    EXPECT_EQ(type, FourCC("TYPE"));
  }
}

// A whole file: the block's two parts and the strings, at their offsets.
std::vector<unsigned char> WholeFile() {
  std::vector<unsigned char> f(53248, 0);
  // The two patterns differ, so a part read from the wrong offset shows up in the comparison. The
  // floats have to be copied in after this fill, which covers offsets 8 to 15 too.
  for (int i = 0; i < 1024; ++i) f[i] = uint8_t(i * 7 + 1);
  for (int i = 0; i < 3072; ++i) f[50176 + i] = uint8_t(i * 13 + 5);
  std::vector<unsigned char> two = LE(2.0f), half = LE(0.5f);
  std::memcpy(f.data() + 8, two.data(), 4);
  std::memcpy(f.data() + 12, half.data(), 4);
  // Record n begins at 1024 + 1024 * n, so record 2 is at 3072 and record 47 at 49152. The 15
  // characters are copied without a terminator; the zeros already in the record end the string.
  std::memcpy(f.data() + 1024 + 1024 * 2, "HD:logs:run.txt", 15);
  std::memcpy(f.data() + 1024 + 1024 * 47, "last", 4);
  return f;
}

TEST_F(RunPrefs, WholeFileIsReadAndWrittenBackAsItWas) {
  std::vector<unsigned char> f = WholeFile();
  SetPrefFile(f);
  int16_t ref = _LoadRunPreferences(info);
  ASSERT_NE(ref, 0);
  EXPECT_EQ(std::memcmp(info->prefBlock, f.data(), 1024), 0);
  // The block is contiguous in memory but split in the file: its byte 1024 comes from file offset
  // 50176, behind the string records.
  EXPECT_EQ(std::memcmp(info->prefBlock + 1024, f.data() + 50176, 3072), 0);
  EXPECT_STREQ(GetCStrPref(info, 2), "HD:logs:run.txt");
  EXPECT_STREQ(GetCStrPref(info, 47), "last");
  for (int i = 0; i < 48; ++i) {
    if (i != 2 && i != 47) {
      EXPECT_EQ(GetCStrPref(info, i), nullptr) << i;
    }
  }
  _ApplyUnitDefaults(info);  // offset 8 is 2.0: nothing changes
  EXPECT_EQ(std::memcmp(info->prefBlock, f.data(), 1024), 0);
  EXPECT_EQ(RunUnitIndex(info), 2);
  _SaveRunPreferences(info, ref);
  EXPECT_EQ(PrefFile(), f);
  // Saving empties the slots, so whatever needs a string, such as the path of a log, has to use it
  // before the save.
  for (int i = 0; i < 48; ++i) EXPECT_EQ(GetCStrPref(info, i), nullptr) << "emptied as written";
}

// Writes the whole file with another string record 2: in place, or as a new file renamed over.
void WriteRecord2(const std::string& path, const char* text, bool inPlace) {
  std::vector<unsigned char> bytes = WholeFile();
  // The record is cleared first because the new text can be shorter than the old: "HD:logs:in.txt"
  // over "HD:logs:run.txt" would otherwise keep the last "t" and read "HD:logs:in.txtt".
  std::memset(bytes.data() + 1024 + 1024 * 2, 0, 1024);
  std::memcpy(bytes.data() + 1024 + 1024 * 2, text, std::strlen(text));
  const std::string target = inPlace ? path : path + ".new";
  // "r+b" writes into the existing file and keeps its size, so the size cannot give the change
  // away. The other way builds a separate file, and the rename puts it in place in one step.
  FILE* out = std::fopen(target.c_str(), inPlace ? "r+b" : "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  std::fclose(out);
  if (!inPlace) {
    ASSERT_EQ(std::rename(target.c_str(), path.c_str()), 0);
  }
}

// A load that finds the version of the file it read last takes those bytes again; any change
// of the file between two loads, by whatever means, is read.
TEST_F(RunPrefs, AChangeOfTheFileBetweenLoadsIsRead) {
  const std::vector<unsigned char> f = WholeFile();
  SetPrefFile(f);
  ::usleep(250000);  // old enough that a later change must show in the file's times
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    // A file cut to 1024 bytes still counts as loaded, with its first part read and no strings; a
    // removed one gives kPrefsNotLoaded.
    int16_t loaded;
    const char* record2;  // the string record 2 then (null: none)
  };
  const Case cases[] = {
      {"the same size written in place", [](const std::string& p) { WriteRecord2(p, "HD:logs:in.txt", true); },
       kPrefsLoaded, "HD:logs:in.txt"},
      {"a new file renamed over it", [](const std::string& p) { WriteRecord2(p, "HD:logs:new.txt", false); },
       kPrefsLoaded, "HD:logs:new.txt"},
      {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1024), 0); }, kPrefsLoaded,
       nullptr},
      {"removed", [](const std::string& p) { ASSERT_EQ(std::remove(p.c_str()), 0); }, kPrefsNotLoaded, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the original file back, so that each case starts from the same contents whatever the
    // one before did to it, removal included.
    SetPrefFile(f);
    ::usleep(250000);
    for (int i = 0; i < 2; ++i) {  // the second load finds the version the first read
      ASSERT_EQ(_LoadRunPreferences(info), kPrefsLoaded);
      EXPECT_STREQ(GetCStrPref(info, 2), "HD:logs:run.txt");
      EXPECT_EQ(std::memcmp(info->prefBlock, f.data(), 1024), 0);
    }
    c.change(PrefsPath("VELKpref"));
    // The slots are not emptied between the loads. For the cut and the removed file, the load
    // itself must therefore drop the string that the previous load left in slot 2.
    EXPECT_EQ(_LoadRunPreferences(info), c.loaded);
    if (c.record2)
      EXPECT_STREQ(GetCStrPref(info, 2), c.record2);
    else
      EXPECT_EQ(GetCStrPref(info, 2), nullptr);
  }
}

TEST_F(RunPrefs, RecordWithoutTerminatorKeepsItsFirst513Characters) {
  std::vector<unsigned char> f = WholeFile();
  // Record 5 covers offsets 6144 to 7167. With no zero in it, a reader that looked for the
  // terminator would run on into record 6.
  std::memset(f.data() + 1024 + 1024 * 5, 'A', 1024);  // no terminator in the whole record
  SetPrefFile(f);
  int16_t ref = _LoadRunPreferences(info);
  ASSERT_NE(GetCStrPref(info, 5), nullptr);
  EXPECT_EQ(std::string(GetCStrPref(info, 5)), std::string(513, 'A'));
  _SaveRunPreferences(info, ref);
  std::vector<unsigned char> saved = PrefFile();
  std::vector<unsigned char> record(saved.begin() + 1024 + 5 * 1024, saved.begin() + 1024 + 6 * 1024);
  // The cut string is what gets saved: 513 characters, then 511 zeros, so nothing of the old
  // record's remainder comes back.
  std::vector<unsigned char> expected(1024, 0);
  std::memset(expected.data(), 'A', 513);
  EXPECT_EQ(record, expected);
}

TEST_F(RunPrefs, ShortFilesLeaveUnreadPartsCleared) {
  std::vector<unsigned char> whole = WholeFile();
  struct Case {
    size_t size;
    bool head;      // block bytes 0..1023 read
    int strings;    // records read whole
    bool tail;      // block bytes 1024..4095 read
  };
  // The sizes fall on and between the boundaries. 1000 bytes end inside the first part, which then
  // counts as unread; 4106 bytes hold three records and ten bytes of a fourth; 53176 bytes lack
  // the last 72, so the block's whole second part stays clear.
  const Case cases[] = {
      {0, false, 0, false},           {1000, false, 0, false},
      {1024, true, 0, false},         {1024 + 1024 * 3 + 10, true, 3, false},
      {50176 + 3000, true, 48, false}, {53248, true, 48, true},
  };
  for (const Case& c : cases) {
    SetPrefFile(std::vector<unsigned char>(whole.begin(), whole.begin() + long(c.size)));
    int16_t ref = _LoadRunPreferences(info);
    // Even an empty file gives a result other than 0, unlike a missing one.
    EXPECT_NE(ref, 0) << c.size;
    bool headOk = std::memcmp(info->prefBlock, whole.data(), 1024) == 0;
    bool headClear = std::all_of(info->prefBlock, info->prefBlock + 1024, [](uint8_t b) { return b == 0; });
    EXPECT_TRUE(c.head ? headOk : headClear) << c.size;
    bool tailOk = std::memcmp(info->prefBlock + 1024, whole.data() + 50176, 3072) == 0;
    bool tailClear = std::all_of(info->prefBlock + 1024, info->prefBlock + 4096, [](uint8_t b) { return b == 0; });
    EXPECT_TRUE(c.tail ? tailOk : tailClear) << c.size;
    // Slot 2 is the third record, so it needs at least three whole records; slot 47 needs all 48.
    EXPECT_EQ(GetCStrPref(info, 2) != nullptr, c.strings > 2) << c.size;
    EXPECT_EQ(GetCStrPref(info, 47) != nullptr, c.strings == 48) << c.size;
    if (ref) FSClose(ref);
    // Empties the slots so that the next size is judged by its own strings.
    for (int i = 0; i < 48; ++i) SetCStrPref(info, i, nullptr);
  }
  // A file too short for the block's first part gets the unit defaults.
  SetPrefFile(std::vector<unsigned char>(whole.begin(), whole.begin() + 16));
  // The 16 bytes do include both floats, 2.0 and 0.5, but a first part that is not complete is
  // cleared as a whole. The index is therefore the default 6 and not 2.
  int16_t ref = _LoadRunPreferences(info);
  _ApplyUnitDefaults(info);
  EXPECT_EQ(RunUnitIndex(info), 6);
  _SaveRunPreferences(info, ref);
  EXPECT_EQ(PrefFile().size(), 53248u);
}

TEST_F(RunPrefs, GarbageFilesNeverReadOutOfBounds) {
  // The fixed seed makes the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  // A whole file, one with bytes to spare, one that ends a single byte into the fourth record, and
  // one that ends 824 bytes into the block's second part.
  for (size_t size : {53248u, 60000u, 4097u, 51000u}) {
    std::vector<unsigned char> f(size);
    // At least a third of the bytes are zero, so that terminators turn up at random places in the
    // records.
    for (unsigned char& b : f) b = uint8_t(random() % 3 == 0 ? 0 : random());
    SetPrefFile(f);
    int16_t ref = _LoadRunPreferences(info);
    for (int i = 0; i < 48; ++i) {
      if (const char* s = GetCStrPref(info, i)) {
        EXPECT_LE(std::strlen(s), 513u);
      }
    }
    _ApplyUnitDefaults(info);
    // The garbage at offset 8 may be any float, NaN and huge values included; the index must still
    // be usable as 0..10.
    int16_t unit = RunUnitIndex(info);
    EXPECT_GE(unit, 0);
    EXPECT_LE(unit, 10);
    _SaveRunPreferences(info, ref);
  }
}

TEST_F(RunPrefs, UnsavablePreferencesStillReleaseTheSlots) {
  ASSERT_EQ(mkdir(PrefsPath("VELKpref").c_str(), 0755), 0);  // in the way: neither opened nor made
  EXPECT_EQ(_LoadRunPreferences(info), kPrefsUnreadable);
  SetCStrPref(info, 3, "kept in memory only");
  // The save reports its failure, yet the slots are released as after a successful one, so a
  // caller has no clean-up of its own to do.
  EXPECT_NE(_SaveRunPreferences(info, kPrefsUnreadable), noErr);
  EXPECT_EQ(GetCStrPref(info, 3), nullptr);
  EXPECT_EQ(ListFolder(prefsDir), (std::vector<std::string>{"VELKpref"}));  // left as it was
}

TEST_F(RunPrefs, UnitIndex) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float unit, size;
    int16_t index;
  };
  // The fraction is dropped: 2.7 gives 2 and 10.9 gives 10. The index falls back to 6 when the
  // result lies outside 1..10 (0.5, 11, -3), when the pixel size is 0, and for NaN. 1e30 does not
  // fit any integer type, so the range has to be tested before the conversion.
  const Case cases[] = {
      {0.0f, 0.0f, 6}, {2.0f, 0.5f, 2},  {2.7f, 0.5f, 2},  {2.0f, 0.0f, 6}, {0.5f, 1.0f, 6},
      {1.0f, 1.0f, 1}, {10.9f, 1.0f, 10}, {11.0f, 1.0f, 6}, {-3.0f, 1.0f, 6}, {nan, 1.0f, 6},
      {1e30f, 1.0f, 6},
  };
  for (const Case& c : cases) {
    SetUnit(c.unit, c.size);
    EXPECT_EQ(RunUnitIndex(info), c.index) << c.unit << " " << c.size;
  }
}

// ---- the text log ----------------------------------------------------------------------------

TEST_F(RunPrefs, TextLogLine) {
  SetCStrPref(info, 2, "HD:run.txt");
  SetUnit(2.0f, 0.1f);  // millimetres
  NewBlock();
  AddOutputs(nullptr);
  _WriteRunTextLog(info, block, nullptr);
  // One tab after each field and a carriage return at the end. Reals have five decimals, and the
  // units follow in a field of their own. The "unCd" and "Zzzz" outputs leave no trace, and the
  // unnamed "Anon" output shows just its 5.
  const std::string first =
      "Count\t12\t" "Area\t2.50000\t(mm^2)\t" "Inverted\tFALSE\t" "File path\tNULL\t" "5\t"
      "<not_saved>\t" + kStamp + "\r";
  EXPECT_EQ(Disk("run.txt"), first);

  // A second run appends its line; with a saved document its path takes the place of
  // "<not_saved>".
  ASSERT_EQ(mkdir((rootDir + "/docs").c_str(), 0755), 0);
  // Only the folder is made, not the document: the log needs the path that the FSSpec stands for,
  // not the file.
  FSSpec doc;
  CStringToFSSpec("HD:docs:image.tif", &doc);
  _DisposeSPBlock(block);
  NewBlock();
  AddSPOutputSettingBoolean(block, FourCC("Invr"), 1);
  AddSPOutputSettingCString(block, FourCC("Path"), "HD:a b");
  AddSPOutputSettingFloat(block, FourCC("Rati"), 0, 10, 0.25f);
  AddSPOutputSettingLong(block, FourCC("crlf"), 0, 0, 0);
  _WriteRunTextLog(info, block, &doc);
  EXPECT_EQ(Disk("run.txt"), first + "Inverted\tTRUE\t" "File path\tHD:a b\t" "Ratio\t0.25000\t(mm^-1)\t"
                                     "HD:docs:image.tif\t" + kStamp + "\r");
}

TEST_F(RunPrefs, TextLogFromTheFilesStringRecord) {
  // A preference file whose record 2 names the text log: the first pass with outputs makes it.
  std::vector<unsigned char> f(53248, 0);
  // The rest of the file is zero, so offset 8 counts as not set and the unit becomes 6, inches.
  // That is why the area is logged with "in^2".
  std::memcpy(f.data() + 1024 + 2 * 1024, "HD:results.txt", 14);
  SetPrefFile(f);
  int16_t ref = _LoadRunPreferences(info);
  _ApplyUnitDefaults(info);
  NewBlock();
  AddSPOutputSettingFloat(block, FourCC("Area"), 0, 1e9f, 1.0f);
  AddSPOutputSettingLong(block, FourCC("crlf"), 0, 0, 0);
  // The log has to be written between the load and the save, since the save empties slot 2, which
  // holds the path.
  _WriteRunTextLog(info, block, nullptr);
  _SaveRunPreferences(info, ref);
  EXPECT_EQ(Disk("results.txt"), "Area\t1.00000\t(in^2)\t<not_saved>\t" + kStamp + "\r");
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec("HD:results.txt", &spec), noErr);
  OSType creator = 0, type = 0;
  FSpGetFInfo(&spec, &creator, &type);
  if (type != 0) {
    EXPECT_EQ(creator, FourCC("ttxt"));
    EXPECT_EQ(type, FourCC("TEXT"));
  }
}

TEST_F(RunPrefs, TextLogNeedsAPathAndOutputs) {
  NewBlock();
  AddOutputs("x");
  _WriteRunTextLog(info, block, nullptr);  // no path: nothing anywhere
  SetCStrPref(info, 2, "");
  _WriteRunTextLog(info, block, nullptr);  // an empty path is none
  _DisposeSPBlock(block);
  NewBlock();
  SetCStrPref(info, 2, "HD:run.txt");
  _WriteRunTextLog(info, block, nullptr);  // no outputs
  // One check covers all the calls above: whichever of them had written a log by mistake would
  // have left this file.
  EXPECT_FALSE(FileExists(rootDir + "/run.txt"));
  AddOutputs("x");
  SetCStrPref(info, 2, "HD:missing:run.txt");
  _WriteRunTextLog(info, block, nullptr);  // a log that cannot be made is skipped
  EXPECT_FALSE(FileExists(rootDir + "/missing"));
}

// ---- the HTML log ----------------------------------------------------------------------------

std::string HTMLHeader() {
  return "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">\r<html>\r<head>\r</head>\r<body>\r";
}
// 21 characters, of which the last 16 are the two closing tags; the second run in HTMLLogEntries
// relies on that number.
const std::string kClosing = "<hr>\r</body>\r</html>\r";

TEST_F(RunPrefs, HTMLLogEntries) {
  SetCStrPref(info, 2, "HD:run.txt");
  SetUnit(1.0f, 0.5f);  // micrometres
  NewBlock();
  AddOutputs(nullptr);
  _WriteRunHTMLLog(info, block, nullptr);
  EXPECT_EQ(HTMLlogfref, 0) << "closed at the end";
  // The path "HD:run.txt" becomes a folder named without the extension, with index.html in it.
  // Text is escaped on the way, hence "&lt;not_saved&gt;" and the entity for the micro sign of
  // unit 1.
  EXPECT_EQ(Disk("run/index.html"),
            HTMLHeader() +
                "Count 12\r\r<br>\r"                 // long: labelled value, empty units
                "Area 2.50000(&micro;m^2)\r<br>\r"  // doub: labelled real
                "Inverted  FALSE\r<br>\r"           // bool: name, two blanks, word
                "File path  NULL\r<br>\r"           // Pth  without text
                " 5\r\r<br>\r"                      // another type: labelled value
                "&lt;not_saved&gt;\r<br>\r"         // crlf: the document, then the stamp
                + kStamp + " \r<br>\r" + kClosing);

  _DisposeSPBlock(block);
  NewBlock();
  AddSPOutputSettingCString(block, FourCC("Path"), "HD:a&b");
  AddSPOutputSettingBoolean(block, FourCC("Invr"), 1);
  ASSERT_EQ(mkdir((rootDir + "/docs").c_str(), 0755), 0);
  FSSpec doc;
  CStringToFSSpec("HD:docs:image.tif", &doc);
  AddSPOutputSettingLong(block, FourCC("crlf"), 0, 0, 0);
  std::string before = Disk("run/index.html");
  _WriteRunHTMLLog(info, block, &doc);
  // A later run cuts off the 16 characters "</body>\r</html>\r" and writes on from there. The
  // "<hr>" before them stays and separates the runs, and a complete closing is added again at the
  // end.
  EXPECT_EQ(Disk("run/index.html"), before.substr(0, before.size() - 16) +
                                        "File path  HD:a&amp;b\r<br>\r" "Inverted  TRUE\r<br>\r"
                                        "HD:docs:image.tif\r<br>\r" + kStamp + " \r<br>\r" + kClosing);
}

TEST_F(RunPrefs, HTMLLogWithoutOutputsStillClosesAnOpenLog) {
  SetCStrPref(info, 2, "HD:run.txt");
  NewBlock();
  _WriteRunHTMLLog(info, block, nullptr);
  EXPECT_FALSE(FileExists(rootDir + "/run")) << "no entry, no log";
  // LogVal makes the log and leaves it open. The next call has no outputs to add but must still
  // write the closing tags and reset HTMLlogfref.
  ASSERT_EQ(LogVal(info, 1), noErr);  // an entry the operation wrote itself
  _WriteRunHTMLLog(info, block, nullptr);
  EXPECT_EQ(HTMLlogfref, 0);
  EXPECT_EQ(Disk("run/index.html"), HTMLHeader() + "1\r<br>\r" + kClosing);
}

TEST_F(RunPrefs, HTMLLogNeedsAPath) {
  NewBlock();
  AddOutputs("x");
  _WriteRunHTMLLog(info, block, nullptr);
  EXPECT_EQ(HTMLlogfref, 0);
  // Nothing but the preferences and resources folders in the temporary folder.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(rootDir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

}  // namespace
