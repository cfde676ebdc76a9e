// TIFF and PNG files to and from the host program's in-memory picture, through libtiff and
// libpng. Sample ranges change at this edge only: 16-bit files hold 0..65535, the filter
// interface 0..32768; TIFF CIE Lab holds signed a and b, the interface 128-neutral bytes; a
// white-is-zero grey file is turned the right way up. Writing goes to a temporary file beside
// the target that is renamed into place once complete, so a failed write leaves nothing behind.
#include "image_file.h"

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- helpers -----------------------------------------------------------------------------

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which bytes above 127 become where
  // char is signed.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Rounds to the nearest step: 0 stays 0, 65535 becomes 32768, and 1 and 2 both become 1. The
// largest sum, 65535 * 32768 + 32767, is 2147483647, so it fits in 32 bits.
uint16_t From16(uint32_t v) { return uint16_t((v * 32768u + 32767u) / 65535u); }
uint16_t To16(uint32_t v) {
  // Caps values above the interface's maximum, which would otherwise exceed 65535 and wrap in the
  // cast. With the cap, 32768 gives 65535, 16384 gives 32768 and 1 gives 2.
  if (v > 32768u) v = 32768u;
  return uint16_t((v * 65535u + 16384u) / 32768u);
}

// Points at a flag the caller owns and may set while a write runs; null means writes cannot be
// cancelled.
const volatile sig_atomic_t* gWriteCancel = nullptr;

bool WriteCancelled() { return gWriteCancel && *gWriteCancel != 0; }

// A temporary name beside the target, in the same directory so the rename is atomic.
std::string PartName(const std::string& path) {
  // The process id keeps two runs writing the same target from sharing a temporary file: "out.tif"
  // becomes "out.tif.part-1234" in process 1234.
  return path + ".part-" + std::to_string(long(getpid()));
}

