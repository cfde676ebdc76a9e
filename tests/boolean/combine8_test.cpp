// The 8-bit worker on small images: the rules of every code with every invert flag against a
// per-pixel model written from the rule tables, the truth table itself, the geometry of second
// images of other sizes and channel counts, store and discard, progress, cancel and failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "boolean/boolean.h"
#include "boolean/worker_rig.h"
#include "platform/faults.h"
#include "support/fixtures.h"

namespace {

// ---- the model: the rule tables, pixel by pixel -------------------------------------------------
bool Set1(int v) { return v == 255; }
bool Set3(const int* p) { return p[0] + p[1] + p[2] == 765; }

// One-channel rule on (c, s) after the input inversions.
int Rule1(int code, int c, int s) {
  switch (code) {
    case 5: return Set1(c) || Set1(s) ? 255 : 0;
    case 6: return Set1(c) && Set1(s) ? 255 : 0;
    case 7: return Set1(c) == Set1(s) ? 255 : 0;
    case 8: return Set1(c) || Set1(s) ? 255 : c;
    default: return c;
  }
}

// Three-channel rule on a triple c, given triple s.
void Rule3(int code, int* c, const int* s) {
  int v = -1;
  switch (code) {
    case 5: v = Set3(c) || Set3(s) ? 255 : 0; break;
    case 6: v = Set3(c) && Set3(s) ? 255 : 0; break;
    case 7: v = Set3(c) == Set3(s) ? 255 : 0; break;
    case 8: if (Set3(c) || Set3(s)) v = 255; break;
    default: break;
  }
  if (v >= 0) c[0] = c[1] = c[2] = v;
}

struct Geometry {
  int w, h, planes;      // current image
  int sw, sh, splanes;   // second image
};

// The expected current image after a combination, worked out pixel by pixel.
std::vector<uint8_t> Model(const BooleanParams& p, const Geometry& g, const std::vector<uint8_t>& cur,
                           const std::vector<uint8_t>& sec) {
  std::vector<uint8_t> out = cur;
  const int rows = std::min(g.h, g.sh), cols = std::min(g.w, g.sw);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const uint8_t* sp = &sec[(size_t(y) * g.sw + x) * g.splanes];
      uint8_t* cp = &out[(size_t(y) * g.w + x) * g.planes];
      if (g.planes == 1) {
        int s = g.splanes == 3 ? (sp[0] + sp[1] + sp[2]) / 3 : sp[0];
        int c = cp[0];
        if (p.invertCurrent) c = 255 - c;
        if (p.invertSecond) s = 255 - s;
        c = Rule1(p.mode, c, s);
        if (p.invertResult) c = 255 - c;
        cp[0] = uint8_t(c);
      } else {
        int s[3], c[3];
        for (int k = 0; k < 3; ++k) {
          s[k] = g.splanes == 1 ? sp[0] : sp[k];
          c[k] = cp[k];
          if (p.invertCurrent) c[k] = 255 - c[k];
          if (p.invertSecond) s[k] = 255 - s[k];
        }
        Rule3(p.mode, c, s);
        for (int k = 0; k < 3; ++k) cp[k] = uint8_t(p.invertCurrent ? 255 - c[k] : c[k]);
      }
    }
  return out;
}

// Pixels that exercise every rule: set, clear, grey, near-set, and (for RGB) mixed triples.
std::vector<uint8_t> Pattern(int w, int h, int planes, uint32_t seed) {
  static const uint8_t kLevels[] = {0, 255, 100, 254, 1, 255, 128, 0, 255, 200};
  std::vector<uint8_t> v(size_t(w) * h * planes);
  uint32_t s = seed;
  for (size_t i = 0; i < v.size(); ++i) {
    s = s * 1103515245u + 12345u;
    v[i] = kLevels[(s >> 16) % 10];
  }
  // Make sure whole-white and whole-black pixels appear for the three-channel tests.
  if (planes == 3 && v.size() >= 6) {
    v[0] = v[1] = v[2] = 255;
    v[3] = v[4] = v[5] = 0;
  }
  return v;
}

