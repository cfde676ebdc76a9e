// Whole filter runs of the built plug-ins on every mode and depth the pass carries: CMYK and Lab
// documents converted to RGB and back, extra planes set aside and restored, transparent pixels
// made white, the host's selection recorded and the operation's mask chosen (seen in the
// plug-in's Globals record between the operating call and the first written row), and the
// 16-bit overlay against the 16-bit copy of the second image, with its derivation, its store
// and its cancels.
//
// Expected CMYK and Lab pixels are worked out with the row conversions of the toolkit, which
// have their own tests of the arithmetic; these tests check what the pass does with them (which
// conversion, in which order, on which samples), and pin the anchor values the conversions are
// known to give for white, black and neutral pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entry/colour_convert.h"
#include "entry/globals.h"
#include "host/host_driver.h"
#include "host/host_test_kit.h"

namespace {

class ModesTest : public LoadedPluginsTest {
 protected:

  // Stores an 8-bit grey second image whose pixel (x, y) is set(x, y) ? 255 : 0.
  void StoreGrey(int16_t width, int16_t height, bool (*set)(int, int)) {
    HostDocument s = MakeDocument(plugInModeGrayScale, 8, 1, width, height,
                                  [set](int x, int y, int) { return uint8_t(set(x, y) ? 255 : 0); });
    ASSERT_EQ(Run(&store, &s), noErr);
    HostFreeDocument(&s);
  }

  // The overlay plug-in's record, read from its data slot between calls.
  Globals* G() { return reinterpret_cast<Globals*>(*reinterpret_cast<Handle>(overlay.data)); }

  // A step-by-step overlay pass (the host calling continue per step) up to and including the
  // operating call; the caller looks at the record, then calls Finish.
  OSErr Operate(HostDocument* doc) {
    options.offerAdvanceState = 0;
    HostFreeRunLog(&log);
    session = HostBeginSession(&overlay, doc, &options, &log);
    OSErr err = HostSessionCall(session, filterSelectorStart);
    const FilterRecord* fr = HostSessionRecord(session);
    const int rows = fr->filterRect.bottom - fr->filterRect.top;
    for (int step = 0; err == noErr && step <= rows; ++step) {
      err = HostSessionFill(session);
      if (err == noErr) err = HostSessionCall(session, filterSelectorContinue);
    }
    return err;
  }
  // Writes the rows back (while the record asks for any), calls finish and ends the session.
  OSErr Finish() {
    OSErr err = noErr;
    const FilterRecord* fr = HostSessionRecord(session);
    for (int guard = 0; err == noErr && guard < 10000; ++guard) {
      const Rect& a = fr->inRect;
      const Rect& b = fr->outRect;
      if (!(a.top | a.left | a.bottom | a.right | b.top | b.left | b.bottom | b.right)) break;
      err = HostSessionFill(session);
      if (err == noErr) err = HostSessionCall(session, filterSelectorContinue);
    }
    HostSessionCall(session, filterSelectorFinish);
    HostEndSession(session);
    session = nullptr;
    return err;
  }

