// The host program as a user runs it: store then overlay on real files, other filters of the
// family, the mask and rectangle options, the prefs and second commands, cancel with SIGINT,
// and the failures a user meets, each a clear one-line message with the right exit status and
// nothing written. Outputs are read back with Pillow (Debian's python3), an independent reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "entry/members.h"
#include "imagefile/image_file.h"
#include "program_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

struct Result {
  int status;       // exit status, or 128 + signal
  std::string err;  // standard error
  std::string out;  // standard output
};

// Runs the program with arguments; when interruptAtProgress, sends SIGINT as soon as the
// progress bar first appears on standard error.
Result RunProgram(const std::vector<std::string>& args, bool interruptAtProgress = false) {
  ProgramRun run;
  run.args = args;
  if (interruptAtProgress) run.interruptAt = "[";
  const ProgramResult r = RunMaskkit(run);
  return {r.status, r.err, r.out};
}

// Runs Debian's python3 with Pillow; returns its standard output ("ERROR..." on failure).
std::string Python(const std::string& code) {
  const std::string cmd = "/usr/bin/python3 -c '" + code + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "ERROR";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : "ERROR " + out;
}

int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("program");
    prefs = dir + "/prefs";
    // A grey picture, a binary mark of the same size, an RGB and an RGBA picture, a mask.
    const std::string made = Python(
        "from PIL import Image\n"
        "d=\"" + dir + "\"\n"
        "W,H=37,23\n"
        "g=Image.new(\"L\",(W,H)); g.putdata([(x*7+y*3)%256 for y in range(H) for x in range(W)]); g.save(d+\"/grey.png\")\n"
        "m=Image.new(\"L\",(W,H)); m.putdata([255 if (x//4+y//3)%3==0 else 0 for y in range(H) for x in range(W)]); m.save(d+\"/mark.png\")\n"
        "c=Image.new(\"RGB\",(W,H)); c.putdata([((x*5)%256,(y*11)%256,(x+y)%256) for y in range(H) for x in range(W)]); c.save(d+\"/rgb.tif\")\n"
        "s=Image.new(\"L\",(W,H)); s.putdata([255 if x<W//2 else 0 for y in range(H) for x in range(W)]); s.save(d+\"/select.png\")\n");
    ASSERT_EQ(made, "");
  }
  void TearDown() override { RemoveTree(dir); }
  std::string P(const char* name) const { return dir + "/" + name; }
  Result Maskkit(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--prefs", prefs});
    return RunProgram(args);
  }
  // The pixels of an image file as Pillow reads them, one value per line.
  std::string Pixels(const std::string& path) {
    return Python("from PIL import Image\nfor p in Image.open(\"" + path + "\").getdata(): print(p)\n");
  }
  std::string dir, prefs;
};

