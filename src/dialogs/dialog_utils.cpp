// Dialog item routines, moveable modal dialogs, the message dialog and its diagnostics, and the
// rectangle helpers. Relies on the platform's dialog model (items, controls, templates, the
// modal cycle), its resources (the version resource), the string and number text of the text
// subsystem, and the host's event procedure in the filter record.
#include "dialogs/dialog_utils.h"

#include <cstring>

#include "entry/image_info.h"
#include "host/filter_record.h"
#include "platform/controls.h"
#include "platform/memory.h"
#include "platform/num_text.h"
#include "platform/resources.h"
#include "text/number_parsing.h"
#include "text/real_format.h"
#include "text/strings.h"

namespace {

// Matched for equality against the first two bytes of the resource, so a resource starting 07 01
// keeps the movable window.
constexpr uint16_t kPlainModalSystem = 0x0700;  // "vers" 2 starting with this: plain modal
constexpr int kDiagnosticCStringMax = 254;

// The control of an item that is not a text item, or null.
ControlRef ControlOf(DialogPtr dialog, int16_t item) {
  // Starts as null because the lookup's result code is ignored; an item without a control then
  // leaves null for the caller.
  ControlRef c = nullptr;
  GetDialogItemAsControl(dialog, item, &c);
  return c;
}

// Hands an event of the host's windows to the host's event procedure.
void HostEvent(void* context, EventRecord* event) {
  // The context is the record that MooModalDialog passes along with this procedure; the cast holds
  // only while the two stay paired.
  FilterRecord* record = static_cast<FilterRecord*>(context);
  if (record && record->processEvent) record->processEvent(record, event);
}

// a LF b LF c LF d, cut at 255 characters.
void JoinLines(const unsigned char* const parts[4], Str255 out) {
  // A counted string: length 1, then the line feed.
  static const unsigned char kLF[] = {1, 10};
  out[0] = 0;
  // Separators are added even around empty parts, so "x" and three empty strings give "x" plus
  // three line feeds, length 4. The output is also the first operand of each append, which is why
  // its length is cleared beforehand.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) ConcatPStrings(out, kLF, out);
    ConcatPStrings(out, parts[i], out);
  }
}

// A counted string of at most `max` characters of a zero-terminated text (null gives "").
void CutToPString(const char* text, int max, Str255 out) {
  // The limit is tested before the character is read, so a text without a terminator is not read
  // past `max`. `max` must not exceed 255, since the count has to fit the length byte.
  int n = 0;
  if (text)
    while (n < max && text[n]) ++n;
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, text, size_t(n));
}

}  // namespace

// ---- dialog items ----------------------------------------------------------------------------

bool IsTextItemType(int16_t type) {
  return type == editText || type == statText || type == (editText | itemDisable) ||
         type == (statText | itemDisable);
}

// Also makes item 2 the cancel item, so a dialog passed here must keep its cancel button at that
// number.
void OutlineButton(DialogPtr dialog, int16_t item) {
  SetDialogDefaultItem(dialog, item);
  SetDialogCancelItem(dialog, 2);
}

// The value goes to the control unchanged, unlike SetRadioButton, which reduces it to 0 or 1.
void SetDGItem(DialogPtr dialog, int16_t item, int16_t value) { SetControlValue(ControlOf(dialog, item), value); }

void GetDText(DialogPtr dialog, int16_t item, Str255 text) {
  if (!text) return;
  int16_t type = 0;
  DialogItemRef ref = nullptr;
  GetDialogItem(dialog, item, &type, &ref, nullptr);
  // Text items hold their text in the item itself; for other types the text is the title of the
  // item's control.
  if (IsTextItemType(type)) {
    GetDialogItemText(ref, text);
  } else {
    GetControlTitle(ControlOf(dialog, item), text);
  }
}

void SetDText(DialogPtr dialog, int16_t item, ConstStr255Param text) {
  int16_t type = 0;
  DialogItemRef ref = nullptr;
  GetDialogItem(dialog, item, &type, &ref, nullptr);
  if (IsTextItemType(type)) {
    SetDialogItemText(ref, text);
  } else {
    SetControlTitle(ControlOf(dialog, item), text);
  }
}

void SetControlText(DialogPtr dialog, int16_t item, ConstStr255Param text) { SetDText(dialog, item, text); }

void GetDRect(DialogPtr dialog, int16_t item, Rect* rect) { GetDialogItem(dialog, item, nullptr, nullptr, rect); }

void HiliteDItem(DialogPtr dialog, int16_t item, int16_t on) {
  // Highlight 0 makes the control active and 255 makes it inactive.
  HiliteControl(ControlOf(dialog, item), on ? 0 : 255);
}

// Sets this one button only; the caller has to turn off the others of its group.
void SetRadioButton(DialogPtr dialog, int16_t item, int16_t on) {
  SetControlValue(ControlOf(dialog, item), on ? 1 : 0);
}

void SetDNum(DialogPtr dialog, int16_t item, int32_t n) {
  Str255 s;
  NumToString(n, s);
  SetDText(dialog, item, s);
}

// Reads through GetDText, so the number can come from a control's title as well as from a text
// item.
int32_t GetDNum(DialogPtr dialog, int16_t item) {
  Str255 s;
  GetDText(dialog, item, s);
  return myStringToNum(s, nullptr);
}

