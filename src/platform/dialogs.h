// Dialog stand-ins: a headless model of dialog windows, enough for the toolkit's dialog services
// to run and be tested. A dialog is a window with a 32-bit pixel surface (its port) and a list
// of items: each has a kind (item type code), a rectangle, a text, and for control items a
// control (controls.h) with its title, value, minimum and maximum, visibility and highlight;
// user items have a drawing procedure. Dialogs are made from templates in the plug-in's
// resources. A scripted event queue stands in for the user: a modal event cycle returns the item
// a test said was hit (and, for a control, the part clicked and where its thumb was dropped).
// Invalidated areas are redrawn on the next update, which calls the user items' procedures.
// The moveable-modal helpers of the host's SDK (CenterDialog, SetUpMoveableModal,
// MoveableModalDialog) are modelled here too.
//
// Dialog templates. Dialog `id` is two resource files (resources.h), both UTF-8 text, one
// statement a line; blank lines and lines starting with "#" are skipped.
//   DLOG_<id>:  bounds <top> <left> <bottom> <right>   the window in screen coordinates
//               proc <n>                              window definition (1 modal, 5 moveable)
//               visible <0 or 1>                      shown when made (1 if absent)
//               title <text>                          window title (rest of the line)
//               items <DITL id>                       the item list (the dialog's id if absent)
//   DITL_<id>:  one item a line, item 1 first:
//               <kind> <top> <left> <bottom> <right> [text]
//   kind is a name, or an item type code in decimal: user (0), button (4), checkbox (5),
//   radio (6), control (7), static (8), edit (16), icon (32), picture (64); a name followed
//   by "+disabled" adds the disabled flag (128). The text is the rest of the line after one
//   blank: the item text of text items, the title of controls; "\r" in it stands for a carriage
//   return and "\\" for a backslash. A control item's value, minimum and maximum start at 0,
//   0 and 1. A line the reader does not understand makes the template unusable (-192).
//
// Coordinates of items and controls are the window's own: (0, 0) is the surface's top left.
#pragma once
#include <cstdint>

#include "platform/offscreen.h"
#include "platform/types.h"

struct ControlRecord;
struct DialogRecord;
typedef DialogRecord* DialogPtr;
typedef DialogRecord* DialogRef;
typedef DialogRecord* WindowPtr;   // every window here is a dialog
typedef ControlRecord* ControlRef;

// ---- item type codes -------------------------------------------------------------------------
constexpr int16_t userItem = 0;
constexpr int16_t ctrlItem = 4;
constexpr int16_t btnCtrl = 0;
constexpr int16_t chkCtrl = 1;
constexpr int16_t radCtrl = 2;
constexpr int16_t resCtrl = 3;
constexpr int16_t statText = 8;
constexpr int16_t editText = 16;
constexpr int16_t iconItem = 32;
constexpr int16_t picItem = 64;
constexpr int16_t itemDisable = 128;

// Window definitions.
constexpr int16_t dBoxProc = 1;          // plain modal
constexpr int16_t movableDBoxProc = 5;   // moveable modal

constexpr int16_t kMaxDialogItems = 256;

typedef void (*UserItemProcPtr)(DialogPtr dialog, int16_t item);

struct DialogItem {
  DialogPtr owner;         // the dialog it belongs to
  int16_t type;            // item type code, itemDisable included
  Rect rect;               // in the window's coordinates
  Str255 text;             // item text (text items)
  ControlRef control;      // the control of a control item, else null
  UserItemProcPtr proc;    // drawing procedure of a user item, or null
  bool hidden;             // HideDialogItem
  int16_t selStart;        // text selection (edit items)
  int16_t selEnd;
};
typedef DialogItem* DialogItemRef;

struct DialogTemplate {
  Rect boundsRect;         // the window in screen coordinates
  int16_t procID;          // window definition
  bool visible;
  int32_t refCon;
  int16_t itemsID;         // the DITL resource
  Str255 title;
  OSType hostSignature;    // set by SetUpMoveableModal, 0 otherwise
};

struct DialogRecord {
  GrafPort port;           // the window's 32-bit surface, (0, 0) to its height and width
  Rect bounds;             // the window in screen coordinates
  int16_t procID;          // window definition
  Str255 title;
  bool visible;
  int32_t refCon;
  OSType hostSignature;    // the host whose windows are updated while it is modal
  DialogItem* items;       // items 1 to itemCount at items[0] to items[itemCount - 1]
  int16_t itemCount;
  int16_t defaultItem;     // 0: none
  int16_t cancelItem;      // 0: none
  ControlRef controls;     // every control of the window, newest first
  bool updatePending;      // part of the window waits to be redrawn
  Rect updateRect;         // the smallest rectangle holding all invalidated areas
};

// The screen dialogs are centred on.
constexpr Rect kPlatformScreen = {0, 0, 768, 1024};

// ---- templates and dialogs -------------------------------------------------------------------
// Reads template `id` (DLOG_<id>). -192 when there is none or it cannot be read, -108 when
// memory runs out.
OSErr GetDialogTemplate(int16_t id, DialogTemplate* dialogTemplate);
// Makes a dialog from a template and its item list (DITL_<itemsID>), in front of all windows
// (`behind` is accepted for form; storage must be null). Null when the item list cannot be read
// or memory runs out. A visible dialog is drawn at once.
DialogPtr NewDialogFromTemplate(const DialogTemplate* dialogTemplate, void* storage, WindowPtr behind);
// GetDialogTemplate then NewDialogFromTemplate.
DialogPtr GetNewDialog(int16_t id, void* storage, WindowPtr behind);
// Releases the dialog, its controls and items; null is ignored.
void DisposeDialog(DialogPtr dialog);
CGrafPtr GetDialogPort(DialogPtr dialog);
// The front dialog (the newest one not yet disposed), or null.
WindowPtr FrontWindow();

