// The numeric edit control: creating it (steps, scale, scroll bar, popup menus), setting and
// showing its value, turning slider clicks and typed numbers into values, hiding, swapping and
// disposing. Relies on the platform's dialog model, controls and menus, the dialog utilities
// (SetDNum, SetDText, GetDReal) and RealToStringFIX; the knobs and the popup are drawn in
// ict_draw.cpp.
#include "dialogs/ict_control.h"

#include <cmath>
#include <cstring>

#include "dialogs/dialog_utils.h"
#include "platform/memory.h"
#include "text/real_format.h"

namespace {

// Keeps one value in step between a slider, a label and an edit field, with its state in the
// caller's ICTControl record. CreateICTControl has to run first, because it sets the steps and
// stepValue that PositionOf and ValueOf convert with. After that a scroll bar click goes through
// TrackICTControl to a position and on to a value, while a typed number or SetICTControlValue goes
// through Limit and, for scroll bars, PositionOf to a bar position. DisposeICTControl releases the
// scroll bar or the menus, but not the record.
constexpr int32_t kMaxMenuListEntries = 32767;  // a list longer than this is taken as ended

// The integer part of x limited to lo..hi (0 for not-a-number), without converting a value no
// integer holds.
int32_t TruncLimited(float x, int32_t lo, int32_t hi) {
  // Not-a-number fails every ordered comparison, so without this test it would slip past both
  // limits below and reach the integer conversion, which is undefined for it.
  if (!(x == x)) return 0;
  if (x <= float(lo)) return lo;
  // With hi at INT32_MAX, float(hi) rounds up to 2147483648, so the test must be >= to keep that
  // value, which int32_t cannot hold, from the conversion.
  if (x >= float(hi)) return hi;
  return int32_t(x);
}

bool IsScrollKind(uint32_t kind) { return kind <= kICTFine; }
bool IsKnobKind(uint32_t kind) { return kind == kICTKnob || kind == kICTKnobTicks || kind == kICTKnobRing; }
bool IsDrawnKind(uint32_t kind) { return IsKnobKind(kind) || kind == kICTPopup; }
// Kind 2 and the popup are left out, so Limit returns their values unchanged: a typed number
// outside the range is kept for kind 2, and a popup's value is a menu code.
bool IsLimitedKind(uint32_t kind) { return kind == kICTSqrt || kind == kICTLinear || IsKnobKind(kind); }

float Limit(const ICTControl* r, float v) {
  if (!IsLimitedKind(r->kind)) return v;
  if (v < r->minValue) return r->minValue;
  if (v > r->maxValue) return r->maxValue;
  return v;
}

// The slider position of a value by the kind's rule (not turned).
int32_t PositionOf(const ICTControl* r, float v) {
  if (r->kind == kICTSqrt) {
    const float f = (v - r->minValue) / r->range;
    // With a range of 0 to 100 and 200 steps, 25 gives f = 0.25, root 0.5 and position 100, which
    // ValueOf turns back into 25. A value below the minimum gives a not-a-number root, which
    // TruncLimited makes 0.
    return TruncLimited(std::sqrt(f) * float(r->steps), -32768, 32767);
  }
  // Adding 0.5 picks the nearest position: with minimum 0 and stepValue 0.5, the value 3.3 gives
  // 7.1 and so 7.
  const int32_t p = TruncLimited((v - r->minValue) / r->stepValue + 0.5f, -32768, 32767);
  if (r->kind == kICTFine) return p < 0 ? 0 : (p > r->steps ? r->steps : p);
  return p;
}

// The value of a slider position by the kind's rule.
float ValueOf(const ICTControl* r, int32_t p) {
  if (r->kind == kICTSqrt) {
    const float f = float(p) / float(r->steps);
    return f * f * r->range + r->minValue;
  }
  return float(p) * r->stepValue + r->minValue;
}

// The scroll bar's value for a position: turned when the slider is vertical.
int16_t Turned(const ICTControl* r, int32_t p) { return int16_t(r->vertical ? r->steps - p : p); }

bool IsLabelText(const ICTControl* r) {
  int16_t type = 0;
  GetDialogItem(r->dialog, int16_t(r->labelItem), &type, nullptr, nullptr);
  return r->labelItem != 0 && (type == 2 || type == statText);
}

// Shows the value in the edit field: a whole number (value + 0.5 truncated) with integerDisplay
// unless `asReal`, else RealToStringFIX with sigFigs digits after the point.
void ShowValue(ICTControl* r, bool asReal) {
  if (!r->editItem) return;
  if (r->integerDisplay && !asReal) {
    SetDNum(r->dialog, int16_t(r->editItem), TruncLimited(r->value + 0.5f, INT32_MIN, INT32_MAX));
    return;
  }
  Str255 s;
  // sigFigs can be any number the caller stored, so it is limited before being narrowed to 16
  // bits.
  RealToStringFIX(r->value, s, int16_t(r->sigFigs < 0 ? 0 : (r->sigFigs > 32767 ? 32767 : r->sigFigs)));
  SetDText(r->dialog, int16_t(r->editItem), s);
}

void MoveScrollBar(ICTControl* r, int32_t p) {
  if (!r->control) return;
  // Limited before turning, so that a vertical bar also gets a value within 0..steps: with 100
  // steps, position 30 sets the bar to 70.
  if (p < 0) p = 0;
  if (p > r->steps) p = r->steps;
  SetControlValue(r->control, Turned(r, p));
}

// A counted string of a zero-terminated text (its first 255 characters).
void CountedOf(const char* text, Str255 out) {
  int n = 0;
  if (text)
    while (n < 255 && text[n]) ++n;
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, text, size_t(n));
}

