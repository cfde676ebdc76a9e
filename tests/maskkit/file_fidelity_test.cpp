// Files nobody here wrote, through the whole host program: each is made at test time by an
// independent tool (Pillow, tifffile, libtiff's tiffcp and tiffset, ImageMagick's convert), a
// mark is stored and overlaid, and the output is read back by those tools. Outside the mark
// every sample is the input's; inside it the described result; what the file carries (tags and
// chunks) is the input's; and vips and ImageMagick see the same kind of image. The tools are
// required: a missing one fails the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

// Makes the inputs: DIR as the only argument. W x H = 12 x 9; the mark sets a block of pixels.
const char kMake[] = R"PY(
import os, subprocess, sys
import numpy as np, tifffile
from PIL import Image, ImageCms, PngImagePlugin
d = sys.argv[1]
W, H = 12, 9
y, x = np.mgrid[0:H, 0:W]
mark = np.where((x >= 3) & (x < 7) & (y >= 2) & (y < 6), 255, 0).astype(np.uint8)
Image.fromarray(mark).save(d + "/mark.png")
def ramp(ch, hi, dtype):
    return np.stack([((x * 37 + y * 101 + c * 53) * 7919) % hi for c in range(ch)], -1).astype(dtype)
def run(*a): subprocess.run(a, check=True)
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
# Pillow: grey LZW with resolution and text tags; a copy with another orientation (tiffset).
g = Image.fromarray(ramp(1, 256, np.uint8)[..., 0])
g.save(d + "/grey-lzw.tif", compression="tiff_lzw", dpi=(300, 300), description="a grey ramp", software="Pillow")
run("cp", d + "/grey-lzw.tif", d + "/grey-orient.tif"); run("tiffset", "-s", "274", "4", d + "/grey-orient.tif")
# Pillow: RGB deflate with an ICC profile; tiffcp: LZW with horizontal predictor from it.
Image.fromarray(ramp(3, 256, np.uint8)).save(d + "/rgb-icc.tif", compression="tiff_adobe_deflate", icc_profile=icc)
run("tiffcp", "-c", "lzw:2", d + "/rgb-icc.tif", d + "/rgb-lzw2.tif")
# tifffile: 16-bit grey and RGB (planar separate, resolution), CMYK 8 and 16, Lab, RGBA.
lo = 65000  # below the 16-bit "set" level, so the overlay leaves unmarked samples alone
tifffile.imwrite(d + "/grey16.tif", ramp(1, lo, np.uint16)[..., 0], resolution=(72, 72))
tifffile.imwrite(d + "/rgb16-planar.tif", np.moveaxis(ramp(3, lo, np.uint16), -1, 0), photometric="rgb",
                 planarconfig="separate", resolution=(118.0, 118.0, "CENTIMETER"))
tifffile.imwrite(d + "/rgb16-tiled.tif", ramp(3, lo, np.uint16), photometric="rgb", tile=(16, 16), compression="zlib",
                 predictor=True)
