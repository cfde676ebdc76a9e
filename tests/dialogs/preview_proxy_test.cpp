// Preview proxies: buffers filled from images of every pixel size (16-bit grey 32768 as 255 and
// 16384 as 127), offsets past the image leaving black, smaller images centred, the zoomed draw
// showing the centre quarter, the messages of unbound items and failed buffers, the table's
// growth and release; and FetchImageZoom (copies at zoom 1, runs at zoom 2, interpolation,
// conversions between pixel sizes, black outside).
#include <cmath>

#include "dialogs/dialog_rig.h"
#include "dialogs/preview_proxy.h"

namespace {

class Proxy : public DialogRig {
 protected:
  void SetUp() override {
    DialogRig::SetUp();
    WriteTemplate(600, "bounds 0 0 200 300\n",
                  "user 10 10 50 70\nuser 60 10 100 70\nuser 110 10 150 70\n");
    dialog = GetNewDialog(600, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
  }
  void TearDown() override {
    DisposeAllDITLBindings();
    DisposeDialog(dialog);
    DialogRig::TearDown();
  }
  // The R, G, B of buffer pixel (x, y) of item's binding.
  static RGB8 Buffer(int16_t item, int x, int y) {
    const ProxyBinding& b = gProxyDataArray->records[item];
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.base) + y * b.rowBytes + 4 * x + 1;
    return RGB8{p[0], p[1], p[2]};
  }
  // Brings the dialog up to date, as its event cycle does.
  void Update() {
    int16_t hit = 0;
    ModalDialog(nullptr, &hit);
  }
  DialogPtr dialog = nullptr;
};

TEST_F(Proxy, SixteenBitGreyShowsAsEightBit) {
  NamedImage* image = NewImage("p16", 60, 40, 2);
  std::vector<unsigned char> bytes(60 * 40 * 2);
  for (int i = 0; i < 60 * 40; ++i) {
    const uint16_t s = (i % 60) % 2 ? 16384 : 32768;
    std::memcpy(&bytes[2 * size_t(i)], &s, 2);
  }
  SetImageBytes(image, bytes);
  BindFrefToDITLitem(dialog, 1, image, nullptr, nullptr);
  ASSERT_NE(gProxyDataArray, nullptr);
  const ProxyBinding& b = gProxyDataArray->records[1];
  EXPECT_EQ(b.bound, 1);
  EXPECT_EQ(b.width, 60);
  EXPECT_EQ(b.height, 40);
  EXPECT_EQ(b.rowBytes, 240);
  EXPECT_EQ(b.drawProc, &_ProxyDraw);
  EXPECT_EQ(dialog->items[0].proc, &_ProxyDraw);
  EXPECT_EQ(Buffer(1, 5, 5), (RGB8{128, 128, 128})) << "mid grey before the first fill";
  RedrawProxy(dialog, 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(Buffer(1, x, y).g, x % 2 ? 127 : 255) << x << ", " << y;
  EXPECT_TRUE(dialog->updatePending);
  Update();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(SurfacePixel(dialog, 10 + x, 10 + y), (x % 2 ? RGB8{127, 127, 127} : RGB8{255, 255, 255}));
  EXPECT_EQ(SurfacePixel(dialog, 70, 10), (RGB8{255, 255, 255})) << "nothing beside the item";
  TossImageNamed("p16", image);
}

TEST_F(Proxy, EveryPixelSizeConverts) {
  struct Case {
    int depth;
    std::vector<float> samples;  // of one pixel (floats for depths 4 and 12, else integers)
    RGB8 shown;
  };
  const Case cases[] = {
      {1, {77}, {77, 77, 77}},
      {3, {1, 2, 250}, {1, 2, 250}},
      {6, {32768, 16384, 257}, {255, 127, 2}},
      {4, {-5.0f}, {0, 0, 0}},
      {4, {254.9f}, {254, 254, 254}},
      {12, {300.0f, 0.5f, 99.99f}, {255, 0, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth);
    NamedImage* image = NewImage("any", 60, 40, c.depth);
    std::vector<unsigned char> px(size_t(c.depth));
    const int n = int(c.samples.size());
    for (int i = 0; i < n; ++i) {
      if (c.depth == 4 || c.depth == 12) {
        std::memcpy(&px[4 * size_t(i)], &c.samples[i], 4);
      } else if (c.depth == 6) {
        const uint16_t s = uint16_t(c.samples[i]);
        std::memcpy(&px[2 * size_t(i)], &s, 2);
      } else {
        px[size_t(i)] = uint8_t(c.samples[i]);
      }
    }
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 60 * 40; ++i) bytes.insert(bytes.end(), px.begin(), px.end());
    SetImageBytes(image, bytes);
    BindFrefToDITLitem(dialog, 2, image, nullptr, nullptr);
    RedrawProxy(dialog, 2);
    EXPECT_EQ(Buffer(2, 0, 0), c.shown);
    EXPECT_EQ(Buffer(2, 59, 39), c.shown);
    TossImageNamed("any", image);
  }
}

// An 8-bit grey image whose pixel (x, y) is 1 + y + 50 * (x >= 30).
NamedImage* RowImage(int w, int h) {
  NamedImage* image = NewImage("rows", w, h, 1);
  std::vector<unsigned char> bytes(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bytes[size_t(y) * w + x] = uint8_t(1 + y + (x >= 30 ? 50 : 0));
  SetImageBytes(image, bytes);
  return image;
}

TEST_F(Proxy, OffsetsPastTheImageLeaveBlack) {
  NamedImage* image = RowImage(60, 40);
  int16_t offset[2] = {30, 0};
  BindFrefToDITLitem(dialog, 1, image, nullptr, offset);
  RedrawProxy(dialog, 1);
  for (int y = 0; y < 40; ++y) {
    const int want = y < 10 ? 1 + 30 + y : 0;  // image rows 30 to 39, then black
    EXPECT_EQ(Buffer(1, 0, y).r, want) << y;
    EXPECT_EQ(Buffer(1, 59, y).r, y < 10 ? want + 50 : 0) << y;
  }
  offset[0] = -5;  // the offset is read at every fill
  offset[1] = 50;
  RedrawProxy(dialog, 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const int want = (y >= 5 && x < 10) ? 1 + (y - 5) + 50 : 0;
      ASSERT_EQ(Buffer(1, x, y).r, want) << x << ", " << y;
    }
  offset[1] = -7;  // a negative horizontal offset counts as 0
  offset[0] = 0;
  RedrawProxy(dialog, 1);
  EXPECT_EQ(Buffer(1, 0, 0).r, 1);
  EXPECT_EQ(Buffer(1, 30, 0).r, 51);
  TossImageNamed("rows", image);
}

TEST_F(Proxy, SmallerImagesAreCentredOnBlack) {
  NamedImage* image = RowImage(60, 20);
  int16_t offset[2] = {0, 0};
  BindFrefToDITLitem(dialog, 3, image, nullptr, offset);
  RedrawProxy(dialog, 3);
  for (int y = 0; y < 40; ++y) EXPECT_EQ(Buffer(3, 0, y).r, (y >= 10 && y < 30) ? 1 + y - 10 : 0) << y;
  offset[0] = 5;
  RedrawProxy(dialog, 3);
  for (int y = 0; y < 40; ++y) EXPECT_EQ(Buffer(3, 0, y).r, (y >= 5 && y < 25) ? 1 + y - 5 : 0) << y;
  // xRedrawProxy maps the rows directly whatever the sizes.
  offset[0] = 0;
  xRedrawProxy(dialog, 3);
  for (int y = 0; y < 40; ++y) EXPECT_EQ(Buffer(3, 0, y).r, y < 20 ? 1 + y : 0) << y;
  TossImageNamed("rows", image);
}

TEST_F(Proxy, ZoomTwoShowsTheCentreQuarter) {
  NamedImage* image = NewImage("rgb", 60, 40, 3);
  std::vector<unsigned char> bytes(60 * 40 * 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      unsigned char* p = &bytes[(size_t(y) * 60 + x) * 3];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7;
    }
  SetImageBytes(image, bytes);
  int32_t zoom = 2;
  BindFrefToDITLitem(dialog, 1, image, &zoom, nullptr);
  RedrawProxy(dialog, 1);
  Update();
  // The centre 30 x 20 of the buffer, from (15, 10), fills the 60 x 40 item: each of its pixels
  // covers 2 x 2.
  for (int v = 0; v < 40; ++v)
    for (int h = 0; h < 60; ++h)
      ASSERT_EQ(SurfacePixel(dialog, 10 + h, 10 + v), (RGB8{15 + h / 2, 10 + v / 2, 7})) << h << ", " << v;
  zoom = 1;  // read at every draw
  DrawDialog(dialog);
  for (int v = 0; v < 40; v += 7)
    for (int h = 0; h < 60; h += 7) ASSERT_EQ(SurfacePixel(dialog, 10 + h, 10 + v), (RGB8{h, v, 7}));
  TossImageNamed("rgb", image);
}

TEST_F(Proxy, UnboundItemsAndFailedBuffersAreReported) {
  RedrawProxy(dialog, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "BindFrefToDITLitem() was never called for this item");
  NamedImage* image = RowImage(60, 40);
  BindFrefToDITLitem(dialog, 1, image, nullptr, nullptr);
  xRedrawProxy(dialog, 3);  // beyond the table
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "BindFrefToDITLitem() was never called for this item");
  FaultsFailNthAllocation(2);  // the table grows (1), the buffer's record fails (2)
  BindFrefToDITLitem(dialog, 2, image, nullptr, nullptr);
  FaultsReset();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2], "QD Error from allocating a NewGWorld");
  EXPECT_EQ(gProxyDataArray->records[2].offscreen, nullptr);
  RedrawProxy(dialog, 2);
  EXPECT_EQ(messages.size(), 4u) << "an item without a buffer";
  Update();  // drawing it does nothing
  TossImageNamed("rows", image);
}

