// File stand-ins: specifications, the name rules, reading and writing at the mark, the mark's
// rules, renaming and deleting, volumes and folder identifiers, the preferences folder, and the
// Mac OS Roman names on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/files.h"
#include "platform/text_encoding.h"
#include "support/fixtures.h"

namespace {

// Checks the file calls from two sides: through volume numbers, folder identifiers and FSSpecs,
// and through the plain paths they map to on disk. The fixture makes a directory under rootDir and
// registers it as the volume "Scratch"; vRef then leads the calls to it, while scratch is the path
// by which the results are read back. Spec joins the two by turning a short name into an FSSpec on
// that volume. The text encoding test stands apart, needing neither volume nor disk.
class FilesTest : public TempPrefsTest {
 protected:
  // The base class has to run first, because rootDir is used straight after it. The file
  // outside.txt lies beside the volume's directory, so a later test can show that a file which
  // does exist there is not found through the volume.
  void SetUp() override {
    TempPrefsTest::SetUp();
    scratch = rootDir + "/vol";
    ASSERT_TRUE(WriteFileBytes(rootDir + "/outside.txt", {'o'}));
    // With -p one command makes both the volume's directory and "sub" inside it; the quotes keep a
    // path with spaces in one piece. The directory is there before it is registered as a volume.
    std::string cmd = "mkdir -p '" + scratch + "/sub'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    vRef = PlatformAddVolume("Scratch", scratch.c_str());
    ASSERT_NE(vRef, 0);
  }
  // The result is dropped because fnfErr is the normal answer for a file still to be made, and the
  // FSSpec is filled all the same. A refused name would go unnoticed here, so tests of bad names
  // call FSMakeFSSpec themselves.
  FSSpec Spec(const char* name, int32_t dir = fsRtDirID) {
    FSSpec s{};
    auto p = PStr(name);
    FSMakeFSSpec(vRef, dir, p.data(), &s);
    return s;
  }
  std::string scratch;
  int16_t vRef = 0;
};

TEST_F(FilesTest, CreateWriteReadAndTheMark) {
  FSSpec s{};
  auto name = PStr("data.bin");
  EXPECT_EQ(FSMakeFSSpec(vRef, fsRtDirID, name.data(), &s), fnfErr);  // filled although absent
  EXPECT_EQ(s.parID, fsRtDirID);
  EXPECT_EQ(s.name[0], 8);
  ASSERT_EQ(FSpCreate(&s, FourCC("CREA"), FourCC("TYPE"), 0), noErr);
  EXPECT_EQ(FSpCreate(&s, FourCC("CREA"), FourCC("TYPE"), 0), dupFNErr);
  EXPECT_EQ(FSMakeFSSpec(vRef, fsRtDirID, name.data(), &s), noErr);
  OSType creator = 0, type = 0;
  EXPECT_EQ(FSpGetFInfo(&s, &creator, &type), noErr);
  if (creator != 0) {  // kept where the file system has extended attributes
    EXPECT_EQ(creator, FourCC("CREA"));
    EXPECT_EQ(type, FourCC("TYPE"));
  }

  int16_t ref = 0;
  ASSERT_EQ(FSpOpenDF(&s, fsRdWrPerm, &ref), noErr);
  EXPECT_GT(ref, 0);
  // The count goes both ways: bytes wanted on the way in, bytes moved on the way out. It has to be
  // set again before each transfer.
  int32_t n = 10;
  ASSERT_EQ(FSWrite(ref, &n, "0123456789"), noErr);
  EXPECT_EQ(n, 10);
  int64_t pos = -1, eof = -1;
  EXPECT_EQ(GetFPos(ref, &pos), noErr);
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(GetEOF(ref, &eof), noErr);
  EXPECT_EQ(eof, 10);

  // One move of the mark, the code it returns and where the mark stands afterwards, also when the
  // move is refused.
  struct MarkCase {
    int16_t mode;
    int64_t offset;
    OSErr result;
    int64_t mark;
  };
  // The order matters, as the rows share one open file of 10 bytes. From the end, 10 - 3 = 7; from
  // that mark, 7 - 2 = 5. A target before the start gives posErr and leaves the mark at 5, while
  // 12 lies past the end and gives eofErr with the mark moved to 10.
  const MarkCase marks[] = {
      {fsFromStart, 4, noErr, 4},  {fsFromLEOF, -3, noErr, 7}, {fsFromMark, -2, noErr, 5},
      {fsFromStart, -1, posErr, 5}, {fsFromStart, 12, eofErr, 10}, {fsFromLEOF, 0, noErr, 10},
  };
  for (const auto& m : marks) {
    EXPECT_EQ(SetFPos(ref, m.mode, m.offset), m.result) << m.mode << " " << m.offset;
    GetFPos(ref, &pos);
    EXPECT_EQ(pos, m.mark) << m.mode << " " << m.offset;
  }

  char buf[16] = {};
  // Reading 8 bytes from position 6 of 10 delivers 4 and still returns eofErr, so a caller must
  // look at the count before treating that code as no data.
  SetFPos(ref, fsFromStart, 6);
  n = 8;
  EXPECT_EQ(FSRead(ref, &n, buf), eofErr);  // only four bytes remain
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(buf, 4), "6789");

