// The 16-bit worker on small images: every code and invert flag against a per-pixel model
// written from the rule tables at 16 bits, the thresholds by hand, overlay leaving near-white
// pixels the second image does not set, second images of other sizes and channel counts, the
// 16-bit copy derived when missing (and kept), the refusal of a copy whose file says more than
// 8 bytes a pixel, store with its derived 8-bit file, discard, progress, cancels and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boolean/boolean.h"
#include "boolean/worker_rig.h"
#include "platform/faults.h"
#include "support/fixtures.h"

namespace {

// ---- the model: the rule tables at 16 bits, pixel by pixel ---------------------------------------
bool Set1(int v) { return v >= 32672; }
bool Set3(const int* p) { return p[0] + p[1] + p[2] >= 98016; }

int Rule1(int code, int c, int s) {
  switch (code) {
    case 5: return Set1(c) || Set1(s) ? 32768 : 0;
    case 6: return Set1(c) && Set1(s) ? 32768 : 0;
    case 7: return Set1(c) == Set1(s) ? 32768 : 0;
    case 8: return Set1(s) ? 32768 : c;
    default: return c;
  }
}

void Rule3(int code, int* c, const int* s) {
  int v = -1;
  switch (code) {
    case 5: v = Set3(c) || Set3(s) ? 32768 : 0; break;
    case 6: v = Set3(c) && Set3(s) ? 32768 : 0; break;
    case 7: v = Set3(c) == Set3(s) ? 32768 : 0; break;
    case 8: if (Set3(s)) v = 32768; break;
    default: break;
  }
  if (v >= 0) c[0] = c[1] = c[2] = v;
}

struct Geometry {
  int w, h, planes;     // current image
  int sw, sh, splanes;  // the 16-bit copy
};

std::vector<uint16_t> Model(const BooleanParams& p, const Geometry& g, const std::vector<uint16_t>& cur,
                            const std::vector<uint16_t>& sec) {
  std::vector<uint16_t> out = cur;
  const int rows = std::min(g.h, g.sh), cols = std::min(g.w, g.sw);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const uint16_t* sp = &sec[(size_t(y) * g.sw + x) * g.splanes];
      uint16_t* cp = &out[(size_t(y) * g.w + x) * g.planes];
      if (g.planes == 1) {
        int s = g.splanes == 3 ? (sp[0] + sp[1] + sp[2]) / 3 : sp[0];
        int c = cp[0];
        if (p.invertCurrent) c = 32768 - c;
        if (p.invertSecond) s = 32768 - s;
        c = Rule1(p.mode, c, s);
        if (p.invertResult) c = 32768 - c;
        cp[0] = uint16_t(c);
      } else {
        int s[3], c[3];
        for (int k = 0; k < 3; ++k) {
          s[k] = g.splanes == 1 ? sp[0] : sp[k];
          c[k] = cp[k];
          if (p.invertCurrent) c[k] = 32768 - c[k];
          if (p.invertSecond) s[k] = 32768 - s[k];
        }
        Rule3(p.mode, c, s);
        for (int k = 0; k < 3; ++k) cp[k] = uint16_t(p.invertCurrent ? 32768 - c[k] : c[k]);
      }
    }
  return out;
}

// Values on both sides of every threshold, full white and black, grey levels.
std::vector<uint16_t> Pattern(int w, int h, int planes, uint32_t seed) {
  static const uint16_t kLevels[] = {0, 32768, 32672, 32671, 96, 100, 16384, 32768, 1, 32700};
  std::vector<uint16_t> v(size_t(w) * h * planes);
  uint32_t s = seed;
  for (size_t i = 0; i < v.size(); ++i) {
    s = s * 1103515245u + 12345u;
    v[i] = kLevels[(s >> 16) % 10];
  }
  if (planes == 3 && v.size() >= 6) {
    v[0] = v[1] = v[2] = 32768;
    v[3] = v[4] = v[5] = 0;
  }
  return v;
}

