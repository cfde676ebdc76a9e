// Off-screen text, tints and lines in named images: the coverage strip against a rendering of our
// own at twice the size, the blend of every pixel in 8-bit grey, 16-bit grey, RGB and 16-bit RGB
// against the blending formula, clipping at (0, 0), the four orientations against the
// horizontal text and the string width, widths, tints of 0, 50 and 100 percent, lines (too thin,
// a point, horizontal, vertical, diagonal by area, beyond the image), and the TextWorld's life and
// failure.
#include <array>
#include <cmath>

#include "dialogs/dialog_rig.h"
#include "dialogs/text_world.h"

namespace {

class TextWorld : public DialogRig {
 protected:
  void TearDown() override {
    _DestroyTWBuffer();
    DialogRig::TearDown();
  }
  // The coverage strip byte (b, c) left in the TextWorld by the last text drawn.
  static int Strip(int b, int c) { return reinterpret_cast<unsigned char*>(gTWBase)[b * gTWRowBytes + c]; }
};

const unsigned char kText[] = "\011Hg 1.5 \xB5m";  // "Hg 1.5 " and micro-metre

TEST_F(TextWorld, TheStripIsTheTextAtTwiceItsSizeAveragedTwoByTwo) {
  NamedImage* image = NewImage("tw", 16, 16, 1);
  TW_DrawPString(image, 0, 0, reinterpret_cast<const unsigned char*>("\0\0\0"), 0, 17, nullptr, kText);
  ASSERT_NE(gTW, nullptr);
  EXPECT_EQ(gTWRowBytes, 1024);
  EXPECT_EQ(GetGWorldPixMap(gTW)->pixelSize, 8);
  EXPECT_EQ(GetGWorldPixMap(gTW)->bounds.right, 1024);
  EXPECT_EQ(GetGWorldPixMap(gTW)->bounds.bottom, 128);

  // Our own rendering: black on white at 34 pixels, origin (4, 96), in an 8-bit world.
  GWorldPtr mine = nullptr;
  const Rect bounds = {0, 0, 128, 1024};
  ASSERT_EQ(NewGWorld(&mine, 8, &bounds, 0), noErr);
  SetGWorld(mine, nullptr);
  TextSize(34);
  MoveTo(4, 96);
  DrawString(kText);
  SetGWorld(nullptr, nullptr);
  const unsigned char* m = reinterpret_cast<const unsigned char*>(GetPixBaseAddr(GetGWorldPixMap(mine)));
  int inked = 0, full = 0;
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 512; ++c) {
      const unsigned char* p = m + 2 * r * 1024 + 2 * c;
      const int want = (p[0] + p[1] + p[1024] + p[1025] + 2) / 4;
      ASSERT_EQ(Strip(r, c), want) << r << ", " << c;
      inked += want > 0;
      full += want == 255;
    }
  EXPECT_GT(inked, 200);
  EXPECT_GT(full, 20);
  DisposeGWorld(mine);
  TossImageNamed("tw", image);
}

struct DepthCase {
  int depth;
  int base[3];  // the image's samples before drawing
};

