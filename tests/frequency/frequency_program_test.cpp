// The frequency-domain filters through the host program on TIFF and PNG files: each filter with
// a kernel stored by the store filter, `--set` accepted and refused (a clear message naming the
// setting and its range, exit status 2, nothing written), the peak on standard error, and the
// settings in `maskkit list`.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry/members.h"
#include "imagefile/image_file.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

// Each test writes small images into a temporary folder, starts the host program as a child
// process through the shell, and judges it by exit status, captured text and output file. Run
// builds the argument list, and Maskkit quotes and executes it, then returns a ProgramResult. Runs
// within a test share state through prefsDir: the store run leaves the second image there and
// later filter runs pick it up. StoreKernel therefore has to come before a filter that needs a
// kernel, and calling it again changes the kernel for the runs that follow.
struct ProgramResult {
  int status;
  std::string err, out;
};

class FrequencyProgramTest : public TempPrefsTest {
 protected:
  // Runs the program with the test's preferences folder (for run) and the given arguments.
  ProgramResult Maskkit(const std::vector<std::string>& args) {
    // Single quotes around the program and each argument keep the shell from splitting or
    // expanding paths and values.
    std::string cmd = std::string("'") + MASKKIT_PROGRAM + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    // Every run reuses these two files and the redirection empties them first, so their text is
    // copied into the result before another run can replace it.
    const std::string err = rootDir + "/stderr.txt", out = rootDir + "/stdout.txt";
    cmd += " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be extracted. A run
    // that did not end by exiting becomes -1, which matches none of the statuses the tests expect.
    ProgramResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ""};
    const auto e = ReadFileBytes(err), o = ReadFileBytes(out);
    r.err.assign(e.begin(), e.end());
    r.out.assign(o.begin(), o.end());
    return r;
  }
  ProgramResult Run(const std::string& plugin, const std::string& in, const std::string& out,
                    const std::vector<std::string>& sets = {}) {
    std::vector<std::string> args = {"run", "--prefs", prefsDir, "--plugins",
                                     MASKKIT_PLUGIN_DIR_FOR_TESTS};
    // Each setting gets its own --set, in the caller's order; the check that a later value wins
    // depends on that order.
    for (const auto& s : sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    args.push_back(plugin);
    args.push_back(in);
    // An empty `out` leaves the output argument off altogether, as StoreKernel needs, instead of
    // passing an empty path.
    if (!out.empty()) args.push_back(out);
    return Maskkit(args);
  }
  std::string Path(const std::string& name) { return rootDir + "/" + name; }
  void Write(const std::string& name, const ImageFile& image) {
    std::string why;
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with its
    // next statement.
    ASSERT_TRUE(WriteImageFile(Path(name), image, &why)) << why;
  }
  ImageFile Read(const std::string& name) {
    ImageFile image;
    std::string why;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a failure the caller still gets an image, so tests compare sizes before indexing where
    // that matters.
    EXPECT_TRUE(ReadImageFile(Path(name), &image, &why)) << why;
    return image;
  }
  // Stores `kernel` (a PNG of the test's folder) as the second image.
  void StoreKernel(const ImageFile& kernel) {
    Write("kernel.png", kernel);
    const ProgramResult r = Run("store", Path("kernel.png"), "");
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

// Builds a one-plane image from a function of x and y. `f` is a plain function pointer, so only
// lambdas without captures fit. Its values must suit the depth, since the casts below keep just
// the low 8 or 16 bits.
ImageFile Grey(int32_t w, int32_t h, int16_t bits, uint32_t (*f)(int, int)) {
  ImageFile im;
  im.width = w;
  im.height = h;
  im.mode = kImageGrey;
  im.bits = bits;
  im.colourPlanes = 1;
  im.pixels.assign(im.RowBytes() * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = f(x, y);
      if (bits == 8) im.pixels[size_t(y) * w + x] = uint8_t(v);
      else {
        const uint16_t s = uint16_t(v);
        // Samples are stored in native byte order with no gap between rows: at width 61, x 3 and y
        // 1 is sample 64, which starts at byte 128.
        std::memcpy(im.pixels.data() + 2 * (size_t(y) * w + x), &s, 2);
      }
    }
  return im;
}

ImageFile RGB8(int32_t w, int32_t h) {
  ImageFile im;
  im.width = w;
  im.height = h;
  im.mode = kImageRGB;
  im.colourPlanes = 3;
  im.pixels.resize(im.RowBytes() * h);
  // Values stay within 10 to 239, clear of black and white. The i / 97 term shifts the pattern
  // slowly so that it doesn't simply repeat every 230 samples; sample 100 gives 3701 % 230 + 10 =
  // 31.
  for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = uint8_t((i * 37 + i / 97) % 230 + 10);
  return im;
}

// A checkerboard of 5 by 4 cells with a finer ramp on top, from 20 to 229; x 5, y 0 gives 150 + 55
// + 20 = 225.
uint32_t Texture(int x, int y) { return uint32_t(((x / 5 + y / 4) % 2) * 150 + (x * 11 + y * 7) % 60 + 20); }
// Scaled to 2560 to 29312, which stays inside the 16-bit range of 0 to 32768.
uint32_t Texture16(int x, int y) { return Texture(x, y) * 128; }

ImageFile DeltaKernel(int32_t size) {
  ImageFile k = Grey(size, size, 8, [](int, int) { return 0u; });
  // An odd size has a true middle pixel: for 7 the index is 3 * 7 + 3 = 24. An off-centre delta
  // would shift the result instead of reproducing the image.
  k.pixels[size_t(size / 2) * size + size / 2] = 255;
  return k;
}

TEST_F(FrequencyProgramTest, EachFilterOnTIFFAndPNG) {
  struct FileCase {
    const char* name;
    ImageFile image;
  };
  const FileCase files[] = {{"grey.tif", Grey(61, 45, 8, Texture)},
                            {"grey16.png", Grey(61, 45, 16, Texture16)},
                            {"rgb.png", RGB8(50, 33)},
                            {"rgb.tif", RGB8(50, 33)}};
  for (const FileCase& f : files) Write(f.name, f.image);
  // The identity for every filter that takes a kernel: a centred delta. Convolve and the
  // thresholded deconvolution give the image back, Wiener nearly; a black mask keeps every
  // frequency. (Samples as read back: 0..255 and 0..32768.)
  StoreKernel(DeltaKernel(7));
  for (const FileCase& f : files) {
    SCOPED_TRACE(f.name);
    for (const char* plugin : {"convolve", "deconvolve", "wiener"}) {
      SCOPED_TRACE(plugin);
      const std::string out = std::string("out-") + plugin + "-" + f.name;
      const ProgramResult r = Run(plugin, Path(f.name), Path(out));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("result before scaling: min "), std::string::npos) << r.err;
      const ImageFile got = Read(out);
      // This has to stop the test on a mismatch, because the loop below indexes both images by the
      // size of `got`.
      ASSERT_EQ(got.pixels.size(), f.image.pixels.size());
      const bool exact = std::string(plugin) != "wiener";
      const int bps = f.image.bits / 8;
      // Greatest difference over all samples. For Wiener at 16 bits, full scale loses 32768 *
      // 0.001 / 1.001, about 32.7, which is where the allowance of 33 comes from.
      int worst = 0;
      for (size_t i = 0; i < got.pixels.size() / bps; ++i) {
        int a, b;
        if (bps == 1) {
          a = got.pixels[i];
          b = f.image.pixels[i];
        } else {
          uint16_t u, v;
          std::memcpy(&u, got.pixels.data() + 2 * i, 2);
          std::memcpy(&v, f.image.pixels.data() + 2 * i, 2);
          a = u;
          b = v;
        }
        worst = std::max(worst, std::abs(a - b));
      }
      // Wiener scales by 1 / (1 + k) with k = 0.001: at most 1 level at 8 bits, 33 of 32768.
      EXPECT_LE(worst, exact ? 0 : (bps == 1 ? 1 : 33));
    }
  }
  // Takes the place of the delta before the mask runs. Its 64 by 64 size equals none of the
  // images' sizes, so one mask has to serve them all.
  StoreKernel(Grey(64, 64, 8, [](int, int) { return 0u; }));
  for (const FileCase& f : files) {
    const std::string out = std::string("out-fftmask-") + f.name;
    const ProgramResult r = Run("fftmask", Path(f.name), Path(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(out).pixels, f.image.pixels) << f.name;
  }
  // The spectrum needs no second image; its zero frequency is the greatest value: white.
  for (const FileCase& f : files) {
    const std::string out = std::string("out-spectrum-") + f.name;
    const ProgramResult r = Run("spectrum", Path(f.name), Path(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const ImageFile got = Read(out);
    // Index of the centre pixel's first sample: for 50 by 33 RGB it is (16 * 50 + 25) * 3 = 2475.
    const size_t centre = (size_t(got.height / 2) * got.width + got.width / 2) * got.Planes();
    // The 16-bit sample is put together low byte first, so white, 32768, is the bytes 0 and 128.
    if (got.bits == 8) EXPECT_EQ(got.pixels[centre], 255) << f.name;
    else EXPECT_EQ(got.pixels[2 * centre] | (got.pixels[2 * centre + 1] << 8), 32768) << f.name;
  }
}

// The figures of a 16-bit image are in the file's units (0..65535), not the filter interface's
// 0..32768: a file of 1000s and 3000s convolved with a centred delta reports min 1000, max 3000
// and mean 2000 (to within a unit), at 8 bits the file's own values as before.
TEST_F(FrequencyProgramTest, SixteenBitFiguresAreInTheFilesUnits) {
  StoreKernel(DeltaKernel(5));
  const struct {
    int16_t bits;
    uint32_t low, high;        // the samples given to the writer (interface units)
    double wantLow, wantHigh;  // the figures, in the file's units
  } cases[] = {{16, From16(1000), From16(3000), 1000, 3000}, {8, 10, 30, 10, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    ImageFile im = Grey(40, 30, c.bits, [](int x, int) { return uint32_t(x < 20); });
    for (int32_t i = 0; i < im.width * im.height; ++i) {
      const uint32_t v = (i % im.width) < 20 ? c.low : c.high;
      if (c.bits == 8) {
        im.pixels[size_t(i)] = uint8_t(v);
      } else {
        const uint16_t s16 = uint16_t(v);
        std::memcpy(im.pixels.data() + 2 * size_t(i), &s16, 2);
      }
    }
    Write("units.tif", im);
    const ProgramResult r = Run("convolve", Path("units.tif"), Path("units-out.tif"));
    ASSERT_EQ(r.status, 0) << r.err;
    double lo = 0, hi = 0, mean = 0;
    const size_t at = r.err.find("result before scaling: min ");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_EQ(std::sscanf(r.err.c_str() + at, "result before scaling: min %lf, max %lf, mean %lf", &lo, &hi, &mean), 3)
        << r.err;
    EXPECT_NEAR(lo, c.wantLow, 1.0) << r.err;
    EXPECT_NEAR(hi, c.wantHigh, 1.0) << r.err;
    EXPECT_NEAR(mean, (c.wantLow + c.wantHigh) / 2, 1.0) << r.err;
    ASSERT_EQ(std::remove(Path("units-out.tif").c_str()), 0);
  }
}


// The settings hold for every page of a multi-page TIFF: each page comes out as the same page
// filtered alone with the same settings (a run takes its settings' playback, so a later page
// must be handed them again).
TEST_F(FrequencyProgramTest, SettingsApplyToEveryPageOfAStack) {
  ImageFile blur = Grey(7, 7, 8, [](int x, int y) { return uint32_t(255 - 30 * (std::abs(x - 3) + std::abs(y - 3))); });
  StoreKernel(blur);
  std::vector<ImageFile> pages;
  for (uint32_t p = 0; p < 3; ++p) {
    pages.push_back(Grey(40, 30, 8, Texture));
    for (auto& v : pages.back().pixels) v = uint8_t((v + 40 * p) % 256);
  }
  std::string why;
  ImageFileWriter* w = BeginImageFile(Path("stack.tif"), ImageWriteOptions(), &why);
  ASSERT_NE(w, nullptr) << why;
  std::vector<std::string> notes;
  for (const ImageFile& page : pages) ASSERT_TRUE(WriteImagePage(w, page, &notes, &why)) << why;
  ASSERT_TRUE(EndImageFile(w, true, &why)) << why;
  const std::vector<std::string> sets = {"padding=zero", "k=0.05"};
  ProgramResult r = Run("wiener", Path("stack.tif"), Path("stack-out.tif"), sets);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<ImageFile> got;
  ASSERT_TRUE(ReadImageFilePages(Path("stack-out.tif"), &got, &why)) << why;
  ASSERT_EQ(got.size(), pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    const std::string alone = "page" + std::to_string(p) + ".tif", out = "page" + std::to_string(p) + "-out.tif";
    Write(alone, pages[p]);
    r = Run("wiener", Path(alone), Path(out), sets);
    ASSERT_EQ(r.status, 0) << r.err;
    ImageFile page;
    ASSERT_TRUE(ReadImageFilePage(Path("stack-out.tif"), int32_t(p), &page, &why)) << why;
    EXPECT_EQ(page.pixels, Read(out).pixels);
  }
}

TEST_F(FrequencyProgramTest, CorrelateWritesThePeakToStandardError) {
  const ImageFile image = Grey(80, 60, 8, Texture);
  Write("scene.tif", image);
  ImageFile patch = Grey(11, 9, 8, [](int, int) { return 0u; });
  // The patch is an unaltered cut of the scene, which is what lets the peak reach exactly 1.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) patch.pixels[size_t(y) * 11 + x] = image.pixels[size_t(30 + y) * 80 + 41 + x];
  StoreKernel(patch);
  for (const char* out : {"corr.png", "corr.tif"}) {
    const ProgramResult r = Run("correlate", Path("scene.tif"), Path(out));
    ASSERT_EQ(r.status, 0) << r.err;
    // The template's centre (5, 4) over its place (41, 30).
    EXPECT_NE(r.err.find("correlation peak 1 at x 46, y 34"), std::string::npos) << r.err;
    EXPECT_EQ(Read(out).pixels[34 * 80 + 46], 255);
  }
  // Within a rectangle the peak is still given in the image's pixels.
  std::vector<std::string> args = {"run", "--prefs", prefsDir, "--plugins", MASKKIT_PLUGIN_DIR_FOR_TESTS,
                                   "--rect", "20,10,50,40", "correlate", Path("scene.tif"), Path("rect.png")};
  // Calls Maskkit directly because Run has no parameter for --rect.
  const ProgramResult r = Maskkit(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("correlation peak 1 at x 46, y 34"), std::string::npos) << r.err;
  const ImageFile got = Read("rect.png");
  EXPECT_EQ(got.pixels[5 * 80 + 5], image.pixels[5 * 80 + 5]);  // outside the rectangle
}

// In a batch each figure line names its input, the lines come in the order of the inputs
// whatever order the runs end in, and two files with the same peak give a line each.
TEST_F(FrequencyProgramTest, BatchFiguresNameTheirFileInInputOrder) {
  ImageFile patch = Grey(11, 9, 8, [](int, int) { return 0u; });
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) patch.pixels[size_t(y) * 11 + x] = uint8_t(Texture(41 + x, 30 + y));
  StoreKernel(patch);
  // Each scene is the texture moved by (dx, dy), so the template lies at (41 - dx, 30 - dy); the
  // first and third are the same picture. The biggest comes first, so it tends to end last.
  struct Scene {
    const char* name;
    int w, h, dx, dy;
  };
  const Scene scenes[] = {{"a.png", 400, 300, 0, 0}, {"b.png", 80, 60, 6, 3}, {"c.png", 400, 300, 0, 0},
                          {"d.png", 80, 60, 12, 5}};
  std::vector<std::string> args = {"run", "--prefs", prefsDir, "--plugins", MASKKIT_PLUGIN_DIR_FOR_TESTS,
                                   "correlate"};
  for (const Scene& s : scenes) {
    ImageFile im = Grey(s.w, s.h, 8, [](int, int) { return 0u; });
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        im.pixels[size_t(y) * size_t(s.w) + size_t(x)] =
            uint8_t(x < 80 && y < 60 ? Texture(x + s.dx, y + s.dy) : (x * 13 + y * 5) % 7);
    Write(s.name, im);
    args.push_back(Path(s.name));
  }
  args.insert(args.end(), {"-o", Path("out"), "-j", "4"});
  const ProgramResult r = Maskkit(args);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t from = 0;
  for (const Scene& s : scenes) {
    const std::string head = "maskkit: " + Path(s.name) + ": result before scaling: ";
    const std::string peak = "; correlation peak 1 at x " + std::to_string(46 - s.dx) + ", y " + std::to_string(34 - s.dy);
    const size_t at = r.err.find(head, from);
    ASSERT_NE(at, std::string::npos) << head << " after byte " << from << " in\n" << r.err;
    const size_t end = r.err.find('\n', at);
    const std::string line = r.err.substr(at, end - at);
    EXPECT_NE(line.find(peak), std::string::npos) << line;
    from = end;
  }
}

// A refusal names the one cause that applies: the picture's size, or the stored second image
// (a kernel of zeros for convolve, a flat template for correlate); nothing is written.
TEST_F(FrequencyProgramTest, RefusalNamesTheCauseThatApplies) {
  Write("small.png", Grey(30, 20, 8, Texture));
  Write("wide.png", Grey(16385, 2, 8, Texture));
  struct Case {
    const char* kernel;  // "delta", "zeros" or "flat"
    const char* plugin;
    const char* input;
    const char* says;
    const char* notSays;
  };
  const Case cases[] = {
      {"zeros", "convolve", "small.png", "the stored second image cannot serve convolve (a kernel that sums to zero)",
       "16384"},
      {"flat", "correlate", "small.png", "the stored second image cannot serve correlate (a flat template)", "16384"},
      {"delta", "convolve", "wide.png", "the image is 16385x2; convolve takes at most 16384 pixels a side", "second image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + c.kernel + " " + c.input);
    ImageFile kernel = DeltaKernel(5);
    if (std::string(c.kernel) != "delta")
      std::fill(kernel.pixels.begin(), kernel.pixels.end(), uint8_t(std::string(c.kernel) == "flat" ? 90 : 0));
    StoreKernel(kernel);
    const ProgramResult r = Run(c.plugin, Path(c.input), Path("refused.png"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.notSays), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(Path("refused.png")));
  }
}

// With a text log set, the record of a run names the input it ran on (as a colon path), in the
// text log and in the HTML log, instead of "<not_saved>".
TEST_F(FrequencyProgramTest, TheLogRecordNamesTheInput) {
  StoreKernel(DeltaKernel(3));
  Write("scene.png", Grey(30, 20, 8, Texture));
  ProgramResult r = Maskkit({"prefs", "--prefs", prefsDir, "--set-log", Path("log.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run("convolve", Path("scene.png"), Path("out.png"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string folder = rootDir.substr(rootDir.rfind('/') + 1);
  const auto text = ReadFileBytes(Path("log.txt"));
  const std::string log(text.begin(), text.end());
  EXPECT_NE(log.find(":" + folder + ":scene.png\t"), std::string::npos) << log;
  EXPECT_EQ(log.find("not_saved"), std::string::npos) << log;
  const auto page = ReadFileBytes(Path("log/index.html"));
  const std::string html(page.begin(), page.end());
  EXPECT_NE(html.find(":" + folder + ":scene.png\r<br>"), std::string::npos) << html;
  EXPECT_EQ(html.find("not_saved"), std::string::npos) << html;
}

TEST_F(FrequencyProgramTest, SetIsCheckedAgainstEachSettingsRange) {
  Write("grey.png", Grey(30, 20, 8, Texture));
  // With a kernel in place, a refusal can't be mistaken for the missing second image, which ends
  // with status 1 instead of 2.
  StoreKernel(DeltaKernel(3));
  struct Refusal {
    const char* plugin;
    const char* set;
    const char* message;
  };
  // Messages are matched as substrings, so a row may give just the beginning, as the apodization
  // one does. The nan row matters because comparisons with NaN are false, so a check written as
  // "below 0 or above 1000" would let it through.
  const Refusal refusals[] = {
      {"wiener", "k=5000", "setting 'k' must be a number from 0 to 1000 (not '5000')"},
      {"wiener", "k=-1", "setting 'k' must be a number from 0 to 1000 (not '-1')"},
      {"wiener", "k=abc", "setting 'k' must be a number from 0 to 1000 (not 'abc')"},
      {"wiener", "k=nan", "setting 'k' must be a number from 0 to 1000 (not 'nan')"},
      {"wiener", "k", "--set k needs a value: a number from 0 to 1000"},
      {"deconvolve", "apodization=1001", "setting 'apodization' must be a number from 0 to 1000"},
      {"deconvolve", "threshold=medium", "setting 'threshold' must be one of low, high (not 'medium')"},
      {"convolve", "padding=wrap", "setting 'padding' must be one of mirror, zero (not 'wrap')"},
      {"convolve", "k=1", "convolve has no setting 'k' (its settings: padding, scaling)"},
      {"overlay", "k=1", "overlay has no settings"},
  };
  for (const Refusal& f : refusals) {
    SCOPED_TRACE(f.set);
    const ProgramResult r = Run(f.plugin, Path("grey.png"), Path("refused.png"), {f.set});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    // All rows name the same output file, so one stray write would also fail the rows after it.
    EXPECT_FALSE(FileExists(Path("refused.png")));
  }
  // Accepted values change the run: zero padding darkens the edges of a box-blurred image, and
  // a later --set of the same name wins.
  StoreKernel(Grey(5, 5, 8, [](int, int) { return 255u; }));
  // This run relies on the defaults, mirror and clip, so padding is the only setting that differs
  // from the next run.
  ASSERT_EQ(Run("convolve", Path("grey.png"), Path("mirror.png")).status, 0);
  const ProgramResult zero = Run("convolve", Path("grey.png"), Path("zero.png"),
                                 {"padding=mirror", "padding=zero", "scaling=clip"});
  ASSERT_EQ(zero.status, 0) << zero.err;
  const ImageFile m = Read("mirror.png"), z = Read("zero.png");
  // At the corner, 16 of the 25 kernel cells fall outside the image, so zero padding lowers the
  // sum. The kernel reaches 2 pixels, so at x 15, y 10 padding plays no part and both runs must
  // agree.
  EXPECT_LT(z.pixels[0], m.pixels[0]);
  EXPECT_EQ(z.pixels[10 * 30 + 15], m.pixels[10 * 30 + 15]);
}

TEST_F(FrequencyProgramTest, ListShowsEachFiltersSettingsAndDefaults) {
  const ProgramResult r = Maskkit({"list", "--plugins", MASKKIT_PLUGIN_DIR_FOR_TESTS});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"--set padding=mirror|zero (default mirror)",
                           "--set scaling=clip|stretch (default clip)",
                           "--set threshold=low|high (default low)",
                           "--set apodization=0..1000 (default 1)", "--set k=0..1000 (default 0.001)"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  for (const FamilyMember& m : kFamilyMembers) {
    if (m.kind == kPluginFrequency) {
      EXPECT_NE(r.out.find(std::string("\n") + m.name + " "), std::string::npos) << m.name;
    }
  }
}

TEST_F(FrequencyProgramTest, WithoutASecondImageTheFilterSaysSoAndWritesNothing) {
  Write("grey.png", Grey(30, 20, 8, Texture));
  // StoreKernel is deliberately not called here. The failure comes from the filter run itself,
  // hence status 1 rather than the 2 of a refused setting.
  const ProgramResult r = Run("convolve", Path("grey.png"), Path("none.png"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no second image is stored"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(Path("none.png")));
}

}  // namespace

#endif
