// Mac OS Roman <-> UTF-8 at the edges of the toolkit (file names on disk, drawn text, what a host
// program prints). Inside the toolkit every text is single-byte Mac OS Roman.
#pragma once
#include <cstddef>
#include <cstdint>

// Unicode code point of a Mac OS Roman byte.
uint32_t MacRomanToUnicode(uint8_t c);
// Mac OS Roman byte of a code point, or -1 when the character has none.
int UnicodeToMacRoman(uint32_t cp);
// Converts n Mac OS Roman bytes to zero-terminated UTF-8 in out (cap bytes). Returns the UTF-8
// length, or -1 when it does not fit (out then holds an empty string when cap > 0).
long MacRomanToUTF8(const unsigned char* in, size_t n, char* out, size_t cap);
// Converts zero-terminated UTF-8 to Mac OS Roman bytes in out (cap bytes, no terminator
// added). Characters without a Mac OS Roman form become '?'. Returns the byte count, or -1
// when it does not fit or the input is not UTF-8.
long UTF8ToMacRoman(const char* in, unsigned char* out, size_t cap);
