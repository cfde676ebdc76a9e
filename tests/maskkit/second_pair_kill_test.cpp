// A store of the second image killed outright at every step in turn (each rename, link,
// delete, flush and write it makes, one at a time, by strace's syscall injection), then the
// next run of the program: the preferences folder must then hold the pair stored before or the
// pair the killed store was making, never the 8-bit file of one beside the 16-bit copy of the
// other, and an 8-bit and a 16-bit overlay after it must use the same mark. The next run is in
// turn an 8-bit overlay, a 16-bit overlay and `second`, so that each of them settles the
// journal a killed store leaves; stores of an 8-bit and of a 16-bit picture are both swept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

// The calls a store is killed at: every one that changes the folder or a file's bytes, or
// makes them durable.
const char* const kKillCalls[] = {"rename", "renameat", "renameat2", "link",      "linkat",
                                  "unlink", "unlinkat", "fsync",     "fdatasync", "pwrite64",
                                  "write"};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program with its output in files; the exit status, or 128 + the signal.
int RunArgs(const std::vector<std::string>& argv, const std::string& dir, bool untracedLeaks) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // The leak checker traces its own threads, which a traced program may not.
    if (untracedLeaks) setenv("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1", 1);
    alarm(120);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SecondPairKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("second-kill");
    prefs = dir + "/prefs";
    std::string why;
    for (int16_t bits : {int16_t(8), int16_t(16)}) {
      const std::string b = std::to_string(bits);
      ASSERT_TRUE(WriteImageFile(dir + "/old" + b + ".png", Mark(bits, false), &why)) << why;
      ASSERT_TRUE(WriteImageFile(dir + "/new" + b + ".png", Mark(bits, true), &why)) << why;
      ASSERT_TRUE(WriteImageFile(dir + "/picture" + b + ".png", Picture(bits), &why)) << why;
    }
  }
  void TearDown() override { RemoveTree(dir); }

  // Two marks that differ: the old one white on the left, the new one white at the top.
  static ImageFile Mark(int16_t bits, bool fresh) {
    ImageFile im;
    im.width = 8;
    im.height = 6;
    im.bits = bits;
    im.pixels.assign(im.RowBytes() * 6, 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool set = fresh ? y < 3 : x < 4;
        if (bits == 8) im.pixels[size_t(y) * 8 + x] = set ? 255 : 0;
        else reinterpret_cast<uint16_t*>(im.pixels.data())[y * 8 + x] = set ? 32768 : 0;
      }
    return im;
  }
  static ImageFile Picture(int16_t bits) {
    ImageFile im;
    im.width = 8;
    im.height = 6;
    im.bits = bits;
    im.pixels.assign(im.RowBytes() * 6, 0);
    for (int i = 0; i < 48; ++i) {
      if (bits == 8) im.pixels[size_t(i)] = uint8_t(20 + 3 * i);
      else reinterpret_cast<uint16_t*>(im.pixels.data())[i] = uint16_t(2000 + 300 * i);
    }
    return im;
  }

  int Maskkit(const std::vector<std::string>& args) {
    std::vector<std::string> argv{MASKKIT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunArgs(argv, dir, false);
  }
  std::vector<std::string> Store(int bits, const char* which) {
    return {"run", "--prefs", prefs, "store", dir + "/" + which + std::to_string(bits) + ".png"};
  }
  // The overlay's result at one depth with the pair in the folder now, or "" when it failed.
  std::string Overlay(int bits) {
    const std::string out = dir + "/out" + std::to_string(bits) + ".png";
    std::remove(out.c_str());
    const int status = Maskkit({"run", "--prefs", prefs, "overlay",
                                dir + "/picture" + std::to_string(bits) + ".png", out});
    EXPECT_EQ(status, 0) << Slurp(dir + "/stderr");
    ImageFile im;
    std::string why;
    if (status != 0 || !ReadImageFile(out, &im, &why)) return std::string();
    return std::string(im.pixels.begin(), im.pixels.end());
  }

  struct Pair {
    std::vector<unsigned char> eight, sixteen;
    bool operator==(const Pair& o) const { return eight == o.eight && sixteen == o.sixteen; }
  };
  Pair Files() {
    return {ReadFileBytes(prefs + "/PSsecImage"), ReadFileBytes(prefs + "/PSsecImageDup16")};
  }
  // Makes the folder hold exactly the pair.
  void Put(const Pair& p) {
    RemoveTree(prefs);
    ASSERT_EQ(mkdir(prefs.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(prefs + "/PSsecImage", p.eight));
    ASSERT_TRUE(WriteFileBytes(prefs + "/PSsecImageDup16", p.sixteen));
  }

  std::string dir, prefs;
};

bool StraceWorks(const std::string& dir) {
  return RunArgs({"strace", "-f", "-qq", "-o", "/dev/null", "true"}, dir, true) == 0;
}

TEST_F(SecondPairKillTest, AKilledStoreLeavesTheOldPairOrTheNewNeverOneOfEach) {
  if (!StraceWorks(dir)) GTEST_SKIP() << "strace cannot trace here (scripts/setup.sh installs it)";
  for (int bits : {8, 16}) {
    SCOPED_TRACE(std::to_string(bits) + "-bit store");
    // The pairs before and after a whole store, and what each gives the overlays.
    ASSERT_EQ(Maskkit(Store(bits, "old")), 0) << Slurp(dir + "/stderr");
    const Pair old = Files();
    const std::string old8 = Overlay(8), old16 = Overlay(16);
    ASSERT_EQ(Maskkit(Store(bits, "new")), 0) << Slurp(dir + "/stderr");
    const Pair fresh = Files();
    const std::string new8 = Overlay(8), new16 = Overlay(16);
    ASSERT_FALSE(old.eight.empty());
    ASSERT_FALSE(old.sixteen.empty());
    ASSERT_NE(old.eight, fresh.eight);
    ASSERT_NE(old.sixteen, fresh.sixteen);
    ASSERT_NE(old8, new8);
    ASSERT_NE(old16, new16);

    // How many of each call a whole store over the old pair makes.
    Put(old);
    std::string calls;
    for (const char* c : kKillCalls) calls += std::string(calls.empty() ? "" : ",") + c;
    std::vector<std::string> traced{"strace", "-f", "-qq", "-o", dir + "/trace", "-e", "trace=" + calls,
                                    MASKKIT_PROGRAM};
    for (const auto& a : Store(bits, "new")) traced.push_back(a);
    ASSERT_EQ(RunArgs(traced, dir, true), 0) << Slurp(dir + "/stderr");
    ASSERT_TRUE(Files() == fresh);
    std::map<std::string, int> made;
    {
      std::istringstream lines(Slurp(dir + "/trace"));
      const std::regex call(R"(^\d+\s+([a-z0-9_]+)\()");
      std::smatch m;
      for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, call)) ++made[m[1]];
    }
    EXPECT_GT(made["rename"] + made["renameat"] + made["renameat2"], 1);
    EXPECT_GT(made["fsync"] + made["fdatasync"], 2);

    int step = 0, torn = 0, killed = 0, endedOld = 0, endedNew = 0;
    for (const auto& [name, count] : made) {
      for (int n = 1; n <= count; ++n, ++step) {
        const std::string where = name + " " + std::to_string(n) + " of " + std::to_string(count);
        SCOPED_TRACE(where);
        Put(old);
        std::vector<std::string> kill{"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                      "inject=" + name + ":signal=KILL:when=" + std::to_string(n),
                                      MASKKIT_PROGRAM};
        for (const auto& a : Store(bits, "new")) kill.push_back(a);
        const int status = RunArgs(kill, dir, true);
        killed += status == 128 + SIGKILL;
        const Pair left = Files();
        torn += !(left == old) && !(left == fresh);

        // The next run, in turn an 8-bit overlay, a 16-bit overlay or `second`.
        std::string got8, got16;
        switch (step % 3) {
          case 0: got8 = Overlay(8); break;
          case 1: got16 = Overlay(16); break;
          default: EXPECT_EQ(Maskkit({"second", "--prefs", prefs}), 0) << Slurp(dir + "/stderr"); break;
        }
        const Pair now = Files();
        const bool isOld = now == old, isNew = now == fresh;
        EXPECT_TRUE(isOld || isNew) << "the pair is one of each after the next run";
        EXPECT_FALSE(FileExists(prefs + "/PSsecImage.journal"));
        for (const auto& f : ListFolder(prefs))
          EXPECT_TRUE(f == "PSsecImage" || f == "PSsecImageDup16" || f == "VELKpref" ||
                      f == "PSsecImage.lock" || f.find(".new-") != std::string::npos)
              << "left behind " << f;
        // Every later run at either depth uses the same mark.
        if (got8.empty()) got8 = Overlay(8);
        if (got16.empty()) got16 = Overlay(16);
        EXPECT_EQ(got8, isNew ? new8 : old8);
        EXPECT_EQ(got16, isNew ? new16 : old16);
        endedOld += isOld;
        endedNew += isNew;
        if (HasFailure()) return;  // one clear report
      }
    }
    RecordProperty(std::to_string(bits) + "_bit_kills_torn_old_new",
                   std::to_string(killed) + " " + std::to_string(torn) + " " +
                       std::to_string(endedOld) + " " + std::to_string(endedNew));
    // The sweep reached both sides of the publication, and some kill fell between the renames
    // (the folder torn until the next run settled it).
    EXPECT_GT(killed, 0);
    EXPECT_GT(endedOld, 0);
    EXPECT_GT(endedNew, 0);
    EXPECT_GT(torn, 0);
  }
}

}  // namespace

#endif  // MASKKIT_PROGRAM