  int64_t reserve = 1 << 20;
  (void)AllocateContig(ref, &reserve);  // may be refused; never changes the end of file
  GetEOF(ref, &eof);
  EXPECT_EQ(eof, 10);
  EXPECT_EQ(SetEOF(ref, 3), noErr);
  GetEOF(ref, &eof);
  EXPECT_EQ(eof, 3);
  EXPECT_EQ(FSClose(ref), noErr);
  // The first close gives up the reference number, so using it again is reported as an error.
  EXPECT_EQ(FSClose(ref), rfNumErr);
  EXPECT_EQ(ReadFileBytes(scratch + "/data.bin"), (std::vector<unsigned char>{'0', '1', '2'}));
}

TEST_F(FilesTest, RenameDeleteAndMissingFiles) {
  // Both specs are made before their files exist. A spec holds a place and a name, not a tie to a
  // file, which matters once "a.txt" is renamed below.
  FSSpec a = Spec("a.txt"), b = Spec("b.txt");
  ASSERT_EQ(FSpCreate(&a, 0, 0, 0), noErr);
  ASSERT_EQ(FSpCreate(&b, 0, 0, 0), noErr);
  auto bName = PStr("b.txt"), cName = PStr("c.txt");
  // A plain rename never takes the place of an existing file; FSpRenameReplacing, tested further
  // down, does.
  EXPECT_EQ(FSpRename(&a, bName.data()), dupFNErr);
  EXPECT_EQ(FSpRename(&a, cName.data()), noErr);
  EXPECT_FALSE(FileExists(scratch + "/a.txt"));
  EXPECT_TRUE(FileExists(scratch + "/c.txt"));
  // The rename did not update the spec: it still says "a.txt", which is gone. A new spec is needed
  // to reach "c.txt".
  EXPECT_EQ(FSpDelete(&a), fnfErr);
  FSSpec c = Spec("c.txt");
  EXPECT_EQ(FSpDelete(&c), noErr);
  int16_t ref = 0;
  EXPECT_EQ(FSpOpenDF(&c, fsRdWrPerm, &ref), fnfErr);

  FaultsFailNthOpen(1, opWrErr);
  EXPECT_EQ(FSpOpenDF(&b, fsRdWrPerm, &ref), opWrErr);
  ASSERT_EQ(FSpOpenDF(&b, fsRdWrPerm, &ref), noErr);  // only the first fails
  // The first write passes and the second fails. The count is set to 1 before the failing call, so
  // the 0 found afterwards was put there by FSWrite, and the file keeps just the "x".
  FaultsFailNthWrite(2);
  int32_t n = 1;
  EXPECT_EQ(FSWrite(ref, &n, "x"), noErr);
  n = 1;
  EXPECT_EQ(FSWrite(ref, &n, "y"), dskFulErr);
  EXPECT_EQ(n, 0);
  FSClose(ref);
  EXPECT_EQ(ReadFileBytes(scratch + "/b.txt"), (std::vector<unsigned char>{'x'}));
}

