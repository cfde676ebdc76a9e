// The dialog model: templates read from the resource files, dialogs as plain records with an
// item array and a 32-bit surface, a front-to-back window list, item drawing (text items with
// the font rasteriser, control items through their controls, user items through their
// procedures), the invalidated area, and the scripted event queue behind the modal cycle.
#include "platform/dialogs.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/controls.h"
#include "platform/memory.h"
#include "platform/resources.h"
#include "platform/text_encoding.h"

namespace {

// ---- the window list and the event queue ---------------------------------------------------
constexpr int kMaxWindows = 32;
// Entries 0 to gWindowCount - 1 are in use without gaps, so the last one is the front window.
// Hidden dialogs are listed too. The array holds pointers; the records belong to whoever made the
// dialogs, until DisposeDialog.
DialogPtr gWindows[kMaxWindows];  // back to front
int gWindowCount = 0;

enum ScriptedKind : int16_t { kHit, kClick, kTyping };
// One scripted step. The item is used by each kind, part and thumbValue by kClick, and text by
// kTyping; the posting functions leave the unused fields zero.
struct ScriptedEvent {
  ScriptedKind kind;
  int16_t item;
  int16_t part;
  int16_t thumbValue;
  Str255 text;
};
// A ring: the oldest event is at gQueueHead and the next free slot is gQueueCount places further
// on, modulo the size.
ScriptedEvent gQueue[kMaxScriptedEvents];
int gQueueHead = 0;
int gQueueCount = 0;

// The click that the control code asks for through PlatformPendingClick. The point is kept apart
// from the pending flag: it stays readable through GetMouse after the click has ended.
struct PendingClick {
  bool pending;
  Point where;
  int16_t part;
  int16_t thumbValue;
};
PendingClick gClick = {false, {0, 0}, 0, 0};

ModalObserverProc gObserver = nullptr;
void* gObserverContext = nullptr;
int32_t gCursorResets = 0;

constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kWhite = {0xFFFF, 0xFFFF, 0xFFFF};
constexpr RGBColor kFrameGrey = {0x7777, 0x7777, 0x7777};

// Copies the length byte and that many characters, at most 256 bytes, so a Str255 destination
// always has room. A null source gives an empty string.
void CopyPString(const unsigned char* src, unsigned char* dst) {
  if (!src) {
    dst[0] = 0;
    return;
  }
  std::memcpy(dst, src, size_t(src[0]) + 1);
}

// Strict comparisons: rectangles that merely share an edge do not meet. Columns 0 to 10 and 10 to
// 20 have no pixel in common.
bool Meets(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Turns a 1-based item number into its record, or null for a null dialog or a number out of range.
// The other item functions rely on this check instead of making their own.
DialogItem* ItemOf(DialogPtr d, int16_t item) {
  if (!d || item < 1 || item > d->itemCount) return nullptr;
  return &d->items[item - 1];
}

// ---- templates ---------------------------------------------------------------------------------

// The lines of a text resource (without line ends), or false when there is none.
bool ReadLines(OSType type, int16_t id, std::string* text, OSErr* err) {
  Handle h = GetResource(type, id);
  if (!h) {
    *err = ResError() ? ResError() : resNotFound;
    return false;
  }
  // The bytes must be copied before the resource is released, since the handle's memory is not
  // ours afterwards.
  text->assign(*h, size_t(GetHandleSize(h)));
  ReleaseResource(h);
  return true;
}

// Splits off the next blank-separated word of `line` from `pos`.
bool NextWord(const std::string& line, size_t* pos, std::string* word) {
  // On failure neither *pos nor *word changes. On success *pos stops at the blank after the word,
  // which ParseText later skips as its single separator.
  size_t p = *pos;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  if (p == line.size()) return false;
  size_t e = p;
  while (e < line.size() && line[e] != ' ' && line[e] != '\t') ++e;
  *word = line.substr(p, e - p);
  *pos = e;
  return true;
}

// Accepts a whole decimal word within the 16-bit range, so callers can narrow the value without
// loss. "12a" fails because strtol stops before the end, and a huge number fails because strtol
// saturates beyond the range.
bool ParseNumber(const std::string& word, int32_t* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (*end != 0 || v < -32768 || v > 32767) return false;
  *value = int32_t(v);
  return true;
}

// Reads top, left, bottom, right in that order. An empty rectangle such as 5 5 5 5 is accepted;
// one whose bottom or right lies before its top or left is refused.
bool ParseRect(const std::string& line, size_t* pos, Rect* r) {
  int32_t v[4];
  std::string w;
  for (int32_t& x : v)
    if (!NextWord(line, pos, &w) || !ParseNumber(w, &x)) return false;
  *r = Rect{int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(v[3])};
  return r->bottom >= r->top && r->right >= r->left;
}

// The text of a line from `pos` (after one blank), escapes undone, as a counted Mac OS Roman
// string.
bool ParseText(const std::string& line, size_t pos, unsigned char* out) {
  if (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  std::string utf8;
  for (size_t i = pos; i < line.size(); ++i) {
    // Pairs are consumed from left to right, so two backslashes followed by r give one backslash
    // and the letter r, not a carriage return. A backslash before any other character, or at the
    // end of the line, is kept as it is.
    if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'r' || line[i + 1] == '\\')) {
      utf8.push_back(line[i + 1] == 'r' ? '\r' : '\\');
      ++i;
    } else {
      utf8.push_back(line[i]);
    }
  }
  // The length byte comes first, hence out + 1 and the limit of 255. A negative result means the
  // text could not be converted and makes the line fail.
  const long n = UTF8ToMacRoman(utf8.c_str(), out + 1, 255);
  if (n < 0) return false;
  out[0] = uint8_t(n);
  return true;
}

// Calls each(line) for every statement of a text; false when one of them fails.
template <typename Each>
bool ForEachLine(const std::string& text, Each each) {
  size_t start = 0;
  // The bound is inclusive so that a last line without a line end is still read. After a final
  // line end this yields one more, empty, line, which is skipped below like other blank lines.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Files with CR LF line ends leave a carriage return here, which would otherwise become part
    // of the last word or text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '#' && !each(line)) return false;
    start = end + 1;
  }
  return true;
}