class CombineTest : public TempPrefsTest {
 protected:
  // Runs ProcessImage on a current image with the given second image; returns the result and
  // leaves the current image's bytes in *after.
  OSErr Run(const BooleanParams& p, const Geometry& g, const std::vector<uint8_t>& cur,
            const std::vector<uint8_t>* sec, std::vector<uint8_t>* after,
            std::vector<uint8_t>* record = nullptr) {
    if (sec) StoreSecond(int16_t(g.sw), int16_t(g.sh), int16_t(g.splanes), *sec);
    RigInit(&rig, int16_t(g.w), int16_t(g.h), int16_t(g.planes));
    NamedImage* im = MakeCurrent(int16_t(g.w), int16_t(g.h), int16_t(g.planes), cur);
    Handle params = MakeParams(p.mode, p.invertCurrent, p.invertSecond, p.invertResult);
    if (record) {  // the record of changed pixels a pass hands over: zero-filled
      rig.info.changedRowBytes = (g.w + 7) / 8;
      record->assign(size_t(rig.info.changedRowBytes) * size_t(g.h), 0);
      rig.info.changedPixels = record->data();
    }
    const OSErr err = ProcessImage(im, &rig.info, params, nullptr, false);
    rig.info.changedPixels = nullptr;
    *after = ReadAll(im);
    TossImage(im);
    DisposeHandle(params);
    return err;
  }
  WorkerRig rig;
};

// Every code (with the no-rule values), every invert flag, one and three channels each side.
TEST_F(CombineTest, EveryCodeAndFlagMatchesTheRuleTables) {
  const int16_t codes[] = {-1, 0, 1, 2, 5, 6, 7, 8, 9, 100};
  // Widths below and above one vector of samples (16), with a partial last vector.
  const Geometry geometries[] = {{5, 3, 1, 5, 3, 1},   {5, 3, 1, 5, 3, 3},   {4, 3, 3, 4, 3, 3},
                                 {4, 3, 3, 4, 3, 1},   {37, 2, 1, 37, 2, 1}, {37, 2, 1, 40, 2, 3},
                                 {21, 2, 3, 19, 2, 1}, {32, 1, 1, 32, 1, 1}};
  for (const Geometry& g : geometries) {
    const auto cur = Pattern(g.w, g.h, g.planes, 7u + g.planes);
    const auto sec = Pattern(g.sw, g.sh, g.splanes, 91u + g.splanes);
    for (int16_t code : codes)
      for (int flags = 0; flags < 8; ++flags) {
        const BooleanParams p{code, uint8_t(flags & 1), uint8_t((flags >> 1) & 1),
                              uint8_t((flags >> 2) & 1)};
        std::vector<uint8_t> after;
        ASSERT_EQ(Run(p, g, cur, &sec, &after), noErr);
        EXPECT_EQ(after, Model(p, g, cur, sec))
            << "code " << code << " flags " << flags << " planes " << g.planes << "/" << g.splanes;
      }
  }
}

// The truth table on two-level grey pixels, and the grey pixel 100, written out by hand.
TEST_F(CombineTest, TruthTableAndGreyLevels) {
  const Geometry g{6, 1, 1, 6, 1, 1};
  const std::vector<uint8_t> cur = {0, 0, 255, 255, 100, 100};
  const std::vector<uint8_t> sec = {0, 255, 0, 255, 0, 255};
  struct Case { int16_t code; std::vector<uint8_t> expected; };
  const Case cases[] = {
      {5, {0, 255, 255, 255, 0, 255}},
      {6, {0, 0, 0, 255, 0, 0}},
      {7, {255, 0, 0, 255, 255, 0}},
      {8, {0, 255, 255, 255, 100, 255}},
      {9, {0, 0, 255, 255, 100, 100}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> after;
    ASSERT_EQ(Run(BooleanParams{c.code, 0, 0, 0}, g, cur, &sec, &after), noErr);
    EXPECT_EQ(after, c.expected) << "code " << c.code;
  }
}

// 254 is clear in one channel; (255, 255, 254) is clear in three and averages to 254.
TEST_F(CombineTest, NearWhiteCountsAsClear) {
  std::vector<uint8_t> after;
  // Grey current over an RGB second image: (255,255,255) sets, (255,255,254) does not.
  const std::vector<uint8_t> rgb = {255, 255, 255, 255, 255, 254};
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{2, 1, 1, 2, 1, 3}, {10, 10}, &rgb, &after),
            noErr);
  EXPECT_EQ(after, (std::vector<uint8_t>{255, 10}));
  // Code 5 with a current 254 and a clear second: 0.
  const std::vector<uint8_t> clear = {0};
  ASSERT_EQ(Run(BooleanParams{5, 0, 0, 0}, Geometry{1, 1, 1, 1, 1, 1}, {254}, &clear, &after),
            noErr);
  EXPECT_EQ(after, (std::vector<uint8_t>{0}));
  // RGB current (255,255,254) under code 6 with a set second: clear.
  const std::vector<uint8_t> white = {255, 255, 255};
  ASSERT_EQ(Run(BooleanParams{6, 0, 0, 0}, Geometry{1, 1, 3, 1, 1, 3}, {255, 255, 254}, &white,
                &after),
            noErr);
  EXPECT_EQ(after, (std::vector<uint8_t>{0, 0, 0}));
}

