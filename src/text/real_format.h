// The toolkit's one text format for real numbers: six significant digits, a fixed form for
// magnitudes from about 0.001 to 9999 and an exponent form outside it. Every number the logs,
// the settings dump and the dialogs show goes through RealToString; RealToStringFIX is the
// variant for numeric edit fields, with a limit on the digits after the point.
#pragma once
#include <cstdint>

constexpr int kMaxRealTextLength = 14;  // longest text RealToString gives

// The text of `value` as a counted string in s (a 256-byte buffer):
//   zero (either sign) and not-a-number give "0.0"; infinities give "inf" and "-inf";
//   e = ln|x| / ln 10 truncated toward zero; m = (|x| + 5*10^(e-6)) * 10^(-e), in double;
//   e < -2 or e > 3: exponent form d.ddddde+E / d.ddddde-E (a leading digit of 10 is written
//   "10"); otherwise the fixed form of six digits with the point after digit e (values below 1
//   keep their leading zeros: 0.05 gives 0.05000).
void RealToString(float value, unsigned char* s);
// RealToString with its mantissa arithmetic in single precision, and at most `decimals` digits
// after the point in the fixed form (0 decimals leaves the text ending with the point; a negative
// count is taken as 0). The exponent form keeps its five digits after the point.
void RealToStringFIX(float value, unsigned char* s, int16_t decimals);
// The earlier formatter, kept for callers that still name it. Its output was never fixed, so it
// simply gives RealToString's text.
void OldRealToString(float value, unsigned char* s);