// Builds the popup's menus from the menu list.
void BuildMenus(ICTControl* r, const ICTMenuListEntry* list) {
  if (!list) return;
  int32_t length = 0, plain = 0, menus = 0;
  // The first pass only counts, so that each table is allocated once, at a size the second pass
  // cannot exceed.
  for (; length < kMaxMenuListEntries && list[length].code != kICTEndOfList; ++length) {
    const int32_t code = list[length].code;
    if (code == kICTMenuTitle || code == kICTSubmenu) {
      ++menus;
    } else if (code != kICTEndSubmenu) {
      ++plain;
    }
  }
  if (plain > 0) r->menuItems = reinterpret_cast<ICTMenuEntry*>(NewPtrClear(Size(plain) * Size(sizeof(ICTMenuEntry))));
  if (menus > 0) r->menus = reinterpret_cast<MenuRef*>(NewPtrClear(Size(menus) * Size(sizeof(MenuRef))));
  // Each menu is pushed at most once, so one slot per menu is enough for the deepest nesting.
  MenuRef* stack = menus > 0 ? reinterpret_cast<MenuRef*>(NewPtrClear(Size(menus) * Size(sizeof(MenuRef)))) : nullptr;
  // All or nothing: after a failed allocation the pointers are null and both counts are still 0
  // from creation, so PopupText falls back to the label.
  if ((plain > 0 && !r->menuItems) || (menus > 0 && (!r->menus || !stack))) {
    DisposePtr(reinterpret_cast<Ptr>(r->menuItems));
    DisposePtr(reinterpret_cast<Ptr>(r->menus));
    DisposePtr(reinterpret_cast<Ptr>(stack));
    r->menuItems = nullptr;
    r->menus = nullptr;
    return;
  }
  int32_t depth = 0, entry = 0;
  int16_t nextID = kICTFirstMenuID;
  MenuRef top = nullptr;
  // For title, A, submenu, B, end of submenu, C, the menus get IDs 16384 and 16385. A is item 1 of
  // the first, the submenu's own line is item 2, B is item 1 of the second and C is item 3 of the
  // first.
  for (int32_t i = 0; i < length; ++i) {
    Str255 text;
    CountedOf(list[i].text, text);
    const int32_t code = list[i].code;
    if (code == kICTMenuTitle) {
      MenuRef m = NewMenu(nextID++, text);
      if (!m) continue;
      InsertMenu(m, hierMenu);
      r->menus[r->menuCount++] = m;
      // A new title also closes submenus left open before it.
      depth = 0;
      stack[depth++] = m;
      top = m;
      entry = 0;
      std::memcpy(r->label, text, size_t(text[0]) + 1);  // the title is the control's label
    } else if (code == kICTSubmenu) {
      if (depth == 0) continue;  // a submenu before any title has no menu to sit in
      MenuRef current = stack[depth - 1];
      MenuRef m = NewMenu(nextID++, text);
      if (!m) continue;
      InsertMenu(m, hierMenu);
      r->menus[r->menuCount++] = m;
      AppendMenu(current, text);
      const int16_t at = CountMenuItems(current);
      // The menu manager opens a submenu from an item whose command is hMenuCmd, and finds that
      // submenu by the ID held in the item's mark.
      SetItemCmd(current, at, hMenuCmd);
      SetItemMark(current, at, m->menuID);
      stack[depth++] = m;
    } else if (code == kICTEndSubmenu) {
      // The top menu stays on the stack, so surplus end codes do nothing.
      if (depth > 1) --depth;
    } else {
      if (depth == 0) continue;
      MenuRef current = stack[depth - 1];
      AppendMenu(current, text);
      ICTMenuEntry& e = r->menuItems[entry++];
      e.code = code;
      e.menuID = current->menuID;
      // Read after AppendMenu, when the count equals the number of the item just added.
      e.item = CountMenuItems(current);
      e.menu = current;
      e.topMenu = top;
    }
  }
  r->menuItemCount = entry;
  DisposePtr(reinterpret_cast<Ptr>(stack));
}

}  // namespace

