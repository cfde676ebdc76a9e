// The ImageJ plug-ins in real ImageJ: Debian's ij.jar runs batch macros (`java -jar ij.jar -batch`
// under xvfb-run, since a headless ImageJ throws once a macro opens an image) with a private
// ImageJ folder whose plugins/maskkit holds links to the built jar and native library, and a
// private preferences folder (XDG_CONFIG_HOME). The first macro stores a mark and overlays it on
// an 8-bit, a 16-bit and an RGB image under a rectangle and an oval selection; the host program
// then runs the same filters on the same files with the selection's bounds as --rect and its
// mask as --mask, with the mark ImageJ stored, and every sample must be the same. The host
// program stores a kernel; the second macro runs Wiener deconvolution with settings (and with
// the defaults) on a 10-slice 16-bit stack and a correlation, whose figures and pixels must be
// the host program's, and a 32-bit image, whose refusal must reach the Log in the host program's
// words. Every launch is guarded by a timeout (a command ImageJ does not know would wait
// forever, so each macro first checks that its commands exist). Skips when java, ij.jar,
// xvfb-run or the built jar are missing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "hostkit/preferences.h"
#include "hostkit/sentences.h"
#include "imagefile/image_file.h"
#include "support/fixtures.h"

namespace {

constexpr int kW = 96, kH = 64;         // the single images
constexpr int kSW = 64, kSH = 48;       // the stack's slices
constexpr int kSlices = 10;
const int kRect[4] = {10, 8, 50, 40};   // the rectangle selection: x, y, width, height
const int kOval[4] = {20, 5, 60, 50};   // the oval selection's bounds

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command line; its standard output and error together, and its exit status.
std::string Shell(const std::string& command, int* status) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) {
    *status = -1;
    return "popen failed";
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int raw = pclose(p);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string Rect(const int r[4]) {
  return std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," + std::to_string(r[3]);
}
std::string MacroArgs(const int r[4]) {
  return std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " + std::to_string(r[2]) + ", " + std::to_string(r[3]);
}

// ---- the test's images --------------------------------------------------------------------------
ImageFile Picture8(int w, int h, int planes, int (*value)(int x, int y, int plane)) {
  ImageFile im;
  im.width = w;
  im.height = h;
  im.mode = planes == 3 ? kImageRGB : kImageGrey;
  im.colourPlanes = int16_t(planes);
  im.bits = 8;
  im.pixels.resize(size_t(w) * size_t(h) * size_t(planes));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < planes; ++c) im.pixels[(size_t(y) * size_t(w) + size_t(x)) * size_t(planes) + size_t(c)] = uint8_t(value(x, y, c));
  return im;
}

// A 16-bit grey picture of file values (kept as original16, as a file read gives them).
ImageFile Picture16(int w, int h, int slice) {
  ImageFile im;
  im.width = w;
  im.height = h;
  im.bits = 16;
  im.original16.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = (uint32_t(x) * 677u + uint32_t(y) * 1031u + uint32_t(x * y) * 13u + uint32_t(slice) * 4099u) % 65536u;
      if ((x + y) % 11 == 0) v = 65535;             // full white
      if ((x * 3 + y) % 17 == 0) v = 65343 + uint32_t(x % 192);  // white for the filter, not 65535
      im.original16[size_t(y) * size_t(w) + size_t(x)] = uint16_t(v);
    }
  im.pixels.resize(im.original16.size() * 2);
  auto* s = reinterpret_cast<uint16_t*>(im.pixels.data());
  for (size_t i = 0; i < im.original16.size(); ++i) s[i] = From16(im.original16[i]);
  return im;
}

bool WritePages(const std::string& path, const std::vector<ImageFile>& pages, std::string* why) {
  ImageWriteOptions options;
  options.compression = 1;  // uncompressed
  ImageFileWriter* w = BeginImageFile(path, options, why);
  if (!w) return false;
  std::vector<std::string> notes;
  bool good = true;
  for (const ImageFile& page : pages) good = good && WriteImagePage(w, page, &notes, why);
  return EndImageFile(w, good, why) && good;
}

