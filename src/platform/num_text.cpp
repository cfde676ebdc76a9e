// NumToString: digits from the lowest up, in 64-bit arithmetic so that the most negative value
// has its magnitude.
#include "platform/num_text.h"

void NumToString(int32_t value, Str255 s) {
  if (!s) return;
  char digits[12];
  int n = 0;
  int64_t v = value;
  const bool negative = v < 0;
  if (negative) v = -v;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  int len = 0;
  if (negative) s[1 + len++] = '-';
  while (n > 0) s[1 + len++] = uint8_t(digits[--n]);
  s[0] = uint8_t(len);
}