// A grey second pixel of 255 sets all three channels of an RGB pixel; the invert-current flag on
// RGB inverts before and after, so under code 8 set pixels come out 0 and the rest unchanged.
TEST_F(CombineTest, GreyOverRgbAndInvertCurrentOnRgb) {
  const Geometry g{2, 1, 3, 2, 1, 1};
  const std::vector<uint8_t> cur = {10, 20, 30, 40, 50, 60};
  const std::vector<uint8_t> sec = {255, 7};
  std::vector<uint8_t> after;
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, g, cur, &sec, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint8_t>{255, 255, 255, 40, 50, 60}));
  ASSERT_EQ(Run(BooleanParams{8, 1, 0, 0}, g, cur, &sec, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint8_t>{0, 0, 0, 40, 50, 60}));
  // The invert-result flag has no effect on three channels.
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 1}, g, cur, &sec, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint8_t>{255, 255, 255, 40, 50, 60}));
}

// Code 7 on an image and itself gives all 255; on its complement all 0.
TEST_F(CombineTest, EquivalenceOfAnImageWithItselfAndItsComplement) {
  const Geometry g{4, 2, 1, 4, 2, 1};
  const std::vector<uint8_t> img = {0, 255, 255, 0, 255, 0, 0, 255};
  std::vector<uint8_t> complement(img.size());
  for (size_t i = 0; i < img.size(); ++i) complement[i] = uint8_t(255 - img[i]);
  std::vector<uint8_t> after;
  ASSERT_EQ(Run(BooleanParams{7, 0, 0, 0}, g, img, &img, &after), noErr);
  EXPECT_EQ(after, std::vector<uint8_t>(8, 255));
  ASSERT_EQ(Run(BooleanParams{7, 0, 0, 0}, g, img, &complement, &after), noErr);
  EXPECT_EQ(after, std::vector<uint8_t>(8, 0));
}

// Smaller and larger second images change only the rows and columns the two share.
TEST_F(CombineTest, SecondImagesOfOtherSizes) {
  const Geometry geometries[] = {{5, 4, 1, 3, 2, 1}, {3, 2, 1, 6, 5, 1}, {4, 3, 3, 2, 5, 1},
                                 {4, 3, 1, 6, 2, 3}, {3, 3, 3, 5, 1, 3}};
  for (const Geometry& g : geometries) {
    const std::vector<uint8_t> cur(size_t(g.w) * g.h * g.planes, 77);
    const std::vector<uint8_t> sec(size_t(g.sw) * g.sh * g.splanes, 255);
    std::vector<uint8_t> after;
    ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, g, cur, &sec, &after), noErr);
    for (int y = 0; y < g.h; ++y)
      for (int x = 0; x < g.w; ++x)
        for (int k = 0; k < g.planes; ++k) {
          const bool inside = y < g.sh && x < g.sw;
          EXPECT_EQ(after[(size_t(y) * g.w + x) * g.planes + k], inside ? 255 : 77)
              << g.w << "x" << g.h << " over " << g.sw << "x" << g.sh << " at " << x << "," << y;
        }
  }
}

// No second image: -43 for every combining code, the current image as it was.
TEST_F(CombineTest, MissingSecondImageGivesNotFound) {
  const Geometry g{3, 2, 1, 3, 2, 1};
  const std::vector<uint8_t> cur = {1, 2, 3, 4, 5, 6};
  for (int16_t code : {int16_t(0), int16_t(2), int16_t(5), int16_t(8), int16_t(9)}) {
    std::vector<uint8_t> after;
    EXPECT_EQ(Run(BooleanParams{code, 1, 1, 1}, g, cur, nullptr, &after), fnfErr);
    EXPECT_EQ(after, cur);
  }
}