// Returns the item type code for a kind word, or -1 if it is not understood. "checkbox+disabled"
// has the suffix at position 8, and 8 + 9 is its whole length 17, so it gives 5 | 128 = 133.
int16_t KindOfName(const std::string& word) {
  struct Kind {
    const char* name;
    int16_t type;
  };
  static constexpr Kind kKinds[] = {
      {"user", userItem},   {"button", ctrlItem + btnCtrl}, {"checkbox", ctrlItem + chkCtrl},
      {"radio", ctrlItem + radCtrl}, {"control", ctrlItem + resCtrl}, {"static", statText},
      {"edit", editText},   {"icon", iconItem},             {"picture", picItem},
  };
  std::string name = word;
  int16_t flag = 0;
  const size_t plus = name.find("+disabled");
  if (plus != std::string::npos && plus + 9 == name.size()) {
    name.erase(plus);
    flag = itemDisable;
  }
  for (const Kind& k : kKinds)
    if (name == k.name) return int16_t(k.type | flag);
  int32_t code = 0;
  // The suffix is refused after a number: a numeric code carries the disabled flag itself, as 133
  // does.
  if (!flag && ParseNumber(name, &code) && code >= 0 && code <= 255) return int16_t(code);
  return -1;
}

// A line of the item list before the dialog exists. Plain data, because it is allocated zeroed by
// NewPtrClear and no constructor runs. The text becomes either the item's text or its control's
// title.
struct ParsedItem {
  int16_t type;
  Rect rect;
  Str255 text;
};

// Reads the item list; *items is a new block of *count records (null for none).
OSErr ReadItemList(int16_t id, ParsedItem** items, int16_t* count) {
  *items = nullptr;
  *count = 0;
  std::string text;
  OSErr err = noErr;
  if (!ReadLines(FourCC("DITL"), id, &text, &err)) return err;
  int32_t n = 0;
  // First pass: counts the statements to size the block. It stops at the 257th, so n ends at most
  // one above the limit and the test below can tell.
  ForEachLine(text, [&](const std::string&) { return ++n <= kMaxDialogItems; });
  if (n > kMaxDialogItems) return resNotFound;
  ParsedItem* list = nullptr;
  if (n > 0) {
    list = reinterpret_cast<ParsedItem*>(NewPtrClear(Size(n) * Size(sizeof(ParsedItem))));
    if (!list) return memFullErr;
  }
  int32_t i = 0;
  // Second pass: fills the records. ForEachLine skips the same lines in both passes, so i cannot
  // run past n. One bad line gives up the whole list.
  const bool ok = ForEachLine(text, [&](const std::string& line) {
    size_t pos = 0;
    std::string word;
    if (!NextWord(line, &pos, &word)) return false;
    ParsedItem& it = list[i++];
    it.type = KindOfName(word);
    return it.type >= 0 && ParseRect(line, &pos, &it.rect) && ParseText(line, pos, it.text);
  });
  if (!ok) {
    DisposePtr(reinterpret_cast<Ptr>(list));
    return resNotFound;
  }
  *items = list;
  *count = int16_t(n);
  return noErr;
}

