// The numeric edit control (ICT control): three dialog items around one floating-point value
// with a range: a slider item, a label item and an edit-text item, kept in step. Clicks on the
// slider become values; typed numbers become slider positions.
//
// Kinds:
//   0      scroll bar, square-root scale: position p = trunc(sqrt((v - min) / range) * steps),
//          value v = f * f * range + min with f = p / steps (single precision);
//   1      scroll bar, linear: p = trunc((v - min) / stepValue + 0.5), v = p * stepValue + min;
//   2      scroll bar, linear and fine: as 1, the position limited to 0..steps;
//   0x20, 0x30, 0x40   a knob drawn in the slider item, no scroll bar: a shaded round knob and,
//          when asked, a pointer whose angle follows the value, from 135 degrees left of straight
//          up at the minimum, clockwise through straight up at the middle, to 135 degrees right
//          at the maximum (0x30 adds tick marks at both ends of that sweep, 0x40 a dark ring);
//   0x50   a popup button drawn in the slider item, with hierarchical menus built from a menu
//          list; the value is the code of the chosen entry.
// A vertical slider (taller than wide) counts its positions from the bottom: the scroll bar's
// value is steps - p, so its top is the maximum.
#pragma once
#include <cstdint>

#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/menus.h"
#include "platform/types.h"

constexpr uint32_t kICTSqrt = 0;
constexpr uint32_t kICTLinear = 1;
constexpr uint32_t kICTFine = 2;
constexpr uint32_t kICTKnob = 0x20;
constexpr uint32_t kICTKnobTicks = 0x30;
constexpr uint32_t kICTKnobRing = 0x40;
constexpr uint32_t kICTPopup = 0x50;

constexpr int32_t kICTMaxSteps = 32767;
constexpr int32_t kICTSliderMargin = 56;       // slider length not given to positions
constexpr int16_t kICTFirstMenuID = 16384;     // popup menus are numbered from here

// Codes of a popup's menu list.
constexpr int32_t kICTMenuTitle = -3;          // a new top menu, and the control's label
constexpr int32_t kICTSubmenu = -1;            // a submenu: its text becomes an item of the menu
constexpr int32_t kICTEndSubmenu = -2;         // the end of the current submenu
constexpr int32_t kICTEndOfList = -99;

// One entry of a popup's menu list: a text and its code (above, or the code of a plain item).
struct ICTMenuListEntry {
  const char* text;
  int32_t code;
};

// One plain item of a popup.
struct ICTMenuEntry {
  int32_t code;        // its code
  int16_t menuID;      // the menu that holds it
  int16_t item;        // its item number in that menu, from 1
  MenuRef menu;        // that menu
  MenuRef topMenu;     // the top menu above it
};

struct ICTControl {
  DialogPtr dialog;        // the dialog holding the items
  float minValue;          // lower end of the range
  float maxValue;          // upper end
  float range;             // maxValue - minValue
  int32_t steps;           // the slider's largest position (positions run 0 to steps)
  float stepValue;         // value per slider position (linear kinds)
  float pageStep;          // value change of a click in the slider's page area
  float lineStep;          // value change of a click on an arrow; also the quantum of steps
  uint8_t linear;          // every kind but 0
  uint8_t vertical;        // the slider item is taller than wide
  int32_t sliderItem;      // 0 for none
  ControlRef control;      // the scroll bar of kinds 0 to 2
  DialogItemRef editHandle;
  Rect editRect;
  DialogItemRef labelHandle;
  Rect labelRect;
  DialogItemRef sliderHandle;
  Rect sliderRect;
  int32_t labelItem;       // 0 for none
  Str255 label;            // the label text
  int32_t editItem;        // 0 for none
  float value;             // the current value
  uint8_t integerDisplay;  // show the value as a whole number
  int32_t sigFigs;         // digits after the point of a real value; 2 at creation
  uint32_t kind;
  ICTMenuEntry* menuItems; // plain items of a popup (kind 0x50)
  MenuRef* menus;          // the menus made (kind 0x50)
  int32_t menuCount;       // number of menus made
  int32_t menuItemCount;   // entries of menuItems in use
};

// Fills the record for the three items (0 for an item the control does without). The last
// argument is the label, a counted string, or for kind 0x50 the menu list (an array of
// ICTMenuListEntry ended by code -99).
void CreateICTControl(DialogPtr dialog, ICTControl* record, int32_t sliderItem, int32_t labelItem,
                      int32_t editItem, float minValue, float maxValue, float value, uint32_t kind,
                      float pageStep, float lineStep, const void* labelOrList);
// Stores the value (limited to the range for kinds 0, 1 and the knobs), shows it, moves the
// scroll bar or redraws the knob or popup, and selects the edit field's text.
void SetICTControlValue(ICTControl* record, float value);
float GetICTControlValue(ICTControl* record);
void SetICTControlSigFig(ICTControl* record, int32_t n);
// Handles a hit on `item`: 1 when it is one of the control's three items, else 0. A typed value
// equal to the current one also gives 0.
int32_t TrackICTControl(ICTControl* record, int32_t item);
// Hides (nonzero) or shows (0) the scroll bar and the label text (kinds 0 to 2 with a label).
void HideICTControl(ICTControl* record, int32_t hide);
// Hides `hidden` and shows `shown`.
void SwapICTControls(ICTControl* shown, ICTControl* hidden);
// Selects the whole text of the edit field when it is an edit-text item.
void SelectICTControlText(ICTControl* record);
// Disposes of the scroll bar (kinds 0 to 2 with a slider item), or of the menus and their tables
// (kind 0x50).
void DisposeICTControl(ICTControl* record);
// Draws the knob (kinds 0x20 to 0x40, the pointer when showPointer) or the popup button (0x50)
// into the slider item's pixels. The popup's off-screen buffer failing shows "QD Error from
// allocating a NewGWorld".
void DrawICTControl(ICTControl* record, int32_t showPointer);
// The smaller of b and c when c is greater than a, otherwise a.
float MakePrettyNumber(float a, float b, float c);

// The knob's pointer angle for a value, in radians clockwise from straight up.
float ICTPointerAngle(const ICTControl* record);
