// Pages with a side above 32767 through the whole host program: the combining filters run on the
// window from the rectangle's top left (at most 32767 a side) and every sample outside the area
// combined comes back exactly as read. The pages are thin (33000 x 48, 48 x 33000, 40000 x 40) so
// that a run takes a moment; they are made by independent tools (tifffile, Pillow), and the
// expected result is worked out independently with numpy from the input, the mark, the rectangle
// and the mask. Also: storing such a page is refused and leaves the second image as it was, and a
// big input that breaks off leaves no output and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_runner.h"
#include "program_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

// Makes the inputs in DIR (the only argument).
const char kMake[] = R"PY(
import sys
import numpy as np, tifffile
from PIL import Image, PngImagePlugin
d = sys.argv[1]
def ramp(h, w, ch, hi, dtype):
    y, x = np.mgrid[0:h, 0:w]
    a = np.stack([((x * 37 + y * 101 + c * 53) * 7919) % hi for c in range(ch)], -1).astype(dtype)
    return a[..., 0] if ch == 1 else a
# The mark: 50 x 40, two-level.
y, x = np.mgrid[0:40, 0:50]
Image.fromarray(np.where((x // 5 + y // 3) % 2 == 0, 255, 0).astype(np.uint8)).save(d + "/mark.png")
# Grey 8-bit, wide, LZW strips, with tags.
g = ramp(48, 33000, 1, 256, np.uint8)
Image.fromarray(g).save(d + "/wide.tif", compression="tiff_adobe_deflate", dpi=(300, 300), description="a wide ramp",
                        software="Pillow")
# RGB 16-bit, tall, tiled, deflate with predictor.
tifffile.imwrite(d + "/tall16.tif", ramp(33000, 48, 3, 60000, np.uint16), photometric="rgb", tile=(64, 32),
                 compression="zlib", predictor=True)
# Grey with an extra plane (alpha), PNG with text and resolution; transparent pixels in the first rows.
la = np.stack([ramp(40, 40000, 1, 256, np.uint8), 255 - ramp(40, 40000, 1, 200, np.uint8)], -1)
la[:2, :100, 1] = 0
info = PngImagePlugin.PngInfo(); info.add_text("Title", "a wide one")
Image.fromarray(la, "LA").save(d + "/wide-alpha.png", pnginfo=info, dpi=(150, 150))
# Two pages: a wide one and a small one.
with tifffile.TiffWriter(d + "/two.tif") as t:
    t.write(g, description="first page", resolution=(72, 72), compression="zlib")
    t.write(ramp(60, 70, 1, 256, np.uint8) | 3, description="second page")
# A selection of the wide page's size: 0, 128 and 255 in stripes.
Image.fromarray(np.array([0, 128, 255, 255, 40], np.uint8)[(ramp(48, 33000, 1, 5, np.uint8))]).save(d + "/sel.png")
# Kinds the in-memory path converts: CMYK 8 (Pillow), Lab 16, RGBA 16 with transparent pixels, RGB 16
# with separate planes (written back plane by plane).
Image.fromarray(ramp(20, 33000, 4, 256, np.uint8), "CMYK").save(d + "/cmyk8.tif", compression="tiff_adobe_deflate")
tifffile.imwrite(d + "/lab16.tif", ramp(20, 33000, 3, 65536, np.uint16), photometric="cielab")
rgba16 = ramp(33000, 20, 4, 65536, np.uint16); rgba16[32800:32810, :, 3] = 0
tifffile.imwrite(d + "/rgba16.tif", rgba16, photometric="rgb", extrasamples=[2], compression="zlib")
tifffile.imwrite(d + "/planar16.tif", np.moveaxis(ramp(20, 33000, 3, 65536, np.uint16), -1, 0), photometric="rgb",
                 planarconfig="separate", rowsperstrip=16)
# Plain samples, broken off halfway.
tifffile.imwrite(d + "/whole.tif", g)
data = open(d + "/whole.tif", "rb").read()
open(d + "/truncated.tif", "wb").write(data[: len(data) // 2])
)PY";

// Checks OUT against IN under OP (overlay, or, and, equivalence) with the mark MARK placed at the
// top left of RECT (X,Y,W,H or -: the whole page; the window is at most 32767 a side) and the
// selection MASK (or -). Every page, every sample; the TIFF tags and PNG text kept. Prints "ok".
const char kCheck[] = R"PY(
import sys
import numpy as np, tifffile
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
inp, out, op, rect, mark, mask = sys.argv[1:7]
def pages(p):
    if p.endswith(".png"):
        return [np.array(Image.open(p))]
    with tifffile.TiffFile(p) as t:
        return [pg.asarray() for pg in t.pages]
def tags(p):
    if p.endswith(".png"):
        im = Image.open(p)
        return [{k: v for k, v in im.info.items() if k in ("Title", "dpi")}]
    keep = ("ImageDescription", "XResolution", "YResolution", "ResolutionUnit", "Compression", "Predictor",
            "PhotometricInterpretation", "BitsPerSample", "SamplesPerPixel", "ExtraSamples", "Software")
    with tifffile.TiffFile(p) as t:
        return [dict({"SamplesPerPixel": 1, "Predictor": 1}, **{k: pg.tags[k].value for k in keep if k in pg.tags})
                for pg in t.pages]
A, O, M = pages(inp), pages(out), np.array(Image.open(mark))
S = None if mask == "-" else np.array(Image.open(mask)).astype(np.int64)
if len(A) != len(O): sys.exit("pages: %d, %d" % (len(A), len(O)))
for k, (a, o) in enumerate(zip(A, O)):
    H, W = a.shape[:2]
    x, y, w, h = (0, 0, W, H) if rect == "-" else map(int, rect.split(","))
    w, h = min(w, 32767, M.shape[1]), min(h, 32767, M.shape[0])
    e = a.copy()
    cur = e[y:y + h, x:x + w]
    if cur.ndim == 2: cur = cur[..., None]
    colour = 1 if cur.shape[2] <= 2 else 3
    c = cur[..., :colour].astype(np.int64)
    sixteen = a.dtype == np.uint16
    if sixteen:
        c16 = (c * 32768 + 32767) // 65535
        cs = c16.sum(-1) >= (32672 if colour == 1 else 98016)
    else:
        cs = c.sum(-1) >= 255 * colour
    # A transparent pixel (first extra plane 0) counts as white, and keeps its colour where it stays white.
    clear = cur[..., colour] == 0 if cur.shape[2] > colour else np.zeros(cs.shape, bool)
    cs = cs | clear
    ms = M[:h, :w] == 255
    rule = {"overlay": ms, "or": cs | ms, "and": cs & ms, "equivalence": cs == ms}[op]  # overlay: only the mark sets
    white = 65535 if sixteen else 255
    r = np.where(rule[..., None], white, 0 if op != "overlay" else c)
    r = np.where((clear & rule)[..., None], c, r)
    if S is not None:
        m = S[y:y + h, x:x + w][..., None]
        r = np.where(m == 255, r, (c * (255 - m) + r * m + 127) // 255)
    cur[..., :colour] = r
    if not np.array_equal(e, o):
        bad = np.argwhere(e != o)
        sys.exit("page %d: %d samples differ, first at %s: %s, not %s" % (k, len(bad), bad[0], o[tuple(bad[0])], e[tuple(bad[0])]))
    if np.array_equal(e, a): sys.exit("page %d: the case changes nothing" % k)
ta, to = tags(inp), tags(out)
if ta != to: sys.exit("tags differ: %s / %s" % (ta, to))
print("ok")
)PY";

// CROP IN RECT SMALL writes the window of IN (page 0) for RECT as the small file SMALL, of the same
// kind; SAME IN OUT RECT SMALLOUT checks that OUT is IN outside the window and SMALLOUT inside it.
const char kCrop[] = R"PY(
import sys
import numpy as np, tifffile
what, inp = sys.argv[1], sys.argv[2]
x, y, w, h = map(int, sys.argv[3].split(","))
w, h = min(w, 32767), min(h, 32767)
def read(p):
    with tifffile.TiffFile(p) as t:
        pg = t.pages[0]
        a = pg.asarray()
        if pg.planarconfig == 2: a = np.moveaxis(a, 0, -1)
        return a, pg
a, pg = read(inp)
if what == "crop":
    extra = pg.tags["ExtraSamples"].value if "ExtraSamples" in pg.tags else None
    extra = list(extra) if isinstance(extra, tuple) else ([extra] if extra is not None else None)
    tifffile.imwrite(sys.argv[4], np.ascontiguousarray(a[y:y + h, x:x + w]), photometric=pg.photometric,
                     extrasamples=extra)
else:
    o, _ = read(sys.argv[4]); small, _ = read(sys.argv[5])
    e = a.copy(); e[y:y + h, x:x + w] = small
    if np.array_equal(small, a[y:y + h, x:x + w]): sys.exit("the window is unchanged")
    if not np.array_equal(e, o): sys.exit("%d samples differ" % np.count_nonzero(e != o))
    print("ok")
)PY";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("window");
    prefs = dir + "/prefs";
    tmp = dir + "/tmp";
    out = dir + "/out";
    ASSERT_EQ(std::system(("mkdir -p " + tmp + " " + out).c_str()), 0);
    const CommandResult made = RunPython(dir + "/make.py", kMake, {dir});
    ASSERT_EQ(made.status, 0) << made.err << "the independent tools are needed (python3-tifffile, python3-pil)";
    const ProgramResult stored = Maskkit({"run", "store", dir + "/mark.png"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    setenv("TMPDIR", tmp.c_str(), 1);  // the runs' temporary rows go here
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    RemoveTree(dir);
  }
  ProgramResult Maskkit(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--prefs", prefs});
    ProgramRun run;
    run.args = args;
    return RunMaskkit(run);
  }
  // Names left in the temporary folder, and those in the output folder other than `kept`.
  std::vector<std::string> LeftOver(const std::vector<std::string>& kept = {}) {
    std::vector<std::string> names;
    for (const std::string& folder : {out, tmp})
      for (const auto& n : NamesContaining(folder, ""))
        if (n != "." && n != ".." && !(folder == out && std::find(kept.begin(), kept.end(), n) != kept.end()))
          names.push_back(n);
    return names;
  }
  std::string dir, prefs, tmp, out;
};

TEST_F(WindowTest, CombiningFiltersChangeOnlyTheWindowsCommonArea) {
  struct Case {
    const char* file;
    const char* filter;
    const char* rect;    // --rect, or "-"
    const char* mask;    // --mask, or "-"
    const char* memory;  // --memory, or "" for the default
  } const cases[] = {
      {"wide.tif", "overlay", "-", "-", ""},
      {"wide.tif", "overlay", "-", "-", "64K"},
      {"wide.tif", "overlay", "32990,5,10,40", "-", ""},
      {"wide.tif", "or", "32990,5,10,40", "-", "64K"},
      {"wide.tif", "and", "32970,1,30,47", "-", ""},
      {"wide.tif", "equivalence", "40,3,32950,45", "-", "64K"},
      {"wide.tif", "overlay", "32980,2,20,46", "sel.png", ""},
      {"wide.tif", "and", "-", "sel.png", "64K"},
      {"tall16.tif", "overlay", "0,32800,48,200", "-", ""},
      {"tall16.tif", "equivalence", "7,32990,41,10", "-", "64K"},
      {"wide-alpha.png", "overlay", "39980,0,20,40", "-", ""},
      {"wide-alpha.png", "or", "-", "-", "64K"},
      {"two.tif", "overlay", "-", "-", ""},
      {"two.tif", "equivalence", "-", "-", "64K"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string rect = c.rect;
    SCOPED_TRACE(std::string(c.file) + " " + c.filter + " " + rect + " " + c.mask + " " + c.memory);
    const std::string ext = std::string(c.file).substr(std::string(c.file).rfind('.'));
    const std::string result = out + "/r" + std::to_string(n++) + ext;
    std::vector<std::string> args{"run", c.filter, dir + "/" + c.file, result};
    if (rect != "-") args.insert(args.begin() + 1, {"--rect", rect});
    if (std::string(c.mask) != "-") args.insert(args.begin() + 1, {"--mask", dir + "/" + c.mask});
    if (*c.memory) args.insert(args.begin() + 1, {"--memory", c.memory});
    const ProgramResult r = Maskkit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("a side above 32767; the filter ran on the"), std::string::npos) << r.err;
    const CommandResult check =
        RunPython(dir + "/check.py", kCheck,
                  {dir + "/" + c.file, result, c.filter, rect, dir + "/mark.png",
                   std::string(c.mask) == "-" ? "-" : dir + "/" + c.mask});
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
  EXPECT_TRUE(NamesContaining(tmp, "").size() <= 2) << "a temporary was left";  // . and ..
}

// The window gives what the same filter gives on the window cut out as a small page, for the
// kinds whose samples are converted on the way (CMYK, Lab, extra planes) and for separate planes.
TEST_F(WindowTest, TheWindowIsFilteredAsTheSamePixelsOnASmallPage) {
  struct Case {
    const char* file;
    const char* filter;
    const char* rect;
  } const cases[] = {
      {"cmyk8.tif", "overlay", "32980,0,20,20"},     {"cmyk8.tif", "equivalence", "0,0,33000,20"},
      {"lab16.tif", "overlay", "32990,0,10,20"},     {"lab16.tif", "or", "100,0,32900,20"},
      {"rgba16.tif", "overlay", "0,32790,20,40"},    {"rgba16.tif", "and", "0,32790,20,40"},
      {"planar16.tif", "overlay", "32970,1,30,19"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.filter + " " + c.rect);
    const std::string k = std::to_string(n++);
    const std::string small = dir + "/small" + k + ".tif";
    const CommandResult cut = RunPython(dir + "/crop.py", kCrop, {"crop", dir + "/" + c.file, c.rect, small});
    ASSERT_EQ(cut.status, 0) << cut.err;
    const ProgramResult s = Maskkit({"run", "-q", c.filter, small, out + "/s" + k + ".tif"});
    ASSERT_EQ(s.status, 0) << s.err;
    for (const char* memory : {"64K", "2G"}) {
      const std::string big = out + "/b" + k + memory + ".tif";
      const ProgramResult b = Maskkit({"run", "--memory", memory, "--rect", c.rect, c.filter, dir + "/" + c.file, big});
      ASSERT_EQ(b.status, 0) << b.err;
      const CommandResult same =
          RunPython(dir + "/crop.py", kCrop, {"same", dir + "/" + c.file, c.rect, big, out + "/s" + k + ".tif"});
      EXPECT_EQ(same.out, "ok\n") << memory << " " << same.err;
    }
  }
}

TEST_F(WindowTest, StoringAPageAbove32767IsRefusedAndKeepsTheSecondImage) {
  const std::vector<unsigned char> before = ReadFileBytes(prefs + "/PSsecImage"),
                                   before16 = ReadFileBytes(prefs + "/PSsecImageDup16");
  ASSERT_FALSE(before.empty());
  for (const char* file : {"wide.tif", "tall16.tif", "wide-alpha.png"}) {
    SCOPED_TRACE(file);
    const ProgramResult r = Maskkit({"run", "store", dir + "/" + file});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot be stored: the second image holds at most 32767 pixels a side\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_EQ(ReadFileBytes(prefs + "/PSsecImage"), before);
    EXPECT_EQ(ReadFileBytes(prefs + "/PSsecImageDup16"), before16);
  }
}

TEST_F(WindowTest, ABigInputThatBreaksOffLeavesNothing) {
  for (const char* memory : {"64K", "1G"}) {
    SCOPED_TRACE(memory);
    const ProgramResult r = Maskkit({"run", "--memory", memory, "overlay", dir + "/truncated.tif", out + "/t.tif"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("truncated.tif"), std::string::npos) << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_TRUE(LeftOver().empty());
  }
}

TEST_F(WindowTest, CtrlCLeavesNothing) {
  // Large enough that the run takes a moment: 33000 x 6000 plain samples.
  const CommandResult made = RunPython(dir + "/long.py",
                                       "import sys, numpy as np, tifffile\n"
                                       "row = (np.arange(33000) % 251).astype(np.uint8)\n"
                                       "tifffile.imwrite(sys.argv[1], np.tile(row, (6000, 1)))\n",
                                       {dir + "/long.tif"});
  ASSERT_EQ(made.status, 0) << made.err;
  ProgramRun run;
  run.args = {"run", "--prefs", prefs, "--progress", "--memory", "64K", "overlay", dir + "/long.tif", out + "/l.tif"};
  run.interruptAt = "through a window";
  const ProgramResult r = RunMaskkit(run);
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  EXPECT_TRUE(LeftOver().empty());
}

TEST_F(WindowTest, AMaskOfAnotherSizeOrKindIsRefused) {
  const ProgramResult r =
      Maskkit({"run", "--mask", dir + "/mark.png", "overlay", dir + "/wide.tif", out + "/m.tif"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("the mask is 50x40, the image 33000x48"), std::string::npos) << r.err;
  const ProgramResult rgb =
      Maskkit({"run", "--mask", dir + "/tall16.tif", "overlay", dir + "/tall16.tif", out + "/m.tif"});
  EXPECT_EQ(rgb.status, 1) << rgb.err;
  EXPECT_NE(rgb.err.find("the mask must be an 8-bit grey image"), std::string::npos) << rgb.err;
  EXPECT_TRUE(LeftOver().empty());
}

}  // namespace

#endif  // MASKKIT_PROGRAM