// Control definition for an item type, ignoring the disabled flag. Type 7, a resource control, is
// made as a push button like type 4.
int16_t ControlProcOfType(int16_t type) {
  switch (type & ~itemDisable) {
    case ctrlItem + chkCtrl: return checkBoxProc;
    case ctrlItem + radCtrl: return radioButProc;
    default: return pushButProc;
  }
}

// True for codes 4 to 7 once the disabled flag is removed: 133 becomes 5 and counts as a control.
bool IsControlType(int16_t type) {
  const int16_t t = int16_t(type & ~itemDisable);
  return t >= ctrlItem && t <= ctrlItem + resCtrl;
}

// ---- drawing -------------------------------------------------------------------------------------

// Draws a text item: white, then its lines (broken at carriage returns) in the application font.
void DrawTextItem(DialogPtr d, DialogItem* it) {
  CGrafPtr saved;
  GDHandle device;
  GetGWorld(&saved, &device);
  CGrafPtr port = GetDialogPort(d);
  SetGWorld(port, nullptr);
  // The drawing below changes the colour, pen, clip and font of the dialog's own port. They are
  // put back at the end, so a user item's procedure does not inherit them.
  const GrafPort keep = *port;
  RGBForeColor(&kWhite);
  PaintRect(&it->rect);
  if ((it->type & ~itemDisable) == editText) {
    RGBForeColor(&kFrameGrey);
    PenNormal();
    FrameRect(&it->rect);
  }
  // Set after the background and frame are painted: long lines and lines below the rectangle are
  // cut off instead of running over neighbouring items.
  ClipRect(&it->rect);
  RGBForeColor(&kBlack);
  TextFont(applFont);
  TextSize(12);
  FontInfo fi;
  GetFontInfo(&fi);
  const int16_t inset = (it->type & ~itemDisable) == editText ? 3 : 0;
  int16_t baseline = int16_t(it->rect.top + inset + fi.ascent);
  int start = 1;
  // Runs one place past the last character, so the end of the text closes a line just as a
  // carriage return does. For "a\rb" (length 3) i = 2 draws one character from 1, and i = 4 draws
  // one from 3.
  for (int i = 1; i <= it->text[0] + 1; ++i) {
    if (i == it->text[0] + 1 || it->text[i] == '\r') {
      MoveTo(int16_t(it->rect.left + inset), baseline);
      DrawText(it->text, int16_t(start), int16_t(i - start));
      baseline = int16_t(baseline + fi.ascent + fi.descent + fi.leading);
      start = i + 1;
    }
  }
  port->fgColor = keep.fgColor;
  port->pen = keep.pen;
  port->clip = keep.clip;
  port->txFont = keep.txFont;
  port->txSize = keep.txSize;
  SetGWorld(saved, device);
}

// A control takes precedence over the type code. Hidden items, user items without a procedure, and
// icon and picture items draw nothing.
void DrawItem(DialogPtr d, int16_t item) {
  DialogItem* it = ItemOf(d, item);
  if (!it || it->hidden) return;
  const int16_t t = int16_t(it->type & ~itemDisable);
  if (it->control) {
    Draw1Control(it->control);
  } else if (t == statText || t == editText) {
    DrawTextItem(d, it);
  } else if (t == userItem && it->proc) {
    // The procedure draws into whatever port is current, so the dialog's is made current for the
    // call and the caller's is restored afterwards.
    CGrafPtr saved;
    GDHandle device;
    GetGWorld(&saved, &device);
    SetGWorld(GetDialogPort(d), nullptr);
    it->proc(d, item);
    SetGWorld(saved, device);
  }
}