// ---- comparing files ----------------------------------------------------------------------------
// Empty when both files hold the same pages with the same samples (16-bit: the same file
// values); otherwise what differs first.
std::string SameSamples(const std::string& a, const std::string& b, size_t* changed = nullptr,
                        const std::string& input = std::string()) {
  std::vector<ImageFile> pa, pb, pi;
  std::string why;
  if (!ReadImageFilePages(a, &pa, &why)) return why;
  if (!ReadImageFilePages(b, &pb, &why)) return why;
  if (pa.size() != pb.size()) return std::to_string(pa.size()) + " pages against " + std::to_string(pb.size());
  for (size_t p = 0; p < pa.size(); ++p) {
    ImageFile x, y;
    if (!ReadImageFilePage(a, int32_t(p), &x, &why) || !ReadImageFilePage(b, int32_t(p), &y, &why)) return why;
    if (x.width != y.width || x.height != y.height || x.bits != y.bits || x.mode != y.mode ||
        x.colourPlanes != y.colourPlanes || x.extraPlanes != y.extraPlanes)
      return "page " + std::to_string(p + 1) + ": " + DescribePicture(x) + " " + std::to_string(x.width) + "x" +
             std::to_string(x.height) + " against " + DescribePicture(y) + " " + std::to_string(y.width) + "x" +
             std::to_string(y.height);
    if (x.bits == 16 && x.original16 != y.original16) {
      for (size_t i = 0; i < x.original16.size(); ++i)
        if (x.original16[i] != y.original16[i])
          return "page " + std::to_string(p + 1) + ", sample " + std::to_string(i) + ": " +
                 std::to_string(x.original16[i]) + " against " + std::to_string(y.original16[i]);
    }
    if (x.pixels != y.pixels) {
      for (size_t i = 0; i < x.pixels.size(); ++i)
        if (x.pixels[i] != y.pixels[i])
          return "page " + std::to_string(p + 1) + ", byte " + std::to_string(i) + ": " + std::to_string(x.pixels[i]) +
                 " against " + std::to_string(y.pixels[i]);
    }
    if (changed && !input.empty()) {  // how many samples differ from the input's
      ImageFile in;
      if (!ReadImageFilePage(input, int32_t(p), &in, &why)) return why;
      if (in.pixels.size() != x.pixels.size()) return "the input is of another size";
      for (size_t i = 0; i < x.pixels.size(); ++i) *changed += in.pixels[i] != x.pixels[i];
    }
  }
  return std::string();
}

// The part of `text` after `marker` up to the end of its line; empty when missing.
std::string LineAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return std::string();
  const size_t from = at + marker.size();
  return text.substr(from, text.find('\n', from) - from);
}

// The title and name of every plug-in built, from its properties.
std::vector<std::pair<std::string, std::string>> BuiltMembers() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& file : ListFolder(MASKKIT_PLUGIN_DIR_BUILT)) {
    if (file.size() < 4 || file.compare(file.size() - 3, 3, ".so") != 0) continue;
    HostPlugin p{};
    if (HostLoadPlugin((std::string(MASKKIT_PLUGIN_DIR_BUILT) + "/" + file).c_str(), &p) != noErr) continue;
    out.push_back({p.properties->name, file.substr(0, file.size() - 3)});
    HostUnloadPlugin(&p);
  }
  return out;
}

// ---- the runs, made once ------------------------------------------------------------------------
struct Runs {
  std::string skip;           // why the suite skips; empty when it ran
  std::string dir;            // the temporary folder of images and outputs
  std::string logA, logB;     // what the two ImageJ runs printed (their Log in batch mode)
  int statusA = -1, statusB = -1;
  std::string cliCorrelate;   // the host program's standard error for the correlation
  std::string cliRefusal;     // ... and for the 32-bit image
  std::string cliWiener;      // ... and for the stack with settings
  std::string cliFailures;    // host program runs that failed
  std::string record;         // what the recorder check printed
  int statusRecord = -1;
};
Runs* gRuns;

std::string P(const std::string& name) { return gRuns->dir + "/" + name; }

