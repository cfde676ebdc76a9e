// Reading TIFF pages into the host program's picture, through libtiff: a page whole, or a band of
// rows at a time. A page is first described (size, mode, planes, metadata: tiff_tags.cpp) and
// refused, in one line, when the filters' picture cannot hold it; then its samples are read row
// by row (scanlines, or one band of tiles at a time) into a picture that grows with them, so a
// file whose data is missing fails at its first missing row and no buffer exceeds what the file
// can deliver or the documented limits (image_file.h). Kinds the direct path does not hold
// (YCbCr, LogL, ...) go through libtiff's RGBA reader, again a band of rows at a time; a palette
// page's indices are read as stored and given their colours here.
// The file's values become the interface's samples last (ink, white-is-zero, signed Lab, 16-bit
// file values kept). Relies on libtiff 4.5 and tiff_parts.h (handles kept open between pages).
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imagefile/tiff_parts.h"
#include "platform/memory.h"

namespace {

// ---- samples ----------------------------------------------------------------------------------

// How a page's samples are stored.
struct TiffLayout {
  uint32_t w, h;
  uint16_t bps, spp, photo, planar;
  int colour;  // colour planes
};

// Places n pixels read as stored (one plane, or all planes when plane < 0) at (x0, y) of the
// picture, which holds the file's values until the page is read.
void Place(const TiffLayout& L, const uint8_t* src, uint32_t y, uint32_t x0, uint32_t n, int plane, ImageFile* im) {
  const size_t spp = L.spp;
  uint8_t* dst = im->pixels.data() + size_t(y) * im->RowBytes();  // y: the row within the picture
  if (L.bps == 1) {  // bits, most significant first; one byte a sample, 0 or 1
    const size_t per = plane < 0 ? spp : 1;
    for (size_t i = 0; i < size_t(n) * per; ++i) {
      const uint8_t bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
      const size_t px = x0 + i / per, s = plane < 0 ? i % per : size_t(plane);
      dst[px * spp + s] = bit;
    }
    return;
  }
  const size_t b = L.bps / 8;
  if (plane < 0) {
    std::memcpy(dst + size_t(x0) * spp * b, src, size_t(n) * spp * b);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) std::memcpy(dst + ((size_t(x0) + i) * spp + size_t(plane)) * b, src + i * b, b);
}

// Reads rows [y0, y1) of the page (y0 at a band's start: a tile row's, or a strip's for separate
// planes) into the picture, row y at row y - base, growing it as they come.
bool ReadDirect(TIFF* tif, const TiffLayout& L, uint32_t y0, uint32_t y1, uint32_t base, const std::string& path,
                ImageFile* im, std::string* why) {
  const bool separate = L.planar == PLANARCONFIG_SEPARATE && L.spp > 1;
  const int planes = separate ? L.spp : 1;
  auto damaged = [&](uint32_t row) {
    *why = WithTiffError(path + ": the file is damaged or truncated at row " + std::to_string(row));
    return false;
  };
  auto memory = [&]() {
    *why = path + ": out of memory";
    return false;
  };
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const uint64_t tileBytes = TIFFTileSize64(tif), tileRow = TIFFTileRowSize64(tif);
    if (tw == 0 || th == 0 || tileBytes == 0 || tileRow == 0) return damaged(0);
    if (tileBytes > kMaxBufferBytes) return (*why = path + ": the tiles are larger than 256 MiB", false);
    if (tileRow * th > tileBytes) return damaged(0);
    std::vector<uint8_t> tile;
    try {
      tile.resize(size_t(tileBytes));
    } catch (const std::exception&) {
      return memory();
    }
    for (int p = 0; p < planes; ++p)
      for (uint32_t ty = y0; ty < y1; ty += th) {
        const uint32_t bandEnd = uint32_t(std::min<uint64_t>(uint64_t(ty) + th, y1));
        if (p == 0 && !GrowRows(im, bandEnd - base)) return memory();
        for (uint32_t tx = 0; tx < L.w; tx += tw) {
          if (TIFFReadTile(tif, tile.data(), tx, ty, 0, uint16_t(p)) < 0) return damaged(ty);
          const uint32_t n = uint32_t(std::min<uint64_t>(tw, L.w - tx));
          for (uint32_t y = ty; y < bandEnd; ++y)
            Place(L, tile.data() + size_t(y - ty) * tileRow, y - base, tx, n, separate ? p : -1, im);
        }
      }
    return true;
  }
  const uint64_t lineBytes = TIFFScanlineSize64(tif);
  if (lineBytes == 0) return damaged(0);
  if (lineBytes > kMaxBufferBytes) return (*why = path + ": the rows are larger than 256 MiB", false);
  // Strips of all samples, decoded by libtiff straight into the picture's rows (rows the file
  // stores as they are come in one read from the file, with no copy between), for a band of whole
  // strips (libtiff's row reader cannot take up a compressed strip another reader began).
  uint32_t rps = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  rps = std::min(rps, L.h);
  // The picture grows a strip at a time here, so a strip larger than the reader's first room is
  // taken only where the page's room is already had (ReserveRows: a file that can back it): a
  // forged strip must not make the reader claim memory the file cannot fill.
  const uint64_t stripBytes = lineBytes * rps;
  const bool roomHad = im->pixels.capacity() >= size_t(y1 - base) * im->RowBytes();
  if (planes == 1 && L.bps >= 8 && rps > 0 && lineBytes == im->RowBytes() && y0 % rps == 0 && (y1 % rps == 0 || y1 == L.h) &&
      uint64_t(TIFFStripSize64(tif)) == stripBytes && (stripBytes <= kFirstRowsRoom || roomHad)) {
    for (uint32_t y = y0; y < y1;) {
      const uint32_t strip = TIFFComputeStrip(tif, y, 0);
      const uint32_t end = std::min(y1, std::min(L.h, (y / rps + 1) * rps));
      if (!GrowRows(im, end - base)) return memory();
      uint8_t* dst = im->pixels.data() + size_t(y - base) * im->RowBytes();
      const tmsize_t want = tmsize_t(lineBytes * (end - y));
      if (TIFFReadEncodedStrip(tif, strip, dst, want) != want) return damaged(y);
      y = end;
    }
    return true;
  }
  std::vector<uint8_t> line;
  try {
    line.resize(size_t(lineBytes) + 8);
  } catch (const std::exception&) {
    return memory();
  }
  for (int p = 0; p < planes; ++p)
    for (uint32_t y = y0; y < y1; ++y) {
      if (p == 0 && !GrowRows(im, y + 1 - base)) return memory();
      if (TIFFReadScanline(tif, line.data(), y, uint16_t(p)) < 0) return damaged(y);
      Place(L, line.data(), y - base, 0, L.w, separate ? p : -1, im);
    }
  return true;
}

