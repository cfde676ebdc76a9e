// The host program and the second image's files as a user meets them when something is wrong:
// a store that cannot put its files in place, files that are there but cannot be used (a
// folder, a device, a damaged or forged header, no permission), discard with nothing stored or
// files it cannot delete, an export over an existing file, and the prefs command on a huge or
// odd preference file. Each says what is wrong in one line, with the right exit status, and no
// file of the user's is deleted or changed by a run that only reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

struct Outcome {
  int status;       // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SecondImageProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("second-program");
    prefs = dir + "/prefs";
    ImageFile mark;
    mark.width = 9;
    mark.height = 7;
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) mark.pixels.push_back((x + y) % 3 == 0 ? 255 : 0);
    std::string why;
    ASSERT_TRUE(WriteImageFile(dir + "/mark.png", mark, &why)) << why;
    for (auto& p : mark.pixels) p = uint8_t(p / 3 + 20);
    ASSERT_TRUE(WriteImageFile(dir + "/grey.png", mark, &why)) << why;
  }
  void TearDown() override {
    chmod(prefs.c_str(), 0755);
    RemoveTree(dir);
  }
  // Runs the program with --prefs after the command; output kept in files; at most 60 s.
  Outcome Maskkit(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--prefs", prefs});
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      alarm(60);
      std::vector<char*> argv{const_cast<char*>(MASKKIT_PROGRAM)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(MASKKIT_PROGRAM, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(out), Slurp(err)};
  }
  std::string Path(const char* name) const { return prefs + "/" + name; }
  // Names in the preferences folder that a run leaves behind besides the kept files.
  std::vector<std::string> Strays() {
    std::vector<std::string> strays;
    for (const auto& n : ListFolder(prefs))
      if (n != "PSsecImage" && n != "PSsecImageDup16" && n != "VELKpref" && n != "PSsecImage.lock")
        strays.push_back(n);
    return strays;
  }
  static int Lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }
  std::string dir, prefs;
};

std::vector<unsigned char> Header(int16_t depth, int16_t width, int16_t height) {
  std::vector<unsigned char> h(6);
  const int16_t v[3] = {depth, width, height};
  std::memcpy(h.data(), v, 6);
  return h;
}

