// Files by colon path on a scratch volume: resolution of full, relative and folder paths,
// create / open / delete and their codes, appending with the line count, the full path of a
// specification and of a folder with the ellipsis cut, and splitting paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "entry/image_info.h"
#include "files/file_paths.h"
#include "files/files_test_util.h"
#include "host/filter_record.h"
#include "platform/faults.h"
#include "platform/memory.h"

namespace {

constexpr char kE = char(0xC9);  // the ellipsis
constexpr unsigned char kGuard = 0xEE;

std::string Name(const FSSpec& s) { return std::string(reinterpret_cast<const char*>(s.name + 1), s.name[0]); }

class FilePaths : public ScratchVolumeTest {
 protected:
  void SetUp() override {
    ScratchVolumeTest::SetUp();
    MakeFolder("Data");
    MakeFolder("Data/Sub");
    MakeFile("Data/log.txt", "x");
  }
  // FSSpecToCString into a guarded buffer of `size` bytes; checks nothing is written past it.
  std::string SpecText(const FSSpec& spec, int32_t size) {
    unsigned char buf[600];
    std::memset(buf, kGuard, sizeof buf);
    FSSpecToCString(&spec, reinterpret_cast<char*>(buf), size);
    for (int i = size; i < int(sizeof buf); ++i) EXPECT_EQ(buf[i], kGuard) << "byte " << i;
    std::string s(reinterpret_cast<char*>(buf));
    EXPECT_LT(int32_t(s.size()), size);
    return s;
  }
};

TEST_F(FilePaths, FullPathsResolveAndComeBack) {
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec("HD:Data:log.txt", &spec), noErr);
  EXPECT_EQ(spec.vRefNum, vRefNum);
  EXPECT_EQ(Name(spec), "log.txt");
  EXPECT_EQ(SpecText(spec, 514), "HD:Data:log.txt");
  // Volume names compare without regard to case.
  ASSERT_EQ(CStringToFSSpec("hd:Data:log.txt", &spec), noErr);
  EXPECT_EQ(SpecText(spec, 514), "HD:Data:log.txt");
  // A missing last name is -43 with the file specification filled, ready for a create.
  ASSERT_EQ(CStringToFSSpec("HD:Data:Sub:new.txt", &spec), fnfErr);
  EXPECT_EQ(SpecText(spec, 514), "HD:Data:Sub:new.txt");
  // A folder path names the folder itself.
  ASSERT_EQ(CStringToFSSpec("HD:Data:Sub:", &spec), noErr);
  EXPECT_EQ(Name(spec), "Sub");
  EXPECT_EQ(SpecText(spec, 514), "HD:Data:Sub");
}

TEST_F(FilePaths, UnresolvablePathsNameNoFileAndAreReported) {
  const struct {
    const char* path;
    OSErr err;
  } cases[] = {
      {"HD:Nope:x.txt", dirNFErr},       // a missing folder
      {"HD:Data:log.txt:x", dirNFErr},   // a file used as a folder
      {"Nowhere:x.txt", nsvErr},         // an unknown volume
      {"HD:Data::x.txt", bdNamErr},      // an empty folder name
      {"HD:..:x.txt", bdNamErr},         // no way out of the volume
      {"HD:Data:..", bdNamErr},
      {"HD:.:x", bdNamErr},
  };
  for (const auto& c : cases) {
    FSSpec spec;
    EXPECT_EQ(CStringToFSSpec(c.path, &spec), c.err) << c.path;
    EXPECT_EQ(spec.vRefNum, -1);
    EXPECT_EQ(spec.parID, 2);
    EXPECT_EQ(spec.name[0], 0);
    EXPECT_EQ(FSCreatePath(c.path, 0, FourCC("TEXT")), c.err) << c.path;
    int16_t ref = 7;
    EXPECT_EQ(FSOpenPath(c.path, &ref), c.err);
    EXPECT_EQ(ref, 0);
    EXPECT_EQ(FSDeletePath(c.path), c.err);
  }
  EXPECT_FALSE(FileExists(Disk("x.txt")));
  EXPECT_FALSE(FileExists(rootDir + "/../x.txt"));
  // A null or empty path stands for the no-file specification; the platform's error for it
  // (a bad name) is passed on by the operations.
  FSSpec spec;
  EXPECT_EQ(CStringToFSSpec(nullptr, &spec), noErr);
  EXPECT_EQ(spec.parID, 2);
  int16_t ref = 0;
  EXPECT_EQ(FSOpenPath(nullptr, &ref), bdNamErr);
  EXPECT_EQ(FSOpenPath("", &ref), bdNamErr);
  EXPECT_EQ(FSCreatePath(nullptr, 0, 0), bdNamErr);
  EXPECT_EQ(CStringToFSSpec("HD:x", nullptr), paramErr);
}

