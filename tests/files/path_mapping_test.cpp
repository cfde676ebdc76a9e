// The platform's mapping between colon paths (Mac OS Roman) and POSIX paths (UTF-8), both ways:
// round trips for names with blanks, non-ASCII Mac OS Roman characters and a "/", the volume
// chosen by the longest directory, folder forms, refused names, and agreement with the files
// that the toolkit actually creates by colon path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/file_paths.h"
#include "files/files_test_util.h"
#include "platform/files.h"

namespace {

std::string ToPosix(const std::string& colon, OSErr* err = nullptr) {
  char out[2048];
  OSErr e = PlatformPosixPathOfColonPath(colon.c_str(), out, sizeof out);
  if (err) *err = e;
  return e ? std::string("<error>") : std::string(out);
}

std::string ToColon(const std::string& posix, OSErr* err = nullptr) {
  char out[2048];
  OSErr e = PlatformColonPathOfPosixPath(posix.c_str(), out, sizeof out);
  if (err) *err = e;
  return e ? std::string("<error>") : std::string(out);
}

class PathMapping : public ScratchVolumeTest {};

TEST_F(PathMapping, NamesRoundTripBothWays) {
  // Each Mac OS Roman name and its UTF-8 form on disk; a "/" in a name is ":" on disk.
  const struct {
    std::string mac;
    std::string disk;
  } names[] = {
      {"My Data", "My Data"},
      {"caf\x8E", "caf\xC3\xA9"},                        // e acute
      {"\xB5m \x9F" "ber", "\xC2\xB5m \xC3\xBC" "ber"},  // micro sign, u diaeresis
      {"\xC4(x) \xC9", "\xC6\x92(x) \xE2\x80\xA6"},      // florin, ellipsis
      {"\xDB 5 \xF0", "\xE2\x82\xAC 5 \xEF\xA3\xBF"},    // euro sign, the Apple logo
      {"a/b.txt", "a:b.txt"},
      {"  lead and trail  ", "  lead and trail  "},
  };
  for (const auto& n : names) {
    std::string colon = "HD:Data:" + n.mac;
    std::string posix = rootDir + "/Data/" + n.disk;
    EXPECT_EQ(ToPosix(colon), posix) << n.disk;
    EXPECT_EQ(ToColon(posix), colon) << n.disk;
    // As a folder path.
    EXPECT_EQ(ToPosix(colon + ":"), posix + "/") << n.disk;
    EXPECT_EQ(ToColon(posix + "/"), colon + ":") << n.disk;
  }
}

TEST_F(PathMapping, TheSystemVolumeAndTheLongestDirectory) {
  EXPECT_EQ(ToPosix("Root:home:ana:run.txt"), "/home/ana/run.txt");
  EXPECT_EQ(ToPosix("root:home:ana:run.txt"), "/home/ana/run.txt");  // volume names ignore case
  EXPECT_EQ(ToColon("/home/ana/no-such-file.maskkit"), "Root:home:ana:no-such-file.maskkit");
  EXPECT_EQ(ToPosix("Root:"), "/");
  EXPECT_EQ(ToColon("/"), "Root:");
  // A path inside the scratch volume's directory belongs to HD, not to Root.
  EXPECT_EQ(ToColon(rootDir + "/Data/x.txt"), "HD:Data:x.txt");
  EXPECT_EQ(ToColon(rootDir), "HD:");
  EXPECT_EQ(ToPosix("HD:"), rootDir + "/");
  // An existing directory gets its final colon even without a final slash.
  MakeFolder("Real");
  EXPECT_EQ(ToColon(rootDir + "/Real"), "HD:Real:");
  // "." and ".." of a POSIX path are resolved by text.
  EXPECT_EQ(ToColon(rootDir + "/x/./../y.txt"), "HD:y.txt");
  // Relative colon paths start at the default folder, the root of the system volume.
  EXPECT_EQ(ToPosix(":tmp:x"), "/tmp/x");
  EXPECT_EQ(ToPosix("bare.txt"), "/bare.txt");
  EXPECT_EQ(ToPosix(":"), "/");
}

TEST_F(PathMapping, RefusedNamesAndPaths) {
  const struct {
    std::string colon;
    OSErr err;
  } colonCases[] = {
      {"HD:..:x", bdNamErr},      {"HD:Data:..", bdNamErr},  {"HD:.:x", bdNamErr},
      {"HD::x", bdNamErr},        {"", bdNamErr},            {"Nowhere:x", nsvErr},
      {"HD:" + std::string(200, '\x8E'), bdNamErr},  // 400 UTF-8 bytes: too long on disk
  };
  for (const auto& c : colonCases) {
    OSErr err = noErr;
    ToPosix(c.colon, &err);
    EXPECT_EQ(err, c.err) << c.colon;
  }
  const struct {
    std::string posix;
    OSErr err;
  } posixCases[] = {
      {rootDir + "/bad\xFF", bdNamErr},              // not UTF-8
      {rootDir + "/\xE6\x97\xA5", bdNamErr},         // a character Mac OS Roman lacks
      {rootDir + "/e\xCC\x81", bdNamErr},            // a combining accent: no single byte
      {rootDir + "/" + std::string(300, 'n'), bdNamErr},
  };
  for (const auto& c : posixCases) {
    OSErr err = noErr;
    ToColon(c.posix, &err);
    EXPECT_EQ(err, c.err) << c.posix;
  }
  // Too small a buffer: -50 and an empty result.
  char small[6] = "junk";
  EXPECT_EQ(PlatformPosixPathOfColonPath("Root:home:ana", small, sizeof small), paramErr);
  EXPECT_STREQ(small, "");
  std::strcpy(small, "junk");
  EXPECT_EQ(PlatformColonPathOfPosixPath("/home/ana", small, sizeof small), paramErr);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(PlatformColonPathOfPosixPath(nullptr, small, sizeof small), paramErr);
}

TEST_F(PathMapping, FilesCreatedByColonPathLieWhereTheMappingSays) {
  MakeFolder("My Data");
  const std::string colon = "HD:My Data:caf\x8E a/b \xC9.txt";
  ASSERT_EQ(FSCreatePath(colon.c_str(), 0, FourCC("TEXT")), noErr);
  std::string posix = ToPosix(colon);
  EXPECT_EQ(posix, rootDir + "/My Data/caf\xC3\xA9 a:b \xE2\x80\xA6.txt");
  EXPECT_TRUE(FileExists(posix));
  EXPECT_EQ(ToColon(posix), colon);
  // The file specification's own POSIX path and its colon path agree with the mapping.
  FSSpec spec;
  ASSERT_EQ(CStringToFSSpec(ToColon(posix).c_str(), &spec), noErr);
  char fromSpec[1024];
  ASSERT_EQ(PlatformPosixPathOfSpec(&spec, fromSpec, sizeof fromSpec), noErr);
  EXPECT_EQ(std::string(fromSpec), posix);
  char back[514];
  ASSERT_EQ(FSSpecToCString(&spec, back, sizeof back), noErr);
  EXPECT_EQ(std::string(back), colon);
  EXPECT_EQ(FSDeletePath(colon.c_str()), noErr);
  EXPECT_FALSE(FileExists(posix));
}

}  // namespace