void SetDReal(DialogPtr dialog, int16_t item, float value) {
  Str255 s;
  RealToString(value, s);
  SetDText(dialog, item, s);
}

float GetDReal(DialogPtr dialog, int16_t item, float* value) {
  Str255 s;
  GetDText(dialog, item, s);
  return myStringToFloat(s, value);
}

// ---- dialogs ---------------------------------------------------------------------------------

DialogPtr GetNewMooDialog(int16_t id, void* storage, WindowPtr behind) {
  DialogTemplate t;
  if (GetDialogTemplate(id, &t) != noErr) return nullptr;
  // The window kind and position are settled in the template, before the dialog is created from
  // it.
  t.procID = movableDBoxProc;
  if (Handle vers = GetResource(FourCC("vers"), 2)) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(*vers);
    // The size is tested before the bytes are read. They are joined high byte first, so 07 00
    // gives 0x0700 whatever the machine's byte order.
    if (GetHandleSize(vers) >= 2 && ((uint16_t(b[0]) << 8) | b[1]) == kPlainModalSystem) t.procID = dBoxProc;
    ReleaseResource(vers);
  }
  CenterDialog(&t);
  SetUpMoveableModal(&t, kHostSignature);
  return NewDialogFromTemplate(&t, storage, behind);
}

void MooModalDialog(ImageInfo* info, DialogPtr dialog, int16_t* itemHit) {
  FilterRecord* record = info ? info->filterRecord : nullptr;
  const bool hostHandles = record && record->processEvent;
  // Without a host event procedure no handler is passed at all. The record travels as the context
  // that HostEvent casts back.
  MoveableModalDialog(dialog, hostHandles ? HostEvent : nullptr, record, nullptr, itemHit);
}

void FakePStringDialog(const unsigned char* text) {
  Str255 message;
  // Works on a copy, because the replacement below writes into the string and the caller's text is
  // const.
  DuplicatePString(text, message);
  // Characters start at index 1, after the length byte. The int counter can pass 255, so a
  // full-length string still ends the loop.
  for (int i = 1; i <= message[0]; ++i)
    if (message[i] == kLineBreakMark) message[i] = '\r';
  InitCursor();
  DialogPtr dialog = GetNewDialog(kMessageDialogID, nullptr, nullptr);  // new dialogs come in front
  if (!dialog) return;
  SetDText(dialog, kMessageTextItem, message);
  int16_t item = 0;
  // One call is enough: the first item hit ends the dialog, and which item it was is not used.
  ModalDialog(nullptr, &item);
  DisposeDialog(dialog);
}

OSErr PStringDiagnostic(const unsigned char* a, const unsigned char* b, const unsigned char* c,
                        const unsigned char* d) {
  const unsigned char* parts[4] = {a, b, c, d};
  Str255 joined;
  JoinLines(parts, joined);
  FakePStringDialog(joined);
  return noErr;
}

OSErr CStringDiagnostic(const char* a, const char* b, const char* c, const char* d) {
  Str255 s[4];
  const char* texts[4] = {a, b, c, d};
  // A null argument becomes an empty line, so callers may pass fewer than four texts.
  for (int i = 0; i < 4; ++i) CutToPString(texts[i], kDiagnosticCStringMax, s[i]);
  return PStringDiagnostic(s[0], s[1], s[2], s[3]);
}

OSErr OSTypeDiagnostic(OSType a, OSType b, OSType c, OSType d) {
  Str255 s[4];
  const OSType codes[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) OSTypeToString(codes[i], s[i]);
  return PStringDiagnostic(s[0], s[1], s[2], s[3]);
}

OSErr Diagnostic(float a, float b, float c, float d) {
  Str255 s[4];
  const float values[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) RealToString(values[i], s[i]);
  return PStringDiagnostic(s[0], s[1], s[2], s[3]);
}

// ---- rectangles ------------------------------------------------------------------------------

void scaleRect(Rect* rect, int16_t num, int16_t den) {
  // A zero denominator leaves the rectangle as it was.
  if (!rect || den == 0) return;
  // The product is formed in 32 bits before dividing: 300 * 200 / 100 passes through 60000, too
  // large for 16 bits, and gives 600. Division truncates toward zero, so 301 halves to 150 and
  // -301 to -150. The quotient itself must fit 16 bits. Since all four edges are scaled, the
  // rectangle's position changes along with its size.
  rect->top = int16_t(int32_t(rect->top) * num / den);
  rect->left = int16_t(int32_t(rect->left) * num / den);
  rect->bottom = int16_t(int32_t(rect->bottom) * num / den);
  rect->right = int16_t(int32_t(rect->right) * num / den);
}

// Each side moves inward, so the width drops by twice dx: edges 10 and 110 with dx 5 become 15 and
// 105, width 90. Negative amounts enlarge the rectangle. Nothing stops opposite edges from
// crossing when the amounts are too large.
void shrinkRect(Rect* rect, int16_t dx, int16_t dy) {
  if (!rect) return;
  rect->left = int16_t(rect->left + dx);
  rect->top = int16_t(rect->top + dy);
  rect->right = int16_t(rect->right - dx);
  rect->bottom = int16_t(rect->bottom - dy);
}

void copyRect(Rect* dst, const Rect* src) {
  if (dst && src) *dst = *src;
}