// Whether a page's palette is expanded here rather than by libtiff's RGBA reader (whose tiled
// path fails on uncompressed tiles of a file read without mapping it): one index a pixel of 1,
// 2, 4 or 8 bits, and the colours KeepColormap took, which are what that reader gives.
bool OwnPalette(const TiffLayout& L, const ImageFile& im) {
  return L.photo == PHOTOMETRIC_PALETTE && L.spp == 1 && (L.bps == 1 || L.bps == 2 || L.bps == 4 || L.bps == 8) &&
         im.Planes() == 3 && im.meta.palette.size() == (size_t(4) << L.bps);
}

// Rows [y0, y1) of a palette page (y0 at a band's start) as RGB, row y at row y - base.
bool ReadPalette(TIFF* tif, const TiffLayout& L, uint32_t y0, uint32_t y1, uint32_t base,
                 const std::vector<uint8_t>& palette, const std::string& path, ImageFile* im, std::string* why) {
  auto damaged = [&](uint32_t row) {
    *why = WithTiffError(path + ": the file is damaged or truncated at row " + std::to_string(row));
    return false;
  };
  // n pixels of packed indices (most significant bits first) into RGB at (x0, y).
  auto expand = [&](const uint8_t* src, uint32_t y, uint32_t x0, uint32_t n) {
    uint8_t* dst = im->pixels.data() + size_t(y) * im->RowBytes() + size_t(x0) * 3;
    const unsigned bps = L.bps, mask = (1u << bps) - 1;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t bit = size_t(i) * bps;
      const unsigned index = (src[bit >> 3] >> (8 - bps - (bit & 7))) & mask;
      std::memcpy(dst + size_t(i) * 3, palette.data() + size_t(index) * 4, 3);
    }
  };
  std::vector<uint8_t> buffer;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const uint64_t tileBytes = TIFFTileSize64(tif), tileRow = TIFFTileRowSize64(tif);
    if (tw == 0 || th == 0 || tileBytes == 0 || tileRow == 0 || tileRow * th > tileBytes) return damaged(0);
    if (tileBytes > kMaxBufferBytes) return (*why = path + ": the tiles are larger than 256 MiB", false);
    buffer.resize(size_t(tileBytes));
    for (uint32_t ty = y0; ty < y1; ty += th) {
      const uint32_t bandEnd = uint32_t(std::min<uint64_t>(uint64_t(ty) + th, y1));
      if (!GrowRows(im, bandEnd - base)) return (*why = path + ": out of memory", false);
      for (uint32_t tx = 0; tx < L.w; tx += tw) {
        if (TIFFReadTile(tif, buffer.data(), tx, ty, 0, 0) < 0) return damaged(ty);
        const uint32_t n = uint32_t(std::min<uint64_t>(tw, L.w - tx));
        for (uint32_t y = ty; y < bandEnd; ++y) expand(buffer.data() + size_t(y - ty) * tileRow, y - base, tx, n);
      }
    }
    return true;
  }
  const uint64_t lineBytes = TIFFScanlineSize64(tif);
  if (lineBytes == 0 || lineBytes * 8 < uint64_t(L.w) * L.bps) return damaged(0);
  if (lineBytes > kMaxBufferBytes) return (*why = path + ": the rows are larger than 256 MiB", false);
  buffer.resize(size_t(lineBytes) + 8);
  for (uint32_t y = y0; y < y1; ++y) {
    if (!GrowRows(im, y + 1 - base)) return (*why = path + ": out of memory", false);
    if (TIFFReadScanline(tif, buffer.data(), y, 0) < 0) return damaged(y);
    expand(buffer.data(), y - base, 0, L.w);
  }
  return true;
}

