// Overlay runs of the built plug-ins that check the writing step's rule for pixels the operation
// did not change: whatever the mode's round trip would make of them (Lab and CMYK to RGB and
// back are not inverses; a transparent pixel was white for the operation), they come back with
// exactly the samples they had, every plane; a pixel the overlay changes comes back as the
// described conversion of its processed samples. Documents of varied samples, a mark that sets a
// block and a scatter of pixels, and transparent pixels inside and outside the mark. Each case
// runs twice: with the operation's record of the pixels it changed, and as a pass whose
// operation left no record (the writing step then works the stored pixels out again from the
// host's input rows), with the same result.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "entry/colour_convert.h"
#include "entry/globals.h"
#include "host/host_driver.h"
#include "host/host_test_kit.h"

namespace {

constexpr int16_t kW = 150, kH = 24;

// A block, stretches across the 64th and 128th columns, two rows marked through 64 columns, and
// a scatter.
bool Marked(int x, int y) {
  return (x >= 10 && x < 26 && y >= 5 && y < 16) || (x >= 60 && x < 70 && y % 3 == 0) ||
         (y == 20 && x >= 64 && x < 128) || (y == 21 && x < 64) ||
         (x >= 120 && x < 140 && y % 4 == 1) || (x * 7 + y * 3) % 11 == 0;
}

struct Case {
  const char* name;
  int16_t mode, depth, colour, planes;  // colour planes of the mode, planes of the document
};

const Case kCases[] = {
    {"Lab 8", plugInModeLabColor, 8, 3, 3},    {"Lab 16", plugInModeLab48, 16, 3, 3},
    {"CMYK 8", plugInModeCMYKColor, 8, 4, 4},  {"CMYK 16", plugInModeCMYK64, 16, 4, 4},
    {"Lab 8 + alpha", plugInModeLabColor, 8, 3, 4},
    {"CMYK 16 + 2 extra", plugInModeCMYK64, 16, 4, 6},
    {"RGBA 8", plugInModeRGBColor, 8, 3, 4},   {"RGBA 16", plugInModeRGB48, 16, 3, 4},
    {"grey + alpha 8", plugInModeGrayScale, 8, 1, 2},
};

// The sample (x, y, p) of a case's document: varied values over the mode's range (at 16 bits
// mostly within 0..32768, some above), the first extra plane 0 at a scatter of pixels.
uint32_t SampleOf(const Case& c, int x, int y, int p) {
  const uint32_t h = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u + p * 977u);
  const uint32_t v = (h >> 7) ^ (h << 3);
  if (p == c.colour) return (x + 2 * y) % 5 == 0 ? 0 : 1 + v % (c.depth == 8 ? 255 : 32768);
  if (c.depth == 8) return v % 256;
  return (x + y) % 13 == 0 ? v % 65536 : v % 32769;
}

// What the reading step stores for a pixel, and what the writing step makes of processed
// samples: the pass's conversions of one pixel (the fixed conversions, which have identity tests
// of their own, with the ends of CMYK and Lab exact).
template <typename T>
void ToWorking(const Case& c, T* px) {
  if (c.mode == plugInModeLabColor) _ConvertLAB8toRGB24(reinterpret_cast<uint8_t*>(px), 1);
  if (c.mode == plugInModeLab48) _ConvertLAB16toRGB48(reinterpret_cast<uint16_t*>(px), 1);
  if (c.mode == plugInModeCMYKColor) _PassConvertCMYK8toRGB24(reinterpret_cast<uint8_t*>(px), 1);
  if (c.mode == plugInModeCMYK64) _PassConvertCMYK16toRGB48(reinterpret_cast<uint16_t*>(px), 1);
}
template <typename T>
void FromWorking(const Case& c, T* px) {
  if (c.mode == plugInModeLabColor) _PassConvertRGB24toLAB8(reinterpret_cast<uint8_t*>(px), 1);
  if (c.mode == plugInModeLab48) _PassConvertRGB48toLAB16(reinterpret_cast<uint16_t*>(px), 1);
  if (c.mode == plugInModeCMYKColor) _PassConvertRGB24toCMYK8(reinterpret_cast<uint8_t*>(px), 1);
  if (c.mode == plugInModeCMYK64) _PassConvertRGB48toCMYK16(reinterpret_cast<uint16_t*>(px), 1);
}

struct Expected {
  std::vector<uint32_t> samples;  // planes samples
  bool changed;                   // the overlay changed the working samples
  bool roundTripDiffers;          // converting the stored samples back would not give the pixel
};

