// The drawn kinds of the numeric edit control: knobs painted pixel by pixel into the slider
// item's square of the dialog's surface (a grey ramp, light at the top and darker at the bottom,
// a darker rim, anti-aliased edges, and the pointer), and the popup button painted in an
// off-screen buffer from the built-in image OSXPopup and copied into the slider item. Relies on
// the platform's off-screen drawing and menus, and the message dialog for a buffer that cannot be
// made.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dialogs/dialog_utils.h"
#include "dialogs/ict_control.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kSweep = 0.75f * kPi;  // 135 degrees either side of straight up
constexpr CountedLiteral kGWorldErrorMessage("QD Error from allocating a NewGWorld");

// The popup button's end cap: a blue field ('+') with white arrows up and down ('#').
constexpr int kPopupImageWidth = 11;
constexpr int kPopupImageHeight = 15;
constexpr const char* kOSXPopup[kPopupImageHeight] = {
    "+++++++++++", "+++++#+++++", "++++###++++", "+++#####+++", "++#######++",
    "+++++++++++", "+++++++++++", "+++++++++++", "+++++++++++", "+++++++++++",
    "++#######++", "+++#####+++", "++++###++++", "+++++#+++++", "+++++++++++",
};
constexpr RGBColor kCapBlue = {0x3C3C, 0x7878, 0xD8D8};
constexpr RGBColor kWhite = {0xFFFF, 0xFFFF, 0xFFFF};
constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kFrame = {0x8080, 0x8080, 0x8080};

float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// a moved toward b by t, per 8-bit grey level.
float Mix(float a, float b, float t) { return a + (b - a) * t; }

// Distance from (px, py) to the segment from (ax, ay) to (bx, by).
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float len2 = dx * dx + dy * dy;
  float t = len2 > 0.0f ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0f;
  t = Clamp01(t);
  const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

void DrawKnob(ICTControl* r, bool showPointer) {
  const Rect& box = r->sliderRect;
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  const int32_t side = w < h ? w : h;
  if (side <= 0) return;
  const int32_t left = box.left + (w - side) / 2, top = box.top + (h - side) / 2;
  const float cx = float(left) + float(side) / 2.0f, cy = float(top) + float(side) / 2.0f;
  const float radius = float(side) / 2.0f - 1.0f;
  const float angle = ICTPointerAngle(r);
  const float tipX = cx + 0.8f * radius * std::sin(angle), tipY = cy - 0.8f * radius * std::cos(angle);

  for (int32_t y = top; y < top + side; ++y)
    for (int32_t x = left; x < left + side; ++x) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      const float d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
      float grey = 255.0f;
      const float ramp = 235.0f - 110.0f * Clamp01((py - (cy - radius)) / (2.0f * radius));
      const float inside = Clamp01(radius + 0.5f - d);
      grey = Mix(grey, ramp, inside);
      grey = Mix(grey, 90.0f, inside * Clamp01(d - (radius - 2.5f)));  // the rim
      if (r->kind == kICTKnobRing) grey = Mix(grey, 60.0f, Clamp01(1.0f - std::fabs(d - 0.62f * radius)));
      if (r->kind == kICTKnobTicks) {
        for (float a : {-kSweep, kSweep}) {
          const float tx = cx + (radius - 4.0f) * std::sin(a), ty = cy - (radius - 4.0f) * std::cos(a);
          const float td = std::sqrt((px - tx) * (px - tx) + (py - ty) * (py - ty));
          grey = Mix(grey, 40.0f, Clamp01(2.0f - td));
        }
      }
      if (showPointer) grey = Mix(grey, 20.0f, Clamp01(1.6f - SegmentDistance(px, py, cx, cy, tipX, tipY)));
      const uint16_t g = uint16_t(int32_t(grey + 0.5f) * 257);
      const RGBColor c = {g, g, g};
      SetCPixel(int16_t(x), int16_t(y), &c);
    }
}

// The text the popup shows: the entry whose code is the value, else the label.
void PopupText(const ICTControl* r, Str255 text) {
  std::memcpy(text, r->label, size_t(r->label[0]) + 1);
  for (int32_t i = 0; i < r->menuItemCount; ++i) {
    const ICTMenuEntry& e = r->menuItems[i];
    if (float(e.code) == r->value) {
      GetMenuItemText(e.menu, e.item, text);
      return;
    }
  }
}

void DrawPopup(ICTControl* r, CGrafPtr window) {
  const Rect& box = r->sliderRect;
  const int16_t w = int16_t(box.right - box.left), h = int16_t(box.bottom - box.top);
  const Rect local = {0, 0, h, w};
  GWorldPtr buffer = nullptr;
  if (NewGWorld(&buffer, 32, &local, 0) != noErr || !buffer) {
    FakePStringDialog(kGWorldErrorMessage.s);
    return;
  }
  SetGWorld(buffer, nullptr);
  RGBBackColor(&kWhite);
  EraseRect(&local);
  const int16_t capLeft = int16_t(w - kPopupImageWidth - 6);
  const Rect cap = {1, capLeft, int16_t(h - 1), int16_t(w - 1)};
  RGBForeColor(&kCapBlue);
  PaintRect(&cap);
  const int16_t imageLeft = int16_t(capLeft + 3), imageTop = int16_t((h - kPopupImageHeight) / 2);
  for (int y = 0; y < kPopupImageHeight; ++y)
    for (int x = 0; x < kPopupImageWidth; ++x)
      SetCPixel(int16_t(imageLeft + x), int16_t(imageTop + y), kOSXPopup[y][x] == '#' ? &kWhite : &kCapBlue);
  RGBForeColor(&kFrame);
  FrameRect(&local);
  Str255 text;
  PopupText(r, text);
  const Rect textArea = {1, 1, int16_t(h - 1), int16_t(capLeft - 2)};
  ClipRect(&textArea);
  RGBForeColor(&kBlack);
  TextFont(applFont);
  TextSize(12);
  FontInfo fi;
  GetFontInfo(&fi);
  MoveTo(8, int16_t((h + fi.ascent - fi.descent) / 2));
  DrawString(text);
  CopyBits(GetGWorldPixMap(buffer), &window->pixMap, &local, &box, srcCopy, nullptr);
  SetGWorld(window, nullptr);
  DisposeGWorld(buffer);
}

}  // namespace

float ICTPointerAngle(const ICTControl* r) {
  if (!r) return 0.0f;
  float f = (r->value - r->minValue) / r->range;
  if (!(f == f)) f = 0.0f;
  return -kSweep + 2.0f * kSweep * Clamp01(f);
}

void DrawICTControl(ICTControl* r, int32_t showPointer) {
  if (!r || !r->dialog || !r->sliderItem) return;
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  CGrafPtr window = GetDialogPort(r->dialog);
  SetGWorld(window, nullptr);
  if (r->kind == kICTKnob || r->kind == kICTKnobTicks || r->kind == kICTKnobRing) {
    DrawKnob(r, showPointer != 0);
  } else if (r->kind == kICTPopup) {
    DrawPopup(r, window);
  }
  SetGWorld(savedPort, savedDevice);
}