TEST_F(FilesTest, BadNamesAreRefusedSoNothingEscapesTheVolume) {
  // Counted strings, length first. A colon is refused inside a name; a slash is stored on disk as
  // a colon, so the two would otherwise collide. The last row has a zero byte within its length,
  // which would cut a C path short.
  const std::vector<unsigned char> bad[] = {
      {0}, {1, '.'}, {2, '.', '.'}, {3, 'a', ':', 'b'}, {3, 'a', 0, 'b'},
  };
  for (const auto& p : bad) {
    FSSpec s{};
    std::vector<unsigned char> name(p);
    // Padded to the full 256 bytes of a Str255, so a callee that copies the whole array stays
    // inside the buffer.
    name.resize(256, 0);
    EXPECT_EQ(FSMakeFSSpec(vRef, fsRtDirID, name.data(), &s), p[0] == 0 ? noErr : bdNamErr)
        << int(p[0]);
  }
  // An empty name names the folder itself; creating it is refused.
  FSSpec self{};
  std::vector<unsigned char> empty(256, 0);
  EXPECT_EQ(FSMakeFSSpec(vRef, fsRtDirID, empty.data(), &self), noErr);
  EXPECT_NE(FSpCreate(&self, 0, 0, 0), noErr);

  // 255 characters that take two UTF-8 bytes each are too long on disk.
  std::vector<unsigned char> longName(256, 0x8E);  // e acute
  // Byte 0 is the length and replaces the fill value there. As 255 characters become 510 bytes,
  // they pass the usual limit of 255 bytes for a name on disk; 127 become 254, the most that fits
  // with two bytes each.
  longName[0] = 255;
  FSSpec s{};
  EXPECT_EQ(FSMakeFSSpec(vRef, fsRtDirID, longName.data(), &s), bdNamErr);
  longName[0] = 127;  // 254 bytes: fine
  EXPECT_EQ(FSMakeFSSpec(vRef, fsRtDirID, longName.data(), &s), fnfErr);

  // ".." as a folder is refused, and "outside.txt" of the parent directory is not reachable.
  int32_t dir = 0;
  auto up = PStr("..");
  EXPECT_EQ(GetSubfolderID(vRef, fsRtDirID, up.data(), &dir), bdNamErr);
  FSSpec outside = Spec("outside.txt");
  int16_t ref = 0;
  EXPECT_EQ(FSpOpenDF(&outside, fsRdPerm, &ref), fnfErr);
}

TEST_F(FilesTest, NamesAreMacRomanInsideAndUtf8OnDisk) {
  // The 8 characters become 9 bytes on disk: 0x8E turns into the two bytes C3 A9, and the slash,
  // which would split a POSIX path, turns into a colon.
  FSSpec s = Spec("caf\x8E/bar");  // e acute; a slash inside a name
  ASSERT_EQ(FSpCreate(&s, 0, 0, 0), noErr);
  EXPECT_TRUE(FileExists(scratch + "/caf\xC3\xA9:bar"));
}

TEST_F(FilesTest, FoldersVolumesAndIdentifiers) {
  int32_t sub = 0;
  auto subName = PStr("sub");
  ASSERT_EQ(GetSubfolderID(vRef, fsRtDirID, subName.data(), &sub), noErr);
  EXPECT_GT(sub, fsRtDirID);
  int32_t again = 0;
  // Asking twice for the same folder must give the same identifier, so that one kept by a caller
  // goes on naming that folder.
  GetSubfolderID(vRef, fsRtDirID, subName.data(), &again);
  EXPECT_EQ(again, sub);
  Str255 name{};
  int32_t parent = 0;
  ASSERT_EQ(GetDirectoryInfo(vRef, sub, name, &parent), noErr);
  EXPECT_EQ(parent, fsRtDirID);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "sub");
  // For the root the name is the one the volume was registered under, not "vol" as the directory
  // is called on disk, and the parent is the fixed fsRtParID.
  ASSERT_EQ(GetDirectoryInfo(vRef, fsRtDirID, name, &parent), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Scratch");
  EXPECT_EQ(parent, fsRtParID);
  // An identifier that names no folder gives dirNFErr, whereas a subfolder looked up by a name
  // that is absent gives fnfErr.
  EXPECT_EQ(GetDirectoryInfo(vRef, 9999, name, &parent), dirNFErr);
  auto none = PStr("none");
  EXPECT_EQ(GetSubfolderID(vRef, fsRtDirID, none.data(), &again), fnfErr);

  FSSpec inSub = Spec("x", sub);
  ASSERT_EQ(FSpCreate(&inSub, 0, 0, 0), noErr);
  EXPECT_TRUE(FileExists(scratch + "/sub/x"));
  char path[1024];
  ASSERT_EQ(PlatformPosixPathOfSpec(&inSub, path, sizeof path), noErr);
  EXPECT_EQ(std::string(path), scratch + "/sub/x");
  // Four bytes cannot hold the path, and the call reports that instead of returning a shortened
  // path.
  EXPECT_EQ(PlatformPosixPathOfSpec(&inSub, path, 4), paramErr);

  FSSpec newDir = Spec("made");
  int32_t made = 0;
  ASSERT_EQ(FSpDirCreate(&newDir, &made), noErr);
  EXPECT_EQ(FSpDirCreate(&newDir, &made), dupFNErr);
  int16_t found = 0;
  auto scratchName = PStr("Scratch");
  EXPECT_EQ(FindVolumeByName(scratchName.data(), &found), noErr);
  EXPECT_EQ(found, vRef);
  // The test never adds "Root": the system volume is there without being registered.
  auto rootName = PStr("Root");
  EXPECT_EQ(FindVolumeByName(rootName.data(), &found), noErr);
  EXPECT_EQ(found, SystemVolumeRefNum());
  EXPECT_EQ(FindVolumeByName(none.data(), &found), nsvErr);

  // The system disk maps to "/": the scratch folder is reachable through it too.
  int16_t v = 0;
  int32_t d = 0;
  // The volume chosen is not compared with anything; what has to hold is that the pair leads back
  // to the same path.
  ASSERT_EQ(PlatformFolderOfPosixDir((scratch + "/sub").c_str(), &v, &d), noErr);
  ASSERT_EQ(PlatformPosixPathOfFolder(v, d, path, sizeof path), noErr);
  EXPECT_EQ(std::string(path), scratch + "/sub");
  EXPECT_EQ(PlatformFolderOfPosixDir((scratch + "/missing").c_str(), &v, &d), dirNFErr);
}