TEST_F(FilePaths, RelativePathsStartAtTheDefaultFolder) {
  // The default folder is the root of the system volume "/": the scratch tree's POSIX path,
  // colon-separated and with a leading colon, is a relative path to it.
  std::string rel;
  for (char c : rootDir) rel += c == '/' ? ':' : c;
  rel += ":Data:log.txt";
  ASSERT_EQ(rel[0], ':');
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec(rel.c_str(), &spec), noErr);
  int16_t ref = 0;
  ASSERT_EQ(FSpOpenDF(&spec, fsRdPerm, &ref), noErr);
  char c = 0;
  int32_t n = 1;
  EXPECT_EQ(FSRead(ref, &n, &c), noErr);
  EXPECT_EQ(c, 'x');
  FSClose(ref);
  // A bare name is a name in the default folder.
  ASSERT_EQ(CStringToFSSpec("no-such-file.maskkit", &spec), fnfErr);
  EXPECT_EQ(spec.vRefNum, -1);
  EXPECT_EQ(spec.parID, 2);
  EXPECT_EQ(Name(spec), "no-such-file.maskkit");
}

TEST_F(FilePaths, CreateOpenDeleteByPath) {
  const char* path = "HD:Data:Sub:run.txt";
  EXPECT_EQ(FSCreatePath(path, FourCC("ttxt"), FourCC("TEXT")), noErr);
  EXPECT_TRUE(FileExists(Disk("Data/Sub/run.txt")));
  EXPECT_EQ(FSCreatePath(path, FourCC("ttxt"), FourCC("TEXT")), dupFNErr);
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec(path, &spec), noErr);
  OSType creator = 0, type = 0;
  ASSERT_EQ(FSpGetFInfo(&spec, &creator, &type), noErr);
  if (type != 0) {  // kept only where the file system has extended attributes
    EXPECT_EQ(type, FourCC("TEXT"));
    EXPECT_EQ(creator, FourCC("ttxt"));
  }
  int16_t ref = 0;
  ASSERT_EQ(FSOpenPath(path, &ref), noErr);
  EXPECT_NE(ref, 0);
  int32_t n = 3;
  EXPECT_EQ(FSWrite(ref, &n, "abc"), noErr);
  FSClose(ref);
  EXPECT_EQ(ReadFileBytes(Disk("Data/Sub/run.txt")).size(), 3u);
  EXPECT_EQ(FSDeletePath(path), noErr);
  EXPECT_FALSE(FileExists(Disk("Data/Sub/run.txt")));
  EXPECT_EQ(FSDeletePath(path), fnfErr);
  EXPECT_EQ(FSOpenPath(path, &ref), fnfErr);
  // The open's own failure passes through unchanged.
  FaultsFailNthOpen(1, fBsyErr);
  EXPECT_EQ(FSOpenPath("HD:Data:log.txt", &ref), fBsyErr);
}

TEST_F(FilePaths, PathsLongerThan255CharactersAreCutBeforeResolution) {
  // 3 + 5 + 247 = 255 characters keep the name whole; one more character is cut off.
  std::string name(247, 'n');
  std::string path = "HD:Data:" + name;
  ASSERT_EQ(path.size(), 255u);
  ASSERT_EQ(FSCreatePath(path.c_str(), 0, FourCC("TEXT")), noErr);
  EXPECT_TRUE(FileExists(Disk("Data/" + name)));
  FSSpec spec;
  EXPECT_EQ(CStringToFSSpec((path + "XYZ").c_str(), &spec), noErr);  // the same file
  EXPECT_EQ(Name(spec), name);
}

