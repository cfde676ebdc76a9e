// What the image-file library's tests share: a picture of any kind whose samples follow a
// pattern within the interface's range. Relies on image_file.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "imagefile/image_file.h"

// A picture whose samples follow a pattern within the interface's range.
inline ImageFile Picture(int16_t mode, int16_t bits, int16_t colour, int16_t extra, int32_t w = 5, int32_t h = 3) {
  ImageFile im;
  im.width = w;
  im.height = h;
  im.mode = mode;
  im.bits = bits;
  im.colourPlanes = colour;
  im.extraPlanes = extra;
  im.pixels.assign(im.RowBytes() * size_t(h), 0);
  const size_t n = size_t(w) * h * im.Planes();
  for (size_t i = 0; i < n; ++i) {
    if (bits == 8) im.pixels[i] = uint8_t(i * 37 + 11);
    if (bits == 16) reinterpret_cast<uint16_t*>(im.pixels.data())[i] = uint16_t((i * 5077 + 3) % 32769);
    if (bits == 32) reinterpret_cast<float*>(im.pixels.data())[i] = float(i % 17) / 16.0f;
  }
  return im;
}
