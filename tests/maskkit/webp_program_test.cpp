// WebP files through the whole host program, made at test time by libwebp's own tools (cwebp,
// webpmux, img2webp) and read back by dwebp: a lossless file comes back lossless with every
// sample outside the mark exact (alpha, and the colour under a transparent pixel, included), a
// lossy one lossy with a note naming its quality, the ICC, EXIF and XMP chunks as they were, and
// an animated file is refused in one line. A missing tool skips the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

const char kMake[] = R"PY(
import shutil, subprocess, sys
d = sys.argv[1]
for tool in ("cwebp", "dwebp", "webpmux", "img2webp"):
    if not shutil.which(tool): print("skip: no " + tool); sys.exit(0)
import numpy as np
from PIL import Image
def run(*a): subprocess.run(a, check=True, capture_output=True)
y, x = np.mgrid[0:96, 0:128]
rgb = np.stack([(x * 2 + y) % 256, (x * 7) % 256, (y * 5 + x) % 256], -1).astype(np.uint8)
rgba = np.dstack([rgb, ((x + y) * 3 % 256).astype(np.uint8)]); rgba[::5, ::3, 3] = 0
Image.fromarray(rgb).save(d + "/rgb.png"); Image.fromarray(rgba, "RGBA").save(d + "/rgba.png")
Image.fromarray(np.where((x >= 20) & (x < 50) & (y >= 10) & (y < 40), 255, 0).astype(np.uint8)).save(d + "/mark.png")
run("cwebp", "-quiet", "-lossless", "-exact", d + "/rgba.png", "-o", d + "/plain-alpha.webp")
run("cwebp", "-quiet", "-q", "70", d + "/rgb.png", "-o", d + "/plain-lossy.webp")
open(d + "/icc.bin", "wb").write(bytes(range(256)) * 3)
open(d + "/exif.bin", "wb").write(b"Exif\0\0MM\0*\0\0\0\x08\0\0")
open(d + "/xmp.bin", "wb").write(b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")
for kind in ("alpha", "lossy"):
    run("webpmux", "-set", "icc", d + "/icc.bin", d + "/plain-" + kind + ".webp", "-o", d + "/t1.webp")
    run("webpmux", "-set", "exif", d + "/exif.bin", d + "/t1.webp", "-o", d + "/t2.webp")
    run("webpmux", "-set", "xmp", d + "/xmp.bin", d + "/t2.webp", "-o", d + "/" + kind + ".webp")
run("img2webp", "-lossless", d + "/rgb.png", d + "/rgba.png", "-o", d + "/anim.webp")
print("ok")
)PY";

// IN OUT KIND: the chunks (ICCP, EXIF, XMP) the same, the image chunk of KIND (VP8L lossless,
// VP8 lossy); lossless: every sample outside the mark exact, the mark white with alpha kept;
// lossy: near the input outside the mark. Prints "ok" or what differs.
const char kCheck[] = R"PY(
import subprocess, sys
import numpy as np
inp, out, kind = sys.argv[1:4]
def chunks(p):
    b = open(p, "rb").read(); i = 12; c = {}
    while i + 8 <= len(b):
        n = int.from_bytes(b[i + 4:i + 8], "little"); c[b[i:i + 4]] = b[i + 8:i + 8 + n]; i += 8 + n + (n & 1)
    return c
def decode(p):
    r = subprocess.run(["dwebp", p, "-pam", "-o", "-"], capture_output=True, check=True).stdout
    head = r.split(b"ENDHDR\n")[0].decode().split("\n"); body = r[len(r.split(b"ENDHDR\n")[0]) + 7:]
    f = dict(l.split(" ", 1) for l in head[1:] if " " in l)
    return np.frombuffer(body, np.uint8).reshape(int(f["HEIGHT"]), int(f["WIDTH"]), int(f["DEPTH"])).astype(int)
