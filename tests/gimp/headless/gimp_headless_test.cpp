// The GIMP plug-in in real GIMP: gimp-console runs Script-Fu jobs headless, in a GIMP profile
// and a preferences folder of the test's own, on real images (scikit-image's and ImageMagick's
// sample pictures). GIMP stores a mark, overlays it on a grey picture under a feathered
// selection, on an RGB picture with alpha under a feathered rectangle, on a 16-bit picture and on
// a floating-point one, and refuses what it must with the host program's sentences; the host
// program then runs the same filters on the same files with the selection GIMP had as its --mask
// and the selection's bounds as its --rect, and the pixels must be identical. A mark the host
// program stores overlays in GIMP the same way. GIMP starts twice in all (it is slow to start).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/members.h"
#include "support/fixtures.h"

#if defined(MASKKIT_GIMP_PLUGIN_PATH) && defined(MASKKIT_PROGRAM)

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command line; returns its standard output and error, and its status.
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

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Helpers every Script-Fu job starts with (each -b job has an interpreter state of its own).
const char kSchemeHelpers[] = R"SCM(
(define (mk-open path) (car (gimp-file-load RUN-NONINTERACTIVE path path)))
(define (mk-drawable img) (car (gimp-image-get-active-drawable img)))
(define (mk-save img path)
  (file-png-save2 RUN-NONINTERACTIVE img (mk-drawable img) path path 0 9 0 0 0 0 0 0 1))
(define (mk-feather radius)
  (gimp-context-set-feather TRUE) (gimp-context-set-feather-radius radius radius))
; Writes the selection's own values as an 8-bit PNG and its bounds (x y width height) beside it;
; leaves the selection as it was.
(define (mk-save-selection img path)
  (let* ((saved (car (gimp-selection-save img)))
         (b (gimp-selection-bounds img))
         (port (open-output-file (string-append path ".txt"))))
    (display (list-ref b 1) port) (display " " port) (display (list-ref b 2) port) (display " " port)
    (display (- (list-ref b 3) (list-ref b 1)) port) (display " " port)
    (display (- (list-ref b 4) (list-ref b 2)) port) (newline port)
    (close-output-port port)
    (gimp-selection-none img)
    (gimp-edit-copy saved)
    (let ((copy (car (gimp-edit-paste-as-new-image))))
      (mk-save copy path)
      (gimp-image-delete copy))
    (gimp-context-set-feather FALSE)
    (gimp-image-select-item img CHANNEL-OP-REPLACE saved)
    (gimp-image-remove-channel img saved)))
)SCM";

class GimpHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int found = 0;
    Shell("command -v gimp-console-2.10", &found);
    if (found != 0) {
      missing = "gimp-console-2.10 is not installed (Debian package gimp)";
      return;
    }
    dir = MakeTempDir("gimp");
    const std::string profile = dir + "/profile";
    int status = 0;
    Shell("mkdir -p " + Quote(profile) + "/gradients " + Quote(profile) + "/brushes " + Quote(profile) +
              "/patterns " + Quote(profile) + "/palettes " + Quote(dir) + "/xdg " + Quote(dir) + "/cache",
          &status);
    // GIMP's own plug-ins (Script-Fu, the PNG file plug-in) and the build tree's maskkit.
    std::ofstream(profile + "/gimprc") << "(plug-in-path \"${gimp_dir}/plug-ins:${gimp_plug_in_dir}/plug-ins:"
                                       << MASKKIT_GIMP_PLUGIN_PATH << "\")\n";
    prefs = dir + "/xdg/maskkit/Preferences";
    made = Shell("/usr/bin/python3 " + Quote(Script()) + " images " + Quote(dir), &status);
    if (status != 0) return;

    // First GIMP: refusals first (nothing stored yet), then store, then the overlays.
    std::vector<std::string> first = {
        Job("(let* ((r (gimp-plugins-query \"\")) (port (open-output-file \"" + P("procedures.txt") + "\")))"
            " (for-each (lambda (menu name types) (display (string-append \"[\" name \" \" menu \"] \" types) port)"
            " (newline port)) (list-ref r 1) (list-ref r 11) (list-ref r 7)) (close-output-port port))"),
        Job("(plug-in-maskkit-overlay RUN-NONINTERACTIVE (mk-open \"" + P("grey.png") + "\") "
            "(mk-drawable (car (gimp-image-list))))"),
        Job("(let ((img (mk-open \"" + P("grey.png") + "\")))"
            " (gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 16 FALSE FALSE \"\")"
            " (plug-in-maskkit-store RUN-NONINTERACTIVE img (mk-drawable img)))"),
        Job("(let ((img (mk-open \"" + P("mark.png") + "\")))"
            " (plug-in-maskkit-store RUN-NONINTERACTIVE img (mk-drawable img)) (gimp-image-delete img))"),
        Job("(let ((img (mk-open \"" + P("grey.png") + "\")))"
            " (mk-feather 9) (gimp-image-select-ellipse img CHANNEL-OP-REPLACE 6 3 52 38)"
            " (mk-save-selection img \"" + P("grey-sel.png") + "\")"
            " (plug-in-maskkit-overlay RUN-NONINTERACTIVE img (mk-drawable img))"
            " (mk-save-selection img \"" + P("grey-sel-after.png") + "\")"
            " (mk-save img \"" + P("grey-gimp.png") + "\") (gimp-image-delete img))"),
        Job("(let ((img (mk-open \"" + P("rgba.png") + "\")))"
            " (mk-feather 6) (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 21 9 40 27)"
            " (mk-save-selection img \"" + P("rgba-sel.png") + "\")"
            " (plug-in-maskkit-overlay RUN-NONINTERACTIVE img (mk-drawable img))"
            " (mk-save img \"" + P("rgba-gimp.png") + "\") (gimp-image-delete img))"),
        // A layer moved partly off the canvas: its own coordinates are not the image's.
        Job("(let* ((img (mk-open \"" + P("grey.png") + "\")) (layer (car (gimp-layer-new-from-drawable"
            " (mk-drawable img) img))))"
            " (gimp-image-insert-layer img layer 0 -1) (gimp-layer-set-offsets layer 9 -4)"
            " (mk-feather 5) (gimp-image-select-ellipse img CHANNEL-OP-REPLACE 4 2 44 40)"
            " (mk-save-selection img \"" + P("offset-sel.png") + "\")"
            " (plug-in-maskkit-overlay RUN-NONINTERACTIVE img layer)"
            " (gimp-selection-none img) (gimp-edit-copy layer)"
            " (let ((copy (car (gimp-edit-paste-as-new-image)))) (mk-save copy \"" + P("offset-gimp.png") + "\")"
            " (gimp-image-delete copy)) (gimp-image-delete img))"),
        Job("(let ((img (mk-open \"" + P("grey16.png") + "\")))"
            " (plug-in-maskkit-overlay RUN-NONINTERACTIVE img (mk-drawable img))"
            " (mk-save img \"" + P("grey16-gimp.png") + "\") (gimp-image-delete img))"),
        Job("(let ((img (mk-open \"" + P("rgba.png") + "\")))"
            " (gimp-image-convert-precision img PRECISION-FLOAT-GAMMA)"
            " (plug-in-maskkit-overlay RUN-NONINTERACTIVE img (mk-drawable img))"
            " (gimp-image-convert-precision img PRECISION-U8-GAMMA)"
            " (mk-save img \"" + P("float-gimp.png") + "\") (gimp-image-delete img))"),
    };
#ifdef MASKKIT_GIMP_TEST_SETTINGS
    // A filter with settings: the values given (padding zero, scaling clip, k 0.01), then the
    // last values (the ones in the call are not used), then one out of range.
    // The procedure's words: its blurb and the help of each setting parameter, one a line.
    const std::vector<std::string> withSettings = {
        Job("(let ((port (open-output-file \"" + P("wiener-help.txt") + "\")))"
            " (display (car (gimp-procedural-db-proc-info \"plug-in-maskkit-wiener\")) port) (newline port)"
            " (for-each (lambda (i) (display (list-ref (gimp-procedural-db-proc-arg \"plug-in-maskkit-wiener\" i) 2)"
            " port) (newline port)) '(3 4 5)) (close-output-port port))"),
        Job("(let ((img (mk-open \"" + P("grey.png") + "\")))"
            " (plug-in-maskkit-wiener RUN-NONINTERACTIVE img (mk-drawable img) 1 0 0.01)"
            " (mk-save img \"" + P("wiener-given.png") + "\") (gimp-image-delete img))"),
        Job("(let ((img (mk-open \"" + P("grey.png") + "\")))"
            " (plug-in-maskkit-wiener RUN-WITH-LAST-VALS img (mk-drawable img) 0 1 7.5)"
            " (mk-save img \"" + P("wiener-last.png") + "\") (gimp-image-delete img))"),
        Job("(let ((img (mk-open \"" + P("grey.png") + "\")))"
            " (plug-in-maskkit-wiener RUN-NONINTERACTIVE img (mk-drawable img) 0 0 5000))"),
    };
    first.insert(first.end(), withSettings.begin(), withSettings.end());