std::vector<uint8_t> Bytes(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> b(v.size() * 2);
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

std::vector<uint16_t> Words(const std::vector<uint8_t>& b) {
  std::vector<uint16_t> v(b.size() / 2);
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

// Stores samples as "PSsecImageDup16" with `depth` bytes a pixel.
void StoreDup16(int16_t width, int16_t height, int16_t depth, const std::vector<uint16_t>& samples) {
  NamedImage* im = nullptr;
  ASSERT_EQ(MakeImage2Dup16(width, height, depth, &im), noErr);
  const int32_t rowBytes = int32_t(width) * depth;
  const auto bytes = Bytes(samples);
  for (int32_t y = 0; y < height; ++y) PutLine(im, 0, y, rowBytes, bytes.data() + size_t(y) * rowBytes);
  ASSERT_EQ(CloseImage2Dup16(im), noErr);
}

class Combine16Test : public TempPrefsTest {
 protected:
  // Runs ProcessImage16_48 on a current image (planes 16-bit channels), the 16-bit copy given
  // (or none); returns the result and leaves the current samples in *after.
  OSErr Run(const BooleanParams& p, const Geometry& g, const std::vector<uint16_t>& cur,
            const std::vector<uint16_t>* sec, std::vector<uint16_t>* after,
            std::vector<uint8_t>* record = nullptr) {
    if (sec) StoreDup16(int16_t(g.sw), int16_t(g.sh), int16_t(2 * g.splanes), *sec);
    Rig(int16_t(g.w), int16_t(g.h), int16_t(g.planes));
    NamedImage* im = MakeCurrent(int16_t(g.w), int16_t(g.h), int16_t(2 * g.planes), Bytes(cur));
    Handle params = MakeParams(p.mode, p.invertCurrent, p.invertSecond, p.invertResult);
    if (record) {  // the record of changed pixels a pass hands over: zero-filled
      rig.info.changedRowBytes = (g.w + 7) / 8;
      record->assign(size_t(rig.info.changedRowBytes) * size_t(g.h), 0);
      rig.info.changedPixels = record->data();
    }
    const OSErr err = ProcessImage16_48(im, &rig.info, params, nullptr, false);
    rig.info.changedPixels = nullptr;
    *after = Words(ReadAll(im));
    TossImage(im);
    DisposeHandle(params);
    return err;
  }
  // Prepares the rig afresh: no progress seen, no polls counted, no cancel.
  void Rig(int16_t width, int16_t height, int16_t planes) {
    RigInit(&rig, width, height, planes);
    rig.progress.clear();
    rig.polls = 0;
    rig.cancelAfterPolls = -1;
  }
  std::vector<uint16_t> Dup16Samples() {
    const auto f = ReadFileBytes(PrefsPath("PSsecImageDup16"));
    return f.size() < 6 ? std::vector<uint16_t>() : Words(std::vector<uint8_t>(f.begin() + 6, f.end()));
  }
  std::vector<uint8_t> Image2Bytes() {
    const auto f = ReadFileBytes(PrefsPath("PSsecImage"));
    return f.size() < 6 ? std::vector<uint8_t>() : std::vector<uint8_t>(f.begin() + 6, f.end());
  }
  std::vector<int16_t> Header(const char* name) {
    const auto f = ReadFileBytes(PrefsPath(name));
    std::vector<int16_t> h(3, -1);
    if (f.size() >= 6) std::memcpy(h.data(), f.data(), 6);
    return h;
  }
  WorkerRig rig;
};

TEST_F(Combine16Test, EveryCodeAndFlagMatchesTheRuleTables) {
  const int16_t codes[] = {-1, 0, 2, 5, 6, 7, 8, 9};
  // Widths below and above one vector of 16-bit samples (8), with a partial last vector.
  const Geometry geometries[] = {{5, 3, 1, 5, 3, 1},  {5, 3, 1, 5, 3, 3},   {4, 3, 3, 4, 3, 3},
                                 {4, 3, 3, 4, 3, 1},  {19, 2, 1, 19, 2, 1}, {19, 2, 1, 22, 3, 3},
                                 {11, 2, 3, 9, 1, 1}, {16, 1, 1, 16, 1, 1}};
  for (const Geometry& g : geometries) {
    const auto cur = Pattern(g.w, g.h, g.planes, 5u + g.planes);
    const auto sec = Pattern(g.sw, g.sh, g.splanes, 77u + g.splanes);
    for (int16_t code : codes)
      for (int flags = 0; flags < 8; ++flags) {
        const BooleanParams p{code, uint8_t(flags & 1), uint8_t((flags >> 1) & 1),
                              uint8_t((flags >> 2) & 1)};
        std::vector<uint16_t> after;
        ASSERT_EQ(Run(p, g, cur, &sec, &after), noErr);
        EXPECT_EQ(after, Model(p, g, cur, sec))
            << "code " << code << " flags " << flags << " planes " << g.planes << "/" << g.splanes;
      }
  }
}

// The thresholds written out by hand: 32671 clear, 32672 set; inverted, 32672 is 96 and clear;
// three channels set from a sum of 98016.
TEST_F(Combine16Test, ThresholdsByHand) {
  const std::vector<uint16_t> clear(4, 0);
  std::vector<uint16_t> after;
  const Geometry one{4, 1, 1, 4, 1, 1};
  ASSERT_EQ(Run(BooleanParams{5, 0, 0, 0}, one, {32671, 32672, 32768, 100}, &clear, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint16_t>{0, 32768, 32768, 0}));
  // Invert-current: 32672 becomes 96, clear, so code 5 writes 0 for it; 0 becomes 32768, set.
  ASSERT_EQ(Run(BooleanParams{5, 1, 0, 0}, one, {32672, 0, 32671, 16384}, &clear, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint16_t>{0, 32768, 0, 0}));
  // Overlay keeps every value the second image does not set (a current 32672 too), and a second
  // pixel of 32672 sets.
  const std::vector<uint16_t> edge = {32672, 32671, 0, 0};
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, one, {7, 7, 32671, 32672}, &edge, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint16_t>{32768, 7, 32671, 32672}));
  const std::vector<uint16_t> clear3(6, 0);
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{2, 1, 3, 2, 1, 3},
                {32768, 32768, 32480, 32768, 32768, 32479}, &clear3, &after),
            noErr);
  EXPECT_EQ(after, (std::vector<uint16_t>{32768, 32768, 32480, 32768, 32768, 32479}));
}

