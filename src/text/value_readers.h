// Value readers: words and numbers read one byte at a time from a plain text file of values
// separated by blanks, tabs, commas and line ends (what the value writers produce). A token is
// a counted string of at most 41 characters; the end of the file reads as byte 26 with the
// end-of-line and end-of-file flags set, and a read error at the platform counts as the end.
#pragma once
#include <cstdint>

#include "platform/types.h"

constexpr int kMaxTokenLength = 41;
constexpr unsigned char kEndOfFileChar = 26;

// Reads one byte into *ch: end-of-line is set for a carriage return (13), both flags and a
// character of 26 at the end of the file. Returns 0.
OSErr ReadCH(int16_t fileRef, unsigned char* ch, bool* endOfLine, bool* endOfFile);
// Reads one token into `token` (a counted string; a 256-byte buffer, at least 42 bytes):
// line feeds, form feeds and zero bytes are passed over anywhere, blanks before the token; a
// carriage return, tab, comma, blank (once the token has begun) or the end of the file ends it,
// as does reaching 41 characters. End-of-line says the token was ended by a carriage return or
// the end of the file. Returns 0.
OSErr ReadStr(int16_t fileRef, unsigned char* token, bool* endOfLine, bool* endOfFile);
// Reads a token and parses it as an integer; -1 with value 0 when it holds a character outside
// the number characters (see StrIsNum), else 0.
OSErr ReadNum(int16_t fileRef, int32_t* value, bool* endOfLine, bool* endOfFile);
// Reads a token and parses it as a real, rounded to single precision (0 for an empty token).
// Returns 0.
OSErr ReadFloat(int16_t fileRef, float* value, bool* endOfLine, bool* endOfFile);