TEST_F(FilesTest, ThePreferencesFolderIsMadeOnFirstUse) {
  const std::string fresh = rootDir + "/new/user/Preferences";
  PlatformSetPreferencesFolder(fresh.c_str());
  EXPECT_FALSE(FileExists(fresh));
  int16_t v = 0;
  int32_t d = 0;
  // Setting the path made nothing on disk; this call does, including the missing parents "new" and
  // "user", even though kDontCreateFolder is passed.
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &v, &d), noErr);
  EXPECT_TRUE(FileExists(fresh));
  char path[1024];
  ASSERT_EQ(PlatformPosixPathOfFolder(v, d, path, sizeof path), noErr);
  EXPECT_EQ(std::string(path), fresh);
  EXPECT_EQ(std::string(PlatformPreferencesFolderPath()), fresh);
  EXPECT_NE(FindFolder(kOnSystemDisk, FourCC("trsh"), kDontCreateFolder, &v, &d), noErr);
}

TEST_F(FilesTest, ThePreferencesFolderIsMadeAgainWhenRemovedAndFollowsANewVolume) {
  const std::string fresh = rootDir + "/again/Preferences";
  PlatformSetPreferencesFolder(fresh.c_str());
  int16_t v = 0, v2 = 0;
  int32_t d = 0, d2 = 0;
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &v, &d), noErr);
  ASSERT_EQ(::rmdir(fresh.c_str()), 0);
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &v2, &d2), noErr);
  EXPECT_TRUE(FileExists(fresh));  // looked at again, not taken as it was
  // The folder made anew keeps its old volume and identifier, so a pair a caller got before the
  // removal still leads to it.
  EXPECT_EQ(v2, v);
  EXPECT_EQ(d2, d);
  // A volume whose root holds the folder: the folder is now found on it.
  const int16_t again = PlatformAddVolume("Again", (rootDir + "/again").c_str());
  ASSERT_NE(again, 0);
  // The same path now gives another volume number. The identifier belongs to that volume, so the
  // two must be taken from the same call.
  ASSERT_EQ(FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &v2, &d2), noErr);
  EXPECT_EQ(v2, again);
  char path[1024];
  ASSERT_EQ(PlatformPosixPathOfFolder(v2, d2, path, sizeof path), noErr);
  EXPECT_EQ(std::string(path), fresh);
}

