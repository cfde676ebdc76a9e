// Value and text entries of the HTML log: one to three integers or reals, free text, and
// labelled values with units. Each opens the log (html_index.cpp), escapes its texts and writes
// its pieces through the value writers; the pieces of an entry stop at the first failing write,
// whose code is returned.
#include "log/html_log.h"
#include "text/strings.h"
#include "text/value_writers.h"

namespace {

constexpr const char* kLineBreak = "<br>";
const unsigned char kComma[] = {2, ',', ' '};

// Writes the escaped counted text without tab or line end (nothing for null or empty).
OSErr WriteEscaped(int16_t ref, const unsigned char* text, bool lineEnd) {
  unsigned char escaped[256];
  _FixHTMLPString(text, escaped);
  return WriteStr(ref, escaped, false, lineEnd);
}

// The line break that ends every entry: "<br>" CR.
OSErr WriteBreak(int16_t ref) { return WriteCString(ref, kLineBreak, false, true); }

// The entry of n integers: a ", " b ", " c CR "<br>" CR.
OSErr LogVals(ImageInfo* info, const int32_t* v, int n) {
  OSErr err = _OpenAndAppendIndexHTML(info);
  if (err) return err;
  int16_t ref = HTMLlogfref;
  for (int i = 0; i < n && !err; ++i) {
    if (i > 0) err = WriteStr(ref, kComma, false, false);
    if (!err) err = WriteVal(ref, v[i], false, i == n - 1);
  }
  return err ? err : WriteBreak(ref);
}

// The entry of n reals, as LogVals.
OSErr LogReals(ImageInfo* info, const float* v, int n) {
  OSErr err = _OpenAndAppendIndexHTML(info);
  if (err) return err;
  int16_t ref = HTMLlogfref;
  for (int i = 0; i < n && !err; ++i) {
    if (i > 0) err = WriteStr(ref, kComma, false, false);
    if (!err) err = WriteReal(ref, v[i], false, i == n - 1);
  }
  return err ? err : WriteBreak(ref);
}

}  // namespace

OSErr LogVal(ImageInfo* info, int32_t a) {
  const int32_t v[] = {a};
  return LogVals(info, v, 1);
}

OSErr Log2Vals(ImageInfo* info, int32_t a, int32_t b) {
  const int32_t v[] = {a, b};
  return LogVals(info, v, 2);
}

OSErr Log3Vals(ImageInfo* info, int32_t a, int32_t b, int32_t c) {
  const int32_t v[] = {a, b, c};
  return LogVals(info, v, 3);
}

OSErr LogReal(ImageInfo* info, float a) {
  const float v[] = {a};
  return LogReals(info, v, 1);
}

OSErr Log2Reals(ImageInfo* info, float a, float b) {
  const float v[] = {a, b};
  return LogReals(info, v, 2);
}

OSErr Log3Reals(ImageInfo* info, float a, float b, float c) {
  const float v[] = {a, b, c};
  return LogReals(info, v, 3);
}

void LogCString(ImageInfo* info, const char* text) {
  if (_OpenAndAppendIndexHTML(info) != noErr) return;
  char escaped[256];
  _FixHTMLCString(text, escaped);
  if (WriteCString(HTMLlogfref, escaped, false, true) == noErr) WriteBreak(HTMLlogfref);
}

void LogText(ImageInfo* info, const unsigned char* text) {
  if (_OpenAndAppendIndexHTML(info) != noErr) return;
  if (WriteEscaped(HTMLlogfref, text, true) == noErr) WriteBreak(HTMLlogfref);
}

OSErr LogLabelVal(ImageInfo* info, const unsigned char* label, int32_t value,
                  const unsigned char* units) {
  OSErr err = _OpenAndAppendIndexHTML(info);
  if (err) return err;
  int16_t ref = HTMLlogfref;
  err = WriteEscaped(ref, label, false);
  if (!err) err = WriteVal(ref, value, false, true);
  if (!err) err = WriteEscaped(ref, units, true);
  return err ? err : WriteBreak(ref);
}

OSErr LogLabelReal(ImageInfo* info, const unsigned char* label, float value,
                   const unsigned char* units) {
  OSErr err = _OpenAndAppendIndexHTML(info);
  if (err) return err;
  int16_t ref = HTMLlogfref;
  err = WriteEscaped(ref, label, false);
  if (!err) err = WriteReal(ref, value, false, false);
  if (!err) err = WriteEscaped(ref, units, true);
  return err ? err : WriteBreak(ref);
}
