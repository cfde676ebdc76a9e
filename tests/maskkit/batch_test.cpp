// Batch runs of the host program: several inputs into an output folder, one of them damaged;
// files at once with -j; inputs from standard input and from a list; Ctrl-C in the middle of a
// batch. Outputs are read back with the program's image-file library and checked against the
// overlay rule pixel by pixel.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "imagefile/image_file.h"
#include "program_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

constexpr int32_t kW = 40, kH = 30;

uint8_t MarkAt(int32_t x, int32_t y) { return (x / 5 + y / 4) % 3 == 0 ? 255 : 0; }

ImageFile Frame(int32_t w, int32_t h, int n) {
  ImageFile im;
  im.width = w;
  im.height = h;
  im.pixels.resize(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) im.pixels[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x * 3 + y * 7 + n * 29) % 250);
  return im;
}

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("batch");
    prefs = dir + "/prefs";
    ImageFile mark = Frame(kW, kH, 0);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) mark.pixels[size_t(y) * kW + size_t(x)] = MarkAt(x, y);
    std::string why;
    ASSERT_TRUE(WriteImageFile(P("mark.png"), mark, &why)) << why;
    ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
    for (int n = 0; n < 6; ++n) ASSERT_TRUE(WriteImageFile(P(Name(n)), Frame(kW, kH, n), &why)) << why;
  }
  void TearDown() override { RemoveTree(dir); }
  static std::string Name(int n) { return "f" + std::to_string(n) + (n % 2 ? ".tif" : ".png"); }
  static std::string OutName(int n) { return "f" + std::to_string(n) + "-overlay" + (n % 2 ? ".tif" : ".png"); }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  ProgramResult Run(std::vector<std::string> args, const std::string& input = "",
                    std::function<bool(const std::string&)> interruptWhen = nullptr) {
    args.insert(args.begin() + 1, {"--prefs", prefs});
    return RunMaskkit(ProgramRun{args, dir, input, "", interruptWhen});
  }
  // Whether an output holds frame n with the mark overlaid; the reason when not.
  std::string CheckOutput(const std::string& path, int n, int32_t w = kW, int32_t h = kH) {
    ImageFile out;
    std::string why;
    if (!ReadImageFile(path, &out, &why)) return why;
    const ImageFile in = Frame(w, h, n);
    if (out.width != w || out.height != h) return "size";
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        const uint8_t expect = x < kW && y < kH && MarkAt(x, y) == 255 ? 255 : in.pixels[i];
        if (out.pixels[i] != expect) return "pixel " + std::to_string(x) + "," + std::to_string(y);
      }
    return "";
  }
  std::string dir, prefs;
};

// Every input is filtered into the folder; a damaged one is reported with its reason, the
// others are done, and the exit status says that one failed.
TEST_F(BatchTest, ADamagedInputFailsAloneAndIsReported) {
  auto bytes = ReadFileBytes(P("f0.png"));
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(WriteFileBytes(P("cut.png"), bytes));
  const ProgramResult r = Run({"run", "overlay", "f0.png", "f1.tif", "cut.png", "f2.png", "f3.tif", "f4.png",
                               "f5.tif", "-o", "out", "-j", "3"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("6 of 7 done, 1 failed"), std::string::npos) << r.err;
  // The damaged file's line names it once and gives the reader's reason.
  const size_t line = r.err.find("  failed: cut.png: ");
  ASSERT_NE(line, std::string::npos) << r.err;
  const std::string reason = r.err.substr(line + 19, r.err.find('\n', line) - line - 19);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find("cut.png"), std::string::npos) << reason;
  for (int n = 0; n < 6; ++n) EXPECT_EQ(CheckOutput(P("out/" + OutName(n)), n), "") << n;
  EXPECT_FALSE(FileExists(P("out/cut-overlay.png")));
  EXPECT_EQ(NamesContaining(P("out"), ".part"), std::vector<std::string>{});
}