// A store whose files cannot be put in place (a non-empty folder holds the 16-bit copy's name)
// fails with a reason and exit 1; the second image stored before is kept byte for byte and no
// temporary file is left.
TEST_F(SecondImageProgramTest, AStoreThatCannotFinishKeepsTheOldImage) {
  ASSERT_EQ(Maskkit({"run", "store", dir + "/mark.png"}).status, 0);
  const auto before = ReadFileBytes(Path("PSsecImage"));
  ASSERT_EQ(std::remove(Path("PSsecImageDup16").c_str()), 0);
  ASSERT_EQ(mkdir(Path("PSsecImageDup16").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(Path("PSsecImageDup16") + "/x", {1}));
  const Outcome r = Maskkit({"run", "store", dir + "/grey.png"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the second image cannot be stored"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("stored " + dir), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the one stored before is kept"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_EQ(ReadFileBytes(Path("PSsecImage")), before);
  EXPECT_TRUE(Strays().empty()) << Strays()[0];
}

// The same failure with nothing stored before claims nothing was kept, and stores nothing.
TEST_F(SecondImageProgramTest, AStoreThatCannotFinishWithNothingStoredClaimsNothingKept) {
  ASSERT_EQ(mkdir(prefs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("PSsecImageDup16").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(Path("PSsecImageDup16") + "/x", {1}));
  const Outcome r = Maskkit({"run", "store", dir + "/grey.png"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the second image cannot be stored"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("kept"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_NE(access(Path("PSsecImage").c_str(), F_OK), 0);
  EXPECT_TRUE(Strays().empty()) << Strays()[0];
}

// What a store killed outright (SIGKILL, power loss) leaves behind, its temporaries, is removed
// by the next store, which holds the writers' lock; files that are no temporary of the pair stay.
TEST_F(SecondImageProgramTest, TheNextStoreRemovesWhatAKilledStoreLeft) {
  ASSERT_EQ(Maskkit({"run", "store", dir + "/mark.png"}).status, 0);
  const std::vector<std::string> left = {"PSsecImage.new-999999-1", "PSsecImageDup16.new-999999-2",
                                         "PSsecImageDup16.new-999999-3"};
  for (const auto& n : left) ASSERT_TRUE(WriteFileBytes(Path(n.c_str()), std::vector<uint8_t>(4096, 7)));
  ASSERT_TRUE(WriteFileBytes(Path("PSsecImage.notes"), {1, 2, 3}));
  const Outcome r = Maskkit({"run", "store", dir + "/grey.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Strays(), (std::vector<std::string>{"PSsecImage.notes"}));
  EXPECT_EQ(ReadFileBytes(Path("PSsecImage.notes")), (std::vector<uint8_t>{1, 2, 3}));
}

// Files that are there but cannot be used: the overlay says which it is and exits 1, the file
// stays exactly as it was, `second` reports it and `second --export` fails in one line.
TEST_F(SecondImageProgramTest, AnUnusableSecondImageIsNeverDeletedAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* runSays;
    const char* secondSays;
  };
  auto bytes = [](std::vector<unsigned char> b) {
    return [b](const std::string& p) { ASSERT_TRUE(WriteFileBytes(p, b)); };
  };
  std::vector<unsigned char> depth0 = Header(0, 4, 4), depth2 = Header(2, 2, 2), forged = Header(32767, 32767, 32767);
  depth2.resize(6 + 8, 255);
  forged.resize(64, 7);
  const Case cases[] = {
      {"a folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
       "a folder or device in the preferences folder has its name", "cannot be read"},
      {"a link to a device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "a folder or device in the preferences folder has its name", "cannot be read: it is not a regular file"},
      {"depth 0", bytes(depth0), "it is damaged", "damaged"},
      {"depth 2", bytes(depth2), "it is damaged", "damaged"},
      {"shorter than its header", bytes({1, 0, 4}), "it is damaged", "damaged"},
      {"a forged 32767^3 header", bytes(forged), "it is damaged", "damaged"},
      {"a header of 16x0", bytes(Header(1, 16, 0)), "it is damaged", "damaged"},
      {"a header of 0x16", bytes(Header(1, 0, 16)), "it is damaged", "damaged"},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "a folder or device in the preferences folder has its name", "cannot be read: it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(prefs);
    ASSERT_EQ(mkdir(prefs.c_str(), 0755), 0);
    c.make(Path("PSsecImage"));
    struct stat before;
    ASSERT_EQ(lstat(Path("PSsecImage").c_str(), &before), 0);
    const bool file = S_ISREG(before.st_mode);
    const auto content = file ? ReadFileBytes(Path("PSsecImage")) : std::vector<unsigned char>();
    Outcome r = Maskkit({"run", "overlay", dir + "/grey.png", dir + "/out.png"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("the second image cannot be read: ") + c.runSays), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no second image is stored"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir + "/out.png"));
    struct stat after;
    ASSERT_EQ(lstat(Path("PSsecImage").c_str(), &after), 0) << "deleted";
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (file) {
      EXPECT_EQ(ReadFileBytes(Path("PSsecImage")), content);
    }
    EXPECT_TRUE(Strays().empty());

    r = Maskkit({"second"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("8 bits   ") + c.secondSays), std::string::npos) << r.out;
    r = Maskkit({"second", "--export", dir + "/exported.png"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_FALSE(FileExists(dir + "/exported.png"));
  }
}

// A pipe under either name of the pair is refused by the store in one line (exit 1), is never
// opened (nothing waits on it) nor replaced, and the other file stored before is kept.
TEST_F(SecondImageProgramTest, AStoreRefusesAPipeUnderEitherName) {
  for (const char* name : {"PSsecImage", "PSsecImageDup16"}) {
    SCOPED_TRACE(name);
    RemoveTree(prefs);
    ASSERT_EQ(Maskkit({"run", "store", dir + "/mark.png"}).status, 0);
    const char* other = std::string(name) == "PSsecImage" ? "PSsecImageDup16" : "PSsecImage";
    const auto kept = ReadFileBytes(Path(other));
    ASSERT_EQ(std::remove(Path(name).c_str()), 0);
    ASSERT_EQ(mkfifo(Path(name).c_str(), 0644), 0);
    const Outcome r = Maskkit({"run", "store", dir + "/grey.png"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the second image cannot be stored: a folder or device in the preferences folder has its name"),
              std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(Path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(ReadFileBytes(Path(other)), kept);
    EXPECT_TRUE(Strays().empty()) << Strays()[0];
  }
}

// The frequency filters say a damaged 16-bit copy is damaged, as the overlay does, when it is
// the only file stored, at either depth of the picture; nothing is written.
TEST_F(SecondImageProgramTest, ConvolveSaysADamagedCopyIsDamaged) {
  ImageFile grey16;
  std::string why;
  ASSERT_TRUE(ReadImageFile(dir + "/grey.png", &grey16, &why)) << why;
  grey16.bits = 16;
  std::vector<uint8_t> wide(grey16.pixels.size() * 2);
  for (size_t i = 0; i < grey16.pixels.size(); ++i) {
    const uint16_t v = uint16_t(grey16.pixels[i] * 128);
    std::memcpy(wide.data() + 2 * i, &v, 2);
  }
  grey16.pixels = wide;
  ASSERT_TRUE(WriteImageFile(dir + "/grey16.png", grey16, &why)) << why;
  for (const char* picture : {"/grey.png", "/grey16.png"}) {
    for (const char* filter : {"convolve", "overlay"}) {
      SCOPED_TRACE(std::string(filter) + " " + picture);
      RemoveTree(prefs);
      ASSERT_EQ(mkdir(prefs.c_str(), 0755), 0);
      ASSERT_TRUE(WriteFileBytes(Path("PSsecImageDup16"), Header(0, 3, 3)));
      const Outcome r = Maskkit({"run", filter, dir + picture, dir + "/out.png"});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("the second image cannot be read: it is damaged; store it again with the store filter"),
                std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("no second image is stored"), std::string::npos) << r.err;
      EXPECT_FALSE(FileExists(dir + "/out.png"));
      EXPECT_EQ(ReadFileBytes(Path("PSsecImageDup16")), Header(0, 3, 3));
    }
  }
}

// Without permission to read (not testable as root, who may read anything).
TEST_F(SecondImageProgramTest, ASecondImageWithoutReadPermissionSaysSo) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ASSERT_EQ(Maskkit({"run", "store", dir + "/mark.png"}).status, 0);
  ASSERT_EQ(chmod(Path("PSsecImage").c_str(), 0), 0);
  const Outcome r = Maskkit({"run", "overlay", dir + "/grey.png", dir + "/out.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the second image cannot be read: permission denied"), std::string::npos) << r.err;
  EXPECT_TRUE(FileExists(Path("PSsecImage")));
}

// Discard: nothing stored is said so (and is no failure); files it cannot delete are a failure.
TEST_F(SecondImageProgramTest, DiscardSaysWhatItDid) {
  Outcome r = Maskkit({"run", "discard", dir + "/grey.png", dir + "/out.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("nothing was stored"), std::string::npos) << r.err;
  EXPECT_TRUE(FileExists(dir + "/out.png"));  // the output asked for is still written

  ASSERT_EQ(Maskkit({"run", "store", dir + "/mark.png"}).status, 0);
  r = Maskkit({"run", "discard", dir + "/grey.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("discarded"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(Path("PSsecImage")));
  EXPECT_FALSE(FileExists(Path("PSsecImageDup16")));

  ASSERT_EQ(mkdir(Path("PSsecImage").c_str(), 0755), 0);  // not empty: cannot be deleted
  ASSERT_TRUE(WriteFileBytes(Path("PSsecImage") + "/x", {1}));
  r = Maskkit({"run", "discard", dir + "/grey.png"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the second image cannot be discarded"), std::string::npos) << r.err;
  EXPECT_TRUE(FileExists(Path("PSsecImage") + "/x"));
}

// --export does not overwrite a file without --force.
TEST_F(SecondImageProgramTest, ExportOverwritesOnlyWithForce) {
  ASSERT_EQ(Maskkit({"run", "store", dir + "/mark.png"}).status, 0);
  const std::string target = dir + "/exported.png";
  ASSERT_TRUE(WriteFileBytes(target, {'m', 'i', 'n', 'e'}));
  Outcome r = Maskkit({"second", "--export", target});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("use --force"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(target), (std::vector<unsigned char>{'m', 'i', 'n', 'e'}));
  r = Maskkit({"second", "--export", target, "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  ImageFile back;
  std::string why;
  ASSERT_TRUE(ReadImageFile(target, &back, &why)) << why;
  ImageFile mark;
  ASSERT_TRUE(ReadImageFile(dir + "/mark.png", &mark, &why)) << why;
  EXPECT_EQ(back.pixels, mark.pixels);
}

// prefs reads only the layout's bytes of a 3 GB file (sparse: made at once), and a NaN unit
// shows as unset.
TEST_F(SecondImageProgramTest, PrefsReadsOnlyTheLayout) {
  ASSERT_EQ(mkdir(prefs.c_str(), 0755), 0);
  std::vector<unsigned char> head(53248, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN(), size = 0.5f;
  std::memcpy(head.data() + 8, &nan, 4);
  std::memcpy(head.data() + 12, &size, 4);
  const std::string log = "Root:tmp:runs.txt";
  std::memcpy(head.data() + 1024 + 2 * 1024, log.data(), log.size());
  ASSERT_TRUE(WriteFileBytes(Path("VELKpref"), head));
  ASSERT_EQ(truncate(Path("VELKpref").c_str(), 3LL << 30), 0);
  const auto start = std::chrono::steady_clock::now();
  const Outcome r = Maskkit({"prefs"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("calibration unit    unset"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("-2147483648"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/tmp/runs.txt"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Root:"), std::string::npos) << r.out;  // the path as the user gave it, no colon form
  EXPECT_NE(r.out.find("no command sets them"), std::string::npos) << r.out;
}

}  // namespace

#endif  // MASKKIT_PROGRAM