// Last step of both writers; the part file must be closed before the call. It either renames the
// part onto the target or deletes it. With ok false the caller's message in why is left as it is.
bool Finish(const std::string& part, const std::string& path, bool ok, std::string* why) {
  // The writers' row loops merely stop on a cancel and leave ok true, so this test is what turns a
  // cut-short file into a failure.
  if (ok && WriteCancelled()) {
    *why = "cannot write " + path + ": cancelled";
    ok = false;
  }
  if (!ok) {
    std::remove(part.c_str());
    return false;
  }
  // rename replaces an existing target in one step, so a reader sees either the old file or the
  // complete new one.
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

// ---- TIFF --------------------------------------------------------------------------------

std::string gTiffError;

void TiffError(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // Keeps the first message only, as later ones are often consequences of it. QuietTiff clears it
  // before the next file.
  if (gTiffError.empty()) gTiffError = std::string(module ? module : "") + (module ? ": " : "") + buf;
}

void TiffWarning(const char*, const char*, va_list) {}

// libtiff's handlers are global to the process, and so is gTiffError, so two TIFF operations at
// once would mix their messages. Clearing it keeps an earlier file's error out of this one's
// report.
void QuietTiff() {
  TIFFSetErrorHandler(TiffError);
  TIFFSetWarningHandler(TiffWarning);
  gTiffError.clear();
}

std::string TiffReason(const std::string& path, const char* what) {
  std::string s = path + ": " + what;
  if (!gTiffError.empty()) s += " (" + gTiffError + ")";
  return s;
}

// Reads every sample of a TIFF into `raw` as stored (bits per sample bps, spp samples per pixel,
// interleaved); strips or tiles, contiguous or separate planes.
bool ReadTiffSamples(TIFF* tif, uint32_t w, uint32_t h, uint16_t bps, uint16_t spp,
                     uint16_t planar, std::vector<uint8_t>* raw) {
  // A 1-bit sample takes a whole byte in raw, holding 0 or 1; ReadTIFF stretches that to 0 or 255
  // afterwards.
  const size_t bytesPerSample = bps >= 8 ? bps / 8 : 1;
  const size_t outRow = bps == 1 ? size_t(w) * spp : size_t(w) * spp * bytesPerSample;
  raw->assign(outRow * h, 0);
  const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  const int planes = separate ? spp : 1;
  // A unit is what the file stores for one pixel in one read: a single sample with separate
  // planes, all spp samples when interleaved.
  const size_t samplesPerUnit = separate ? 1 : spp;
  // Places n pixels of one plane (or all planes) read as stored into the interleaved raw row.
  auto place = [&](const uint8_t* src, uint32_t y, uint32_t x0, uint32_t n, int plane) {
    uint8_t* dst = raw->data() + size_t(y) * outRow;
    if (bps == 1) {  // bits, most significant first; expanded to one byte per sample
      for (uint32_t i = 0; i < n * samplesPerUnit; ++i) {
        // Bit i sits in byte i / 8, counted from the top: for i = 10 that is byte 1, shifted right
        // by 5.
        const uint8_t bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
        const size_t px = x0 + i / samplesPerUnit, s = separate ? size_t(plane) : i % samplesPerUnit;
        dst[px * spp + s] = bit;
      }
      return;
    }
    if (!separate) {
      std::memcpy(dst + size_t(x0) * spp * bytesPerSample, src, size_t(n) * spp * bytesPerSample);
      return;
    }
    // With separate planes, neighbouring samples of a plane land spp samples apart: in 8-bit RGB,
    // plane 1 fills bytes 1, 4, 7 and so on.
    for (uint32_t i = 0; i < n; ++i)
      std::memcpy(dst + (size_t(x0 + i) * spp + plane) * bytesPerSample, src + i * bytesPerSample,
                  bytesPerSample);
  };
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return false;
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    for (int p = 0; p < planes; ++p)
      for (uint32_t ty = 0; ty < h; ty += th)
        for (uint32_t tx = 0; tx < w; tx += tw) {
          if (TIFFReadTile(tif, tile.data(), tx, ty, 0, uint16_t(p)) < 0) return false;
          // Tiles at the right and bottom edges are stored full size, so the part beyond the
          // picture is cut off. At width 300 with tiles of 256, the second tile supplies 44 pixels
          // per row.
          const uint32_t n = tx + tw > w ? w - tx : tw;
          for (uint32_t r = 0; r < th && ty + r < h; ++r) place(tile.data() + r * tileRow, ty + r, tx, n, p);
        }
    return true;
  }
  // Decoding in place is possible only when a stored row has exactly the layout of a row in raw;
  // any other case goes through the line buffer below.
  if (!separate && bps >= 8 && size_t(TIFFScanlineSize(tif)) == outRow) {
    // Whole strips decode straight into place.
    uint32_t rowsPerStrip = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A file without the tag yields libtiff's huge default, meaning one strip for the whole
    // picture; limiting it to h makes the arithmetic below work on real rows.
    if (rowsPerStrip == 0 || rowsPerStrip > h) rowsPerStrip = h;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    for (uint32_t st = 0; st < strips; ++st) {
      const uint64_t first = uint64_t(st) * rowsPerStrip;
      if (first >= h) break;
      // The last strip may be shorter: 100 rows in strips of 64 are read as 64 and then 36, so
      // decoding stays inside raw.
      const uint64_t rows = first + rowsPerStrip > h ? h - first : rowsPerStrip;
      if (TIFFReadEncodedStrip(tif, st, raw->data() + first * outRow, tmsize_t(rows * outRow)) < 0) return false;
    }
    return true;
  }
  std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)) + 8);
  for (int p = 0; p < planes; ++p)
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, uint16_t(p)) < 0) return false;
      place(line.data(), y, 0, w, p);
    }
  return true;
}