  HostSession* session = nullptr;
};

// Every byte of a named image the plug-in holds in memory.
std::vector<uint8_t> ImageBytes(const NamedImage* im) {
  EXPECT_NE(im->memory, nullptr);
  if (!im->memory) return {};
  const size_t n = size_t(im->width) * im->height * im->depth;
  const auto* p = reinterpret_cast<const uint8_t*>(im->memory) + 6;
  return std::vector<uint8_t>(p, p + n);
}

bool SetAtTwoOfFour(int x, int y) { return (x + 2 * y) % 4 == 2; }
bool NeverSet(int, int) { return false; }

// ---- CMYK and Lab -----------------------------------------------------------------------------------

// The overlay of a pixel already converted to RGB: set where the second image is set, left as
// it is everywhere else (a pixel that itself counts as set too).
// Returns whether the overlay changed the pixel's RGB samples.
template <typename T>
bool OverlayRgb(T* rgb, bool secondSet) {
  const bool set = secondSet;
  const T on = T(sizeof(T) == 1 ? 255 : 32768);
  const bool changes = set && !(rgb[0] == on && rgb[1] == on && rgb[2] == on);
  if (set) rgb[0] = rgb[1] = rgb[2] = on;
  return changes;
}

// CMYK documents at 8 and 16 bits, with and without an extra plane: every pixel comes back with
// its four samples and the extra plane unchanged. A pixel the overlay changes (in RGB, between
// the two conversions) comes back converted; every other pixel comes back with exactly the
// samples it had, though the two conversions are not inverses.
TEST_F(ModesTest, CmykComesBackWithFourSamplesAPixel) {
  StoreGrey(5, 3, SetAtTwoOfFour);
  for (int16_t depth : {int16_t(8), int16_t(16)}) {
    for (int16_t planes : {int16_t(4), int16_t(5)}) {
      const int16_t mode = depth == 8 ? plugInModeCMYKColor : plugInModeCMYK64;
      const double unit = depth == 8 ? 1.0 : 128.0;
      auto sample = [&](int x, int y, int p) -> double {
        if (p == 4) return 10 + x + 5 * y;                         // the extra plane, never 0
        if (y == 0 && x == 0) return depth == 8 ? 255 : 0;         // no ink
        if (y == 0 && x == 1) return depth == 8 ? 0 : 32768;       // full ink
        return ((37 * x + 53 * y + 71 * p) % 256) * unit;
      };
      HostDocument doc = MakeDocumentOf(mode, depth, planes, 5, 3, sample);
      ASSERT_EQ(Run(&overlay, &doc), noErr) << depth << "/" << planes;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
          double expected[4];
          if (depth == 8) {
            uint8_t px[4];
            for (int p = 0; p < 4; ++p) px[p] = uint8_t(sample(x, y, p));
            _PassConvertCMYK8toRGB24(px, 1);
            const bool changed = OverlayRgb(px, SetAtTwoOfFour(x, y));
            _PassConvertRGB24toCMYK8(px, 1);
            for (int p = 0; p < 4; ++p) expected[p] = changed ? px[p] : sample(x, y, p);
          } else {
            uint16_t px[4];
            for (int p = 0; p < 4; ++p) px[p] = uint16_t(sample(x, y, p));
            _PassConvertCMYK16toRGB48(px, 1);
            const bool changed = OverlayRgb(px, SetAtTwoOfFour(x, y));
            _PassConvertRGB48toCMYK16(px, 1);
            for (int p = 0; p < 4; ++p) expected[p] = changed ? px[p] : sample(x, y, p);
          }
          for (int p = 0; p < 4; ++p)
            EXPECT_EQ(HostGetSample(&doc, x, y, p), expected[p])
                << depth << "/" << planes << " at " << x << "," << y << " plane " << p;
          if (planes == 5) {
            EXPECT_EQ(HostGetSample(&doc, x, y, 4), sample(x, y, 4));
          }
        }
      // Anchors: a pixel the second image sets comes back as no ink; full ink at 8 bits (RGB
      // black, which would convert back to black ink alone) comes back as it was; at 16 bits no
      // ink outside the mark stays no ink and full ink comes back as full ink.
      auto pixel = [&](int x, int y) {
        return std::vector<double>{HostGetSample(&doc, x, y, 0), HostGetSample(&doc, x, y, 1),
                                   HostGetSample(&doc, x, y, 2), HostGetSample(&doc, x, y, 3)};
      };
      if (depth == 8) {
        EXPECT_EQ(pixel(2, 0), (std::vector<double>{255, 255, 255, 255}));
        EXPECT_EQ(pixel(1, 0), (std::vector<double>{0, 0, 0, 0}));
      } else {
        EXPECT_EQ(pixel(2, 0), (std::vector<double>{0, 0, 0, 0}));
        EXPECT_EQ(pixel(0, 0), (std::vector<double>{0, 0, 0, 0}));
        EXPECT_EQ(pixel(1, 0), (std::vector<double>{32768, 32768, 32768, 32768}));
      }
      HostFreeDocument(&doc);
    }
  }
}

