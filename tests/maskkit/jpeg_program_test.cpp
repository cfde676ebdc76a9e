// JPEG files through the whole host program: photographs and small files made at test time by
// independent tools (Pillow, libjpeg-turbo's cjpeg, ImageMagick's convert), a mark stored and
// overlaid, and the output decoded by djpeg -nosmooth (Pillow for CMYK, which has no chroma
// subsampling; without an Adobe marker its samples are ink, not inverted): every MCU the filter changed no pixel of decodes exactly as before, the changed
// ones lie within the quantisation's error of the filtered pixels (the same run written to a
// TIFF), and the file's markers (EXIF, XMP, ICC in several APP2 pieces, IPTC, comments, JFIF,
// Adobe), its progression, arithmetic coding, restart interval and subsampling come back. A
// missing tool skips the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

// Makes the inputs in DIR (the only argument); prints "skip: WHY" when a tool is missing.
const char kMake[] = R"PY(
import os, shutil, subprocess, sys
d = sys.argv[1]
for tool in ("cjpeg", "djpeg", "/usr/bin/convert"):
    if not shutil.which(tool): print("skip: no " + tool); sys.exit(0)
try:
    import numpy as np
    from PIL import Image
    from skimage import data
except ImportError as e:
    print("skip: %s" % e); sys.exit(0)
def run(*a): subprocess.run(a, check=True, capture_output=True)
def seg(code, payload): return bytes([0xFF, code]) + (len(payload) + 2).to_bytes(2, "big") + payload
def insert(path, segs):  # after SOI and any JFIF/EXIF segments already there
    b = open(path, "rb").read()
    open(path, "wb").write(b[:2] + b"".join(segs) + b[2:])
rng = np.random.default_rng(7)
icc = bytes(rng.integers(0, 256, 100000, dtype=np.uint8))  # two APP2 pieces
pieces = [icc[:65519], icc[65519:]]
iccsegs = [seg(0xE2, b"ICC_PROFILE\0" + bytes([i + 1, 2]) + p) for i, p in enumerate(pieces)]
exif = seg(0xE1, b"Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x01\0\0\0\0\0\0")
xmp = seg(0xE1, b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'>maskkit test</x:xmpmeta>")
iptc = seg(0xED, b"Photoshop 3.0\0" + b"8BIM\x04\x04\0\0\0\0\0\x0b\x1c\x02\x78\0\x07caption")
com = seg(0xFE, b"a comment kept as it was")
photos = {"astronaut": data.astronaut(), "chelsea": data.chelsea(), "coffee": data.coffee()}
for name, px in photos.items(): Image.fromarray(px).save(d + "/" + name + ".ppm")
# Pillow: 4:2:0 baseline with every kind of marker; 4:2:2 progressive. cjpeg: 4:4:4 with restarts,
# grey, arithmetic-coded. ImageMagick: a small odd-sized rose (edge MCUs) and a CMYK one.
Image.open(d + "/astronaut.ppm").save(d + "/astronaut.jpg", quality=85, subsampling=2)
insert(d + "/astronaut.jpg", [exif, xmp] + iccsegs + [iptc, com])
Image.open(d + "/astronaut.ppm").resize((120, 100)).save(d + "/small.jpg", quality=85, subsampling=2)
insert(d + "/small.jpg", [exif, xmp] + iccsegs + [iptc, com])
Image.open(d + "/chelsea.ppm").save(d + "/chelsea.jpg", quality=80, subsampling=1, progressive=True)
insert(d + "/chelsea.jpg", [com])
run("cjpeg", "-quality", "92", "-sample", "1x1", "-restart", "3", "-outfile", d + "/coffee.jpg", d + "/coffee.ppm")
run("cjpeg", "-quality", "75", "-grayscale", "-outfile", d + "/grey.jpg", d + "/coffee.ppm")
arith = subprocess.run(["cjpeg", "-arithmetic", "-outfile", d + "/arith.jpg", d + "/astronaut.ppm"], capture_output=True)
if arith.returncode != 0: os.remove(d + "/arith.jpg")
run("/usr/bin/convert", "rose:", "-quality", "88", d + "/rose.jpg")
Image.open(d + "/chelsea.ppm").convert("CMYK").save(d + "/cmyk-adobe.jpg", quality=90)
# The same samples without the Adobe marker: a decoder then takes them as ink, not inverted.
b = open(d + "/cmyk-adobe.jpg", "rb").read(); i = 2; out = b[:2]
while b[i + 1] != 0xDA:
    n = int.from_bytes(b[i + 2:i + 4], "big")
    if b[i + 1] != 0xEE: out += b[i:i + 2 + n]
    i += 2 + n
open(d + "/cmyk-plain.jpg", "wb").write(out + b[i:])
# Marks of several shapes, smaller than every photograph (combined at the top left).
y, x = np.mgrid[0:280, 0:280]
marks = {"rect": (x >= 37) & (x < 101) & (y >= 20) & (y < 53),
         "disk": (x - 150) ** 2 + (y - 140) ** 2 < 40 ** 2,
         "line": (abs(x - y) < 2) & (x > 20) & (x < 250),
         "dot": (x == 201) & (y == 9)}
for name, m in marks.items(): Image.fromarray(np.where(m, 255, 0).astype(np.uint8)).save(d + "/mark-" + name + ".png")
print("ok")
)PY";