// The output named beside the input keeps a double ending whole (an OME-TIFF stays one:
// scan.ome.tif -> scan-overlay.ome.tif, in any case), alone and in a batch's folder; a dot inside
// the name is no ending.
TEST_F(ProgramTest, TheDefaultOutputNameKeepsADoubleEndingWhole) {
  Result r = Maskkit({"run", "store", P("mark.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    const char* input;
    const char* output;
  } const cases[] = {{"scan.ome.tif", "scan-overlay.ome.tif"}, {"scan2.OME.TIFF", "scan2-overlay.OME.TIFF"},
                     {"v1.2.tif", "v1.2-overlay.tif"},        {"plain.tif", "plain-overlay.tif"},
                     {"x.home.tif", "x.home-overlay.tif"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ASSERT_EQ(Python("import shutil; shutil.copy(\"" + P("rgb.tif") + "\", \"" + P(c.input) + "\")"), "");
    r = Maskkit({"run", "overlay", P(c.input)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(P(c.output))) << r.err;
  }
  r = Maskkit({"run", "overlay", P("scan.ome.tif"), P("plain.tif"), "--out-dir", P("many")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(FileExists(P("many/scan-overlay.ome.tif"))) << r.err;
  EXPECT_TRUE(FileExists(P("many/plain-overlay.tif"))) << r.err;
}

TEST_F(ProgramTest, StoreThenOverlayOnGreyAndRGB) {
  Result r = Maskkit({"run", "store", P("mark.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("stored"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(P("mark-store.png")));  // store changes no image and writes none

  r = Maskkit({"run", "overlay", P("grey.png"), P("grey-out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expectGrey = Python(
      "from PIL import Image\n"
      "g=list(Image.open(\"" + P("grey.png") + "\").getdata()); m=list(Image.open(\"" + P("mark.png") + "\").getdata())\n"
      "for a,b in zip(g,m): print(255 if b==255 else a)\n");
  EXPECT_EQ(Pixels(P("grey-out.png")), expectGrey);

  r = Maskkit({"run", "overlay", P("rgb.tif")});  // default output name beside the input
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(FileExists(P("rgb-overlay.tif")));
  const std::string expectRGB = Python(
      "from PIL import Image\n"
      "g=list(Image.open(\"" + P("rgb.tif") + "\").getdata()); m=list(Image.open(\"" + P("mark.png") + "\").getdata())\n"
      "for a,b in zip(g,m): print((255,255,255) if b==255 else a)\n");
  EXPECT_EQ(Pixels(P("rgb-overlay.tif")), expectRGB);

  // The other members of the family on the grey picture, against their rules.
  struct Member {
    const char* name;
    const char* rule;  // python expression of a (picture) and b (mark)
  };
  const Member members[] = {
      {"or", "255 if (a==255 or b==255) else 0"},
      {"and", "255 if (a==255 and b==255) else 0"},
      {"equivalence", "255 if (a==255)==(b==255) else 0"},
  };
  for (const auto& m : members) {
    SCOPED_TRACE(m.name);
    const std::string out = P((std::string(m.name) + ".png").c_str());
    r = Maskkit({"run", "-q", m.name, P("grey.png"), out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expect = Python(
        "from PIL import Image\n"
        "g=list(Image.open(\"" + P("grey.png") + "\").getdata()); m=list(Image.open(\"" + P("mark.png") + "\").getdata())\n"
        "for a,b in zip(g,m): print(" + m.rule + ")\n");
    EXPECT_EQ(Pixels(out), expect);
  }
}

// 16-bit, CMYK and RGBA files through the whole program, each output read back by Pillow.
TEST_F(ProgramTest, SixteenBitCMYKAndAlphaFiles) {
  const std::string made = Python(
      "from PIL import Image\n"
      "d=\"" + dir + "\"\n"
      "W,H=37,23\n"
      // 16-bit grey: values that the filter interface's 0..32768 range holds exactly.
      "w=Image.new(\"I;16\",(W,H)); w.putdata([((x*881+y*97)%32769*65535+16384)//32768 for y in range(H) for x in range(W)]); w.save(d+\"/g16.tif\")\n"
      "c=Image.new(\"CMYK\",(W,H)); c.putdata([((x*7)%256,(y*13)%256,(x*y)%256,(x+2*y)%256) for y in range(H) for x in range(W)]); c.save(d+\"/cmyk.tif\")\n"
      "a=Image.new(\"RGBA\",(W,H)); a.putdata([((x*5)%256,(y*9)%256,77,0 if (x+y)%5==0 else 255) for y in range(H) for x in range(W)]); a.save(d+\"/rgba.png\")\n");
  ASSERT_EQ(made, "");
  ASSERT_EQ(Maskkit({"run", "store", P("mark.png")}).status, 0);
  const std::string load =
      "from PIL import Image\n"
      "m=list(Image.open(\"" + P("mark.png") + "\").getdata())\n";

  Result r = Maskkit({"run", "overlay", P("g16.tif"), P("g16-out.tif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Pixels(P("g16-out.tif")),
            Python(load + "g=list(Image.open(\"" + P("g16.tif") + "\").getdata())\n"
                          // Only the mark sets: a sample that counts as set for OR (32672 and
                          // above, in the file 65343 and above) keeps its value outside it.
                          "for a,b in zip(g,m): print(65535 if b==255 else a)\n"));

  // CMYK goes to RGB through the fixed conversion, on the interface's inverted samples (255 -
  // ink); the marked pixels become white in RGB, which goes back as white paper, no ink (0, 0,
  // 0, 0); every pixel the overlay leaves alone (one already white in RGB) comes back with its
  // own samples.
  r = Maskkit({"run", "overlay", P("cmyk.tif"), P("cmyk-out.tif")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string model =
      "import struct\n"
      "def f(x): return struct.unpack(\"f\", struct.pack(\"f\", x))[0]\n"
      "def cl(v): return 0 if v<0 else (255 if v>255 else int(v))\n"
      "def torgb(C,M,Y,K):\n"
      "  fr=lambda s: f((255.0-s)*0.00392156862745098)\n"
      "  kf=f((255.0-K)*0.00392156862745098+0.0001); d=f(1-kf)\n"
      "  def cov(i):\n"
      "    v=f(f(i*d)+kf); return 255.0 if v>=1.0 else f(v*255.0)\n"
      "  red=f(255-cov(fr(C))); green=f(255-cov(fr(M))); blue=f(255-cov(fr(Y)))\n"
      "  r1=f(red*1.15); b1=f(blue*0.85); avg=f(f(f(green+r1)+b1)*f(0.33333334))\n"
      "  return (cl(f(r1*0.8+avg*0.2)), cl(f(green*0.6+avg*0.4)), cl(f(b1*0.8+avg*0.2)))\n";
  EXPECT_EQ(Pixels(P("cmyk-out.tif")),
            Python(load + model + "g=list(Image.open(\"" + P("cmyk.tif") + "\").getdata())\n"
                                  "inv=lambda p: tuple(255-v for v in p)\n"
                                  "for a,b in zip(g,m): print((0,0,0,0) if b==255 and torgb(*inv(a))!=(255,255,255) else a)\n"));

  // RGBA: the alpha plane comes back unchanged; opaque pixels follow the overlay; transparent
  // ones (white for the operation) keep their colour, in the mark too.
  r = Maskkit({"run", "overlay", P("rgba.png"), P("rgba-out.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Python(load + "o=list(Image.open(\"" + P("rgba-out.png") + "\").getdata())\n"
                          "g=list(Image.open(\"" + P("rgba.png") + "\").getdata())\n"
                          "bad=[i for i,(p,q,b) in enumerate(zip(o,g,m)) if p!=((255,255,255,255) if q[3]==255 and b==255 else q)]\n"
                          "print(Image.open(\"" + P("rgba-out.png") + "\").mode, bad[:5])\n"),
            "RGBA []\n");
}

TEST_F(ProgramTest, TheMaskAndTheRectangleChangeOnlyTheirPixels) {
  ASSERT_EQ(Maskkit({"run", "store", P("mark.png")}).status, 0);
  Result r = Maskkit({"run", "--mask", P("select.png"), "overlay", P("grey.png"), P("masked.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expectMasked = Python(
      "from PIL import Image\n"
      "g=list(Image.open(\"" + P("grey.png") + "\").getdata()); m=list(Image.open(\"" + P("mark.png") + "\").getdata())\n"
      "for i,(a,b) in enumerate(zip(g,m)): print(255 if (b==255 and i%37<18) else a)\n");
  EXPECT_EQ(Pixels(P("masked.png")), expectMasked);

  // The filter rectangle is the image the filter sees: the second image lies at its corner.
  r = Maskkit({"run", "--rect", "5,4,10,6", "overlay", P("grey.png"), P("rect.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expectRect = Python(
      "from PIL import Image\n"
      "g=list(Image.open(\"" + P("grey.png") + "\").getdata()); m=list(Image.open(\"" + P("mark.png") + "\").getdata())\n"
      "for i,a in enumerate(g):\n"
      "  x,y=i%37,i//37\n"
      "  inside=5<=x<15 and 4<=y<10\n"
      "  print(255 if (inside and m[(y-4)*37+x-5]==255) else a)\n");
  EXPECT_EQ(Pixels(P("rect.png")), expectRect);
}

TEST_F(ProgramTest, FailuresSayWhyAndWriteNothing) {
  // No second image stored yet.
  Result r = Maskkit({"run", "overlay", P("grey.png"), P("out.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no second image is stored; run the store filter first"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_FALSE(FileExists(P("out.png")));

  ASSERT_EQ(Maskkit({"run", "store", P("mark.png")}).status, 0);
  auto bytes = ReadFileBytes(P("grey.png"));
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(WriteFileBytes(P("cut.png"), bytes));
  ASSERT_TRUE(WriteFileBytes(P("notes.txt"), {'h', 'i', '\n'}));
  ImageFile floatCMYK;  // a kind of image no filter of the family accepts
  floatCMYK.width = 4;
  floatCMYK.height = 2;
  floatCMYK.mode = kImageCMYK;
  floatCMYK.bits = 32;
  floatCMYK.colourPlanes = 4;
  floatCMYK.pixels.assign(floatCMYK.RowBytes() * 2, 0);
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("cmyk32.tif"), floatCMYK, &why)) << why;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"truncated input", {"run", "overlay", P("cut.png"), P("out.png")}, 1, "cut.png"},
      {"not an image", {"run", "overlay", P("notes.txt"), P("out.png")}, 1, "not a TIFF, PNG, JPEG or WebP file"},
      {"missing input", {"run", "overlay", P("none.png"), P("out.png")}, 1, "No such file"},
      {"unknown output type", {"run", "overlay", P("grey.png"), P("out.bmp")}, 2, "unknown output type"},
      {"missing plug-in", {"run", "blur", P("grey.png"), P("out.png")}, 2, "no plug-in 'blur' found (see"},
      {"misspelled plug-in", {"run", "ovrelay", P("grey.png"), P("out.png")}, 2, "did you mean 'overlay'?"},
      {"misspelled plug-in", {"run", "equivalense", P("grey.png"), P("out.png")}, 2, "did you mean 'equivalence'?"},
      {"folder as input", {"run", "overlay", dir, P("out.png")}, 1, "is a folder, not an image file"},
      {"unsupported kind of image", {"run", "overlay", P("cmyk32.tif"), P("out.png")}, 1, "CMYK, 32-bit float images are not supported"},
      {"mask of another size", {"run", "-m", P("rgb.tif"), "overlay", P("grey.png"), P("out.png")}, 1, "mask"},
      {"bad rectangle", {"run", "-r", "1,2,3", "overlay", P("grey.png"), P("out.png")}, 2, "bad rectangle"},
      {"rectangle past the edge", {"run", "-r", "30,0,10,5", "overlay", P("grey.png"), P("out.png")}, 2, "the rectangle 30,0,10,5 extends past"},
      {"rectangle outside", {"run", "-r", "3000,0,10,5", "overlay", P("grey.png"), P("out.png")}, 2, "lies outside"},
      {"empty preferences folder", {"run", "overlay", P("grey.png"), P("out.png"), "--prefs", ""}, 2, "--prefs needs a folder"},
      {"empty preferences folder", {"second", "--prefs", ""}, 2, "--prefs needs a folder"},
      {"missing arguments", {"run", "overlay"}, 2, "needs a PLUGIN and an INPUT"},
      {"unknown command", {"frobnicate"}, 2, "unknown command"},
      {"unknown option", {"run", "--sparkle", "overlay", P("grey.png")}, 2, "unknown option"},
      {"compression for a store", {"run", "--compress", "lzw", "store", P("grey.png")}, 2, "--compress does not apply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    r = c.args[0] == "run" ? Maskkit(args) : RunProgram(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_LE(Lines(r.err), 2) << r.err;  // the message, and for usage errors where to find help
    EXPECT_FALSE(FileExists(P("out.png")));
    EXPECT_FALSE(FileExists(P("out.bmp")));
  }
  // An existing output is kept unless --force.
  ASSERT_TRUE(WriteFileBytes(P("keep.png"), {1, 2, 3}));
  r = Maskkit({"run", "overlay", P("grey.png"), P("keep.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFileBytes(P("keep.png")), (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(ProgramTest, CtrlCCancelsWithNoOutput) {
  // A picture large enough that the run is still going when the signal arrives.
  ImageFile big;
  big.width = 8000;
  big.height = 3000;
  big.pixels.assign(size_t(big.width) * big.height, 100);
  std::string why;
  ASSERT_TRUE(WriteImageFile(P("big.tif"), big, &why)) << why;
  ImageFile mark = big;
  ASSERT_TRUE(WriteImageFile(P("bigmark.tif"), mark, &why)) << why;
  ASSERT_EQ(Maskkit({"run", "store", P("bigmark.tif")}).status, 0);
  const auto before = ReadFileBytes(P("big.tif"));
  Result r = RunProgram({"run", "--prefs", prefs, "--progress", "overlay", P("big.tif"), P("big-out.tif")}, true);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("cancelled"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(P("big-out.tif")));
  EXPECT_EQ(ReadFileBytes(P("big.tif")), before);
}

TEST_F(ProgramTest, PrefsSecondListHelpAndVersion) {
  Result r = Maskkit({"prefs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("calibration unit    6 (inch)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("text log            none"), std::string::npos) << r.out;
  r = Maskkit({"prefs", "--set-log", P("runs.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(P("runs.txt")), std::string::npos) << r.out;
  // The preference file holds the toolkit's colon path in string record 2.
  const auto file = ReadFileBytes(prefs + "/VELKpref");
  ASSERT_EQ(file.size(), 53248u);
  std::string colon = "Root" + P("runs.txt");
  for (char& c : colon)
    if (c == '/') c = ':';
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + 1024 + 2 * 1024), colon);
  r = Maskkit({"prefs", "--clear-log"});
  EXPECT_NE(r.out.find("text log            none"), std::string::npos) << r.out;

  r = Maskkit({"second"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("no second image is stored"), std::string::npos) << r.out;
  ASSERT_EQ(Maskkit({"run", "store", P("mark.png")}).status, 0);
  r = Maskkit({"second", "--export", P("exported.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("37x23, 1 channel"), std::string::npos) << r.out;
  EXPECT_EQ(Pixels(P("exported.png")), Pixels(P("mark.png")));
  ASSERT_EQ(Maskkit({"run", "discard", P("grey.png")}).status, 0);
  r = Maskkit({"second"});
  EXPECT_NE(r.out.find("no second image is stored"), std::string::npos) << r.out;

  r = RunProgram({"list", "--prefs", dir});  // taken as every command takes it
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunProgram({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const FamilyMember& m : kFamilyMembers) {  // every member, with its menu title
    EXPECT_NE(r.out.find(std::string(m.name) + " "), std::string::npos) << m.name << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string(m.title) + " (maskkit)"), std::string::npos) << m.title << "\n" << r.out;
  }
  r = RunProgram({"run", "--help"});  // the help names every member
  for (const FamilyMember& m : kFamilyMembers)
    EXPECT_NE(r.out.find(std::string(m.name)), std::string::npos) << m.name << "\n" << r.out;
  for (const char* command : {"run", "list", "prefs", "second"}) {
    r = RunProgram({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out.rfind("Usage: maskkit", 0), 0u) << command;
  }
  r = RunProgram({"--help"});
  EXPECT_EQ(r.status, 0);
  r = RunProgram({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("maskkit ", 0), 0u);
  r = RunProgram({});
  EXPECT_EQ(r.status, 2);
}

}  // namespace

#endif  // MASKKIT_PROGRAM

namespace {

// The colon path the logs give a POSIX path ("Root" is "/").
std::string LogColonPath(const std::string& posix) {
  std::string out = "Root";
  for (char c : posix) out += c == '/' ? ':' : c;
  return out;
}

// With a text log set, each combining member's run adds one record, as the frequency filters'
// records end: "Filter", the member, the input (as a colon path), the date and time, then CR; the
// HTML log beside it gets the same entries. A store and a discard write none.
TEST_F(ProgramTest, EachCombinationIsRecordedInBothLogs) {
  ASSERT_EQ(Maskkit({"prefs", "--set-log", P("runs.txt")}).status, 0);
  Result r = Maskkit({"run", "store", P("mark.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(FileExists(P("runs.txt"))) << "a store writes no record";
  const char* const members[] = {"overlay", "or", "and", "equivalence"};
  for (const char* m : members) {
    r = Maskkit({"run", m, P("grey.png"), P((std::string(m) + ".png").c_str())});
    ASSERT_EQ(r.status, 0) << m << ": " << r.err;
  }
  ASSERT_EQ(Maskkit({"run", "discard"}).status, 0);
  const auto bytes = ReadFileBytes(P("runs.txt"));
  const std::string log(bytes.begin(), bytes.end());
  const std::regex record("Filter\t([a-z]+)\t" + LogColonPath(P("grey.png")) +
                          "\t[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+[^\t\r\n]*\r");
  std::vector<std::string> seen;
  size_t covered = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), record), end; it != end; ++it) {
    seen.push_back((*it)[1]);
    covered += size_t(it->length());
  }
  EXPECT_EQ(seen, std::vector<std::string>(std::begin(members), std::end(members))) << log;
  EXPECT_EQ(covered, log.size()) << "nothing but the four records:\n" << log;

  const auto page = ReadFileBytes(P("runs/index.html"));
  const std::string html(page.begin(), page.end());
  for (const char* m : members)
    EXPECT_NE(html.find(std::string("Filter  ") + m + "\r<br>\r" + LogColonPath(P("grey.png")) + "\r<br>\r"),
              std::string::npos) << m << "\n" << html;
}

}  // namespace

namespace {

// A text log that cannot be written does not fail the run (its image is written) but says so on
// standard error, with -q too: its folder gone, a device in its place (a link to /dev/full, which
// the plug-ins refuse as no file), a read-only file (not for root, whom permissions do not stop).
TEST_F(ProgramTest, ARunWhoseRecordCannotBeWrittenSaysSo) {
  ASSERT_EQ(Maskkit({"run", "store", P("mark.png")}).status, 0);
  ASSERT_EQ(::symlink("/dev/full", P("full.txt").c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(P("locked.txt"), {'x'}));
  ASSERT_EQ(::chmod(P("locked.txt").c_str(), 0444), 0);
  struct Case {
    const char* log;
    const char* reason;
  };
  std::vector<Case> cases = {{"gone/runs.txt", "its folder does not exist"}, {"full.txt", "it is not a file"}};
  if (::geteuid() != 0) cases.push_back({"locked.txt", "permission denied"});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    ASSERT_EQ(Maskkit({"prefs", "--set-log", P(c.log)}).status, 0);
    const std::string out = P(("out" + std::to_string(n++) + ".png").c_str());
    const Result r = Maskkit({"run", "-q", "overlay", P("grey.png"), out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(out));
    EXPECT_NE(r.err.find("maskkit: note: the text log " + P(c.log) + " could not be written (" + c.reason +
                         "); the run is not logged"),
              std::string::npos) << r.err;
  }
  // A log that can be written says nothing of it.
  ASSERT_EQ(Maskkit({"prefs", "--set-log", P("runs.txt")}).status, 0);
  const Result r = Maskkit({"run", "-q", "overlay", P("grey.png"), P("fine.png")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(FileExists(P("runs.txt")));
}

}  // namespace