// The java command line's start: the JVM, after the environment a sanitizer build needs.
std::string Java() {
#ifdef MASKKIT_IMAGEJ_JAVA
  const std::string env = MASKKIT_IMAGEJ_JAVA_ENV;
  return (env.empty() ? std::string() : "env " + env + " ") + Quote(MASKKIT_IMAGEJ_JAVA);
#else
  return "java";
#endif
}

// Runs a macro in ImageJ with the test's folders; its output (the Log) and exit status.
std::string RunImageJ(const std::string& macro, int* status) {
  const std::string path = P("macro-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".ijm");
  std::ofstream(path) << macro;
  return Shell("cd " + Quote(gRuns->dir) + " && XDG_CONFIG_HOME=" + Quote(P("config")) +
                   " timeout -k 5 100 xvfb-run -a " + Java() + " -Djava.awt.headless=false" +
                   " -Dplugins.dir=" + Quote(P("imagej")) + " -jar " + Quote(MASKKIT_IMAGEJ_IJ_JAR) + " -batch " +
                   Quote(path),
               status);
}

// Runs the host program with the test's preferences folder; its standard error (and output).
std::string RunProgram(const std::string& args, int* status) {
  return Shell("XDG_CONFIG_HOME=" + Quote(P("config")) + " " + Quote(MASKKIT_PROGRAM) + " run " + args, status);
}

// The macro's opening: every command it uses must exist, or it stops at once (a batch macro
// that runs an unknown command waits for ever).
std::string Needs(const std::vector<std::string>& commands) {
  std::string m = "List.setCommands;\nmissing = \"\";\n";
  for (const std::string& c : commands) m += "if (List.get(\"" + c + "\") == \"\") missing = missing + \" [" + c + "]\";\n";
  m += "if (missing != \"\") { print(\"MISSING\" + missing); exit; }\n";
  return m;
}

const char* const kTypes[] = {"grey8", "grey16", "rgb"};

void MakeRuns() {
  gRuns = new Runs();
#if !defined(MASKKIT_IMAGEJ_JAR) || !defined(MASKKIT_IMAGEJ_NATIVE) || !defined(MASKKIT_IMAGEJ_IJ_JAR) || \
    !defined(MASKKIT_IMAGEJ_JAVA)
  gRuns->skip = "the ImageJ plug-ins are not built (no JDK or ij.jar found; Debian: default-jdk imagej)";
  return;
#else
  int status = 0;
  Shell("command -v xvfb-run", &status);
  if (status != 0) {
    gRuns->skip = "xvfb-run is not installed (Debian package xvfb)";
    return;
  }
  if (!FileExists(MASKKIT_IMAGEJ_IJ_JAR) || !FileExists(MASKKIT_IMAGEJ_JAVA) || !FileExists(MASKKIT_IMAGEJ_JAR)) {
    gRuns->skip = "java, ij.jar or the built maskkit_.jar is missing";
    return;
  }
  gRuns->dir = MakeTempDir("imagej");
  Shell("mkdir -p " + Quote(P("imagej/plugins/maskkit")) + " && ln -s " + Quote(MASKKIT_IMAGEJ_JAR) + " " +
            Quote(MASKKIT_IMAGEJ_NATIVE) + " " + Quote(P("imagej/plugins/maskkit")),
        &status);

  // The images.
  std::string why;
  std::vector<std::pair<std::string, std::vector<ImageFile>>> files = {
      {"mark.tif", {Picture8(kW, kH, 1, [](int x, int y, int) { return (x / 8 + y / 8) % 3 == 0 || x == y ? 255 : 0; })}},
      {"grey8.tif", {Picture8(kW, kH, 1, [](int x, int y, int) { return (x * 3 + y * 5 + (x * y) % 17) % 256; })}},
      {"grey16.tif", {Picture16(kW, kH, 0)}},
      {"rgb.tif", {Picture8(kW, kH, 3, [](int x, int y, int c) { return (x * (c + 2) + y * (7 - c) + c * 50) % 256; })}},
      {"kernel.tif", {Picture8(9, 9, 1, [](int x, int y, int) {
         const int d = (x - 4) * (x - 4) + (y - 4) * (y - 4);
         return d == 0 ? 255 : d <= 2 ? 120 : d <= 5 ? 40 : 0;
       })}},
  };
  std::vector<ImageFile> stack;
  for (int s = 0; s < kSlices; ++s) stack.push_back(Picture16(kSW, kSH, s));
  files.push_back({"stack16.tif", stack});
  ImageFile f32;
  f32.width = f32.height = 16;
  f32.bits = 32;
  f32.pixels.assign(16 * 16 * 4, 0);
  for (size_t i = 0; i < 256; ++i) {
    const float v = float(i) / 255.0f;
    std::memcpy(f32.pixels.data() + 4 * i, &v, 4);
  }
  files.push_back({"float.tif", {f32}});
  for (const auto& f : files)
    if (!WritePages(P(f.first), f.second, &why)) {
      gRuns->skip = "cannot write the test's images: " + why;
      return;
    }

  // ImageJ stores the mark and overlays it under a rectangle and an oval selection; the image's
  // calibration, info and overlay are printed after a run, and the oval's mask is saved for the
  // host program's --mask.
  std::string a = Needs({"Store second image", "Overlay second image"});
  for (const auto& m : BuiltMembers()) a += "print(\"COMMAND " + m.first + " = \" + List.get(\"" + m.first + "\"));\n";
  a += "open(\"" + P("mark.tif") + "\"); run(\"Store second image\"); close();\n";
  for (const char* t : kTypes) {
    const std::string type = t;
    a += "open(\"" + P(type + ".tif") + "\");\n";
    if (type == "grey8")
      a += "setVoxelSize(0.5, 0.25, 1, \"um\"); setMetadata(\"Info\", \"kept note\"); Overlay.drawRect(1, 2, 3, 4); Overlay.show;\n";
    a += "makeRectangle(" + MacroArgs(kRect) + "); run(\"Overlay second image\");\n";
    if (type == "grey8")
      a += "getVoxelSize(pw, ph, pd, unit); print(\"KEPT \" + pw + \" \" + ph + \" \" + unit + \" [\" + "
           "getMetadata(\"Info\") + \"] \" + Overlay.size);\n";
    a += "run(\"Select None\"); saveAs(\"Tiff\", \"" + P("ij-rect-" + type + ".tif") + "\"); close();\n";
    a += "open(\"" + P(type + ".tif") + "\"); makeOval(" + MacroArgs(kOval) + "); run(\"Overlay second image\");\n";
    a += "run(\"Select None\"); saveAs(\"Tiff\", \"" + P("ij-oval-" + type + ".tif") + "\"); close();\n";
  }
  a += "newImage(\"mask\", \"8-bit black\", " + std::to_string(kW) + ", " + std::to_string(kH) + ", 1); makeOval(" +
       MacroArgs(kOval) + "); run(\"Set...\", \"value=255\"); run(\"Select None\");\n";
  a += "saveAs(\"Tiff\", \"" + P("oval-mask.tif") + "\"); close();\nprint(\"DONE A\");\n";
  gRuns->logA = RunImageJ(a, &gRuns->statusA);

  // The host program with the mark ImageJ stored, then it stores the kernel.
  for (const char* t : kTypes) {
    const std::string type = t;
    std::string out = RunProgram("--rect " + Rect(kRect) + " overlay " + Quote(P(type + ".tif")) + " " +
                                     Quote(P("cli-rect-" + type + ".tif")), &status);
    if (status != 0) gRuns->cliFailures += out;
    out = RunProgram("--rect " + Rect(kOval) + " --mask " + Quote(P("oval-mask.tif")) + " overlay " +
                         Quote(P(type + ".tif")) + " " + Quote(P("cli-oval-" + type + ".tif")), &status);
    if (status != 0) gRuns->cliFailures += out;
  }
  std::string out = RunProgram("store " + Quote(P("kernel.tif")), &status);
  if (status != 0) gRuns->cliFailures += out;

#ifdef MASKKIT_IMAGEJ_RECORD_CHECK
  // A user runs the filter from the menu with the recorder on and answers its dialog.
  gRuns->record = Shell("cd " + Quote(gRuns->dir) + " && XDG_CONFIG_HOME=" + Quote(P("config")) +
                            " timeout -k 5 100 xvfb-run -a " + Java() + " -Dplugins.dir=" +
                            Quote(P("imagej")) + " -cp " + Quote(std::string(MASKKIT_IMAGEJ_IJ_JAR) + ":" +
                                                                 MASKKIT_IMAGEJ_RECORD_CHECK) +
                            " RecordCheck 'Wiener deconvolution by second image'",
                        &gRuns->statusRecord);
#endif

  // ImageJ with the kernel the host program stored: a filter with settings on a stack (given
  // and defaults), a correlation, and a 32-bit image last (its refusal ends the macro).
  const std::string wiener = "Wiener deconvolution by second image", correlate = "Correlate with second image";
  std::string b = Needs({wiener, correlate, "Overlay second image"});
  b += "open(\"" + P("stack16.tif") + "\"); run(\"" + wiener + "\", \"padding=zero scaling=clip k=0.01 stack\");\n";
  b += "saveAs(\"Tiff\", \"" + P("ij-wiener.tif") + "\"); close();\n";
  b += "open(\"" + P("stack16.tif") + "\"); run(\"" + wiener + "\", \"stack\");\n";
  b += "saveAs(\"Tiff\", \"" + P("ij-wiener-defaults.tif") + "\"); close();\n";
  b += "open(\"" + P("grey8.tif") + "\"); run(\"" + correlate + "\", \"padding=zero\");\n";
  b += "saveAs(\"Tiff\", \"" + P("ij-correlate.tif") + "\"); close();\n";
  b += "n = nResults - 1; print(\"RESULTS \" + nResults + \" \" + getResultString(\"Filter\", n) + \" \" + "
       "getResult(\"peak_x\", n) + \" \" + getResult(\"peak_y\", n) + \" \" + d2s(getResult(\"peak\", n), 9));\n";
  b += "open(\"" + P("float.tif") + "\"); run(\"Overlay second image\");\nprint(\"NOT REACHED\");\n";
  gRuns->logB = RunImageJ(b, &gRuns->statusB);

  gRuns->cliWiener = RunProgram("--set padding=zero --set scaling=clip --set k=0.01 wiener " + Quote(P("stack16.tif")) +
                                    " " + Quote(P("cli-wiener.tif")), &status);
  if (status != 0) gRuns->cliFailures += gRuns->cliWiener;
  out = RunProgram("wiener " + Quote(P("stack16.tif")) + " " + Quote(P("cli-wiener-defaults.tif")), &status);
  if (status != 0) gRuns->cliFailures += out;
  gRuns->cliCorrelate = RunProgram("--set padding=zero correlate " + Quote(P("grey8.tif")) + " " +
                                       Quote(P("cli-correlate.tif")), &status);
  if (status != 0) gRuns->cliFailures += gRuns->cliCorrelate;
  gRuns->cliRefusal = RunProgram("overlay " + Quote(P("float.tif")) + " " + Quote(P("cli-float.tif")), &status);
#endif
}

class ImageJHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MakeRuns(); }
  static void TearDownTestSuite() {
    // A failed suite leaves its folder for a look at the files and macros (the failure names it).
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (!gRuns->dir.empty() && !(suite && suite->Failed())) RemoveTree(gRuns->dir);
    else if (!gRuns->dir.empty()) std::fprintf(stderr, "the test's files are kept in %s\n", gRuns->dir.c_str());
    delete gRuns;
    gRuns = nullptr;
  }
  void SetUp() override {
    if (!gRuns->skip.empty()) GTEST_SKIP() << gRuns->skip;
  }
};