// One file at a time or four at once give the same files; a text log set for the runs does
// not stop a batch (the runs take turns on it). A store, a discard, or two inputs that would be
// written to one output are refused before anything runs.
TEST_F(BatchTest, JobsGiveTheSameFiles) {
  std::vector<std::string> args = {"run", "overlay"};
  for (int n = 0; n < 6; ++n) args.push_back(Name(n));
  std::vector<std::string> one = args, four = args;
  one.insert(one.end(), {"-o", "one", "-j", "1"});
  four.insert(four.end(), {"--out-dir", "four", "--jobs", "4"});
  ProgramResult r = Run(one);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run({"prefs", "--set-log", P("runs.txt")}).status, 0);
  r = Run(four);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(CheckOutput(P("one/" + OutName(n)), n), "") << n;
    EXPECT_EQ(ReadFileBytes(P("one/" + OutName(n))), ReadFileBytes(P("four/" + OutName(n)))) << n;
  }
  ASSERT_EQ(::mkdir(P("sub").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(P("sub/f0.png"), ReadFileBytes(P("f0.png"))));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case refused[] = {
      {{"run", "store", "f0.png", "f2.png", "-o", "x"}, "store keeps one image"},
      {{"run", "discard", "f0.png", "f2.png", "-o", "x"}, "discard needs no INPUT"},
      {{"run", "overlay", "f0.png", "sub/f0.png", "-o", "x"}, "two inputs would both be written to x/f0-overlay.png"},
      {{"run", "overlay", "f0.png", "sub/f0.png", "-o", "x//"}, "two inputs would both be written to x/f0-overlay.png"},
      {{"run", "overlay", "f0.png", "f2.png", "f4.png"}, "several inputs need --out-dir"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    r = Run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(P("x/f0-overlay.png")));
  }
}

// Inputs one a line from standard input ("-") and from a list file, empty lines skipped.
TEST_F(BatchTest, InputsFromStandardInputAndAList) {
  ASSERT_TRUE(WriteFileBytes(P("list.txt"), {'f', '4', '.', 'p', 'n', 'g', '\n', '\n', 'f', '5', '.', 't', 'i', 'f'}));
  const ProgramResult r = Run({"run", "overlay", "-", "-o", "out", "--from-list", "list.txt"}, "f0.png\nf1.tif\n\nf2.png\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("5 of 5 done, 0 failed"), std::string::npos) << r.err;
  for (int n : {0, 1, 2, 4, 5}) EXPECT_EQ(CheckOutput(P("out/" + OutName(n)), n), "") << n;
  EXPECT_FALSE(FileExists(P("out/" + OutName(3))));
}

// Ctrl-C once some files are done: those stay whole, the rest are not written, no temporary
// file is left, and the batch exits as cancelled.
TEST_F(BatchTest, CtrlCInTheMiddleKeepsFinishedOutputsOnly) {
  constexpr int kFiles = 24;
  constexpr int32_t w = 1500, h = 1000;
  std::vector<std::string> args = {"run", "overlay", "-o", "out", "-j", "2", "--progress"};
  std::string why;
  for (int n = 0; n < kFiles; ++n) {
    const std::string name = "big" + std::to_string(n) + ".tif";
    ASSERT_TRUE(WriteImageFile(P(name), Frame(w, h, n), &why)) << why;
    args.push_back(name);
  }
  // Interrupt as soon as the progress line counts a finished file (and before the last).
  auto someDone = [&](const std::string& err) {
    for (int k = 1; k < kFiles; ++k)
      if (err.find("[" + std::to_string(k) + "/" + std::to_string(kFiles) + "]") != std::string::npos) return true;
    return false;
  };
  const ProgramResult r = Run(args, "", someDone);
  ASSERT_TRUE(r.interrupted) << r.err;
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  int finished = 0;
  for (int n = 0; n < kFiles; ++n) {
    const std::string out = P("out/big" + std::to_string(n) + "-overlay.tif");
    if (!FileExists(out)) continue;
    ++finished;
    EXPECT_EQ(CheckOutput(out, n, w, h), "") << n;
  }
  EXPECT_GE(finished, 1);
  EXPECT_LT(finished, kFiles);
  EXPECT_EQ(NamesContaining(P("out"), ".part"), std::vector<std::string>{});
}

// SIGTERM to the batch (as a service manager or `timeout` sends it) stops it as Ctrl-C does: the
// running children are stopped, the summary is printed, finished outputs stay and no part file is
// left; the batch exits with 128 + SIGTERM.
TEST_F(BatchTest, TerminationStopsTheChildrenAndPrintsTheSummary) {
  constexpr int kFiles = 24;
  constexpr int32_t w = 1500, h = 1000;
  std::vector<std::string> args = {"run", "overlay", "-o", "out", "-j", "2", "--progress"};
  std::string why;
  for (int n = 0; n < kFiles; ++n) {
    const std::string name = "big" + std::to_string(n) + ".tif";
    ASSERT_TRUE(WriteImageFile(P(name), Frame(w, h, n), &why)) << why;
    args.push_back(name);
  }
  auto someDone = [&](const std::string& err) {
    for (int k = 1; k < kFiles; ++k)
      if (err.find("[" + std::to_string(k) + "/" + std::to_string(kFiles) + "]") != std::string::npos) return true;
    return false;
  };
  args.insert(args.begin() + 1, {"--prefs", prefs});
  const ProgramResult r = RunMaskkit(ProgramRun{args, dir, "", "", someDone, SIGTERM});
  ASSERT_TRUE(r.interrupted) << r.err;
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_NE(r.err.find("done, 0 failed"), std::string::npos) << r.err;  // the summary, no child counted failed
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  EXPECT_EQ(NamesContaining(P("out"), ".part"), std::vector<std::string>{});
  for (int n = 0; n < kFiles; ++n) {
    const std::string out = P("out/big" + std::to_string(n) + "-overlay.tif");
    if (FileExists(out)) {
      EXPECT_EQ(CheckOutput(out, n, w, h), "") << n;
    }
  }
}

// A batch whose input is another input's output would overwrite a file it still has to read: it
// is refused before anything runs, and every file keeps its bytes.
TEST_F(BatchTest, AnInputThatIsAnotherInputsOutputIsRefused) {
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("f0-overlay.png"), Frame(kW, kH, 3), &why)) << why;
  const auto before = ReadFileBytes(P("f0-overlay.png"));
  for (const std::vector<std::string>& tail : {std::vector<std::string>{"f0.png", "f0-overlay.png"},
                                               std::vector<std::string>{"f0-overlay.png", "f0.png"},
                                               std::vector<std::string>{"./f0.png", dir + "/f0-overlay.png"}}) {
    std::vector<std::string> args = {"run", "overlay", "-o", ".", "-f", "-j", "2"};
    args.insert(args.end(), tail.begin(), tail.end());
    const ProgramResult r = Run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is an input of the batch and the output of"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(P("f0-overlay.png")), before);
  }
}