// Overlay gives the image back exactly wherever the second image is not set: near-white pixels
// that count as set for OR, AND and equivalence (one channel from 32672, three from a sum of
// 98016; 32640 is 65278 of a file's 65535) keep their values, with and without the invert flags
// and the record of changed pixels, which marks only the pixels the second image set. The same
// pixels under OR still count as set.
TEST_F(Combine16Test, OverlayLeavesNearWhiteOutsideTheSecondImage) {
  struct Case {
    const char* name;
    Geometry g;
    std::vector<uint16_t> cur, sec;
  };
  // Widths over one vector (8 samples) so the vector loop and its partial tail both run.
  std::vector<uint16_t> grey = {32767, 32700, 32672, 32768, 32671, 0, 16384, 32766, 32760, 32690, 32767};
  std::vector<uint16_t> greySec(grey.size(), 0);
  greySec[3] = greySec[5] = greySec[9] = 32768;
  std::vector<uint16_t> rgb = {32768, 32640, 32768,  32767, 32767, 32767,  32700, 32700, 32700,
                               32768, 32768, 32480,  32768, 32768, 32768,  1, 2, 3,
                               32760, 32761, 32762};
  std::vector<uint16_t> rgbSec(rgb.size(), 0);
  for (int k = 0; k < 3; ++k) rgbSec[15 + k] = rgbSec[6 + k] = 32768;
  const Case cases[] = {
      {"grey", Geometry{11, 1, 1, 11, 1, 1}, grey, greySec},
      {"rgb", Geometry{7, 1, 3, 7, 1, 3}, rgb, rgbSec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int planes = c.g.planes;
    auto secondSets = [&](int x) {
      uint32_t sum = 0;
      for (int p = 0; p < planes; ++p) sum += c.sec[size_t(x) * planes + p];
      return sum >= 32672u * uint32_t(planes);
    };
    for (const bool invert : {false, true}) {
      SCOPED_TRACE(invert ? "invert current" : "no flags");
      std::vector<uint16_t> after;
      std::vector<uint8_t> record;
      ASSERT_EQ(Run(BooleanParams{8, uint8_t(invert), 0, uint8_t(invert && planes == 1)}, c.g, c.cur,
                    &c.sec, &after, &record),
                noErr);
      for (int x = 0; x < c.g.w; ++x) {
        const bool set = secondSets(x);
        const uint16_t white = invert ? 0 : 32768;  // inverted before and after the rule
        for (int p = 0; p < planes; ++p) {
          const size_t at = size_t(x) * planes + p;
          EXPECT_EQ(after[at], set ? white : c.cur[at]) << "pixel " << x << " sample " << p;
        }
        bool changed = false;
        for (int p = 0; p < planes; ++p) changed |= after[size_t(x) * planes + p] != c.cur[size_t(x) * planes + p];
        EXPECT_EQ(((record[size_t(x) >> 3] >> (x & 7)) & 1) != 0, changed) << "pixel " << x;
      }
    }
    // OR still thresholds the image: the pixels that count as set become full white.
    std::vector<uint16_t> after;
    ASSERT_EQ(Run(BooleanParams{5, 0, 0, 0}, c.g, c.cur, &c.sec, &after), noErr);
    for (int x = 0; x < c.g.w; ++x) {
      uint32_t sum = 0;
      for (int p = 0; p < planes; ++p) sum += c.cur[size_t(x) * planes + p];
      const bool set = secondSets(x) || sum >= 32672u * uint32_t(planes);
      for (int p = 0; p < planes; ++p) EXPECT_EQ(after[size_t(x) * planes + p], set ? 32768 : 0) << x;
    }
  }
}

// A 16-bit copy whose file says other than 2 or 6 bytes a pixel (0, 2 or 4 planes, 5 planes
// that would overflow the second row) is damaged: refused with the 8-bit worker's code, the
// current image and the file untouched, nothing reported. One and three planes are combined.
TEST_F(Combine16Test, CopyOfOtherThanOneOrThreePlanesIsRefused) {
  const std::vector<uint16_t> cur = {1, 2, 3, 4};
  std::vector<uint16_t> after;
  EXPECT_EQ(kSecondImageUnusable, -39);
  for (int planes : {0, 2, 4, 5}) {
    const std::vector<uint16_t> sec(4 * size_t(planes), 32768);
    EXPECT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{4, 1, 1, 4, 1, planes}, cur, &sec, &after),
              kSecondImageUnusable) << planes;
    EXPECT_EQ(after, cur);
    EXPECT_TRUE(rig.progress.empty());
    EXPECT_EQ(Header("PSsecImageDup16"), (std::vector<int16_t>{int16_t(2 * planes), 4, 1}));
  }
  for (int planes : {1, 3}) {
    const std::vector<uint16_t> sec(4 * size_t(planes), 32768);
    EXPECT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{4, 1, 1, 4, 1, planes}, cur, &sec, &after), noErr);
    EXPECT_EQ(after, std::vector<uint16_t>(4, 32768));
  }
}