// Every plug-in built is an ImageJ command titled as its properties say, running that member.
TEST_F(ImageJHostTest, EveryMemberIsACommandUnderItsTitle) {
  const auto members = BuiltMembers();
  EXPECT_GE(members.size(), 6u);
  for (const auto& m : members)
    EXPECT_EQ(LineAfter(gRuns->logA, "COMMAND " + m.first + " = "), "maskkit.imagej.MaskkitFilter(\"" + m.second + "\")")
        << gRuns->logA;
}

TEST_F(ImageJHostTest, BothMacrosRanEveryCommandTheyNeed) {
  EXPECT_EQ(gRuns->statusA, 0) << gRuns->logA;
  EXPECT_EQ(gRuns->statusB, 0) << gRuns->logB;
  EXPECT_EQ(gRuns->logA.find("MISSING"), std::string::npos) << gRuns->logA;
  EXPECT_EQ(gRuns->logB.find("MISSING"), std::string::npos) << gRuns->logB;
  EXPECT_NE(gRuns->logA.find("DONE A"), std::string::npos) << gRuns->logA;
  EXPECT_EQ(gRuns->cliFailures, "");
}

// Each image type under each selection: ImageJ's result is the host program's with --rect (and
// --mask), sample for sample, with the mark ImageJ stored; and the mark changed something.
TEST_F(ImageJHostTest, OverlaysUnderSelectionsAreTheHostProgramsSampleForSample) {
  for (const char* t : kTypes) {
    for (const char* shape : {"rect", "oval"}) {
      const std::string type = t, name = std::string(shape) + "-" + type + ".tif";
      size_t changed = 0;
      EXPECT_EQ(SameSamples(P("ij-" + name), P("cli-" + name), &changed, P(type + ".tif")), "") << name;
      EXPECT_GT(changed, 50u) << name << ": the overlay changed (almost) nothing";
    }
  }
  ImageFile ij16;
  std::string why;
  ASSERT_TRUE(ReadImageFile(P("ij-rect-grey16.tif"), &ij16, &why)) << why;
  EXPECT_EQ(ij16.bits, 16) << "ImageJ saved the 16-bit result at another depth";
}

