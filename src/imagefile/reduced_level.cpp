// A pyramid's smaller level made again from its filtered full page: where the filter changed
// the full page, each pixel of the level whose area (the reduction the level's size implies)
// holds a changed sample becomes the area's average of the filtered page, in the file's own
// 16-bit values, as GDAL and vips make such levels; every other pixel keeps its value as it was.
// Shared by reduced-resolution pages and sub-images (SubIFDs). Relies on image_file.h.
#include <algorithm>
#include <cstring>

#include "imagefile/image_file.h"

bool IsReducedLevelOf(const ImageFile& full, const ImageFile& level) {
  return level.mode == full.mode && level.bits == full.bits && level.Planes() == full.Planes() && level.bits != 32 &&
         level.width <= full.width && level.height <= full.height && level.width > 0 && level.height > 0;
}

void RebuildReducedLevel(const ImageFile& before, const ImageFile& after, ImageFile* level) {
  const int planes = level->Planes();
  const int64_t W = before.width, H = before.height, w = level->width, h = level->height;
  auto sampleAt = [&](const ImageFile& im, size_t i) -> uint32_t {
    if (im.bits == 8) return im.pixels[i];
    uint16_t v;
    std::memcpy(&v, im.pixels.data() + 2 * i, 2);
    return i < im.original16.size() ? Restore16(v, im.original16[i]) : To16(v);
  };
  if (level->bits == 16 && level->original16.size() < size_t(w) * size_t(h) * size_t(planes)) return;
  for (int64_t y = 0; y < h; ++y) {
    const int64_t y0 = y * H / h, y1 = std::max(y0 + 1, (y + 1) * H / h);
    for (int64_t x = 0; x < w; ++x) {
      const int64_t x0 = x * W / w, x1 = std::max(x0 + 1, (x + 1) * W / w);
      bool changed = false;
      for (int64_t sy = y0; sy < y1 && !changed; ++sy)
        for (int64_t sx = x0; sx < x1 && !changed; ++sx)
          for (int k = 0; k < planes && !changed; ++k) {
            const size_t i = size_t(sy * W + sx) * size_t(planes) + size_t(k);
            changed = sampleAt(before, i) != sampleAt(after, i);
          }
      if (!changed) continue;
      const int64_t n = (y1 - y0) * (x1 - x0);
      for (int k = 0; k < planes; ++k) {
        uint64_t sum = 0;
        for (int64_t sy = y0; sy < y1; ++sy)
          for (int64_t sx = x0; sx < x1; ++sx) sum += sampleAt(after, size_t(sy * W + sx) * size_t(planes) + size_t(k));
        const uint32_t mean = uint32_t((sum + uint64_t(n) / 2) / uint64_t(n));
        const size_t j = size_t(y * w + x) * size_t(planes) + size_t(k);
        if (level->bits == 8) {
          level->pixels[j] = uint8_t(mean);
        } else {  // the file's value itself, kept beside the interface's (written back as it is)
          const uint16_t v = From16(mean);
          std::memcpy(level->pixels.data() + 2 * j, &v, 2);
          level->original16[j] = uint16_t(mean);
        }
      }
    }
  }
}
