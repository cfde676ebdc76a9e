// Image labels: every glyph of the 5 x 5 font drawn and compared with its pattern, the label of
// 1.5 at x = 10, labels pushed inside the image at its edges, RGB colours, characters without a
// glyph, and nothing drawn outside the image.
#include "dialogs/dialog_rig.h"
#include "dialogs/image_labels.h"

namespace {

struct GlyphCase {
  unsigned char character;
  const char* rows[5];
};
// The font, as it is tabled ('#' drawn).
const GlyphCase kGlyphs[] = {
    {'0', {".###.", "#...#", "#...#", "#...#", ".###."}}, {'1', {"..#..", ".##..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "..##.", ".#...", "#####"}}, {'3', {"#####", "....#", ".###.", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#####", "...#."}}, {'5', {"#####", "#....", "####.", "....#", "####."}},
    {'6', {".###.", "#....", "####.", "#...#", ".###."}}, {'7', {"#####", "....#", "...#.", "..#..", ".#..."}},
    {'8', {".###.", "#...#", ".###.", "#...#", ".###."}}, {'9', {".###.", "#...#", ".####", "....#", ".###."}},
    {'-', {".....", ".....", "#####", ".....", "....."}}, {'+', {"..#..", "..#..", "#####", "..#..", "..#.."}},
    {'.', {".....", ".....", ".....", "..##.", "..##."}}, {'e', {".###.", "#...#", "#####", "#....", ".####"}},
    {'E', {".###.", "#...#", "#####", "#....", ".####"}}, {'(', {"..#..", ".#...", ".#...", ".#...", "..#.."}},
    {')', {".#...", "..#..", "..#..", "..#..", ".#..."}}, {',', {".....", ".....", "..##.", "...#.", "..#.."}},
    {'x', {"#...#", ".#.#.", "..#..", ".#.#.", "#...#"}}, {0xB5, {".....", "#...#", "#...#", "##..#", "#.##."}},
    {'m', {".....", "##.##", "#.#.#", "#...#", "#...#"}}, {'c', {".....", ".###.", "#...#", "#....", ".####"}},
    {'k', {".....", "#..#.", "#.#..", "##.#.", "#...#"}}, {'i', {".....", ".###.", "..#..", "..#..", ".###."}},
    {'n', {".....", "##..#", "#.#.#", "#..##", "#...#"}}, {'f', {".....", "#####", "#....", "####.", "#...."}},
    {'t', {".....", "#####", "..#..", "..#..", "..#.."}}, {'h', {".....", "#...#", "#...#", "#####", "#...#"}},
};

class ImageLabels : public DialogRig {};

TEST_F(ImageLabels, EveryGlyphAsTabled) {
  const unsigned char ink[1] = {200};
  for (const GlyphCase& g : kGlyphs) {
    SCOPED_TRACE(testing::Message() << "character " << int(g.character));
    NamedImage* image = NewImage("glyph", 9, 9, 1, 7);
    std::vector<unsigned char> row(9);
    MyDrawChar(image, row.data(), 9, 9, 1, 2, 3, g.character, ink);
    const std::vector<unsigned char> px = ImageBytes(image);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool inGlyph = x >= 2 && x < 7 && y >= 3 && y < 8;
        const bool drawn = inGlyph && g.rows[y - 3][x - 2] == '#';
        EXPECT_EQ(px[size_t(y) * 9 + x], drawn ? 200 : 7) << x << ", " << y;
      }
    TossImageNamed("glyph", image);
  }
  EXPECT_EQ(GlyphIndexOf('a'), -1);
  EXPECT_EQ(GlyphIndexOf('E'), GlyphIndexOf('e'));
}

TEST_F(ImageLabels, OnePointFiveAtTen) {
  NamedImage* image = NewImage("label", 100, 20, 1, 0);
  std::vector<unsigned char> row(100);
  const unsigned char white[1] = {255}, box[1] = {40};
  DrawLabel(image, row.data(), 100, 20, 1, 10, 10, Counted("1.5").data(), white, box);
  const std::vector<unsigned char> px = ImageBytes(image);
  // Box: 19 wide from column 1 (columns 1 to 19), rows 7 to 13; glyphs at columns 2, 8, 14 of
  // row 8.
  const char* glyphs[3][5] = {{"..#..", ".##..", "..#..", "..#..", ".###."},
                              {".....", ".....", ".....", "..##.", "..##."},
                              {"#####", "#....", "####.", "....#", "####."}};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) {
      int want = 0;
      if (x >= 1 && x <= 19 && y >= 7 && y <= 13) want = 40;
      for (int g = 0; g < 3; ++g) {
        const int gx = 2 + 6 * g;
        if (x >= gx && x < gx + 5 && y >= 8 && y < 13 && glyphs[g][y - 8][x - gx] == '#') want = 255;
      }
      ASSERT_EQ(px[size_t(y) * 100 + x], want) << x << ", " << y;
    }
  TossImageNamed("label", image);
}

// The box of a label: the bounding rectangle of the box colour's pixels.
struct Box {
  int left = 1000, top = 1000, right = -1, bottom = -1;
};
Box BoxOf(const std::vector<unsigned char>& px, int w, int h, unsigned char boxColour) {
  Box b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px[size_t(y) * w + x] == boxColour) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x + 1);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y + 1);
      }
  return b;
}