bool ReadTIFF(const std::string& path, ImageFile* im, std::string* why) {
  QuietTiff();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) {
    *why = TiffReason(path, "not a readable TIFF file");
    return false;
  }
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
  // The tag has no default in libtiff, so a file without it is taken as RGB from three samples up
  // and as grey below that.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo)) photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  auto fail = [&](const std::string& what) {
    *why = path + ": " + what;
    TIFFClose(tif);
    return false;
  };
  if (w == 0 || h == 0) return fail("the image has no pixels");
  if (w > 32767 || h > 32767) return fail("images of more than 32767 pixels a side are not supported");
  const bool isFloat = format == SAMPLEFORMAT_IEEEFP;
  // Later code relies on this: after the 1, 8 and 16-bit branches, the remaining one treats the
  // samples as 32-bit floats.
  if (!((bps == 1 && !isFloat) || (bps == 8 && !isFloat) || (bps == 16 && !isFloat) || (bps == 32 && isFloat)))
    return fail("samples of " + std::to_string(bps) + (isFloat ? "-bit float" : " bits") +
                " are not supported (1, 8, 16 bits or 32-bit float)");

  int colour = 0;
  int16_t mode = kImageGrey;
  switch (photo) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      // Example: two samples of which one is marked alpha leave colour 1, grey with one extra
      // plane. If the extra one is unspecified, colour becomes 2 and the picture multichannel.
      // More extras than samples makes colour negative, which is refused after the switch.
      colour = spp - extraCount;
      // Grey whose extra samples are all unspecified is how multichannel pictures are kept.
      if (extraCount > 0 && extraTypes) {
        bool unspecified = true;
        for (uint16_t i = 0; i < extraCount; ++i) unspecified = unspecified && extraTypes[i] == EXTRASAMPLE_UNSPECIFIED;
        if (unspecified) colour = spp;
      }
      mode = colour == 1 ? kImageGrey : kImageMultichannel;
      break;
    case PHOTOMETRIC_RGB: colour = 3; mode = kImageRGB; break;
    case PHOTOMETRIC_SEPARATED:
      if (inkset != INKSET_CMYK) return fail("separated images other than CMYK are not supported");
      colour = 4;
      mode = kImageCMYK;
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
      colour = 3;
      mode = kImageLab;
      // The conversion further down flips single bytes of a and b, so it fits 8-bit samples alone.
      if (bps != 8) return fail("Lab images are supported at 8 bits only");
      break;
    default: {
      // Palette, YCbCr and the rest: libtiff's RGBA reader, 8 bits.
      if (!TIFFRGBAImageOK(tif, nullptr)) return fail("this kind of TIFF is not supported");
      std::vector<uint32_t> rgba(size_t(w) * h);
      // Asking for a top-left origin makes the first row the top one, as in the other pictures;
      // libtiff's plain RGBA call starts at the bottom.
      if (!TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
        return fail("the file is damaged or truncated");
      im->width = int32_t(w);
      im->height = int32_t(h);
      im->mode = kImageRGB;
      im->bits = 8;
      im->colourPlanes = 3;
      // The RGBA reader yields one alpha value per pixel, so however many extra samples the file
      // has, at most one plane is kept.
      im->extraPlanes = extraCount > 0 ? 1 : 0;
      const int planes = im->Planes();
      im->pixels.assign(size_t(w) * h * planes, 0);
      for (size_t i = 0; i < rgba.size(); ++i) {
        const uint32_t p = rgba[i];
        im->pixels[i * planes + 0] = uint8_t(TIFFGetR(p));
        im->pixels[i * planes + 1] = uint8_t(TIFFGetG(p));
        im->pixels[i * planes + 2] = uint8_t(TIFFGetB(p));
        if (planes == 4) im->pixels[i * planes + 3] = uint8_t(TIFFGetA(p));
      }
      TIFFClose(tif);
      return true;
    }
  }
  if (colour < 1 || spp < colour) return fail("the samples per pixel do not match the colour model");
  // Ensures that widening bits to bytes gives one byte per pixel, which is then labelled as an
  // 8-bit grey picture.
  if (bps == 1 && !(mode == kImageGrey && spp == 1)) return fail("1-bit images must be plain grey");

  std::vector<uint8_t> raw;
  // TiffReason with an empty path begins with ": "; substr(2) drops that because fail adds the
  // path itself. What it contributes is libtiff's own message in brackets.
  if (!ReadTiffSamples(tif, w, h, bps, spp, planar, &raw)) return fail(TiffReason("", "the file is damaged or truncated").substr(2));
  // The samples are in raw by now. extraTypes points to memory of tif and must not be used after
  // this.
  TIFFClose(tif);

  im->width = int32_t(w);
  im->height = int32_t(h);
  im->mode = mode;
  im->bits = bps == 1 ? 8 : int16_t(bps);
  im->colourPlanes = int16_t(colour);
  im->extraPlanes = int16_t(spp - colour);
  const size_t samples = size_t(w) * h * spp;
  if (bps == 1) {
    const bool whiteIsZero = photo == PHOTOMETRIC_MINISWHITE;
    // With black as zero, 1 becomes 255; with white as zero, 1 becomes 0 and 0 becomes 255.
    for (auto& v : raw) v = (v != 0) != whiteIsZero ? 255 : 0;
    im->pixels = std::move(raw);
  } else if (bps == 8) {
    // Only the colour samples are inverted; extra planes such as alpha keep their meaning in a
    // white-is-zero file.
    if (photo == PHOTOMETRIC_MINISWHITE)
      for (size_t i = 0; i < samples; ++i)
        if (int(i % spp) < colour) raw[i] = uint8_t(255 - raw[i]);
    // Flipping the top bit adds 128 to a signed byte: -128 becomes 0, 0 becomes 128 and 127
    // becomes 255. Sample 0, the lightness, and any extra planes stay as they are. ICCLAB files
    // already store a and b this way.
    if (photo == PHOTOMETRIC_CIELAB)  // signed a and b: 0 is neutral
      for (size_t i = 0; i < samples; ++i)
        if (i % spp == 1 || i % spp == 2) raw[i] = uint8_t(raw[i] ^ 0x80);
    im->pixels = std::move(raw);
  } else if (bps == 16) {
    auto* s = reinterpret_cast<uint16_t*>(raw.data());
    for (size_t i = 0; i < samples; ++i) {
      uint32_t v = s[i];
      // Inverted while still in the file's 0..65535 range, before From16 narrows it.
      if (photo == PHOTOMETRIC_MINISWHITE && int(i % spp) < colour) v = 65535 - v;
      s[i] = From16(v);
    }
    im->pixels = std::move(raw);
  } else {
    auto* s = reinterpret_cast<float*>(raw.data());
    // Float samples are not rescaled; inversion takes 1.0 as white, so 0.25 becomes 0.75.
    if (photo == PHOTOMETRIC_MINISWHITE)
      for (size_t i = 0; i < samples; ++i)
        if (int(i % spp) < colour) s[i] = 1.0f - s[i];
    im->pixels = std::move(raw);
  }
  return true;
}

