// Off-screen drawing: worlds of 8 and 32 bits (layout, white, palette), their failures, the
// current port, rectangles, lines and clipping, pixel copies with scaling and format change, and
// text through FreeType (coverage black on white, the pen's advance, widths, Mac OS Roman).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/faults.h"
#include "platform/font_raster.h"
#include "platform/offscreen.h"
#include "support/fixtures.h"

namespace {

// Fixture for drawing into worlds and reading the pixels back. Worlds created through Make are
// listed in made and disposed after the test, so a test that an ASSERT ends early still frees
// them. Drawing goes to the current port, while the checks address a world's memory directly
// through Px or ask PlatformPixelOf for a colour.
class Offscreen : public TempPrefsTest {
 protected:
  void TearDown() override {
    // The port is moved off the test's worlds before they are disposed, so it is not left pointing
    // at a freed one.
    SetGWorld(nullptr, nullptr);
    for (GWorldPtr w : made) DisposeGWorld(w);
    TempPrefsTest::TearDown();
  }
  // A Rect is top, left, bottom, right, so h goes before w in bounds. A failed creation is only a
  // non-fatal failure here and returns null, which is why callers assert on the result before
  // using it.
  GWorldPtr Make(int16_t depth, int16_t w, int16_t h) {
    GWorldPtr world = nullptr;
    const Rect bounds = {0, 0, h, w};
    EXPECT_EQ(NewGWorld(&world, depth, &bounds, 0), noErr);
    if (world) made.push_back(world);
    return world;
  }
  // Finds the pixel in column h of row v, with no range check. The flag bits must be masked out of
  // rowBytes before it can serve as the row stride. In a 32-bit world 5 pixels wide the stride is
  // 20, so column 3 of row 1 lies at byte 20 + 3 * 4 = 32.
  static const unsigned char* Px(GWorldPtr w, int h, int v) {
    const PixMap* pm = GetGWorldPixMap(w);
    return reinterpret_cast<const unsigned char*>(pm->baseAddr) + v * (pm->rowBytes & kRowBytesMask) +
           h * (pm->pixelSize / 8);
  }
  std::vector<GWorldPtr> made;
};

TEST_F(Offscreen, WorldsAreWhiteWithFlaggedRowBytes) {
  GWorldPtr w8 = Make(8, 10, 3);
  GWorldPtr w32 = Make(32, 5, 2);
  ASSERT_TRUE(w8 && w32);
  const PixMap* pm8 = GetGWorldPixMap(w8);
  EXPECT_EQ(pm8->rowBytes & kPixMapFlag, kPixMapFlag);
  EXPECT_EQ(pm8->rowBytes & kRowBytesMask, 12);  // 10 bytes rounded up to a multiple of 4
  EXPECT_EQ(pm8->pixelSize, 8);
  EXPECT_EQ(GetPixBaseAddr(GetGWorldPixMap(w8)), pm8->baseAddr);
  EXPECT_EQ(GetGWorldPixMap(w32)->rowBytes & kRowBytesMask, 20);
  for (int v = 0; v < 3; ++v)
    for (int h = 0; h < 10; ++h) EXPECT_EQ(*Px(w8, h, v), 0) << "white is index 0";
  for (int v = 0; v < 2; ++v)
    for (int h = 0; h < 5; ++h) {
      // The three colour channels are bytes 1 to 3 of a 32-bit pixel; byte 0 is not checked.
      const unsigned char* p = Px(w32, h, v);
      EXPECT_EQ(p[1], 255);
      EXPECT_EQ(p[2], 255);
      EXPECT_EQ(p[3], 255);
    }
}

TEST_F(Offscreen, PaletteWhiteZeroBlackTwoFiftyFive) {
  const RGBColor white = {0xFFFF, 0xFFFF, 0xFFFF}, black = {0, 0, 0}, grey = {32768, 32768, 32768};
  EXPECT_EQ(PaletteIndexOfColor(&white), 0);
  EXPECT_EQ(PaletteIndexOfColor(&black), 255);
  EXPECT_EQ(PaletteIndexOfColor(&grey), 127);  // 255 - 128
  const RGBColor red = {0xFFFF, 0, 0};
  // The index is 255 minus the mean of the three channels taken as 8-bit values: red alone gives a
  // mean of 255 / 3 = 85.
  EXPECT_EQ(PaletteIndexOfColor(&red), 170);  // 255 - 255 / 3
  EXPECT_EQ(PaletteColorOfIndex(0).red, 0xFFFF);
  EXPECT_EQ(PaletteColorOfIndex(255).green, 0);
  // The way back: index 55 stands for level 255 - 55 = 200, and multiplying by 257 repeats the
  // byte in both halves of the 16-bit channel, so that 255 becomes exactly 0xFFFF.
  EXPECT_EQ(PaletteColorOfIndex(55).blue, 200 * 257);
}

TEST_F(Offscreen, FailuresGiveTheirCodesAndNoWorld) {
  // Starts as a non-null value so that the null check after the first call proves that a failure
  // clears the result.
  GWorldPtr w = reinterpret_cast<GWorldPtr>(1);
  const Rect ok = {0, 0, 4, 4}, empty = {0, 0, 0, 4}, wide = {0, 0, 1, 5000};
  EXPECT_EQ(NewGWorld(&w, 16, &ok, 0), paramErr);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(NewGWorld(&w, 8, &empty, 0), paramErr);
  EXPECT_EQ(NewGWorld(&w, 32, &wide, 0), paramErr);  // 20000 bytes a row do not fit 0x3FFF
  FaultsFailNthAllocation(1);
  EXPECT_EQ(NewGWorld(&w, 8, &ok, 0), memFullErr);
  EXPECT_EQ(w, nullptr);
  FaultsFailNthAllocation(2);  // the pixels, after the record
  EXPECT_EQ(NewGWorld(&w, 8, &ok, 0), memFullErr);
  FaultsReset();
  FaultsFailTemporaryMemory(true);
  EXPECT_EQ(NewGWorld(&w, 32, &ok, useTempMem), memFullErr);
  // The temporary memory fault is still switched on here; only the missing useTempMem flag makes
  // this call succeed.
  EXPECT_EQ(NewGWorld(&w, 32, &ok, 0), noErr);  // ordinary memory still serves
  // This world did not come from Make, so it has to be listed by hand for TearDown to dispose it.
  made.push_back(w);
}

TEST_F(Offscreen, RectanglesLinesAndClipping) {
  GWorldPtr w = Make(8, 8, 6);
  ASSERT_TRUE(w);
  CGrafPtr before = reinterpret_cast<CGrafPtr>(0);
  GetGWorld(&before, nullptr);
  SetGWorld(w, nullptr);
  EXPECT_EQ(GetCurrentPort(), w);
  ForeColor(blackColor);
  const Rect over = {-5, 6, 2, 20};  // partly outside: only columns 6, 7 of rows 0, 1
  PaintRect(&over);
  const Rect frame = {2, 0, 6, 4};
  // Bottom and right are exclusive, so the outline runs along rows 2 and 5 and columns 0 and 3.
  FrameRect(&frame);
  MoveTo(5, 3);
  // Both ends of a line are drawn: columns 5, 6 and 7 of row 3. The pen stays at the end point.
  LineTo(7, 3);
  PenState pen;
  GetPenState(&pen);
  EXPECT_EQ(pen.pnLoc.h, 7);
  EXPECT_EQ(pen.pnLoc.v, 3);
  const Rect clip = {0, 0, 6, 1};
  // The clip is one column wide, so the grey paint below also replaces the left side of the frame
  // drawn earlier.
  ClipRect(&clip);
  const Rect all = {0, 0, 6, 8};
  const RGBColor mid = {0x8080, 0x8080, 0x8080};
  RGBForeColor(&mid);
  PaintRect(&all);  // only column 0
  const char* want[6] = {
      "X.....##",  // X: the clipped grey paint
      "X.....##",
      "X###....",
      "X..#.###",
      "X..#....",
      "X###....",
  };
  for (int v = 0; v < 6; ++v)
    for (int h = 0; h < 8; ++h) {
      // Black is index 255 and untouched white is 0. The grey is 0x80 = 128 in each channel, which
      // gives 255 - 128 = 127.
      const int expect = want[v][h] == '#' ? 255 : (want[v][h] == 'X' ? 127 : 0);
      EXPECT_EQ(*Px(w, h, v), expect) << h << ", " << v;
    }
  SetGWorld(before, nullptr);
}

TEST_F(Offscreen, CopyBitsScalesAndConverts) {
  GWorldPtr src = Make(32, 2, 2);
  GWorldPtr dst = Make(32, 4, 4);
  GWorldPtr grey = Make(8, 2, 2);
  ASSERT_TRUE(src && dst && grey);
  SetGWorld(src, nullptr);
  const RGBColor colours[4] = {{0xFFFF, 0, 0}, {0, 0xFFFF, 0}, {0, 0, 0xFFFF}, {0x1010, 0x2020, 0x3030}};
  // Colours fill the source row by row: i = 2 goes to column 0, row 1.
  for (int i = 0; i < 4; ++i) SetCPixel(int16_t(i % 2), int16_t(i / 2), &colours[i]);
  const Rect s = {0, 0, 2, 2}, d = {0, 0, 4, 4};
  CopyBits(GetGWorldPixMap(src), GetGWorldPixMap(dst), &s, &d, srcCopy, nullptr);
  for (int v = 0; v < 4; ++v)
    for (int h = 0; h < 4; ++h) {
      const RGBColor got = PlatformPixelOf(GetGWorldPixMap(dst), h, v);
      // Each source pixel covers a 2 by 2 block of the target. Column 3 of row 1 gives (1 / 2) * 2
      // + 3 / 2 = 1, the green pixel.
      const RGBColor& want = colours[(v / 2) * 2 + h / 2];
      // Only the high bytes are compared, because a 32-bit pixel keeps 8 bits of each channel.
      EXPECT_EQ(got.red >> 8, want.red >> 8) << h << ", " << v;
      EXPECT_EQ(got.blue >> 8, want.blue >> 8) << h << ", " << v;
    }
  // 32 to 8 bits through the palette: the mean of the channels.
  CopyBits(GetGWorldPixMap(src), GetGWorldPixMap(grey), &s, &s, srcCopy, nullptr);
  EXPECT_EQ(*Px(grey, 0, 0), 255 - 255 / 3);
  // The channels 16, 32 and 48 have the mean 32, so the index is 223.
  EXPECT_EQ(*Px(grey, 1, 1), 255 - (0x10 + 0x20 + 0x30) / 3);
  // A source rectangle partly outside copies only what exists.
  const Rect outside = {-1, -1, 1, 1}, corner = {0, 0, 2, 2};
  // EraseRect works on the current port, unlike CopyBits, which is given both maps. Clearing the
  // target first makes an untouched pixel recognisable as white.
  SetGWorld(dst, nullptr);
  const Rect everything = {0, 0, 4, 4};
  EraseRect(&everything);
  CopyBits(GetGWorldPixMap(src), GetGWorldPixMap(dst), &outside, &corner, srcCopy, nullptr);
  EXPECT_EQ(PlatformPixelOf(GetGWorldPixMap(dst), 0, 0).red, 0xFFFF);  // untouched white
  // Source (-1, -1) maps to target (0, 0), so source (0, 0) lands on (1, 1). Green has to be
  // checked because white and red share a full red channel.
  EXPECT_EQ(PlatformPixelOf(GetGWorldPixMap(dst), 1, 1).green, 0);      // source (0, 0): red
  EXPECT_EQ(PlatformPixelOf(GetGWorldPixMap(dst), 1, 1).red, 0xFFFF);
}

TEST(FontRaster, DejaVuSansIsFoundAndAnyNameServed) {
  char path[1024];
  ASSERT_TRUE(FontRasterFindFile("DejaVu Sans", path, sizeof path));
  EXPECT_NE(std::string(path).find("DejaVuSans"), std::string::npos) << path;
  // An unknown family still yields a font file, so true does not mean that the named family was
  // found.
  EXPECT_TRUE(FontRasterFindFile("No Such Family Anywhere", path, sizeof path));
  char tiny[4];
  // A path that does not fit the buffer is reported as a failure.
  EXPECT_FALSE(FontRasterFindFile("DejaVu Sans", tiny, sizeof tiny));
}

TEST_F(Offscreen, TextLeavesCoverageAndMovesThePenByItsWidth) {
  GWorldPtr w = Make(8, 200, 60);
  ASSERT_TRUE(w);
  SetGWorld(w, nullptr);
  ForeColor(blackColor);
  BackColor(whiteColor);
  TextFont(applFont);
  TextSize(32);
  // The first byte is the length, as in the other texts passed to DrawString and StringWidth.
  const unsigned char text[] = "\004HMgl";
  const int16_t width = StringWidth(text);
  MoveTo(10, 40);
  DrawString(text);
  PenState pen;
  GetPenState(&pen);
  EXPECT_EQ(pen.pnLoc.h, 10 + width);
  // The limits start outside the world, so the first inked pixel replaces them all.
  int minH = 1000, maxH = -1, minV = 1000, maxV = -1, full = 0, partial = 0;
  for (int v = 0; v < 60; ++v)
    for (int h = 0; h < 200; ++h) {
      const int c = *Px(w, h, v);
      if (!c) continue;
      minH = std::min(minH, h), maxH = std::max(maxH, h), minV = std::min(minV, v), maxV = std::max(maxV, v);
      (c == 255 ? full : partial) += 1;
    }
  EXPECT_GT(full, 50) << "the stems of H and M are fully covered";
  EXPECT_GT(partial, 10) << "the edges are anti-aliased";
  EXPECT_GE(minH, 10 - 1);
  EXPECT_LE(maxH, 10 + width);
  EXPECT_LT(minV, 40 - 20);  // capitals rise well above the baseline
  EXPECT_GT(maxV, 40);       // g descends below it
  // Widths grow with the size and an empty text has none.
  TextSize(16);
  const int16_t half = StringWidth(text);
  // Widths are whole pixels, so twice the width at size 16 may miss the width at size 32 by some
  // rounding.
  EXPECT_NEAR(2 * half, width, 4);
  EXPECT_EQ(StringWidth(reinterpret_cast<const unsigned char*>("")), 0);
}

TEST_F(Offscreen, MacRomanTextIsDrawnAsItsUnicodeCharacters) {
  GWorldPtr plain = Make(8, 60, 60);
  GWorldPtr accented = Make(8, 60, 60);
  ASSERT_TRUE(plain && accented);
  const unsigned char e[] = "\001e", eacute[] = "\001\x8E";  // 0x8E is e acute in Mac OS Roman
  int top[2] = {1000, 1000};
  GWorldPtr worlds[2] = {plain, accented};
  int16_t widths[2];
  for (int i = 0; i < 2; ++i) {
    SetGWorld(worlds[i], nullptr);
    // Size and pen position are set again after each change of port, so both letters are drawn at
    // one size on one baseline.
    TextSize(30);
    MoveTo(10, 45);
    DrawString(i ? eacute : e);
    widths[i] = StringWidth(i ? eacute : e);
    for (int v = 0; v < 60; ++v)
      for (int h = 0; h < 60; ++h)
        if (*Px(worlds[i], h, v)) top[i] = std::min(top[i], v);
  }
  EXPECT_EQ(widths[0], widths[1]);
  // Rows count downwards, so the accented letter must begin at least 4 rows higher than the plain
  // one.
  EXPECT_LT(top[1], top[0] - 3) << "the accent stands above the e";
}

TEST_F(Offscreen, FontNumbersByName) {
  int16_t a = 0, b = 0, c = 0, app = 0;
  // The length prefixes are octal: 014 is 12 characters and 013 is 11. The spelling must be
  // changed together with its prefix.
  GetFNum(reinterpret_cast<const unsigned char*>("\014DejaVu Serif"), &a);
  GetFNum(reinterpret_cast<const unsigned char*>("\014dejavu serif"), &b);
  GetFNum(reinterpret_cast<const unsigned char*>("\013DejaVu Sans"), &app);
  GetFNum(reinterpret_cast<const unsigned char*>(""), &c);
  EXPECT_GE(a, 1024);
  // Names are matched without regard to case, so both spellings share one number.
  EXPECT_EQ(a, b);
  EXPECT_EQ(app, applFont);
  EXPECT_EQ(c, applFont);
  EXPECT_STREQ(PlatformFontFamilyName(a), "DejaVu Serif");
  EXPECT_STREQ(PlatformFontFamilyName(applFont), "DejaVu Sans");
  // A number that belongs to no family gives null, so callers have to check before using the name.
  EXPECT_EQ(PlatformFontFamilyName(999), nullptr);
}

}  // namespace