TEST_F(FilePaths, OpenAndAppendCountsLinesAndLeavesTheMarkAtTheEnd) {
  MakeFile("Data/empty.txt");
  MakeFile("Data/three.txt", "one\rtwo\rthree\r");
  // Across the 32 768-byte blocks: a CR every 7 bytes over 70 000 bytes, one on each side of
  // the first block boundary (bytes 32 767 and 32 768 are both CRs).
  std::string big(70000, 'b');
  for (size_t i = 6; i < big.size(); i += 7) big[i] = '\r';
  big[32767] = '\r';
  big[32768] = '\r';
  size_t bigLines = 0;
  for (char c : big) bigLines += c == '\r';
  MakeFile("Data/big.txt", big);

  const struct {
    const char* path;
    int32_t lines;
    int64_t end;
  } cases[] = {{"HD:Data:empty.txt", 0, 0},
               {"HD:Data:three.txt", 3, 14},
               {"HD:Data:big.txt", int32_t(bigLines), 70000}};
  for (const auto& c : cases) {
    int16_t ref = 0;
    int32_t lines = -1;
    ASSERT_EQ(FSOpenAndAppendPath(c.path, &ref, &lines), noErr) << c.path;
    EXPECT_EQ(lines, c.lines) << c.path;
    int64_t mark = -1;
    ASSERT_EQ(GetFPos(ref, &mark), noErr);
    EXPECT_EQ(mark, c.end) << c.path;
    int32_t n = 2;
    EXPECT_EQ(FSWrite(ref, &n, "z\r"), noErr);  // appended
    FSClose(ref);
  }
  std::vector<unsigned char> three = ReadFileBytes(Disk("Data/three.txt"));
  EXPECT_EQ(std::string(three.begin(), three.end()), "one\rtwo\rthree\rz\r");

  int16_t ref = 5;
  int32_t lines = 5;
  EXPECT_EQ(FSOpenAndAppendPath("HD:Data:missing.txt", &ref, &lines), fnfErr);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(lines, 0);
  // No block buffer: the file is closed again and -108 returned.
  FaultsFailNthAllocation(1);
  EXPECT_EQ(FSOpenAndAppendPath("HD:Data:three.txt", &ref, &lines), memFullErr);
  EXPECT_EQ(ref, 0);
}

TEST_F(FilePaths, FolderPathsFromTheCatalogue) {
  int32_t dataID = 0, subID = 0;
  ASSERT_EQ(GetSubfolderID(vRefNum, fsRtDirID, reinterpret_cast<const unsigned char*>("\4Data"), &dataID), noErr);
  ASSERT_EQ(GetSubfolderID(vRefNum, dataID, reinterpret_cast<const unsigned char*>("\3Sub"), &subID), noErr);
  const struct {
    int32_t size;
    const char* path;
  } cases[] = {
      {514, "HD:Data:Sub:"},
      {13, "HD:Data:Sub:"},  // 8 + 3 + 2 = 13: fits exactly
      {12, "HD:Data:"},      // the leading folders that fit, each with its colon
      {9, "HD:Data:"},
      {8, "HD:"},
      {4, "HD:"},
      {3, ""},
      {1, ""},
  };
  for (const auto& c : cases) {
    unsigned char buf[600];
    std::memset(buf, kGuard, sizeof buf);
    EXPECT_EQ(PathFromDirID(subID, vRefNum, reinterpret_cast<char*>(buf), c.size), noErr);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), c.path) << c.size;
    EXPECT_EQ(buf[c.size], kGuard);
  }
  char out[64] = "junk";
  EXPECT_EQ(PathFromDirID(fsRtDirID, vRefNum, out, 64), noErr);
  EXPECT_STREQ(out, "HD:");
  EXPECT_EQ(PathFromDirID(987654, vRefNum, out, 64), dirNFErr);  // the first look-up fails
  EXPECT_STREQ(out, "");
  EXPECT_EQ(PathFromDirID(subID, vRefNum, nullptr, 64), paramErr);
}