// YCbCr and the rest, through libtiff's RGBA reader a band of rows at a time, in the
// order the file stores its rows. Starts the reader (false with a reason when it cannot).
bool BeginRGBA(TIFF* tif, TIFFRGBAImage* img, const std::string& path, std::string* why) {
  char message[1024] = {};
  if (!TIFFRGBAImageBegin(img, tif, 1, message)) {  // stop at the first unreadable strip or tile
    *why = path + ": this kind of TIFF is not supported (" + message + ")";
    return false;
  }
  img->req_orientation = img->orientation;  // no flips: rows as stored
  return true;
}

// The rows asked of the RGBA reader at a time: a strip or tile row where it is modest.
uint32_t RGBABand(TIFF* tif, const TiffLayout& L) {
  uint32_t band = 64;
  uint32_t rps = 0;
  if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILELENGTH, &rps);
  else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps > 0 && rps <= 4096 && uint64_t(rps) * L.w * 4 <= kMaxBufferBytes) band = rps;
  return std::min(band, L.h);
}

// Rows [y, y + rows) through the RGBA reader into the picture, row y at row y - base.
bool RGBARows(TIFFRGBAImage* img, const TiffLayout& L, uint32_t y, uint32_t rows, uint32_t base,
              std::vector<uint32_t>* raster, const std::string& path, ImageFile* im, std::string* why) {
  if (!GrowRows(im, y + rows - base)) {
    *why = path + ": out of memory";
    return false;
  }
  img->row_offset = int(y);
  img->col_offset = 0;
  if (!TIFFRGBAImageGet(img, raster->data(), L.w, rows)) {
    *why = WithTiffError(path + ": the file is damaged or truncated at row " + std::to_string(y));
    return false;
  }
  const int planes = im->Planes();
  uint8_t* dst = im->pixels.data() + size_t(y - base) * im->RowBytes();
  for (size_t i = 0; i < size_t(L.w) * rows; ++i) {
    const uint32_t p = (*raster)[i];
    dst[i * planes + 0] = uint8_t(TIFFGetR(p));
    dst[i * planes + 1] = uint8_t(TIFFGetG(p));
    dst[i * planes + 2] = uint8_t(TIFFGetB(p));
    if (planes == 4) dst[i * planes + 3] = uint8_t(TIFFGetA(p));
  }
  return true;
}

