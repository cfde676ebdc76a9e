// The settings dump, written piece by piece through the value writers (WriteVal, WriteStr,
// WriteReal). A STRING setting's text is cut to 255 characters in a counted buffer of its own,
// so no allocation is needed and the block's string is never changed.
#include "settings/settings_dump.h"

#include <cstring>

#include "text/strings.h"
#include "text/value_writers.h"

namespace {

// A counted string of a literal.
struct Literal {
  unsigned char s[256];
  explicit Literal(const char* text) {
    size_t n = std::strlen(text);
    s[0] = static_cast<unsigned char>(n);
    std::memcpy(s + 1, text, n);
  }
};

OSErr Put(int16_t ref, const char* text, bool tab = false, bool lineEnd = false) {
  return WriteStr(ref, Literal(text).s, tab, lineEnd);
}

OSErr PutCode(int16_t ref, OSType code, bool tab) {
  unsigned char s[256];
  OSTypeToString(code, s);
  return WriteStr(ref, s, tab, false);
}

// "Min = " min TAB "Max = " max TAB "Value = " value CR, as integers or as reals.
OSErr PutRange(int16_t ref, const SPSetting* e, bool reals) {
  Put(ref, "Min = ");
  reals ? WriteReal(ref, e->min.f, true, false) : WriteVal(ref, e->min.l, true, false);
  Put(ref, "Max = ");
  reals ? WriteReal(ref, e->max.f, true, false) : WriteVal(ref, e->max.l, true, false);
  Put(ref, "Value = ");
  return reals ? WriteReal(ref, e->value.f, false, true) : WriteVal(ref, e->value.l, false, true);
}

}  // namespace

OSErr _WriteSPInputParam(SPBlock* block, int32_t index, int16_t fileRef) {
  const SPSetting* e = SPInputEntry(block, index);
  OSType type = e->type;
  WriteVal(fileRef, index, false, false);
  Put(fileRef, ": ");
  switch (type) {
    case kSPTypeLong:
      Put(fileRef, "Type = LONG", true);
      Put(fileRef, "Key = ");
      PutCode(fileRef, e->key, true);
      return PutRange(fileRef, e, false);
    case kSPTypeBoolean:
      Put(fileRef, "Type = BOOLEAN", true);
      Put(fileRef, "Key = ");
      PutCode(fileRef, e->key, true);
      return Put(fileRef, e->value.l != 0 ? "Value = TRUE" : "Value = FALSE", false, true);
    case kSPTypeFloat:
      Put(fileRef, "Type = FLOAT", true);
      Put(fileRef, "Key = ");
      PutCode(fileRef, e->key, true);
      return PutRange(fileRef, e, true);
    case kSPTypeString: {
      Put(fileRef, "Type = STRING", true);
      Put(fileRef, "Key = ");
      PutCode(fileRef, e->key, true);
      Put(fileRef, "Value = ");
      if (!e->value.s) return Put(fileRef, "NULL", false, true);
      unsigned char text[256];
      size_t n = strnlen(e->value.s, kMaxPStringLength);
      text[0] = static_cast<unsigned char>(n);
      std::memcpy(text + 1, e->value.s, n);
      return WriteStr(fileRef, text, false, true);
    }
    default:
      Put(fileRef, "Type = RADIO/");
      PutCode(fileRef, type, true);
      Put(fileRef, "Key = ");
      PutCode(fileRef, e->key, true);
      return PutRange(fileRef, e, false);
  }
}

OSErr _WriteSPOutputParam(SPBlock* block, int32_t index, int16_t fileRef) {
  return _WriteSPInputParam(block, CountSPInputs(block) + index, fileRef);
}
