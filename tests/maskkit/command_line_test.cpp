// The host program's command line as a user meets it: Ctrl-C while the output is written, an
// output that is the input under another name, strictly parsed numbers, options after the
// arguments, discard without an image, images the operation does not run on, what list says,
// and the note for a second image of another size. Pictures are made and read back with the
// program's own image-file library; the program runs as a separate process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "program_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

ImageFile Grey(int32_t w, int32_t h, int16_t bits, uint32_t (*value)(int32_t x, int32_t y)) {
  ImageFile im;
  im.width = w;
  im.height = h;
  im.bits = bits;
  im.pixels.assign(im.RowBytes() * size_t(h), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      if (bits == 8) im.pixels[i] = uint8_t(value(x, y));
      else reinterpret_cast<uint16_t*>(im.pixels.data())[i] = uint16_t(value(x, y));
    }
  return im;
}

int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("cli");
    prefs = dir + "/prefs";
    std::string why;
    ASSERT_TRUE(WriteImageFile(P("grey.png"), Grey(37, 23, 8, [](int32_t x, int32_t y) { return uint32_t((x * 7 + y * 3) % 255); }), &why)) << why;
    ASSERT_TRUE(WriteImageFile(P("mark.png"), Grey(37, 23, 8, [](int32_t x, int32_t y) { return (x / 4 + y / 3) % 3 == 0 ? 255u : 0u; }), &why)) << why;
  }
  void TearDown() override { RemoveTree(dir); }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  // Runs the program in the test's folder; the preferences folder goes last on the line, after
  // the arguments.
  ProgramResult Run(std::vector<std::string> args, const std::string& interruptAt = "") {
    if (!args.empty() && args[0] != "list") args.insert(args.end(), {"--prefs", prefs});
    return RunMaskkit(ProgramRun{args, dir, "", interruptAt, nullptr});
  }
  std::string dir, prefs;
};

// Ctrl-C while the output is written: the run says it is cancelled, and neither the output nor
// its temporary file is left, for the TIFF and the PNG writer. The signal is sent when the
// program says it is writing; a write that wins the race ends whole (and is tried again).
TEST_F(CommandLineTest, CtrlCWhileWritingLeavesNoPartFile) {
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("big16.tif"), Grey(4000, 3000, 16, [](int32_t x, int32_t y) { return uint32_t((x * 5 + y) % 30000); }), &why)) << why;
  ASSERT_TRUE(WriteImageFile(P("big8.tif"), Grey(4000, 3000, 8, [](int32_t x, int32_t y) { return uint32_t((x * 5 + y * 3) % 251); }), &why)) << why;
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  const std::pair<const char*, const char*> cases[] = {
      {"big16.tif", "out16.tif"}, {"big8.tif", "out8.tif"}, {"big16.tif", "out16.png"}, {"big8.tif", "out8.png"}};
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(output);
    bool cancelledWhileWriting = false;
    for (int attempt = 0; attempt < 3 && !cancelledWhileWriting; ++attempt) {
      const ProgramResult r = Run({"run", "--progress", "-f", "overlay", input, output}, "writing ");
      ASSERT_TRUE(r.interrupted) << r.err;
      EXPECT_EQ(NamesContaining(dir, ".part"), std::vector<std::string>{});
      if (r.status == 0) {  // the write was done before the signal came: the file is whole
        ImageFile whole;
        EXPECT_TRUE(ReadImageFile(P(output), &whole, &why)) << why;
        ASSERT_EQ(::unlink(P(output).c_str()), 0);
        continue;
      }
      EXPECT_EQ(r.status, 130) << r.err;
      EXPECT_NE(r.err.find("cancelled; " + std::string(output) + " not written"), std::string::npos) << r.err;
      EXPECT_FALSE(FileExists(P(output)));
      cancelledWhileWriting = true;
    }
    EXPECT_TRUE(cancelledWhileWriting);
  }
}