bool WriteTIFF(const std::string& path, const ImageFile& im, std::string* why) {
  QuietTiff();
  const std::string part = PartName(path);
  TIFF* tif = TIFFOpen(part.c_str(), "w");
  if (!tif) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const int spp = im.Planes();
  uint16_t photo = PHOTOMETRIC_MINISBLACK;
  if (im.mode == kImageRGB) photo = PHOTOMETRIC_RGB;
  if (im.mode == kImageCMYK) photo = PHOTOMETRIC_SEPARATED;
  // ICCLAB stores a and b with 128 as neutral, the same as the bytes in memory, so writing needs
  // no sign flip.
  if (im.mode == kImageLab) photo = PHOTOMETRIC_ICCLAB;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(im.bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(im.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photo);
  if (photo == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, uint16_t(INKSET_CMYK));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
  // MINISBLACK covers one sample, so the others must be declared extra. Marking them unspecified
  // is what makes ReadTIFF take the file as multichannel again.
  if (im.mode == kImageMultichannel && spp > 1) {
    std::vector<uint16_t> types(size_t(spp - 1), uint16_t(EXTRASAMPLE_UNSPECIFIED));
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(spp - 1), types.data());
  } else if (im.extraPlanes > 0) {
    std::vector<uint16_t> types(size_t(im.extraPlanes), uint16_t(EXTRASAMPLE_UNSPECIFIED));
    // The first extra plane is declared as alpha not multiplied into the colours; further ones
    // stay unspecified.
    types[0] = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(im.extraPlanes), types.data());
  }
  // Strips of about 1 MiB: few calls for large pictures, little memory for any reader.
  const size_t rowBytesForStrips = im.RowBytes() ? im.RowBytes() : 1;
  // For example, 9000 bytes a row gives 1048576 / 9000 = 116 rows per strip. A row longer than 1
  // MiB still gets a strip of its own, as zero rows would never advance the loop below.
  const uint32_t rowsPerStrip = uint32_t(std::max<size_t>(1, (size_t(1) << 20) / rowBytesForStrips));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  const size_t rowBytes = im.RowBytes();
  bool ok = true;
  if (im.bits != 16) {  // samples as they are: whole strips straight from the picture
    for (uint32_t y = 0, st = 0; ok && !WriteCancelled() && y < uint32_t(im.height); y += rowsPerStrip, ++st) {
      const uint32_t rows = y + rowsPerStrip > uint32_t(im.height) ? uint32_t(im.height) - y : rowsPerStrip;
      ok = TIFFWriteEncodedStrip(tif, st, const_cast<uint8_t*>(im.pixels.data()) + size_t(y) * rowBytes,
                                 tmsize_t(size_t(rows) * rowBytes)) >= 0;
    }
  }
  // 16-bit rows are widened by To16 in this copy because the picture is const and must keep its
  // 0..32768 values.
  std::vector<uint8_t> row(im.bits == 16 ? rowBytes : 0);
  for (int32_t y = 0; ok && !WriteCancelled() && im.bits == 16 && y < im.height; ++y) {
    std::memcpy(row.data(), im.pixels.data() + size_t(y) * rowBytes, rowBytes);
    if (im.bits == 16) {
      auto* s = reinterpret_cast<uint16_t*>(row.data());
      for (size_t i = 0; i < rowBytes / 2; ++i) s[i] = To16(s[i]);
    }
    ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
  }
  // The directory is written after the pixel data, and TIFFClose must come before Finish so that
  // the part file is complete when it is renamed.
  if (ok) ok = TIFFWriteDirectory(tif) != 0;
  TIFFClose(tif);
  if (!ok) *why = TiffReason("cannot write " + path, "write failed");
  return Finish(part, path, ok, why);
}