// Compares IN, OUT (a JPEG) and REF (the same run written losslessly): MCU WxH. Every MCU where
// REF equals IN's decoding must decode identically in OUT; elsewhere OUT stays near REF. Prints
// "ok CHANGED TOTAL" or what differs.
const char kBlocks[] = R"PY(
import io, subprocess, sys
import numpy as np
from PIL import Image
inp, out, ref, mw, mh = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
def decode(p):
    if Image.open(p).mode == "CMYK":  # Pillow takes every CMYK JPEG as inverted; only an Adobe one is
        a = np.asarray(Image.open(p)).astype(int)
        return a if b"\xff\xee" in open(p, "rb").read(4096) else 255 - a
    r = subprocess.run(["djpeg", "-nosmooth", "-pnm", p], capture_output=True, check=True).stdout
    return np.asarray(Image.open(io.BytesIO(r))).astype(int)
a, b, r = decode(inp), decode(out), np.asarray(Image.open(ref)).astype(int)
if a.ndim == 2: a, b, r = a[..., None], b[..., None], r[..., None]
bad, changed, total, err = [], 0, 0, []
H, W = a.shape[:2]
for y in range(0, H, mh):
    for x in range(0, W, mw):
        total += 1
        s = np.s_[y:y + mh, x:x + mw]
        if (r[s] == a[s]).all():
            if (b[s] != a[s]).any(): bad.append("MCU at (%d,%d) untouched by the filter but changed" % (x, y))
        else:
            changed += 1
            err.append(np.abs(b[s] - r[s]).ravel())
if changed == 0: bad.append("the filter changed nothing")
if err:
    e = np.concatenate(err)
    if e.mean() > 8 or np.percentile(e, 99) > 64: bad.append("changed MCUs far from the filtered pixels: mean %.2f, p99 %.1f" % (e.mean(), np.percentile(e, 99)))
print(("ok %d %d" % (changed, total)) if not bad else "\n".join(bad[:5]))
)PY";

// The segments of two JPEG files that carry more than the samples: every APPn and COM in order,
// the frame's kind and components' sampling, the restart interval. Prints "same" or both.
const char kMarkers[] = R"PY(
import sys
def parts(p):
    b = open(p, "rb").read(); i = 2; kept = []; frame = None; dri = 0
    while i < len(b) and b[i + 1] != 0xDA:
        code = b[i + 1]; n = int.from_bytes(b[i + 2:i + 4], "big"); body = b[i + 4:i + 2 + n]
        if 0xE0 <= code <= 0xEF or code == 0xFE: kept.append((code, body))
        if code in (0xC0, 0xC1, 0xC2, 0xC9, 0xCA): frame = (code, body[0], body[5], [body[6 + 3 * k + 1] for k in range(body[5])])
        if code == 0xDD: dri = int.from_bytes(body[:2], "big")
        i += 2 + n
    if frame and frame[0] == 0xC0: frame = (0xC1,) + frame[1:]  # baseline or extended Huffman: the same coding
    return kept, frame, dri
