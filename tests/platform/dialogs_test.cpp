// The dialog model: templates from resource files (kinds, texts, escapes, refusals), the shipped
// message dialog, items and their controls, the window list, invalidation and updates through
// user item procedures, the scripted event queue and the modal cycles, scroll bars with their
// parts, menus, and NumToString.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "dialogs/dialog_rig.h"
#include "platform/menus.h"
#include "platform/num_text.h"

namespace {

// Drives the dialog model from template text to modal cycles: a test writes a dialog and its item
// list under a number, GetNewDialog builds the window from them, and the test reads items,
// controls and pixels back. Drawing procedures and host callbacks report through file-level
// vectors, which a test clears just before the step it measures. Clicks and typing are queued
// before the modal call that takes them, one per cycle. The menu and number text tests run without
// the fixture.
class DialogModel : public DialogRig {};

// Bounds are top, left, bottom, right, so the port is 350 - 50 = 300 wide and 240 - 40 = 200 high.
// The title literal is split because a hex escape would otherwise take the e as another digit.
const char* kDlog =
    "# a test dialog\n"
    "bounds 40 50 240 350\n"
    "proc 5\n"
    "title Gr\xC3\xB6\xC3\x9F" "e\n"
    "items 300\n";
// A line is a kind, a rectangle (top, left, bottom, right) and the text. The last line gives its
// kind as a number: 136 is static text 8 plus the disabled bit 128. In the file, a backslash with
// r is read back as a carriage return and two backslashes as one.
const char* kDitl =
    "button 170 220 190 290 OK\n"
    "button+disabled 170 120 190 200 Cancel\n"
    "static 10 10 30 290 Line one\\rline two \\\\ end\n"
    "edit 40 10 60 100 12.5\n"
    "user 70 10 150 150\n"
    "checkbox 70 160 90 290 Sharpen\n"
    "136 100 160 120 290 dim label\n";

TEST_F(DialogModel, TemplatesGiveTheirItems) {
  WriteTemplate(300, kDlog, kDitl);
  DialogPtr d = GetNewDialog(300, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->procID, 5);
  EXPECT_EQ(TextOf(d->title), "Gr\x9A\xA7" "e");  // o umlaut and sharp s in Mac OS Roman
  EXPECT_EQ(d->port.portRect.right, 300);
  EXPECT_EQ(d->port.portRect.bottom, 200);
  ASSERT_EQ(CountDITL(d), 7);
  struct Want {
    int16_t type;
    Rect rect;
    const char* text;  // item text, or the control's title
  };
  const Want want[] = {
      {4, {170, 220, 190, 290}, "OK"},       {4 | 128, {170, 120, 190, 200}, "Cancel"},
      {8, {10, 10, 30, 290}, "Line one\rline two \\ end"}, {16, {40, 10, 60, 100}, "12.5"},
      {0, {70, 10, 150, 150}, ""},          {5, {70, 160, 90, 290}, "Sharpen"},
      {136, {100, 160, 120, 290}, "dim label"},
  };
  for (int16_t i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    int16_t type = -1;
    DialogItemRef ref = nullptr;
    Rect r;
    GetDialogItem(d, i, &type, &ref, &r);
    const Want& w = want[i - 1];
    EXPECT_EQ(type, w.type);
    EXPECT_EQ(r.top, w.rect.top);
    EXPECT_EQ(r.right, w.rect.right);
    ControlRef c = nullptr;
    // The mask takes off the disabled bit, so the disabled Cancel button (132 & 127 = 4) still
    // counts as a control; for the other kinds the lookup must answer paramErr.
    const bool control = (w.type & 127) == 4 || (w.type & 127) == 5;
    EXPECT_EQ(GetDialogItemAsControl(d, i, &c), control ? noErr : paramErr);
    Str255 text;
    if (control) {
      GetControlTitle(c, text);
      EXPECT_EQ(c->procID, (w.type & 127) == 5 ? checkBoxProc : pushButProc);
      EXPECT_EQ(c->hilite, (w.type & 128) ? 255 : 0);
    } else {
      GetDialogItemText(ref, text);
    }
    EXPECT_EQ(TextOf(text), w.text);
  }
  // Item 8 is one past the end. Both outputs start with nonzero values so that the zero and null
  // read afterwards prove that the call wrote them.
  int16_t type = 7;
  DialogItemRef ref = reinterpret_cast<DialogItemRef>(1);
  GetDialogItem(d, 8, &type, &ref, nullptr);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(ref, nullptr);
  EXPECT_EQ(FrontWindow(), d);
  DisposeDialog(d);
  EXPECT_EQ(FrontWindow(), nullptr);
}

// Number 301 is not written at all. The later cases separate two stages: GetDialogTemplate parses
// the dialog's own lines, while the item list is read when GetNewDialog builds the window, so a
// bad item line still lets the template load.
TEST_F(DialogModel, BrokenOrMissingTemplatesAreRefused) {
  DialogTemplate t;
  EXPECT_EQ(GetDialogTemplate(301, &t), resNotFound);
  EXPECT_EQ(GetNewDialog(301, nullptr, nullptr), nullptr);
  WriteTemplate(302, "bounds 0 0 10\n", "static 0 0 10 10 x\n");
  EXPECT_EQ(GetDialogTemplate(302, &t), resNotFound);
  WriteTemplate(303, "bounds 0 0 10 10\nwidth 3\n", "static 0 0 10 10 x\n");
  EXPECT_EQ(GetDialogTemplate(303, &t), resNotFound);
  WriteTemplate(304, "bounds 0 0 10 10\n", "slider 0 0 10 10\n");
  EXPECT_EQ(GetDialogTemplate(304, &t), noErr);
  EXPECT_EQ(t.procID, dBoxProc);  // the defaults
  EXPECT_TRUE(t.visible);
  EXPECT_EQ(t.itemsID, 304);
  EXPECT_EQ(GetNewDialog(304, nullptr, nullptr), nullptr) << "an unknown item kind";
  WriteTemplate(305, "bounds 0 0 10 10\n", "static 0 0 10\n");
  EXPECT_EQ(GetNewDialog(305, nullptr, nullptr), nullptr) << "a short rectangle";
  WriteTemplate(306, "bounds 0 0 10 10\nitems 999\n", "");
  EXPECT_EQ(GetNewDialog(306, nullptr, nullptr), nullptr) << "a missing item list";
  // The same template is loaded twice, first with an allocation set to fail and then with the
  // faults reset, so the null result comes from the failed allocation and not from the text.
  FaultsFailNthAllocation(1);
  WriteTemplate(307, "bounds 0 0 10 10\n", "static 0 0 10 10 x\n");
  EXPECT_EQ(GetNewDialog(307, nullptr, nullptr), nullptr);
  FaultsReset();
  DialogPtr ok = GetNewDialog(307, nullptr, nullptr);
  EXPECT_NE(ok, nullptr);
  DisposeDialog(ok);
}

TEST_F(DialogModel, TheShippedMessageDialog) {
  DialogPtr d = GetNewDialog(16000, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_GE(CountDITL(d), 2);
  int16_t type1 = 0, type2 = 0;
  GetDialogItem(d, 1, &type1, nullptr, nullptr);
  GetDialogItem(d, 2, &type2, nullptr, nullptr);
  EXPECT_EQ(type1, ctrlItem + btnCtrl);
  EXPECT_EQ(type2, statText);
  ControlRef ok = nullptr;
  GetDialogItemAsControl(d, 1, &ok);
  Str255 title;
  GetControlTitle(ok, title);
  EXPECT_EQ(TextOf(title), "OK");
  DisposeDialog(d);
}

// User item procedures called by updates, and the dialog they were called with.
std::vector<int16_t> gDrawn;
// The order of the recorded numbers is the drawing order. The port must be made current before the
// call, since a drawing procedure draws into the current port.
void RecordDraw(DialogPtr d, int16_t item) {
  gDrawn.push_back(item);
  EXPECT_EQ(GetCurrentPort(), GetDialogPort(d)) << "the dialog's port is current";
}

TEST_F(DialogModel, InvalidatedItemsAreDrawnAtTheNextUpdate) {
  WriteTemplate(310, "bounds 0 0 100 200\n",
                "user 0 0 50 50\nuser 0 100 50 150\nstatic 60 0 80 200 text\n");
  DialogPtr d = GetNewDialog(310, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  SetDialogItemProc(d, 1, RecordDraw);
  SetDialogItemProc(d, 2, RecordDraw);
  gDrawn.clear();
  UpdateDialog(d);
  EXPECT_TRUE(gDrawn.empty()) << "nothing was invalidated";
  // This area lies inside item 1 (0..50 both ways) and clear of item 2, whose left edge is 100, so
  // a single procedure may run.
  const Rect left = {10, 10, 20, 20};
  InvalWindowRect(d, &left);
  UpdateDialog(d);
  EXPECT_EQ(gDrawn, std::vector<int16_t>{1});
  UpdateDialog(d);
  EXPECT_EQ(gDrawn.size(), 1u) << "an update clears the area";
  gDrawn.clear();
  DrawDialog(d);
  EXPECT_EQ(gDrawn, (std::vector<int16_t>{1, 2}));
  // Setting a text invalidates its item; the modal cycle brings the dialog up to date.
  DialogItemRef ref = nullptr;
  GetDialogItem(d, 3, nullptr, &ref, nullptr);
  SetDialogItemText(ref, Counted("new").data());
  EXPECT_TRUE(d->updatePending);
  gDrawn.clear();
  int16_t hit = 0;
  // The queue is empty, yet the call still runs one cycle and the pending update with it.
  ModalDialog(nullptr, &hit);
  EXPECT_FALSE(d->updatePending);
  EXPECT_TRUE(gDrawn.empty()) << "the text item lies below both user items";
  HideDialogItem(d, 2);
  gDrawn.clear();
  DrawDialog(d);
  EXPECT_EQ(gDrawn, std::vector<int16_t>{1});
  DisposeDialog(d);
}

// Counts dark pixels instead of comparing glyphs, so the check does not hang on exact letter
// shapes: more than 20 inside the item, none outside it.
TEST_F(DialogModel, StaticTextIsDrawnBlackInItsItem) {
  WriteTemplate(311, "bounds 0 0 60 200\n", "static 10 10 40 190 Hello\n");
  DialogPtr d = GetNewDialog(311, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  int dark = 0, outside = 0;
  for (int v = 0; v < 60; ++v)
    for (int h = 0; h < 200; ++h) {
      const bool in = v >= 10 && v < 40 && h >= 10 && h < 190;
      if (SurfacePixel(d, h, v).r < 128) (in ? dark : outside) += 1;
    }
  EXPECT_GT(dark, 20);
  EXPECT_EQ(outside, 0);
  DisposeDialog(d);
}

// The host's side of a moveable modal dialog: the events it was handed.
std::vector<int16_t> gHostEvents;
void HostSees(void* context, EventRecord* e) {
  EXPECT_EQ(context, &gHostEvents);
  gHostEvents.push_back(e->what);
}
bool gFilterSaw = false;
// Overrides the event's own item: it writes 6 and returns true, which tells the modal call to end
// with that number in place of the clicked one.
bool SwapTheHit(DialogPtr, EventRecord* e, int16_t* item) {
  gFilterSaw = e->what == mouseDown;
  *item = 6;
  return true;
}

TEST_F(DialogModel, ScriptedEventsDriveTheModalCycle) {
  WriteTemplate(300, kDlog, kDitl);
  DialogPtr d = GetNewDialog(300, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  int16_t hit = 0;
  ModalDialog(nullptr, &hit);
  EXPECT_EQ(hit, 1) << "no event: the default item, 1 when none is set";
  SetDialogDefaultItem(d, 2);
  ModalDialog(nullptr, &hit);
  EXPECT_EQ(hit, 2);

  // Three events go in together and come out in posting order, one per modal call.
  PlatformPostItemHit(6);
  PlatformPostTyping(4, Counted("3.25").data());
  PlatformPostItemHit(1);
  EXPECT_EQ(PlatformPendingEvents(), 3);
  ModalDialog(nullptr, &hit);
  EXPECT_EQ(hit, 6);
  ModalDialog(nullptr, &hit);
  EXPECT_EQ(hit, 4);
  DialogItemRef edit = nullptr;
  GetDialogItem(d, 4, nullptr, &edit, nullptr);
  Str255 text;
  GetDialogItemText(edit, text);
  EXPECT_EQ(TextOf(text), "3.25");
  EXPECT_EQ(edit->selStart, 0);
  EXPECT_EQ(edit->selEnd, 4);
  gHostEvents.clear();
  MoveableModalDialog(d, HostSees, &gHostEvents, nullptr, &hit);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(gHostEvents, std::vector<int16_t>{updateEvt});
  EXPECT_EQ(PlatformPendingEvents(), 0);
  // Two calls without events, the hits on 6 and 4, and the moveable dialog make five.
  EXPECT_EQ(modalDialogs.size(), 5u) << "the observer saw every cycle";

  PlatformPostItemHit(1);
  ModalDialog(SwapTheHit, &hit);
  EXPECT_TRUE(gFilterSaw);
  EXPECT_EQ(hit, 6);
  DisposeDialog(d);
}

TEST_F(DialogModel, ScrollBarPartsAndTracking) {
  WriteTemplate(320, "bounds 0 0 100 300\n", "user 10 10 26 210\nuser 10 250 90 266\n");
  DialogPtr d = GetNewDialog(320, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  Rect hr, vr;
  GetDialogItem(d, 1, nullptr, nullptr, &hr);
  GetDialogItem(d, 2, nullptr, nullptr, &vr);
  ControlRef h = NewControl(d, &hr, nullptr, true, 50, 0, 100, scrollBarProc, 0);
  ControlRef v = NewControl(d, &vr, nullptr, true, 120, 0, 40, scrollBarProc, 0);
  ASSERT_TRUE(h && v);
  EXPECT_EQ(GetControlValue(v), 40) << "limited to the maximum";
  SetControlValue(h, -3);
  EXPECT_EQ(GetControlValue(h), 0);
  SetControlValue(h, 50);
  // A 200 x 16 bar: arrows of 16 at each end, a 16-pixel thumb travelling 152 pixels.
  const Rect up = PlatformScrollBarPartRect(h, kControlUpButtonPart);
  const Rect down = PlatformScrollBarPartRect(h, kControlDownButtonPart);
  const Rect thumb = PlatformScrollBarPartRect(h, kControlIndicatorPart);
  EXPECT_EQ(up.left, 10);
  EXPECT_EQ(up.right, 26);
  EXPECT_EQ(down.left, 194);
  EXPECT_EQ(thumb.left, 10 + 16 + 76);
  EXPECT_EQ(thumb.right, thumb.left + 16);
  // An 80 x 16 bar: a 48-pixel track, the thumb travelling 32 pixels, at the maximum at its end.
  EXPECT_EQ(PlatformScrollBarPartRect(v, kControlIndicatorPart).top, 10 + 16 + 32);

  // The scripted click puts the mouse at the middle of item 1: h = (10 + 210) / 2 = 110, v = (10 +
  // 26) / 2 = 18. That point lies on the thumb, which spans 102 to 118, yet FindControl answers
  // the page part, because a pending click decides the part before geometry does.
  PlatformPostControlClick(1, kControlPageDownPart, 0);
  int16_t hit = 0;
  ModalDialog(nullptr, &hit);
  EXPECT_EQ(hit, 1);
  Point where;
  GetMouse(&where);
  EXPECT_EQ(where.h, 110);
  EXPECT_EQ(where.v, 18);
  ControlRef found = nullptr;
  EXPECT_EQ(FindControl(where, d, &found), kControlPageDownPart);
  EXPECT_EQ(found, h);
  // Asking the wrong bar must leave the click pending, since the next call on h still has to find
  // it; that call uses it up.
  EXPECT_EQ(TrackControl(v, where, nullptr), kControlNoPart) << "not this control's click";
  EXPECT_EQ(TrackControl(h, where, nullptr), kControlPageDownPart);
  EXPECT_EQ(TrackControl(h, where, nullptr), kControlNoPart) << "the click is over";
  EXPECT_EQ(GetControlValue(h), 50) << "page clicks leave the value to the caller";

  PlatformPostControlClick(1, kControlIndicatorPart, 77);
  ModalDialog(nullptr, &hit);
  GetMouse(&where);
  EXPECT_EQ(TrackControl(h, where, nullptr), kControlIndicatorPart);
  EXPECT_EQ(GetControlValue(h), 77) << "the thumb is dropped at the scripted value";

  // Without a pending click the part follows from where the point lies.
  const Point onDown = {18, 200};
  // The point is written vertical first, so it lies at h = 200, between the down arrow's edges 194
  // and 210.
  EXPECT_EQ(FindControl(onDown, d, &found), kControlDownButtonPart);
  HideControl(h);
  EXPECT_EQ(FindControl(onDown, d, &found), kControlNoPart);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(SurfacePixel(d, 200, 18), (RGB8{255, 255, 255})) << "hiding erases";
  ShowControl(h);
  HiliteControl(h, 255);
  EXPECT_EQ(FindControl(onDown, d, &found), kControlNoPart) << "an inactive control";
  DisposeControl(h);
  DisposeControl(v);
  EXPECT_EQ(d->controls, nullptr);
  DisposeDialog(d);
}

// Item 6 is the checkbox. The item must forget its control when that is disposed directly; a stale
// reference would be handed out by the lookup and could be met again by DisposeDialog.
TEST_F(DialogModel, DisposingAnItemsControlLeavesTheItemWithout) {
  WriteTemplate(300, kDlog, kDitl);
  DialogPtr d = GetNewDialog(300, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  ControlRef c = nullptr;
  ASSERT_EQ(GetDialogItemAsControl(d, 6, &c), noErr);
  DisposeControl(c);
  EXPECT_EQ(GetDialogItemAsControl(d, 6, &c), paramErr);
  DisposeDialog(d);
}

// A menu exists apart from the menu list: GetMenuHandle finds it by number after InsertMenu and
// loses it after DeleteMenu, which leaves the menu itself usable, as the second insertion shows.
TEST(Menus, ItemsCommandsMarksAndTheMenuList) {
  MenuRef m = NewMenu(16384, reinterpret_cast<const unsigned char*>("\004Size"));
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 20; ++i) AppendMenu(m, Counted("item " + std::to_string(i)).data());
  EXPECT_EQ(CountMenuItems(m), 20);
  Str255 text;
  GetMenuItemText(m, 13, text);
  EXPECT_EQ(TextOf(text), "item 12");
  GetMenuItemText(m, 21, text);
  EXPECT_EQ(TextOf(text), "");
  // A submenu hangs on an item through the command hMenuCmd with the submenu's number as the mark,
  // so a mark must hold values as large as 16385.
  SetItemCmd(m, 2, hMenuCmd);
  SetItemMark(m, 2, 16385);
  int16_t cmd = 0, mark = 0;
  GetItemCmd(m, 2, &cmd);
  GetItemMark(m, 2, &mark);
  EXPECT_EQ(cmd, hMenuCmd);
  EXPECT_EQ(mark, 16385);
  GetItemMark(m, 3, &mark);
  EXPECT_EQ(mark, noMark);
  EXPECT_EQ(GetMenuHandle(16384), nullptr);
  InsertMenu(m, hierMenu);
  EXPECT_EQ(GetMenuHandle(16384), m);
  DeleteMenu(16384);
  EXPECT_EQ(GetMenuHandle(16384), nullptr);
  InsertMenu(m, hierMenu);
  DisposeMenu(m);
  EXPECT_EQ(GetMenuHandle(16384), nullptr) << "disposing takes it out of the list";
}

// INT32_MIN is the case to keep: its magnitude 2147483648 does not fit in an int32_t, so plain
// negation before taking the digits would overflow.
TEST(NumText, Decimal) {
  struct Case {
    int32_t v;
    const char* text;
  };
  const Case cases[] = {{0, "0"}, {7, "7"}, {-42, "-42"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) {
    Str255 s;
    NumToString(c.v, s);
    EXPECT_EQ(TextOf(s), c.text);
  }
}

}  // namespace