// Neither file: -43, nothing changed, no file made.
TEST_F(Combine16Test, NeitherFileGivesNotFound) {
  const std::vector<uint16_t> cur = {5, 6, 7};
  for (int16_t code : {int16_t(0), int16_t(5), int16_t(8)}) {
    std::vector<uint16_t> after;
    EXPECT_EQ(Run(BooleanParams{code, 1, 1, 1}, Geometry{3, 1, 1, 3, 1, 1}, cur, nullptr, &after), fnfErr);
    EXPECT_EQ(after, cur);
  }
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
}

// With only the 8-bit file the copy is made first (progress over the first tenth), combined
// with, and kept; the next call combines without making it again.
TEST_F(Combine16Test, MissingCopyIsMadeAndKept) {
  StoreSecond(3, 2, 1, {255, 0, 254, 0, 255, 128});
  const std::vector<uint16_t> cur = {10, 20, 30, 40, 50, 60};
  std::vector<uint16_t> after;
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{3, 2, 1, 3, 2, 1}, cur, nullptr, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint16_t>{32768, 20, 30, 40, 32768, 60}));  // 254 is 32512: clear
  EXPECT_EQ(Header("PSsecImageDup16"), (std::vector<int16_t>{2, 3, 2}));
  EXPECT_EQ(Dup16Samples(), (std::vector<uint16_t>{32768, 0, 32512, 0, 32768, 16384}));
  // The copy: DoProgress(r, 20) is (20 + 4r, 120); then the rows: DoProgress(r, 2), (2 + 4r, 12).
  const std::vector<std::pair<int32_t, int32_t>> first = {{20, 120}, {24, 120}, {2, 12}, {6, 12}};
  EXPECT_EQ(rig.progress, first);
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{3, 2, 1, 3, 2, 1}, cur, nullptr, &after), noErr);
  const std::vector<std::pair<int32_t, int32_t>> again = {{2, 12}, {6, 12}};
  EXPECT_EQ(rig.progress, again);
}