// The oval selection: outside its mask (inside its bounds too) every sample is the input's.
TEST_F(ImageJHostTest, OutsideTheOvalEverySampleIsAsItWas) {
  ImageFile mask, in, out;
  std::string why;
  ASSERT_TRUE(ReadImageFile(P("oval-mask.tif"), &mask, &why)) << why;
  ASSERT_TRUE(ReadImageFile(P("grey16.tif"), &in, &why)) << why;
  ASSERT_TRUE(ReadImageFile(P("ij-oval-grey16.tif"), &out, &why)) << why;
  ASSERT_EQ(mask.pixels.size(), in.original16.size());
  ASSERT_EQ(out.original16.size(), in.original16.size());
  size_t outside = 0, inside = 0;
  for (size_t i = 0; i < mask.pixels.size(); ++i) {
    if (mask.pixels[i] == 0) {
      ++outside;
      EXPECT_EQ(out.original16[i], in.original16[i]) << "sample " << i;
    } else {
      ++inside;
    }
  }
  EXPECT_GT(outside, 0u);
  EXPECT_GT(inside, 1000u);
}

TEST_F(ImageJHostTest, CalibrationInfoAndOverlayAreLeftAlone) {
  EXPECT_EQ(LineAfter(gRuns->logA, "KEPT "), "0.5 0.25 \u00b5m [kept note] 1") << gRuns->logA;
}

