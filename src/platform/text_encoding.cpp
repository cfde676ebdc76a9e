// Mac OS Roman <-> UTF-8. The upper half of Mac OS Roman as Unicode code points; the lower half
// is ASCII.
#include "platform/text_encoding.h"

namespace {

// Entry i belongs to byte 0x80 + i, and the row-end comments give the first byte of each row. No
// code point appears twice, so the reverse search has a single answer.
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

// Writes one to three bytes without a terminator and returns how many. The three-byte form is
// enough because the table's largest entry is 0xFB02. For example, 0x20AC gives E2 82 AC.
int EncodeUTF8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | (cp >> 12));
  out[1] = char(0x80 | ((cp >> 6) & 0x3F));
  out[2] = char(0x80 | (cp & 0x3F));
  return 3;
}

}  // namespace

uint32_t MacRomanToUnicode(uint8_t c) { return c < 0x80 ? c : kMacRomanHigh[c - 0x80]; }

// ASCII maps to itself; the rest is a linear search of the table, so 0x20AC, at index 0x5B, gives
// 0xDB.
int UnicodeToMacRoman(uint32_t cp) {
  if (cp < 0x80) return int(cp);
  for (int i = 0; i < 128; ++i)
    if (kMacRomanHigh[i] == cp) return 0x80 + i;
  return -1;
}

long MacRomanToUTF8(const unsigned char* in, size_t n, char* out, size_t cap) {
  size_t len = 0;
  for (size_t i = 0; i < n; ++i) {
    char tmp[4];
    int k = EncodeUTF8(MacRomanToUnicode(in[i]), tmp);
    // The extra 1 keeps room for the terminator after each character, so the final write stays
    // within cap.
    if (len + size_t(k) + 1 > cap) {
      if (cap > 0) out[0] = '\0';
      return -1;
    }
    for (int j = 0; j < k; ++j) out[len++] = tmp[j];
  }
  // Reached with cap 0 only when n is 0, as the loop has otherwise returned.
  if (cap == 0) return -1;
  out[len] = '\0';
  return long(len);
}

long UTF8ToMacRoman(const char* in, unsigned char* out, size_t cap) {
  size_t len = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(in);
  while (*s) {
    uint32_t cp;
    int extra;
    if (*s < 0x80) {
      cp = *s;
      extra = 0;
    } else if ((*s & 0xE0) == 0xC0) {
      cp = *s & 0x1F;
      extra = 1;
    } else if ((*s & 0xF0) == 0xE0) {
      cp = *s & 0x0F;
      extra = 2;
    } else if ((*s & 0xF8) == 0xF0) {
      cp = *s & 0x07;
      extra = 3;
    } else {
      return -1;
    }
    ++s;
    for (int i = 0; i < extra; ++i, ++s) {
      // The terminating zero fails this test too, so text cut off inside a character ends here and
      // is not read past its end.
      if ((*s & 0xC0) != 0x80) return -1;
      // Each following byte adds six bits: C3 A9 gives 3, then 0xE9, which is stored as 0x8E.
      cp = (cp << 6) | (*s & 0x3F);
    }
    int mr = UnicodeToMacRoman(cp);
    // A character takes one output byte whatever its UTF-8 length. On failure, the bytes already
    // stored stay in out.
    if (len >= cap) return -1;
    out[len++] = static_cast<unsigned char>(mr < 0 ? '?' : mr);
  }
  return long(len);
}