TEST_F(TextWorld, EveryPixelBlendsByItsCoverageInEachPixelFormat) {
  const unsigned char colour[3] = {250, 5, 128};
  const DepthCase cases[] = {{1, {100, 0, 0}}, {2, {10000, 0, 0}}, {3, {10, 100, 200}}, {6, {1000, 20000, 30000}}};
  const int w = 560, h = 90, x = 20, y = 50;
  for (const DepthCase& dc : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << dc.depth);
    const int channels = dc.depth == 3 || dc.depth == 6 ? 3 : 1;
    const bool wide = dc.depth == 2 || dc.depth == 6;
    NamedImage* image = NewImage("blend", w, h, dc.depth);
    std::vector<unsigned char> bytes(size_t(w) * h * dc.depth);
    for (size_t i = 0; i < size_t(w) * h * channels; ++i) {
      const int v = dc.base[i % channels];
      if (wide) {
        const uint16_t s = uint16_t(v);
        std::memcpy(&bytes[2 * i], &s, 2);
      } else {
        bytes[i] = uint8_t(v);
      }
    }
    SetImageBytes(image, bytes);
    TW_DrawPString(image, x, y, colour, 0, 16, nullptr, kText);
    const std::vector<unsigned char> got = ImageBytes(image);
    int replaced = 0, kept = 0, between = 0;
    for (int py = 0; py < h; ++py)
      for (int px = 0; px < w; ++px) {
        const int b = py - y + 48, c = px - x + 2;
        const int v = (b >= 0 && b < 64 && c >= 0 && c < 512) ? Strip(b, c) : 0;
        const float a = float(v * (1.0 / 255.0));
        for (int ch = 0; ch < channels; ++ch) {
          const size_t i = (size_t(py) * w + px) * channels + ch;
          const int p = dc.base[ch];
          const float col = wide ? float(colour[channels == 1 ? 0 : ch]) * 128.5f : float(colour[channels == 1 ? 0 : ch]);
          const int want = v == 0 ? p : int(float(p) * (1.0f - a) + a * col);
          const int sample = wide ? Sample16(got, i) : got[i];
          ASSERT_EQ(sample, want) << px << ", " << py << " channel " << ch << " coverage " << v;
          if (v == 255) {
            EXPECT_EQ(sample, wide ? int(float(colour[channels == 1 ? 0 : ch]) * 128.5f) : colour[channels == 1 ? 0 : ch]);
            ++replaced;
          } else if (v == 0) {
            ++kept;
          } else {
            ++between;
          }
        }
      }
    EXPECT_GT(replaced, 0);
    EXPECT_GT(between, 0);
    EXPECT_GT(kept, 0);
    TossImageNamed("blend", image);
  }
}

TEST_F(TextWorld, TextAtTheOriginIsClippedToTheImage) {
  const unsigned char colour[3] = {255, 255, 255};
  for (int depth : {1, 2, 3, 6}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    // The small image sees exactly the part of the text that a large one shows at the same
    // place relative to the anchor.
    NamedImage* small = NewImage("small", 30, 12, depth);
    NamedImage* large = NewImage("large", 600, 120, depth);
    TW_DrawPString(small, 0, 0, colour, 0, 20, nullptr, kText);
    TW_DrawPString(large, 60, 70, colour, 0, 20, nullptr, kText);
    const std::vector<unsigned char> s = ImageBytes(small), l = ImageBytes(large);
    int inked = 0;
    for (int y = 0; y < 12; ++y)
      for (int b = 0; b < 30 * depth; ++b) {
        ASSERT_EQ(s[size_t(y) * 30 * depth + b], l[size_t(y + 70) * 600 * depth + 60 * depth + b]) << b << ", " << y;
        inked += s[size_t(y) * 30 * depth + b] != 0;
      }
    EXPECT_GT(inked, 0) << "the descender of g reaches below the baseline";
    TossImageNamed("small", small);
    TossImageNamed("large", large);
  }
}

struct InkBox {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;  // inclusive
  int count = 0;
};
InkBox InkOf(const std::vector<unsigned char>& px, int w, int h) {
  InkBox b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[size_t(y) * w + x]) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        ++b.count;
      }
  return b;
}