void CreateICTControl(DialogPtr dialog, ICTControl* r, int32_t sliderItem, int32_t labelItem,
                      int32_t editItem, float minValue, float maxValue, float value, uint32_t kind,
                      float pageStep, float lineStep, const void* labelOrList) {
  if (!r) return;
  // Wipes the old pointers without releasing them, so a record used before must go through
  // DisposeICTControl first.
  std::memset(r, 0, sizeof *r);
  r->sigFigs = 2;
  r->dialog = dialog;
  r->sliderItem = sliderItem;
  r->labelItem = labelItem;
  r->editItem = editItem;
  r->kind = kind;
  if (kind != kICTPopup && labelOrList) {
    const unsigned char* label = static_cast<const unsigned char*>(labelOrList);
    std::memcpy(r->label, label, size_t(label[0]) + 1);
  }
  r->value = value;
  r->minValue = minValue;
  r->maxValue = maxValue;
  r->range = maxValue - minValue;

  if (kind == kICTFine) {
    r->steps = kICTMaxSteps;
  } else {
    if (lineStep == 0.0f) lineStep = 0.0001f;
    // Rounds a partial step up and adds one: range 10 with lineStep 3 gives 5.32 and so 5 steps,
    // which makes four intervals of 2.5 in stepValue below.
    r->steps = TruncLimited(r->range / lineStep + 1.99f, 2, kICTMaxSteps);
  }
  if (sliderItem) {
    Rect box;
    GetDialogItem(dialog, int16_t(sliderItem), nullptr, nullptr, &box);
    int32_t length = box.right - box.left;
    if (box.bottom - box.top > length) {
      length = box.bottom - box.top;
      r->vertical = 1;
    }
    if (r->steps > length - kICTSliderMargin) r->steps = length - kICTSliderMargin;
    // Keeps steps - 1 at 1 or more for the division below, even when the slider is shorter than
    // the margin.
    if (r->steps < 2) r->steps = 2;
    r->stepValue = r->range / float(r->steps - 1);
  } else {
    r->steps = kICTMaxSteps;
    r->stepValue = 1.0f;
  }
  r->linear = kind != kICTSqrt;
  if (kind == kICTLinear && lineStep >= 1.0f) {
    r->integerDisplay = 1;
    r->sigFigs = 0;
  }
  r->pageStep = pageStep;
  r->lineStep = lineStep;

  GetDialogItem(dialog, int16_t(editItem), nullptr, &r->editHandle, &r->editRect);
  GetDialogItem(dialog, int16_t(labelItem), nullptr, &r->labelHandle, &r->labelRect);
  GetDialogItem(dialog, int16_t(sliderItem), nullptr, &r->sliderHandle, &r->sliderRect);
  if (sliderItem) {
    if (IsScrollKind(kind)) {
      static const unsigned char kEmpty[] = {0};
      r->control = NewControl(dialog, &r->sliderRect, kEmpty, true, Turned(r, PositionOf(r, value)),
                              0, int16_t(r->steps), scrollBarProc, 0);
    } else if (IsKnobKind(kind)) {
      DrawICTControl(r, 1);
    } else if (kind == kICTPopup) {
      // The menus come before the drawing, which looks up the entry's text in them, and before the
      // label is set below, since a menu title replaces r->label.
      BuildMenus(r, static_cast<const ICTMenuListEntry*>(labelOrList));
      DrawICTControl(r, 1);
    }
  }
  if (IsLabelText(r)) SetDText(dialog, int16_t(labelItem), r->label);
  ShowValue(r, false);
}

void SetICTControlValue(ICTControl* r, float value) {
  if (!r) return;
  r->value = Limit(r, value);
  ShowValue(r, false);
  if (IsScrollKind(r->kind)) {
    if (r->control) SetControlValue(r->control, Turned(r, PositionOf(r, r->value)));
  } else if (IsDrawnKind(r->kind)) {
    DrawICTControl(r, 1);
  }
  SelectICTControlText(r);
}

float GetICTControlValue(ICTControl* r) { return r ? r->value : 0.0f; }

void SetICTControlSigFig(ICTControl* r, int32_t n) {
  if (r) r->sigFigs = n;
}