// A derivation that is cancelled ends the call with -128 and leaves no partial copy behind; one
// that fails (an 8-bit file too short for a header) says the 8-bit file is damaged (-39) and
// makes no copy either. The 8-bit file is never touched.
TEST_F(Combine16Test, DerivationCancelledOrFailedLeavesNoCopy) {
  StoreSecond(2, 3, 1, {255, 255, 255, 255, 255, 255});
  const auto eight = Image2Bytes();
  Rig(2, 3, 1);
  rig.cancelAfterPolls = 1;
  const std::vector<uint16_t> cur(6, 9);
  NamedImage* im = MakeCurrent(2, 3, 2, Bytes(cur));
  Handle params = MakeParams(8);
  EXPECT_EQ(ProcessImage16_48(im, &rig.info, params, nullptr, false), userCanceledErr);
  EXPECT_EQ(Words(ReadAll(im)), cur);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
  EXPECT_EQ(Image2Bytes(), eight);

  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), {1, 0}));  // shorter than a header
  rig.cancelAfterPolls = -1;
  EXPECT_EQ(ProcessImage16_48(im, &rig.info, params, nullptr, false), kNamedImageCorrupt);
  EXPECT_EQ(Words(ReadAll(im)), cur);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), (std::vector<unsigned char>{1, 0}));
  TossImage(im);
  DisposeHandle(params);
}

// A folder that may not be written (a shared, read-only one): the missing 16-bit copy cannot be
// made there, so it is derived for the run only; the run combines, and nothing is left in the
// folder. The opens of the pass: the copy (missing), the copy again under the lock, the 8-bit
// file, then the temporary copy, which fails here as a read-only folder makes it fail.
TEST_F(Combine16Test, AFolderThatMayNotBeWrittenStillServesAMissingCopy) {
  StoreSecond(3, 2, 1, {255, 0, 254, 0, 255, 128});
  const auto eight = Image2Bytes();
  const std::vector<uint16_t> cur = {10, 20, 30, 40, 50, 60};
  std::vector<uint16_t> after;
  FaultsFailNthOpen(4, permErr);
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{3, 2, 1, 3, 2, 1}, cur, nullptr, &after), noErr);
  EXPECT_GE(Faults()->openCount, 4);
  FaultsReset();
  EXPECT_EQ(after, (std::vector<uint16_t>{32768, 20, 30, 40, 32768, 60}));
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
  EXPECT_EQ(Image2Bytes(), eight);
  for (const auto& n : ListFolder(prefsDir)) EXPECT_EQ(n.find(".new-"), std::string::npos) << n;
}

// With only the 16-bit copy, a second image is stored: the 8-bit worker derives its file from
// the copy (and keeps it) and combines; the 16-bit one combines with the copy.
TEST_F(Combine16Test, OnlyTheCopy) {
  StoreDup16(2, 1, 2, {32768, 0});
  Rig(2, 1, 1);
  NamedImage* im8 = MakeCurrent(2, 1, 1, {4, 5});
  Handle params = MakeParams(8);
  EXPECT_EQ(ProcessImage(im8, &rig.info, params, nullptr, false), noErr);
  EXPECT_EQ(ReadAll(im8), (std::vector<uint8_t>{255, 5}));
  EXPECT_EQ(Image2Bytes(), (std::vector<uint8_t>{255, 0}));
  TossImage(im8);
  DisposeHandle(params);
  std::vector<uint16_t> after;
  ASSERT_EQ(Run(BooleanParams{8, 0, 0, 0}, Geometry{2, 1, 1, 2, 1, 1}, {4, 5}, nullptr, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint16_t>{32768, 5}));
}

