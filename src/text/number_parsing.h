// Number parsing from counted strings (dialog texts, tokens of value files) and zero-terminated
// texts. The parsers are lenient: a character they do not know is passed over, never reported.
//
// Integers: blanks are passed over, each "-" reverses the sign, each digit d makes the value
// value * 10 + d in 32-bit (wrapping) arithmetic; any other character is passed over too.
// Reals: negative only when the first character is "-"; digits build a mantissa M and, after
// the point, a divisor D; a second point ends parsing with the result 0; "e" or "E" begins the
// exponent, in which "-" makes it negative and digits build it. The result is (M / D) * 10^x
// from a table of powers of ten, 10^-38 when x < -38 and 10^38 when x > 38 whatever the digits.
#pragma once
#include <cstdint>

constexpr int kPowerOfTenMin = -38;
constexpr int kPowerOfTenMax = 38;
// The 77 doubles 10^-38 .. 10^38 that the real parsers apply the exponent with.
extern const double kPowersOfTen[kPowerOfTenMax - kPowerOfTenMin + 1];

// True when every character is one of "-", "+", blank, tab, the digits, "e", "E" and "."
// (true for an empty string).
bool StrIsNum(const unsigned char* s);
// The integer value of a counted string (0 for empty or null), stored in *value when not null
// and also returned.
int32_t myStringToNum(const unsigned char* s, int32_t* value);
// The integer value of a zero-terminated text; carriage returns, line feeds and byte 26 are
// passed over like blanks.
int32_t CStringToNum(const char* text, int32_t* value);
// The real value of a counted string, with exponent.
double StringToReal(const unsigned char* s, double* value);
// StringToReal rounded to single precision.
float myStringToFloat(const unsigned char* s, float* value);
// The real value of a text without exponent: "e" and "E" are passed over like other characters.
double xStringToReal(const unsigned char* s, double* value);