a, b = parts(sys.argv[1]), parts(sys.argv[2])
print("same" if a == b else "in  %s\nout %s" % ([(hex(c), len(x)) for c, x in a[0]] + [a[1], a[2]], [(hex(c), len(x)) for c, x in b[0]] + [b[1], b[2]]))
)PY";

class JpegProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("jpeg");
    prefs = dir + "/prefs";
    const CommandResult made = RunPython(dir + "/make.py", kMake, {dir});
    ASSERT_EQ(made.status, 0) << made.err;
    if (made.out.rfind("skip", 0) == 0) GTEST_SKIP() << made.out;
  }
  void TearDown() override { RemoveTree(dir); }
  CommandResult Maskkit(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--prefs", prefs});
    return RunCommand(MASKKIT_PROGRAM, args);
  }
  void Store(const std::string& mark) {
    const CommandResult r = Maskkit({"run", "store", dir + "/mark-" + mark + ".png"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Python(const char* script, const std::vector<std::string>& args) {
    const CommandResult r = RunPython(dir + "/check.py", script, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string P(const std::string& name) { return dir + "/" + name; }
  std::string dir, prefs;
};

// The photographs under marks of several shapes, and every kind of file under one: outside the
// changed MCUs the output decodes bit for bit as the input did; inside, near the filtered pixels;
// the markers and coding come back.
TEST_F(JpegProgramTest, OverlayKeepsEveryBlockTheMarkDoesNotReach) {
  struct Case {
    const char* file;
    const char* mark;
    int mcuW, mcuH;
  } const cases[] = {
      {"astronaut.jpg", "rect", 16, 16}, {"astronaut.jpg", "disk", 16, 16}, {"astronaut.jpg", "line", 16, 16},
      {"astronaut.jpg", "dot", 16, 16},  {"chelsea.jpg", "rect", 16, 8},    {"chelsea.jpg", "disk", 16, 8},
      {"chelsea.jpg", "line", 16, 8},    {"coffee.jpg", "rect", 8, 8},      {"coffee.jpg", "disk", 8, 8},
      {"coffee.jpg", "line", 8, 8},      {"grey.jpg", "disk", 8, 8},        {"rose.jpg", "rect", 16, 16},
      {"cmyk-adobe.jpg", "disk", 8, 8},  {"cmyk-plain.jpg", "disk", 8, 8},  {"arith.jpg", "line", 16, 16},
  };
  std::string stored;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " under " + c.mark);
    if (!FileExists(P(c.file))) continue;  // the library's cjpeg codes no arithmetic
    if (stored != c.mark) Store(stored = c.mark);
    const std::string out = P(std::string("out-") + c.mark + "-" + c.file), ref = out + ".tif";
    const CommandResult r = Maskkit({"run", "overlay", P(c.file), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("coded whole"), std::string::npos) << r.err;  // the blocks were kept
    ASSERT_EQ(Maskkit({"run", "overlay", P(c.file), ref}).status, 0);
    const std::string blocks = Python(kBlocks, {P(c.file), out, ref, std::to_string(c.mcuW), std::to_string(c.mcuH)});
    EXPECT_EQ(blocks.rfind("ok ", 0), 0u) << blocks;
    EXPECT_EQ(Python(kMarkers, {P(c.file), out}), "same\n");
  }
}

// A filter that changes every block, and --quality, code the page whole at a quality a note
// names (the input's, as its tables show it; or the one asked for); the markers stay.
TEST_F(JpegProgramTest, APageCodedWholeSaysSoAndKeepsTheMarkers) {
  Store("disk");
  const CommandResult conv = Maskkit({"run", "convolve", P("small.jpg"), P("conv.jpg")});
  ASSERT_EQ(conv.status, 0) << conv.err;
  EXPECT_NE(conv.err.find("coded whole at quality 85 (the input's"), std::string::npos) << conv.err;
  EXPECT_EQ(Python(kMarkers, {P("small.jpg"), P("conv.jpg")}), "same\n");
  const CommandResult asked = Maskkit({"run", "--quality", "40", "overlay", P("coffee.jpg"), P("q40.jpg")});
  ASSERT_EQ(asked.status, 0) << asked.err;
  EXPECT_NE(asked.err.find("coded whole at quality 40 (as asked)"), std::string::npos) << asked.err;
  const CommandResult q = RunCommand("/usr/bin/identify", {"-format", "%Q", P("q40.jpg")});
  EXPECT_EQ(q.out, "40");
  EXPECT_EQ(Python(kMarkers, {P("coffee.jpg"), P("q40.jpg")}), "same\n");
  // A JPEG result of another format's page: at 90 unless asked, with its profile in APP2.
  ASSERT_EQ(Maskkit({"run", "overlay", P("coffee.jpg"), P("coffee.png")}).status, 0);
  const CommandResult fromPng = Maskkit({"run", "overlay", P("coffee.png"), P("from-png.jpg")});
  ASSERT_EQ(fromPng.status, 0) << fromPng.err;
  EXPECT_NE(fromPng.err.find("coded whole at quality 90"), std::string::npos) << fromPng.err;
}

// The output follows the input's format; what a JPEG cannot hold, or a file it cannot read, is
// refused in one line and nothing is written.
TEST_F(JpegProgramTest, OutputTypeAndRefusals) {
  Store("rect");
  const CommandResult beside = Maskkit({"run", "overlay", P("rose.jpg")});
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(FileExists(P("rose-overlay.jpg")));
  const CommandResult made = RunPython(P("refuse.py"),
                                       "import sys, numpy as np\nfrom PIL import Image\nd = sys.argv[1]\n"
                                       "Image.fromarray((np.arange(300*300, dtype=np.uint16) % 65000).reshape(300, 300)).save(d + '/g16.png')\n"
                                       "Image.new('RGBA', (300, 300), (9, 8, 7, 100)).save(d + '/rgba.png')\n"
                                       "b = bytearray(open(d + '/grey.jpg', 'rb').read()); i = 2\n"
                                       "while b[i + 1] not in (0xC0, 0xC1): i += 2 + int.from_bytes(b[i + 2:i + 4], 'big')\n"
                                       "b[i + 4] = 12; open(d + '/twelve.jpg', 'wb').write(b)\n"
                                       "open(d + '/cut.jpg', 'wb').write(open(d + '/coffee.jpg', 'rb').read()[:5000])\n",
                                       {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
    const char* output;
  } cases[] = {
      {{"run", "overlay", P("g16.png"), P("g16.jpg")}, 1, "16-bit (write a .tif or .png to keep it)", "g16.jpg"},
      {{"run", "overlay", P("rgba.png"), P("rgba.jpg")}, 1, "1 extra plane (write a .tif or .png", "rgba.jpg"},
      {{"run", "overlay", P("twelve.jpg"), P("t.tif")}, 1, "twelve.jpg: JPEG files of more than 8 bits", "t.tif"},
      {{"run", "overlay", P("cut.jpg"), P("cut.tif")}, 1, "cut.jpg: the file is damaged or truncated", "cut.tif"},
      {{"run", "--quality", "50", "overlay", P("coffee.jpg"), P("q.tif")}, 2, "--quality sets a JPEG", "q.tif"},
      {{"run", "--quality", "0", "overlay", P("coffee.jpg"), P("q.jpg")}, 2, "bad --quality '0'", "q.jpg"},
      {{"run", "--compress", "lzw", "overlay", P("coffee.jpg"), P("c.jpg")}, 2, "--compress chooses a TIFF", "c.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const CommandResult r = Maskkit(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(LineCount(r.err), c.status == 2 ? 2 : 1) << r.err;
    EXPECT_FALSE(FileExists(P(c.output)));
  }
}

}  // namespace

#endif  // MASKKIT_PROGRAM