// ---- PNG ---------------------------------------------------------------------------------

struct PngError {
  std::jmp_buf jump;
  char message[256];
};

void PngFail(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", msg);
  // libpng requires that an error handler never returns. The jump lands in the setjmp branch of
  // ReadPNG or WritePNG, which frees what has been made so far.
  std::longjmp(e->jump, 1);
}

void PngWarn(png_structp, png_const_charp) {}

bool ReadPNG(const std::string& path, ImageFile* im, std::string* why) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) {
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  PngError err{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, PngFail, PngWarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // volatile, because it is assigned after setjmp and read again after a longjmp; without it the
  // cleanup could free a stale value.
  png_bytep* volatile rows = nullptr;
  // One branch handles both failed creation, where message is still empty, and any later libpng
  // error. A null rows is fine for free.
  if (!png || !info || setjmp(err.jump)) {
    *why = path + ": " + (err.message[0] ? err.message : "not a readable PNG file");
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  // The same limit per side as for TIFF; a larger picture raises a libpng error and ends in the
  // branch above.
  png_set_user_limits(png, 32767, 32767);
  png_read_info(png, info);
  const int colourType = png_get_color_type(png, info);
  // These conversions leave 8 or 16-bit grey or RGB: a palette becomes RGB, grey of 1, 2 or 4 bits
  // is stretched to 8, and transparency entries become an alpha channel.
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0 && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // native little-endian words
  png_set_interlace_handling(png);
  // Size, channels and depth must be read after this call, since it updates info to the converted
  // layout; before it, a palette image would still count as one channel.
  png_read_update_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info);
  const int depth = png_get_bit_depth(png, info);
  im->width = int32_t(w);
  im->height = int32_t(h);
  im->bits = int16_t(depth);
  // One channel is grey, two are grey with alpha, three RGB and four RGB with alpha; the channels
  // beyond the colour ones become extra planes.
  im->colourPlanes = int16_t(channels >= 3 ? 3 : 1);
  im->mode = channels >= 3 ? kImageRGB : kImageGrey;
  im->extraPlanes = int16_t(channels - im->colourPlanes);
  const size_t rowBytes = im->RowBytes();
  im->pixels.assign(rowBytes * h, 0);
  // Plain malloc and not a vector, because a longjmp must not skip a destructor; the error branch
  // frees it by hand.
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (h ? h : 1)));
  for (uint32_t y = 0; y < h; ++y) rows[y] = im->pixels.data() + size_t(y) * rowBytes;
  png_read_image(png, rows);
  // Reads on to the end of the file, so damage after the pixel data also counts as a failed read.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(rows);
  std::fclose(fp);
  if (depth == 16) {
    auto* s = reinterpret_cast<uint16_t*>(im->pixels.data());
    for (size_t i = 0; i < im->pixels.size() / 2; ++i) s[i] = From16(s[i]);
  }
  return true;
}