TEST_F(TextWorld, OrientationsLandWhereTheirOffsetsSay) {
  const int w = 1100, h = 1100, x = 550, y = 550;
  const unsigned char colour[3] = {255, 255, 255};
  const unsigned char text[] = "\005Hello";
  const int width = TW_PStringWidth(20, nullptr, text);
  ASSERT_GT(width, 40);
  std::vector<std::vector<unsigned char>> drawn(4);
  for (int o = 0; o < 4; ++o) {
    NamedImage* image = NewImage("orient", w, h, 1);
    TW_DrawPString(image, x, y, colour, int16_t(o), 20, nullptr, text);
    drawn[o] = ImageBytes(image);
    TossImageNamed("orient", image);
  }
  // Horizontal text: from the anchor to its width, above the baseline with the ascent.
  const InkBox b0 = InkOf(drawn[0], w, h);
  EXPECT_GE(b0.left, x - 1);
  EXPECT_LE(b0.left, x + 3);
  EXPECT_LE(b0.right, x + width);
  EXPECT_GE(b0.right, x + width - 4);
  EXPECT_LT(b0.top, y - 10);
  EXPECT_LE(b0.bottom, y);
  // Each other orientation carries every pixel of the horizontal one to its place: relative to
  // the anchor, (dx, dy) goes to (-dx, -dy) turned, (dy, -dx - 5) upwards, (-dy, dx + 5)
  // downwards.
  auto at = [&](int o, int px, int py) { return drawn[o][size_t(py) * w + px]; };
  for (int dy = -48; dy < 16; ++dy)
    for (int dx = -2; dx < 510; ++dx) {
      const int v = at(0, x + dx, y + dy);
      ASSERT_EQ(at(2, x - dx, y - dy), v) << dx << ", " << dy;
      ASSERT_EQ(at(1, x + dy, y - dx - 5), v) << dx << ", " << dy;
      ASSERT_EQ(at(3, x - dy, y + dx + 5), v) << dx << ", " << dy;
    }
  const InkBox b1 = InkOf(drawn[1], w, h), b2 = InkOf(drawn[2], w, h), b3 = InkOf(drawn[3], w, h);
  EXPECT_EQ(b1.count, b0.count);
  EXPECT_EQ(b2.count, b0.count);
  EXPECT_EQ(b3.count, b0.count);
  // Upside down: leftwards from the anchor, below it.
  EXPECT_GE(b2.left, x - width);
  EXPECT_LE(b2.right, x + 1);
  EXPECT_GE(b2.top, y);
  // Upwards: rows from 5 above the anchor up by the width, columns left of it.
  EXPECT_LE(b1.bottom, y - 5 + 1);
  EXPECT_GE(b1.top, y - 5 - width);
  EXPECT_LE(b1.right, x);
  // Downwards: rows from 5 below the anchor down by the width, columns right of it.
  EXPECT_GE(b3.top, y + 5 - 1);
  EXPECT_LE(b3.bottom, y + 5 + width);
  EXPECT_GE(b3.left, x);
  // Any other orientation draws as 1.
  NamedImage* other = NewImage("orient", w, h, 1);
  TW_DrawPString(other, x, y, colour, 7, 20, nullptr, text);
  EXPECT_EQ(ImageBytes(other), drawn[1]);
  TossImageNamed("orient", other);
}

TEST_F(TextWorld, Widths) {
  EXPECT_EQ(TW_PStringWidth(12, nullptr, reinterpret_cast<const unsigned char*>("")), 0);
  EXPECT_EQ(TW_CStringWidth(12, nullptr, ""), 0);
  // Measured at twice the size and halved, rounding up.
  GWorldPtr mine = nullptr;
  const Rect bounds = {0, 0, 8, 8};
  ASSERT_EQ(NewGWorld(&mine, 8, &bounds, 0), noErr);
  SetGWorld(mine, nullptr);
  const unsigned char serif[] = "\014DejaVu Serif";
  for (int size : {9, 12, 23}) {
    TextFont(applFont);
    TextSize(int16_t(2 * size));
    EXPECT_EQ(TW_PStringWidth(int16_t(size), nullptr, kText), (StringWidth(kText) + 1) / 2) << size;
    int16_t num = 0;
    GetFNum(serif, &num);
    TextFont(num);
    EXPECT_EQ(TW_PStringWidth(int16_t(size), serif, kText), (StringWidth(kText) + 1) / 2) << size;
  }
  SetGWorld(nullptr, nullptr);
  DisposeGWorld(mine);
  EXPECT_NE(TW_PStringWidth(30, serif, kText), TW_PStringWidth(30, nullptr, kText));
  const std::string longText(300, 'w');
  EXPECT_EQ(TW_CStringWidth(8, nullptr, longText.c_str()),
            TW_PStringWidth(8, nullptr, Counted(std::string(255, 'w')).data()));
  EXPECT_EQ(TW_CStringWidth(8, nullptr, "Hg 1.5 \xB5m"), TW_PStringWidth(8, nullptr, kText));
}