TEST_F(FilesTest, FileIdentitiesTellVersionsApartAndTrustOnlySettledOnes) {
  const std::string path = scratch + "/version";
  ASSERT_TRUE(WriteFileBytes(path, {'a', 'b', 'c'}));
  FSSpec spec = Spec("version");
  FileIdentity fresh{};
  ASSERT_EQ(FSpFileIdentity(&spec, &fresh), noErr);
  EXPECT_EQ(fresh.size, 3);
  EXPECT_FALSE(fresh.settled);  // just written: a change now might not show in its times
  // An identity that is not settled does not match even itself, so a caller that relies on the
  // comparison treats a file just written as changed.
  EXPECT_FALSE(SameSettledFile(fresh, fresh));
  ::usleep(250000);
  // Taken after a pause of a quarter of a second, by path, by spec and by open reference. The
  // three ways must agree, so an identity kept from one can be compared with one from another.
  FileIdentity kept{}, again{}, byRef{};
  ASSERT_EQ(PlatformFileIdentityOfPath(path.c_str(), &kept), noErr);
  ASSERT_EQ(FSpFileIdentity(&spec, &again), noErr);
  EXPECT_TRUE(kept.settled);
  EXPECT_TRUE(SameSettledFile(kept, again));
  int16_t ref = 0;
  ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), noErr);
  ASSERT_EQ(PlatformFileIdentityOfRef(ref, &byRef), noErr);
  FSClose(ref);
  EXPECT_TRUE(SameSettledFile(kept, byRef));
  EXPECT_EQ(PlatformFileIdentityOfRef(ref, &byRef), rfNumErr);  // closed

  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and get the paths as arguments. A
    // failed ASSERT inside one ends just that lambda, not the test.
    void (*change)(const std::string& path, const std::string& scratch);
  };
  const Case cases[] = {
      {"the same bytes rewritten in place",
       [](const std::string& p, const std::string&) {
         // Opened without O_TRUNC and written with the same three bytes, the file keeps its size,
         // contents and place on disk; what can give the change away is its times.
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "abc", 3, 0), 3);
         ::close(fd);
       }},
      {"other bytes of the same size renamed over it",
       [](const std::string& p, const std::string& dir) {
         // The size stays 3, so a comparison by size alone would miss this replacement.
         ASSERT_TRUE(WriteFileBytes(dir + "/other", {'x', 'y', 'z'}));
         ASSERT_EQ(::rename((dir + "/other").c_str(), p.c_str()), 0);
       }},
      {"its mode changed", [](const std::string& p, const std::string&) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::usleep(250000);
    // The cases work on one file in turn, so the pause before each lets the previous change
    // settle; otherwise the check of before.settled would fail.
    FileIdentity before{}, after{};
    ASSERT_EQ(PlatformFileIdentityOfPath(path.c_str(), &before), noErr);
    ASSERT_TRUE(before.settled);
    c.change(path, scratch);
    ASSERT_EQ(PlatformFileIdentityOfPath(path.c_str(), &after), noErr);
    EXPECT_FALSE(SameSettledFile(before, after));
  }
  FileIdentity none{};
  EXPECT_EQ(PlatformFileIdentityOfPath((scratch + "/missing").c_str(), &none), fnfErr);
  EXPECT_EQ(PlatformFileIdentityOfPath((scratch + "/sub").c_str(), &none), notAFileErr);
}