// A second image whose file says other than 1 or 3 bytes a pixel (0, 2, 4, or 6 that would
// overflow the second row) is damaged: refused, the file left as it is.
TEST_F(CombineTest, SecondImageOfOtherThanOneOrThreePlanesIsRefused) {
  const std::vector<uint8_t> cur = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> after;
  for (int depth : {0, 2, 4, 6}) {
    const std::vector<uint8_t> sec(4 * 2 * size_t(depth), 255);
    EXPECT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{4, 2, 1, 4, 2, depth}, cur, &sec, &after),
              kSecondImageUnusable) << depth;
    EXPECT_EQ(after, cur);
    EXPECT_TRUE(rig.progress.empty());
    EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")).size(), 6u + 8u * size_t(depth));
  }
  const std::vector<uint8_t> sec3(4 * 2 * 3, 255);
  EXPECT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{4, 2, 1, 4, 2, 3}, cur, &sec3, &after), noErr);
  EXPECT_EQ(after, std::vector<uint8_t>(8, 255));
}

// A second image of zero rows is damaged, like any header no store writes: -39, nothing
// combined.
TEST_F(CombineTest, SecondImageWithoutRows) {
  const std::vector<uint8_t> cur = {9, 9, 9};
  const std::vector<uint8_t> none;
  std::vector<uint8_t> after;
  EXPECT_EQ(Run(BooleanParams{5, 1, 0, 0}, Geometry{3, 1, 1, 3, 0, 1}, cur, &none, &after),
            kNamedImageCorrupt);
  EXPECT_EQ(after, cur);
  EXPECT_TRUE(rig.progress.empty());
}

// Progress: one report per combined row, DoProgress(row, height), i.e. the host sees
// (height + 4 row, 6 height); one poll per row.
TEST_F(CombineTest, ProgressPerCombinedRow) {
  const Geometry g{2, 5, 1, 2, 3, 1};
  const std::vector<uint8_t> cur(10, 0), sec(6, 255);
  std::vector<uint8_t> after;
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, g, cur, &sec, &after), noErr);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{5, 30}, {9, 30}, {13, 30}};
  EXPECT_EQ(rig.progress, expected);
  EXPECT_EQ(rig.polls, 3);
}

// A cancel at the third poll: rows 0 and 1 combined, the rest unchanged, the second image
// kept unchanged in its file.
TEST_F(CombineTest, CancelKeepsRowsDoneAndTheSecondImage) {
  const Geometry g{3, 5, 1, 3, 5, 1};
  const std::vector<uint8_t> cur(15, 40);
  const std::vector<uint8_t> sec(15, 255);
  StoreSecond(3, 5, 1, sec);
  const auto fileBefore = ReadFileBytes(PrefsPath("PSsecImage"));
  rig.cancelAfterPolls = 2;
  RigInit(&rig, 3, 5, 1);
  NamedImage* im = MakeCurrent(3, 5, 1, cur);
  Handle params = MakeParams(8);
  EXPECT_EQ(ProcessImage(im, &rig.info, params, nullptr, false), userCanceledErr);
  const auto after = ReadAll(im);
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], i < 6 ? 255 : 40) << i;
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), fileBefore);
  TossImage(im);
  DisposeHandle(params);
  (void)g;
}