// Lab documents at 8 and 16 bits: converted to RGB, overlaid, converted back where the overlay
// changed the pixel; every other pixel comes back with exactly the samples it had.
TEST_F(ModesTest, LabComesBackThroughRgb) {
  StoreGrey(5, 3, SetAtTwoOfFour);
  for (int16_t depth : {int16_t(8), int16_t(16)}) {
    const int16_t mode = depth == 8 ? plugInModeLabColor : plugInModeLab48;
    const double unit = depth == 8 ? 1.0 : 128.0;
    const double mid = depth == 8 ? 128 : 16384;
    auto sample = [&](int x, int y, int p) -> double {
      if (y == 0 && x == 0) return p == 0 ? (depth == 8 ? 1 : 2) : mid;  // black
      return ((41 * x + 29 * y + 97 * p + 3) % 256) * unit;
    };
    HostDocument doc = MakeDocumentOf(mode, depth, 3, 5, 3, sample);
    ASSERT_EQ(Run(&overlay, &doc), noErr) << depth;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        double expected[3];
        if (depth == 8) {
          uint8_t px[3];
          for (int p = 0; p < 3; ++p) px[p] = uint8_t(sample(x, y, p));
          _ConvertLAB8toRGB24(px, 1);
          const bool changed = OverlayRgb(px, SetAtTwoOfFour(x, y));
          _PassConvertRGB24toLAB8(px, 1);
          for (int p = 0; p < 3; ++p) expected[p] = changed ? px[p] : sample(x, y, p);
        } else {
          uint16_t px[3];
          for (int p = 0; p < 3; ++p) px[p] = uint16_t(sample(x, y, p));
          _ConvertLAB16toRGB48(px, 1);
          const bool changed = OverlayRgb(px, SetAtTwoOfFour(x, y));
          _PassConvertRGB48toLAB16(px, 1);
          for (int p = 0; p < 3; ++p) expected[p] = changed ? px[p] : sample(x, y, p);
        }
        for (int p = 0; p < 3; ++p)
          EXPECT_EQ(HostGetSample(&doc, x, y, p), expected[p]) << depth << " at " << x << "," << y;
      }
    // Anchors: a set pixel is neutral white; black (L 1 or 2, neutral a and b) comes back black.
    const double white = depth == 8 ? 255 : 32768;
    EXPECT_EQ(HostGetSample(&doc, 2, 0, 0), white);
    EXPECT_EQ(HostGetSample(&doc, 2, 0, 1), mid);
    EXPECT_EQ(HostGetSample(&doc, 2, 0, 2), mid);
    EXPECT_EQ(HostGetSample(&doc, 0, 0, 0), depth == 8 ? 1 : 2);
    EXPECT_EQ(HostGetSample(&doc, 0, 0, 1), mid);
    EXPECT_EQ(HostGetSample(&doc, 0, 0, 2), mid);
    HostFreeDocument(&doc);
  }
}

// The ends of CMYK and Lab through every combining filter, at 8 and 16 bits: white is no ink
// (Lab white: L at the top, a and b neutral) and the black a binary result writes is black ink
// alone (Lab black: L 0, a and b neutral), exactly; white paper counts as white; a pixel the
// filter leaves as it read it (overlay outside the mark; black for a black result) comes back
// with its own samples, 400 % ink and near-white included. The document is one row of five
// kinds of pixel, under the mark (columns 0 to 4) and outside it (5 to 9).
TEST_F(ModesTest, CmykAndLabEndsAreExactInEveryCombiningFilter) {
  StoreGrey(10, 1, [](int x, int) { return x < 5; });
  struct Kind {
    std::vector<double> samples;
    bool countsWhite;  // for or, and and equivalence
    bool readsWhite;   // the pass's RGB is full white
    bool readsBlack;   // the pass's RGB is black
  };
  struct Model {
    const char* name;
    int16_t mode, depth, planes;
    std::vector<double> white, black;  // the exact ends, in the interface's samples
    Kind kinds[5];
  };
  const Model models[] = {
      // 8-bit CMYK in the interface is inverted: 255 is no ink.
      {"CMYK 8", plugInModeCMYKColor, 8, 4, {255, 255, 255, 255}, {255, 255, 255, 0},
       {{{255, 255, 255, 255}, true, true, false},   // white paper
        {{255, 255, 255, 0}, false, false, true},    // black ink alone
        {{200, 100, 50, 180}, false, false, false},  // a colour
        {{255, 255, 255, 254}, false, false, false}, // near white (1/255 black ink)
        {{0, 0, 0, 0}, false, false, true}}},        // 400 % ink
      {"CMYK 16", plugInModeCMYK64, 16, 4, {0, 0, 0, 0}, {0, 0, 0, 32768},
       {{{0, 0, 0, 0}, true, true, false},
        {{0, 0, 0, 32768}, false, false, true},
        {{7000, 16000, 20000, 3000}, false, false, false},
        {{0, 0, 0, 32}, true, false, false},  // counts as white at 16 bits (its RGB sums to 98109)
        {{32768, 32768, 32768, 32768}, false, false, true}}},
      {"Lab 8", plugInModeLabColor, 8, 3, {255, 128, 128}, {0, 128, 128},
       {{{255, 128, 128}, true, true, false},
        {{0, 128, 128}, false, false, true},
        {{120, 200, 60}, false, false, false},
        {{254, 128, 128}, false, false, false},
        {{255, 150, 128}, false, false, false}}},  // full lightness, tinted
      {"Lab 16", plugInModeLab48, 16, 3, {32768, 16384, 16384}, {0, 16384, 16384},
       {{{32768, 16384, 16384}, true, true, false},
        {{0, 16384, 16384}, false, false, true},
        {{15000, 25000, 8000}, false, false, false},
        {{32700, 16384, 16384}, true, false, false},
        {{32768, 20000, 16384}, false, false, false}}},
  };
  HostPlugin orPlugin{}, andPlugin{}, equivalencePlugin{};
  ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_OR, &orPlugin), noErr) << HostLoadError();
  ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_AND, &andPlugin), noErr) << HostLoadError();
  ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_EQUIVALENCE, &equivalencePlugin), noErr) << HostLoadError();
  enum Result { kWhite, kBlack, kKept };
  struct Filter {
    const char* name;
    HostPlugin* plugin;
    Result (*rule)(bool image, bool mark);
  };
  const Filter filters[] = {
      {"overlay", &overlay, [](bool, bool m) { return m ? kWhite : kKept; }},
      {"or", &orPlugin, [](bool i, bool m) { return i || m ? kWhite : kBlack; }},
      {"and", &andPlugin, [](bool i, bool m) { return i && m ? kWhite : kBlack; }},
      {"equivalence", &equivalencePlugin, [](bool i, bool m) { return i == m ? kWhite : kBlack; }},
  };
  for (const Model& model : models)
    for (const Filter& f : filters) {
      SCOPED_TRACE(std::string(model.name) + " " + f.name);
      HostDocument doc = MakeDocumentOf(model.mode, model.depth, model.planes, 10, 1,
                                        [&](int x, int, int p) { return model.kinds[x % 5].samples[size_t(p)]; });
      ASSERT_EQ(Run(f.plugin, &doc), noErr);
      for (int x = 0; x < 10; ++x) {
        const Kind& k = model.kinds[x % 5];
        const Result r = f.rule(k.countsWhite, x < 5);
        // A result the pixel already had in RGB leaves it as it was.
        const bool kept = r == kKept || (r == kWhite && k.readsWhite) || (r == kBlack && k.readsBlack);
        const std::vector<double>& want = kept ? k.samples : r == kWhite ? model.white : model.black;
        std::vector<double> got;
        for (int p = 0; p < model.planes; ++p) got.push_back(HostGetSample(&doc, x, 0, p));
        EXPECT_EQ(got, want) << "pixel " << x;
      }
      HostFreeDocument(&doc);
    }
  HostUnloadPlugin(&orPlugin);
  HostUnloadPlugin(&andPlugin);
  HostUnloadPlugin(&equivalencePlugin);
}

