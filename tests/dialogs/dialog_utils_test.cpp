// Dialog utilities: item texts by kind (SetDNum on a static text and on a button, reals, typed
// numbers), control values and highlights, SetParamTextItem, moveable modal dialogs (window
// definition by the version resource, centring, the host's events), the message dialog with its
// line breaks and the four diagnostics, and the rectangle helpers.
#include <climits>
#include <cmath>

#include "dialogs/dialog_rig.h"
#include "dialogs/dialog_utils.h"
#include "entry/image_info.h"
#include "entry/param_text_item.h"
#include "host/filter_record.h"

namespace {

// Item numbers are one-based and follow the template's lines: 1 and 2 are buttons, 3 and 6 static
// texts, 4 and 7 edit texts, 5 a radio button, 8 a user item. The tests use these numbers
// directly, so a new line belongs at the end.
class DialogUtils : public DialogRig {
 protected:
  void SetUp() override {
    // The base set-up must come first: it creates the resource folder that WriteTemplate writes
    // into and makes it the one templates are read from.
    DialogRig::SetUp();
    WriteTemplate(400, "bounds 0 0 200 300\nproc 1\n",
                  "button 170 220 190 290 OK\n"
                  "button 170 120 190 200 Cancel\n"
                  "static 10 10 30 290 label\n"
                  "edit 40 10 60 100 0\n"
                  "radio 70 10 90 150 First\n"
                  "static+disabled 100 10 120 150 dim\n"
                  "edit+disabled 130 10 150 150 dim edit\n"
                  "user 130 160 150 290\n");
    dialog = GetNewDialog(400, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
  }
  void TearDown() override {
    // The dialog goes before the base class withdraws the observer and the resource folder, the
    // reverse of the set-up order.
    DisposeDialog(dialog);
    DialogRig::TearDown();
  }
  std::string Text(int16_t item) {
    Str255 s;
    GetDText(dialog, item, s);
    return TextOf(s);
  }
  // Meant for the items that have a control, such as 1 and 5. The call's result is dropped, so a
  // wrong item number shows up only where the returned control is used.
  ControlRef Control(int16_t item) {
    ControlRef c = nullptr;
    GetDialogItemAsControl(dialog, item, &c);
    return c;
  }
  DialogPtr dialog = nullptr;
};

TEST_F(DialogUtils, SetDNumOnStaticTextAndOnAButton) {
  SetDNum(dialog, 3, -1234);
  DialogItemRef ref = nullptr;
  GetDialogItem(dialog, 3, nullptr, &ref, nullptr);
  Str255 s;
  GetDialogItemText(ref, s);
  EXPECT_EQ(TextOf(s), "-1234") << "a static text's item text";
  SetDNum(dialog, 1, 77);
  GetControlTitle(Control(1), s);
  EXPECT_EQ(TextOf(s), "77") << "a button's title";
  // The items array is zero-based, so items[0] is item 1, the button.
  GetDialogItemText(&dialog->items[0], s);
  EXPECT_EQ(TextOf(s), "") << "the button's item text is untouched";
  EXPECT_EQ(GetDNum(dialog, 1), 77);
  EXPECT_EQ(GetDNum(dialog, 3), -1234);
  // The lowest 32-bit value has no positive counterpart in 32 bits, so a conversion that simply
  // negates the number first would fail here.
  SetDNum(dialog, 4, INT32_MIN);
  EXPECT_EQ(Text(4), "-2147483648");
}

TEST_F(DialogUtils, TextItemsByKind) {
  struct Case {
    int16_t item;
    bool itemText;  // the item text (text items) rather than a control title
  };
  // Items 6 and 7 are the disabled twins of 3 and 4: being disabled must not change where a text
  // is kept.
  const Case cases[] = {{3, true}, {4, true}, {6, true}, {7, true}, {1, false}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    SetDText(dialog, c.item, Counted("text of " + std::to_string(c.item)).data());
    // Reading back through GetDText alone would also pass if the setter and getter agreed on the
    // wrong place, so the storage itself is read below.
    EXPECT_EQ(Text(c.item), "text of " + std::to_string(c.item));
    Str255 s;
    if (c.itemText) {
      GetDialogItemText(&dialog->items[c.item - 1], s);
    } else {
      GetControlTitle(Control(c.item), s);
    }
    EXPECT_EQ(TextOf(s), "text of " + std::to_string(c.item));
  }
  SetControlText(dialog, 5, Counted("Second").data());
  EXPECT_EQ(Text(5), "Second");
  SetDText(dialog, 8, Counted("lost").data());  // a user item has neither
  EXPECT_EQ(Text(8), "");
  int16_t type = 0;
  GetDialogItem(dialog, 6, &type, nullptr, nullptr);
  EXPECT_TRUE(IsTextItemType(type));
  EXPECT_FALSE(IsTextItemType(ctrlItem));
  EXPECT_FALSE(IsTextItemType(userItem));
}

TEST_F(DialogUtils, RealsShownAndRead) {
  // Six significant digits are shown: 123.456 stays in plain form, while 12345 turns into a
  // mantissa with an exponent.
  SetDReal(dialog, 4, 123.456f);
  EXPECT_EQ(Text(4), "123.456");
  SetDReal(dialog, 1, 12345.0f);
  EXPECT_EQ(Text(1), "1.23450e+4");
  float v = 0.0f;
  // The value comes back both as the result and through the pointer, which may be null, as the
  // call for -2.5E-2 shows.
  EXPECT_EQ(GetDReal(dialog, 4, &v), 123.456f);
  EXPECT_EQ(v, 123.456f);
  SetDText(dialog, 4, Counted("-2.5E-2").data());
  EXPECT_FLOAT_EQ(GetDReal(dialog, 4, nullptr), -0.025f);
  SetDText(dialog, 7, Counted("12,5").data());  // an unknown character is passed over
  EXPECT_EQ(GetDReal(dialog, 7, &v), 125.0f);
}

TEST_F(DialogUtils, ControlValuesHighlightsAndButtons) {
  SetDGItem(dialog, 5, 1);
  EXPECT_EQ(GetControlValue(Control(5)), 1);
  SetRadioButton(dialog, 5, 0);
  EXPECT_EQ(GetControlValue(Control(5)), 0);
  // Any nonzero value has to turn the radio button on as exactly 1, so 9 is not stored as it
  // stands.
  SetRadioButton(dialog, 5, 9);
  EXPECT_EQ(GetControlValue(Control(5)), 1);
  // The argument is an on/off flag, not the highlight value: 0 gives 255, the toolbox's code for
  // an inactive control, and 1 gives 0, the normal state.
  HiliteDItem(dialog, 1, 0);
  EXPECT_EQ(Control(1)->hilite, 255);
  HiliteDItem(dialog, 1, 1);
  EXPECT_EQ(Control(1)->hilite, 0);
  OutlineButton(dialog, 1);
  EXPECT_EQ(dialog->defaultItem, 1);
  EXPECT_EQ(dialog->cancelItem, 2);
  Rect r;
  GetDRect(dialog, 4, &r);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 60);
  EXPECT_EQ(r.right, 100);
  SetDGItem(dialog, 3, 1);  // a static text has no control: nothing happens
}

TEST_F(DialogUtils, SetParamTextItemJoinsThreeTexts) {
  SetParamTextItem(dialog, 3, Counted("Radius ").data(), Counted("12").data(), Counted(" px").data());
  EXPECT_EQ(Text(3), "Radius 12 px");
  // A null part counts as empty text.
  SetParamTextItem(dialog, 1, Counted("Go").data(), nullptr, Counted("!").data());
  EXPECT_EQ(Text(1), "Go!");
  // 200 + 100 + 1 characters exceed the 255 a counted string can hold, so 55 of the b's fit and
  // the c is lost.
  const std::string a(200, 'a'), b(100, 'b');
  SetParamTextItem(dialog, 4, Counted(a).data(), Counted(b).data(), Counted("c").data());
  EXPECT_EQ(Text(4), a + std::string(55, 'b'));
}

TEST_F(DialogUtils, MessageDialogBreaksLinesAtCommercialAt) {
  // The counter runs on across tests, so only its growth is compared.
  const int32_t cursors = PlatformCursorResets();
  FakePStringDialog(Counted("first@second").data());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "first\rsecond");
  EXPECT_EQ(PlatformCursorResets(), cursors + 1);
  EXPECT_EQ(FrontWindow(), dialog) << "the message dialog was disposed";
  FakePStringDialog(Counted("@a@@").data());
  EXPECT_EQ(messages[1], "\ra\r\r");
  // One modal event is awaited: a scripted hit is used up.
  PlatformPostItemHit(1);
  FakePStringDialog(Counted("x").data());
  EXPECT_EQ(PlatformPendingEvents(), 0);
  // Without the template nothing is shown.
  std::filesystem::remove(resourceDir + "/DLOG_16000");
  FakePStringDialog(Counted("unseen").data());
  EXPECT_EQ(messages.size(), 3u);
}