TEST_F(Proxy, TheTableGrowsAndIsReleased) {
  NamedImage* a = RowImage(60, 40);
  NamedImage* b = NewImage("other", 60, 40, 1, 200);
  BindFrefToDITLitem(dialog, 1, a, nullptr, nullptr);
  EXPECT_EQ(gProxyDataArray->count, 1);
  BindFrefToDITLitem(dialog, 3, a, nullptr, nullptr);
  EXPECT_EQ(gProxyDataArray->count, 3);
  BindFrefToDITLitem(dialog, 2, a, nullptr, nullptr);
  EXPECT_EQ(gProxyDataArray->count, 3);
  RedrawProxy(dialog, 1);  // the first binding survived the growth
  EXPECT_EQ(Buffer(1, 0, 3).r, 4);
  BindFrefToDITLitem(dialog, 1, b, nullptr, nullptr);  // bound again: the new image
  RedrawProxy(dialog, 1);
  EXPECT_EQ(Buffer(1, 0, 3).r, 200);
  EXPECT_EQ(messages.size(), 0u);
  DisposeAllDITLBindings();
  EXPECT_EQ(gProxyDataArray, nullptr);
  DisposeAllDITLBindings();
  TossImageNamed("rows", a);
  TossImageNamed("other", b);
}

// ---- FetchImageZoom ---------------------------------------------------------------------------