TEST_F(TextWorld, TintsOfZeroHalfAndFull) {
  const unsigned char colour[3] = {255, 128, 0};
  struct Case {
    int depth;
    float percent;
    std::vector<int> before, after;  // one pixel's samples
  };
  const Case cases[] = {
      {3, 0.0f, {10, 100, 200}, {10, 100, 200}},
      {3, 100.0f, {10, 100, 200}, {255, 128, 0}},
      {3, 50.0f, {10, 100, 201}, {132, 114, 100}},  // p / 2 + c / 2, truncated
      {1, 100.0f, {7}, {255}},
      {6, 100.0f, {0, 0, 30000}, {32767, 16448, 0}},  // 255 * 128.5 and 128 * 128.5, truncated
      {6, 0.0f, {1, 2, 3}, {1, 2, 3}},
      {2, 100.0f, {12345}, {32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " at " << c.percent << "%");
    const int channels = int(c.before.size());
    const bool wide = c.depth == 2 || c.depth == 6;
    NamedImage* image = NewImage("tint", 4, 3, c.depth);
    std::vector<unsigned char> bytes(size_t(12) * c.depth);
    for (int i = 0; i < 12 * channels; ++i) {
      if (wide) {
        const uint16_t s = uint16_t(c.before[i % channels]);
        std::memcpy(&bytes[2 * size_t(i)], &s, 2);
      } else {
        bytes[size_t(i)] = uint8_t(c.before[i % channels]);
      }
    }
    SetImageBytes(image, bytes);
    const Rect r = {-5, 1, 2, 100};  // rows 0 and 1, columns 1 to 3
    EXPECT_EQ(TW_TintRect(image, &r, colour, c.percent), noErr);
    const std::vector<unsigned char> got = ImageBytes(image);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        for (int ch = 0; ch < channels; ++ch) {
          const size_t i = (size_t(y) * 4 + x) * channels + ch;
          const int sample = wide ? Sample16(got, i) : got[i];
          const bool inside = y < 2 && x >= 1;
          EXPECT_EQ(sample, inside ? c.after[ch] : c.before[ch]) << x << ", " << y << " channel " << ch;
        }
    // No rectangle: the whole image.
    SetImageBytes(image, bytes);
    TW_TintRect(image, nullptr, colour, c.percent);
    const std::vector<unsigned char> all = ImageBytes(image);
    const int last = wide ? Sample16(all, 11 * size_t(channels)) : all[11 * size_t(channels)];
    EXPECT_EQ(last, c.after[0]);
    TossImageNamed("tint", image);
  }
  EXPECT_EQ(TW_TintRect(nullptr, nullptr, colour, 50.0f), noErr);
}

class Lines : public TextWorld {
 protected:
  // Draws one line into a fresh 8-bit image of 20 x 16 zeros in grey 200 and returns it.
  std::vector<unsigned char> Line(float x1, float y1, float x2, float y2, float width) {
    NamedImage* image = NewImage("line", 20, 16, 1);
    const unsigned char colour[3] = {200, 0, 0};
    TW_DrawLine(image, x1, y1, x2, y2, width, colour);
    std::vector<unsigned char> px = ImageBytes(image);
    TossImageNamed("line", image);
    return px;
  }
  // The image with the given pixels (x, y, value) set on zeros.
  static std::vector<unsigned char> Want(std::initializer_list<std::array<int, 3>> set) {
    std::vector<unsigned char> px(20 * 16, 0);
    for (const auto& p : set) px[size_t(p[1]) * 20 + p[0]] = uint8_t(p[2]);
    return px;
  }
};

TEST_F(Lines, TooThinPointsAndStraightLines) {
  EXPECT_EQ(Line(2, 2, 15, 9, 0.005f), std::vector<unsigned char>(320, 0)) << "below 0.01";
  EXPECT_EQ(Line(2, 2, 15, 9, std::nanf("")), std::vector<unsigned char>(320, 0));
  // Equal end points: a square of side 3 centred on the pixel, full coverage.
  std::vector<unsigned char> blob = Line(10, 10, 10, 10, 3.0f);
  std::vector<unsigned char> want(320, 0);
  for (int y = 9; y <= 11; ++y)
    for (int x = 9; x <= 11; ++x) want[size_t(y) * 20 + x] = 200;
  EXPECT_EQ(blob, want);
  // Side 2: the centre full, the four sides half covered, the corners a quarter.
  EXPECT_EQ(Line(10, 10, 10, 10, 2.0f),
            Want({{10, 10, 200}, {9, 10, 100}, {11, 10, 100}, {10, 9, 100}, {10, 11, 100},
                  {9, 9, 50}, {11, 9, 50}, {9, 11, 50}, {11, 11, 50}}));
  // A horizontal line of width 1 covers its row fully from one end to the other, and nothing else.
  std::vector<unsigned char> row = Line(2, 5, 8, 5, 1.0f);
  want.assign(320, 0);
  for (int x = 2; x <= 8; ++x) want[5 * 20 + size_t(x)] = 200;
  EXPECT_EQ(row, want);
  // The same line drawn vertically is its transpose.
  std::vector<unsigned char> column = Line(5, 2, 5, 8, 1.0f);
  want.assign(320, 0);
  for (int y = 2; y <= 8; ++y) want[size_t(y) * 20 + 5] = 200;
  EXPECT_EQ(column, want);
  // Beyond the image the line is clipped: the whole of row 3, nothing more.
  std::vector<unsigned char> across = Line(-10, 3, 50, 3, 1.0f);
  want.assign(320, 0);
  for (int x = 0; x < 20; ++x) want[3 * 20 + size_t(x)] = 200;
  EXPECT_EQ(across, want);
  EXPECT_EQ(Line(-50, -50, -20, -30, 4.0f), std::vector<unsigned char>(320, 0));
}

TEST_F(Lines, ADiagonalCoversItsArea) {
  // On 16-bit zeros in colour 255 (32767.5 per full pixel), the samples add up to the area of the
  // quadrilateral: (length + width) x width when it lies inside the image.
  struct Case {
    float x1, y1, x2, y2, width;
  };
  const Case cases[] = {{5, 5, 25, 17, 2.5f}, {30, 4, 8, 28, 1.0f}, {3, 20, 36, 21, 4.0f}};
  for (const Case& c : cases) {
    NamedImage* image = NewImage("area", 40, 32, 2);
    const unsigned char colour[3] = {255, 255, 255};
    TW_DrawLine(image, c.x1, c.y1, c.x2, c.y2, c.width, colour);
    const std::vector<unsigned char> px = ImageBytes(image);
    double sum = 0;
    int touched = 0;
    for (size_t i = 0; i < 40 * 32; ++i) {
      sum += Sample16(px, i);
      touched += Sample16(px, i) > 0;
    }
    const double length = std::hypot(double(c.x2 - c.x1), double(c.y2 - c.y1));
    const double area = (length + c.width) * c.width;
    EXPECT_NEAR(sum / 32767.5, area, touched / 32767.0 + 1e-3) << c.x1 << ", " << c.y1;
    TossImageNamed("area", image);
  }
}

TEST_F(TextWorld, TheBufferLivesUntilDestroyedAndItsFailureIsShown) {
  NamedImage* image = NewImage("life", 40, 20, 1, 9);
  const unsigned char colour[3] = {0, 0, 0};
  FaultsFailNthAllocation(1);
  TW_DrawPString(image, 2, 15, colour, 0, 12, nullptr, kText);
  FaultsReset();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "QD Error allocating TextWorld");
  EXPECT_EQ(gTW, nullptr);
  EXPECT_EQ(gTWBase, nullptr);
  EXPECT_EQ(ImageBytes(image), std::vector<unsigned char>(800, 9)) << "nothing is drawn";

  TW_DrawPString(image, 2, 15, colour, 0, 12, nullptr, kText);
  ASSERT_NE(gTW, nullptr);
  EXPECT_NE(ImageBytes(image), std::vector<unsigned char>(800, 9));
  const GWorldPtr first = gTW;
  _CreateTWBuffer();
  EXPECT_EQ(gTW, first) << "one buffer serves all the text";
  _DestroyTWBuffer();
  EXPECT_EQ(gTW, nullptr);
  EXPECT_EQ(gTWPixMap, nullptr);
  EXPECT_EQ(gTWBase, nullptr);
  EXPECT_EQ(gTWRowBytes, 0);
  _DestroyTWBuffer();  // twice is harmless
  EXPECT_GT(TW_PStringWidth(12, nullptr, kText), 0);
  EXPECT_NE(gTW, nullptr) << "any later call makes it again";
  EXPECT_EQ(messages.size(), 1u);

  // Images of other pixel sizes are left as they are.
  NamedImage* floats = NewImage("floats", 40, 20, 4, 3);
  TW_DrawPString(floats, 2, 15, colour, 0, 12, nullptr, kText);
  TW_DrawLine(floats, 0, 0, 30, 10, 3, colour);
  EXPECT_EQ(ImageBytes(floats), std::vector<unsigned char>(3200, 3));
  TossImageNamed("floats", floats);
  TossImageNamed("life", image);
}

}  // namespace
