// Pages run with their rows in a temporary file (--memory smaller than the page): the output
// file is byte for byte the one the in-memory run writes (samples, kept 16-bit file values and
// metadata), for strips, tiles, separate planes, the RGBA reader, bilevel, several pages and PNG;
// a file that breaks off in the middle and Ctrl-C leave no output and no temporary file. The
// inputs are made by independent tools (tifffile, Pillow).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "program_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

// Makes the inputs in DIR (the only argument): 600 x 400 unless said otherwise.
const char kMake[] = R"PY(
import sys
import numpy as np, tifffile
from PIL import Image
d = sys.argv[1]
W, H = 600, 400
y, x = np.mgrid[0:H, 0:W]
mark = np.where(((x // 40 + y // 30) % 3 == 0), 255, 0).astype(np.uint8)
Image.fromarray(mark).save(d + "/mark.png")
def ramp(ch, hi, dtype, h=H, w=W):
    yy, xx = np.mgrid[0:h, 0:w]
    return np.stack([((xx * 37 + yy * 101 + c * 53) * 7919) % hi for c in range(ch)], -1).astype(dtype)
lo = 65000
Image.fromarray(ramp(1, 256, np.uint8)[..., 0]).save(d + "/grey-lzw.tif", compression="tiff_lzw", dpi=(300, 300),
                                                     description="a grey ramp")
rgba16 = ramp(4, lo, np.uint16)
tifffile.imwrite(d + "/rgba16.tif", rgba16, photometric="rgb", extrasamples=[2], compression="zlib")
tifffile.imwrite(d + "/rgb16-planar.tif", np.moveaxis(ramp(3, lo, np.uint16), -1, 0), photometric="rgb",
                 planarconfig="separate", rowsperstrip=16, resolution=(118.0, 118.0, "CENTIMETER"))
Image.fromarray(ramp(4, 256, np.uint8), "CMYK").save(d + "/cmyk8.tif", compression="tiff_lzw")
tifffile.imwrite(d + "/grey16-tiled.tif", ramp(1, lo, np.uint16)[..., 0], tile=(64, 64))
pages = [Image.fromarray(ramp(1, 256, np.uint8)[..., 0] // (i + 1)) for i in range(3)]
pages[0].save(d + "/stack.tif", save_all=True, append_images=pages[1:], compression="tiff_lzw")
Image.fromarray(ramp(1, 256, np.uint8)[..., 0]).convert("P", palette=Image.ADAPTIVE, colors=64).save(d + "/palette.tif")
Image.fromarray((x * 3 + y) % 5 < 2).save(d + "/bilevel.tif", compression="group4")
Image.fromarray(ramp(1, lo, np.uint16)[..., 0]).save(d + "/grey16.png", dpi=(150, 150))
Image.fromarray(ramp(4, 256, np.uint8), "RGBA").save(d + "/rgba.png")
# Broken off in the middle: the header and half the rows (tifffile writes the header first).
tifffile.imwrite(d + "/whole.tif", ramp(1, 256, np.uint8)[..., 0])
data = open(d + "/whole.tif", "rb").read()
open(d + "/truncated.tif", "wb").write(data[: len(data) // 2])
# Wider than the filter interface's signed 16-bit rectangles can hold.
Image.new("L", (40000, 2)).save(d + "/wide.png")
tifffile.imwrite(d + "/wide.tif", np.zeros((2, 40000), np.uint8))
# Large enough that a run by rows takes a moment (for Ctrl-C).
tifffile.imwrite(d + "/big.tif", ramp(1, 256, np.uint8, 3000, 3000)[..., 0])
)PY";

// Gives each test its own folder with freshly made inputs, a stored mark, and separate output and
// temporary folders. Tests call Maskkit() to run the program and LeftOver() to see which files it
// left behind. Nothing carries over from one test to the next, so a test may count on both folders
// being empty when it starts.
class StreamTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns at once; gtest then skips the test body but still calls TearDown.
  void SetUp() override {
    dir = MakeTempDir("stream");
    prefs = dir + "/prefs";
    tmp = dir + "/tmp";
    out = dir + "/out";
    // The literal's closing NUL is dropped with the -1, because Python does not accept a NUL byte
    // in its source.
    ASSERT_TRUE(WriteFileBytes(dir + "/make.py", std::vector<unsigned char>(kMake, kMake + sizeof kMake - 1)));
    const std::string make = "/usr/bin/python3 " + dir + "/make.py " + dir;
    ASSERT_EQ(std::system(make.c_str()), 0) << "the independent tools are needed (python3-tifffile, python3-pil)";
    ASSERT_EQ(std::system(("mkdir -p " + tmp + " " + out).c_str()), 0);
    // Must come before any overlay run: the mark is kept under prefs, which Maskkit() passes to
    // every run, so the later runs find it there.
    const ProgramResult stored = Maskkit({"run", "store", dir + "/mark.png"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    // Set only after the script and the store have run, so what LeftOver() finds in tmp comes from
    // the runs a test makes itself.
    setenv("TMPDIR", tmp.c_str(), 1);  // the runs' temporary rows go here
  }
  void TearDown() override {
    // The variable belongs to the whole test process; left set, it would point later tests at a
    // folder that no longer exists.
    unsetenv("TMPDIR");
    RemoveTree(dir);
  }
  ProgramResult Maskkit(std::vector<std::string> args, const std::string& interruptAt = "") {
    // Options go right after the subcommand, so args must hold at least that one word: {"run",
    // "store", F} becomes {"run", "--prefs", P, "store", F}.
    args.insert(args.begin() + 1, {"--prefs", prefs});
    ProgramRun run;
    run.args = args;
    run.interruptAt = interruptAt;
    return RunMaskkit(run);
  }
  // Names left in the output folder and the temporary folder.
  std::vector<std::string> LeftOver() {
    std::vector<std::string> names;
    // The names come back without their folder, so a caller can tell an output from a temporary
    // only by its name.
    for (const std::string& folder : {out, tmp})
      for (const auto& n : NamesContaining(folder, ""))
        if (n != "." && n != "..") names.push_back(n);
    return names;
  }
  std::string dir, prefs, tmp, out;
};

TEST_F(StreamTest, RowsInAFileGiveTheSameBytesAsInMemory) {
  // The rectangle 10,20,333,177 is X,Y,W,H: columns 10 to 342 and rows 20 to 196, so it starts and
  // ends inside the 600 x 400 page.
  struct Case {
    const char* name;
    const char* rect;  // --rect, or ""
  } const cases[] = {
      {"grey-lzw.tif", ""},  {"grey-lzw.tif", "10,20,333,177"}, {"rgba16.tif", ""}, {"rgb16-planar.tif", ""},
      {"cmyk8.tif", ""},     {"grey16-tiled.tif", ""},          {"stack.tif", ""},  {"palette.tif", ""},
      {"bilevel.tif", ""},   {"grey16.png", ""},                {"rgba.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.rect);
    // The prefix keeps the two grey-lzw.tif cases from writing over each other's output, and the
    // extension stays at the end.
    const std::string base = std::string(*c.rect ? "rect-" : "") + c.name;
    std::vector<std::string> inMemory{"run", "-q", "overlay", dir + "/" + c.name, out + "/m-" + base};
    // At one byte a pixel a page already takes 240000 bytes, well over 64K. This run has
    // --progress where the other has -q, since its messages are checked below.
    std::vector<std::string> byRows{"run", "--progress", "--memory", "64K", "overlay", dir + "/" + c.name,
                                    out + "/r-" + base};
    if (*c.rect) {
      inMemory.insert(inMemory.begin() + 1, {"--rect", c.rect});
      byRows.insert(byRows.begin() + 1, {"--rect", c.rect});
    }
    const ProgramResult m = Maskkit(inMemory);
    ASSERT_EQ(m.status, 0) << m.err;
    const ProgramResult r = Maskkit(byRows);
    ASSERT_EQ(r.status, 0) << r.err;
    // Without this check the comparison could pass with both runs held in memory, proving nothing
    // about the rows in a file.
    EXPECT_NE(r.err.find("by rows"), std::string::npos) << r.err;
    const std::vector<unsigned char> a = ReadFileBytes(out + "/m-" + base), b = ReadFileBytes(out + "/r-" + base);
    // Two empty results would compare equal, so emptiness is ruled out first.
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the outputs differ";
  }
  // rfind with position 0 is a "starts with" test. The outputs of all cases are still there, so
  // any other name is a stray temporary.
  for (const auto& n : LeftOver()) EXPECT_TRUE(n.rfind("m-", 0) == 0 || n.rfind("r-", 0) == 0) << n;
}

TEST_F(StreamTest, AFileThatBreaksOffLeavesNothing) {
  // Half of the file holds about 200 of the 400 rows, so reading fails after many rows have
  // already gone through.
  const ProgramResult r = Maskkit({"run", "--memory", "64K", "overlay", dir + "/truncated.tif", out + "/t.tif"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("truncated.tif"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("truncated at row"), std::string::npos) << r.err;
  EXPECT_TRUE(LeftOver().empty());
}

TEST_F(StreamTest, CtrlCLeavesNothing) {
  const ProgramResult r =
      Maskkit({"run", "--progress", "--memory", "64K", "overlay", dir + "/big.tif", out + "/big.tif"}, "by rows");
  EXPECT_TRUE(r.interrupted);
  // 130 is the shell convention for a run ended by Ctrl-C: 128 plus SIGINT, which is 2.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  EXPECT_TRUE(LeftOver().empty());
}

// The combining filters run such a page through a window (window_test.cpp); the others cannot.
TEST_F(StreamTest, ASideAbove32767IsRefusedInOneLine) {
  for (const char* filter : {"spectrum", "convolve"})
    for (const char* name : {"wide.png", "wide.tif"})
      for (const char* memory : {"64K", "1G"}) {
        // The 40000 x 2 page has 80000 samples, more than 64K and far less than 1G, so the refusal
        // is checked on both sides of the memory limit.
        SCOPED_TRACE(std::string(filter) + " " + name + " " + memory);
        const ProgramResult r = Maskkit({"run", "--memory", memory, filter, dir + "/" + name, out + "/w.tif"});
        EXPECT_EQ(r.status, 1) << r.err;
        // The whole error text is compared, so one extra line of output would fail the test.
        EXPECT_EQ(r.err, "maskkit: " + dir + "/" + name + ": images of more than 32767 pixels a side are not supported\n");
        EXPECT_TRUE(LeftOver().empty());
      }
}

TEST_F(StreamTest, ABadMemorySizeIsAUsageError) {
  // In turn: nothing at all, an unknown unit, a negative size, a well-formed size that is too
  // small (64K is accepted elsewhere), and a unit without a number.
  for (const char* bad : {"", "12Q", "-5M", "1K", "M"}) {
    SCOPED_TRACE(bad);
    const ProgramResult r = Maskkit({"run", "--memory", bad, "overlay", dir + "/grey-lzw.tif", out + "/x.tif"});
    // Usage errors end with 2, while a run that fails on its input ends with 1.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("bad --memory"), std::string::npos) << r.err;
  }
}

}  // namespace

#endif  // MASKKIT_PROGRAM