TEST_F(DialogUtils, DiagnosticsJoinWithLineFeeds) {
  // A null or empty part still keeps its line feed, which gives the two in a row before d. The
  // commercial at becomes a carriage return, distinct from the line feeds that join the parts.
  EXPECT_EQ(PStringDiagnostic(Counted("a").data(), Counted("b@c").data(), nullptr, Counted("d").data()), noErr);
  EXPECT_EQ(CStringDiagnostic("one", nullptr, "three", ""), noErr);
  EXPECT_EQ(OSTypeDiagnostic(FourCC("8BIM"), FourCC("TEXT"), 0x41424344u, FourCC("long")), noErr);
  EXPECT_EQ(Diagnostic(1.0f, -2.5f, 12345.0f, 0.0f), noErr);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "a\nb\rc\n\nd");
  EXPECT_EQ(messages[1], "one\n\nthree\n");
  EXPECT_EQ(messages[2], "8BIM\nTEXT\nABCD\nlong");
  EXPECT_EQ(messages[3], "1.00000\n-2.50000\n1.23450e+4\n0.0");
  // Zero-terminated texts are cut to 254 characters each, and the whole to 255.
  const std::string longText(300, 'z');
  // The 254 characters and one line feed already make 255, so nothing of "tail" fits.
  CStringDiagnostic(longText.c_str(), "tail", nullptr, nullptr);
  EXPECT_EQ(messages[4], std::string(254, 'z') + "\n");
}