TEST_F(FilePaths, SpecificationPathsAreCutWithTheEllipsisToFillTheBuffer) {
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec("HD:Data:log.txt", &spec), noErr);  // folder path 8, name 7
  const struct {
    int32_t size;
    std::string text;
  } cases[] = {
      {16, "HD:Data:log.txt"},              // 8 + 7 < 16: whole
      {15, std::string("HD:Data:log.t") + kE},  // 15 - 8 - 2 = 5 name characters, then 0xC9
      {11, std::string("HD:Data:l") + kE},
      {10, std::string("HD:Data:") + kE},  // no name character fits
      // The folder path alone fills the buffer (8 of 9 bytes): its last character gives way
      // to the ellipsis, still within the 9 bytes.
      {9, std::string("HD:Data") + kE},
      // The folder path is "HD:" (Data does not fit): 8 - 3 - 2 = 3 name characters.
      {8, std::string("HD:log") + kE},
      {4, std::string("HD") + kE},          // "HD:" fills 4 bytes: its colon gives way
      {3, std::string("l") + kE},           // no folder fits; 3 - 0 - 2 = 1 name character
  };
  for (const auto& c : cases) {
    std::string got = SpecText(spec, c.size);
    EXPECT_EQ(got, c.text) << c.size;
    if (!got.empty() && got.back() == kE) {
      EXPECT_EQ(int32_t(got.size()) + 1, c.size) << "fills the buffer";
    }
  }
}

TEST_F(FilePaths, TheDocumentsPath) {
  static ImageInfo info;  // large: kept out of the stack
  std::memset(&info, 0, sizeof info);
  FilterRecord record{};
  info.filterRecord = &record;
  char out[514] = "junk";
  EXPECT_EQ(GetFilePathCString(&info, out, 514), fnfErr);  // no document description
  EXPECT_STREQ(out, "");
  DocumentDescription doc{};
  record.documentInfo = &doc;
  std::strcpy(out, "junk");
  EXPECT_EQ(GetFilePathCString(&info, out, 514), fnfErr);  // no file specification
  EXPECT_STREQ(out, "");
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec("HD:Data:log.txt", &spec), noErr);
  doc.fileSpec = &spec;
  EXPECT_EQ(GetFilePathCString(&info, out, 514), noErr);
  EXPECT_STREQ(out, "HD:Data:log.txt");
  EXPECT_EQ(GetFilePathCString(&info, nullptr, 514), noErr);
  EXPECT_EQ(GetFilePathCString(nullptr, out, 514), fnfErr);
}

TEST(PathParts, FileNameAndFolderParts) {
  const struct {
    const char* path;
    int32_t max;
    std::string name;
    std::string folder;
  } cases[] = {
      {"Vol:Dir:file", 100, ":file", "Vol:Dir:"},
      {":file", 100, ":file", ":"},
      {"Vol:Dir:", 100, ":", "Vol:Dir:"},
      {"file", 100, "file", ""},        // a bare name has no folder part
      {"", 100, "", ""},
      {"Vol:Dir:longname", 5, std::string(":lon") + kE, std::string("Vol:") + kE},
      {"Vol:Dir:longname", 9, ":longname", "Vol:Dir:"},
      {"Vol:Dir:longname", 7, std::string(":longn") + kE, std::string("Vol:Di") + kE},
      {"Vol:Dir:longname", 8, std::string(":longna") + kE, "Vol:Dir:"},
      {"Vol:Dir:file", 1, std::string(1, kE), std::string(1, kE)},
      {"Vol:Dir:file", 0, "", ""},
  };
  for (const auto& c : cases) {
    unsigned char buf[128];
    std::memset(buf, kGuard, sizeof buf);
    FileNameFromPath(c.path, reinterpret_cast<char*>(buf), c.max);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), c.name) << c.path << " " << c.max;
    EXPECT_EQ(buf[c.max + 1], kGuard);
    std::memset(buf, kGuard, sizeof buf);
    StripFileNameOffPath(c.path, reinterpret_cast<char*>(buf), c.max);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), c.folder) << c.path << " " << c.max;
    EXPECT_EQ(buf[c.max + 1], kGuard);
  }
  char out[8] = "junk";
  FileNameFromPath(nullptr, out, 7);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "junk");
  StripFileNameOffPath(nullptr, out, 7);
  EXPECT_STREQ(out, "");
}

TEST_F(FilePaths, DefaultPathSettersChangeNothing) {
  SetDefaultPath("HD:Data:");
  SFSetDefaultPath("HD:Data:");
  SetDefaultPath(nullptr);
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec(":no-such-file.maskkit", &spec), fnfErr);
  EXPECT_EQ(spec.vRefNum, -1);
  EXPECT_EQ(spec.parID, 2);  // still the root of the system volume
}

}  // namespace