bool ReadThroughRGBA(TIFF* tif, const TiffLayout& L, const std::string& path, ImageFile* im, std::string* why) {
  TIFFRGBAImage img;
  if (!BeginRGBA(tif, &img, path, why)) return false;
  const uint32_t band = RGBABand(tif, L);
  std::vector<uint32_t> raster;
  bool ok = true;
  try {
    raster.resize(size_t(L.w) * band);
  } catch (const std::exception&) {
    ok = false;
    *why = path + ": out of memory";
  }
  for (uint32_t y = 0; ok && y < L.h; y += band) ok = RGBARows(&img, L, y, std::min(band, L.h - y), 0, &raster, path, im, why);
  TIFFRGBAImageEnd(&img);
  return ok;
}

// What ToInterface does to each pixel: which of its samples are turned over (white-is-zero grey
// and CMYK ink to the interface's way up) and which change sign (Lab's a and b).
struct InterfaceSteps {
  const TiffLayout* L;
  ImageFile* im;
  bool invert;  // the first L->colour samples of a pixel: v becomes max - v
  bool cielab;  // samples 1 and 2: the sign bit flipped
};

// Pixels [first, end) of the picture, 8 or 16 bits a sample, turned into the interface's values
// (16 bits: the file values, as white and sign make them, are kept in original16 beside).
template <typename T>
void InterfacePixels(void* context, size_t first, size_t end) {
  const auto* st = static_cast<const InterfaceSteps*>(context);
  const size_t spp = st->L->spp;
  const size_t colour = std::min<size_t>(size_t(st->L->colour), spp);
  constexpr T max = T(~T(0)), sign = T(T(1) << (8 * sizeof(T) - 1));
  T* v = reinterpret_cast<T*>(st->im->pixels.data()) + first * spp;
  const size_t n = (end - first) * spp;
  if (st->invert && colour == spp && !st->cielab) {  // every sample: one plain loop
    for (size_t i = 0; i < n; ++i) v[i] = T(max - v[i]);
  } else {
    for (size_t p = 0; p < n; p += spp) {
      if (st->invert)
        for (size_t s = 0; s < colour; ++s) v[p + s] = T(max - v[p + s]);
      if (st->cielab && spp >= 3) {
        v[p + 1] = T(v[p + 1] ^ sign);
        v[p + 2] = T(v[p + 2] ^ sign);
      }
    }
  }
  if constexpr (sizeof(T) == 2) {
    uint16_t* o = st->im->original16.data() + first * spp;
    for (size_t i = 0; i < n; ++i) {
      o[i] = v[i];
      v[i] = From16(v[i]);
    }
  }
}

// Turns the file's values, now in the picture, into the interface's samples: whole pixels a
// chunk, the chunks split among threads (each sample's result depends on that sample alone).
bool ToInterface(const TiffLayout& L, ImageFile* im) {
  const size_t spp = L.spp, samples = im->pixels.size() / size_t(im->BytesPerSample());
  const bool white = L.photo == PHOTOMETRIC_MINISWHITE, cielab = L.photo == PHOTOMETRIC_CIELAB;
  const size_t pixels = spp ? samples / spp : 0;
  constexpr size_t kChunkPixels = size_t(1) << 16;
  if (L.bps == 1) {
    for (auto& v : im->pixels) v = (v != 0) != white ? 255 : 0;
  } else if (L.bps == 8) {
    const bool invert = white || (L.photo == PHOTOMETRIC_SEPARATED);  // grey the right way up; ink to 255 = none
    InterfaceSteps st{&L, im, invert, cielab};
    if (invert || cielab) ForEachChunk(pixels, kChunkPixels, &st, InterfacePixels<uint8_t>);
  } else if (L.bps == 16) {
    try {  // the file values' room, its first touch on threads
      im->original16.reserve(samples);
      PrefaultMemory(im->original16.data(), samples * sizeof(uint16_t), PrefaultThreads());
      im->original16.resize(samples);
    } catch (const std::exception&) {
      return false;
    }
    InterfaceSteps st{&L, im, white, cielab};
    ForEachChunk(pixels, kChunkPixels, &st, InterfacePixels<uint16_t>);
  } else if (white) {
    auto* f = reinterpret_cast<float*>(im->pixels.data());
    for (size_t i = 0; i < samples; ++i)
      if (int(i % spp) < L.colour) f[i] = 1.0f - f[i];
  }
  return true;
}