Image.fromarray(ramp(4, 256, np.uint8), "CMYK").save(d + "/cmyk8.tif", compression="tiff_lzw")
tifffile.imwrite(d + "/cmyk16.tif", ramp(4, 65536, np.uint16), photometric="separated")
# Lab over every encoding's whole range (any byte is a valid CIELab or ICC Lab sample).
lab8, lab16 = ramp(3, 256, np.uint8), ramp(3, 65536, np.uint16)
tifffile.imwrite(d + "/cielab8.tif", lab8, photometric="cielab")
tifffile.imwrite(d + "/icclab8.tif", lab8, photometric=9)
tifffile.imwrite(d + "/cielab16.tif", lab16, photometric="cielab")
tifffile.imwrite(d + "/icclab16.tif", lab16, photometric=9)
rgba = ramp(4, 256, np.uint8); rgba[..., 3] = np.where((x + y) % 4 == 0, 0, 255)
tifffile.imwrite(d + "/rgba.tif", rgba, photometric="rgb", extrasamples=[1], compression="zlib")  # associated alpha
# Pillow: a multi-page stack; a JPEG-compressed file; a bilevel CCITT G4 file.
pages = [Image.fromarray(ramp(1, 256, np.uint8)[..., 0] // (i + 1)) for i in range(3)]
pages[0].save(d + "/stack.tif", save_all=True, append_images=pages[1:], compression="tiff_lzw")
Image.fromarray(ramp(3, 256, np.uint8)).save(d + "/rgb-jpeg.tif", compression="jpeg", quality=90)
Image.fromarray((x * 3 + y) % 5 < 2).save(d + "/bilevel.tif", compression="group4")
# PNG: Pillow grey 16 with pHYs, text and colour chunks; RGBA with transparent pixels; ImageMagick:
# 16-bit RGB, interlaced.
info = PngImagePlugin.PngInfo()
info.add_text("Title", "ramp"); info.add_itxt("Comment", "ünï", "de", "Kommentar"); info.add_text("Long", "z" * 200, zip=True)
info.add(b"gAMA", (45455).to_bytes(4, "big"))
info.add(b"cHRM", b"".join(v.to_bytes(4, "big") for v in (31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)))
Image.fromarray(ramp(1, lo, np.uint16)[..., 0]).save(d + "/grey16.png", dpi=(150, 150), pnginfo=info)
Image.fromarray(rgba, "RGBA").save(d + "/rgba.png", icc_profile=icc)
# A profile libpng knows as sRGB (the one of scikit-image's astronaut photograph), with no gAMA or cHRM.
import os, skimage
known = Image.open(os.path.join(os.path.dirname(skimage.__file__), "data", "astronaut.png")).info["icc_profile"]
Image.fromarray(ramp(3, 256, np.uint8)).save(d + "/rgb-known-icc.png", icc_profile=known)
srgb = PngImagePlugin.PngInfo(); srgb.add(b"sRGB", b"\x01")
Image.fromarray(ramp(3, 256, np.uint8)).save(d + "/rgb-srgb.png", pnginfo=srgb, dpi=(96, 96))
run("/usr/bin/convert", d + "/rgb-srgb.png", "-interlace", "PNG", "-define", "png:color-type=2", d + "/rgb-interlaced.png")
run("/usr/bin/convert", d + "/rgb16-planar.tif", "-interlace", "PNG", "-define", "png:bit-depth=16", d + "/rgb16-interlaced.png")
)PY";

// Compares DIR/NAME with DIR/out-NAME under the mark: CHECK is how the marked pixels look
// (white: full white; ink: white paper, no ink; lab: Lab white, neutral); every unmarked sample must be
// the input's; COMPRESSION the output's expected TIFF compression (0: the input's).
// Prints "ok" or what differs.
const char kCheck[] = R"PY(
import subprocess, sys
import numpy as np, tifffile
from PIL import Image, ImageSequence
d, name, check, comp = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
inp, out = d + "/" + name, d + "/out-" + name
mark = np.array(Image.open(d + "/mark.png")) == 255
bad = []
TAGS = {258: None, 259: 1, 262: None, 274: 1, 277: 1, 282: None, 283: None, 284: 1, 296: 2, 305: None, 306: None,
        270: None, 317: 1, 338: None, 339: 1, 34675: None, 297: None, 322: None, 323: None}
def tiff_pages(p):
    res = []
    plain = p + ".plain.tif"  # samples as stored, for compressions tifffile cannot decode here
    subprocess.run(["tiffcp", "-c", "none", p, plain], check=True, capture_output=True)
    with tifffile.TiffFile(p) as t, tifffile.TiffFile(plain) as u:
        for pg, upg in zip(t.pages, u.pages):
            tags = {k: (pg.tags[k].value if k in pg.tags else TAGS[k]) for k in TAGS}
            for k in (258, 339):  # one value a sample, or one for all
                if isinstance(tags[k], tuple) and len(set(tags[k])) == 1: tags[k] = int(tags[k][0])
                elif tags[k] is not None and not isinstance(tags[k], tuple): tags[k] = int(tags[k])
            try:
                a = upg.asarray()
                if pg.planarconfig == 2 and pg.samplesperpixel > 1: a = np.moveaxis(a, 0, -1)
                if a.dtype == bool: a = a.astype(np.uint8) * 255
            except Exception:
                a = None
            res.append((a, tags))
    if any(a is None for a, _ in res):
        im = Image.open(p)
        for i, frame in enumerate(ImageSequence.Iterator(im)):
            res[i] = (np.array(frame), res[i][1])
    return res
def png_pages(p):
    im = Image.open(p); im.load()
    info = dict(im.info); info.update({"mode": im.mode, "size": im.size})
    if im.mode in ("I", "I;16", "RGB", "RGBA") and "16" in subprocess.run(["/usr/bin/identify", "-format", "%z", p], capture_output=True, text=True).stdout:
        ch = {"I": "gray", "I;16": "gray", "RGB": "rgb", "RGBA": "rgba"}[im.mode]
        raw = subprocess.run(["/usr/bin/convert", p, "-depth", "16", "-endian", "LSB", ch + ":-"], capture_output=True, check=True).stdout
        a = np.frombuffer(raw, "<u2").reshape(im.size[1], im.size[0], -1)
    else:
        a = np.array(im)
    return [(a, info)]
pages = tiff_pages if name.endswith(".tif") else png_pages
A, B = pages(inp), pages(out)
if len(A) != len(B): bad.append("pages %d, out %d" % (len(A), len(B)))
for n, ((a, ta), (b, tb)) in enumerate(zip(A, B)):
    if name.endswith(".tif"):
        want = dict(ta)
        if comp: want[259] = comp
        if want[259] != comp and want[259] != 1: pass
        for k in TAGS:
            if k == 317 and want[259] != ta[259]: continue
            if want[k] != tb[k]: bad.append("page %d tag %d: %r, out %r" % (n, k, want[k], tb[k]))
    else:
        for k in set(ta) | set(tb):
            if ta.get(k) != tb.get(k): bad.append("chunk %s: %r, out %r" % (k, ta.get(k), tb.get(k)))
    if a.ndim == 2: a, b = a[..., None], b[..., None]
    top = np.iinfo(a.dtype).max
    if name.endswith(".tif") and ta[262] == 8:  # CIE Lab: signed a and b
        a, b = a.copy(), b.copy()
        sa = a[..., 1:3].view(np.int8 if a.dtype == np.uint8 else np.int16).astype(a.dtype)
        a = a.astype(np.int64); b = b.astype(np.int64)
        half = 128 if sa.dtype == np.uint8 else 32768
        a[..., 1:3] = (a[..., 1:3] + half) % (2 * half); b[..., 1:3] = (b[..., 1:3] + half) % (2 * half)
    if a.shape != b.shape or a.dtype != b.dtype:
        bad.append("page %d: %s %s, out %s %s" % (n, a.shape, a.dtype, b.shape, b.dtype)); continue
    photo = ta.get(262) if isinstance(ta, dict) and 262 in ta else None
    colour = {"white": a.shape[2] - (1 if a.shape[2] in (2, 4) else 0), "ink": 4, "lab": 3}[check]
    alpha = a.shape[2] in (2, 4) and check == "white"
    for yy, xx in zip(*np.nonzero(~mark)):
        if (a[yy, xx] != b[yy, xx]).any(): bad.append("page %d (%d,%d): %s, out %s" % (n, xx, yy, a[yy, xx], b[yy, xx])); break
    m = b[mark]
    if check == "white":
        white = 0 if photo == 0 else top
        opaque = m[:, -1] != 0 if alpha else np.ones(len(m), bool)
        if not (m[opaque][:, :colour] == white).all(): bad.append("page %d marked: %s" % (n, m[opaque][:3]))
        if alpha and not (m[:, -1] == a[mark][:, -1]).all(): bad.append("page %d alpha changed" % n)
        if alpha and not (m[~opaque] == a[mark][~opaque]).all(): bad.append("page %d transparent pixel changed" % n)
    elif check == "ink":
        paper = (0, 0, 0, 0)  # no ink, at both depths
        if not (m == paper).all(): bad.append("page %d marked: %s" % (n, m[:3]))
    else:
        if not (m == (top, (top + 1) // 2, (top + 1) // 2)).all(): bad.append("page %d marked: %s" % (n, m[:3]))
# vips and ImageMagick see the same kind of image.
def kinds(p):
    v = subprocess.run(["vipsheader", "-a", p], capture_output=True, text=True).stdout
    v = [l for l in v.splitlines() if l.split(":")[0].strip() in ("width", "height", "bands", "format", "interpretation", "n-pages")]
    i = subprocess.run(["/usr/bin/identify", "-format", "%w %h %z %[channels] %[colorspace]\n", p], capture_output=True, text=True).stdout
    return v, i
ka, kb = kinds(inp), kinds(out)
if ka != kb or not ka[0] or not ka[1]: bad.append("vips/identify: %s, out %s" % (ka, kb))
print("ok" if not bad else "\n".join(bad[:6]))
)PY";

// Gives each test its own temporary directory with the inputs made by kMake, a preferences path
// inside it and a mark already stored there. A test then overlays that mark through Maskkit() and
// hands input and output to a Python script, which prints "ok" or what differs. Because other
// tools do the reading back, an error shared by the program's own reader and writer can't cancel
// itself out. gtest builds a new fixture object for each TEST_F, so no state passes from one test
// to the next.
class FileFidelityTest : public ::testing::Test {
 protected:
  // The order matters: the directory must exist before the script writes into it, and mark.png
  // must have been made before it is stored. A failed ASSERT returns from here; gtest then skips
  // the test body but still calls TearDown, so the directory is removed after a failed setup too.
  void SetUp() override {
    dir = MakeTempDir("fidelity");
    // The path lies inside the temporary directory, so the mark stored by one test can't be seen
    // by another and goes away with the directory.
    prefs = dir + "/prefs";
    // The script starts its helper tools with check=True, so a tool that is absent or fails raises
    // an exception, python3 exits with a nonzero status and the traceback arrives in made.err. A
    // half-made set of inputs therefore stops the test here and doesn't show up later as a
    // puzzling overlay failure.
    const CommandResult made = RunPython(dir + "/make.py", kMake, {dir});
    ASSERT_EQ(made.status, 0) << "the independent tools are needed (python3-tifffile, python3-pil, libtiff-tools, "
                                 "imagemagick, libvips-tools, libimage-exiftool-perl): "
                              << made.err;
    // Storing is a separate run of the program, so the mark reaches the later overlay runs through
    // the preferences path and not through memory. The mark is 12 x 9 with 255 at x 3..6 and y
    // 2..5, 16 pixels; the check scripts load the same mark.png to know which pixels should have
    // changed.
    const CommandResult stored = Maskkit({"run", "store", dir + "/mark.png"});
    ASSERT_EQ(stored.status, 0) << stored.err;
  }
  // gtest calls this after a failed assertion as well, so the outputs of a failed test are gone
  // afterwards. To look at them, this call has to be disabled for the time being.
  void TearDown() override { RemoveTree(dir); }
  // Takes the arguments by value because it changes them: a caller can run the same vector again,
  // with other paths, without --prefs piling up in it.
  CommandResult Maskkit(std::vector<std::string> args) {
    // The option goes in right after the first argument, so that must be there: an empty vector
    // would make begin() + 1 invalid. For example {"run", "store", f} becomes {"run", "--prefs",
    // prefs, "store", f}.
    args.insert(args.begin() + 1, {"--prefs", prefs});
    return RunCommand(MASKKIT_PROGRAM, args);
  }
  // dir has no slash at its end, so paths are built as dir + "/name". Both are set in SetUp and
  // are not changed afterwards.
  std::string dir, prefs;
};

TEST_F(FileFidelityTest, OverlayKeepsSamplesAndMetadata) {
  struct Case {
    const char* name;
    const char* check;      // how marked pixels look
    int compression;        // the output's compression; 0: the input's
    const char* option;     // an extra option, or ""
    const char* note;       // a note the run must print, or ""
  };
  // Every kind comes back exactly outside the mark: CMYK and Lab (whose way to the pass's RGB and
  // back is not an inverse), 16-bit samples (0..32768 inside the filter interface) and transparent
  // pixels (white inside the pass) included.
  const Case cases[] = {
      {"grey-lzw.tif", "white", 0, "", ""},
      {"grey-orient.tif", "white", 0, "", ""},
      {"rgb-icc.tif", "white", 0, "", ""},
      {"rgb-lzw2.tif", "white", 0, "", ""},
      {"grey16.tif", "white", 0, "", ""},
      {"rgb16-planar.tif", "white", 0, "", ""},
      {"rgb16-tiled.tif", "white", 0, "", ""},
      {"rgba.tif", "white", 0, "", ""},
      {"stack.tif", "white", 0, "", ""},
      {"bilevel.tif", "white", 0, "", ""},
      {"rgb-jpeg.tif", "white", 8, "", "written losslessly with deflate"},
      {"cmyk8.tif", "ink", 0, "", ""},
      {"cmyk16.tif", "ink", 0, "", ""},
      {"cielab8.tif", "lab", 0, "", ""},
      {"icclab8.tif", "lab", 0, "", ""},
      {"cielab16.tif", "lab", 0, "", ""},
      {"icclab16.tif", "lab", 0, "", ""},
      {"grey16.png", "white", 0, "", ""},
      {"rgba.png", "white", 0, "", ""},
      {"rgb-known-icc.png", "white", 0, "", ""},
      {"rgb16-interlaced.png", "white", 0, "", ""},
      {"rgb-srgb.png", "white", 0, "", ""},
      {"rgb-interlaced.png", "white", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"run"};
    if (*c.option) args.push_back(c.option);
    args.insert(args.end(), {"overlay", dir + "/" + c.name, dir + "/out-" + c.name});
    const CommandResult r = Maskkit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.note) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
    const CommandResult check = RunPython(dir + "/check.py", kCheck,
                                       {dir, c.name, c.check, std::to_string(c.compression)});
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

// Starts from one LZW file and asks for four compressions by name. LZW itself is among them, so
// asking for what the input already has is covered as well as a real change.
TEST_F(FileFidelityTest, CompressionAsAsked) {
  const std::string in = dir + "/grey-lzw.tif";
  struct Case {
    const char* word;
    // The number that the TIFF Compression tag must hold in the output, as tifffile reads it.
    int code;
  } const cases[] = {{"none", 1}, {"deflate", 8}, {"packbits", 32773}, {"lzw", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Each word gets its own output name, such as c-none.tif, so a result can't be mistaken for
    // the one left by the case before it.
    const std::string out = dir + "/c-" + c.word + ".tif";
    const CommandResult r = Maskkit({"run", "--compress", c.word, "overlay", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Prints two things on one line: the compression code of the first page and whether tag 282,
    // the horizontal resolution, equals the input's. For "lzw" the expected line is "5 True". The
    // second part shows that choosing a compression doesn't cost the file its metadata.
    const CommandResult check = RunPython(dir + "/comp.py",
                                       "import sys, tifffile, numpy as np\n"
                                       "a, b = tifffile.TiffFile(sys.argv[1]), tifffile.TiffFile(sys.argv[2])\n"
                                       "print(b.pages[0].compression.value, a.pages[0].tags[282].value == b.pages[0].tags[282].value)\n",
                                       {in, out});
    EXPECT_EQ(check.out, std::to_string(c.code) + " True\n") << check.err;
  }
  // A word outside the known ones has to end in status 2 with a message that names the problem,
  // and not in a silent fallback to some other compression. JPEG is a real TIFF compression, which
  // makes it a likely word for a user to try.
  const CommandResult r = Maskkit({"run", "--compress", "jpeg", "overlay", in, dir + "/c.tif"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("unknown compression"), std::string::npos) << r.err;
}

TEST_F(FileFidelityTest, CompressionForAPngOutputIsAUsageError) {
  // A PNG has one compression only: --compress would be ignored, so it is refused before
  // anything runs, for one output and for a batch that would write a PNG.
  const std::string outDir = dir + "/batch";
  // The three runs differ in where the option stands and in how the output is named: before the
  // operation with a TIFF input and a PNG output, after the paths with PNG on both sides, and as a
  // batch into a directory. In the batch the TIFF comes first, so a check made file by file would
  // already have written it before reaching the PNG.
  const std::vector<std::string> runs[] = {
      {"run", "--compress", "lzw", "overlay", dir + "/grey-lzw.tif", dir + "/c.png"},
      {"run", "overlay", dir + "/grey16.png", dir + "/c.png", "--compress", "none"},
      {"run", "--compress", "deflate", "overlay", dir + "/grey-lzw.tif", dir + "/grey16.png", "-o", outDir},
  };
  for (const auto& args : runs) {
    // The last argument labels the run: the path of c.png, the word "none" or the batch directory.
    // It is different in each of the three, so it is enough to tell them apart.
    SCOPED_TRACE(args[args.size() - 1]);
    const CommandResult r = Maskkit(args);
    // Status 2 is what these tests expect for a wrong command line; an input that can't be
    // processed gives 1 instead, as the test with the mixed stack expects.
    EXPECT_EQ(r.status, 2) << r.err;
    // The message is checked in two pieces, the rule and the reason, so that the file name between
    // or around them can vary with the run.
    EXPECT_NE(r.err.find("--compress chooses a TIFF output's compression"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is a PNG file"), std::string::npos) << r.err;
  }
  // Looked at after the three runs together, since two of them name this same output. A file here
  // would mean that one of them had started writing before it was refused.
  EXPECT_FALSE(FileExists(dir + "/c.png"));
  // This is the check with the most weight for the batch: the TIFF alone would be a valid job with
  // --compress deflate, so its absence shows that the whole list was examined before the first
  // file was processed.
  EXPECT_FALSE(FileExists(outDir + "/grey-lzw-overlay.tif"));
  EXPECT_FALSE(FileExists(outDir + "/grey16-overlay.png"));
}

TEST_F(FileFidelityTest, APageTheFilterCannotTakeIsRefusedBeforeAnythingIsWritten) {
  // A stack whose last page is 32-bit float CMYK, a kind no filter of the family takes.
  const CommandResult made = RunPython(dir + "/stack.py",
                                    "import sys, numpy as np, tifffile\n"
                                    "with tifffile.TiffWriter(sys.argv[1] + \"/mixed.tif\") as t:\n"
                                    "  t.write(np.zeros((9, 12), np.uint8))\n"
                                    "  t.write(np.zeros((9, 12, 4), np.float32), photometric=\"separated\")\n",
                                    {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  const CommandResult r = Maskkit({"run", "overlay", dir + "/mixed.tif", dir + "/mixed-out.tif"});
  // The command line is in order and the input is at fault, so the status is 1 and not 2.
  EXPECT_EQ(r.status, 1) << r.err;
  // Pages are counted from 1 in messages: the second of two pages, index 1 in the file, is
  // reported as "page 2 of 2".
  EXPECT_NE(r.err.find("page 2 of 2"), std::string::npos) << r.err;
  // LineCount counts line ends, so this asks for exactly one finished line: the refusal is
  // reported once, without further messages from later stages.
  EXPECT_EQ(LineCount(r.err), 1) << r.err;
  // A refused file must not leave a partial output that someone could take for a finished one.
  EXPECT_FALSE(FileExists(dir + "/mixed-out.tif"));
}

// Tags and chunks the program does not interpret travel as they came: GeoTIFF, IPTC, Photoshop
// and private TIFF tags and the EXIF and GPS directories (exiftool's; on every page, also with
// --memory streaming); PNG's eXIf, bKGD, sBIT,
// oFFs and unknown chunks that are safe to copy, where they stood; unknown chunks that are not
// safe to copy are dropped (they may depend on the changed samples), and bKGD and sBIT are
// dropped when the samples change colour type (a palette PNG with no room for white is written as
// RGB).
TEST_F(FileFidelityTest, TagsAndChunksItDoesNotInterpretTravelAsTheyCame) {
  // The two pages of geo.tif carry different tags, so tags copied from the wrong page would show.
  // In a PNG the case of a chunk name's fourth letter says whether an editor may copy a chunk it
  // doesn't know: prVt and laTe may be copied, prVT may not. The first palette has 4 entries and
  // leaves room for white; the second fills all 256 with (i, 255 - i, i // 2), which is white for
  // no i.
  const CommandResult made = RunPython(dir + "/tags.py", R"PY(
import sys, struct, subprocess, zlib
import numpy as np, tifffile
d = sys.argv[1]
y, x = np.mgrid[0:9, 0:12]
a = ((x * 37 + y * 101) % 250).astype(np.uint8)
geo = [(33550, 12, 3, (0.5, 0.25, 0.0), False), (33922, 12, 6, (0, 0, 0, 350000.5, 5200000.25, 0), False),
       (34735, 3, 8, (1, 1, 0, 1, 1024, 0, 1, 1), False), (34737, 2, 0, "WGS 84|", False),
       (33723, 7, 12, bytes(range(12)), False), (34377, 1, 5, b"8BIM\x04", False),
       (318, 5, 2, (313, 1000, 329, 1000), False), (65000, 2, 0, "private text", False),
       (65001, 3, 1, (42,), False), (65002, 12, 1, (3.25,), False), (65003, 11, 2, (1.5, 2.5), False)]
with tifffile.TiffWriter(d + "/geo.tif") as t:
    t.write(a, extratags=geo, compression="zlib")
    t.write(a // 2, extratags=[(65000, 2, 0, "second page", False), (65010, 4, 2, (7, 8), False)])
tifffile.imwrite(d + "/exif.tif", np.stack([a, a // 3]), compression="zlib")
subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=CamMaker", "-ExposureTime=1/250", "-ISO=400",
                "-DateTimeOriginal=2026:12:25 06:00:00", "-UserComment=hello there", "-FNumber=2.8",
                "-GPSLatitude=52.5", "-GPSLatitudeRef=N", "-GPSAltitude=34.5", d + "/exif.tif"], check=True)
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xffffffff)
def png(path, colour, rows, before, after, plte=b""):
    ihdr = struct.pack(">IIBBBBB", 12, 9, 8, colour, 0, 0, 0)
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    body = chunk(b"IHDR", ihdr) + b"".join(chunk(n, v) for n, v in before)
    if plte: body += chunk(b"PLTE", plte)
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", zlib.compress(raw))
                           + b"".join(chunk(n, v) for n, v in after) + chunk(b"IEND", b""))
exif = b"MM\0*\0\0\0\x08\0\0\0\0\0\0"
png(d + "/chunks.png", 0, a.tolist(),
    [(b"sBIT", b"\x07"), (b"eXIf", exif), (b"bKGD", b"\0\x80"), (b"oFFs", struct.pack(">iiB", 10, 20, 0)),
     (b"prVt", b"safe to copy"), (b"prVT", b"not safe to copy")], [(b"laTe", b"after the data")])
png(d + "/palette.png", 3, (a % 4).tolist(), [(b"sBIT", b"\x08\x08\x08"), (b"bKGD", b"\x01"), (b"prVt", b"kept")], [],
    plte=bytes([0, 0, 0, 80, 80, 80, 160, 160, 160, 250, 250, 250]))
png(d + "/palette-full.png", 3, (a % 4).tolist(), [(b"sBIT", b"\x08\x08\x08"), (b"bKGD", b"\x01"), (b"prVt", b"kept")],
    [], plte=bytes(v for i in range(256) for v in (i, 255 - i, i // 2)))  # no room for white: written as RGB
)PY", {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  // For a TIFF, the layout tags are left out, because the writer may choose them anew, and the
  // input's other tags are compared page by page. For a PNG, the chunks are compared as one
  // ordered list in which a run of IDAT chunks counts as a single marker. A chunk that moved
  // across the image data therefore fails, while splitting the data into more or fewer IDAT chunks
  // does not.
  const char* kCompare = R"PY(
import sys, struct, tifffile
inp, out = sys.argv[1], sys.argv[2]
def tiff_tags(p):
    with tifffile.TiffFile(p) as t:
        return [{k.code: k.value for k in pg.tags.values()} for pg in t.pages]
def png_chunks(p):
    d = open(p, "rb").read(); i = 8; res = []
    while i < len(d):
        n, = struct.unpack(">I", d[i:i + 4]); name = d[i + 4:i + 8].decode()
        if name not in ("IDAT", "IHDR", "PLTE", "IEND"): res.append((name, d[i + 8:i + 8 + n]))
        res.append(("IDAT", b"")) if name == "IDAT" and (not res or res[-1][0] != "IDAT") else None
        i += 12 + n
    return res
bad = []
if inp.endswith(".tif"):
    layout = {256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 284, 339, 317}
    A, B = tiff_tags(inp), tiff_tags(out)
    # libtiff holds rationals in single precision: a rational comes back as the same value to that
    # precision, not always as the same fraction (1/250 as 8589935/2147483648)
    def value(k, v):
        if k == 318: return [round(v[i] / v[i + 1], 6) for i in (0, 2)]
        if isinstance(v, dict): return {n: value(0, x) for n, x in v.items()}
        if isinstance(v, tuple) and len(v) == 2 and all(isinstance(x, int) for x in v) and v[1]:
            return float("%.6g" % (v[0] / v[1]))
        return v
    for n, (a, b) in enumerate(zip(A, B)):
        for k in sorted(set(a) - layout):
            va, vb = value(k, a[k]), value(k, b.get(k))
            if va != vb: bad.append("page %d tag %d: %r, out %r" % (n, k, va, vb))
    if len(A) != len(B): bad.append("pages %d, out %d" % (len(A), len(B)))
else:
    want = [c for c in png_chunks(inp) if not (c[0][3].isupper() and c[0] in ("prVT",))]
    if sys.argv[3] == "recoloured": want = [c for c in want if c[0] not in ("bKGD", "sBIT")]
    got = png_chunks(out)
    if want != got: bad.append("chunks %r, out %r" % (want, got))
print("ok" if not bad else "\n".join(bad))
)PY";
  // Both TIFF files run twice, once with the default memory and once with a small limit, since the
  // tags must survive whichever way the pages are processed.
  struct Case {
    const char* name;
    const char* option;
    // Goes to the script as its third argument. "recoloured" makes it expect that bKGD and sBIT
    // are gone, as their contents depend on the colour type; "same" expects them kept. It is empty
    // for a TIFF, where the script doesn't look at it.
    const char* samples;
  } const cases[] = {{"geo.tif", "", ""}, {"geo.tif", "--memory=64K", ""}, {"exif.tif", "", ""},
                     {"exif.tif", "--memory=64K", ""}, {"chunks.png", "", "same"},
                     {"palette.png", "", "same"}, {"palette-full.png", "", "recoloured"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.option);
    // The name depends on the input alone, so the second run of geo.tif or exif.tif meets the
    // output of the first.
    const std::string out = dir + "/tags-out-" + c.name;
    // --force is there because of those repeated outputs: the second run of the same file has to
    // replace the first one's result.
    std::vector<std::string> args{"run", "--force"};
    if (*c.option) args.push_back(c.option);
    args.insert(args.end(), {"overlay", dir + "/" + c.name, out});
    const CommandResult r = Maskkit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The script compares with the untouched input and not with the other run's output, so each
    // memory setting is judged by itself.
    const CommandResult check = RunPython(dir + "/compare.py", kCompare, {dir + "/" + c.name, out, c.samples});
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

// Texts and chunks that stand after a PNG's image data stay after it, on every path the page
// can take: whole in memory, with its rows in a file (a small --memory) and through a window
// (a side above 32767). A file that breaks off after its image data is refused on each path, as
// reading it whole refuses it.
TEST_F(FileFidelityTest, TextsAndChunksAfterTheImageDataStayThereOnEveryPath) {
  // Each file gets text and unknown chunks on both sides of the image data. The cut copies keep
  // the image data whole and end inside a later chunk: the index minus 4 is where the length field
  // of the second prVt starts, and 9 more bytes take in the length, the name and one byte of
  // contents. The chunk thus announces 19 bytes and delivers one, which a reader that stops after
  // the pixels would not notice.
  const CommandResult made = RunPython(dir + "/late.py", R"PY(
import sys, struct, zlib
d = sys.argv[1]
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xffffffff)
for name, w, h in (("late.png", 600, 400), ("late-wide.png", 40000, 3)):
    raw = b"".join(b"\0" + bytes((x * 7 + y * 3) & 255 for x in range(w)) for y in range(h))
    before = chunk(b"tEXt", b"Title\0before") + chunk(b"iTXt", b"Author\0\0\0en\0Autor\0J\xc3\xb6rg") + chunk(b"prVt", b"early")
    after = (chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"after the pixels")) + chunk(b"tEXt", b"Software\0late one")
             + chunk(b"prVt", b"safe to copy, after") + chunk(b"eXIf", b"MM\0*\0\0\0\x08\0\0\0\0\0\0")
             + chunk(b"tIME", struct.pack(">HBBBBB", 2026, 12, 24, 18, 30, 5)))
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) + before + chunk(b"IDAT", zlib.compress(raw)) + after
    open(d + "/" + name, "wb").write(b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b""))
    cut = body.index(b"prVtsafe") - 4
    open(d + "/cut-" + name, "wb").write(b"\x89PNG\r\n\x1a\n" + body[:cut + 9])
)PY", {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  // Each side of the image data as a sorted list of (chunk, contents), zTXt decompressed.
  const char* kSides = R"PY(
import sys, struct, zlib
def sides(p):
    d = open(p, "rb").read(); i = 8; res = [[], [], []]; side = 0
    while i < len(d):
        n, = struct.unpack(">I", d[i:i + 4]); name = d[i + 4:i + 8]; v = d[i + 8:i + 8 + n]; i += 12 + n
        if name == b"IDAT": side = 1; continue
        if name in (b"IHDR", b"IEND"): continue
        if name == b"zTXt": k, rest = v.split(b"\0", 1); v = k + b"\0" + zlib.decompress(rest[1:])
        res[2 if name == b"tIME" else side].append((name, v))  # the time may stand on either side
    return [sorted(s) for s in res]
a, b = sides(sys.argv[1]), sides(sys.argv[2])
print("ok" if a == b else "in %r\nout %r" % (a, b))
)PY";
  // The three rows stand for the three paths. late.png has 600 x 400 = 240000 bytes of samples,
  // well above 64K, so the limit matters there; late-wide.png is 40000 pixels wide and goes beyond
  // the 32767 limit although it is small in bytes.
  struct Case {
    const char* name;
    const char* option;
  } const cases[] = {{"late.png", ""}, {"late.png", "--memory=64K"}, {"late-wide.png", ""}};
  // Keeps the output of the first case for the second to compare with, so the late.png row without
  // an option must stay ahead of the one with --memory=64K.
  std::vector<unsigned char> inMemory;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.option);
    // Both late.png cases must keep separate outputs, because their bytes are compared: they
    // become out-late.png and out-rows-late.png.
    const std::string out = dir + "/out-" + (*c.option ? "rows-" : "") + c.name;
    std::vector<std::string> args{"run"};
    if (*c.option) args.push_back(c.option);
    // Input and output have to be the last two arguments; the run with the cut file below replaces
    // them by their position from the end.
    args.insert(args.end(), {"overlay", dir + "/" + c.name, out});
    const CommandResult r = Maskkit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The script sorts the chunks of each side, so their order within a side is free but a move to
    // the other side is an error. It unpacks zTXt first, since equal text may be compressed to
    // different bytes, and keeps tIME in a list of its own because it may stand on either side.
    const CommandResult check = RunPython(dir + "/sides.py", kSides, {dir + "/" + c.name, out});
    EXPECT_EQ(check.out, "ok\n") << check.err;
    const std::vector<unsigned char> bytes = ReadFileBytes(out);
    // Both late.png runs have the same input and mark, so the memory limit must not change a
    // single byte of the result. This is stricter than the script, which would accept another
    // order or another compression of the same contents.
    if (std::string(c.name) == "late.png" && !*c.option) {
      inMemory = bytes;
    } else if (std::string(c.name) == "late.png") {
      EXPECT_TRUE(bytes == inMemory) << "the rows in a file wrote other bytes";
    }
    // A name that no earlier run has used, such as out-cut-rows-late.png; otherwise a good output
    // from before would make the check for absence below fail.
    const std::string cutOut = dir + "/out-cut" + (*c.option ? "-rows-" : "-") + c.name;
    // Reuses the arguments with the same options, so the cut file takes the same path as the whole
    // one. Maskkit() worked on a copy, which is why the vector still ends in the two paths and
    // holds no --prefs yet.
    args.end()[-2] = dir + "/cut-" + c.name;
    args.end()[-1] = cutOut;
    const CommandResult cut = Maskkit(args);
    // The pixels can be read in full, yet the run has to fail: accepting the file would drop the
    // chunks after the break without a word.
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_NE(cut.err.find("damaged or truncated"), std::string::npos) << cut.err;
    // The fault lies behind the image data, so on a path that writes rows as it reads them it can
    // come to light late. Even then no output may remain under the final name.
    EXPECT_FALSE(FileExists(cutOut));
  }
}

// A palette page (TIFF or PNG, 8- or 4-bit, with transparency) comes back as a palette page with
// the same indices outside the mark, the result's white added to the palette while it has room
// (a later entry repeating a colour counts as room); a palette with no room left is written as
// RGB, with a note for a TIFF.
TEST_F(FileFidelityTest, APalettePageComesBackAsOneWhileItsPaletteHasRoom) {
  // The colour counts decide the cases: 12 colours in 4 bits leave 4 of 16 entries free for white,
  // while full16 uses all 16 and none is white, its green being at most 200. paltr.png gives its
  // first entry alpha 0 and its second 128. The larger image is 48 x 45, so tiles of 16 x 16 make
  // three rows, the last with 13 rows of pixels inside the image.
  const CommandResult made = RunPython(dir + "/palette.py", R"PY(
import sys, subprocess
import numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:9, 0:12]
rgb = np.stack([(x * 20) % 256, (y * 28) % 256, ((x + y) * 9) % 256], -1).astype(np.uint8)
im = Image.fromarray(rgb)
im.quantize(40).save(d + "/pal8.tif")
im.quantize(12).save(d + "/pal4.png", bits=4)
q = im.quantize(30); q.save(d + "/paltr.png", transparency=bytes([0, 128] + [255] * 28))
im.quantize(16).save(d + "/palfull.png", bits=4)
subprocess.run(["/usr/bin/convert", d + "/pal4.png", "-type", "Palette", d + "/pal4-im.tif"], check=True)
full = Image.fromarray(((x + y * 3) % 16).astype(np.uint8), "P")  # 16 colours, none white, in 4 bits
full.putpalette([v for i in range(16) for v in (i * 15, 200 - i * 10, (i * 37) % 250)])
full.save(d + "/full16.png", bits=4)
subprocess.run(["/usr/bin/convert", d + "/full16.png", "-type", "Palette", d + "/full16.tif"], check=True)
big = Image.fromarray(np.tile(rgb, (5, 4, 1)))  # 48 x 45: tiles of 16 x 16, some cut by the edges
big.quantize(40).save(d + "/pal8-strips.tif"); big.quantize(12).save(d + "/pal4-strips.png", bits=4)
subprocess.run(["/usr/bin/convert", d + "/pal4-strips.png", "-type", "Palette", d + "/pal4-strips.tif"], check=True)
for b in ("pal8", "pal4"):
    subprocess.run(["tiffcp", "-t", "-w", "16", "-l", "16", d + "/%s-strips.tif" % b, d + "/%s-tiled.tif" % b], check=True)
)PY", {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  // Compares colours as RGBA, so that palette and RGB outputs can be judged alike, and also the
  // raw indices when the output is still a palette image. Without the second check a reordered
  // palette would pass. Whiteness is asked only of marked pixels that aren't fully clear, and the
  // alpha under the mark must be the input's. A TIFF must also keep its tiles and their size.
  const char* kCompare = R"PY(
import sys
import numpy as np
from PIL import Image
inp, out, mark, want = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
ia, ib = Image.open(inp), Image.open(out)
a, b = np.array(ia.convert("RGBA")), np.array(ib.convert("RGBA"))
mk = np.array(Image.open(mark)) == 255  # the mark sits at the top left of a larger page
m = np.zeros(a.shape[:2], bool); m[:mk.shape[0], :mk.shape[1]] = mk
bad = []
if ib.mode != want: bad.append("mode %s, want %s" % (ib.mode, want))
if not (a[~m] == b[~m]).all(): bad.append("colours outside the mark changed")
if ib.mode == "P" and not (np.array(ia)[~m] == np.array(ib)[~m]).all(): bad.append("indices outside the mark changed")
opaque = b[m][:, 3] != 0
if not (b[m][opaque][:, :3] == 255).all(): bad.append("marked pixels not white")
if not (b[m][:, 3] == a[m][:, 3]).all(): bad.append("alpha changed")
if inp.endswith(".tif"):
    import tifffile
    with tifffile.TiffFile(inp) as ta, tifffile.TiffFile(out) as tb:
        pa, pb = ta.pages[0], tb.pages[0]
        if pa.is_tiled != pb.is_tiled or (pa.is_tiled and (pa.tilewidth, pa.tilelength) != (pb.tilewidth, pb.tilelength)):
            bad.append("laid out differently (tiled %s, out %s)" % (pa.is_tiled, pb.is_tiled))
print("ok" if not bad else "; ".join(bad))
)PY";
  struct Case {
    const char* name;
    const char* mode;  // Pillow's mode of the output
    // Searched for in standard error when it isn't empty. full16.png and full16.tif have the same
    // colours and both become RGB, but the table asks for the note with the TIFF.
    const char* note;
  } const cases[] = {{"pal8.tif", "P", ""}, {"pal4.png", "P", ""}, {"paltr.png", "P", ""},
                     {"palfull.png", "RGB", ""}, {"pal4-im.tif", "P", ""}, {"full16.png", "RGB", ""},
                     {"full16.tif", "RGB", "more colours than the input's palette holds; written as RGB"},
                     {"pal8-tiled.tif", "P", ""}, {"pal4-tiled.tif", "P", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/pal-out-" + c.name;
    const CommandResult r = Maskkit({"run", "overlay", dir + "/" + c.name, out});
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.note) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    }
    // The mark is passed along because the larger inputs exceed it: the script places its 12 x 9
    // pixels at the top left and treats the rest of the page as unmarked.
    const CommandResult check = RunPython(dir + "/palcheck.py", kCompare, {dir + "/" + c.name, out, dir + "/mark.png", c.mode});
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

// A grey PNG of 1, 2 or 4 bits comes back in its own bits (the overlay's white is one of its
// levels), its samples outside the mark the same.
TEST_F(FileFidelityTest, AGreyPngOfFewBitsKeepsItsBits) {
  // The 2- and 4-bit files are packed by hand, first sample in the highest bits. At 2 bits the
  // first row starts with the levels 0, 1, 2, 3, which give the byte 00011011. Twelve samples fill
  // 3 bytes at 2 bits and 6 at 4 bits, so no row needs padding. These two files also get an sBIT
  // chunk, which the check looks for.
  const CommandResult made = RunPython(dir + "/grey-bits.py", R"PY(
import sys, struct, zlib
import numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:9, 0:12]
Image.fromarray((x + y) % 3 == 0).save(d + "/grey1.png")
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xffffffff)
for bits in (2, 4):
    levels = (x * 5 + y * 3) % (1 << bits)
    rows = b""
    for r in levels:
        v = 0
        packed = bytearray()
        for i, s in enumerate(r):
            v = (v << bits) | int(s)
            if (i + 1) * bits % 8 == 0: packed.append(v); v = 0
        if len(r) * bits % 8: packed.append(v << (8 - len(r) * bits % 8))
        rows += b"\0" + bytes(packed)
    open(d + "/grey%d.png" % bits, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 12, 9, bits, 0, 0, 0, 0))
        + chunk(b"sBIT", bytes([bits])) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
)PY", {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  // White is the highest level at each of these depths (1, 3 and 15), so the overlay needs no
  // wider samples and a change of depth would be an error.
  for (int bits : {1, 2, 4}) {
    const std::string name = "grey" + std::to_string(bits) + ".png", out = dir + "/bits-out-" + name;
    SCOPED_TRACE(name);
    const CommandResult r = Maskkit({"run", "overlay", dir + "/" + name, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Bytes 24 and 25 of a PNG are its bit depth and colour type: 8 bytes of signature, 4 of
    // length, 4 of chunk name, then 4 each of width and height come before them. They are read raw
    // because Pillow hands out samples widened to 8 bits, where level 3 of a 2-bit file reads as
    // 255 and the depth can't be told.
    const CommandResult check = RunPython(dir + "/bitscheck.py", R"PY(
import sys
import numpy as np
from PIL import Image
inp, out, mark, bits = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
m = np.array(Image.open(mark)) == 255
a, b = np.array(Image.open(inp).convert("L")), np.array(Image.open(out).convert("L"))
raw = open(out, "rb").read()
bad = []
if raw[24] != bits or raw[25] != 0: bad.append("bit depth %d colour type %d" % (raw[24], raw[25]))
if b"sBIT" in open(inp, "rb").read() and b"sBIT" not in raw: bad.append("sBIT lost")
if not (a[~m] == b[~m]).all(): bad.append("samples outside the mark changed")
if not (b[m] == 255).all(): bad.append("marked samples not white")
print("ok" if not bad else "; ".join(bad))
)PY", {dir + "/" + name, out, dir + "/mark.png", std::to_string(bits)});
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

// An 8-bit grey or RGB PNG whose transparency is one colour (tRNS) comes back so, while that
// still says which pixels are clear; when the result's white is that colour it keeps an alpha
// plane instead (white pixels must not turn clear).
TEST_F(FileFidelityTest, ATransparentColourStaysOneWhileItCan) {
  // In keyed-grey.png the key 34 occurs at x = 2, y = 0, outside the mark, and white isn't the
  // key, so the key still works after the overlay. In keyed-white.png the key is 255, the very
  // value the overlay writes: kept as a key, it would turn the 16 marked pixels clear along with
  // the one at the top left corner.
  const CommandResult made = RunPython(dir + "/keyed.py", R"PY(
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:9, 0:12]
grey = ((x * 17 + y * 5) % 250).astype(np.uint8)
Image.fromarray(grey).save(d + "/keyed-grey.png", transparency=34)
Image.fromarray(np.stack([(x * 17) % 250, (y * 5) % 250, (x + y) % 250], -1).astype(np.uint8)).save(
    d + "/keyed-rgb.png", transparency=(17, 5, 1))
Image.fromarray(np.where(grey == 0, 255, grey).astype(np.uint8)).save(d + "/keyed-white.png", transparency=255)
)PY", {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  // The expected types are 0 for grey and 2 for RGB, both still with their key, and 4 for grey
  // with alpha, which the white key forces.
  struct Case {
    const char* name;
    int colourType;  // the output's
  } const cases[] = {{"keyed-grey.png", 0}, {"keyed-rgb.png", 2}, {"keyed-white.png", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/keyed-out-" + c.name;
    const CommandResult r = Maskkit({"run", "overlay", dir + "/" + c.name, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The alpha under the mark is compared with the input's, which catches white pixels turned
    // clear; the test for whiteness alone would miss them, as it looks just at pixels with some
    // alpha. The key itself is compared unless type 4 is wanted, where an alpha plane takes its
    // place.
    const CommandResult check = RunPython(dir + "/keyedcheck.py", R"PY(
import sys
import numpy as np
from PIL import Image
inp, out, mark, want = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
m = np.array(Image.open(mark)) == 255
a, b = np.array(Image.open(inp).convert("RGBA")), np.array(Image.open(out).convert("RGBA"))
raw = open(out, "rb").read()
bad = []
if raw[25] != want: bad.append("colour type %d" % raw[25])
if want != 4 and Image.open(inp).info.get("transparency") != Image.open(out).info.get("transparency"): bad.append("tRNS differs")
if not (a[~m] == b[~m]).all(): bad.append("pixels outside the mark changed")
if not (a[m][:, 3] == b[m][:, 3]).all(): bad.append("alpha under the mark changed")
if not (b[m][b[m][:, 3] > 0][:, :3] == 255).all(): bad.append("marked pixels not white")
print("ok" if not bad else "; ".join(bad))
)PY", {dir + "/" + c.name, out, dir + "/mark.png", std::to_string(c.colourType)});
    // The script joins its findings into one line, so a failure shows everything wrong with this
    // file at once, and the remaining files are still tried.
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

// Whether Debian's python3 can import every module named (a test whose making tool is absent is
// skipped).
bool PythonHas(const std::string& dir, const std::string& modules) {
  return RunPython(dir + "/has.py", "import " + modules + "\n", {}).status == 0;
}

// A 16-bit grey or RGB PNG whose transparency is one colour (tRNS, a 16-bit value) keeps that
// form, and its bKGD and sBIT, as the 8-bit one does (pypng's files); where the result's white is
// that colour, it keeps an alpha plane and says so. A palette PNG whose palette (with its tRNS)
// has no room for the result's colours is written as RGB with alpha, and says so.
TEST_F(FileFidelityTest, APngKeepsItsFormAtSixteenBitsOrSaysWhatChanged) {
  if (!PythonHas(dir, "png")) GTEST_SKIP() << "pypng (python3-png) is not installed";
  const CommandResult made = RunPython(dir + "/forms.py", R"PY(
import sys
import numpy as np, png
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:9, 0:12]
g = ((x * 3001 + y * 7919) % 60000).astype(np.uint16)
g[8, 11] = g[1, 1]  # two clear pixels, both outside the mark
png.Writer(12, 9, greyscale=True, bitdepth=16, transparent=int(g[1, 1]), background=(500,)).write(
    open(d + "/keyed16-grey.png", "wb"), g.tolist())
rgb = np.stack([g, (g * 3) % 60000, (g * 7) % 60000], -1)
png.Writer(12, 9, greyscale=False, bitdepth=16, transparent=tuple(int(v) for v in rgb[1, 1]), background=(1, 2, 3)).write(
    open(d + "/keyed16-rgb.png", "wb"), rgb.reshape(9, -1).tolist())
png.Writer(12, 9, greyscale=False, bitdepth=12, transparent=(5, 6, 7), background=(1, 2, 3)).write(
    open(d + "/keyed12-rgb.png", "wb"), (rgb >> 4).reshape(9, -1).tolist())  # with sBIT
png.Writer(12, 9, greyscale=True, bitdepth=16, transparent=65535, background=(7,)).write(
    open(d + "/keyed16-white.png", "wb"), g.tolist())  # the overlay's white is the clear colour
full = Image.fromarray(((x + y * 3) % 16).astype(np.uint8), "P")  # 16 colours in 4 bits, none white
full.putpalette([v for i in range(16) for v in (i * 15, 200 - i * 10, (i * 37) % 250)])
full.save(d + "/palfull-trns.png", bits=4, transparency=bytes([0, 128] + [255] * 14))
)PY", {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  const char* kCheckForm = R"PY(
import sys, struct
import numpy as np, png
from PIL import Image
inp, out, mark, want = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
m = np.array(Image.open(mark)) == 255
def chunks(p):
    d = open(p, "rb").read(); i = 8; res = []
    while i < len(d):
        n, = struct.unpack(">I", d[i:i + 4]); name = d[i + 4:i + 8].decode()
        if name not in ("IDAT", "IEND"): res.append((name, d[i + 8:i + 8 + n]))
        i += 12 + n
    return res
def rgba16(p):  # every pixel as 16-bit R, G, B, A (pypng applies tRNS and sBIT and expands the palette)
    w, h, rows, info = png.Reader(filename=p).asRGBA()
    top = 2 ** info["bitdepth"] - 1
    return (np.array(list(rows), np.uint32).reshape(h, w, 4) * 65535 // top).astype(np.uint16)
a, b = rgba16(inp), rgba16(out)
bad = []
if want == "same":
    if sorted(chunks(inp)) != sorted(chunks(out)): bad.append("chunks %r, out %r" % (chunks(inp), chunks(out)))
else:
    ihdr = dict(chunks(out))["IHDR"]
    if (ihdr[8], ihdr[9]) != tuple(int(v) for v in want.split(",")): bad.append("bit depth, colour type %r" % (tuple(ihdr[8:10]),))
    if any(n in ("tRNS", "bKGD", "sBIT") for n, _ in chunks(out)): bad.append("chunks of the samples' old form kept")
if not (a[~m] == b[~m]).all(): bad.append("pixels outside the mark changed")
if not (a[m][:, 3] == b[m][:, 3]).all(): bad.append("alpha under the mark changed")
if not (b[m][b[m][:, 3] > 0][:, :3] == 65535).all(): bad.append("marked pixels not white")
if (a[..., 3] == 0).sum() == 0 and ("keyed16-grey" in inp or "keyed16-rgb" in inp): bad.append("no clear pixel in the input")
print("ok" if not bad else "; ".join(bad))
)PY";
  struct Case {
    const char* name;
    const char* form;  // "same": every chunk (IHDR, tRNS, bKGD, sBIT) as it came (in any order
                       // before the data); else "bits,colour type" and none of the three
    const char* note;  // a note the run must print, or ""
  } const cases[] = {
      {"keyed16-grey.png", "same", ""},
      {"keyed16-rgb.png", "same", ""},
      {"keyed12-rgb.png", "same", ""},
      {"keyed16-white.png", "16,4", "transparent colour (tRNS) no longer says which pixels are clear"},
      {"palfull-trns.png", "8,6", "more colours than the input's palette of 16 holds; written as 8-bit RGB with alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/form-out-" + c.name;
    const CommandResult r = Maskkit({"run", "overlay", dir + "/" + c.name, out});
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.note) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("written as"), std::string::npos) << r.err;
    }
    const CommandResult check = RunPython(dir + "/formcheck.py", kCheckForm, {dir + "/" + c.name, out, dir + "/mark.png", c.form});
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

// A BigTIFF comes back as a BigTIFF (tifffile's), every page, its samples outside the mark as they
// were; a classic TIFF stays classic.
TEST_F(FileFidelityTest, ABigTiffStaysOne) {
  const CommandResult made = RunPython(dir + "/big.py", R"PY(
import sys
import numpy as np, tifffile
d = sys.argv[1]
y, x = np.mgrid[0:9, 0:12]
a = ((x * 37 + y * 101) % 250).astype(np.uint8)
with tifffile.TiffWriter(d + "/big.tif", bigtiff=True) as t:
    t.write(a, compression="zlib", tile=(16, 16))
    t.write(a // 2)
)PY", {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  const char* kBig = R"PY(
import sys
import numpy as np, tifffile
from PIL import Image
inp, out, mark = sys.argv[1], sys.argv[2], sys.argv[3]
m = np.array(Image.open(mark)) == 255
with tifffile.TiffFile(inp) as ta, tifffile.TiffFile(out) as tb:
    bad = [] if ta.is_bigtiff == tb.is_bigtiff else ["bigtiff %s, out %s" % (ta.is_bigtiff, tb.is_bigtiff)]
    if len(ta.pages) != len(tb.pages): bad.append("pages %d, out %d" % (len(ta.pages), len(tb.pages)))
    for n, (pa, pb) in enumerate(zip(ta.pages, tb.pages)):
        a, b = pa.asarray(), pb.asarray()
        if not (a[~m] == b[~m]).all() or not (b[m] == np.iinfo(b.dtype).max).all(): bad.append("page %d samples" % n)
        if pa.is_tiled != pb.is_tiled or pa.compression != pb.compression: bad.append("page %d layout" % n)
print("ok" if not bad else "; ".join(bad))
)PY";
  for (const char* name : {"big.tif", "grey16.tif"}) {
    SCOPED_TRACE(name);
    const std::string out = dir + "/big-out-" + name;
    const CommandResult r = Maskkit({"run", "overlay", dir + "/" + name, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const CommandResult check = RunPython(dir + "/bigcheck.py", kBig, {dir + "/" + name, out, dir + "/mark.png"});
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

// A pyramid's levels, whether it keeps them as sub-images of the full page (vips' --subifd: grey
// and deflate in 64-pixel tiles, RGB uncompressed in 32-pixel tiles) or as reduced-resolution pages
// (GDAL's overviews, gdaladdo), come back as many, as large and in the same layout (tiles,
// compression), made again from the filtered full page: where the mark reaches, each level pixel
// is the area average of the filtered page (within 1 of numpy's reduction), everywhere else it is
// exactly as it was; no note says a level is not written. The full page is filtered as any page.
// A cloud-optimised input (GDAL's COG, classic and BigTIFF) comes back cloud-optimised, as GDAL's
// own validator checks it, tile leaders and trailers included.
TEST_F(FileFidelityTest, APyramidsLevelsAreKeptAndMadeAgainWhereTheMarkReaches) {
  const bool haveVips = RunCommand("/usr/bin/vips", {"--version"}).status == 0;
  const bool haveGdal = RunCommand("/usr/bin/gdaladdo", {"--version"}).status == 0 &&
                        RunCommand("/usr/bin/gdal_translate", {"--version"}).status == 0;
  if (!haveVips && !haveGdal) GTEST_SKIP() << "neither vips (libvips-tools) nor GDAL (gdal-bin) is installed";
  const CommandResult made = RunPython(dir + "/pyramid.py", R"PY(
import subprocess, sys
import numpy as np
from PIL import Image
d, vips, gdal = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1"
y, x = np.mgrid[0:256, 0:256]
Image.fromarray(((x * 3 + y * 5) % 250).astype(np.uint8)).save(d + "/level0.png")
Image.fromarray(np.stack([(x * 7) % 256, (y * 3) % 256, (x + y) % 256], -1).astype(np.uint8)).save(d + "/level0rgb.png")
def run(*a): subprocess.run(a, check=True, capture_output=True)
if vips:
    run("/usr/bin/vips", "tiffsave", d + "/level0.png", d + "/subifd.tif", "--tile", "--tile-width", "64", "--tile-height", "64",
        "--pyramid", "--subifd", "--compression", "deflate")
    run("/usr/bin/vips", "tiffsave", d + "/level0rgb.png", d + "/subifd-rgb.tif", "--tile", "--tile-width", "32",
        "--tile-height", "32", "--pyramid", "--subifd", "--compression", "none")
if gdal:
    run("/usr/bin/gdal_translate", "-q", "-co", "TILED=YES", "-co", "BLOCKXSIZE=64", "-co", "BLOCKYSIZE=64", "-co",
        "COMPRESS=DEFLATE", d + "/level0.png", d + "/overviews.tif")
    run("/usr/bin/gdaladdo", "-q", "-r", "average", d + "/overviews.tif", "2", "4")
    y, x = np.mgrid[0:512, 0:512]
    Image.fromarray(((x * 5 + y * 3) % 240).astype(np.uint8)).save(d + "/big0.png")
    Image.fromarray(np.stack([(x * 7) % 256, (y * 3) % 256, (x + y) % 256], -1).astype(np.uint8)).save(d + "/big0rgb.png")
    cog = ["-q", "-of", "COG", "-co", "BLOCKSIZE=128", "-co", "OVERVIEW_RESAMPLING=AVERAGE"]
    run("/usr/bin/gdal_translate", *cog, "-co", "COMPRESS=DEFLATE", d + "/big0.png", d + "/cog.tif")
    run("/usr/bin/gdal_translate", *cog, "-co", "COMPRESS=NONE", "-co", "BIGTIFF=YES", d + "/big0rgb.png", d + "/cog-big-rgb.tif")
)PY", {dir, haveVips ? "1" : "0", haveGdal ? "1" : "0"});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* name;
    bool made;
    std::vector<std::string> notes;
    bool cloud;  // cloud-optimised (GDAL's COG): the output must pass GDAL's own validator
  } const cases[] = {
      {"subifd.tif", haveVips, {}, false},
      {"subifd-rgb.tif", haveVips, {}, false},
      {"overviews.tif", haveGdal, {}, false},
      {"cog.tif", haveGdal, {}, true},
      {"cog-big-rgb.tif", haveGdal, {}, true},
  };
  for (const auto& c : cases) {
    if (!c.made) continue;
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/pyr-out-" + c.name;
    const CommandResult r = Maskkit({"run", "overlay", dir + "/" + c.name, out});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& note : c.notes) EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    // The full-resolution page: the mark's block white, everything else as it was.
    const CommandResult check = RunPython(dir + "/pyrcheck.py", R"PY(
import sys
import numpy as np
from PIL import Image
a = np.array(Image.open(sys.argv[1])); b = np.array(Image.open(sys.argv[2]))
mk = np.array(Image.open(sys.argv[3])) == 255
m = np.zeros(a.shape, bool); m[:mk.shape[0], :mk.shape[1]] = mk if a.ndim == 2 else mk[..., None]
print("ok" if a.shape == b.shape and (a[~m] == b[~m]).all() and (b[m] == 255).all() else "the full page differs")
)PY", {dir + "/" + c.name, out, dir + "/mark.png"});
    EXPECT_EQ(check.out, "ok\n") << check.err;
    EXPECT_EQ(r.err.find("reduced-resolution copy"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not written"), std::string::npos) << r.err;
    // Every smaller level (pages, or the first page's sub-images) kept in its own layout, made
    // again from the filtered full page where the mark reaches, as it was everywhere else.
    const CommandResult levels = RunPython(dir + "/levelcheck.py", R"PY(
import sys
import numpy as np, tifffile
from PIL import Image
def subs(t): return list(t.pages[0].pages or [])
def levels(t): return [t.pages[0]] + subs(t) if subs(t) else list(t.pages)
def layout(p): return (p.shape, p.is_tiled, p.tilewidth, p.tilelength, p.compression, p.dtype)
with tifffile.TiffFile(sys.argv[1]) as a, tifffile.TiffFile(sys.argv[2]) as b:
    la, lb = levels(a), levels(b)
    shapes = [layout(p) for p in la], [layout(p) for p in lb]
    before = [p.asarray() for p in la]; after = [p.asarray() for p in lb]
    subifds = len(subs(a)), len(subs(b))
mk = np.array(Image.open(sys.argv[3])) == 255
def planes(v): return v if v.ndim == 3 else v[..., None]
full = planes(after[0]).astype(np.float64)
problems = []
if len(after) != len(before) or len(before) < 3: problems.append("levels %d, were %d" % (len(after), len(before)))
if subifds[0] != subifds[1]: problems.append("sub-images %d, were %d" % (subifds[1], subifds[0]))
if shapes[0] != shapes[1]: problems.append("layouts %s, were %s" % (shapes[1], shapes[0]))
for k in range(1, min(len(before), len(after))):
    h, w = before[k].shape[:2]; f = before[0].shape[0] // h
    if after[k].shape != before[k].shape: problems.append("level %d shape" % k); continue
    x, y = planes(after[k]).astype(np.float64), planes(before[k])
    reduced = full.reshape(h, f, w, f, -1).mean(axis=(1, 3))
    reach = (planes(before[0]) != planes(after[0])).reshape(h, f, w, f, -1).any(axis=(1, 3, 4))
    if not reach.any(): problems.append("level %d: the mark reaches none of it" % k)
    if (x[~reach] != y[~reach]).any(): problems.append("level %d changed where the mark does not reach" % k)
    if np.abs(x[reach] - reduced[reach]).max() > 1: problems.append("level %d differs from the reduction" % k)
print("ok" if not problems else "; ".join(problems))
)PY", {dir + "/" + c.name, out, dir + "/mark.png"});
    EXPECT_EQ(levels.out, "ok\n") << levels.err;
    // A cloud-optimised input comes back cloud-optimised (its structural text, directories first,
    // smallest level's tiles first, each tile's size leader and trailer); any other does not
    // claim to be.
    const CommandResult cloud = RunPython(dir + "/cogcheck.py", R"PY(
import sys
from osgeo_utils.samples.validate_cloud_optimized_geotiff import validate
result = validate(sys.argv[1], full_check=True)  # (warnings, errors, details), older: (errors, details)
errors = result[1] if len(result) == 3 else result[0]
with open(sys.argv[1], "rb") as f: head = f.read(64)
claims = b"GDAL_STRUCTURAL_METADATA_SIZE=" in head
if sys.argv[2] == "1": print("ok" if not errors and claims else "not cloud-optimised: %s" % errors)
else: print("ok" if not claims else "claims a cloud-optimised layout")
)PY", {out, c.cloud ? "1" : "0"});
    EXPECT_EQ(cloud.out, "ok\n") << cloud.err;
  }
}

// The ends of every colour model, exactly, through the whole program: white is no ink in a CMYK
// file (0 0 0 0) and Lab white L 100 with a = b = 0; the black a binary result writes is black
// ink alone (0 0 0 100 %) or L 0 with a = b = 0; 16-bit samples near white (65278, 65343 ...) and
// white paper outside the mark come back untouched by overlay, while they count as white for
// or, and and equivalence. Files of five kinds of pixel (kind (x + 2y) mod 5, each inside and
// outside the mark) made by tifffile, at 8 and 16 bits, CMYK, CIE and ICC Lab, RGB and grey;
// and ImageMagick's CMYK wizard, whose every written pixel must be an exact end or as it was.
TEST_F(FileFidelityTest, TheEndsOfEveryColourModelAreExact) {
  const char* kMakeEnds = R"PY(
import subprocess, sys
import numpy as np, tifffile
d = sys.argv[1]
W, H = 12, 9
y, x = np.mgrid[0:H, 0:W]
# name: (dtype, photometric, kinds as file samples)
FILES = {
    "ends-cmyk8.tif": (np.uint8, "separated", [(0, 0, 0, 0), (0, 0, 0, 255), (55, 155, 205, 75), (0, 0, 0, 1), (255, 255, 255, 255)]),
    "ends-cmyk16.tif": (np.uint16, "separated", [(0, 0, 0, 0), (0, 0, 0, 65535), (14000, 32000, 40000, 6000), (0, 0, 0, 64), (65535,) * 4]),
    "ends-cielab8.tif": (np.uint8, "cielab", [(255, 0, 0), (0, 0, 0), (120, 40, 196), (254, 0, 0), (255, 20, 0)]),
    "ends-icclab8.tif": (np.uint8, 9, [(255, 128, 128), (0, 128, 128), (120, 168, 68), (254, 128, 128), (255, 148, 128)]),
    "ends-cielab16.tif": (np.uint16, "cielab", [(65535, 0, 0), (0, 0, 0), (30000, 10000, 50000), (65400, 0, 0), (65535, 7232, 0)]),
    "ends-icclab16.tif": (np.uint16, 9, [(65535, 32768, 32768), (0, 32768, 32768), (30000, 42768, 17232), (65400, 32768, 32768), (65535, 40000, 32768)]),
    "ends-rgb16.tif": (np.uint16, "rgb", [(65535, 65535, 65535), (0, 0, 0), (30000, 20000, 10000), (65535, 65278, 65535), (65400, 65400, 65400)]),
    "ends-grey16.tif": (np.uint16, "minisblack", [(65535,), (0,), (30000,), (65343,), (65534,)]),
}
for name, (dtype, photometric, kinds) in FILES.items():
    a = np.array(kinds, dtype)[(x + 2 * y) % 5]
    if a.shape[-1] == 1: a = a[..., 0]
    tifffile.imwrite(d + "/" + name, a, photometric=photometric)
for bits in (8, 16):
    subprocess.run(["/usr/bin/convert", "wizard:", "-resize", "12x9!", "-colorspace", "CMYK", "-depth", str(bits),
                    "-compress", "none", d + "/ends-magick%d.tif" % bits], check=True)
)PY";
  const CommandResult made = RunPython(dir + "/ends.py", kMakeEnds, {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  // OP FILE...: checks out-OP-FILE against FILE under the mark; prints "ok" or what differs.
  const char* kCheckEnds = R"PY(
import sys
import numpy as np, tifffile
d, op, names = sys.argv[1], sys.argv[2], sys.argv[3:]
mark = np.zeros((9, 12), bool); mark[2:6, 3:7] = True  # the stored mark.png
# Per file: white and black ends (file samples), and per kind: counts as white for the rules,
# reads as full white, reads as black (a result the pixel already has leaves it as it was).
MODELS = {
    "ends-cmyk8.tif": ((0, 0, 0, 0), (0, 0, 0, 255), [(1, 1, 0), (0, 0, 1), (0, 0, 0), (0, 0, 0), (0, 0, 1)]),
    "ends-cmyk16.tif": ((0, 0, 0, 0), (0, 0, 0, 65535), [(1, 1, 0), (0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 0, 1)]),
    "ends-cielab8.tif": ((255, 0, 0), (0, 0, 0), [(1, 1, 0), (0, 0, 1), (0, 0, 0), (0, 0, 0), (0, 0, 0)]),
    "ends-icclab8.tif": ((255, 128, 128), (0, 128, 128), [(1, 1, 0), (0, 0, 1), (0, 0, 0), (0, 0, 0), (0, 0, 0)]),
    "ends-cielab16.tif": ((65535, 0, 0), (0, 0, 0), [(1, 1, 0), (0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 0, 0)]),
    "ends-icclab16.tif": ((65535, 32768, 32768), (0, 32768, 32768), [(1, 1, 0), (0, 0, 1), (0, 0, 0), (1, 0, 0), (0, 0, 0)]),
    "ends-rgb16.tif": ((65535,) * 3, (0,) * 3, [(1, 1, 0), (0, 0, 1), (0, 0, 0), (1, 0, 0), (1, 0, 0)]),
    "ends-grey16.tif": ((65535,), (0,), [(1, 1, 0), (0, 0, 1), (0, 0, 0), (1, 0, 0), (1, 0, 0)]),
}
RULES = {"overlay": lambda i, m: "white" if m else "kept", "or": lambda i, m: "white" if i or m else "black",
         "and": lambda i, m: "white" if i and m else "black", "equivalence": lambda i, m: "white" if i == m else "black"}
bad = []
for name in names:
    a = tifffile.imread(d + "/" + name); b = tifffile.imread(d + "/out-" + op + "-" + name)
    if a.ndim == 2: a, b = a[..., None], b[..., None]
    if a.shape != b.shape or a.dtype != b.dtype: bad.append("%s: %s %s, out %s %s" % (name, a.shape, a.dtype, b.shape, b.dtype)); continue
    top = np.iinfo(a.dtype).max
    for yy in range(9):
        for xx in range(12):
            got, was = tuple(int(v) for v in b[yy, xx]), tuple(int(v) for v in a[yy, xx])
            if name in MODELS:
                white, black, kinds = MODELS[name]
                counts, reads_white, reads_black = kinds[(xx + 2 * yy) % 5]
                r = RULES[op](counts, mark[yy, xx])
                kept = r == "kept" or (r == "white" and reads_white) or (r == "black" and reads_black)
                want = [was] if kept else [white if r == "white" else black]
            else:  # ImageMagick's wizard: an exact end, or as it was (full black ink reads black)
                paper, ink, m = (0, 0, 0, 0), (0, 0, 0, top), mark[yy, xx]
                black = [ink, was] if was[3] == top else [ink]
                if op == "overlay": want = [paper] if m else [was]
                elif was == paper: want = [paper] if RULES[op](True, m) == "white" else [ink]
                elif op == "or" and m: want = [paper]
                elif op == "and" and not m: want = black
                else: want = [paper] + black
            if got not in want: bad.append("%s %s (%d,%d): %s, want %s (was %s)" % (op, name, xx, yy, got, " or ".join(map(str, want)), was))
    if name.startswith("ends-magick") and not ((a == 0).all(-1) & ~mark).any():
        bad.append("%s: no white paper outside the mark" % name)
print("ok" if not bad else "\n".join(bad[:8]))
)PY";
  const std::vector<std::string> files = {"ends-cmyk8.tif",  "ends-cmyk16.tif",  "ends-cielab8.tif", "ends-icclab8.tif",
                                          "ends-cielab16.tif", "ends-icclab16.tif", "ends-rgb16.tif",  "ends-grey16.tif",
                                          "ends-magick8.tif", "ends-magick16.tif"};
  for (const char* op : {"overlay", "or", "and", "equivalence"}) {
    SCOPED_TRACE(op);
    for (const auto& f : files) {
      const CommandResult r = Maskkit({"run", "-q", op, dir + "/" + f, dir + "/out-" + op + "-" + f});
      ASSERT_EQ(r.status, 0) << f << ": " << r.err;
    }
    std::vector<std::string> args{dir, op};
    args.insert(args.end(), files.begin(), files.end());
    const CommandResult check = RunPython(dir + "/check-ends.py", kCheckEnds, args);
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
}

}  // namespace

#endif  // MASKKIT_PROGRAM