// Draws the items and the controls without an item that meet `area`.
void DrawArea(DialogPtr d, const Rect& area) {
  // Each item that meets the area is redrawn in full, not clipped to it. Items go in number order,
  // so a later item covers an earlier one where they overlap.
  for (int16_t i = 1; i <= d->itemCount; ++i)
    if (Meets(d->items[i - 1].rect, area)) DrawItem(d, i);
  // Controls made directly with NewControl have no item and would be missed above. Those owned by
  // an item are passed over here, which avoids drawing them twice and keeps a hidden item's
  // control out.
  for (ControlRef c = d->controls; c; c = c->next) {
    bool ofItem = false;
    for (int16_t i = 0; i < d->itemCount && !ofItem; ++i) ofItem = d->items[i].control == c;
    if (!ofItem && c->visible && Meets(c->rect, area)) Draw1Control(c);
  }
}

// One modal cycle of dialog d.
void ModalCycle(DialogPtr d, ModalFilterProcPtr filter, int16_t* itemHit) {
  int16_t hit = 0;
  if (!d) {
    if (itemHit) *itemHit = 0;
    return;
  }
  // Updating comes first, so that the observer sees the results of earlier cycles already drawn.
  UpdateDialog(d);
  if (gObserver) gObserver(d, gObserverContext);
  EventRecord event = {nullEvent, 0, 0, {0, 0}, 0};
  if (gQueueCount > 0) {
    // The reference stays good after the slot is given up, because nothing in this block posts an
    // event that could reuse it.
    ScriptedEvent& e = gQueue[gQueueHead];
    gQueueHead = (gQueueHead + 1) % kMaxScriptedEvents;
    --gQueueCount;
    hit = e.item;
    Rect r = {0, 0, 0, 0};
    GetDialogItem(d, e.item, nullptr, nullptr, &r);
    // An item at {10, 20, 30, 60} is clicked at (20, 40), vertical first. An unknown item number
    // has an empty rectangle and gives (0, 0), yet its number is still returned as the hit.
    const Point centre = {int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2)};
    event.what = mouseDown;
    event.where = centre;
    gClick.where = centre;
    if (e.kind == kClick) {
      gClick.pending = true;
      gClick.part = e.part;
      gClick.thumbValue = e.thumbValue;
    } else if (e.kind == kTyping) {
      event.what = keyDown;
      if (DialogItem* it = ItemOf(d, e.item)) {
        // This invalidates the item, so the new text appears at the next update. The end 32767 is
        // cut to the text's length and the whole text is selected.
        SetDialogItemText(it, e.text);
        SelectDialogItemText(d, e.item, 0, 32767);
      }
    }
  } else {
    // With no scripted event the filter still runs, with a null event, and sees the default item
    // as the proposed hit.
    hit = d->defaultItem > 0 ? d->defaultItem : 1;
  }
  // The filter works on a copy: what it writes there counts only if it returns true.
  int16_t filtered = hit;
  if (filter && filter(d, &event, &filtered)) hit = filtered;
  if (itemHit) *itemHit = hit;
}

void Post(const ScriptedEvent& e) {
  // An event posted to a full queue is dropped without notice. PlatformPendingEvents shows how
  // many are waiting.
  if (gQueueCount == kMaxScriptedEvents) return;
  gQueue[(gQueueHead + gQueueCount) % kMaxScriptedEvents] = e;
  ++gQueueCount;
}

}  // namespace

// ---- templates and dialogs -------------------------------------------------------------------