// SIGTERM and SIGHUP end a run as Ctrl-C does: cancelled, 128 + the signal, neither the output
// nor its temporary file left. The signal is sent when the program says it is writing; a write
// that wins the race ends whole (and is tried again).
TEST_F(CommandLineTest, TerminationAndHangUpWhileWritingLeaveNoPartFile) {
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("big16.tif"), Grey(4000, 3000, 16, [](int32_t x, int32_t y) { return uint32_t((x * 5 + y) % 30000); }), &why)) << why;
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    bool cancelledWhileWriting = false;
    for (int attempt = 0; attempt < 3 && !cancelledWhileWriting; ++attempt) {
      ProgramRun run{{"run", "--progress", "-f", "overlay", "big16.tif", "out.tif", "--prefs", prefs}, dir, "",
                     "writing ", nullptr, signal};
      const ProgramResult r = RunMaskkit(run);
      ASSERT_TRUE(r.interrupted) << r.err;
      EXPECT_EQ(NamesContaining(dir, ".part"), std::vector<std::string>{});
      if (r.status == 0) {
        ASSERT_EQ(::unlink(P("out.tif").c_str()), 0);
        continue;
      }
      EXPECT_EQ(r.status, 128 + signal) << r.err;
      EXPECT_NE(r.err.find("cancelled; out.tif not written"), std::string::npos) << r.err;
      EXPECT_FALSE(FileExists(P("out.tif")));
      cancelledWhileWriting = true;
    }
    EXPECT_TRUE(cancelledWhileWriting);
  }
}

