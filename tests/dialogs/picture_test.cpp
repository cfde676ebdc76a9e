// A picture to look at: an image annotated with a label, a tinted rectangle, anti-aliased lines
// at several angles and text in the four orientations, shown through a preview proxy in a dialog
// model with a static text, a numeric edit control with its scroll bar, a knob and a popup. The
// dialog's surface and the image are written as PNG files under the build tree
// (artefacts/dialog_picture.png and artefacts/annotated_image.png); they are read back to check
// that they are whole, not compared pixel by pixel.
#include <png.h>

#include <cmath>
#include <cstdio>

#include "dialogs/dialog_rig.h"
#include "dialogs/dialog_utils.h"
#include "dialogs/ict_control.h"
#include "dialogs/image_labels.h"
#include "dialogs/preview_proxy.h"
#include "dialogs/text_world.h"

namespace {

// Writes 8-bit RGB rows as a PNG file; false when it cannot.
bool WritePNG(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pinfo = png ? png_create_info_struct(png) : nullptr;
  if (!png || !pinfo || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &pinfo);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, pinfo, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, pinfo);
  for (int y = 0; y < h; ++y) png_write_row(png, rgb.data() + size_t(y) * w * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &pinfo);
  return std::fclose(f) == 0;
}

// Reads a PNG file back whole; its size, or 0 x 0 when it cannot be read.
std::pair<int, int> ReadPNGSize(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {0, 0};
  return {int(image.width), int(image.height)};
}

class Picture : public DialogRig {
 protected:
  void TearDown() override {
    DisposeAllDITLBindings();
    _DestroyTWBuffer();
    DialogRig::TearDown();
  }
};

TEST_F(Picture, AnAnnotatedImageInADialog) {
  WriteTemplate(800, "bounds 0 0 300 560\ntitle Preview\n",
                "user 10 10 210 330\n"                // 1: the preview
                "static 10 345 30 550 Annotated preview\n"
                "user 60 345 76 545\n"                // 3: slider
                "static 40 345 58 450\n"              // 4: its label
                "edit 82 345 100 420 0\n"             // 5: its edit field
                "user 110 345 174 409\n"              // 6: knob
                "user 185 345 205 545\n"              // 7: popup
                "button 260 470 282 550 OK\n"
                "static 225 10 290 330 Lines at 0 to 150 degrees, a tint, a label\\rand text in four orientations\n");
  DialogPtr dialog = GetNewDialog(800, nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);

  // The image: a soft gradient, then the annotations.
  const int w = 320, h = 200;
  NamedImage* image = NewImage("picture", w, h, 3);
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(200 + x * 40 / w), p[1] = uint8_t(210 + y * 30 / h), p[2] = 235;
    }
  SetImageBytes(image, rgb);
  const unsigned char blue[3] = {30, 60, 200}, dark[3] = {20, 20, 20}, red[3] = {200, 30, 30};
  const Rect tint = {20, 20, 80, 140};
  TW_TintRect(image, &tint, blue, 40.0f);
  for (int i = 0; i < 6; ++i) {
    const float a = float(i) * 30.0f * 3.14159265f / 180.0f;
    const float cx = 230.0f, cy = 100.0f, r = 70.0f;
    TW_DrawLine(image, cx, cy, cx + r * std::cos(a), cy - r * std::sin(a), 0.8f + 0.5f * float(i), red);
  }
  TW_DrawLine(image, 230.0f, 100.0f, 230.0f, 100.0f, 6.0f, dark);
  TW_DrawPString(image, 30, 110, dark, 0, 14, nullptr, reinterpret_cast<const unsigned char*>("\013Horizontal\x21"));
  TW_DrawPString(image, 170, 190, dark, 2, 12, nullptr, reinterpret_cast<const unsigned char*>("\013Upside down"));
  TW_DrawPString(image, 18, 190, dark, 1, 12, nullptr, reinterpret_cast<const unsigned char*>("\007Upwards"));
  TW_DrawPString(image, 150, 10, dark, 3, 12, reinterpret_cast<const unsigned char*>("\014DejaVu Serif"),
                 reinterpret_cast<const unsigned char*>("\011Downwards"));
  std::vector<unsigned char> row(size_t(w) * 3);
  const unsigned char white[3] = {255, 255, 255}, boxColour[3] = {0, 0, 0};
  DrawLabel(image, row.data(), w, h, 3, 80, 150, reinterpret_cast<const unsigned char*>("\0101.5\xB5m x2"), white, boxColour);

  // The dialog: the preview, a numeric edit control, a knob and a popup.
  BindFrefToDITLitem(dialog, 1, image, nullptr, nullptr);
  RedrawProxy(dialog, 1);
  ICTControl amount, knob, popup;
  CreateICTControl(dialog, &amount, 3, 4, 5, 0.0f, 100.0f, 40.0f, kICTLinear, 10.0f, 1.0f,
                   reinterpret_cast<const unsigned char*>("\006Amount"));
  CreateICTControl(dialog, &knob, 6, 0, 0, 0.0f, 1.0f, 0.7f, kICTKnobTicks, 0.1f, 0.01f,
                   reinterpret_cast<const unsigned char*>("\004Knob"));
  const ICTMenuListEntry list[] = {{"Mode", kICTMenuTitle}, {"Overlay", 8}, {"Or", 2}, {"", kICTEndOfList}};
  CreateICTControl(dialog, &popup, 7, 0, 0, 0.0f, 0.0f, 8.0f, kICTPopup, 0.0f, 0.0f, list);
  int16_t hit = 0;
  ModalDialog(nullptr, &hit);  // the update draws the preview

  const CGrafPtr port = GetDialogPort(dialog);
  const int dw = port->portRect.right, dh = port->portRect.bottom;
  std::vector<unsigned char> surface(size_t(dw) * dh * 3);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const RGB8 c = SurfacePixel(dialog, x, y);
      unsigned char* p = &surface[(size_t(y) * dw + x) * 3];
      p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
    }
  const std::string dir = std::string(MASKKIT_BUILD_DIR) + "/artefacts";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WritePNG(dir + "/dialog_picture.png", dw, dh, surface));
  ASSERT_TRUE(WritePNG(dir + "/annotated_image.png", w, h, ImageBytes(image)));
  EXPECT_EQ(ReadPNGSize(dir + "/dialog_picture.png"), (std::pair<int, int>{560, 300}));
  EXPECT_EQ(ReadPNGSize(dir + "/annotated_image.png"), (std::pair<int, int>{320, 200}));
  // The preview in the dialog is the annotated image.
  const std::vector<unsigned char> shown = ImageBytes(image);
  for (int y = 0; y < h; y += 9)
    for (int x = 0; x < w; x += 7) {
      const unsigned char* p = &shown[(size_t(y) * w + x) * 3];
      ASSERT_EQ(SurfacePixel(dialog, 10 + x, 10 + y), (RGB8{p[0], p[1], p[2]})) << x << ", " << y;
    }

  DisposeICTControl(&amount);
  DisposeICTControl(&knob);
  DisposeICTControl(&popup);
  DisposeDialog(dialog);
  TossImageNamed("picture", image);
}

}  // namespace