OSErr GetDialogTemplate(int16_t id, DialogTemplate* t) {
  // Defaults are set first and each statement overwrites its own field, so statements may come in
  // any order and the last of a repeated key counts. Only bounds is required. After a failure the
  // template is all zero, never half read.
  if (!t) return paramErr;
  std::memset(t, 0, sizeof *t);
  std::string text;
  OSErr err = noErr;
  if (!ReadLines(FourCC("DLOG"), id, &text, &err)) return err;
  t->procID = dBoxProc;
  t->visible = true;
  t->itemsID = id;
  bool haveBounds = false;
  const bool ok = ForEachLine(text, [&](const std::string& line) {
    size_t pos = 0;
    std::string key, word;
    NextWord(line, &pos, &key);
    int32_t v = 0;
    // The assignment is also the result: a faulty bounds line fails the whole template at once,
    // even after a good one.
    if (key == "bounds") return haveBounds = ParseRect(line, &pos, &t->boundsRect);
    if (key == "title") return ParseText(line, pos, t->title);
    if (!NextWord(line, &pos, &word) || !ParseNumber(word, &v)) return false;
    if (key == "proc") t->procID = int16_t(v);
    else if (key == "visible") t->visible = v != 0;
    else if (key == "items") t->itemsID = int16_t(v);
    else return false;
    return true;
  });
  if (!ok || !haveBounds) {
    std::memset(t, 0, sizeof *t);
    return resNotFound;
  }
  return noErr;
}

// Everything is built before the dialog enters the window list, so a failure at any step can be
// undone without other code having seen it. Storage that is not null, or a full window list, is
// refused at the start.
DialogPtr NewDialogFromTemplate(const DialogTemplate* t, void* storage, WindowPtr) {
  if (!t || storage || gWindowCount == kMaxWindows) return nullptr;
  ParsedItem* parsed = nullptr;
  int16_t count = 0;
  if (ReadItemList(t->itemsID, &parsed, &count) != noErr) return nullptr;
  DialogPtr d = reinterpret_cast<DialogPtr>(NewPtrClear(sizeof(DialogRecord)));
  const int16_t w = int16_t(t->boundsRect.right - t->boundsRect.left);
  const int16_t h = int16_t(t->boundsRect.bottom - t->boundsRect.top);
  // A surface needs at least one pixel each way, so an empty bounds rectangle gets a 1 by 1 port
  // while d->bounds keeps the empty one.
  bool ok = d && PlatformInitPort(&d->port, w > 0 ? w : 1, h > 0 ? h : 1, 32, false) == noErr;
  if (ok && count > 0) {
    d->items = reinterpret_cast<DialogItem*>(NewPtrClear(Size(count) * Size(sizeof(DialogItem))));
    ok = d->items != nullptr;
  }
  if (ok) {
    d->bounds = t->boundsRect;
    d->procID = t->procID;
    CopyPString(t->title, d->title);
    d->visible = t->visible;
    d->refCon = t->refCon;
    d->hostSignature = t->hostSignature;
    d->itemCount = count;
    for (int16_t i = 0; i < count && ok; ++i) {
      DialogItem& it = d->items[i];
      it.owner = d;
      it.type = parsed[i].type;
      it.rect = parsed[i].rect;
      if (IsControlType(it.type)) {
        // Made invisible, because NewControl draws a visible control at once. The flags are then
        // set directly, and the first drawing is left to DrawDialog below.
        it.control = NewControl(d, &it.rect, parsed[i].text, false, 0, 0, 1,
                                ControlProcOfType(it.type), 0);
        ok = it.control != nullptr;
        if (ok && (it.type & itemDisable)) it.control->hilite = 255;
        if (ok) it.control->visible = true;
      } else {
        CopyPString(parsed[i].text, it.text);
      }
    }
  }
  DisposePtr(reinterpret_cast<Ptr>(parsed));
  if (!ok) {
    // The record was allocated zeroed, so after an early failure its control list and item pointer
    // are null. The record goes last, since the port lies inside it.
    if (d) {
      while (d->controls) DisposeControl(d->controls);
      DisposePtr(reinterpret_cast<Ptr>(d->items));
      PlatformReleasePort(&d->port);
      DisposePtr(reinterpret_cast<Ptr>(d));
    }
    return nullptr;
  }
  gWindows[gWindowCount++] = d;
  if (d->visible) DrawDialog(d);
  return d;
}

DialogPtr GetNewDialog(int16_t id, void* storage, WindowPtr behind) {
  DialogTemplate t;
  if (GetDialogTemplate(id, &t) != noErr) return nullptr;
  return NewDialogFromTemplate(&t, storage, behind);
}

