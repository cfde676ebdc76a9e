// Key names: records of the key-name table, the units codes with the calibration units (the
// micro sign among them), "omit", the date-and-time stamp, whole records only, the older rules
// file, and the table that ships with the plug-ins.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/resources.h"
#include "settings/key_names.h"
#include "support/fixtures.h"

namespace {

// One 64-byte record: key, a blank, the name padded with "_" to byte 48, the units padded with
// "_" to byte 63, a line end.
std::string Record(const char* key, const std::string& name, const std::string& units) {
  // The key fills bytes 0 to 3 and the blank byte 4, so the name field is bytes 5 to 47 (43
  // characters) and the units field bytes 48 to 62 (15 characters). resize cuts as well as pads,
  // so an overlong name or units text cannot shift the bytes behind it.
  std::string r = std::string(key, 4) + " " + name;
  r.resize(48, '_');
  r += units;
  r.resize(63, '_');
  r += "\n";
  return r;
}

// 2024-03-05 14:07:09: 8464 days after 2001-01-01, which is 3061152000 s after 1904-01-01.
constexpr int64_t kStampSecs = 3061152000LL + 8464LL * 86400 + 14 * 3600 + 7 * 60 + 9;
int64_t FixedClock() { return kStampSecs; }

// Gives each test an empty resource folder, a clock stopped at kStampSecs and the C locale. No
// table exists until SetTable writes one, which the first lookup of NotFoundLeavesOutputsUntouched
// depends on.
class KeyNames : public TempPrefsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates rootDir, in which the resource folder is
    // made.
    TempPrefsTest::SetUp();
    resources = rootDir + "/resources";
    ASSERT_EQ(mkdir(resources.c_str(), 0755), 0);
    PlatformSetResourceFolder(resources.c_str());
    PlatformSetClock(&FixedClock);
    PlatformSetTimeLocale("C");
  }
  void TearDown() override {
    // These settings live outside the fixture object, so they are withdrawn here, before the base
    // class deletes the folder the first one points into.
    PlatformSetResourceFolder(nullptr);
    PlatformSetClock(nullptr);
    PlatformSetTimeLocale(nullptr);
    TempPrefsTest::TearDown();
  }
  // Replaces the whole table, so a test may call it several times; the next lookup has to see the
  // new bytes.
  void SetTable(const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(resources + "/TEXT_9999", std::vector<unsigned char>(bytes.begin(), bytes.end())));
  }
  // Looks a key up; name and units come back as strings.
  int32_t Lookup(const char* key, int16_t unitIndex, std::string* name, std::string* units) {
    // Both buffers are refilled on every call, so a lookup that writes nothing hands back
    // "untouched" and no text carries over from an earlier one.
    char n[514] = "untouched", u[64] = "untouched";
    int32_t result = _LookupParamKeyName(FourCCOf(key), n, u, unitIndex);
    *name = n;
    *units = u;
    return result;
  }
  static OSType FourCCOf(const char* k) {
    // The first character becomes the highest byte: "Area" gives 0x41726561. Going through uint8_t
    // keeps a character above 0x7F from being sign-extended over the other bytes.
    return (OSType(uint8_t(k[0])) << 24) | (OSType(uint8_t(k[1])) << 16) | (OSType(uint8_t(k[2])) << 8) |
           OSType(uint8_t(k[3]));
  }
  std::string resources;
};