// ---- extra planes -----------------------------------------------------------------------------------

// An RGB document with one extra plane that is 0 at some pixels: those pixels are white in the
// working image, but the overlay leaves them so and they come back with their own colour; the
// extra plane comes back unchanged, and without a host mask the 8-bit operation receives the
// alpha image itself as its mask.
TEST_F(ModesTest, TransparentPixelsWhiteAndTheAlphaImageAsMask) {
  StoreGrey(4, 3, [](int x, int y) { return x == 3 && y == 2; });
  auto transparent = [](int x, int y) { return (x + y) % 3 == 1; };
  auto sample = [&](int x, int y, int p) -> double {
    if (p == 3) return transparent(x, y) ? 0 : 50 + x;
    return 10 * x + 3 * y + p;
  };
  HostDocument doc = MakeDocumentOf(plugInModeRGBColor, 8, 4, 4, 3, sample);
  ASSERT_EQ(Operate(&doc), noErr);
  Globals* g = G();
  ASSERT_NE(g->alphaImage, nullptr);
  EXPECT_EQ(g->state, kPassWriting);
  EXPECT_EQ(g->transparencyFound, 1);
  EXPECT_EQ(g->selectionInUse, 0);
  EXPECT_EQ(g->selectionImage, g->alphaImage);
  EXPECT_EQ(g->alphaImage->depth, 1);
  const auto alpha = ImageBytes(g->alphaImage);
  const auto working = ImageBytes(g->image);
  ASSERT_EQ(working.size(), 4u * 3u * 3u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(alpha[y * 4 + x], sample(x, y, 3));
      for (int p = 0; p < 3; ++p) {
        const bool white = transparent(x, y) || (x == 3 && y == 2);  // the overlay ran already
        EXPECT_EQ(working[(y * 4 + x) * 3 + p], white ? 255 : sample(x, y, p)) << x << "," << y;
      }
    }
  ASSERT_EQ(Finish(), noErr);
  EXPECT_EQ(g->selectionImage, nullptr);
  EXPECT_EQ(g->alphaImage, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool white = x == 3 && y == 2;  // set by the second image
      for (int p = 0; p < 3; ++p)
        EXPECT_EQ(HostGetSample(&doc, x, y, p), white ? 255 : sample(x, y, p)) << x << "," << y;
      EXPECT_EQ(HostGetSample(&doc, x, y, 3), sample(x, y, 3));
    }
  HostFreeDocument(&doc);
}

// A first extra plane that is never 0: colours keep their values and no mask is derived.
TEST_F(ModesTest, OpaqueExtraPlaneGivesNoMask) {
  StoreGrey(3, 2, NeverSet);
  auto sample = [](int x, int y, int p) -> double { return p == 3 ? 1 + x + y : 20 * x + y + p; };
  HostDocument doc = MakeDocumentOf(plugInModeRGBColor, 8, 4, 3, 2, sample);
  const auto before = DocumentBytes(doc);
  ASSERT_EQ(Operate(&doc), noErr);
  EXPECT_EQ(G()->transparencyFound, 0);
  EXPECT_EQ(G()->selectionImage, nullptr);
  ASSERT_EQ(Finish(), noErr);
  EXPECT_EQ(DocumentBytes(doc), before);
  HostFreeDocument(&doc);
}