bad = []
a, b = chunks(inp), chunks(out)
for k in (b"ICCP", b"EXIF", b"XMP "):
    if a.get(k) != b.get(k): bad.append("chunk %s: %r, out %r" % (k, a.get(k, b"")[:20], b.get(k, b"")[:20]))
image = b"VP8L" if kind == "lossless" else b"VP8 "
if image not in b: bad.append("no %s chunk in the output: %s" % (image, list(b)))
p, q = decode(inp), decode(out)
y, x = np.mgrid[0:p.shape[0], 0:p.shape[1]]
mark = (x >= 20) & (x < 50) & (y >= 10) & (y < 40)
if kind == "lossless":
    if (p[~mark] != q[~mark]).any(): bad.append("a sample outside the mark changed")
    opaque = mark & (p[..., 3] != 0)
    if not (q[opaque][:, :3] == 255).all(): bad.append("the mark is not white")
    if (q[..., 3] != p[..., 3]).any(): bad.append("alpha changed")
else:
    if np.abs(p[~mark] - q[~mark]).mean() > 6: bad.append("lossy output far from the input")
print("ok" if not bad else "\n".join(bad))
)PY";

class WebpProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("webp");
    prefs = dir + "/prefs";
    const CommandResult made = RunPython(dir + "/make.py", kMake, {dir});
    ASSERT_EQ(made.status, 0) << made.err;
    if (made.out.rfind("skip", 0) == 0) GTEST_SKIP() << made.out;
    const CommandResult stored = Maskkit({"run", "store", dir + "/mark.png"});
    ASSERT_EQ(stored.status, 0) << stored.err;
  }
  void TearDown() override { RemoveTree(dir); }
  CommandResult Maskkit(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--prefs", prefs});
    return RunCommand(MASKKIT_PROGRAM, args);
  }
  std::string P(const std::string& name) { return dir + "/" + name; }
  std::string dir, prefs;
};

TEST_F(WebpProgramTest, LosslessComesBackExactLossyAtAQualityChunksKept) {
  const struct {
    std::vector<std::string> options;
    const char* file;
    const char* kind;
    const char* note;  // a note the run must print, or ""
  } cases[] = {
      {{}, "alpha.webp", "lossless", ""},
      {{}, "lossy.webp", "lossy", "written lossy at quality 90 (as its input was lossy"},
      {{"--quality", "60"}, "lossy.webp", "lossy", "written lossy at quality 60 (as asked)"},
      {{"--quality", "60"}, "alpha.webp", "lossy", "written lossy at quality 60 (as asked)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.kind);
    const std::string out = P("out" + std::to_string(n++) + ".webp");
    std::vector<std::string> args{"run"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"overlay", P(c.file), out});
    const CommandResult r = Maskkit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.note) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("lossy"), std::string::npos) << r.err;
    }
    const CommandResult check = RunPython(P("check.py"), kCheck, {P(c.file), out, c.kind});
    EXPECT_EQ(check.out, "ok\n") << check.err;
  }
  // Without an OUTPUT the result is a WebP beside the input; a PNG page goes to WebP lossless.
  ASSERT_EQ(Maskkit({"run", "overlay", P("alpha.webp")}).status, 0);
  EXPECT_TRUE(FileExists(P("alpha-overlay.webp")));
  const CommandResult fromPng = Maskkit({"run", "overlay", P("rgba.png"), P("from-png.webp")});
  ASSERT_EQ(fromPng.status, 0) << fromPng.err;
  EXPECT_EQ(fromPng.err.find("lossy"), std::string::npos) << fromPng.err;
}

TEST_F(WebpProgramTest, AnAnimatedFileIsRefusedInOneLine) {
  const CommandResult r = Maskkit({"run", "overlay", P("anim.webp"), P("anim-out.webp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("anim.webp: an animated WebP is not supported"), std::string::npos) << r.err;
  EXPECT_EQ(LineCount(r.err), 1) << r.err;
  EXPECT_FALSE(FileExists(P("anim-out.webp")));
}

}  // namespace

#endif  // MASKKIT_PROGRAM