// The host's event procedure, as a filter record carries it.
int gHostEvents = 0;
// Counts update events only; anything else passed on by the dialog leaves the total alone.
int16_t HostProcessEvent(FilterRecord*, void* event) {
  gHostEvents += static_cast<EventRecord*>(event)->what == updateEvt;
  return 0;
}

TEST_F(DialogUtils, MoveableModalDialogs) {
  WriteTemplate(401, "bounds 0 0 100 200\nproc 1\n", "button 60 120 80 190 OK\nuser 0 0 10 10\n");
  DialogPtr moo = GetNewMooDialog(401, nullptr, nullptr);
  ASSERT_NE(moo, nullptr);
  EXPECT_EQ(moo->procID, movableDBoxProc);
  EXPECT_EQ(moo->hostSignature, FourCC("8BIM"));
  // Centred across, (1024 - 200) / 2 = 412, but with a third of the spare height above: (768 -
  // 100) / 3 = 222.
  EXPECT_EQ(moo->bounds.left, (1024 - 200) / 2);
  EXPECT_EQ(moo->bounds.top, (768 - 100) / 3);
  EXPECT_EQ(moo->bounds.right - moo->bounds.left, 200);

  FilterRecord record{};
  record.processEvent = HostProcessEvent;
  ImageInfo info{};
  info.filterRecord = &record;
  gHostEvents = 0;
  PlatformPostItemHit(2);
  int16_t hit = 0;
  MooModalDialog(&info, moo, &hit);
  EXPECT_EQ(hit, 2);
  EXPECT_EQ(gHostEvents, 1);
  record.processEvent = nullptr;
  // With no host procedure and no scripted hit left, the call must still return, and it reports
  // item 1.
  MooModalDialog(&info, moo, &hit);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(gHostEvents, 1);
  DisposeDialog(moo);

  // A version resource beginning with 0700 selects the plain modal window.
  ASSERT_TRUE(WriteFileBytes(resourceDir + "/vers_2", {0x07, 0x00, 0x80, 0x00}));
  moo = GetNewMooDialog(401, nullptr, nullptr);
  ASSERT_NE(moo, nullptr);
  EXPECT_EQ(moo->procID, dBoxProc);
  DisposeDialog(moo);
  // The second byte counts too: 07 01 brings back the movable window.
  ASSERT_TRUE(WriteFileBytes(resourceDir + "/vers_2", {0x07, 0x01}));
  moo = GetNewMooDialog(401, nullptr, nullptr);
  EXPECT_EQ(moo->procID, movableDBoxProc);
  DisposeDialog(moo);
  // No files were written for template 402, so the result is null.
  EXPECT_EQ(GetNewMooDialog(402, nullptr, nullptr), nullptr);
}

TEST(Rectangles, ScaleShrinkCopy) {
  Rect r = {10, 20, 30, 40};
  scaleRect(&r, 1, 2);
  EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}), (std::vector<int>{5, 10, 15, 20}));
  Rect big = {1000, -1000, 2000, 3000};
  // 3000 * 30 = 90000 does not fit in 16 bits, though the quotient 12857 does.
  scaleRect(&big, 30, 7);  // products beyond 16 bits
  EXPECT_EQ((std::vector<int>{big.top, big.left, big.bottom, big.right}), (std::vector<int>{4285, -4285, 8571, 12857}));
  Rect odd = {-7, 7, 9, 11};
  scaleRect(&odd, 1, 2);  // integer division toward zero
  EXPECT_EQ((std::vector<int>{odd.top, odd.left, odd.bottom, odd.right}), (std::vector<int>{-3, 3, 4, 5}));
  Rect same = {1, 2, 3, 4};
  // A zero denominator leaves the rectangle unchanged instead of dividing.
  scaleRect(&same, 5, 0);
  EXPECT_EQ((std::vector<int>{same.top, same.left, same.bottom, same.right}), (std::vector<int>{1, 2, 3, 4}));
  // The first amount is horizontal, the second vertical: from {5, 10, 15, 20}, left and right move
  // in by 2 to 12 and 18, top and bottom by 3 to 8 and 12.
  shrinkRect(&r, 2, 3);
  EXPECT_EQ((std::vector<int>{r.top, r.left, r.bottom, r.right}), (std::vector<int>{8, 12, 12, 18}));
  Rect c{};
  // The destination comes first.
  copyRect(&c, &r);
  EXPECT_EQ((std::vector<int>{c.top, c.left, c.bottom, c.right}), (std::vector<int>{8, 12, 12, 18}));
}

}  // namespace