// Closes the gap in the window list so the order of the others is kept, and the dialog before it
// comes to the front if this was the front one. The control loop ends because DisposeControl takes
// each control off d->controls.
void DisposeDialog(DialogPtr d) {
  if (!d) return;
  for (int i = 0; i < gWindowCount; ++i)
    if (gWindows[i] == d) {
      for (int j = i + 1; j < gWindowCount; ++j) gWindows[j - 1] = gWindows[j];
      --gWindowCount;
      break;
    }
  while (d->controls) DisposeControl(d->controls);
  DisposePtr(reinterpret_cast<Ptr>(d->items));
  PlatformReleasePort(&d->port);
  DisposePtr(reinterpret_cast<Ptr>(d));
}

CGrafPtr GetDialogPort(DialogPtr d) { return d ? &d->port : nullptr; }

WindowPtr FrontWindow() { return gWindowCount > 0 ? gWindows[gWindowCount - 1] : nullptr; }

// Size is kept and only the position changes. A window 400 wide and 300 high gets left (1024 -
// 400) / 2 = 312 and top (768 - 300) / 3 = 156. It must run before the dialog is made, which
// copies the bounds.
void CenterDialog(DialogTemplate* t) {
  if (!t) return;
  const int16_t w = int16_t(t->boundsRect.right - t->boundsRect.left);
  const int16_t h = int16_t(t->boundsRect.bottom - t->boundsRect.top);
  const int16_t left = int16_t((kPlatformScreen.right - kPlatformScreen.left - w) / 2);
  const int16_t top = int16_t((kPlatformScreen.bottom - kPlatformScreen.top - h) / 3);
  t->boundsRect = Rect{top, left, int16_t(top + h), int16_t(left + w)};
}

void SetUpMoveableModal(DialogTemplate* t, OSType hostSignature) {
  if (t) t->hostSignature = hostSignature;
}

// ---- items -----------------------------------------------------------------------------------

int16_t CountDITL(DialogPtr d) { return d ? d->itemCount : 0; }

void GetDialogItem(DialogPtr d, int16_t item, int16_t* type, DialogItemRef* ref, Rect* box) {
  DialogItem* it = ItemOf(d, item);
  if (type) *type = it ? it->type : 0;
  if (ref) *ref = it;
  if (box) *box = it ? it->rect : Rect{0, 0, 0, 0};
}

// The result tells whether there is a control, so a valid item of another kind fails just like a
// number out of range.
OSErr GetDialogItemAsControl(DialogPtr d, int16_t item, ControlRef* control) {
  DialogItem* it = ItemOf(d, item);
  if (control) *control = it ? it->control : nullptr;
  return it && it->control ? noErr : paramErr;
}

void GetDialogItemText(DialogItemRef ref, Str255 text) {
  if (!text) return;
  CopyPString(ref ? ref->text : nullptr, text);
}

// Changes the item's own text, not the title of its control, which the control holds itself.
// Nothing is drawn until the next update.
void SetDialogItemText(DialogItemRef ref, ConstStr255Param text) {
  if (!ref) return;
  CopyPString(text, ref->text);
  InvalWindowRect(ref->owner, &ref->rect);
}

// Any item without a control can become a user item. Control items are left alone, as DrawItem
// would draw the control and never reach the procedure.
void SetDialogItemProc(DialogPtr d, int16_t item, UserItemProcPtr proc) {
  DialogItem* it = ItemOf(d, item);
  if (!it || it->control) return;
  it->type = int16_t(userItem | (it->type & itemDisable));
  it->proc = proc;
}

// Erases at once, unlike ShowDialogItem, which waits for an update. The port's background colour
// is set to white for the erasing and then restored.
void HideDialogItem(DialogPtr d, int16_t item) {
  DialogItem* it = ItemOf(d, item);
  if (!it || it->hidden) return;
  it->hidden = true;
  if (it->control) HideControl(it->control);
  CGrafPtr saved;
  GDHandle device;
  GetGWorld(&saved, &device);
  SetGWorld(GetDialogPort(d), nullptr);
  const RGBColor bg = d->port.bgColor;
  RGBBackColor(&kWhite);
  EraseRect(&it->rect);
  RGBBackColor(&bg);
  SetGWorld(saved, device);
}

void ShowDialogItem(DialogPtr d, int16_t item) {
  DialogItem* it = ItemOf(d, item);
  if (!it || !it->hidden) return;
  it->hidden = false;
  if (it->control) ShowControl(it->control);
  InvalWindowRect(d, &it->rect);
}