class Zoom : public DialogRig {};

TEST_F(Zoom, ZoomOneCopiesEveryPixelSize) {
  for (int depth : {1, 2, 3, 4, 6, 12}) {
    SCOPED_TRACE(testing::Message() << "depth " << depth);
    NamedImage* src = NewImage("zsrc", 7, 5, depth);
    NamedImage* dst = NewImage("zdst", 7, 5, depth, 0xEE);
    std::vector<unsigned char> bytes(size_t(7) * 5 * depth);
    const int samples = int(bytes.size()) / (depth == 4 || depth == 12 ? 4 : (depth == 2 || depth == 6 ? 2 : 1));
    for (int i = 0; i < samples; ++i) {
      if (depth == 4 || depth == 12) {
        const float f = float((i * 37) % 256) + 0.25f;
        std::memcpy(&bytes[4 * size_t(i)], &f, 4);
      } else if (depth == 2 || depth == 6) {
        const uint16_t s = uint16_t((i * 2741) % 32769);
        std::memcpy(&bytes[2 * size_t(i)], &s, 2);
      } else {
        bytes[size_t(i)] = uint8_t((i * 37) % 256);
      }
    }
    SetImageBytes(src, bytes);
    EXPECT_EQ(FetchImageZoom(src, 0.0f, 0.0f, 1.0f, dst), noErr);
    EXPECT_EQ(ImageBytes(dst), bytes);
    TossImageNamed("zsrc", src);
    TossImageNamed("zdst", dst);
  }
}

// A 4 x 4 grey source with pixel (x, y) = 10 x + 50 y.
NamedImage* Ramp(int depth = 1) {
  NamedImage* image = NewImage("ramp", 4, 4, depth);
  std::vector<unsigned char> bytes(16 * size_t(depth));
  for (int i = 0; i < 16; ++i) {
    const int v = 10 * (i % 4) + 50 * (i / 4);
    if (depth == 2) {
      const uint16_t s = uint16_t(v);
      std::memcpy(&bytes[2 * size_t(i)], &s, 2);
    } else {
      bytes[size_t(i)] = uint8_t(v);
    }
  }
  SetImageBytes(image, bytes);
  return image;
}

