// Control stand-ins: push buttons, check boxes and radio buttons of dialog items, and scroll bars
// made by NewControl (definition 16) with their parts: the two arrows, the two page areas and the
// thumb. Each control belongs to a window and draws itself into the window's surface when it
// is shown or its value changes. Clicks come from the scripted event queue (dialogs.h): the
// part hit and, for the thumb, the value where it was dropped.
//
// A scroll bar is vertical when its rectangle is taller than wide, else horizontal. Its arrows
// are squares of the bar's thickness at each end; the thumb is a square of the same size placed
// along the track in proportion to (value - minimum) / (maximum - minimum), the minimum at the
// top (or left).
#pragma once
#include <cstdint>

#include "platform/dialogs.h"
#include "platform/types.h"

constexpr int16_t pushButProc = 0;
constexpr int16_t checkBoxProc = 1;
constexpr int16_t radioButProc = 2;
constexpr int16_t scrollBarProc = 16;

// Part codes.
constexpr int16_t kControlNoPart = 0;
constexpr int16_t kControlButtonPart = 10;
constexpr int16_t kControlCheckBoxPart = 11;
constexpr int16_t kControlUpButtonPart = 20;
constexpr int16_t kControlDownButtonPart = 21;
constexpr int16_t kControlPageUpPart = 22;
constexpr int16_t kControlPageDownPart = 23;
constexpr int16_t kControlIndicatorPart = 129;

struct ControlRecord {
  ControlRef next;        // the window's next control
  WindowPtr owner;        // the window it belongs to
  Rect rect;              // in the window's coordinates
  Str255 title;
  int16_t value;          // always within minimum..maximum
  int16_t minimum;
  int16_t maximum;
  int16_t procID;         // definition: push button, check box, radio button or scroll bar
  bool visible;
  int16_t hilite;         // 0 active, 255 inactive
  int32_t refCon;
};

typedef void (*ControlActionProcPtr)(ControlRef control, int16_t part);

// A new control of `owner`, drawn at once when visible; null when memory runs out or owner is
// null. The value is limited to minimum..maximum (a maximum below the minimum becomes it).
ControlRef NewControl(WindowPtr owner, const Rect* bounds, ConstStr255Param title, bool visible,
                      int16_t value, int16_t minimum, int16_t maximum, int16_t procID, int32_t refCon);
// Removes the control from its window and releases it; null is ignored.
void DisposeControl(ControlRef control);
void SetControlValue(ControlRef control, int16_t value);   // limited; redrawn when visible
int16_t GetControlValue(ControlRef control);               // 0 for null
void SetControlMinimum(ControlRef control, int16_t minimum);
void SetControlMaximum(ControlRef control, int16_t maximum);
int16_t GetControlMinimum(ControlRef control);
int16_t GetControlMaximum(ControlRef control);
void SetControlTitle(ControlRef control, ConstStr255Param title);
void GetControlTitle(ControlRef control, Str255 title);    // empty for null
void HiliteControl(ControlRef control, int16_t hiliteState);
void ShowControl(ControlRef control);
void HideControl(ControlRef control);                      // erases it to white
void Draw1Control(ControlRef control);
bool IsControlVisible(ControlRef control);

// The part of the visible, active control of `window` under `where` (the newest such control),
// as the pending scripted click says; 0 with a null control when there is none.
int16_t FindControl(Point where, WindowPtr window, ControlRef* control);
// Follows the pending click on `control`: returns its part (0 when the click is not on this
// control), drops the thumb at the click's value for the thumb part, calls action once for the
// other parts when given, and ends the pending click.
int16_t TrackControl(ControlRef control, Point where, ControlActionProcPtr action);

// The rectangle of a part of a scroll bar (arrows, thumb, page areas before and after it), for
// drawing and for tests; empty for another part or another control.
Rect PlatformScrollBarPartRect(ControlRef control, int16_t part);