// ---- a page's description ---------------------------------------------------------------------

// Describes the current directory in the picture (size, mode, planes, the TIFF extras): false
// with what is wrong (after `where`, without the file's name) when the filters' picture cannot
// hold it. With anySide a side above 32767 is taken (within RowPageRefusal's limits).
bool DescribeDirectory(TIFF* tif, const std::string& where, bool anySide, ImageFile* im, TiffLayout* layout,
                       bool* throughRGBA, std::string* what) {
  auto fail = [&](const std::string& said) {
    *what = said;
    return false;
  };
  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, photo = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  uint16_t format = SAMPLEFORMAT_UINT, extraCount = 0, inkset = INKSET_CMYK;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo)) photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  if (w == 0 || h == 0) return fail(where + "the image has no pixels");
  if ((w > 32767 || h > 32767) && !anySide)
    return fail(where + "images of more than 32767 pixels a side are not supported");
  if (spp == 0 || spp > kMaxSamplesPerPixel)
    return fail(where + std::to_string(spp) + " samples a pixel are not supported (at most " +
                std::to_string(kMaxSamplesPerPixel) + ")");
  if (w > 32767 || h > 32767) {
    const std::string refusal = RowPageRefusal(w, h, uint64_t(w) * spp * std::max<uint16_t>(bps, 8) / 8);
    if (!refusal.empty()) return fail(where + refusal);
  }
  if (extraCount > spp) return fail(where + "the extra samples do not match the samples per pixel");
  const bool isFloat = format == SAMPLEFORMAT_IEEEFP;
  if (format == SAMPLEFORMAT_INT && photo != PHOTOMETRIC_CIELAB)
    return fail(where + "signed integer samples are not supported");
  if (format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP)
    return fail(where + "complex samples are not supported");

  TiffLayout L{w, h, bps, spp, photo, planar, 0};
  int16_t mode = kImageGrey;
  bool rgba = false;
  switch (photo) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: {
      L.colour = spp - extraCount;
      // Grey whose extra samples are all unspecified is how multichannel pictures are kept.
      bool unspecified = extraCount > 0 && extraTypes;
      for (uint16_t i = 0; unspecified && i < extraCount; ++i) unspecified = extraTypes[i] == EXTRASAMPLE_UNSPECIFIED;
      if (unspecified) L.colour = spp;
      mode = L.colour == 1 ? kImageGrey : kImageMultichannel;
      break;
    }
    case PHOTOMETRIC_RGB: L.colour = 3; mode = kImageRGB; break;
    case PHOTOMETRIC_SEPARATED:
      if (inkset != INKSET_CMYK) return fail(where + "separated images other than CMYK are not supported");
      L.colour = 4;
      mode = kImageCMYK;
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      L.colour = 3;
      mode = kImageLab;
      if (bps != 8 && bps != 16) return fail(where + "Lab images are supported at 8 and 16 bits");
      break;
    default: {
      char message[1024] = {};
      if (!TIFFRGBAImageOK(tif, message))
        return fail(where + "this kind of TIFF is not supported (" + std::string(message) + ")");
      rgba = true;
      L.colour = 3;
      mode = kImageRGB;
    }
  }
  if (!rgba) {
    if (!((bps == 1 && !isFloat) || (bps == 8 && !isFloat) || (bps == 16 && !isFloat) || (bps == 32 && isFloat)))
      return fail(where + "samples of " + std::to_string(bps) + (isFloat ? "-bit float" : " bits") +
                  " are not supported (1, 8, 16 bits or 32-bit float)");
    if (L.colour < 1 || spp < L.colour) return fail(where + "the samples per pixel do not match the colour model");
    if (bps == 1 && !(mode == kImageGrey && spp == 1)) return fail(where + "1-bit images must be plain grey");
  }

  im->width = int32_t(w);
  im->height = int32_t(h);
  im->mode = mode;
  im->bits = rgba || bps == 1 ? 8 : int16_t(bps);
  im->colourPlanes = int16_t(L.colour);
  im->extraPlanes = rgba ? int16_t(extraCount > 0 ? 1 : 0) : int16_t(spp - L.colour);
  ReadTiffMeta(tif, &im->meta);
  if (photo == PHOTOMETRIC_PALETTE && spp == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8) &&
      im->mode == kImageRGB && im->Planes() == 3)
    KeepColormap(tif, bps, &im->meta);
  if (rgba) {
    im->meta.tiff.planar = PLANARCONFIG_CONTIG;
    if (im->meta.tiff.extraTypes.size() > size_t(im->extraPlanes)) im->meta.tiff.extraTypes.resize(size_t(im->extraPlanes));
  }
  *layout = L;
  *throughRGBA = rgba;
  return true;
}