TEST_F(Zoom, RunsAboveOneStepsBelowAndInterpolationBetween) {
  NamedImage* src = Ramp();
  NamedImage* big = NewImage("big", 8, 8, 1);
  EXPECT_EQ(FetchImageZoom(src, 0.0f, 0.0f, 2.0f, big), noErr);
  std::vector<unsigned char> px = ImageBytes(big);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(px[size_t(r) * 8 + c], 10 * (c / 2) + 50 * (r / 2)) << c << ", " << r;
  // Zoom 2.5: runs of 2 target pixels, each at the position of its run's first pixel.
  EXPECT_EQ(FetchImageZoom(src, 0.0f, 0.0f, 2.5f, big), noErr);
  px = ImageBytes(big);
  EXPECT_EQ(px[2], 8);   // position 0.8: 0 * 0.2 + 10 * 0.8
  EXPECT_EQ(px[3], 8);
  EXPECT_EQ(px[4], 16);  // position 1.6
  TossImageNamed("big", big);

  NamedImage* small = NewImage("small", 2, 2, 1);
  EXPECT_EQ(FetchImageZoom(src, 0.0f, 0.0f, 0.5f, small), noErr);
  EXPECT_EQ(ImageBytes(small), (std::vector<unsigned char>{0, 20, 100, 120}));
  TossImageNamed("small", small);

  // Half a pixel across: the mean of two neighbours; the last column repeats the edge.
  NamedImage* same = NewImage("same", 4, 4, 1);
  EXPECT_EQ(FetchImageZoom(src, 0.5f, 0.0f, 1.0f, same), noErr);
  px = ImageBytes(same);
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{5, 15, 25, 30}));
  EXPECT_EQ(FetchImageZoom(src, 0.5f, 0.5f, 1.0f, same), noErr);
  px = ImageBytes(same);
  EXPECT_EQ(px[0], 30);  // (0 + 10 + 50 + 60) / 4
  // Positions outside the source are black.
  EXPECT_EQ(FetchImageZoom(src, 2.5f, -1.0f, 1.0f, same), noErr);
  px = ImageBytes(same);
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ((std::vector<int>{px[4], px[5], px[6], px[7]}), (std::vector<int>{25, 30, 0, 0}));  // row 0 at 2.5 and 3.5
  TossImageNamed("same", same);
  TossImageNamed("ramp", src);
}

TEST_F(Zoom, ConversionsBetweenPixelSizes) {
  // 16-bit to 8-bit: 32768 gives 255, 16384 gives 127.5, rounded to 128.
  NamedImage* s16 = NewImage("s16", 2, 1, 2);
  const uint16_t samples[2] = {32768, 16384};
  PutLine(s16, 0, 0, 4, samples);
  NamedImage* d8 = NewImage("d8", 2, 1, 1);
  EXPECT_EQ(FetchImageZoom(s16, 0.0f, 0.0f, 1.0f, d8), noErr);
  EXPECT_EQ(ImageBytes(d8), (std::vector<unsigned char>{255, 128}));
  // 8-bit to 16-bit: 255 gives 32768; grey to RGB copies the grey.
  NamedImage* s8 = NewImage("s8", 2, 1, 1);
  const unsigned char grey[2] = {255, 51};
  PutLine(s8, 0, 0, 2, grey);
  NamedImage* d48 = NewImage("d48", 2, 1, 6);
  EXPECT_EQ(FetchImageZoom(s8, 0.0f, 0.0f, 1.0f, d48), noErr);
  const std::vector<unsigned char> wide = ImageBytes(d48);
  EXPECT_EQ((std::vector<int>{Sample16(wide, 0), Sample16(wide, 1), Sample16(wide, 2), Sample16(wide, 3)}),
            (std::vector<int>{32768, 32768, 32768, 6554}));  // 51 * 32768 / 255 = 6553.6
  // RGB to grey: the mean of the channels.
  NamedImage* rgb = NewImage("rgb", 2, 1, 3);
  const unsigned char colours[6] = {30, 60, 90, 255, 0, 1};
  PutLine(rgb, 0, 0, 6, colours);
  EXPECT_EQ(FetchImageZoom(rgb, 0.0f, 0.0f, 1.0f, d8), noErr);
  EXPECT_EQ(ImageBytes(d8), (std::vector<unsigned char>{60, 85}));
  // Float keeps the 8-bit scale.
  NamedImage* f = NewImage("f", 2, 1, 4);
  EXPECT_EQ(FetchImageZoom(s16, 0.0f, 0.0f, 1.0f, f), noErr);
  const std::vector<unsigned char> fb = ImageBytes(f);
  float fv[2];
  std::memcpy(fv, fb.data(), 8);
  EXPECT_FLOAT_EQ(fv[0], 255.0f);
  EXPECT_FLOAT_EQ(fv[1], 127.5f);
  // Refused: an unknown pixel size, a zoom that is not above 0.
  NamedImage* odd = NewImage("odd", 2, 1, 8);
  EXPECT_EQ(FetchImageZoom(odd, 0.0f, 0.0f, 1.0f, d8), paramErr);
  EXPECT_EQ(FetchImageZoom(s8, 0.0f, 0.0f, 0.0f, d8), paramErr);
  EXPECT_EQ(FetchImageZoom(s8, 0.0f, 0.0f, std::nanf(""), d8), paramErr);
  for (auto [n, i] : {std::pair{"s16", s16}, {"d8", d8}, {"s8", s8}, {"d48", d48}, {"rgb", rgb}, {"f", f}, {"odd", odd}})
    TossImageNamed(n, i);
}

}  // namespace
