// Dialog utilities of the toolkit: reading and setting dialog items whatever their kind,
// moveable modal dialogs during which the host can update its windows, rectangle arithmetic, and
// the message dialog that diagnostics and errors are shown in.
//
// Text items are the edit and static texts, enabled or disabled (item types 16, 8, 144 and
// 136): their text is the item text. Any other item is treated as a control whose title carries
// its text (an item without a control, such as a user item, then has no text to read or set).
//
// The message dialog is template 16000 of the plug-in's resources: item 1 its OK button, item 2
// the text that receives the message.
#pragma once
#include <cstdint>

#include "platform/dialogs.h"
#include "platform/types.h"

struct ImageInfo;

constexpr int16_t kMessageDialogID = 16000;   // the message dialog's template
constexpr int16_t kMessageTextItem = 2;       // its item that shows the message
constexpr unsigned char kLineBreakMark = '@'; // becomes a line break in a message
constexpr OSType kHostSignature = FourCC("8BIM");

// A counted string made from a string literal at compile time: CountedLiteral("OK").s is
// {2, 'O', 'K', 0}.
template <unsigned N>
struct CountedLiteral {
  static_assert(N >= 1 && N - 1 <= 255, "a counted string holds at most 255 characters");
  unsigned char s[N];
  constexpr CountedLiteral(const char (&text)[N]) : s{} {
    s[0] = static_cast<unsigned char>(N - 1);
    for (unsigned i = 0; i + 1 < N; ++i) s[i + 1] = static_cast<unsigned char>(text[i]);
  }
};

// ---- dialog items ----------------------------------------------------------------------------
// True for the item types whose text is the item text (16, 8, 144, 136).
bool IsTextItemType(int16_t type);
// Makes `item` the default button and item 2 the cancel button.
void OutlineButton(DialogPtr dialog, int16_t item);
// Sets the control value of the item.
void SetDGItem(DialogPtr dialog, int16_t item, int16_t value);
// The item's text: item text for text items, control title otherwise (empty without a control).
void GetDText(DialogPtr dialog, int16_t item, Str255 text);
// Sets the item's text in the same way.
void SetDText(DialogPtr dialog, int16_t item, ConstStr255Param text);
// The same as SetDText.
void SetControlText(DialogPtr dialog, int16_t item, ConstStr255Param text);
// The item's rectangle.
void GetDRect(DialogPtr dialog, int16_t item, Rect* rect);
// Enables (nonzero: highlight 0) or dims (highlight 255) the item's control.
void HiliteDItem(DialogPtr dialog, int16_t item, int16_t on);
// Sets the control value to 1 (nonzero) or 0.
void SetRadioButton(DialogPtr dialog, int16_t item, int16_t on);
// Shows n in decimal, as item text or control title.
void SetDNum(DialogPtr dialog, int16_t item, int32_t n);
// The number read from the item's text or title (myStringToNum's rules).
int32_t GetDNum(DialogPtr dialog, int16_t item);
// Shows RealToString of the value, as item text or control title.
void SetDReal(DialogPtr dialog, int16_t item, float value);
// The real value of the item's text or title (myStringToFloat's rules), stored in *value when it
// is not null and also returned.
float GetDReal(DialogPtr dialog, int16_t item, float* value);

// ---- dialogs ---------------------------------------------------------------------------------
// Loads dialog template id as a moveable modal dialog (window definition 5; the plain modal one,
// 1, when the version resource "vers" 2 begins with the value 0700 in hexadecimal), centred, set
// up for the host "8BIM", and makes it. Null when the template or its items cannot be had.
DialogPtr GetNewMooDialog(int16_t id, void* storage, WindowPtr behind);
// One modal event cycle of the moveable modal dialog, handing the host's windows' events to the
// event procedure of info's filter record (when there is one) meanwhile.
void MooModalDialog(ImageInfo* info, DialogPtr dialog, int16_t* itemHit);
// Shows text in the message dialog: every "@" becomes a line break (carriage return); the arrow
// cursor is set, dialog 16000 is made in front of all windows, its item 2 receives the text,
// one modal event is awaited and the dialog is disposed. Nothing is shown when the template is
// missing.
void FakePStringDialog(const unsigned char* text);
// The four texts joined with a line feed (10) between them, shown by FakePStringDialog (cut at
// 255 characters). Null texts count as empty. Each returns 0.
OSErr PStringDiagnostic(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                        const unsigned char* d);
// The same for zero-terminated texts, each cut to 254 characters first.
OSErr CStringDiagnostic(const char* a, const char* b, const char* c, const char* d);
// The same for four-character codes (their four characters each).
OSErr OSTypeDiagnostic(OSType a, OSType b, OSType c, OSType d);
// The same for four reals (RealToString).
OSErr Diagnostic(float a, float b, float c, float d);

// ---- rectangles ------------------------------------------------------------------------------
// Each coordinate becomes coordinate * num / den (integer division, toward zero); a den of 0
// leaves the rectangle unchanged.
void scaleRect(Rect* rect, int16_t num, int16_t den);
// left + dx, top + dy, right - dx, bottom - dy.
void shrinkRect(Rect* rect, int16_t dx, int16_t dy);
void copyRect(Rect* dst, const Rect* src);
