// Counted and zero-terminated strings, and four-character codes as text.
//
// A counted string is a length byte (0 to 255) followed by its characters; every buffer for one
// holds 256 bytes (Str255). A zero-terminated string is its characters and a zero byte; buffers
// for paths and long texts hold kLongCStringSize bytes (513 characters and the terminator). All
// text is single-byte Mac OS Roman: nothing here looks at characters beyond comparing bytes.
#pragma once
#include <cstdint>

#include "platform/types.h"

constexpr int32_t kLongCStringSize = 514;  // capacity of a path or long-text buffer
constexpr int kMaxPStringLength = 255;     // characters of a counted string

// ---- zero-terminated buffers ---------------------------------------------------------------
// A new zero-filled buffer of `size` bytes (an empty string), or null when memory is exhausted.
char* AllocateCString(int32_t size);
// Releases a buffer from AllocateCString; null is ignored. The text is first overwritten with
// "<deleted>" (buffers of 10 bytes or more) or emptied, so a stale pointer shows what happened.
void DisposeCString(char* s);

// ---- conversions in place --------------------------------------------------------------------
// Counted to zero-terminated: the characters move one byte down and a terminator follows.
void ConvertPStringToCString(unsigned char* s);
// Zero-terminated to counted: the text is cut to 255 characters, moved one byte up and the
// length stored in byte 0.
void ConvertCStringToPString(char* s);

// ---- copies and joins ------------------------------------------------------------------------
// Copies src and its terminator into dst, at most `capacity` bytes in all: a longer source
// leaves its first capacity - 1 characters and a terminator. A null dst or a capacity of 0 or
// less does nothing; a null src gives an empty dst.
void DuplicateCString(const char* src, char* dst, int32_t capacity);
// Copies the length byte and the characters; a null dst does nothing, a null src gives an
// empty dst.
void DuplicatePString(const unsigned char* src, unsigned char* dst);
// dst = first followed by second, as a counted string; second is cut so that the result holds
// at most 255 characters. Null first or second count as empty; a null dst does nothing. dst may
// be the same buffer as first (or second).
void ConcatPStrings(const unsigned char* first, const unsigned char* second, unsigned char* dst);
// dst = first followed by second, zero-terminated, at most capacity - 1 characters: first's
// characters come first (cut if they alone exceed the room) and second is cut to what remains.
// Null strings count as empty; a null dst or a capacity of 0 or less does nothing. dst may be
// the same buffer as first, not as second.
void ConcatCStrings(const char* first, const char* second, char* dst, int32_t capacity);

// ---- four-character codes --------------------------------------------------------------------
// The counted string of the code's four characters, most significant byte first.
void OSTypeToString(OSType code, unsigned char* s);
// The code of the first four bytes of a zero-terminated text, first byte most significant; a
// shorter text contributes its characters and zero bytes (nothing beyond its terminator is read).
OSType CStringToOSType(const char* text);
// The code of the first four characters of a counted string; missing characters count as zero.
OSType PStringToOSType(const unsigned char* s);