// Opens page `page` and describes it in the picture (size, mode, planes, metadata): the part of
// reading a page that comes before its samples. On failure closes the file, clears the picture
// and returns false with the reason. `openMode` is libtiff's (kTiffReadMode). With anySide a side above
// 32767 is taken (within RowPageRefusal's limits), for a page read by rows.
bool OpenTIFFPage(const std::string& path, int32_t page, const char* openMode, ImageFile* im, TIFF** opened,
                  TiffLayout* layout, bool* throughRGBA, std::string* where_, std::string* why,
                  bool anySide = false) {
  QuietTiff();
  int32_t pages = 0;
  TIFF* tif = OpenTIFFPages(path, openMode, &pages, why);
  if (!tif) return false;
  auto fail = [&](const std::string& what) {
    *why = path + ": " + what;
    DoneWithTIFF(tif, true);
    *im = ImageFile();
    return false;
  };
  if (page < 0 || page >= std::max(pages, 1)) return fail("there is no page " + std::to_string(page + 1));
  if (!GoToPage(tif, page)) return fail(WithTiffError("page " + std::to_string(page + 1) + " is damaged"));
  const std::string where = pages > 1 ? "page " + std::to_string(page + 1) + ": " : "";
  std::string what;
  if (!DescribeDirectory(tif, where, anySide, im, layout, throughRGBA, &what)) return fail(what);
  if (!ReadTiffSubDirectories(tif, tdir_t(page), &im->meta))
    return fail(WithTiffError(where + "the page cannot be read again after its EXIF or GPS directory"));
  im->meta.page = page;
  im->meta.pages = std::max(pages, 1);
  if (page == 0) im->meta.tiff.cloudLayout = ReadCloudLayout(path, im->meta.tiff.bigTiff);
  *opened = tif;
  *where_ = where;
  return true;
}

// Reads the current directory's samples (described in *im and L) whole, in the interface's
// values. False with a reason.
bool ReadSamples(TIFF* tif, const TiffLayout& L, bool rgba, const std::string& path, ImageFile* im,
                 std::string* why) {
  // A file at least as large as the page's samples could deliver them all: room for the whole page
  // is taken at once (and on threads) instead of growing with the rows.
  struct stat st {};
  PrefaultJob* prefault = nullptr;
  if (TIFFFileno(tif) >= 0 && ::fstat(TIFFFileno(tif), &st) == 0 &&
      uint64_t(im->RowBytes()) * L.h <= uint64_t(st.st_size) && !ReserveRows(im, L.h, &prefault))
    return (*why = path + ": out of memory", false);
  const bool ok = rgba && OwnPalette(L, *im) ? ReadPalette(tif, L, 0, L.h, 0, std::vector<uint8_t>(im->meta.palette), path, im, why)
                  : rgba                      ? ReadThroughRGBA(tif, L, path, im, why)
                                              : ReadDirect(tif, L, 0, L.h, 0, path, im, why);
  FinishPrefault(prefault);
  if (ok && !rgba && !ToInterface(L, im)) {
    *why = path + ": out of memory";
    return false;
  }
  return ok;
}