// Two extra planes come back in their order; only the first decides transparency (the
// transparent pixel, white for the operation and left so, keeps its colour). At 8 bits (RGB) and
// at 16 bits (grey).
TEST_F(ModesTest, TwoExtraPlanesRestoredInOrder) {
  StoreGrey(4, 2, NeverSet);
  struct Case { int16_t mode, depth, colour; };
  for (const Case c : {Case{plugInModeRGBColor, 8, 3}, Case{plugInModeGray16, 16, 1}}) {
    auto sample = [&](int x, int y, int p) -> double {
      if (p == c.colour) return x == 0 && y == 0 ? 0 : 100 + x + 10 * y;  // first extra
      if (p == c.colour + 1) return x % 2 ? 0 : 200 + x;                 // second: 0 is not transparent
      return 5 * x + 7 * y + p + 1;
    };
    HostDocument doc = MakeDocumentOf(c.mode, c.depth, int16_t(c.colour + 2), 4, 2, sample);
    ASSERT_EQ(Run(&overlay, &doc), noErr) << c.mode;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) {
        for (int p = 0; p < c.colour; ++p)
          EXPECT_EQ(HostGetSample(&doc, x, y, p), sample(x, y, p))
              << c.mode << " at " << x << "," << y;
        EXPECT_EQ(HostGetSample(&doc, x, y, c.colour), sample(x, y, c.colour));
        EXPECT_EQ(HostGetSample(&doc, x, y, c.colour + 1), sample(x, y, c.colour + 1));
      }
    HostFreeDocument(&doc);
  }
}

// 32-bit grey and RGB, with and without an extra plane: the operation is not run, so every
// pixel, the transparent one too, comes back with exactly the samples it had, though x 255 and
// x 1/255 in single precision do not undo each other for every value.
TEST_F(ModesTest, ThirtyTwoBitImagesComeBackExactly) {
  // 0.594184875, 0.782554626 and 0.970924377 do not survive the scaling there and back.
  const float values[] = {0.25f, 0.0f, 1.0f, 0.6f, 0.970924377f, 1e-30f, 3.4e38f, -0.0f};
  struct Case { int16_t mode, planes; };
  for (const Case c : {Case{plugInModeGray32, 2}, Case{plugInModeGray32, 1}, Case{plugInModeRGB96, 4}}) {
    auto sample = [&](int x, int y, int p) -> double {
      if (p == c.planes - 1 && c.planes % 2 == 0) return values[x];
      if (x == 3) return 0.594184875f;
      if (x == 5) return 0.782554626f;
      return 0.1 * (x + 1) + 0.013 * y + 0.3 * p;
    };
    HostDocument doc = MakeDocumentOf(c.mode, 32, c.planes, 8, 3, sample);
    const auto before = DocumentBytes(doc);
    // Values whose round trip through the scaling is not exact are among the samples.
    bool inexact = false;
    for (size_t i = 0; i + 4 <= before.size(); i += 4) {
      float v;
      std::memcpy(&v, &before[i], 4);
      inexact |= float(double(v * 255.0f) * 0.00392156862745098) != v;
    }
    EXPECT_TRUE(inexact);
    ASSERT_EQ(Run(&overlay, &doc), noErr) << c.mode << "/" << c.planes;
    EXPECT_EQ(DocumentBytes(doc), before) << c.mode << "/" << c.planes;
    HostFreeDocument(&doc);
  }
}

// ---- the selection ----------------------------------------------------------------------------------