// Store writes both files and leaves the current image alone; store then overlay changes
// nothing; discard deletes both and a later combination gives -43.
TEST_F(CombineTest, StoreOverlayDiscard) {
  const Geometry g{3, 2, 1, 3, 2, 1};
  const std::vector<uint8_t> cur = {0, 255, 100, 254, 1, 255};
  std::vector<uint8_t> after;
  ASSERT_EQ(Run(BooleanParams{3, 1, 1, 1}, g, cur, nullptr, &after), noErr);
  EXPECT_EQ(after, cur);
  auto file = ReadFileBytes(PrefsPath("PSsecImage"));
  ASSERT_EQ(file.size(), 6u + 6u);
  const int16_t header[3] = {1, 3, 2};
  EXPECT_EQ(std::memcmp(file.data(), header, 6), 0);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 6, file.end()), cur);
  auto dup = ReadFileBytes(PrefsPath("PSsecImageDup16"));
  ASSERT_EQ(dup.size(), 6u + 12u);
  const int16_t header16[3] = {2, 3, 2};
  EXPECT_EQ(std::memcmp(dup.data(), header16, 6), 0);
  const uint16_t wide[6] = {0, 32768, 12800, 32512, 128, 32768};
  EXPECT_EQ(std::memcmp(dup.data() + 6, wide, 12), 0);
  // Store reports only the 16-bit copy's progress, over the second half: DoProgress(r + h, 2h)
  // with h = 2, which the host sees as (4 + 4 (r + 2), 24).
  const std::vector<std::pair<int32_t, int32_t>> storeProgress = {{12, 24}, {16, 24}};
  EXPECT_EQ(rig.progress, storeProgress);

  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, g, cur, nullptr, &after), noErr);
  EXPECT_EQ(after, cur);

  ASSERT_EQ(Run(BooleanParams{4, 0, 0, 0}, g, cur, nullptr, &after), noErr);
  EXPECT_EQ(after, cur);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImage")));
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
  EXPECT_EQ(Run(BooleanParams{8, 0, 0, 0}, g, cur, nullptr, &after), fnfErr);
}

// A store whose 8-bit file cannot be renamed into place (a folder that is not empty holds its
// name) fails with that reason and puts the old 16-bit copy back: nothing of the new image is
// published, nothing is left under a temporary name.
TEST_F(CombineTest, AStoreThatCannotPublishPutsTheOldCopyBack) {
  RigInit(&rig, 2, 1, 1);
  NamedImage* im = MakeCurrent(2, 1, 1, {255, 0});
  Handle params = MakeParams(3);
  ASSERT_EQ(ProcessImage(im, &rig.info, params, nullptr, false), noErr);
  const auto copy = ReadFileBytes(PrefsPath("PSsecImageDup16"));
  ASSERT_EQ(std::remove(PrefsPath("PSsecImage").c_str()), 0);
  ASSERT_EQ(mkdir(PrefsPath("PSsecImage").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage") + "/x", {1}));
  NamedImage* other = MakeCurrent(2, 1, 1, {0, 255});
  EXPECT_EQ(ProcessImage(other, &rig.info, params, nullptr, false), notAFileErr);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), copy);
  EXPECT_EQ(ListFolder(prefsDir), (std::vector<std::string>{"PSsecImage", "PSsecImage.lock",
                                                            "PSsecImageDup16"}));
  TossImage(other);
  TossImage(im);
  DisposeHandle(params);
}

// A store of a working image of other than 1 or 3 planes would write a file no reader takes:
// refused with -50, the pair stored before kept.
TEST_F(CombineTest, StoreOfOtherThanOneOrThreePlanesIsRefused) {
  StoreSecond(2, 1, 1, {255, 0});
  const auto before = ReadFileBytes(PrefsPath("PSsecImage"));
  for (int16_t planes : {int16_t(2), int16_t(4)}) {
    RigInit(&rig, 2, 1, planes);
    NamedImage* im = MakeCurrent(2, 1, planes, std::vector<uint8_t>(2 * size_t(planes), 7));
    Handle params = MakeParams(3);
    EXPECT_EQ(ProcessImage(im, &rig.info, params, nullptr, false), paramErr) << planes;
    EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), before);
    EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
    TossImage(im);
    DisposeHandle(params);
  }
}