#endif
    gimpFirst = RunGimp(first);

    // The host program on the same files, with the mark GIMP stored, the selections GIMP had.
    program = Program({"run", "-q", "-f", "--rect", Bounds("grey-sel.png"), "--mask", P("grey-sel.png"), "overlay",
                       P("grey.png"), P("grey-cli.png")});
    program += Program({"run", "-q", "-f", "--rect", Bounds("rgba-sel.png"), "--mask", P("rgba-sel.png"), "overlay",
                        P("rgba.png"), P("rgba-cli.png")});
    std::string offsetRect = Python("shift " + Quote(P("offset-sel.png")) + " 9 -4 " + Quote(P("offset-mask.png")));
    if (!offsetRect.empty() && offsetRect.back() == '\n') offsetRect.pop_back();
#ifdef MASKKIT_GIMP_TEST_SETTINGS
    program += Program({"run", "-q", "-f", "--set", "padding=zero", "--set", "scaling=clip", "--set", "k=0.01",
                        "wiener", P("grey.png"), P("wiener-cli.png")});
#endif
    program += Program({"run", "-q", "-f", "--rect", offsetRect, "--mask", P("offset-mask.png"), "overlay",
                        P("grey.png"), P("offset-cli.png")});
    // A floating-point drawable goes to the filter at 16 bits: the reference is the 16-bit file
    // of the same picture, brought back to 8 bits as GIMP converts (rounding).
    program += Program({"run", "-q", "-f", "overlay", P("rgba16.tif"), P("float-cli16.tif")});
    program += Python("to8 " + Quote(P("float-cli16.tif")) + " " + Quote(P("float-cli.png")));

    // The other way: the host program stores a mark, GIMP overlays it, then discards it.
    program += Program({"run", "-q", "store", P("mark2.png")});
    program += Program({"run", "-q", "-f", "overlay", P("grey.png"), P("grey2-cli.png")});
    const std::vector<std::string> second = {
        Job("(let ((img (mk-open \"" + P("grey.png") + "\")))"
            " (plug-in-maskkit-overlay RUN-NONINTERACTIVE img (mk-drawable img))"
            " (mk-save img \"" + P("grey2-gimp.png") + "\")"
            " (plug-in-maskkit-discard RUN-NONINTERACTIVE img (mk-drawable img)) (gimp-image-delete img))"),
    };
    gimpSecond = RunGimp(second);
  }

  static void TearDownTestSuite() {
    if (!std::getenv("MASKKIT_KEEP_TEST_FILES")) RemoveTree(dir);
  }

  static std::string Script() { return std::string(MASKKIT_SOURCE_DIR) + "/tests/gimp/gimp_test_images.py"; }
  static std::string P(const std::string& name) { return dir + "/" + name; }
  static std::string Job(const std::string& body) { return std::string(kSchemeHelpers) + body; }
  // The selection bounds a job wrote, as the host program's X,Y,W,H.
  static std::string Bounds(const std::string& selection) {
    int x = 0, y = 0, w = 0, h = 0;
    std::ifstream in(P(selection) + ".txt");
    in >> x >> y >> w >> h;
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h);
  }
  static std::string Environment() {
    return "env -u MASKKIT_PLUGIN_PATH GIMP2_DIRECTORY=" + Quote(dir + "/profile") +
           " XDG_CONFIG_HOME=" + Quote(dir + "/xdg") + " XDG_CACHE_HOME=" + Quote(dir + "/cache") + " ";
  }
  static std::string RunGimp(const std::vector<std::string>& jobs) {
    // In the sanitizer build the plug-in is checked too; what GEGL's start-up leaves is not ours.
    // The suppression names a frame deep in the stack, which only the slow unwinder reaches
    // through libraries built without frame pointers.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    const std::string suppressions = std::string(MASKKIT_SOURCE_DIR) + "/tests/gimp/headless/gimp_lsan.supp";
    std::string command = Environment() + "LSAN_OPTIONS=" + Quote((lsan && *lsan ? std::string(lsan) + ":" : std::string()) +
                                                   "suppressions=" + suppressions +
                                                   ":fast_unwind_on_malloc=0:malloc_context_size=40") +
                          " timeout 300 gimp-console-2.10 -i -d -f";
    for (const auto& j : jobs) command += " -b " + Quote(j);
    command += " -b '(gimp-quit 0)'";
    int status = 0;
    return Shell(command, &status) + "\n[status " + std::to_string(status) + "]\n";
  }
  static std::string Program(const std::vector<std::string>& args) {
    std::string command = Environment() + MASKKIT_PROGRAM;
    for (const auto& a : args) command += " " + Quote(a);
    int status = 0;
    const std::string out = Shell(command, &status);
    return status == 0 ? out : "[" + command + " failed: " + out + "]\n";
  }
  static std::string Python(const std::string& args) {
    int status = 0;
    const std::string out = Shell("/usr/bin/python3 " + Quote(Script()) + " " + args, &status);
    return status == 0 ? out : "python failed: " + out;
  }
  static std::string Same(const std::string& a, const std::string& b) {
    return Python("same " + Quote(P(a)) + " " + Quote(P(b)));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  void SetUp() override {
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  static std::string dir, prefs, made, gimpFirst, gimpSecond, program, missing;
};

std::string GimpHostTest::dir, GimpHostTest::prefs, GimpHostTest::made, GimpHostTest::gimpFirst,
    GimpHostTest::gimpSecond, GimpHostTest::program, GimpHostTest::missing;

TEST_F(GimpHostTest, EveryFilterOfTheFamilyIsAProcedure) {
  ASSERT_EQ(made, "");
  const std::string out = Slurp(P("procedures.txt"));
  for (const FamilyMember& m : kFamilyMembers) {
    if (m.kind == kPluginFrequency) continue;  // built only with the frequency filters (their own test below)
    EXPECT_NE(out.find(std::string("[plug-in-maskkit-") + m.name + " <Image>/Filters/maskkit/"), std::string::npos)
        << m.name << "\n" << out << gimpFirst;
  }
  EXPECT_NE(out.find("[plug-in-maskkit-overlay <Image>/Filters/maskkit/Overlay second image] RGB*, GRAY*"),
            std::string::npos);
}

TEST_F(GimpHostTest, RefusalsUseTheHostProgramsSentences) {
  ASSERT_EQ(made, "");
  EXPECT_NE(gimpFirst.find("plug-in-maskkit-overlay failed: no second image is stored; run the store filter first"),
            std::string::npos) << gimpFirst;
  EXPECT_NE(gimpFirst.find("plug-in-maskkit-store failed: maskkit filters work on RGB and grayscale images"),
            std::string::npos) << gimpFirst;
  // Every other job succeeded.
#ifdef MASKKIT_GIMP_TEST_SETTINGS
  const size_t settingsDone = 3, settingsRefused = 1;
#else
  const size_t settingsDone = 0, settingsRefused = 0;
#endif
  EXPECT_EQ(Count(gimpFirst, "batch command executed successfully"), 7u + settingsDone) << gimpFirst;
  EXPECT_EQ(Count(gimpFirst, "execution error"), 2u + settingsRefused) << gimpFirst;
  // No plug-in crashed, and in the sanitizer build none reported an error or a leak.
  for (const std::string& out : {gimpFirst, gimpSecond}) {
    EXPECT_EQ(Count(out, "Sanitizer"), 0u) << out;
    EXPECT_EQ(Count(out, "runtime error"), 0u) << out;
    EXPECT_EQ(Count(out, "crashed"), 0u) << out;
  }
}

#ifdef MASKKIT_GIMP_TEST_SETTINGS
TEST_F(GimpHostTest, SettingsAreParametersWithLastValues) {
  ASSERT_EQ(made, "");
  ASSERT_EQ(program, "") << program;
  const std::string procedures = Slurp(P("procedures.txt"));
  EXPECT_NE(procedures.find("[plug-in-maskkit-wiener <Image>/Filters/maskkit/"), std::string::npos) << procedures;
  EXPECT_EQ(Same("wiener-given.png", "wiener-cli.png"), "same\n") << gimpFirst;
  EXPECT_EQ(Same("wiener-last.png", "wiener-cli.png"), "same\n") << gimpFirst;
  EXPECT_NE(Same("wiener-given.png", "grey.png"), "same\n");
  EXPECT_NE(gimpFirst.find("plug-in-maskkit-wiener failed: setting 'k' must be a number from 0 to 1000 (not '5000')"),
            std::string::npos) << gimpFirst;
}

// The procedure's help says what the filter does and gives each setting's range and default as
// the settings table writes them (k's default is the float nearest 0.001, printed "0.001").
TEST_F(GimpHostTest, ProcedureHelpPrintsDefaultsAsWritten) {
  ASSERT_EQ(made, "");
  const std::string help = Slurp(P("wiener-help.txt"));
  EXPECT_EQ(help,
            "Undoes a blur by the stored second image, damped by the noise-to-signal constant k. (maskkit filter "
            "'wiener')\n"
            "padding (0 mirror, 1 zero; default 0): fill up to the next power of two by mirroring the edges, or "
            "with zeros\n"
            "scaling (0 clip, 1 stretch; default 0): result into the image's range: clipped as it is, or stretched "
            "min..max\n"
            "k (0 to 1000; default 0.001): noise-to-signal power, relative to the kernel's DC power of 1\n")
      << gimpFirst;
}
#endif

TEST_F(GimpHostTest, OverlaysEqualTheHostProgramsUnderTheSelection) {
  ASSERT_EQ(made, "");
  ASSERT_EQ(program, "") << program << gimpFirst;
  // The selections were partial (feathered) and smaller than the grey and the RGBA pictures.
  EXPECT_NE(Bounds("grey-sel.png"), "0,0,70,46");
  EXPECT_NE(Bounds("rgba-sel.png"), "0,0,70,46");
  const std::string partial = Python("same " + Quote(P("grey-sel.png")) + " " + Quote(P("grey.png")));
  EXPECT_NE(partial, "same\n");
  EXPECT_EQ(Same("grey-gimp.png", "grey-cli.png"), "same\n") << gimpFirst;
  EXPECT_EQ(Same("rgba-gimp.png", "rgba-cli.png"), "same\n") << gimpFirst;
  EXPECT_EQ(Same("offset-gimp.png", "offset-cli.png"), "same\n") << gimpFirst;
  EXPECT_NE(Same("offset-gimp.png", "grey.png"), "same\n");
  // The filter changed something, and GIMP's selection is as it was before the run.
  EXPECT_NE(Same("grey-gimp.png", "grey.png"), "same\n");
  EXPECT_NE(Same("rgba-gimp.png", "rgba.png"), "same\n");
  EXPECT_EQ(Same("grey-sel.png", "grey-sel-after.png"), "same\n");
  EXPECT_EQ(Slurp(P("grey-sel.png.txt")), Slurp(P("grey-sel-after.png.txt")));
}

TEST_F(GimpHostTest, SixteenBitSamplesTheFilterLeavesAloneComeBackExactly) {
  ASSERT_EQ(made, "");
  const std::string verdict = Python("overlay16 " + Quote(P("grey16.png")) + " " + Quote(P("mark.png")) + " " +
                                     Quote(P("grey16-gimp.png")));
  ASSERT_EQ(verdict.rfind("ok ", 0), 0u) << verdict << gimpFirst;
  EXPECT_NE(verdict, "ok 0 0\n");
}

TEST_F(GimpHostTest, FloatingPointDrawablesAreFilteredAtSixteenBits) {
  ASSERT_EQ(made, "");
  ASSERT_EQ(program, "") << program;
  EXPECT_EQ(Same("float-gimp.png", "float-cli.png"), "same\n") << gimpFirst;
}

TEST_F(GimpHostTest, AMarkTheHostProgramStoredOverlaysInGimpAndIsDiscardedThere) {
  ASSERT_EQ(made, "");
  ASSERT_EQ(program, "") << program;
  EXPECT_EQ(Count(gimpSecond, "batch command executed successfully"), 1u) << gimpSecond;
  EXPECT_EQ(Same("grey2-gimp.png", "grey2-cli.png"), "same\n") << gimpSecond;
  EXPECT_NE(Same("grey2-gimp.png", "grey-gimp.png"), "same\n");  // the other mark
  EXPECT_FALSE(FileExists(prefs + "/PSsecImage"));
  EXPECT_FALSE(FileExists(prefs + "/PSsecImageDup16"));
}

}  // namespace

#endif