// A host mask of 128 or more everywhere in the filter rectangle is recorded but not handed over;
// one byte of 127 inside it is. A 127 outside the rectangle does not count. The pass writes
// every pixel back either way.
TEST_F(ModesTest, HostMaskHandedOverOnlyBelow128) {
  StoreGrey(4, 3, [](int x, int) { return x == 1; });
  struct Case { int maskX, maskY; uint8_t value; bool handed; };
  const Case cases[] = {{-1, -1, 0, false}, {2, 1, 127, true}, {0, 0, 127, false}};
  for (const Case& c : cases) {
    HostDocument doc = MakeDocument(plugInModeGrayScale, 8, 1, 5, 4,
                                    [](int x, int y, int) { return uint8_t(30 + x + 7 * y); });
    ASSERT_EQ(HostAddDocumentMask(&doc), noErr);
    for (int i = 0; i < 5 * 4; ++i) doc.mask[i] = uint8_t(128 + 9 * i);  // 128 .. 299 mod 256
    for (int i = 0; i < 5 * 4; ++i)
      if (doc.mask[i] < 128) doc.mask[i] = uint8_t(doc.mask[i] + 128);
    if (c.maskX >= 0) doc.mask[c.maskY * 5 + c.maskX] = c.value;
    doc.filterRect = Rect{1, 1, 4, 5};  // rows 1..3, columns 1..4
    ASSERT_EQ(Operate(&doc), noErr);
    Globals* g = G();
    EXPECT_EQ(g->haveMask, 1);
    EXPECT_EQ(g->selectionInUse, c.handed ? 1 : 0) << c.maskX << "," << c.maskY;
    ASSERT_NE(g->selectionImage, nullptr);
    EXPECT_EQ(g->selectionImage->depth, 1);
    // The recorded mask is the host's, for the filter rectangle.
    const auto recorded = ImageBytes(g->selectionImage);
    ASSERT_EQ(recorded.size(), 12u);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(recorded[y * 4 + x], doc.mask[(y + 1) * 5 + x + 1]);
    ASSERT_EQ(Finish(), noErr);
    EXPECT_EQ(G()->selectionImage, nullptr);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        const bool inside = y >= 1 && x >= 1;
        EXPECT_EQ(*HostDocumentSample(&doc, x, y, 0), inside && x - 1 == 1 ? 255 : 30 + x + 7 * y);
      }
    HostFreeDocument(&doc);
  }
}

// A host mask that is not handed over gives way to the mask of a transparent extra plane (the
// host's mask image is released, the sanitizer build sees any leak).
TEST_F(ModesTest, TransparencyMaskReplacesAHostMaskNotHandedOver) {
  StoreGrey(3, 1, NeverSet);
  HostDocument doc = MakeDocumentOf(plugInModeGrayScale, 8, 2, 3, 1, [](int x, int, int p) -> double {
    return p == 1 ? (x == 2 ? 0 : 9) : 40 + x;
  });
  ASSERT_EQ(HostAddDocumentMask(&doc), noErr);
  std::memset(doc.mask, 200, 3);
  ASSERT_EQ(Operate(&doc), noErr);
  EXPECT_EQ(G()->selectionInUse, 0);
  EXPECT_EQ(G()->selectionImage, G()->alphaImage);
  ASSERT_EQ(Finish(), noErr);
  EXPECT_EQ(HostGetSample(&doc, 2, 0, 0), 42);  // transparent, left white: its own colour
  EXPECT_EQ(HostGetSample(&doc, 1, 0, 0), 41);
  HostFreeDocument(&doc);
}

// 16-bit and 32-bit first extra planes become mask bytes: 32768 gives 255, 16384 gives 127
// (times 2/257, truncated); 1.0 gives 255, 0.5 gives 127 (the alpha image holds 0..255).
// Samples beyond full scale give 255, below zero 0: no byte wraps.
TEST_F(ModesTest, DeepAlphaPlanesBecomeMaskBytes) {
  StoreGrey(6, 1, NeverSet);
  struct Case { int16_t mode, depth; std::vector<double> alpha; std::vector<uint8_t> mask; };
  const Case cases[] = {
      {plugInModeGray16, 16, {32768, 16384, 0, 65535, 129, 128}, {255, 127, 0, 255, 1, 0}},
      {plugInModeGray32, 32, {1.0, 0.5, 0.0, 2.0, -1.0, 0.25}, {255, 127, 0, 255, 0, 63}},
  };
  for (const Case& c : cases) {
    HostDocument doc = MakeDocumentOf(c.mode, c.depth, 2, 6, 1, [&](int x, int, int p) -> double {
      return p == 1 ? c.alpha[x] : (c.depth == 16 ? 1000 * x : 0.1 * x);
    });
    ASSERT_EQ(Operate(&doc), noErr) << c.depth;
    Globals* g = G();
    EXPECT_EQ(g->transparencyFound, 1);
    ASSERT_NE(g->selectionImage, nullptr);
    EXPECT_NE(g->selectionImage, g->alphaImage);
    EXPECT_EQ(g->selectionImage->depth, 1);
    EXPECT_EQ(ImageBytes(g->selectionImage), c.mask) << c.depth;
    ASSERT_EQ(Finish(), noErr);
    EXPECT_EQ(G()->selectionImage, nullptr);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(HostGetSample(&doc, x, 0, 1), c.alpha[x]) << x;  // unchanged pixels: exact
    HostFreeDocument(&doc);
  }
}

// ---- 16 bits --------------------------------------------------------------------------------------