// A child killed outright (SIGKILL: no handler runs) while writing leaves no part of its output:
// the batch removes it, reports the file as crashed and goes on with the others.
TEST_F(BatchTest, AChildKilledWhileWritingLeavesNoPart) {
  constexpr int kFiles = 8;
  constexpr int32_t w = 3000, h = 2000;
  std::vector<std::string> args = {"run", "overlay", "-o", "out", "-j", "2", "--compress", "deflate"};
  std::string why;
  for (int n = 0; n < kFiles; ++n) {
    const std::string name = "k" + std::to_string(n) + ".tif";
    ASSERT_TRUE(WriteImageFile(P(name), Frame(w, h, n), &why)) << why;
    args.push_back(name);
  }
  std::atomic<bool> finished{false};
  ProgramResult r;
  std::thread batch([&] {
    r = Run(args);
    finished = true;
  });
  std::vector<std::string> killed;
  while (!finished && killed.empty()) {
    for (const auto& name : NamesContaining(P("out"), ".part-")) {
      const long pid = std::strtol(name.substr(name.rfind('-') + 1).c_str(), nullptr, 10);
      if (pid > 1 && ::kill(pid_t(pid), SIGKILL) == 0) killed.push_back(name.substr(0, name.find(".part-")));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  batch.join();
  if (killed.empty()) GTEST_SKIP() << "every output was written before a child could be caught writing";
  EXPECT_EQ(NamesContaining(P("out"), ".part"), std::vector<std::string>{});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("crashed"), std::string::npos) << r.err;
  for (const auto& out : killed) EXPECT_FALSE(FileExists(P("out/" + out)));
  int written = 0;
  for (int n = 0; n < kFiles; ++n) written += FileExists(P("out/k" + std::to_string(n) + "-overlay.tif"));
  EXPECT_EQ(written, kFiles - int(killed.size()));
}

}  // namespace

#endif  // MASKKIT_PROGRAM