// A store whose 16-bit copy is cancelled: -128, and the pair stored before is kept as it was
// (none at first, then an earlier pair); no temporary file is left in the folder.
TEST_F(CombineTest, CancelDuringStoreKeepsTheOldPair) {
  const std::vector<uint8_t> cur = {5, 6, 7, 8};
  RigInit(&rig, 2, 2, 1);
  rig.cancelAfterPolls = 1;
  NamedImage* im = MakeCurrent(2, 2, 1, cur);
  Handle params = MakeParams(3);
  EXPECT_EQ(ProcessImage(im, &rig.info, params, nullptr, false), userCanceledErr);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImage")));
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));

  rig.cancelAfterPolls = -1;
  ASSERT_EQ(ProcessImage(im, &rig.info, params, nullptr, false), noErr);
  const auto eight = ReadFileBytes(PrefsPath("PSsecImage"));
  const auto sixteen = ReadFileBytes(PrefsPath("PSsecImageDup16"));
  ASSERT_EQ(eight.size(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(eight.begin() + 6, eight.end()), cur);
  NamedImage* other = MakeCurrent(2, 2, 1, {255, 255, 0, 0});
  RigInit(&rig, 2, 2, 1);
  rig.cancelAfterPolls = 1;
  EXPECT_EQ(ProcessImage(other, &rig.info, params, nullptr, false), userCanceledErr);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), eight);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), sixteen);
  EXPECT_EQ(ListFolder(prefsDir), (std::vector<std::string>{"PSsecImage", "PSsecImage.lock",
                                                            "PSsecImageDup16"}));
  TossImage(other);
  TossImage(im);
  DisposeHandle(params);
}

// Discard also removes a second image whose file cannot be opened as an image.
TEST_F(CombineTest, DiscardRemovesACorruptSecondImage) {
  StoreSecond(2, 2, 1, {1, 2, 3, 4});
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), {1, 0, 9, 0}));  // shorter than a header
  std::vector<uint8_t> after;
  ASSERT_EQ(Run(BooleanParams{4, 0, 0, 0}, Geometry{2, 2, 1, 2, 2, 1}, {1, 2, 3, 4}, nullptr, &after),
            noErr);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImage")));
}

// The row buffers cannot be made: -108, the current image unchanged.
TEST_F(CombineTest, RowBuffersUnavailable) {
  const std::vector<uint8_t> cur = {1, 2, 3};
  StoreSecond(3, 1, 1, {255, 255, 255});
  RigInit(&rig, 3, 1, 1);
  NamedImage* im = MakeCurrent(3, 1, 1, cur);
  Handle params = MakeParams(8);
  for (int64_t n = 1; n <= 2; ++n) {
    FaultsFailNthAllocation(n);
    EXPECT_EQ(ProcessImage(im, &rig.info, params, nullptr, false), memFullErr) << n;
    FaultsReset();
    EXPECT_EQ(ReadAll(im), cur);
  }
  TossImage(im);
  DisposeHandle(params);
}

// The record of changed pixels: exactly the pixels whose samples the combination changed, for
// every code and flag, one and three channels, rows with a partial last vector.
TEST_F(CombineTest, TheRecordOfChangedPixelsIsExact) {
  const int16_t codes[] = {-1, 5, 6, 7, 8};
  const Geometry geometries[] = {{37, 3, 1, 37, 3, 1}, {37, 2, 1, 30, 3, 3}, {16, 2, 1, 16, 2, 1},
                                 {13, 2, 3, 13, 2, 3}, {13, 2, 3, 9, 1, 1}};
  for (const Geometry& g : geometries) {
    const auto cur = Pattern(g.w, g.h, g.planes, 9u + g.planes);
    const auto sec = Pattern(g.sw, g.sh, g.splanes, 41u + g.splanes);
    for (int16_t code : codes)
      for (int flags = 0; flags < 8; ++flags) {
        const BooleanParams p{code, uint8_t(flags & 1), uint8_t((flags >> 1) & 1),
                              uint8_t((flags >> 2) & 1)};
        std::vector<uint8_t> after;
        std::vector<uint8_t> record;
        ASSERT_EQ(Run(p, g, cur, &sec, &after, &record), noErr);
        ASSERT_EQ(after, Model(p, g, cur, sec)) << "code " << code << " flags " << flags;
        EXPECT_EQ(rig.info.changedRecorded, 1);
        const int rowBytes = (g.w + 7) / 8;
        for (int y = 0; y < g.h; ++y)
          for (int x = 0; x < g.w; ++x) {
            const size_t at = (size_t(y) * g.w + x) * g.planes;
            const bool changed = !std::equal(cur.begin() + at, cur.begin() + at + g.planes, after.begin() + at);
            const bool marked = (record[size_t(y) * rowBytes + (x >> 3)] >> (x & 7)) & 1;
            EXPECT_EQ(marked, changed) << "code " << code << " flags " << flags << " planes "
                                       << g.planes << " at " << x << "," << y;
          }
      }
  }
}

}  // namespace
