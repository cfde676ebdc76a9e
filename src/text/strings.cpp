// Counted and zero-terminated strings: allocation, in-place conversion, bounded copies and joins,
// and four-character codes. Every cut is explicit (255 characters for a counted string, the
// caller's capacity for a zero-terminated one), so no copy writes past its buffer. Relies on the
// platform's nonrelocatable blocks for the buffers it allocates.
#include "text/strings.h"

#include <cstring>

#include "platform/memory.h"

char* AllocateCString(int32_t size) {
  if (size <= 0) return nullptr;
  return NewPtr(Size(size));
}

void DisposeCString(char* s) {
  if (!s) return;
  static constexpr char kDeleted[] = "<deleted>";
  Size n = GetPtrSize(s);
  if (n >= Size(sizeof kDeleted))
    std::memcpy(s, kDeleted, sizeof kDeleted);
  else if (n > 0)
    s[0] = '\0';
  DisposePtr(s);
}

void ConvertPStringToCString(unsigned char* s) {
  if (!s) return;
  size_t n = s[0];
  std::memmove(s, s + 1, n);
  s[n] = '\0';
}

void ConvertCStringToPString(char* s) {
  if (!s) return;
  size_t n = std::strlen(s);
  if (n > size_t(kMaxPStringLength)) n = kMaxPStringLength;
  std::memmove(s + 1, s, n);
  s[0] = static_cast<char>(static_cast<unsigned char>(n));
}

void DuplicateCString(const char* src, char* dst, int32_t capacity) {
  if (!dst || capacity <= 0) return;
  if (!src) {
    dst[0] = '\0';
    return;
  }
  size_t room = size_t(capacity) - 1;
  size_t n = strnlen(src, room);
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

void DuplicatePString(const unsigned char* src, unsigned char* dst) {
  if (!dst) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  std::memmove(dst, src, size_t(src[0]) + 1);
}

void ConcatPStrings(const unsigned char* first, const unsigned char* second, unsigned char* dst) {
  if (!dst) return;
  // Second is copied aside first, so that dst may be either source.
  unsigned char tail[256];
  size_t n2 = second ? second[0] : 0;
  if (n2) std::memcpy(tail, second + 1, n2);
  size_t n1 = first ? first[0] : 0;
  if (n1 + n2 > size_t(kMaxPStringLength)) n2 = kMaxPStringLength - n1;
  if (n1 && first != dst) std::memmove(dst + 1, first + 1, n1);
  std::memcpy(dst + 1 + n1, tail, n2);
  dst[0] = static_cast<unsigned char>(n1 + n2);
}

void ConcatCStrings(const char* first, const char* second, char* dst, int32_t capacity) {
  if (!dst || capacity <= 0) return;
  size_t room = size_t(capacity) - 1;
  size_t n1 = first ? strnlen(first, room) : 0;
  if (first && first != dst) std::memmove(dst, first, n1);
  size_t n2 = second ? strnlen(second, room - n1) : 0;
  if (n2) std::memmove(dst + n1, second, n2);
  dst[n1 + n2] = '\0';
}

void OSTypeToString(OSType code, unsigned char* s) {
  if (!s) return;
  s[0] = 4;
  for (int i = 0; i < 4; ++i) s[1 + i] = static_cast<unsigned char>(code >> (24 - 8 * i));
}

OSType CStringToOSType(const char* text) {
  OSType code = 0;
  bool ended = !text;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = ended ? 0 : static_cast<unsigned char>(text[i]);
    if (c == 0) ended = true;
    code = (code << 8) | c;
  }
  return code;
}

OSType PStringToOSType(const unsigned char* s) {
  OSType code = 0;
  int n = s ? s[0] : 0;
  for (int i = 0; i < 4; ++i) code = (code << 8) | (i < n ? s[1 + i] : 0u);
  return code;
}