// An 8-bit two-level second image overlaid on 16-bit images: its 255 arrives as 32768 and sets;
// every pixel it does not set keeps its value, also one that counts as set for OR (32672 and
// above, a sum of 98016).
TEST_F(ModesTest, SixteenBitOverlayOfAnEightBitStore) {
  StoreGrey(6, 2, [](int x, int y) { return y == 1 && x % 2 == 0; });
  EXPECT_EQ(FileBody16("PSsecImageDup16"),
            (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 32768, 0, 32768, 0, 32768, 0}));
  const double row0[] = {0, 100, 32671, 32672, 32768, 16384};
  HostDocument grey = MakeDocumentOf(plugInModeGray16, 16, 1, 6, 2, [&](int x, int y, int) -> double {
    return y == 0 ? row0[x] : 5000 + x;
  });
  ASSERT_EQ(Run(&overlay, &grey), noErr);
  const double expected0[] = {0, 100, 32671, 32672, 32768, 16384};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(HostGetSample(&grey, x, 0, 0), expected0[x]) << x;
    EXPECT_EQ(HostGetSample(&grey, x, 1, 0), x % 2 == 0 ? 32768 : 5000 + x) << x;
  }

  StoreGrey(2, 1, NeverSet);
  const double rgb[2][3] = {{32768, 32768, 32480}, {32768, 32768, 32479}};
  HostDocument colour = MakeDocumentOf(plugInModeRGB48, 16, 3, 2, 1,
                                       [&](int x, int, int p) { return rgb[x][p]; });
  ASSERT_EQ(Run(&overlay, &colour), noErr);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(HostGetSample(&colour, 0, 0, p), rgb[0][p]);  // 98016: unchanged
    EXPECT_EQ(HostGetSample(&colour, 1, 0, p), rgb[1][p]);  // 98015: clear, unchanged
  }
  HostFreeDocument(&grey);
  HostFreeDocument(&colour);
}

// A 16-bit store writes the 16-bit copy exactly and derives the 8-bit file: 16448 gives 129.
// Progress: the copy over the first half of the operation's span, the derivation the second.
TEST_F(ModesTest, SixteenBitStoreDerivesTheEightBitFile) {
  const int H = 2;
  HostDocument doc = MakeDocumentOf(plugInModeGray16, 16, 1, 3, H, [](int, int, int) { return 16448.0; });
  const auto before = DocumentBytes(doc);
  ASSERT_EQ(Run(&store, &doc), noErr);
  EXPECT_EQ(DocumentBytes(doc), before);
  EXPECT_EQ(FileHeader("PSsecImageDup16"), (std::vector<int16_t>{2, 3, 2}));
  EXPECT_EQ(FileBody16("PSsecImageDup16"), std::vector<uint16_t>(6, 16448));
  EXPECT_EQ(FileHeader("PSsecImage"), (std::vector<int16_t>{1, 3, 2}));
  EXPECT_EQ(FileBody("PSsecImage"), std::vector<uint8_t>(6, 129));
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int r = 0; r < H; ++r) expected.emplace_back(r, 6 * H);
  // DoProgress(r, 2H) is (2H + 4r, 12H); the derivation's DoProgress(r + H, 2H) (2H + 4(r + H), 12H).
  for (int r = 0; r < H; ++r) expected.emplace_back(2 * H + 4 * r, 12 * H);
  for (int r = 0; r < H; ++r) expected.emplace_back(2 * H + 4 * (r + H), 12 * H);
  for (int r = 0; r < H; ++r) expected.emplace_back(5 * H + r, 6 * H);
  EXPECT_EQ(ProgressOf(log), expected);
  // Discarding from a 16-bit pass deletes both files.
  ASSERT_EQ(Run(&discard, &doc), noErr);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImage")));
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
  HostFreeDocument(&doc);
}

// With only the 8-bit file, a 16-bit pass makes the 16-bit copy first (progress over the first
// tenth of the bar) and keeps it: the next 16-bit pass does not make it again.
TEST_F(ModesTest, SixteenBitPassMakesAndKeepsTheCopy) {
  StoreGrey(3, 2, [](int x, int y) { return x == y; });
  ASSERT_EQ(std::remove(PrefsPath("PSsecImageDup16").c_str()), 0);
  const int H = 2;
  for (int pass = 0; pass < 2; ++pass) {
    HostDocument doc = MakeDocumentOf(plugInModeGray16, 16, 1, 3, H, [](int x, int, int) { return 300.0 * x; });
    ASSERT_EQ(Run(&overlay, &doc), noErr);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(HostGetSample(&doc, x, y, 0), x == y ? 32768 : 300 * x);
    EXPECT_EQ(FileHeader("PSsecImageDup16"), (std::vector<int16_t>{2, 3, 2}));
    EXPECT_EQ(FileBody16("PSsecImageDup16"), (std::vector<uint16_t>{32768, 0, 0, 0, 32768, 0}));
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int r = 0; r < H; ++r) expected.emplace_back(r, 6 * H);
    // The copy: DoProgress(r, 10h) of the second image's h = 2 rows is (10h + 4r, 60h).
    if (pass == 0)
      for (int r = 0; r < 2; ++r) expected.emplace_back(20 + 4 * r, 120);
    for (int r = 0; r < H; ++r) expected.emplace_back(H + 4 * r, 6 * H);
    for (int r = 0; r < H; ++r) expected.emplace_back(5 * H + r, 6 * H);
    EXPECT_EQ(ProgressOf(log), expected) << "pass " << pass;
    HostFreeDocument(&doc);
  }
}