// The PNG colour type that holds a picture, or -1.
int PngColourType(const ImageFile& im) {
  // PNG has no types for CMYK, Lab or multichannel pictures, nor for a second extra plane, so
  // these end at -1.
  if (im.mode == kImageGrey && im.extraPlanes == 0) return PNG_COLOR_TYPE_GRAY;
  if (im.mode == kImageGrey && im.extraPlanes == 1) return PNG_COLOR_TYPE_GRAY_ALPHA;
  if (im.mode == kImageRGB && im.extraPlanes == 0) return PNG_COLOR_TYPE_RGB;
  if (im.mode == kImageRGB && im.extraPlanes == 1) return PNG_COLOR_TYPE_RGB_ALPHA;
  return -1;
}

bool WritePNG(const std::string& path, const ImageFile& im, std::string* why) {
  const int colourType = PngColourType(im);
  // Tested before the part file is created, so a refusal has nothing to clean up.
  if (colourType < 0 || im.bits == 32) {
    *why = "cannot write " + path + ": PNG holds grey or RGB images (with at most one alpha plane) of 8 or 16 bits; write a .tif instead";
    return false;
  }
  const std::string part = PartName(path);
  FILE* fp = std::fopen(part.c_str(), "wb");
  if (!fp) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  PngError err{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, PngFail, PngWarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  uint8_t* volatile row = nullptr;
  if (!png || !info || setjmp(err.jump)) {
    *why = "cannot write " + path + ": " + (err.message[0] ? err.message : "out of memory");
    png_destroy_write_struct(&png, &info);
    std::free(row);
    std::fclose(fp);
    // The file is closed first, then Finish deletes the part and keeps the message set above.
    return Finish(part, path, false, why);
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, uint32_t(im.width), uint32_t(im.height), im.bits, colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Below zlib's usual level 6: faster writing for somewhat larger files, with the same pixels.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first. The swap is requested after png_write_info because
  // libpng knows the bit depth for writing only from then on.
  if (im.bits == 16) png_set_swap(png);
  const size_t rowBytes = im.RowBytes();
  row = static_cast<uint8_t*>(std::malloc(rowBytes ? rowBytes : 1));
  for (int32_t y = 0; y < im.height && !WriteCancelled(); ++y) {
    // Works on a copy, since To16 changes the samples in place and the picture is const.
    std::memcpy(row, im.pixels.data() + size_t(y) * rowBytes, rowBytes);
    if (im.bits == 16) {
      auto* s = reinterpret_cast<uint16_t*>(row);
      for (size_t i = 0; i < rowBytes / 2; ++i) s[i] = To16(s[i]);
    }
    png_write_row(png, row);
  }
  if (WriteCancelled()) {  // the rows stop short: no end, and no file
    png_destroy_write_struct(&png, &info);
    std::free(row);
    std::fclose(fp);
    // ok is passed as true so that Finish sees the cancel itself and writes the message. The flag
    // must therefore stay set until then, or the short file would be renamed into place.
    return Finish(part, path, true, why);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::free(row);
  // Buffered data may reach the disk only at fclose, so a full disk can show up here; the result
  // has to be known before the rename.
  const bool ok = std::fclose(fp) == 0;
  if (!ok) *why = "cannot write " + path + ": " + std::strerror(errno);
  return Finish(part, path, ok, why);
}

}  // namespace

ImageFileKind ImageFileKindOfName(const std::string& path) {
  const std::string p = Lower(path);
  auto ends = [&](const char* e) {
    // The length test keeps the subtraction below from wrapping for names shorter than the ending.
    const size_t n = std::strlen(e);
    return p.size() >= n && p.compare(p.size() - n, n, e) == 0;
  };
  if (ends(".tif") || ends(".tiff")) return kFileTIFF;
  if (ends(".png")) return kFilePNG;
  return kFileUnknown;
}

ImageFileKind ImageFileKindOfContent(const std::string& path) {
  unsigned char head[8] = {};
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return kFileUnknown;
  const size_t n = std::fread(head, 1, 8, fp);
  std::fclose(fp);
  if (n >= 8 && png_sig_cmp(head, 0, 8) == 0) return kFilePNG;
  // "II" marks little-endian and "MM" big-endian files, so the version number's bytes swap places;
  // 42 is classic TIFF and 43 BigTIFF.
  if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    return kFileTIFF;
  return kFileUnknown;
}

bool ReadImageFile(const std::string& path, ImageFile* image, std::string* why) {
  // Opened just to report why a file cannot be read, as ImageFileKindOfContent answers "unknown"
  // for that too. The kind then comes from the content, so a PNG named .tif still reads.
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) {
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(fp);
  switch (ImageFileKindOfContent(path)) {
    case kFileTIFF: return ReadTIFF(path, image, why);
    case kFilePNG: return ReadPNG(path, image, why);
    default: *why = path + ": not a TIFF or PNG file"; return false;
  }
}

bool WriteImageFile(const std::string& path, const ImageFile& image, std::string* why) {
  // The writers copy RowBytes() for each row without checking again, so a shorter buffer would be
  // read past its end.
  if (image.pixels.size() != image.RowBytes() * size_t(image.height)) {
    *why = "cannot write " + path + ": the picture's size does not match its pixels";
    return false;
  }
  // A new file has no content to look at, so here the name decides the format, unlike when
  // reading.
  switch (ImageFileKindOfName(path)) {
    case kFileTIFF: return WriteTIFF(path, image, why);
    case kFilePNG: return WritePNG(path, image, why);
    default: *why = path + ": unknown output type (use a .tif, .tiff or .png name)"; return false;
  }
}

// The pointer is kept, not the value, so the flag must outlive any write that follows; passing
// null switches cancelling off.
void SetImageWriteCancelFlag(const volatile sig_atomic_t* flag) { gWriteCancel = flag; }

const char* ImageModeName(int16_t mode) {
  switch (mode) {
    case kImageGrey: return "grey";
    case kImageRGB: return "RGB";
    case kImageCMYK: return "CMYK";
    case kImageLab: return "Lab";
    case kImageMultichannel: return "multichannel";
    default: return "unknown";
  }
}