// The page's sub-images (SubIFDs: a pyramid's smaller levels, as vips writes them), each read
// whole into im->meta.tiff.levels as a page of its own. Leaving them out is benign: when one
// cannot be read, none is kept (the writer then says they are not written); so too when they
// would take more than the page itself (smaller levels take a third of it at most; a forged
// file naming one large directory many times takes no more memory than its page). True when a
// sub-directory was visited, so the handle no longer stands at the page.
bool ReadLevels(TIFF* tif, const std::string& path, ImageFile* im) {
  uint16_t count = 0;
  uint64_t* at = nullptr;
  if (im->meta.tiff.subImages == 0 || !TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &at) || !at || count == 0)
    return false;
  const std::vector<uint64_t> offsets(at, at + count);  // libtiff's array goes with the directory
  std::vector<ImageFile> levels;
  const uint64_t pageBytes = uint64_t(im->pixels.size()) + 2 * uint64_t(im->original16.size());
  uint64_t levelBytes = 0;
  for (uint64_t offset : offsets) {
    ImageFile level;
    TiffLayout L{};
    bool rgba = false;
    std::string reason;
    if (!TIFFSetSubDirectory(tif, offset) || !DescribeDirectory(tif, "", false, &level, &L, &rgba, &reason) ||
        (levelBytes += uint64_t(level.RowBytes()) * L.h * (level.bits == 16 ? 2 : 1)) > pageBytes ||
        !MemoryRefusal(levelBytes).empty() || !ReadSamples(tif, L, rgba, path, &level, &reason))
      return true;
    level.meta.page = im->meta.page;
    level.meta.pages = im->meta.pages;
    levels.push_back(std::move(level));
  }
  im->meta.tiff.levels = std::move(levels);
  return true;
}

}  // namespace

bool ReadTIFFPage(const std::string& path, int32_t page, int depth, ImageFile* im, std::string* why) {
  TIFF* tif = nullptr;
  TiffLayout L{};
  bool rgba = false;
  std::string where;
  const bool anySide = (depth & kReadAnySide) != 0;
  depth &= ~kReadAnySide;
  if (!OpenTIFFPage(path, page, kTiffReadMode, im, &tif, &L, &rgba, &where, why, anySide)) return false;
  const uint64_t bytes = uint64_t(im->RowBytes()) * L.h * (im->bits == 16 ? 2 : 1);
  const std::string refusal =
      depth == kReadHeaderAnySize || L.w > 32767 || L.h > 32767 ? std::string() : MemoryRefusal(bytes);
  if (!refusal.empty()) {
    *why = path + ": " + where + "the image " + refusal;
    DoneWithTIFF(tif);
    *im = ImageFile();
    return false;
  }
  if (depth != kReadSamples) {
    DoneWithTIFF(tif);
    return true;
  }
  std::string reason;
  if (!ReadSamples(tif, L, rgba, path, im, &reason)) {
    DoneWithTIFF(tif, true);
    *why = where.empty() ? reason : reason.insert(path.size() + 2, where);
    *im = ImageFile();
    return false;
  }
  const bool levelsRead = ReadLevels(tif, path, im);
  DoneWithTIFF(tif, levelsRead);  // after a sub-image the handle is not left at the page
  return true;
}

// ---- reading by rows ----------------------------------------------------------------------------

struct TiffRowReading {
  TIFF* tif;
  TiffLayout L;
  bool rgba;
  bool palette;          // a palette page expanded here (OwnPalette), not by the RGBA reader
  std::vector<uint8_t> colours;   // its colours (KeepColormap's), four bytes an index
  TIFFRGBAImage img;
  uint32_t next;  // the first row not yet read
  uint32_t band;  // rows a read gives
  std::vector<uint32_t> raster;
  std::string path, where;
};

