// Value writers: text, integers, reals and units appended to an open file at its mark, each
// optionally followed by a tab (byte 9) and a line end (carriage return, byte 13). The results
// text log, the HTML log and the settings dump are all written through them. The three binary
// writers give the big-endian values and bytes of the log's TIFF image entries.
//
// Every text writer returns 0 or the first non-zero result of the platform's write, after which
// it writes nothing more; what was written before the failure stays in the file.
#pragma once
#include <cstdint>

#include "platform/types.h"

constexpr unsigned char kTab = 9;
constexpr unsigned char kLineEnd = 13;
constexpr int kUnitCount = 11;  // calibration units known to WriteStrUnits

// The two characters of calibration unit `index` (0 px, 1 micro-metre, 2 mm, 3 cm, 4 "m ",
// 5 km, 6 in, 7 ft, 8 mi, 9 th, 10 nm), or null for an index outside 0..10.
const char* UnitAbbreviation(int16_t index);

// The characters of counted string s (nothing for null or empty), then the tab and line end.
OSErr WriteStr(int16_t fileRef, const unsigned char* s, bool tab, bool lineEnd);
// The characters of zero-terminated text (nothing for null or empty), then tab and line end.
OSErr WriteCString(int16_t fileRef, const char* text, bool tab, bool lineEnd);
// The value in decimal: a leading "-" for negatives, no blanks or leading zeros.
OSErr WriteVal(int16_t fileRef, int32_t value, bool tab, bool lineEnd);
// RealToString of the value.
OSErr WriteReal(int16_t fileRef, float value, bool tab, bool lineEnd);
// The string followed directly by its unit: power 1 appends "(" unit ")", power 2 appends
// "(" unit "^2)", any other power (or a unit index outside 0..10) appends nothing.
OSErr WriteStrUnits(int16_t fileRef, const unsigned char* s, bool tab, bool lineEnd,
                    int16_t unitIndex, int16_t power);

// ---- binary ------------------------------------------------------------------------------
OSErr _WriteShort(int16_t fileRef, int16_t value);  // 2 bytes, most significant first
OSErr _WriteLong(int16_t fileRef, int32_t value);   // 4 bytes, most significant first
// Each pair of hexadecimal digits of s (0-9, A-F, a-f; high half first) becomes one byte, all
// written in one write of length / 2 bytes; an odd last digit is ignored and a character that
// is not a hexadecimal digit counts as 0.
void _WriteHexPString(int16_t fileRef, const unsigned char* s);