TEST_F(ImageLabels, LabelsAtTheEdgesStayInside) {
  struct Case {
    int x, y;
    const char* text;
    Box box;  // left, top, right, bottom (exclusive)
  };
  // A 40 x 12 image; "12" gives a box 13 wide, "123456789" one 55 wide (wider than the image).
  const Case cases[] = {
      {20, 6, "12", {14, 3, 27, 10}},         // centred: 20 - 13 / 2
      {38, 6, "12", {27, 3, 40, 10}},         // moved left to end at the width
      {2, 1, "12", {0, 0, 13, 7}},            // left and top at 0
      {20, 11, "12", {14, 8, 27, 12}},        // rows beyond the image are not drawn
      {20, 6, "123456789", {0, 3, 40, 10}},   // wider than the image: from column 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.x << ", " << c.y);
    NamedImage* image = NewImage("edge", 40, 12, 1, 0);
    std::vector<unsigned char> row(40);
    const unsigned char ink[1] = {255}, box[1] = {90};
    DrawLabel(image, row.data(), 40, 12, 1, c.x, c.y, Counted(c.text).data(), ink, box);
    const std::vector<unsigned char> px = ImageBytes(image);
    Box got = BoxOf(px, 40, 12, 90);
    EXPECT_EQ(got.left, c.box.left);
    EXPECT_EQ(got.top, c.box.top);
    EXPECT_EQ(got.right, c.box.right);
    EXPECT_EQ(got.bottom, c.box.bottom);
    // The first glyph starts one column and one row into the box: "1" has its top pixel at
    // column 2 of the glyph.
    EXPECT_EQ(px[size_t(got.top + 1) * 40 + got.left + 1 + 2], 255);
    TossImageNamed("edge", image);
  }
}

TEST_F(ImageLabels, RGBColoursAndCharactersWithoutGlyphs) {
  NamedImage* image = NewImage("rgb", 20, 9, 3, 0);
  std::vector<unsigned char> row(60);
  const unsigned char ink[3] = {250, 20, 30}, box[3] = {1, 2, 3};
  DrawLabel(image, row.data(), 20, 9, 3, 10, 4, Counted("-a").data(), ink, box);
  const std::vector<unsigned char> px = ImageBytes(image);
  // Box 13 wide from column 4, rows 1 to 7; "-" fills row 2 of its glyph (image row 4), columns
  // 5 to 9; "a" has no glyph.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 20; ++x) {
      const unsigned char* p = &px[(size_t(y) * 20 + x) * 3];
      std::vector<int> want = {0, 0, 0};
      if (x >= 4 && x < 17 && y >= 1 && y < 8) want = {1, 2, 3};
      if (y == 4 && x >= 5 && x < 10) want = {250, 20, 30};
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), want) << x << ", " << y;
    }
  TossImageNamed("rgb", image);
  // An empty label draws nothing.
  NamedImage* grey = NewImage("grey", 10, 10, 1, 3);
  std::vector<unsigned char> g(10);
  const unsigned char one[1] = {9};
  DrawLabel(grey, g.data(), 10, 10, 1, 5, 5, Counted("").data(), one, one);
  EXPECT_EQ(ImageBytes(grey), std::vector<unsigned char>(100, 3));
  TossImageNamed("grey", grey);
}

TEST_F(ImageLabels, GlyphsAndBoxesAreClippedToTheImage) {
  // A 6 x 6 image in a larger layout: "8" drawn at (-2, -1) and at (3, 4) keeps only what falls
  // inside; a box beyond every edge fills just the image.
  NamedImage* image = NewImage("clip", 6, 6, 1, 0);
  std::vector<unsigned char> row(6);
  const unsigned char ink[1] = {1};
  MyDrawChar(image, row.data(), 6, 6, 1, -2, -1, '8', ink);
  MyDrawChar(image, row.data(), 6, 6, 1, 3, 4, '8', ink);
  const char* eight[5] = {".###.", "#...#", ".###.", "#...#", ".###."};
  const std::vector<unsigned char> px = ImageBytes(image);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      bool drawn = false;
      for (auto [gx, gy] : {std::pair{-2, -1}, std::pair{3, 4}}) {
        const int cx = x - gx, cy = y - gy;
        if (cx >= 0 && cx < 5 && cy >= 0 && cy < 5 && eight[cy][cx] == '#') drawn = true;
      }
      EXPECT_EQ(px[size_t(y) * 6 + x], drawn ? 1 : 0) << x << ", " << y;
    }
  const unsigned char fill[1] = {77};
  MyDrawBox(image, row.data(), 6, 6, 1, -10, -10, 100, 100, fill);
  EXPECT_EQ(ImageBytes(image), std::vector<unsigned char>(36, 77));
  TossImageNamed("clip", image);
}

}  // namespace
