// The demonstration front-end (apps/hostdemo) run as a program: every member of the family on its
// synthetic picture, each line checked against the result worked out here — the store and the
// discard by the files they leave, the combining members by their rules, the frequency-domain
// members against the host program's run on the same picture, mark and setting — and its
// refusals in the host layer's sentences. The picture and the mark are the ones its usage names.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "program_runner.h"
#include "support/fixtures.h"

#if defined(MASKKIT_HOSTDEMO) && defined(MASKKIT_PROGRAM)

namespace {

// The demo's pictures: the mark (white squares of 8 on black) and the picture ((5x + 3y) mod 256,
// white on every 16th column), 48 x 32 grey.
ImageFile DemoGrey(bool mark) {
  ImageFile im;
  im.width = 48;
  im.height = 32;
  im.pixels.resize(48 * 32);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 48; ++x)
      im.pixels[size_t(y * 48 + x)] = mark ? ((x / 8 + y / 8) % 2 == 0 ? 255 : 0)
                                           : (x % 16 == 0 ? 255 : uint8_t((5 * x + 3 * y) % 256));
  return im;
}

// The line the demo prints for a run that gave `result` from the picture `given`.
std::string DoneLine(const std::string& name, const std::vector<uint8_t>& given, const std::vector<uint8_t>& result,
                     const std::string& figures = "") {
  size_t changed = 0;
  unsigned long long sum = 0;
  for (size_t i = 0; i < result.size(); ++i) {
    changed += result[i] != given[i];
    sum += result[i];
  }
  return name + ": done; " + std::to_string(changed) + " of " + std::to_string(result.size()) + " samples changed, sum " +
         std::to_string(sum) + (figures.empty() ? "" : "; " + figures);
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HostDemoTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("hostdemo"); }
  void TearDown() override { RemoveTree(dir); }
  ProgramResult Demo(std::vector<std::string> members) {
    members.insert(members.begin(), dir + "/prefs");
    return RunProgramFile(MASKKIT_HOSTDEMO, ProgramRun{members, dir, "", "", nullptr});
  }
  std::string dir;
};

TEST_F(HostDemoTest, EveryMemberRunsThroughTheHostLayer) {
  const ImageFile mark = DemoGrey(true), picture = DemoGrey(false);
  const std::vector<uint8_t>& p = picture.pixels;
  const std::vector<uint8_t>& m = mark.pixels;
  // The combining members by their rules: white is 255; or, and and equivalence write black and
  // white, overlay sets white where the mark is white and keeps the rest.
  std::map<std::string, std::vector<uint8_t>> rules;
  for (size_t i = 0; i < p.size(); ++i) {
    const bool a = p[i] == 255, b = m[i] == 255;
    rules["overlay"].push_back(b ? 255 : p[i]);
    rules["or"].push_back(a || b ? 255 : 0);
    rules["and"].push_back(a && b ? 255 : 0);
    rules["equivalence"].push_back(a == b ? 255 : 0);
  }
  // The frequency-domain members as the host program runs them on the same files.
  const std::vector<std::pair<std::string, std::string>> frequency = {
      {"convolve", "padding=zero"}, {"correlate", ""},      {"deconvolve", "threshold=high"},
      {"wiener", "k=0.01"},         {"fftmask", "scaling=stretch"}, {"spectrum", "padding=zero"}};
  std::string why;
  ASSERT_TRUE(WriteImageFile(dir + "/mark.png", mark, &why)) << why;
  ASSERT_TRUE(WriteImageFile(dir + "/picture.png", picture, &why)) << why;
  const std::string cliPrefs = dir + "/cli-prefs";
  ProgramResult r = RunMaskkit(ProgramRun{{"run", "store", "mark.png", "--prefs", cliPrefs}, dir, "", "", nullptr});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> members = {"store", "overlay", "or", "and", "equivalence"};
  std::vector<std::string> expected = {DoneLine("store", m, m)};
  for (size_t i = 1; i < members.size(); ++i) expected.push_back(DoneLine(members[i], p, rules[members[i]]));
  for (const auto& [name, setting] : frequency) {
    std::vector<std::string> args = {"run", name, "picture.png", name + ".png", "--prefs", cliPrefs};
    if (!setting.empty()) args.insert(args.end(), {"--set", setting});
    r = RunMaskkit(ProgramRun{args, dir, "", "", nullptr});
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    const size_t at = r.err.find("maskkit: result before scaling: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string figures = r.err.substr(at + 9, r.err.find('\n', at) - at - 9);
    ImageFile out;
    ASSERT_TRUE(ReadImageFile(dir + "/" + name + ".png", &out, &why)) << why;
    expected.push_back(DoneLine(name, p, out.pixels, figures));
    members.push_back(setting.empty() ? name : name + ":" + setting);
  }
  members.push_back("discard");
  expected.push_back(DoneLine("discard", p, p));

  r = Demo(members);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LinesOf(r.out), expected);
  EXPECT_FALSE(FileExists(dir + "/prefs/PSsecImage"));
  EXPECT_FALSE(FileExists(dir + "/prefs/PSsecImageDup16"));
}

// What cannot run says why in the host layer's sentences, one line each, and the others still
// run; a store is checked by the second image it leaves.
TEST_F(HostDemoTest, RefusalsAreTheHostLayersSentences) {
  const ImageFile mark = DemoGrey(true);
  const ProgramResult r =
      Demo({"overlay", "nosuch", "store", "wiener:k=5000", "convolve:k=1", "spectrum:padding", "discard", "discard"});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> expected = {
      "overlay: failed: no second image is stored; run the store filter first",
      "nosuch: failed: no plug-in 'nosuch' found",
      DoneLine("store", mark.pixels, mark.pixels),
      "wiener: failed: setting 'k' must be a number from 0 to 1000 (not '5000')",
      "convolve: failed: convolve has no setting 'k' (its settings: padding, scaling)",
      "spectrum: failed: --set padding needs a value: one of mirror, zero",
      DoneLine("discard", DemoGrey(false).pixels, DemoGrey(false).pixels),
      DoneLine("discard", DemoGrey(false).pixels, DemoGrey(false).pixels),  // nothing left: no failure
  };
  EXPECT_EQ(LinesOf(r.out), expected);
  EXPECT_EQ(RunProgramFile(MASKKIT_HOSTDEMO, ProgramRun{{dir}, dir, "", "", nullptr}).status, 2);  // no member
}

}  // namespace

#endif
