// Controls as plain records linked into their window's list, drawn with the off-screen drawing
// calls into the window's surface (the window's port is made current for the drawing and the
// previous port and the port's drawing state are put back afterwards). Clicks are the pending
// scripted click of the dialog model.
#include "platform/controls.h"

#include <cstring>
#include <initializer_list>

#include "platform/memory.h"

namespace {

constexpr RGBColor kTrackGrey = {0xDDDD, 0xDDDD, 0xDDDD};
constexpr RGBColor kThumbGrey = {0x9999, 0x9999, 0x9999};
constexpr RGBColor kInactiveGrey = {0x8888, 0x8888, 0x8888};
constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kWhite = {0xFFFF, 0xFFFF, 0xFFFF};

// Right and bottom are exclusive, so a point on the edge shared by two adjoining scroll bar parts
// belongs to just one of them.
bool Contains(const Rect& r, Point p) {
  return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom;
}

// Callers keep lo <= hi; NewControl and the minimum and maximum setters maintain that order before
// they limit a value.
int16_t Limit(int16_t v, int16_t lo, int16_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A square control counts as horizontal. Drawing and part geometry both ask here, so the arrows
// and the hit areas agree on the direction.
bool Vertical(const ControlRecord* c) {
  return c->rect.bottom - c->rect.top > c->rect.right - c->rect.left;
}

// The drawing state of a port that control drawing changes, kept to be put back.
struct SavedPort {
  // The port and device that were current before Enter; the remaining fields belong to the
  // window's own port.
  CGrafPtr port;
  GDHandle device;
  RGBColor fg, bg;
  PenState pen;
  int16_t font, size, face;
  Rect clip;
};

// Pairs with Leave: between the two calls, drawing may change colours, pen, font and clip of the
// window's port freely. The current port is read before SetGWorld replaces it.
SavedPort Enter(WindowPtr w) {
  SavedPort s{};
  GetGWorld(&s.port, &s.device);
  CGrafPtr p = GetDialogPort(w);
  SetGWorld(p, nullptr);
  s.fg = p->fgColor;
  s.bg = p->bgColor;
  s.pen = p->pen;
  s.font = p->txFont;
  s.size = p->txSize;
  s.face = p->txFace;
  s.clip = p->clip;
  return s;
}

void Leave(WindowPtr w, const SavedPort& s) {
  CGrafPtr p = GetDialogPort(w);
  p->fgColor = s.fg;
  p->bgColor = s.bg;
  p->pen = s.pen;
  p->txFont = s.font;
  p->txSize = s.size;
  p->txFace = s.face;
  p->clip = s.clip;
  SetGWorld(s.port, s.device);
}

// Leaves the foreground colour changed, which is harmless only between Enter and Leave.
void Fill(const Rect& r, const RGBColor& c) {
  RGBForeColor(&c);
  PaintRect(&r);
}

void Frame(const Rect& r) {
  RGBForeColor(&kBlack);
  // Resets the pen first so that the outline doesn't depend on the pen state the window's port was
  // left in.
  PenNormal();
  FrameRect(&r);
}

// An arrow head pointing up, down, left or right (0 to 3), centred in r.
void DrawArrow(const Rect& r, int direction) {
  RGBForeColor(&kBlack);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // A quarter of the shorter side. In a 16 by 16 box at the origin the centre is 8, 8 and size is
  // 4, so an up arrow covers rows 6 to 10, widening from 1 pixel to 9.
  const int size = ((r.right - r.left) < (r.bottom - r.top) ? (r.right - r.left) : (r.bottom - r.top)) / 4;
  for (int i = 0; i <= size; ++i) {
    // Row i is 2i + 1 pixels wide; i = 0 is the tip, and the direction decides which way i
    // advances from it.
    for (int j = -i; j <= i; ++j) {
      int h = cx + j, v = cy - size / 2 + i;  // up
      if (direction == 1) v = cy + size / 2 - i;
      if (direction == 2) {
        h = cx - size / 2 + i;
        v = cy + j;
      }
      if (direction == 3) {
        h = cx + size / 2 - i;
        v = cy + j;
      }
      SetCPixel(int16_t(h), int16_t(v), &kBlack);
    }
  }
}

// Draws nothing for an empty title. left is used only when centred is false. The clip set here
// stays narrowed to the control until Leave restores it.
void DrawTitle(const ControlRecord* c, int16_t left, bool centred) {
  if (c->title[0] == 0) return;
  ClipRect(&c->rect);
  TextFont(applFont);
  TextSize(12);
  RGBForeColor(c->hilite == 255 ? &kInactiveGrey : &kBlack);
  FontInfo fi;
  GetFontInfo(&fi);
  const int16_t width = StringWidth(c->title);
  const int16_t h = centred ? int16_t((c->rect.left + c->rect.right - width) / 2) : left;
  // Centres the text's height around the baseline: for top 0, bottom 20, ascent 12 and descent 4
  // the baseline is 14, so the text spans 2 to 18.
  const int16_t v = int16_t((c->rect.top + c->rect.bottom + fi.ascent - fi.descent) / 2);
  MoveTo(h, v);
  DrawString(c->title);
}

void DrawScrollBar(ControlRecord* c) {
  const bool vertical = Vertical(c);
  Fill(c->rect, kTrackGrey);
  Frame(c->rect);
  const Rect up = PlatformScrollBarPartRect(c, kControlUpButtonPart);
  const Rect down = PlatformScrollBarPartRect(c, kControlDownButtonPart);
  const Rect thumb = PlatformScrollBarPartRect(c, kControlIndicatorPart);
  for (const Rect* r : {&up, &down}) {
    Fill(*r, kWhite);
    Frame(*r);
  }
  DrawArrow(up, vertical ? 0 : 2);
  DrawArrow(down, vertical ? 1 : 3);
  // An inactive bar, or one whose range is empty, shows its track and arrows without a thumb.
  if (c->hilite != 255 && c->maximum > c->minimum) {
    Fill(thumb, kThumbGrey);
    Frame(thumb);
  }
}

void DrawControl(ControlRecord* c) {
  if (!c || !c->visible || !c->owner) return;
  const SavedPort s = Enter(c->owner);
  switch (c->procID) {
    case scrollBarProc: DrawScrollBar(c); break;
    case checkBoxProc:
    case radioButProc: {
      Fill(c->rect, kWhite);
      const int16_t box = 12;
      // The mark is centred vertically: a control from 0 to 20 puts the 12-pixel box at 4 to 16.
      const int16_t top = int16_t((c->rect.top + c->rect.bottom - box) / 2);
      const Rect mark = {top, int16_t(c->rect.left + 2), int16_t(top + box), int16_t(c->rect.left + 2 + box)};
      Frame(mark);
      // Any non-zero value fills the mark, leaving a 3-pixel margin on each side.
      if (c->value) {
        Rect inner = {int16_t(mark.top + 3), int16_t(mark.left + 3), int16_t(mark.bottom - 3), int16_t(mark.right - 3)};
        Fill(inner, kBlack);
      }
      DrawTitle(c, int16_t(mark.right + 4), false);
      break;
    }
    default: {  // push buttons and anything else
      Fill(c->rect, kWhite);
      Frame(c->rect);
      DrawTitle(c, 0, true);
      break;
    }
  }
  Leave(c->owner, s);
}

// Doesn't look at the visible flag; HideControl decides whether erasing is due.
void EraseControl(ControlRecord* c) {
  if (!c || !c->owner) return;
  const SavedPort s = Enter(c->owner);
  Fill(c->rect, kWhite);
  Leave(c->owner, s);
}

}  // namespace

ControlRef NewControl(WindowPtr owner, const Rect* bounds, ConstStr255Param title, bool visible,
                      int16_t value, int16_t minimum, int16_t maximum, int16_t procID, int32_t refCon) {
  if (!owner || !bounds) return nullptr;
  ControlRef c = reinterpret_cast<ControlRef>(NewPtrClear(sizeof(ControlRecord)));
  if (!c) return nullptr;
  c->owner = owner;
  c->rect = *bounds;
  // The first byte of a title is its length, so length + 1 bytes are copied. Without a title the
  // cleared record already holds an empty one.
  if (title) std::memcpy(c->title, title, size_t(title[0]) + 1);
  c->minimum = minimum;
  c->maximum = maximum < minimum ? minimum : maximum;
  c->value = Limit(value, c->minimum, c->maximum);
  c->procID = procID;
  c->visible = visible;
  c->refCon = refCon;
  // New controls go to the head of the list, so FindControl meets the newest first where controls
  // overlap.
  c->next = owner->controls;
  owner->controls = c;
  DrawControl(c);
  return c;
}

void DisposeControl(ControlRef control) {
  if (!control) return;
  if (WindowPtr w = control->owner) {
    // Walks the links rather than the records, so removing the head needs no special case.
    for (ControlRef* link = &w->controls; *link; link = &(*link)->next)
      if (*link == control) {
        *link = control->next;
        break;
      }
    // Dialog items may still point at this control; clearing them before the record is freed
    // avoids dangling pointers.
    for (int16_t i = 0; i < w->itemCount; ++i)
      if (w->items[i].control == control) w->items[i].control = nullptr;
  }
  DisposePtr(reinterpret_cast<Ptr>(control));
}

void SetControlValue(ControlRef control, int16_t value) {
  if (!control) return;
  control->value = Limit(value, control->minimum, control->maximum);
  DrawControl(control);
}

int16_t GetControlValue(ControlRef control) { return control ? control->value : 0; }

void SetControlMinimum(ControlRef control, int16_t minimum) {
  if (!control) return;
  control->minimum = minimum;
  // A minimum above the maximum pulls the maximum up: with 0 to 10 and value 5, a new minimum of
  // 20 makes all three 20.
  if (control->maximum < minimum) control->maximum = minimum;
  control->value = Limit(control->value, control->minimum, control->maximum);
  DrawControl(control);
}

void SetControlMaximum(ControlRef control, int16_t maximum) {
  if (!control) return;
  // Here the minimum holds firm: with 10 to 50 and value 40, a new maximum of 5 becomes 10, and so
  // does the value.
  control->maximum = maximum < control->minimum ? control->minimum : maximum;
  control->value = Limit(control->value, control->minimum, control->maximum);
  DrawControl(control);
}

int16_t GetControlMinimum(ControlRef control) { return control ? control->minimum : 0; }
int16_t GetControlMaximum(ControlRef control) { return control ? control->maximum : 0; }

void SetControlTitle(ControlRef control, ConstStr255Param title) {
  if (!control) return;
  if (title) {
    std::memcpy(control->title, title, size_t(title[0]) + 1);
  } else {
    control->title[0] = 0;
  }
  DrawControl(control);
}

void GetControlTitle(ControlRef control, Str255 title) {
  if (!title) return;
  if (!control) {
    title[0] = 0;
    return;
  }
  std::memcpy(title, control->title, size_t(control->title[0]) + 1);
}

void HiliteControl(ControlRef control, int16_t hiliteState) {
  if (!control) return;
  // 255 means inactive: the title turns grey, a scroll bar loses its thumb and FindControl passes
  // the control over.
  control->hilite = hiliteState;
  DrawControl(control);
}

void ShowControl(ControlRef control) {
  if (!control) return;
  control->visible = true;
  DrawControl(control);
}

void HideControl(ControlRef control) {
  if (!control) return;
  // Erases only what was showing, so hiding twice doesn't paint white over whatever has since been
  // drawn there.
  if (control->visible) EraseControl(control);
  control->visible = false;
}

void Draw1Control(ControlRef control) { DrawControl(control); }

bool IsControlVisible(ControlRef control) { return control && control->visible; }

// Parts are laid out along the bar with square arrow buttons of side t at both ends. For a
// vertical bar 16 by 116, range 0 to 100 and value 50, the track is 84, the thumb 16 and its
// travel 68, so it starts at 16 + 34 = 50; page up covers 16 to 50 and page down 66 to 100.
Rect PlatformScrollBarPartRect(ControlRef c, int16_t part) {
  const Rect none = {0, 0, 0, 0};
  if (!c || c->procID != scrollBarProc) return none;
  const bool vertical = Vertical(c);
  const int32_t t = vertical ? c->rect.right - c->rect.left : c->rect.bottom - c->rect.top;
  const int32_t length = vertical ? c->rect.bottom - c->rect.top : c->rect.right - c->rect.left;
  const int32_t track = length - 2 * t;
  const int32_t thumb = track < t ? (track > 0 ? track : 0) : t;
  const int32_t range = int32_t(c->maximum) - c->minimum;
  const int32_t travel = track - thumb;
  // The product is formed in 64 bits because travel and value offset can each approach 65535.
  const int32_t thumbAt = t + (range > 0 ? int32_t(int64_t(travel) * (c->value - c->minimum) / range) : 0);
  int32_t from = 0, to = 0;  // along the bar, from its start
  switch (part) {
    case kControlUpButtonPart: from = 0, to = t; break;
    case kControlDownButtonPart: from = length - t, to = length; break;
    case kControlIndicatorPart: from = thumbAt, to = thumbAt + thumb; break;
    case kControlPageUpPart: from = t, to = thumbAt; break;
    case kControlPageDownPart: from = thumbAt + thumb, to = length - t; break;
    default: return none;
  }
  // On a bar too short for both buttons a page part could end before it starts; it becomes empty
  // instead.
  if (to < from) to = from;
  if (vertical)
    return Rect{int16_t(c->rect.top + from), c->rect.left, int16_t(c->rect.top + to), c->rect.right};
  return Rect{c->rect.top, int16_t(c->rect.left + from), c->rect.bottom, int16_t(c->rect.left + to)};
}

int16_t FindControl(Point where, WindowPtr window, ControlRef* control) {
  if (control) *control = nullptr;
  if (!window) return kControlNoPart;
  for (ControlRef c = window->controls; c; c = c->next) {
    if (!c->visible || c->hilite == 255 || !Contains(c->rect, where)) continue;
    if (control) *control = c;
    Point at;
    int16_t part = kControlNoPart, thumb = 0;
    // A scripted click at exactly this point names its own part, which overrides the geometry
    // below. The click stays pending for TrackControl.
    if (PlatformPendingClick(&at, &part, &thumb) && at.h == where.h && at.v == where.v) return part;
    if (c->procID == checkBoxProc || c->procID == radioButProc) return kControlCheckBoxPart;
    if (c->procID != scrollBarProc) return kControlButtonPart;
    for (int16_t p : {kControlUpButtonPart, kControlDownButtonPart, kControlIndicatorPart,
                      kControlPageUpPart, kControlPageDownPart})
      if (Contains(PlatformScrollBarPartRect(c, p), where)) return p;
    return kControlNoPart;
  }
  return kControlNoPart;
}

// Works from the pending click, not from the point passed in. A click outside this control is left
// pending.
int16_t TrackControl(ControlRef control, Point, ControlActionProcPtr action) {
  if (!control) return kControlNoPart;
  Point at;
  int16_t part = kControlNoPart, thumb = 0;
  if (!PlatformPendingClick(&at, &part, &thumb) || !Contains(control->rect, at)) return kControlNoPart;
  // Cleared before the action runs, so an action that looks for a click doesn't meet this one
  // again.
  PlatformClearPendingClick();
  if (part == kControlIndicatorPart) {
    // For the thumb the click carries the new value, which SetControlValue limits to the range;
    // the action isn't called.
    SetControlValue(control, thumb);
  } else if (action && part != kControlNoPart) {
    action(control, part);
  }
  return part;
}
