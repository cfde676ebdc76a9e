// Fuzz target: the number parsers on arbitrary counted and zero-terminated strings. Each parser
// must read only its string and never fail in any way but its result.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/number_parsing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char counted[256];
  size_t n = size > 255 ? 255 : size;
  counted[0] = uint8_t(n);
  if (n) std::memcpy(counted + 1, data, n);
  int32_t i = 0;
  double d = 0;
  float f = 0;
  (void)StrIsNum(counted);
  (void)myStringToNum(counted, &i);
  (void)StringToReal(counted, &d);
  (void)myStringToFloat(counted, &f);
  (void)xStringToReal(counted, &d);
  char text[257];
  std::memcpy(text, data, n);
  text[n] = 0;
  (void)CStringToNum(text, &i);
  return 0;
}