// With only the 16-bit copy, an 8-bit pass finds no second image (-43, the document unchanged);
// a 16-bit pass combines.
TEST_F(ModesTest, OnlyTheSixteenBitCopy) {
  HostDocument white = MakeDocumentOf(plugInModeGray16, 16, 1, 2, 1, [](int, int, int) { return 32768.0; });
  ASSERT_EQ(Run(&store, &white), noErr);
  ASSERT_EQ(std::remove(PrefsPath("PSsecImage").c_str()), 0);
  HostDocument grey8 = MakeDocument(plugInModeGrayScale, 8, 1, 2, 1, [](int, int, int) { return uint8_t(3); });
  EXPECT_EQ(Run(&overlay, &grey8), noErr);  // the 8-bit file is derived from the copy
  EXPECT_EQ(DocumentBytes(grey8), (std::vector<uint8_t>{255, 255}));
  EXPECT_EQ(FileBody("PSsecImage"), (std::vector<uint8_t>{255, 255}));
  HostDocument grey16 = MakeDocumentOf(plugInModeGray16, 16, 1, 2, 1, [](int, int, int) { return 7.0; });
  ASSERT_EQ(Run(&overlay, &grey16), noErr);
  EXPECT_EQ(HostGetSample(&grey16, 0, 0, 0), 32768);
  EXPECT_EQ(HostGetSample(&grey16, 1, 0, 0), 32768);
  for (HostDocument* d : {&white, &grey8, &grey16}) HostFreeDocument(d);
}

// Cancels at 16 bits. While storing: -128, the pair of an earlier store left as it was. While combining: -128, the document unchanged (the
// pass writes nothing back) and the copy unchanged. While making the missing copy: -128 and no
// partial copy left for later passes.
TEST_F(ModesTest, CancelsAtSixteenBits) {
  StoreGrey(3, 4, [](int, int) { return true; });
  const auto eightBit = FileBody("PSsecImage");
  const auto sixteenBit = FileBody16("PSsecImageDup16");
  HostDocument doc = MakeDocumentOf(plugInModeGray16, 16, 1, 3, 4, [](int x, int y, int) { return 100.0 * (x + 3 * y + 1); });
  const auto before = DocumentBytes(doc);

  options.cancelAfterPolls = 1;  // the store's second row
  EXPECT_EQ(Run(&store, &doc), userCanceledErr);
  EXPECT_EQ(log.abortPolls, 2);
  EXPECT_EQ(DocumentBytes(doc), before);
  EXPECT_EQ(FileBody16("PSsecImageDup16"), sixteenBit);
  EXPECT_EQ(FileBody("PSsecImage"), eightBit);

  options.cancelAfterPolls = -1;
  ASSERT_EQ(Run(&store, &doc), noErr);
  const auto copy = FileBody16("PSsecImageDup16");
  HostDocument white = MakeDocumentOf(plugInModeGray16, 16, 1, 3, 4, [](int, int, int) { return 0.0; });
  const auto whiteBefore = DocumentBytes(white);
  options.cancelAfterPolls = 2;  // the combination's third row
  EXPECT_EQ(Run(&overlay, &white), userCanceledErr);
  EXPECT_EQ(DocumentBytes(white), whiteBefore);
  EXPECT_EQ(FileBody16("PSsecImageDup16"), copy);

  ASSERT_EQ(std::remove(PrefsPath("PSsecImageDup16").c_str()), 0);
  const auto derivedFrom = FileBody("PSsecImage");
  options.cancelAfterPolls = 1;  // the copy's second row
  EXPECT_EQ(Run(&overlay, &white), userCanceledErr);
  EXPECT_EQ(DocumentBytes(white), whiteBefore);
  EXPECT_FALSE(FileExists(PrefsPath("PSsecImageDup16")));
  EXPECT_EQ(FileBody("PSsecImage"), derivedFrom);
  options.cancelAfterPolls = -1;
  ASSERT_EQ(Run(&overlay, &white), noErr);
  EXPECT_EQ(FileBody16("PSsecImageDup16").size(), 12u);
  HostFreeDocument(&doc);
  HostFreeDocument(&white);
}

}  // namespace