int32_t TrackICTControl(ICTControl* r, int32_t item) {
  // Item 0 is refused by itself because absent items are recorded as 0 and would otherwise match.
  if (!r || item == 0 || (item != r->sliderItem && item != r->labelItem && item != r->editItem)) return 0;
  if (item == r->editItem) {
    float typed = 0.0f;
    GetDReal(r->dialog, int16_t(r->editItem), &typed);
    typed = Limit(r, typed);
    // Compared after limiting: with a maximum of 10 already reached, typing 12 counts as no
    // change.
    if (typed == r->value) return 0;
    r->value = typed;
    if (IsScrollKind(r->kind)) {
      MoveScrollBar(r, PositionOf(r, typed));
    } else if (IsDrawnKind(r->kind)) {
      DrawICTControl(r, 1);  // the knob's pointer follows the typed value
    }
  } else if (item == r->sliderItem && IsScrollKind(r->kind) && r->control) {
    Point where;
    GetMouse(&where);
    ControlRef hit = nullptr;
    int16_t part = FindControl(where, r->dialog, &hit);
    if (hit == r->control) {
      part = TrackControl(hit, where, nullptr);
    } else {
      part = kControlNoPart;
    }
    const bool fine = r->kind == kICTFine;
    // At least one position, so an arrow click still moves the bar when lineStep is smaller than
    // stepValue, as when a short slider has cut the number of steps.
    const int32_t n = fine ? 1 : TruncLimited(r->lineStep / r->stepValue, 1, kICTMaxSteps);
    // Kinds 0 and 2 page by a tenth of the positions; only kind 1 converts pageStep into
    // positions.
    const int32_t m = (fine || !r->linear) ? r->steps / 10 : TruncLimited(r->pageStep / r->stepValue, 1, kICTMaxSteps);
    // p is the bar's own value until it is turned back below, so the part codes work alike for
    // both directions. On a vertical bar with 100 steps at 70, an up click with n = 1 gives 69,
    // which is position 31 and a higher value.
    int32_t p = GetControlValue(r->control);
    switch (part) {
      case kControlUpButtonPart: p -= n; break;
      case kControlDownButtonPart: p += n; break;
      case kControlPageUpPart: p -= m; break;
      case kControlPageDownPart: p += m; break;
      default: break;  // the thumb: where it was dropped
    }
    if (p < 0) p = 0;
    if (p > r->steps) p = r->steps;
    SetControlValue(r->control, int16_t(p));
    if (r->vertical) p = r->steps - p;
    float v = fine ? float(p) * r->stepValue + r->minValue : ValueOf(r, p);
    // Needed at the far end: stepValue divides the range by steps - 1, so position steps lies one
    // step past the maximum. For 0 to 10 with 11 steps, position 11 gives 11 and is cut to 10.
    if (v < r->minValue) v = r->minValue;
    if (v > r->maxValue) v = r->maxValue;
    r->value = v;
    ShowValue(r, fine);
  }
  SelectICTControlText(r);
  return 1;
}

void HideICTControl(ICTControl* r, int32_t hide) {
  if (!r || !IsScrollKind(r->kind) || !r->labelItem) return;
  static const unsigned char kEmpty[] = {0};
  if (hide) {
    HideControl(r->control);
    if (IsLabelText(r)) SetDText(r->dialog, int16_t(r->labelItem), kEmpty);
  } else {
    ShowControl(r->control);
    InvalWindowRect(r->dialog, &r->sliderRect);
    ShowValue(r, false);
    if (IsLabelText(r)) SetDText(r->dialog, int16_t(r->labelItem), r->label);
  }
}

void SwapICTControls(ICTControl* shown, ICTControl* hidden) {
  // Hiding comes first, because if both records use the same label item, hiding last would blank
  // the label just shown.
  HideICTControl(hidden, 1);
  HideICTControl(shown, 0);
}

void SelectICTControlText(ICTControl* r) {
  if (!r || !r->editItem) return;
  int16_t type = 0;
  GetDialogItem(r->dialog, int16_t(r->editItem), &type, nullptr, nullptr);
  // The disable bit is masked off so that a disabled edit text also counts; 32000 lies beyond the
  // end of any Str255 text, so everything is selected.
  if ((type & ~itemDisable) == editText) SelectDialogItemText(r->dialog, int16_t(r->editItem), 0, 32000);
}

void DisposeICTControl(ICTControl* r) {
  if (!r) return;
  if (IsScrollKind(r->kind) && r->sliderItem && r->control) {
    DisposeControl(r->control);
    r->control = nullptr;
  }
  if (r->kind == kICTPopup) {
    // The menus go before the table that holds their references.
    for (int32_t i = 0; i < r->menuCount; ++i) DisposeMenu(r->menus[i]);
    DisposePtr(reinterpret_cast<Ptr>(r->menus));
    DisposePtr(reinterpret_cast<Ptr>(r->menuItems));
    r->menus = nullptr;
    r->menuItems = nullptr;
    r->menuCount = 0;
    r->menuItemCount = 0;
  }
}

// The result can be below a: (1, 5, 3) gives 3 and (4, 5, 3) gives 4, but (4, 2, 6) gives 2.
float MakePrettyNumber(float a, float b, float c) {
  if (c > a) return b < c ? b : c;
  return a;
}