// The codes cur1, cur2, cur3 and cur- become the calibration unit with no exponent, ^2, ^3 and
// ^-1. "none" and "blan" give an empty text, and other units text such as "grey levels" is passed
// on whatever the index.
TEST_F(KeyNames, NameWithoutPaddingAndUnitsByCode) {
  SetTable(Record("Area", "Area", "cur2") + Record("Leng", "Length", "cur1") +
           Record("Volu", "Volume", "cur3") + Record("Dens", "Density", "cur-") +
           Record("Mean", "Mean grey", "grey levels") + Record("Cnt ", "Count", "none") +
           Record("Blnk", "Blank", "blan"));
  struct Case {
    const char* key;
    int16_t unitIndex;
    const char* name;
    const char* units;
  };
  // The micro sign is the single Latin-1 byte 0xB5, not the two bytes of UTF-8. The metre is
  // written with a blank after it, hence "(m ^2)".
  const Case cases[] = {
      {"Area", 2, "Area", "(mm^2)"},      {"Area", 4, "Area", "(m ^2)"},
      {"Dens", 6, "Density", "(in^-1)"},  {"Leng", 0, "Length", "(px)"},
      {"Volu", 1, "Volume", "(\xB5m^3)"}, {"Leng", 1, "Length", "(\xB5m)"},
      {"Leng", 10, "Length", "(nm)"},     {"Leng", 7, "Length", "(ft)"},
      {"Mean", 2, "Mean grey", "grey levels"},
      {"Cnt ", 2, "Count", ""},           {"Blnk", 2, "Blank", ""},
      // An index that is none of the 11 units is taken as the inch.
      {"Leng", 11, "Length", "(in)"},     {"Area", -1, "Area", "(in^2)"},
  };
  for (const Case& c : cases) {
    std::string name, units;
    EXPECT_EQ(Lookup(c.key, c.unitIndex, &name, &units), 0) << c.key;
    EXPECT_EQ(name, c.name) << c.key << " " << c.unitIndex;
    EXPECT_EQ(units, c.units) << c.key << " " << c.unitIndex;
  }
}

TEST_F(KeyNames, NotFoundLeavesOutputsUntouched) {
  std::string name, units;
  // No table at all.
  EXPECT_EQ(Lookup("Area", 2, &name, &units), fnfErr);
  EXPECT_EQ(name, "untouched");
  SetTable(Record("Area", "Area", "cur2") + Record("unCd", "Unit code", "omit"));
  EXPECT_EQ(Lookup("Leng", 2, &name, &units), fnfErr);
  EXPECT_EQ(name, "untouched");
  // The record for this key exists, but its units text "omit" makes the lookup answer just as it
  // does for an absent key, with both outputs left alone.
  EXPECT_EQ(Lookup("unCd", 2, &name, &units), fnfErr);
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(units, "untouched");
}

TEST_F(KeyNames, WholeRecordsOnlyAndFirstMatchWins) {
  std::string first = Record("Area", "Area", "cur2");
  std::string second = Record("Leng", "Length", "cur1");
  std::string name, units;
  SetTable(first + second);  // 128 bytes: both records
  EXPECT_EQ(Lookup("Area", 3, &name, &units), 0);
  EXPECT_EQ(Lookup("Leng", 3, &name, &units), 0);
  EXPECT_EQ(units, "(cm)");
  // 100 bytes hold one whole record, 64, and a rest of 36. That rest still contains the key "Leng"
  // and its full name, so only the length rule keeps it from matching.
  SetTable(first + second.substr(0, 36));  // 100 bytes: the last 36 are ignored
  EXPECT_EQ(Lookup("Area", 3, &name, &units), 0);
  EXPECT_EQ(Lookup("Leng", 3, &name, &units), fnfErr);
  SetTable(Record("Area", "First", "none") + Record("Area", "Second", "cur2"));
  EXPECT_EQ(Lookup("Area", 3, &name, &units), 0);
  EXPECT_EQ(name, "First");
}

TEST_F(KeyNames, NameWithoutPaddingRunsIntoTheUnits) {
  // 43 characters fill bytes 5 to 47 with no "_" left to end the name. Reading goes on through
  // "cur1" and stops at the padding in byte 52, giving 47 characters, while the units are still
  // taken from byte 48.
  std::string longName(43, 'N');
  SetTable(Record("Wide", longName, "cur1"));
  std::string name, units;
  EXPECT_EQ(Lookup("Wide", 2, &name, &units), 0);
  EXPECT_EQ(name, longName + "cur1");
  EXPECT_EQ(units, "(mm)");
}

TEST_F(KeyNames, NullOutputsAreNotWritten) {
  SetTable(Record("Area", "Area", "cur2") + Record("crlf", "Stamp", "crlf"));
  char units[64];
  EXPECT_EQ(_LookupParamKeyName(FourCC("Area"), nullptr, units, 2), 0);
  EXPECT_STREQ(units, "(mm^2)");
  char name[514];
  EXPECT_EQ(_LookupParamKeyName(FourCC("Area"), name, nullptr, 2), 0);
  EXPECT_STREQ(name, "Area");
  // The stamp takes the place of the name, so this record covers that separate route with both
  // outputs null.
  EXPECT_EQ(_LookupParamKeyName(FourCC("crlf"), nullptr, nullptr, 2), 0);
}