TiffRowReading* BeginTIFFRows(const std::string& path, int32_t page, ImageFile* im, std::string* why,
                              bool anySide) {
  auto* r = new (std::nothrow) TiffRowReading{};
  if (!r) {
    *why = path + ": out of memory";
    return nullptr;
  }
  r->path = path;
  if (!OpenTIFFPage(path, page, kTiffReadMode, im, &r->tif, &r->L, &r->rgba, &r->where, why, anySide)) {
    delete r;
    return nullptr;
  }
  const TiffLayout& L = r->L;
  const uint64_t rowBytes = std::max<uint64_t>(1, im->RowBytes());
  r->palette = r->rgba && OwnPalette(L, *im);
  if (r->palette) {
    r->colours = im->meta.palette;
    if (TIFFIsTiled(r->tif)) {
      uint32_t th = 0;
      TIFFGetField(r->tif, TIFFTAG_TILELENGTH, &th);
      r->band = std::max<uint32_t>(1, std::min(th, L.h));
    } else {
      r->band = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>({256, L.h, (16u << 20) / rowBytes})));
    }
  } else if (r->rgba) {
    if (!BeginRGBA(r->tif, &r->img, path, why)) {
      DoneWithTIFF(r->tif, true);
      delete r;
      return nullptr;
    }
    r->band = RGBABand(r->tif, L);
    try {
      r->raster.resize(size_t(L.w) * r->band);
    } catch (const std::exception&) {
      *why = path + ": out of memory";
      EndTIFFRows(r);
      return nullptr;
    }
  } else if (TIFFIsTiled(r->tif)) {
    uint32_t th = 0;
    TIFFGetField(r->tif, TIFFTAG_TILELENGTH, &th);
    r->band = std::max<uint32_t>(1, std::min(th, L.h));  // a tile row at a time
  } else if (L.planar == PLANARCONFIG_SEPARATE && L.spp > 1) {
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(r->tif, TIFFTAG_ROWSPERSTRIP, &rps);  // a strip of each plane at a time
    r->band = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>({rps, L.h, (64u << 20) / rowBytes})));
  } else {
    r->band = uint32_t(std::max<uint64_t>(1, std::min<uint64_t>({256, L.h, (16u << 20) / rowBytes})));
  }
  // A page wider than 32767 is read a tile row at a time: that band must fit one buffer.
  if ((L.w > 32767 || L.h > 32767) && uint64_t(r->band) * std::max<uint64_t>(rowBytes, uint64_t(L.w) * 4) > kMaxBufferBytes) {
    *why = path + ": " + r->where + "tiles of " + std::to_string(r->band) + " rows on a page " + std::to_string(L.w) +
           " pixels wide are not supported (a band of at most " + std::to_string(kMaxBufferBytes >> 20) + " MiB)";
    EndTIFFRows(r);
    *im = ImageFile();
    return nullptr;
  }
  return r;
}

bool ReadTIFFRows(TiffRowReading* r, ImageFile* band, int32_t* top, std::string* why) {
  const TiffLayout& L = r->L;
  const uint32_t rows = std::min(r->band, L.h - std::min(r->next, L.h));
  *top = int32_t(r->next);
  if (!StartBand(band, rows, r->path, why)) return false;
  if (rows == 0) return true;
  QuietTiff();
  std::string reason;
  const bool ok = r->palette ? ReadPalette(r->tif, L, r->next, r->next + rows, r->next, r->colours, r->path, band, &reason)
                  : r->rgba  ? RGBARows(&r->img, L, r->next, rows, r->next, &r->raster, r->path, band, &reason)
                          : ReadDirect(r->tif, L, r->next, r->next + rows, r->next, r->path, band, &reason);
  if (!ok) {
    *why = r->where.empty() ? reason : reason.insert(r->path.size() + 2, r->where);
    return false;
  }
  if (!r->rgba && !ToInterface(L, band)) {
    *why = r->path + ": out of memory";
    return false;
  }
  r->next += rows;
  return true;
}

void EndTIFFRows(TiffRowReading* r) {
  if (!r) return;
  if (r->rgba && !r->palette) TIFFRGBAImageEnd(&r->img);
  DoneWithTIFF(r->tif, r->next < r->L.h);  // a page left part-read is not continued from
  delete r;
}
