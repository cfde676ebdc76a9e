// Resource files by type and number, their on-disk names and the default folder beside the
// program; the clock and the date and time texts.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/date_time.h"
#include "platform/faults.h"
#include "platform/memory.h"
#include "platform/resources.h"
#include "support/fixtures.h"

namespace {

// A file name is the four type bytes, an underscore and the signed decimal number. Bytes that
// cannot stand in a name become a percent sign and two hex digits.
TEST(ResourceNames, TypeAndNumber) {
  struct Case {
    OSType type;
    int16_t id;
    const char* name;
  };
  // A slash would split the path and a bare percent sign would look like an escape, so both are
  // escaped, while spaces stay. In the last case bytes 00, B5 and FF are escaped and 41 remains
  // the letter A.
  const Case cases[] = {
      {FourCC("TEXT"), 9999, "TEXT_9999"}, {FourCC("Pth "), 128, "Pth _128"},
      {FourCC("DLOG"), -4064, "DLOG_-4064"}, {FourCC("a/b%"), 0, "a%2Fb%25_0"},
      {0x00B5FF41, 1, "%00%B5%FFA_1"},
  };
  for (const Case& c : cases) {
    char name[64];
    EXPECT_EQ(PlatformResourceFileName(c.type, c.id, name, sizeof name), noErr);
    EXPECT_STREQ(name, c.name);
  }
  char tiny[5];
  // The name needs 10 bytes with its terminator. A buffer that is too small is left with an empty
  // text instead of a shortened name, which could denote another resource.
  EXPECT_EQ(PlatformResourceFileName(FourCC("TEXT"), 9999, tiny, sizeof tiny), paramErr);
  EXPECT_STREQ(tiny, "");
}

TEST(ResourceFolder, DefaultIsBesideTheProgram) {
  PlatformSetResourceFolder(nullptr);
  char exe[PATH_MAX];
  // readlink does not terminate its result, so one byte is kept free for the zero stored below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  EXPECT_EQ(std::string(PlatformResourceFolderPath()), dir + "/resources");
}

// Points the resource folder at the test's own root folder, so a resource exists exactly when the
// test has written its file.
class Resources : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    PlatformSetResourceFolder(rootDir.c_str());
  }
  void TearDown() override {
    // The folder setting outlives the fixture, so the default is restored for the tests that
    // follow.
    PlatformSetResourceFolder(nullptr);
    TempPrefsTest::TearDown();
  }
};

TEST_F(Resources, LoadAndRelease) {
  EXPECT_EQ(GetResource(FourCC("TEXT"), 9999), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
  ASSERT_TRUE(WriteFileBytes(rootDir + "/TEXT_9999", {'a', 'b', 0, 'c'}));
  Handle h = GetResource(FourCC("TEXT"), 9999);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ResError(), noErr);
  ASSERT_EQ(GetHandleSize(h), 4);
  // The data contains a zero byte, so both strings are built with an explicit length of 4.
  EXPECT_EQ(std::string(*h, 4), std::string("ab\0c", 4));
  ReleaseResource(h);
  ReleaseResource(nullptr);
  // Another number of the same type is another file.
  EXPECT_EQ(GetResource(FourCC("TEXT"), 9998), nullptr);
  // An empty file is an empty resource.
  ASSERT_TRUE(WriteFileBytes(rootDir + "/TEXT_1", {}));
  h = GetResource(FourCC("TEXT"), 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 0);
  ReleaseResource(h);
  // A folder of that name is no resource.
  ASSERT_EQ(mkdir((rootDir + "/TEXT_2").c_str(), 0755), 0);
  EXPECT_EQ(GetResource(FourCC("TEXT"), 2), nullptr);
  EXPECT_EQ(ResError(), resNotFound);
}

TEST_F(Resources, OutOfMemory) {
  ASSERT_TRUE(WriteFileBytes(rootDir + "/TEXT_9999", {'x'}));
  FaultsFailNthAllocation(1);
  EXPECT_EQ(GetResource(FourCC("TEXT"), 9999), nullptr);
  // The file exists, so this code separates a failed allocation from a missing resource.
  EXPECT_EQ(ResError(), memFullErr);
}

// 2001-01-01 00:00:00 is 3061152000 s after 1904-01-01.
constexpr int64_t k2001 = 3061152000LL;
// 12 * 3600 + 34 * 60 + 56 = 45296.
int64_t Clock2001() { return k2001 + 45296; }  // 12:34:56

TEST(DateTime, InjectedClockAndCLocaleForms) {
  PlatformSetClock(&Clock2001);
  PlatformSetTimeLocale("C");
  int64_t now = 0;
  GetDateTime(&now);
  EXPECT_EQ(now, k2001 + 45296);
  unsigned char s[256];
  ShortDateString(now, s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "01/01/01");
  TimeString(now, true, s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "12:34:56");
  TimeString(now, false, s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "12:34");
  // The leap day of 2024: 8459 days after 2001-01-01.
  ShortDateString(k2001 + 8459LL * 86400, s);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 1), s[0]), "02/29/24");
  // 66 years of 365 days plus 17 leap days make 24107 days.
  EXPECT_EQ(kSecondsFrom1904To1970, 24107LL * 86400);
  // Clock and locale are shared by the whole program, so both are put back for later tests.
  PlatformSetClock(nullptr);
  PlatformSetTimeLocale(nullptr);
}

TEST(DateTime, SystemClockIsLocalTimeSince1904) {
  PlatformSetClock(nullptr);
  int64_t now = 0;
  GetDateTime(&now);
  int64_t utc = int64_t(time(nullptr)) + kSecondsFrom1904To1970;
  // The clock gives local time, and zones reach at most 14 hours from UTC, so 15 hours leaves
  // room.
  EXPECT_LE(std::llabs(now - utc), 15 * 3600) << "within a time zone of UTC";
}

}  // namespace