TEST_F(KeyNames, StampIsShortDateBlankTimeWithSeconds) {
  SetTable(Record("crlf", "Date and time", "crlf"));
  std::string name, units;
  // The stamp replaces the record's own name, "Date and time", and the unit index 6 has no
  // influence on it.
  EXPECT_EQ(Lookup("crlf", 6, &name, &units), 0);
  // The C locale's forms: %m/%d/%y and %H:%M:%S.
  EXPECT_EQ(name, "03/05/24 14:07:09");
  char stamp[514];
  _DateTimeStamp(stamp);
  EXPECT_STREQ(stamp, "03/05/24 14:07:09");
}

TEST_F(KeyNames, OlderRulesFile) {
  std::string name, units;
  char n[514] = "untouched", u[64] = "untouched";
  // This variant reads KVLogDef.rul in the preferences folder and ignores the resource folder, so
  // the table is written there below.
  EXPECT_EQ(_OLDLookupParamKeyName(FourCC("Area"), n, u, 2), fnfErr);  // no rules file
  EXPECT_STREQ(n, "untouched");
  // The file is 64 + 64 + 63 = 191 bytes. The last record lacks nothing but its line end and is
  // still not found.
  std::string rules = Record("Area", "Area", "cur2") + Record("unCd", "Unit", "omit") +
                      Record("Leng", "Length", "cur1").substr(0, 63);  // last record short
  ASSERT_TRUE(WriteFileBytes(PrefsPath("KVLogDef.rul"), std::vector<unsigned char>(rules.begin(), rules.end())));
  EXPECT_EQ(_OLDLookupParamKeyName(FourCC("Area"), n, u, 1), 0);
  EXPECT_STREQ(n, "Area");
  EXPECT_STREQ(u, "(\xB5m^2)");
  EXPECT_EQ(_OLDLookupParamKeyName(FourCC("unCd"), n, u, 1), fnfErr);
  EXPECT_EQ(_OLDLookupParamKeyName(FourCC("Leng"), n, u, 1), fnfErr);
  EXPECT_EQ(_OLDLookupParamKeyName(FourCC("Nope"), n, u, 1), fnfErr);
  // The three failed lookups since "Area" was found have left its name in the buffer.
  EXPECT_STREQ(n, "Area");
}

// The table that ships with the plug-ins, read from the source tree.
TEST_F(KeyNames, ShippedTable) {
  std::string folder = std::string(MASKKIT_SOURCE_DIR) + "/plugins/resources";
  std::vector<unsigned char> bytes = ReadFileBytes(folder + "/TEXT_9999");
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.size() % 64, 0u) << "whole 64-byte records";
  // Byte 47 is the last of the name field. Padding there limits a name to 42 characters, so none
  // can run into the units as in the test above.
  for (size_t r = 0; r < bytes.size(); r += 64) {
    EXPECT_EQ(bytes[r + 63], '\n') << "record " << r / 64;
    EXPECT_EQ(bytes[r + 4], ' ') << "record " << r / 64;
    EXPECT_EQ(bytes[r + 47], '_') << "record " << r / 64 << ": the name ends in its field";
  }
  // Replaces the folder chosen in SetUp, so the lookups below read the shipped table; TearDown
  // withdraws it.
  PlatformSetResourceFolder(folder.c_str());
  struct Case {
    const char* key;
    const char* name;
    const char* units;
  };
  // Looked up with index 2, the millimetre. The stamp's units text comes back as "crlf" unchanged.
  const Case logged[] = {
      {"Cnt ", "Count", ""},       {"Area", "Area", "(mm^2)"},  {"Leng", "Length", "(mm)"},
      {"Perm", "Perimeter", "(mm)"}, {"Mean", "Mean", "grey levels"}, {"Angl", "Angle", "degrees"},
      {"crlf", "03/05/24 14:07:09", "crlf"},
  };
  for (const Case& c : logged) {
    std::string name, units;
    EXPECT_EQ(Lookup(c.key, 2, &name, &units), 0) << c.key;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(units, c.units);
  }
  for (const char* omitted : {"unCd", "vers", "Mode"}) {
    std::string name, units;
    EXPECT_EQ(Lookup(omitted, 2, &name, &units), fnfErr) << omitted;
  }
}

}  // namespace