// Host SDK helpers: CenterDialog moves the template's bounds to the middle of kPlatformScreen
// (horizontally centred, its top one third of the free height down); SetUpMoveableModal
// records the host whose windows are updated during MoveableModalDialog.
void CenterDialog(DialogTemplate* dialogTemplate);
void SetUpMoveableModal(DialogTemplate* dialogTemplate, OSType hostSignature);

// ---- items -----------------------------------------------------------------------------------
int16_t CountDITL(DialogPtr dialog);
// The item's type, reference and rectangle (each pointer may be null). An item number outside
// 1..CountDITL gives type 0, a null reference and an empty rectangle.
void GetDialogItem(DialogPtr dialog, int16_t item, int16_t* type, DialogItemRef* ref, Rect* box);
// The control of a control item: -50 (and null) for another item.
OSErr GetDialogItemAsControl(DialogPtr dialog, int16_t item, ControlRef* control);
void GetDialogItemText(DialogItemRef ref, Str255 text);
// Sets the item's text and invalidates its rectangle.
void SetDialogItemText(DialogItemRef ref, ConstStr255Param text);
// Installs the drawing procedure of a user item (its type becomes userItem, keeping the
// disabled flag).
void SetDialogItemProc(DialogPtr dialog, int16_t item, UserItemProcPtr proc);
void HideDialogItem(DialogPtr dialog, int16_t item);
void ShowDialogItem(DialogPtr dialog, int16_t item);
void SelectDialogItemText(DialogPtr dialog, int16_t item, int16_t start, int16_t end);
void SetDialogDefaultItem(DialogPtr dialog, int16_t item);
void SetDialogCancelItem(DialogPtr dialog, int16_t item);

// ---- drawing and updates ---------------------------------------------------------------------
// Marks part of the window to be redrawn at the next update.
void InvalWindowRect(WindowPtr window, const Rect* r);
// Draws every visible item now (user items through their procedures).
void DrawDialog(DialogPtr dialog);
// Redraws the visible items that meet the invalidated area, then clears it. The toolkit's
// procedures are called with the dialog's port current; the current port is kept.
void UpdateDialog(DialogPtr dialog);

// ---- events ----------------------------------------------------------------------------------
struct EventRecord {
  int16_t what;       // nullEvent, mouseDown, keyDown, updateEvt
  int32_t message;
  int64_t when;
  Point where;
  int16_t modifiers;
};
constexpr int16_t nullEvent = 0;
constexpr int16_t mouseDown = 1;
constexpr int16_t keyDown = 3;
constexpr int16_t updateEvt = 6;

// A dialog event filter: true when it handled the event (itemHit then says which item).
typedef bool (*ModalFilterProcPtr)(DialogPtr dialog, EventRecord* event, int16_t* itemHit);
// The host's handling of events for its own windows during a moveable modal dialog.
typedef void (*HostEventProcPtr)(void* context, EventRecord* event);

// One modal event cycle of the front dialog: brings it up to date, lets the modal observer see
// it, then takes the next scripted event and returns its item in itemHit (a typed text is put
// into its edit item first; a control click becomes the pending click for FindControl and
// TrackControl). With no scripted event the default item is hit (1 when none is set). The
// filter, when given, sees each event first.
void ModalDialog(ModalFilterProcPtr filter, int16_t* itemHit);
// ModalDialog for `dialog`, after handing one update event of the host's windows to hostEvent
// (when given), so that the host can redraw them meanwhile.
void MoveableModalDialog(DialogPtr dialog, HostEventProcPtr hostEvent, void* hostContext,
                         ModalFilterProcPtr filter, int16_t* itemHit);
// The point of the pending click, in the window's coordinates ((0, 0) when there is none).
void GetMouse(Point* where);
// The arrow cursor; there is no screen, so this only counts the calls.
void InitCursor();

// ---- the host's and tests' side: the scripted event queue ---------------------------------------
constexpr int kMaxScriptedEvents = 64;

// A hit on `item`.
void PlatformPostItemHit(int16_t item);
// A click on the control of `item` (or a control made in its rectangle): part is a control part
// code (controls.h); for the thumb, thumbValue is the value where it was dropped. The click's
// point is the middle of the item's rectangle.
void PlatformPostControlClick(int16_t item, int16_t part, int16_t thumbValue);
// Typing: the edit item's text becomes `text`, then the item is hit.
void PlatformPostTyping(int16_t item, ConstStr255Param text);
int32_t PlatformPendingEvents();
void PlatformFlushEvents();
// Called at every modal event cycle with the dialog as it is shown (null: none).
typedef void (*ModalObserverProc)(DialogPtr dialog, void* context);
void PlatformSetModalObserver(ModalObserverProc observer, void* context);
// InitCursor calls since the start.
int32_t PlatformCursorResets();

// ---- the platform's own side (controls.cpp) ----------------------------------------------------
// The pending click: its part and dropped thumb value, and whether there is one.
bool PlatformPendingClick(Point* where, int16_t* part, int16_t* thumbValue);
void PlatformClearPendingClick();