// The stack with settings and with the defaults: every slice filtered, as the host program
// filters every page; the figures of the last slice are the host program's.
TEST_F(ImageJHostTest, FrequencyFilterWithSettingsFiltersEverySliceAsTheHostProgram) {
  size_t changed = 0;
  EXPECT_EQ(SameSamples(P("ij-wiener.tif"), P("cli-wiener.tif"), &changed, P("stack16.tif")), "");
  EXPECT_GT(changed, size_t(kSW * kSH * kSlices / 4));
  EXPECT_EQ(SameSamples(P("ij-wiener-defaults.tif"), P("cli-wiener-defaults.tif")), "");
  EXPECT_NE(SameSamples(P("ij-wiener.tif"), P("ij-wiener-defaults.tif")), "") << "the settings made no difference";
  std::vector<ImageFile> pages;
  std::string why;
  ASSERT_TRUE(ReadImageFilePages(P("ij-wiener.tif"), &pages, &why)) << why;
  EXPECT_EQ(pages.size(), size_t(kSlices));

  const std::string cli = LineAfter(gRuns->cliWiener, "maskkit: result before scaling: ");
  ASSERT_FALSE(cli.empty()) << gRuns->cliWiener;
  const std::string label = "Wiener deconvolution by second image on stack16.tif:";
  for (int s = 1; s <= kSlices; ++s)
    EXPECT_NE(gRuns->logB.find(label + std::to_string(s) + " (padding=zero scaling=clip k=0.01): result before scaling: "),
              std::string::npos) << "slice " << s << "\n" << gRuns->logB;
  EXPECT_EQ(LineAfter(gRuns->logB, label + std::to_string(kSlices) + " (padding=zero scaling=clip k=0.01): result before scaling: "),
            cli);
}

