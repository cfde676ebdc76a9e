// Value writers over the platform's FSWrite. The tab and the line end are single one-byte writes
// of their own, so a file's bytes are exactly the pieces asked for; a failed write ends the
// writer with the platform's code. Integers are written by our own decimal conversion, reals by
// RealToString.
#include "text/value_writers.h"

#include <cstring>

#include "platform/files.h"
#include "text/real_format.h"

namespace {

constexpr char kUnits[kUnitCount][3] = {"px", "\xB5m", "mm", "cm", "m ", "km",
                                        "in", "ft", "mi", "th", "nm"};

// Writes n bytes (nothing for n <= 0).
OSErr WriteBytes(int16_t fileRef, const void* bytes, int32_t n) {
  if (n <= 0) return noErr;
  int32_t count = n;
  return FSWrite(fileRef, &count, bytes);
}

// The tab and line end a writer was asked for, each a one-byte write.
OSErr WriteEnds(int16_t fileRef, bool tab, bool lineEnd) {
  OSErr err = noErr;
  if (tab) err = WriteBytes(fileRef, &kTab, 1);
  if (!err && lineEnd) err = WriteBytes(fileRef, &kLineEnd, 1);
  return err;
}

// Digits are decoded without validation, as the image entries' TIFF writer has always done:
// '0'..'9' give 0..9, other characters below 'a' their code minus 55 ('A'..'F' give 10..15),
// the rest their code minus 87 ('a'..'f' give 10..15).
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c < 'a') return c - 55;
  return c - 87;
}

}  // namespace

const char* UnitAbbreviation(int16_t index) {
  if (index < 0 || index >= kUnitCount) return nullptr;
  return kUnits[index];
}

OSErr WriteStr(int16_t fileRef, const unsigned char* s, bool tab, bool lineEnd) {
  OSErr err = s ? WriteBytes(fileRef, s + 1, s[0]) : noErr;
  if (err) return err;
  return WriteEnds(fileRef, tab, lineEnd);
}

OSErr WriteCString(int16_t fileRef, const char* text, bool tab, bool lineEnd) {
  OSErr err = text ? WriteBytes(fileRef, text, int32_t(std::strlen(text))) : noErr;
  if (err) return err;
  return WriteEnds(fileRef, tab, lineEnd);
}

OSErr WriteVal(int16_t fileRef, int32_t value, bool tab, bool lineEnd) {
  unsigned char s[16];
  char digits[12];
  int k = 0;
  // The magnitude in 64 bits, so the most negative value has one too.
  int64_t v = value < 0 ? -int64_t(value) : int64_t(value);
  do {
    digits[k++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  int n = 0;
  if (value < 0) s[++n] = '-';
  while (k > 0) s[++n] = static_cast<unsigned char>(digits[--k]);
  s[0] = static_cast<unsigned char>(n);
  return WriteStr(fileRef, s, tab, lineEnd);
}

OSErr WriteReal(int16_t fileRef, float value, bool tab, bool lineEnd) {
  unsigned char s[256];
  RealToString(value, s);
  return WriteStr(fileRef, s, tab, lineEnd);
}

OSErr WriteStrUnits(int16_t fileRef, const unsigned char* s, bool tab, bool lineEnd,
                    int16_t unitIndex, int16_t power) {
  OSErr err = WriteStr(fileRef, s, false, false);
  if (err) return err;
  const char* unit = UnitAbbreviation(unitIndex);
  if (unit && (power == 1 || power == 2)) {
    unsigned char suffix[8] = {0, '(', static_cast<unsigned char>(unit[0]),
                               static_cast<unsigned char>(unit[1])};
    int n = 3;
    if (power == 2) {
      suffix[++n] = '^';
      suffix[++n] = '2';
    }
    suffix[++n] = ')';
    suffix[0] = static_cast<unsigned char>(n);
    err = WriteStr(fileRef, suffix, false, false);
    if (err) return err;
  }
  return WriteEnds(fileRef, tab, lineEnd);
}

OSErr _WriteShort(int16_t fileRef, int16_t value) {
  uint16_t u = static_cast<uint16_t>(value);
  unsigned char b[2] = {static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  int32_t count = 2;
  return FSWrite(fileRef, &count, b);
}

OSErr _WriteLong(int16_t fileRef, int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  int32_t count = 4;
  return FSWrite(fileRef, &count, b);
}

void _WriteHexPString(int16_t fileRef, const unsigned char* s) {
  if (!s) return;
  unsigned char bytes[128];
  int n = s[0] / 2;
  for (int i = 0; i < n; ++i)
    bytes[i] = static_cast<unsigned char>(HexValue(s[1 + 2 * i]) * 16 + HexValue(s[2 + 2 * i]));
  WriteBytes(fileRef, bytes, n);
}