// Keeps 0 <= selStart <= selEnd <= length. For a text of 5 characters, 2 and 1 give the empty
// selection 2 to 2, and 0 and 32767 give 0 to 5.
void SelectDialogItemText(DialogPtr d, int16_t item, int16_t start, int16_t end) {
  DialogItem* it = ItemOf(d, item);
  if (!it) return;
  const int16_t len = it->text[0];
  it->selStart = start < 0 ? 0 : (start > len ? len : start);
  it->selEnd = end < it->selStart ? it->selStart : (end > len ? len : end);
}

void SetDialogDefaultItem(DialogPtr d, int16_t item) {
  if (d) d->defaultItem = item;
}

void SetDialogCancelItem(DialogPtr d, int16_t item) {
  if (d) d->cancelItem = item;
}

// ---- drawing and updates ---------------------------------------------------------------------

void InvalWindowRect(WindowPtr w, const Rect* r) {
  if (!w || !r || r->right <= r->left || r->bottom <= r->top) return;
  if (!w->updatePending) {
    w->updateRect = *r;
    w->updatePending = true;
    return;
  }
  Rect& u = w->updateRect;
  if (r->top < u.top) u.top = r->top;
  if (r->left < u.left) u.left = r->left;
  if (r->bottom > u.bottom) u.bottom = r->bottom;
  if (r->right > u.right) u.right = r->right;
}

// Draws regardless of the invalidated area and leaves it pending, so a later UpdateDialog may draw
// some items again.
void DrawDialog(DialogPtr d) {
  if (!d) return;
  DrawArea(d, d->port.portRect);
}

void UpdateDialog(DialogPtr d) {
  if (!d || !d->updatePending) return;
  const Rect area = d->updateRect;
  // Cleared before drawing, with the area copied first: whatever a user item's procedure
  // invalidates meanwhile starts a new area and is kept for the next update.
  d->updatePending = false;
  DrawArea(d, area);
}

// ---- events ----------------------------------------------------------------------------------

void ModalDialog(ModalFilterProcPtr filter, int16_t* itemHit) { ModalCycle(FrontWindow(), filter, itemHit); }

// The host's event is sent on each call, before the dialog's own cycle, and even if the dialog is
// null.
void MoveableModalDialog(DialogPtr d, HostEventProcPtr hostEvent, void* hostContext,
                         ModalFilterProcPtr filter, int16_t* itemHit) {
  if (hostEvent) {
    EventRecord update = {updateEvt, 0, 0, {0, 0}, 0};
    hostEvent(hostContext, &update);
  }
  ModalCycle(d, filter, itemHit);
}

void GetMouse(Point* where) {
  if (where) *where = gClick.where;
}

void InitCursor() { ++gCursorResets; }

void PlatformPostItemHit(int16_t item) {
  ScriptedEvent e{};
  e.kind = kHit;
  e.item = item;
  Post(e);
}

void PlatformPostControlClick(int16_t item, int16_t part, int16_t thumbValue) {
  ScriptedEvent e{};
  e.kind = kClick;
  e.item = item;
  e.part = part;
  e.thumbValue = thumbValue;
  Post(e);
}

void PlatformPostTyping(int16_t item, ConstStr255Param text) {
  ScriptedEvent e{};
  e.kind = kTyping;
  e.item = item;
  CopyPString(text, e.text);
  Post(e);
}

int32_t PlatformPendingEvents() { return gQueueCount; }

// Forgets the click's point as well, whereas PlatformClearPendingClick ends the click and keeps
// the point for GetMouse.
void PlatformFlushEvents() {
  gQueueHead = 0;
  gQueueCount = 0;
  gClick = PendingClick{false, {0, 0}, 0, 0};
}

void PlatformSetModalObserver(ModalObserverProc observer, void* context) {
  gObserver = observer;
  gObserverContext = context;
}

int32_t PlatformCursorResets() { return gCursorResets; }

// Only looks: the click stays pending until it is cleared. Without one the outputs are left
// untouched, so callers must test the result first.
bool PlatformPendingClick(Point* where, int16_t* part, int16_t* thumbValue) {
  if (!gClick.pending) return false;
  if (where) *where = gClick.where;
  if (part) *part = gClick.part;
  if (thumbValue) *thumbValue = gClick.thumbValue;
  return true;
}

void PlatformClearPendingClick() { gClick.pending = false; }