// Correlate's peak reaches the Log and the Results table, as the host program reports it.
TEST_F(ImageJHostTest, CorrelationFiguresReachTheLogAndTheResultsTable) {
  EXPECT_EQ(SameSamples(P("ij-correlate.tif"), P("cli-correlate.tif")), "");
  const std::string cli = LineAfter(gRuns->cliCorrelate, "maskkit: result before scaling: ");
  ASSERT_NE(cli.find("correlation peak "), std::string::npos) << gRuns->cliCorrelate;
  EXPECT_EQ(LineAfter(gRuns->logB, "Correlate with second image on grey8.tif (padding=zero): result before scaling: "), cli)
      << gRuns->logB;

  // RESULTS rows filter peak_x peak_y peak, against "... correlation peak V at x X, y Y".
  std::istringstream results(LineAfter(gRuns->logB, "RESULTS "));
  int rows = 0;
  std::string filter;
  double x = -1, y = -1, peak = -2;
  results >> rows >> filter >> x >> y >> peak;
  EXPECT_EQ(rows, 2 * kSlices + 1) << gRuns->logB;
  EXPECT_EQ(filter, "correlate");
  double cliPeak = 0;
  int cliX = -1, cliY = -1;
  ASSERT_EQ(std::sscanf(cli.substr(cli.find("correlation peak ")).c_str(), "correlation peak %lf at x %d, y %d", &cliPeak,
                        &cliX, &cliY), 3) << cli;
  EXPECT_EQ(int(x), cliX);
  EXPECT_EQ(int(y), cliY);
  EXPECT_NEAR(peak, cliPeak, 1e-5 * std::max(1.0, std::fabs(cliPeak)));
}

// The settings dialog offers the --set defaults under the --set names, and the macro recorder
// writes what the user chose as the options a macro plays back (the stack test plays them).
TEST_F(ImageJHostTest, TheRecorderWritesTheSettingsAsAMacroPlaysThemBack) {
#ifndef MASKKIT_IMAGEJ_RECORD_CHECK
  GTEST_SKIP() << "the recorder check is not built";
#else
  EXPECT_EQ(gRuns->statusRecord, 0) << gRuns->record;
  EXPECT_EQ(LineAfter(gRuns->record, "OFFERED "), "mirror clip 0.001") << gRuns->record;
  EXPECT_EQ(LineAfter(gRuns->record, "RECORDED "),
            "run(\"Wiener deconvolution by second image\", \"padding=zero scaling=clip k=0.01\");")
      << gRuns->record;
#endif
}

// A 32-bit image is refused with the host program's sentence, in the Log, and the macro ends.
TEST_F(ImageJHostTest, RefusalOfA32BitImageReachesTheLogInTheHostProgramsWords) {
  const std::string cli = LineAfter(gRuns->cliRefusal, "maskkit: ");
  ASSERT_NE(cli.find("32-bit"), std::string::npos) << gRuns->cliRefusal;
  EXPECT_EQ(LineAfter(gRuns->logB, "Overlay second image: "), cli) << gRuns->logB;
  EXPECT_EQ(gRuns->logB.find("NOT REACHED"), std::string::npos) << gRuns->logB;
}

}  // namespace