TEST(TextEncoding, MacRomanTableMatchesTheStandardMapping) {
  const uint32_t high[128] = {0x00C4,0x00C5,0x00C7,0x00C9,0x00D1,0x00D6,0x00DC,0x00E1,0x00E0,0x00E2,0x00E4,0x00E3,0x00E5,0x00E7,0x00E9,0x00E8,0x00EA,0x00EB,0x00ED,0x00EC,0x00EE,0x00EF,0x00F1,0x00F3,0x00F2,0x00F4,0x00F6,0x00F5,0x00FA,0x00F9,0x00FB,0x00FC,0x2020,0x00B0,0x00A2,0x00A3,0x00A7,0x2022,0x00B6,0x00DF,0x00AE,0x00A9,0x2122,0x00B4,0x00A8,0x2260,0x00C6,0x00D8,0x221E,0x00B1,0x2264,0x2265,0x00A5,0x00B5,0x2202,0x2211,0x220F,0x03C0,0x222B,0x00AA,0x00BA,0x03A9,0x00E6,0x00F8,0x00BF,0x00A1,0x00AC,0x221A,0x0192,0x2248,0x2206,0x00AB,0x00BB,0x2026,0x00A0,0x00C0,0x00C3,0x00D5,0x0152,0x0153,0x2013,0x2014,0x201C,0x201D,0x2018,0x2019,0x00F7,0x25CA,0x00FF,0x0178,0x2044,0x20AC,0x2039,0x203A,0xFB01,0xFB02,0x2021,0x00B7,0x201A,0x201E,0x2030,0x00C2,0x00CA,0x00C1,0x00CB,0x00C8,0x00CD,0x00CE,0x00CF,0x00CC,0x00D3,0x00D4,0xF8FF,0x00D2,0x00DA,0x00DB,0x00D9,0x0131,0x02C6,0x02DC,0x00AF,0x02D8,0x02D9,0x02DA,0x00B8,0x02DD,0x02DB,0x02C7};
  for (int c = 0; c < 128; ++c) EXPECT_EQ(MacRomanToUnicode(uint8_t(c)), uint32_t(c));
  for (int c = 128; c < 256; ++c) {
    // Both directions are checked for the upper half, so no two of its codes may share a
    // character. Index 0 of the table stands for code 128.
    EXPECT_EQ(MacRomanToUnicode(uint8_t(c)), high[c - 128]) << c;
    EXPECT_EQ(UnicodeToMacRoman(high[c - 128]), c) << c;
  }
  EXPECT_EQ(UnicodeToMacRoman(0x4E2D), -1);
  const unsigned char in[] = {'a', 0xB5, 0x8E};
  char out[16];
  // One byte for "a" and two for each of the others make 5, not counting the closing zero. That
  // zero needs a sixth byte, so a buffer of 5 is refused below.
  EXPECT_EQ(MacRomanToUTF8(in, 3, out, sizeof out), 5);
  EXPECT_STREQ(out, "a\xC2\xB5\xC3\xA9");
  EXPECT_EQ(MacRomanToUTF8(in, 3, out, 5), -1);
  unsigned char back[8];
  // The last three bytes are one character that Mac OS Roman lacks; it becomes a single "?",
  // giving 4 in all. Malformed input, such as a lead byte with nothing after it, fails with -1
  // instead.
  EXPECT_EQ(UTF8ToMacRoman("a\xC2\xB5\xC3\xA9\xE4\xB8\xAD", back, sizeof back), 4);
  EXPECT_EQ(back[1], 0xB5);
  EXPECT_EQ(back[2], 0x8E);
  EXPECT_EQ(back[3], '?');
  EXPECT_EQ(UTF8ToMacRoman("\xC3", back, sizeof back), -1);
}

}  // namespace

namespace {

// Writing a file whole: a rename over an existing file replaces it in one step; temporary names
// differ from call to call and always fit; the folder lock holds off another process's lock
// until it is released.
TEST_F(FilesTest, ReplacingRenameTemporaryNamesAndTheLock) {
  ASSERT_TRUE(WriteFileBytes(scratch + "/new", {'n'}));
  ASSERT_TRUE(WriteFileBytes(scratch + "/old", {'o', 'l', 'd'}));
  FSSpec spec = Spec("new");
  auto old = PStr("old");
  EXPECT_EQ(FSpRenameReplacing(&spec, old.data()), noErr);
  EXPECT_EQ(ReadFileBytes(scratch + "/old"), (std::vector<unsigned char>{'n'}));
  EXPECT_FALSE(FileExists(scratch + "/new"));
  // The spec still names "new", which the first rename moved away.
  EXPECT_EQ(FSpRenameReplacing(&spec, old.data()), fnfErr);

  Str255 a, b;
  MakeTemporaryName(old.data(), a);
  MakeTemporaryName(old.data(), b);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a + 1), a[0]), std::string(reinterpret_cast<char*>(b + 1), b[0]));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a + 1), 4), "old.");
  // The target already has the greatest length a counted string can state, so the temporary name
  // has to be held to 255 rather than grow.
  const auto longName = PStr(std::string(255, 'x').c_str());
  MakeTemporaryName(longName.data(), a);
  EXPECT_EQ(a[0], 255);
  FSSpec temp{};
  EXPECT_EQ(FSMakeFSSpec(vRef, fsRtDirID, a, &temp), fnfErr);  // a good name, not there yet

  FSSpec lockSpec = Spec("folder.lock");
  int32_t lock = -1;
  ASSERT_EQ(PlatformLockFile(&lockSpec, true, &lock), noErr);
  // A flock lock belongs to the open file, and a forked child shares its parent's. The child
  // therefore opens the file itself, to compete for the lock rather than inherit it.
  auto tryLock = [&] {  // another process's attempt, without waiting
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open((scratch + "/folder.lock").c_str(), O_RDWR);
      // LOCK_NB makes a held lock fail at once instead of hanging the test. _exit leaves without
      // running the test program's own cleanup in the child, and its status carries the answer
      // back.
      _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(tryLock());
  PlatformUnlockFile(lock);
  // The child opens without O_CREAT, so success also shows that unlocking leaves the lock file on
  // disk.
  EXPECT_TRUE(tryLock());
  PlatformUnlockFile(-1);  // ignored
}

}  // namespace