// What is not a regular file is neither read nor replaced: a FIFO as input (which would block in
// open with no writer), a folder or a device as input or mask, a FIFO or device as the output even
// with --force; each with one line, and the FIFO is still a FIFO afterwards.
TEST_F(CommandLineTest, FilesThatAreNotRegularAreRefused) {
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  ASSERT_EQ(::mkfifo(P("fifo.png").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(P("folder.png").c_str(), 0755), 0);
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"run", "overlay", "fifo.png", "out.png"}, "fifo.png is a FIFO, not an image file"},
      {{"run", "overlay", "folder.png", "out.png"}, "folder.png is a folder, not an image file"},
      {{"run", "overlay", "/dev/zero", "out.png"}, "/dev/zero is a device, not an image file"},
      {{"run", "--mask", "fifo.png", "overlay", "grey.png", "out.png"}, "fifo.png is a FIFO, not an image file"},
      {{"run", "overlay", "grey.png", "fifo.png", "--force"}, "fifo.png is a FIFO; the output must be a regular file"},
      {{"run", "store", "fifo.png"}, "fifo.png is a FIFO, not an image file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(P("out.png")));
  }
  struct stat st {};
  ASSERT_EQ(::stat(P("fifo.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// An output written over what is already there: the name then holds the new page and nothing
// else is left in the folder; another name of the old file (a hard link) keeps the old bytes; a
// symbolic link under the output's name is replaced by the file, its target left as it was. For
// the TIFF writer (which puts its file in place by exchanging it with the old one) and the PNG.
TEST_F(CommandLineTest, AnOutputOverAnExistingFileReplacesOnlyThatName) {
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  for (const std::string ext : {".tif", ".png"}) {
    SCOPED_TRACE(ext);
    const std::string out = "out" + ext, old = "old" + ext, other = "other" + ext, link = "link" + ext;
    ASSERT_EQ(Run({"run", "-f", "or", "grey.png", old}).status, 0);
    ASSERT_EQ(Run({"run", "-f", "or", "grey.png", out}).status, 0);
    ASSERT_EQ(::link(P(out).c_str(), P(other).c_str()), 0);
    const std::vector<unsigned char> before = ReadFileBytes(P(out));
    ASSERT_EQ(::symlink(old.c_str(), P(link).c_str()), 0);
    const std::vector<unsigned char> oldBytes = ReadFileBytes(P(old));
    for (const std::string& target : {out, link}) {
      const ProgramResult r = Run({"run", "-f", "overlay", "grey.png", target});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const ProgramResult fresh = Run({"run", "-f", "overlay", "grey.png", "fresh" + ext});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    const std::vector<unsigned char> made = ReadFileBytes(P("fresh" + ext));
    EXPECT_TRUE(ReadFileBytes(P(out)) == made) << "the output holds the new page";
    EXPECT_NE(before, made);
    EXPECT_TRUE(ReadFileBytes(P(other)) == before) << "the other name keeps the old file";
    struct stat st {};
    ASSERT_EQ(::lstat(P(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by the file";
    EXPECT_TRUE(ReadFileBytes(P(link)) == made);
    EXPECT_TRUE(ReadFileBytes(P(old)) == oldBytes) << "the link's target is left as it was";
  }
  for (const std::string& name : ListFolder(dir)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// What a command prints must arrive: standard output on a full disk (/dev/full) or a closed pipe
// is a failure with one line, for every command that prints.
TEST_F(CommandLineTest, AFailedWriteToStandardOutputFails) {
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  const std::string program = MASKKIT_PROGRAM;
  for (const std::string& command : std::vector<std::string>{"list", "--help", "run --help", "second --prefs " + prefs, "prefs --prefs " + prefs}) {
    const std::string run = "\"" + program + "\" " + command;
    for (const std::string& script : std::vector<std::string>{run + " > /dev/full; echo status $? >&2",
                                     "(sleep 0.3; exec " + run + ") | (exec 0<&-; true); echo status ${PIPESTATUS[0]} >&2"}) {
      SCOPED_TRACE(script);
      const ProgramResult r = RunProgramFile("/bin/bash", ProgramRun{{"-c", script}, dir, "", "", nullptr});
      EXPECT_NE(r.err.find("maskkit: cannot write to standard output"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("status 1\n"), std::string::npos) << r.err;
    }
  }
}

// A mark with no full-white pixel (a 0/1 image, as thresholding gives) changes nothing when
// overlaid: its store says so, and so does `second`; a mark with white pixels gets no warning.
TEST_F(CommandLineTest, AMarkWithoutFullWhiteIsWarnedOf) {
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("binary01.png"), Grey(37, 23, 8, [](int32_t x, int32_t) { return uint32_t(x % 2); }), &why)) << why;
  for (const auto& [mark, warned] : {std::pair<const char*, bool>{"binary01.png", true}, {"mark.png", false}}) {
    SCOPED_TRACE(mark);
    const ProgramResult stored = Run({"run", "store", mark});
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.err.find("the mark has no full-white pixel") != std::string::npos, warned) << stored.err;
    const ProgramResult shown = Run({"second"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("warning: the mark has no full-white pixel") != std::string::npos, warned) << shown.out;
  }
}

// A store interrupted by Ctrl-C never says "stored" while keeping the old pair: it is cancelled
// (exit 130, the old mark kept), or it stored (exit 0, the new mark shown by `second`). The signal
// is sent after a range of delays, to land while the file is read, while the pair is made and
// after: at least one run is cancelled.
TEST_F(CommandLineTest, AnInterruptedStoreIsCancelledOrHasStored) {
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("big.png"), Grey(4000, 3000, 8, [](int32_t x, int32_t y) { return uint32_t((x * 7 + y * 3) % 256); }), &why)) << why;
  int cancelled = 0;
  for (const int ms : {5, 20, 40, 70, 100, 150, 200, 300}) {
    SCOPED_TRACE(ms);
    ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
    ProgramRun run{{"run", "store", "big.png", "--prefs", prefs}, dir, "", "", nullptr};
    run.interruptAfterMs = ms;
    const ProgramResult r = RunMaskkit(run);
    const ProgramResult shown = Run({"second"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    if (r.status == 0) {
      EXPECT_NE(r.err.find("stored big.png"), std::string::npos) << r.err;
      EXPECT_NE(shown.out.find("4000x3000"), std::string::npos) << r.err << shown.out;
    } else {
      ++cancelled;
      EXPECT_EQ(r.status, 130) << r.err;
      // A signal before the program set its handler ends it at once, silently (nothing stored).
      if (!r.err.empty()) {
        EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.err.find("stored big.png"), std::string::npos) << r.err;
      EXPECT_NE(shown.out.find("37x23"), std::string::npos) << shown.out;
    }
  }
  EXPECT_GT(cancelled, 0);
}

// `second --export` makes the copy it is asked for from the other when only one is stored, as
// every run does: the 8-bit export from the 16-bit copy alone, and the other way round.
TEST_F(CommandLineTest, AnExportOfAMissingCopyIsMadeFromTheOther) {
  std::string why;
  ImageFile mark;
  ASSERT_TRUE(ReadImageFile(P("mark.png"), &mark, &why)) << why;
  for (const auto& [removed, depth] : {std::pair<const char*, const char*>{"PSsecImage", "8"}, {"PSsecImageDup16", "16"}}) {
    SCOPED_TRACE(removed);
    ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
    ASSERT_EQ(::unlink((prefs + "/" + removed).c_str()), 0);
    const std::string out = P(std::string("export") + depth + ".png");
    const ProgramResult r = Run({"second", "--export", out, "--depth", depth, "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    ImageFile exported;
    ASSERT_TRUE(ReadImageFile(out, &exported, &why)) << why;
    ASSERT_EQ(exported.width, mark.width);
    ASSERT_EQ(exported.height, mark.height);
    EXPECT_EQ(exported.bits, std::atoi(depth));
    for (int32_t i = 0; i < mark.width * mark.height; ++i) {
      const uint32_t want = mark.pixels[size_t(i)] == 255 ? (exported.bits == 8 ? 255u : 32768u) : 0u;
      uint32_t got = exported.pixels[size_t(i)];
      if (exported.bits == 16) {
        uint16_t v;
        std::memcpy(&v, exported.pixels.data() + 2 * size_t(i), 2);
        got = v;
      }
      ASSERT_EQ(got, want) << i;
    }
  }
}

// On a terminal (or with --progress) a run shows its stages: reading the input, the filter's bar,
// writing the output.
TEST_F(CommandLineTest, AShownRunNamesItsStages) {
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  const ProgramResult r = Run({"run", "--progress", "overlay", "grey.png", "out.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t reading = r.err.find("reading grey.png"), bar = r.err.find("] "), writing = r.err.find("writing out.png");
  ASSERT_NE(reading, std::string::npos) << r.err;
  ASSERT_NE(bar, std::string::npos) << r.err;
  ASSERT_NE(writing, std::string::npos) << r.err;
  EXPECT_LT(reading, bar);
  EXPECT_LT(bar, writing);
  EXPECT_EQ(Run({"run", "overlay", "grey.png", "quiet.png"}).err.find("reading"), std::string::npos);  // not a terminal
}

// An output that is the input under another spelling or through a link is refused, with or
// without --force, and the input keeps its bytes; a different file of the same name is not.
TEST_F(CommandLineTest, AnOutputThatIsTheInputIsRefused) {
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  ASSERT_EQ(::mkdir(P("sub").c_str(), 0755), 0);
  ASSERT_EQ(::link(P("grey.png").c_str(), P("hard.png").c_str()), 0);
  ASSERT_EQ(::symlink("grey.png", P("soft.png").c_str()), 0);
  const auto before = ReadFileBytes(P("grey.png"));
  const std::vector<std::string> outputs = {"./grey.png", "sub/../grey.png", "nosuch/../grey.png", "hard.png",
                                            "soft.png", dir + "/grey.png"};
  for (const std::string& output : outputs) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(output + (force ? " -f" : ""));
      std::vector<std::string> args = {"run", "overlay", "grey.png", output};
      if (force) args.push_back("-f");
      const ProgramResult r = Run(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("the output would replace the input grey.png"), std::string::npos) << r.err;
      EXPECT_EQ(ReadFileBytes(P("grey.png")), before);
    }
  }
  // The input reached through the link, the output its target: the same file too.
  ProgramResult r = Run({"run", "overlay", "soft.png", "grey.png", "-f"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(ReadFileBytes(P("grey.png")), before);
  EXPECT_EQ(NamesContaining(dir, ".part"), std::vector<std::string>{});
  // A file of the same name elsewhere is another file.
  ASSERT_TRUE(WriteFileBytes(P("sub/grey.png"), {1, 2, 3}));
  r = Run({"run", "overlay", "grey.png", "sub/grey.png", "-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(P("grey.png")), before);
}

// Numbers on the command line are whole decimal numbers in range, or the line is refused.
TEST_F(CommandLineTest, NumbersAreParsedStrictly) {
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case refused[] = {
      {{"run", "--rect", "0,0,4294967306,10", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "0,0,10,10x", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "-1,0,5,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "+1,0,5,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", " 1,0,5,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "1,,5,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "1,0,5,5,", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "1,0,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "0,0,0,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "0x1,0,5,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "1.5,0,5,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "--rect", "0,0,1073741825,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      // Above 32767 is a page coordinate like any other (pages that large run through a window).
      {{"run", "--rect", "0,0,32768,5", "overlay", "grey.png", "out.png"}, "the rectangle 0,0,32768,5 extends past the 37x23 image"},
      {{"run", "--rect", "40000,0,5,5", "overlay", "grey.png", "out.png"}, "the rectangle lies outside"},
      {{"run", "--rect", "0,0,99999999999999999999,5", "overlay", "grey.png", "out.png"}, "bad rectangle"},
      {{"run", "-j", "0", "overlay", "grey.png", "out.png"}, "bad --jobs"},
      {{"run", "-j", "4x", "overlay", "grey.png", "out.png"}, "bad --jobs"},
      {{"run", "-j", "-2", "overlay", "grey.png", "out.png"}, "bad --jobs"},
      {{"run", "-j", "", "overlay", "grey.png", "out.png"}, "bad --jobs"},
      {{"second", "--depth", "8x"}, "--depth is 8 or 16"},
      {{"second", "--depth", "16.0"}, "--depth is 8 or 16"},
      {{"second", "--depth", "0x10"}, "--depth is 8 or 16"},
      {{"second", "--depth", "24"}, "--depth is 8 or 16"},
      {{"second", "--depth", "4294967304"}, "--depth is 8 or 16"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args[1] + " '" + c.args[2] + "'");
    const ProgramResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(P("out.png")));
  }
  // The largest rectangle that fits and a leading zero are numbers like any other.
  ProgramResult r = Run({"run", "--rect", "0,00,37,23", "-j", "1", "overlay", "grey.png", "out.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run({"second", "--depth", "16"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Options may follow the arguments, for every command.
TEST_F(CommandLineTest, OptionsAfterTheArguments) {
  ProgramResult r = RunMaskkit(ProgramRun{{"run", "store", "mark.png", "--prefs", prefs, "-q"}, dir, "", "", nullptr});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = RunMaskkit(ProgramRun{{"run", "overlay", "grey.png", "--rect", "0,0,37,23", "out.png", "--prefs", prefs, "-q"}, dir, "", "", nullptr});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(FileExists(P("out.png")));
  r = RunMaskkit(ProgramRun{{"run", "overlay", "grey.png", "out.png", "--prefs", prefs, "-f"}, dir, "", "", nullptr});
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunMaskkit(ProgramRun{{"second", "--prefs", prefs}, dir, "", "", nullptr});
  EXPECT_NE(r.out.find("37x23, 1 channel"), std::string::npos) << r.out;
  r = RunMaskkit(ProgramRun{{"prefs", "--set-log", P("runs.txt"), "--prefs", prefs}, dir, "", "", nullptr});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(P("runs.txt")), std::string::npos) << r.out;
}

// discard runs without an image; with an image of a kind the operation does not run on, it
// still discards (it never filters the image).
TEST_F(CommandLineTest, DiscardNeedsNoImage) {
  ImageFile f32;
  f32.width = 4;
  f32.height = 3;
  f32.bits = 32;
  f32.pixels.assign(f32.RowBytes() * 3, 0);
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("f32.tif"), f32, &why)) << why;
  for (const std::vector<std::string>& discard :
       {std::vector<std::string>{"run", "discard"}, std::vector<std::string>{"run", "discard", "f32.tif"}}) {
    SCOPED_TRACE(discard.size());
    ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
    ASSERT_TRUE(FileExists(prefs + "/PSsecImage"));
    const ProgramResult r = Run(discard);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("discarded"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(prefs + "/PSsecImage"));
    EXPECT_FALSE(FileExists(prefs + "/PSsecImageDup16"));
  }
  const ProgramResult r = Run({"run", "discard", "--rect", "0,0,1,1"});
  EXPECT_EQ(r.status, 2) << r.err;
}

// 32-bit float and multichannel images come back untouched from the filter, so the program
// refuses them before running, in one line, and a store of one stores nothing.
TEST_F(CommandLineTest, ImagesTheOperationDoesNotRunOnAreRefused) {
  auto make = [&](const char* name, int16_t mode, int16_t bits, int16_t colour, int16_t extra) {
    ImageFile im;
    im.width = 5;
    im.height = 4;
    im.mode = mode;
    im.bits = bits;
    im.colourPlanes = colour;
    im.extraPlanes = extra;
    im.pixels.assign(im.RowBytes() * 4, 0);
    std::string why;
    EXPECT_TRUE(WriteImageFile(P(name), im, &why)) << why;
  };
  make("f32.tif", kImageGrey, 32, 1, 0);
  make("rgb32.tif", kImageRGB, 32, 3, 1);
  make("multi.tif", kImageMultichannel, 8, 3, 0);
  make("multi16.tif", kImageMultichannel, 16, 4, 0);
  ASSERT_EQ(Run({"run", "store", "mark.png"}).status, 0);
  const auto stored = ReadFileBytes(prefs + "/PSsecImage");
  const std::string works = " works on 8- and 16-bit grey, RGB, CMYK and Lab images; this is ";
  const std::pair<const char*, const char*> cases[] = {{"f32.tif", "32-bit grey"},
                                                        {"rgb32.tif", "32-bit RGB with 1 extra plane"},
                                                        {"multi.tif", "8-bit multichannel (3 planes)"},
                                                        {"multi16.tif", "16-bit multichannel (4 planes)"}};
  for (const auto& [file, kind] : cases)
    for (const char* filter : {"overlay", "store", "or"}) {
      SCOPED_TRACE(std::string(filter) + " " + file);
      const ProgramResult r = Run({"run", filter, file, "out.tif"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "maskkit: " + std::string(filter) + works + kind + "\n");
      EXPECT_FALSE(FileExists(P("out.tif")));
      EXPECT_EQ(ReadFileBytes(prefs + "/PSsecImage"), stored);
    }
}

// list tells what each filter's operation works on from what it only carries.
TEST_F(CommandLineTest, ListSaysWhatEachFilterWorksOn) {
  const ProgramResult r = Run({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t overlay = r.out.find("overlay ");
  ASSERT_NE(overlay, std::string::npos) << r.out;
  const std::string entry = r.out.substr(overlay, r.out.find(".so", overlay) - overlay);
  EXPECT_NE(entry.find("operates on grey 8/16, RGB 8/16, CMYK 8/16, Lab 8/16\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("carries unchanged grey 32, RGB 32, multichannel 8/16"), std::string::npos) << entry;
  const size_t discard = r.out.find("discard ");
  ASSERT_NE(discard, std::string::npos);
  EXPECT_NE(r.out.find("needs no image", discard), std::string::npos) << r.out;
}

// A second image of another size: the common top-left area is combined, the rest is left, and
// one note on standard error says so; the same size (or a rectangle of its size) gives none.
TEST_F(CommandLineTest, ASecondImageOfAnotherSizeIsNoted) {
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("small.png"), Grey(20, 10, 8, [](int32_t, int32_t) { return 255u; }), &why)) << why;
  ASSERT_EQ(Run({"run", "store", "small.png"}).status, 0);
  ProgramResult r = Run({"run", "overlay", "grey.png", "out.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("maskkit: note: the second image is 20x10 and the image 37x23; only the 20x10 pixels they share "
                       "at the top left were combined\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(r.err), 2) << r.err;  // the note and "wrote"
  ImageFile in, out;
  ASSERT_TRUE(ReadImageFile(P("grey.png"), &in, &why)) << why;
  ASSERT_TRUE(ReadImageFile(P("out.png"), &out, &why)) << why;
  for (int32_t y = 0; y < 23; ++y)
    for (int32_t x = 0; x < 37; ++x) {
      const size_t i = size_t(y) * 37 + size_t(x);
      ASSERT_EQ(out.pixels[i], x < 20 && y < 10 ? 255 : in.pixels[i]) << x << "," << y;
    }
  r = Run({"run", "overlay", "--rect", "3,4,20,10", "grey.png", "out2.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("note"), std::string::npos) << r.err;
  r = Run({"run", "overlay", "-q", "grey.png", "out3.png"});
  EXPECT_EQ(r.err, "");
}

// The text log's path is kept as the colon path the platform's converter makes (the one the
// plug-ins resolve it with): "." and ".." are resolved, and a name with no Mac OS Roman form is
// refused with one line, the preference file left as it was (it would otherwise hold "??", a
// file the plug-ins could never open).
TEST_F(CommandLineTest, TheTextLogPathIsKeptAsThePlatformsColonPath) {
  auto colonOf = [](std::string posix) {
    for (char& c : posix)
      if (c == '/') c = ':';
    return "Root" + posix;
  };
  ProgramResult r = Run({"prefs", "--set-log", P("sub/./../runs.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(P("runs.txt")), std::string::npos) << r.out;
  const auto kept = ReadFileBytes(prefs + "/VELKpref");
  ASSERT_EQ(kept.size(), 53248u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept.data()) + 1024 + 2 * 1024), colonOf(P("runs.txt")));

  const std::string japanese = P("\xE6\x97\xA5\xE6\x9C\xAC/runs.txt");  // "日本" has no Mac OS Roman form
  r = Run({"prefs", "--set-log", japanese});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("has a name the plug-ins cannot open"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFileBytes(prefs + "/VELKpref"), kept);
  r = Run({"prefs"});
  EXPECT_NE(r.out.find(P("runs.txt")), std::string::npos) << r.out;
}

}  // namespace

#endif  // MASKKIT_PROGRAM