// The expected pixel: the overlay in the working space (set where marked; every other pixel,
// one that itself counts as set too, left as it is).
template <typename T>
Expected ExpectedPixel(const Case& c, int x, int y) {
  const int working = c.colour == 4 ? 3 : c.colour;
  const bool transparent = c.planes > c.colour && SampleOf(c, x, y, c.colour) == 0;
  const T white = T(sizeof(T) == 1 ? 255 : 32768);
  T px[4] = {};
  for (int p = 0; p < c.colour; ++p) px[p] = transparent ? white : T(SampleOf(c, x, y, p));
  ToWorking(c, px);
  T stored[3];
  std::memcpy(stored, px, sizeof stored);
  const bool set = Marked(x, y);
  if (set)
    for (int p = 0; p < working; ++p) px[p] = white;
  Expected e;
  e.changed = std::memcmp(px, stored, sizeof(T) * size_t(working)) != 0;
  T back[4] = {};
  std::memcpy(back, stored, sizeof stored);
  FromWorking(c, back);
  e.roundTripDiffers = false;
  for (int p = 0; p < c.colour; ++p) e.roundTripDiffers |= back[p] != T(SampleOf(c, x, y, p));
  FromWorking(c, px);
  for (int p = 0; p < c.planes; ++p)
    e.samples.push_back(e.changed && p < c.colour ? uint32_t(px[p]) : SampleOf(c, x, y, p));
  return e;
}

class UnchangedPixelsTest : public LoadedPluginsTest {
 protected:
  Globals* G() { return reinterpret_cast<Globals*>(*reinterpret_cast<Handle>(overlay.data)); }

  // An overlay pass, step by step; after the operating call the record of changed pixels is
  // forgotten when `withoutRecord`.
  OSErr RunPass(HostDocument* doc, bool withoutRecord) {
    if (!withoutRecord) return Run(&overlay, doc);
    options.offerAdvanceState = 0;
    HostFreeRunLog(&log);
    HostSession* session = HostBeginSession(&overlay, doc, &options, &log);
    OSErr err = HostSessionCall(session, filterSelectorStart);
    const FilterRecord* fr = HostSessionRecord(session);
    bool cleared = false;
    for (int step = 0; err == noErr && step < 4 * kH + 8; ++step) {
      const Rect& a = fr->inRect;
      const Rect& b = fr->outRect;
      if (!(a.top | a.left | a.bottom | a.right | b.top | b.left | b.bottom | b.right)) break;
      if (G()->state == kPassWriting && !cleared) {
        EXPECT_EQ(G()->changedRecorded, 1);  // the overlay keeps the record
        G()->changedRecorded = 0;
        cleared = true;
      }
      err = HostSessionFill(session);
      if (err == noErr) err = HostSessionCall(session, filterSelectorContinue);
    }
    HostSessionCall(session, filterSelectorFinish);
    HostEndSession(session);
    options.offerAdvanceState = 1;
    EXPECT_TRUE(cleared);
    return err;
  }
};

TEST_F(UnchangedPixelsTest, ComeBackWithTheHostsSamples) {
  HostDocument mark = MakeDocument(plugInModeGrayScale, 8, 1, kW, kH,
                                   [](int x, int y, int) { return uint8_t(Marked(x, y) ? 255 : 0); });
  ASSERT_EQ(Run(&store, &mark), noErr);
  HostFreeDocument(&mark);
  for (const bool withoutRecord : {false, true})
  for (const Case& c : kCases) {
    HostDocument doc = MakeDocumentOf(c.mode, c.depth, c.planes, kW, kH,
                                      [&](int x, int y, int p) { return double(SampleOf(c, x, y, p)); });
    SCOPED_TRACE(withoutRecord ? "without the record" : "with the record");
    ASSERT_EQ(RunPass(&doc, withoutRecord), noErr) << c.name;
    int changed = 0, kept = 0, wouldDiffer = 0, mismatches = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Expected e = c.depth == 8 ? ExpectedPixel<uint8_t>(c, x, y) : ExpectedPixel<uint16_t>(c, x, y);
        changed += e.changed;
        kept += !e.changed;
        wouldDiffer += !e.changed && e.roundTripDiffers;
        for (int p = 0; p < c.planes; ++p) {
          const double got = HostGetSample(&doc, x, y, p);
          if (got != double(e.samples[size_t(p)]) && mismatches++ < 5)
            ADD_FAILURE() << c.name << " at " << x << "," << y << " plane " << p << ": " << got
                          << " expected " << e.samples[size_t(p)] << (e.changed ? " (changed)" : " (kept)");
        }
      }
    EXPECT_EQ(mismatches, 0) << c.name;
    // The document has pixels of both kinds, and kept pixels that the plain round trip would
    // have altered (so the rule is what keeps them).
    EXPECT_GT(changed, 0) << c.name;
    EXPECT_GT(kept, 0) << c.name;
    EXPECT_GT(wouldDiffer, 0) << c.name;
    HostFreeDocument(&doc);
  }
}

}  // namespace
