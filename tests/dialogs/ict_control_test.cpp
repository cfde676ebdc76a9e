// The numeric edit control through the scripted event queue: steps and scales (kind 1 on 200
// and 40 pixels, kind 0's square root, kind 2), arrows, pages and the thumb, a vertical slider's
// turn, typed values (limited, and the current value typed again), the shown text, label
// hiding and swapping, knobs and their pointer, and the popup's hierarchical menus.
#include <cmath>

#include "dialogs/dialog_rig.h"
#include "dialogs/dialog_utils.h"
#include "dialogs/ict_control.h"

namespace {

// Each test builds one control over items of dialog 500 and drives it as a user would. Click and
// Type post a scripted event, let ModalDialog turn it into an item hit, and hand that item to
// TrackICTControl, whose result they return. Text reads back what the dialog shows, so a test can
// compare the control's value, its thumb position and its visible text after the same event.
class ICT : public DialogRig {
 protected:
  void SetUp() override {
    DialogRig::SetUp();
    // Items are numbered from 1 in the order of these lines, and the tests use those numbers, so a
    // new item belongs at the end. Rectangles are top, left, bottom, right: "10 10 26 210" is 16
    // tall and 200 wide.
    WriteTemplate(500, "bounds 0 0 300 400\n",
                  "user 10 10 26 210\n"     // 1: slider 200 wide
                  "static 30 10 50 200\n"   // 2: label
                  "edit 30 220 50 300 0\n"  // 3: edit field
                  "user 60 10 76 50\n"      // 4: slider 40 wide
                  "user 80 350 236 366\n"   // 5: vertical slider 156 tall
                  "user 80 10 96 166\n"     // 6: slider 156 wide
                  "user 100 200 164 264\n"  // 7: knob square of 64
                  "user 170 10 190 200\n"   // 8: popup
                  "static 200 10 220 200\n" // 9: second label
                  "edit 230 10 250 100 0\n" // 10: second edit field
                  "button 260 300 280 380 OK\n");
    dialog = GetNewDialog(500, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
  }
  void TearDown() override {
    DisposeDialog(dialog);
    DialogRig::TearDown();
  }
  // A click on a part of the slider of `item`, through the modal cycle and the control.
  int32_t Click(ICTControl* r, int16_t item, int16_t part, int16_t thumb = 0) {
    // The event has to be queued before ModalDialog runs, as that call takes it and reports the
    // item hit.
    PlatformPostControlClick(item, part, thumb);
    int16_t hit = 0;
    ModalDialog(nullptr, &hit);
    EXPECT_EQ(hit, item);
    return TrackICTControl(r, hit);
  }
  int32_t Type(ICTControl* r, int16_t item, const char* text) {
    PlatformPostTyping(item, Counted(text).data());
    int16_t hit = 0;
    ModalDialog(nullptr, &hit);
    return TrackICTControl(r, hit);
  }
  std::string Text(int16_t item) {
    Str255 s;
    GetDText(dialog, item, s);
    return TextOf(s);
  }
  DialogPtr dialog = nullptr;
};

// Pascal string: the first byte is the length, 6, in octal.
const unsigned char kRadius[] = "\006Radius";

TEST_F(ICT, LinearKindOnTwoHundredPixels) {
  ICTControl r;
  CreateICTControl(dialog, &r, 1, 2, 3, 0.0f, 10.0f, 7.0f, kICTLinear, 2.0f, 1.0f, kRadius);
  // (10 - 0) / 1 + 1 = 11 steps, below the 200 - 56 = 144 that this slider allows. Ten intervals
  // over a range of 10 then give a stepValue of 1.
  EXPECT_EQ(r.steps, 11);
  EXPECT_EQ(r.stepValue, 1.0f);
  EXPECT_EQ(r.integerDisplay, 1);
  EXPECT_EQ(r.sigFigs, 0);
  EXPECT_EQ(r.linear, 1);
  EXPECT_EQ(r.vertical, 0);
  ASSERT_NE(r.control, nullptr);
  EXPECT_EQ(GetControlValue(r.control), 7) << "the thumb at position 7";
  // The maximum is the number of steps, not steps - 1, so position 11 lies one past the position
  // of the value 10.
  EXPECT_EQ(GetControlMaximum(r.control), 11);
  EXPECT_EQ(r.control->procID, scrollBarProc);
  EXPECT_EQ(Text(2), "Radius");
  EXPECT_EQ(Text(3), "7");

  struct Step {
    int16_t part;
    int16_t thumb;
    float value;
    int16_t position;
    const char* shown;
  };
  // The rows run in order, each starting from the state the previous one left. Paging by 2 from 9
  // puts the thumb at 11 while the value stops at 10; the next line up only brings the thumb back
  // to 10, and the value does not change.
  const Step steps[] = {
      {kControlDownButtonPart, 0, 8.0f, 8, "8"},   {kControlUpButtonPart, 0, 7.0f, 7, "7"},
      {kControlPageDownPart, 0, 9.0f, 9, "9"},     {kControlPageDownPart, 0, 10.0f, 11, "10"},  // limited
      {kControlPageDownPart, 0, 10.0f, 11, "10"},  {kControlUpButtonPart, 0, 10.0f, 10, "10"},
      {kControlPageUpPart, 0, 8.0f, 8, "8"},       {kControlIndicatorPart, 3, 3.0f, 3, "3"},
      {kControlIndicatorPart, 0, 0.0f, 0, "0"},    {kControlUpButtonPart, 0, 0.0f, 0, "0"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "part " << s.part << " towards " << s.value);
    // A click returns 1 even when the value stays the same, as in the second page down at the
    // limit; typing the current value returns 0.
    EXPECT_EQ(Click(&r, 1, s.part, s.thumb), 1);
    EXPECT_EQ(r.value, s.value);
    EXPECT_EQ(GetICTControlValue(&r), s.value);
    EXPECT_EQ(GetControlValue(r.control), s.position);
    EXPECT_EQ(Text(3), s.shown);
  }
  DialogItemRef edit = nullptr;
  GetDialogItem(dialog, 3, nullptr, &edit, nullptr);
  EXPECT_EQ(edit->selStart, 0);
  // The last step left "0" in the field, so a selection from 0 to 1 covers the whole text.
  EXPECT_EQ(edit->selEnd, 1) << "the edit field's text is selected";

  // Typed values move the thumb; the current value typed again changes nothing.
  EXPECT_EQ(Type(&r, 3, "7.6"), 1);
  // A typed value is kept as typed, not rounded to a step; only the thumb is rounded: trunc(7.6 /
  // 1 + 0.5) = 8.
  EXPECT_EQ(r.value, 7.6f);
  EXPECT_EQ(GetControlValue(r.control), 8);
  EXPECT_EQ(Type(&r, 3, "7.6"), 0);
  EXPECT_EQ(Type(&r, 3, "25"), 1);
  EXPECT_EQ(r.value, 10.0f) << "limited to the range";
  // Here the position comes from the limited value, so it is 10, not the 11 that paging reached.
  EXPECT_EQ(GetControlValue(r.control), 10);
  EXPECT_EQ(Type(&r, 3, "-4"), 1);
  EXPECT_EQ(r.value, 0.0f);
  // The comparison is with the limited value: "-4" was stored as 0, so typing "0" is no change.
  EXPECT_EQ(Type(&r, 3, "0"), 0);
  // The label item is one of the three; other items are not.
  PlatformPostItemHit(2);
  int16_t hit = 0;
  ModalDialog(nullptr, &hit);
  // A hit on the label returns 1 although it changes no value, so the result also tells that the
  // item belongs to the control.
  EXPECT_EQ(TrackICTControl(&r, hit), 1);
  EXPECT_EQ(TrackICTControl(&r, 11), 0);
  EXPECT_EQ(TrackICTControl(&r, 0), 0);
  DisposeICTControl(&r);
  EXPECT_EQ(r.control, nullptr);
  // Clearing r.control alone would not show that the scroll bar is gone, so the dialog's own
  // control list is searched too.
  for (ControlRef c = dialog->controls; c; c = c->next) EXPECT_NE(c->procID, scrollBarProc) << "disposed";
}

TEST_F(ICT, StepsFollowTheSliderLength) {
  ICTControl r;
  CreateICTControl(dialog, &r, 4, 0, 0, 0.0f, 10.0f, 7.0f, kICTLinear, 1.0f, 1.0f, kRadius);
  EXPECT_EQ(r.steps, 2) << "40 - 56 is below 2";
  // Two steps leave a single interval, which spans the whole range: 10 / (2 - 1).
  EXPECT_EQ(r.stepValue, 10.0f);
  EXPECT_EQ(GetControlValue(r.control), 1);  // trunc(7 / 10 + 0.5)
  DisposeICTControl(&r);

  // A line step of 0 counts as 0.0001: as many steps as the slider allows.
  CreateICTControl(dialog, &r, 1, 0, 0, 0.0f, 10.0f, 0.0f, kICTLinear, 1.0f, 0.0f, kRadius);
  // 10 / 0.0001 + 1 is far above the slider's limit of 200 - 56 = 144, so the limit decides.
  EXPECT_EQ(r.steps, 144);
  EXPECT_EQ(r.lineStep, 0.0001f);
  EXPECT_EQ(r.integerDisplay, 0);
  DisposeICTControl(&r);

  // Without a slider item: 32767 steps of 1.
  CreateICTControl(dialog, &r, 0, 0, 3, 0.0f, 10.0f, 2.5f, kICTLinear, 1.0f, 0.5f, kRadius);
  EXPECT_EQ(r.steps, 32767);
  EXPECT_EQ(r.stepValue, 1.0f);
  EXPECT_EQ(r.control, nullptr);
  EXPECT_EQ(Text(3), "2.50") << "a real value with two digits after the point";
  SetICTControlSigFig(&r, 1);
  // Setting the same value again still rewrites the text, and that is how the new number of digits
  // becomes visible here.
  SetICTControlValue(&r, 2.5f);
  EXPECT_EQ(Text(3), "2.5");
  SetICTControlSigFig(&r, 0);
  SetICTControlValue(&r, 2.5f);
  // With no digits the point stays, unlike the integer display, which shows "7".
  EXPECT_EQ(Text(3), "2.");
  SetICTControlValue(&r, 11.0f);
  EXPECT_EQ(r.value, 10.0f);
  DisposeICTControl(&r);
}

TEST_F(ICT, SquareRootKind) {
  ICTControl r;
  CreateICTControl(dialog, &r, 6, 0, 3, 0.0f, 100.0f, 0.0f, kICTSqrt, 10.0f, 1.0f, kRadius);
  // This kind squares the position's share of the steps: value = 100 * (position / 100)^2.
  // Position 50 gives 25, 60 gives 36 and 61 gives 37.21.
  EXPECT_EQ(r.steps, 100);  // 101 limited by 156 - 56
  EXPECT_EQ(r.linear, 0);
  EXPECT_EQ(r.integerDisplay, 0);
  EXPECT_EQ(Click(&r, 6, kControlIndicatorPart, 50), 1);
  EXPECT_EQ(r.value, 25.0f) << "half of the steps: a quarter of the range";
  EXPECT_EQ(Text(3), "25.00");
  EXPECT_EQ(Click(&r, 6, kControlPageDownPart), 1);  // steps / 10
  EXPECT_EQ(GetControlValue(r.control), 60);
  EXPECT_FLOAT_EQ(r.value, 36.0f);
  EXPECT_EQ(Click(&r, 6, kControlDownButtonPart), 1);  // lineStep / stepValue = 1 / (100 / 99)
  // The quotient is 0.99, yet the thumb still moves by one whole step.
  EXPECT_EQ(GetControlValue(r.control), 61);
  EXPECT_FLOAT_EQ(r.value, 37.21f);
  SetICTControlValue(&r, 25.0f);
  // The way back takes the root: 100 * sqrt(25 / 100) = 50.
  EXPECT_EQ(GetControlValue(r.control), 50);
  SetICTControlValue(&r, 100.0f);
  EXPECT_EQ(GetControlValue(r.control), 100);
  SetICTControlValue(&r, -5.0f);
  EXPECT_EQ(r.value, 0.0f);
  EXPECT_EQ(GetControlValue(r.control), 0);
  DisposeICTControl(&r);
}

TEST_F(ICT, AVerticalSliderHasTheMaximumAtTheTop) {
  ICTControl r;
  CreateICTControl(dialog, &r, 5, 0, 3, 0.0f, 20.0f, 5.0f, kICTLinear, 4.0f, 1.0f, kRadius);
  EXPECT_EQ(r.vertical, 1);
  EXPECT_EQ(r.steps, 21);
  // A scroll bar counts from the top down, so the position is turned round as steps - position,
  // both when it is set and when it is read.
  EXPECT_EQ(GetControlValue(r.control), 16) << "21 - 5";
  EXPECT_EQ(Click(&r, 5, kControlUpButtonPart), 1);
  EXPECT_EQ(r.value, 6.0f) << "up raises the value";
  // The up arrow lowers the position from 16 to 15, and 21 - 15 = 6. A page down of 4 then gives
  // position 19 and the value 2.
  EXPECT_EQ(GetControlValue(r.control), 15);
  EXPECT_EQ(Click(&r, 5, kControlPageDownPart), 1);
  EXPECT_EQ(r.value, 2.0f);
  EXPECT_EQ(Click(&r, 5, kControlIndicatorPart, 0), 1);
  // Position 0 turns into 21, one past the last value, and is limited to 20.
  EXPECT_EQ(r.value, 20.0f) << "the top of the scroll bar is the maximum";
  EXPECT_EQ(Click(&r, 5, kControlIndicatorPart, 21), 1);
  EXPECT_EQ(r.value, 0.0f) << "and its bottom the minimum";
  EXPECT_EQ(Type(&r, 3, "12"), 1);
  EXPECT_EQ(GetControlValue(r.control), 9);
  DisposeICTControl(&r);
}

TEST_F(ICT, FineKind) {
  ICTControl r;
  CreateICTControl(dialog, &r, 1, 0, 3, 0.0f, 1.0f, 0.5f, kICTFine, 0.3f, 0.01f, kRadius);
  // A line step of 0.01 would give only 101 steps in the linear kind; this kind uses all 144 that
  // the slider allows.
  EXPECT_EQ(r.steps, 144);
  EXPECT_FLOAT_EQ(r.stepValue, 1.0f / 143.0f);
  // 0.5 * 143 = 71.5, and trunc(71.5 + 0.5) = 72.
  EXPECT_EQ(GetControlValue(r.control), 72);
  EXPECT_EQ(Click(&r, 1, kControlPageDownPart), 1);  // steps / 10 = 14, whatever the page step
  EXPECT_EQ(GetControlValue(r.control), 86);
  EXPECT_EQ(Text(3), "0.60");  // 86 / 143
  EXPECT_EQ(Click(&r, 1, kControlDownButtonPart), 1);
  // 0.01 * 143 = 1.43 steps, taken as one.
  EXPECT_EQ(GetControlValue(r.control), 87);
  SetICTControlValue(&r, 5.0f);
  EXPECT_EQ(r.value, 5.0f) << "kind 2 takes the value as it is";
  EXPECT_EQ(GetControlValue(r.control), 144) << "its position limited to the steps";
  DisposeICTControl(&r);
}

TEST_F(ICT, HidingShowingAndSwapping) {
  ICTControl a, b;
  CreateICTControl(dialog, &a, 1, 2, 3, 0.0f, 10.0f, 4.0f, kICTLinear, 2.0f, 1.0f, kRadius);
  CreateICTControl(dialog, &b, 6, 9, 10, 0.0f, 100.0f, 50.0f, kICTLinear, 10.0f, 1.0f,
                   reinterpret_cast<const unsigned char*>("\006Amount"));
  EXPECT_EQ(Text(9), "Amount");
  HideICTControl(&a, 1);
  EXPECT_FALSE(IsControlVisible(a.control));
  // Hiding empties the label item; showing it again restores the text from the control's own
  // record.
  EXPECT_EQ(Text(2), "");
  HideICTControl(&a, 0);
  EXPECT_TRUE(IsControlVisible(a.control));
  EXPECT_EQ(Text(2), "Radius");
  EXPECT_TRUE(dialog->updatePending) << "the slider is redrawn";
  // The first control is shown and the second hidden, whatever their state before: a was already
  // visible here. The call below passes them the other way round to swap back.
  SwapICTControls(&a, &b);
  EXPECT_TRUE(IsControlVisible(a.control));
  EXPECT_FALSE(IsControlVisible(b.control));
  EXPECT_EQ(Text(9), "");
  SwapICTControls(&b, &a);
  EXPECT_TRUE(IsControlVisible(b.control));
  EXPECT_FALSE(IsControlVisible(a.control));
  EXPECT_EQ(Text(9), "Amount");
  EXPECT_EQ(Text(10), "50");
  DisposeICTControl(&a);
  DisposeICTControl(&b);
}

TEST_F(ICT, KnobsPointTheirValue) {
  for (uint32_t kind : {kICTKnob, kICTKnobTicks, kICTKnobRing}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    ICTControl r;
    CreateICTControl(dialog, &r, 7, 0, 3, 0.0f, 10.0f, 0.0f, kind, 1.0f, 1.0f, kRadius);
    EXPECT_EQ(r.control, nullptr);
    // The pointer sweeps from -135 degrees at the minimum to +135 at the maximum, with 0 straight
    // up.
    EXPECT_FLOAT_EQ(ICTPointerAngle(&r), -0.75f * 3.14159265f);
    // The knob: square 64 at (200, 100), centre (232, 132), radius 31.
    const int cx = 232, cy = 132;
    const int reach = 16;  // about 0.5 of the radius, 45 degrees down either side
    // Each call reads the surface afresh, so later checks see the knob as redrawn. One channel is
    // enough for shades of grey.
    auto grey = [&](int dx, int dy) { return SurfacePixel(dialog, cx + dx, cy + dy).r; };
    // 16 * 7 / 10 is 11 in integers, close to 16 * cos 45 = 11.3, so the sample lies on the
    // diagonal about 15.6 pixels from the centre.
    EXPECT_LT(grey(-reach * 7 / 10, reach * 7 / 10), 70) << "the pointer, down to the left at the minimum";
    EXPECT_GT(grey(reach * 7 / 10, reach * 7 / 10), 100);
    EXPECT_GT(grey(0, -24), grey(0, 24)) << "light at the top, darker at the bottom";
    EXPECT_LT(grey(30, 0), grey(26, 0)) << "a darker rim";
    // The corner is about 45 pixels from the centre, well beyond the radius of 31.
    EXPECT_EQ(SurfacePixel(dialog, 200, 100), (RGB8{255, 255, 255})) << "outside the round knob";
    SetICTControlValue(&r, 10.0f);
    // No event cycle runs in between: setting the value has to redraw the knob at once.
    EXPECT_LT(grey(reach * 7 / 10, reach * 7 / 10), 70) << "down to the right at the maximum";
    EXPECT_GT(grey(-reach * 7 / 10, reach * 7 / 10), 100);
    EXPECT_EQ(Type(&r, 3, "5"), 1);
    EXPECT_FLOAT_EQ(ICTPointerAngle(&r), 0.0f);
    EXPECT_LT(grey(0, -reach), 70) << "straight up in the middle";
    DrawICTControl(&r, 0);
    EXPECT_GT(grey(0, -reach), 100) << "no pointer asked for";
    DisposeICTControl(&r);
  }
}

TEST_F(ICT, PopupBuildsHierarchicalMenus) {
  const ICTMenuListEntry list[] = {
      {"Filter", kICTMenuTitle}, {"Blur", kICTSubmenu},  {"Gaussian", 1},        {"Box", 2},
      {"", kICTEndSubmenu},      {"Sharpen", 3},         {"Edges", kICTSubmenu}, {"Sobel", 4},
      {"", kICTEndSubmenu},      {"", kICTEndOfList},
  };
  ICTControl r;
  // For this kind the last argument is the menu list instead of a Pascal label; the label comes
  // from the list's title entry. The value 3 is an item's code, not a place in the list.
  CreateICTControl(dialog, &r, 8, 2, 0, 0.0f, 0.0f, 3.0f, kICTPopup, 0.0f, 0.0f, list);
  ASSERT_EQ(r.menuCount, 3);
  EXPECT_EQ(r.control, nullptr);
  EXPECT_EQ(TextOf(r.label), "Filter");
  EXPECT_EQ(Text(2), "Filter");
  // Menu IDs count up from 16384 in the order the menus open in the list, the top menu first.
  MenuRef top = GetMenuHandle(16384), blur = GetMenuHandle(16385), edges = GetMenuHandle(16386);
  ASSERT_TRUE(top && blur && edges);
  EXPECT_EQ(r.menus[0], top);
  auto items = [](MenuRef m) {
    std::vector<std::string> out;
    for (int16_t i = 1; i <= CountMenuItems(m); ++i) {
      Str255 s;
      GetMenuItemText(m, i, s);
      int16_t cmd = 0, mark = 0;
      GetItemCmd(m, i, &cmd);
      GetItemMark(m, i, &mark);
      // When an item's command is hMenuCmd, its mark holds the ID of its submenu, so the text
      // built here shows the links between menus.
      out.push_back(TextOf(s) + (cmd == hMenuCmd ? " > " + std::to_string(mark) : ""));
    }
    return out;
  };
  EXPECT_EQ(items(top), (std::vector<std::string>{"Blur > 16385", "Sharpen", "Edges > 16386"}));
  EXPECT_EQ(items(blur), (std::vector<std::string>{"Gaussian", "Box"}));
  EXPECT_EQ(items(edges), (std::vector<std::string>{"Sobel"}));
  ASSERT_EQ(r.menuItemCount, 4);
  struct Entry {
    int32_t code;
    int16_t menuID, item;
  };
  // Only entries with a code are listed; those that open a submenu still take a place in their
  // menu. "Sharpen" is therefore item 2 of the top menu, after "Blur".
  const Entry want[] = {{1, 16385, 1}, {2, 16385, 2}, {3, 16384, 2}, {4, 16386, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.menuItems[i].code, want[i].code);
    EXPECT_EQ(r.menuItems[i].menuID, want[i].menuID);
    EXPECT_EQ(r.menuItems[i].item, want[i].item);
    EXPECT_EQ(r.menuItems[i].menu, GetMenuHandle(want[i].menuID));
    // Items of submenus also refer to the top menu, not to the menu that holds them.
    EXPECT_EQ(r.menuItems[i].topMenu, top);
  }
  // The popup button is painted into the slider item: the end cap's blue and dark text.
  int blue = 0, dark = 0;
  for (int v = 170; v < 190; ++v)
    for (int h = 10; h < 200; ++h) {
      const RGB8 c = SurfacePixel(dialog, h, v);
      blue += c == RGB8{0x3C, 0x78, 0xD8};
      dark += c.r < 80 && c.g < 80 && c.b < 80;
    }
  EXPECT_GT(blue, 100);
  EXPECT_GT(dark, 10);
  // The popup's buffer failing is reported.
  FaultsFailNthAllocation(1);
  // The fault is armed just before this call and cleared right after, so it hits the redraw alone.
  // The new value is kept even though the drawing fails.
  SetICTControlValue(&r, 4.0f);
  FaultsReset();
  EXPECT_EQ(r.value, 4.0f);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "QD Error from allocating a NewGWorld");
  DisposeICTControl(&r);
  EXPECT_EQ(GetMenuHandle(16384), nullptr);
  EXPECT_EQ(GetMenuHandle(16386), nullptr);
  EXPECT_EQ(r.menus, nullptr);
}

TEST(MakePrettyNumber, SmallerOfBAndCWhenCIsAboveA) {
  EXPECT_EQ(MakePrettyNumber(1.0f, 5.0f, 3.0f), 3.0f);
  EXPECT_EQ(MakePrettyNumber(1.0f, 2.0f, 3.0f), 2.0f);
  // With c not above a, the result is a, even when b is smaller. The comparison is strict, so in
  // the next line c equal to a also gives a.
  EXPECT_EQ(MakePrettyNumber(4.0f, 2.0f, 3.0f), 4.0f);
  EXPECT_EQ(MakePrettyNumber(3.0f, 2.0f, 3.0f), 3.0f);
}

}  // namespace
