// A TIFF of many one-pixel pages, built byte by byte (tens of thousands of pages in no time),
// for the tests of page walks. Relies on nothing but the standard library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A little-endian TIFF of `n` pages of one 8-bit grey pixel each (page i holds i % 256), written
// byte by byte so that tens of thousands of pages take no time; `cutLast` ends the file inside
// the last page's directory.
inline std::vector<unsigned char> TinyPagesTiff(uint32_t n, bool cutLast = false) {
  std::vector<unsigned char> out{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xffff); u16(v >> 16); };
  size_t last = 0;
  for (uint32_t i = 0; i < n; ++i) {
    last = out.size();
    const uint32_t pixel = uint32_t(out.size()) + 2 + 7 * 12 + 4;
    const struct { uint16_t tag, type; uint32_t value; } entries[] = {
        {256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {262, 3, 1}, {273, 4, pixel}, {278, 3, 1}, {279, 4, 1}};
    u16(7);
    for (const auto& e : entries) {
      u16(e.tag), u16(e.type), u32(1);
      if (e.type == 3) u16(e.value), u16(0);
      else u32(e.value);
    }
    u32(i + 1 < n ? pixel + 2 : 0);
    out.push_back(uint8_t(i % 256));
    out.push_back(0);
  }
  if (cutLast) out.resize(last + 2 + 3 * 12);
  return out;
}