// A store writes the 16-bit copy exactly (progress over the first half) and derives the 8-bit
// file (the second half): 16448 gives 129. A discard then deletes both.
TEST_F(Combine16Test, StoreDerivesTheEightBitFileAndDiscardDeletesBoth) {
  const std::vector<uint16_t> cur = {16448, 0, 32768, 63, 64, 32704};
  std::vector<uint16_t> after;
  ASSERT_EQ(Run(BooleanParams{3, 1, 1, 1}, Geometry{3, 2, 1, 3, 2, 1}, cur, nullptr, &after), noErr);
  EXPECT_EQ(after, cur);
  EXPECT_EQ(Header("PSsecImageDup16"), (std::vector<int16_t>{2, 3, 2}));
  EXPECT_EQ(Dup16Samples(), cur);
  EXPECT_EQ(Header("PSsecImage"), (std::vector<int16_t>{1, 3, 2}));
  // (v + 64) / 128 at most 255: 129, 0, 255, 0, 1, 255.
  EXPECT_EQ(Image2Bytes(), (std::vector<uint8_t>{129, 0, 255, 0, 1, 255}));
  // DoProgress(r, 4) is (4 + 4r, 24); the derivation's DoProgress(r + 2, 4) (4 + 4(r + 2), 24).
  const std::vector<std::pair<int32_t, int32_t>> progress = {{4, 24}, {8, 24}, {12, 24}, {16, 24}};
  EXPECT_EQ(rig.progress, progress);
  EXPECT_EQ(rig.polls, 4);
  // A three-channel store: 6 bytes a pixel in the copy, 3 in the 8-bit file.
  ASSERT_EQ(Run(BooleanParams{3, 0, 0, 0}, Geometry{1, 1, 3, 1, 1, 3}, {32768, 128, 16448}, nullptr, &after),
            noErr);
  EXPECT_EQ(Header("PSsecImageDup16"), (std::vector<int16_t>{6, 1, 1}));
  EXPECT_EQ(Image2Bytes(), (std::vector<uint8_t>{255, 1, 129}));

  ASSERT_EQ(Run(BooleanParams{4, 0, 0, 0}, Geometry{1, 1, 3, 1, 1, 3}, {1, 2, 3}, nullptr, &after), noErr);
  EXPECT_EQ(after, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImage")));
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
}

// Cancel while storing, during the copy or during the derivation of the 8-bit file: -128, and
// the pair of an earlier store is left exactly as it was (here an 8-bit file alone).
TEST_F(Combine16Test, CancelWhileStoring) {
  StoreSecond(2, 3, 1, {1, 2, 3, 4, 5, 6});
  const auto earlier = Image2Bytes();
  const std::vector<uint16_t> cur = {32768, 16448, 128, 256, 384, 512};
  for (int32_t at : {1, 4}) {
    Rig(2, 3, 1);
    rig.cancelAfterPolls = at;
    NamedImage* im = MakeCurrent(2, 3, 2, Bytes(cur));
    Handle params = MakeParams(3);
    EXPECT_EQ(ProcessImage16_48(im, &rig.info, params, nullptr, false), userCanceledErr) << at;
    EXPECT_EQ(Words(ReadAll(im)), cur);
    EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
    EXPECT_EQ(Image2Bytes(), earlier);
    TossImage(im);
    DisposeHandle(params);
  }
}

// Cancel while combining: the rows done stay combined, the copy is unchanged.
TEST_F(Combine16Test, CancelWhileCombining) {
  StoreDup16(2, 3, 2, std::vector<uint16_t>(6, 32768));
  const auto copy = ReadFileBytes(PrefsPath("PSsecImageDup16"));
  Rig(2, 3, 1);
  rig.cancelAfterPolls = 2;
  NamedImage* im = MakeCurrent(2, 3, 2, Bytes(std::vector<uint16_t>(6, 11)));
  Handle params = MakeParams(8);
  EXPECT_EQ(ProcessImage16_48(im, &rig.info, params, nullptr, false), userCanceledErr);
  EXPECT_EQ(Words(ReadAll(im)), (std::vector<uint16_t>{32768, 32768, 32768, 32768, 11, 11}));
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), copy);
  TossImage(im);
  DisposeHandle(params);
}

// A copy of zero rows is damaged (-39), nothing combined. Row buffers unavailable: -108,
// nothing changed.
TEST_F(Combine16Test, NoCommonRowsAndNoBuffers) {
  const std::vector<uint16_t> cur = {9, 9};
  const std::vector<uint16_t> none;
  std::vector<uint16_t> after;
  EXPECT_EQ(Run(BooleanParams{5, 1, 0, 0}, Geometry{2, 1, 1, 2, 0, 1}, cur, &none, &after),
            kNamedImageCorrupt);
  EXPECT_EQ(after, cur);
  EXPECT_TRUE(rig.progress.empty());

  StoreDup16(2, 1, 2, {32768, 32768});
  Rig(2, 1, 1);
  NamedImage* im = MakeCurrent(2, 1, 2, Bytes(cur));
  Handle params = MakeParams(8);
  for (int64_t n = 1; n <= 2; ++n) {
    FaultsFailNthAllocation(n);
    EXPECT_EQ(ProcessImage16_48(im, &rig.info, params, nullptr, false), memFullErr) << n;
    FaultsReset();
    EXPECT_EQ(Words(ReadAll(im)), cur);
  }
  EXPECT_EQ(ProcessImage16_48(im, &rig.info, nullptr, nullptr, false), paramErr);
  TossImage(im);
  DisposeHandle(params);
}

// The record of changed pixels: exactly the pixels whose samples the combination changed, for
// every code and flag, one and three channels, rows with a partial last vector.
TEST_F(Combine16Test, TheRecordOfChangedPixelsIsExact) {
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
        std::vector<uint16_t> after;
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
