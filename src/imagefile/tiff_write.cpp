// Writing TIFF pages from the host program's picture, through libtiff, page by page into one
// file, each page's rows taken from a supply in order. A page read from a TIFF goes back as it
// came where its samples allow: bilevel, palette (the result's new colours added while the
// colour map has room), white-is-zero, CIE or ICC Lab, separate planes, tiles, its compression
// (unless lossy, or unable to hold the page: then deflate, with a note) and predictor, and every
// tag it carried (tiff_tags.cpp); 16-bit samples the filter left alone get their file values
// back. Any other page is written in strips of about 1 MiB. Relies on libtiff 4.5 and
// tiff_parts.h.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "imagefile/tiff_parts.h"
#include "platform/memory.h"

struct TiffWriting {
  std::string part;  // the temporary file
  TIFF* tif;         // open from the first page on
  int fd;            // the temporary file, open until libtiff takes it with the first page
  bool failed;
  std::string cloud; // the first page's cloud-optimised layout, while every page allows it
};

TiffWriting* BeginTIFF(const std::string& part, std::string* why) {
  auto* w = new (std::nothrow) TiffWriting{};
  if (!w) {
    *why = "out of memory";
    return nullptr;
  }
  w->part = part;
  // Made now, so an unwritable folder fails before any work, and kept open for libtiff: a second
  // open that truncated it would make the system write all of it to the disk at its close.
  w->fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (w->fd < 0) {
    *why = std::strerror(errno);
    delete w;
    return nullptr;
  }
  return w;
}

bool EndTIFF(TiffWriting* w, std::string* why) {
  bool ok = !w->failed;
  if (w->fd >= 0) ::close(w->fd);  // no page was written
  w->fd = -1;
  if (w->tif) {
    QuietTiff();
    TIFFClose(w->tif);
    if (!TiffErrorSaid().empty()) ok = false;
  }
  if (!ok) *why = TiffErrorSaid().empty() ? "write failed" : TiffErrorSaid();
  std::string reason;
  if (ok && w->tif && !w->cloud.empty() && LayOutForTheCloud(w->part, w->cloud, &reason) < 0) {
    ok = false;
    *why = "cannot lay the file out cloud-optimised: " + reason;
  }
  delete w;
  return ok;
}

namespace {

bool IsLossy(uint32_t compression) {
  return compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG || compression == COMPRESSION_JP2000 ||
         compression == COMPRESSION_WEBP || compression == COMPRESSION_JXL;
}

// Whether a file of `bytes` of samples needs a BigTIFF: past 3.8 GB, leaving a classic TIFF's 4 GiB
// of offsets room for the directories, tags and what compression may add.
bool BigTiffNeeded(uint64_t bytes) { return bytes > 3800000000ull; }

bool IsFax(uint32_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Adds a note for the user, once.
void Note(std::vector<std::string>* notes, const std::string& note) {
  if (std::find(notes->begin(), notes->end(), note) == notes->end()) notes->push_back(note);
}

// Whether every sample of the page is 0 or 255 (it can go back to one bit a sample).
bool AllBilevel(const ImageFile& im, const ImageRowSupply& rows, ImageFile* line, bool* ok, std::string* why) {
  return EveryRow(im, rows, line, ok, why, [](const ImageFile& row) {
    return std::all_of(row.pixels.begin(), row.pixels.end(), [](uint8_t v) { return v == 0 || v == 255; });
  });
}

// Rows gathered into tiles: a band of one tile's rows, written tile by tile when full. A pixel
// takes pixelBits bits (fewer than 8 for packed indices); a tile's width, a multiple of 16
// pixels, is whole bytes.
struct TiledRows {
  uint32_t width = 0, length = 0;  // the tile's size in pixels
  size_t rowBytes = 0, pixelBits = 0;
  std::vector<uint8_t> band;       // `length` rows of the page
  std::vector<uint8_t> tile;       // one tile, zero beyond the page's edges
};

bool BeginTiledRows(uint32_t width, uint32_t length, size_t rowBytes, size_t pixelBits, TiledRows* t) {
  t->width = width;
  t->length = length;
  t->rowBytes = rowBytes;
  t->pixelBits = pixelBits;
  try {
    t->band.assign(size_t(length) * rowBytes, 0);
    t->tile.assign(size_t(length) * (size_t(width) * pixelBits / 8), 0);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Takes row y (of `height`) of plane `plane`; writes the band's tiles once its last row is in.
bool TiledRow(TIFF* tif, TiledRows* t, const uint8_t* row, uint32_t y, uint32_t height, uint16_t plane) {
  const uint32_t inBand = y % t->length;
  std::memcpy(t->band.data() + size_t(inBand) * t->rowBytes, row, t->rowBytes);
  if (inBand + 1 != t->length && y + 1 != height) return true;
  const uint32_t rows = inBand + 1, top = y - inBand;
  const size_t tileRow = size_t(t->width) * t->pixelBits / 8;
  for (size_t left = 0; left < t->rowBytes; left += tileRow) {
    const size_t run = std::min(tileRow, t->rowBytes - left);
    std::fill(t->tile.begin(), t->tile.end(), uint8_t(0));
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(t->tile.data() + size_t(r) * tileRow, t->band.data() + size_t(r) * t->rowBytes + left, run);
    const uint32_t x = uint32_t(left * 8 / t->pixelBits);
    if (TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, top, 0, plane), t->tile.data(), tmsize_t(t->tile.size())) < 0)
      return false;
  }
  return true;
}

// A row of interleaved samples in the file's terms, as the per-sample loop below writes them
// (8 bits: ink and white-is-zero turned over, Lab's a and b signed; 16 bits: each sample's file
// value, FileValue16, then the same steps), a pixel at a time so the loops vectorise. `original`
// holds `originals` file values of the row (fewer, or none, where the samples have none).
template <typename T>
void ContiguousFileRow(const T* samples, const uint16_t* original, size_t originals, size_t width, int spp,
                       int colourPlanes, bool invert, bool cielab, T* out) {
  const size_t n = width * size_t(spp), colour = size_t(std::min(std::max(colourPlanes, 0), spp));
  constexpr T max = T(~T(0)), sign = T(T(1) << (8 * sizeof(T) - 1));
  if constexpr (sizeof(T) == 2) {
    const size_t kept = std::min(originals, n);
    for (size_t i = 0; i < kept; ++i) out[i] = Restore16(samples[i], original[i]);
    for (size_t i = kept; i < n; ++i) out[i] = To16(samples[i]);
  } else {
    std::memcpy(out, samples, n);
  }
  if (invert && colour == size_t(spp) && !cielab) {
    for (size_t i = 0; i < n; ++i) out[i] = T(max - out[i]);
    return;
  }
  for (size_t p = 0; p < n; p += size_t(spp)) {
    if (invert)
      for (size_t s = 0; s < colour; ++s) out[p + s] = T(max - out[p + s]);
    if (cielab && spp >= 3) {
      out[p + 1] = T(out[p + 1] ^ sign);
      out[p + 2] = T(out[p + 2] ^ sign);
    }
  }
}

// Whether a picture's interleaved samples go to the file as they are: not 16-bit (file values
// kept beside them), and 8-bit ones neither inverted (ink, white-is-zero) nor signed (CIE Lab).
bool SamplesAsStored(int16_t bits, bool invert8, bool cielab) { return bits != 16 && !(bits == 8 && (invert8 || cielab)); }

// One interleaved row of `im`'s kind (its samples, and `originals` 16-bit file values of the row)
// into out in the file's terms: as it is (SamplesAsStored), else through ContiguousFileRow, 8-bit
// samples inverted by invert8, 16-bit ones by white.
void FileRowOf(const ImageFile& im, const uint8_t* samples, const uint16_t* original, size_t originals, int spp,
               bool invert8, bool white, bool cielab, uint8_t* out, size_t bytes) {
  if (SamplesAsStored(im.bits, invert8, cielab))
    std::memcpy(out, samples, bytes);
  else if (im.bits == 8)
    ContiguousFileRow(samples, nullptr, 0, size_t(im.width), spp, im.colourPlanes, invert8, cielab, out);
  else
    ContiguousFileRow(reinterpret_cast<const uint16_t*>(samples), original, originals, size_t(im.width), spp,
                      im.colourPlanes, white, cielab, reinterpret_cast<uint16_t*>(out));
}

}  // namespace

bool WriteTIFFPage(TiffWriting* wr, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
                   const std::string& path, std::vector<std::string>* notes, std::string* why) {
  QuietTiff();
  ImageFile line = OneRowOf(im);  // one row of the page at a time, as the supply gives it
  const ImageFileMeta& m = im.meta;
  const TiffMeta& t = m.tiff;  // the page's own TIFF extras (defaults unless fromTiff)
  const bool fromTiff = m.kind == kFileTIFF;
  if (!wr->tif) {
    // A BigTIFF stays one, and so does a file whose samples (the caller's sum of every page's, or
    // the first page's times the pages), uncompressed, would take a classic TIFF's 32-bit offsets
    // near their end.
    uint64_t levelBytes = 0;  // a pyramid's sub-images, which the caller's sum leaves out
    for (const ImageFile& level : t.levels) levelBytes += uint64_t(level.RowBytes()) * uint64_t(level.height);
    const uint64_t pages = uint64_t(std::max(m.pages, 1));
    const uint64_t bytes = std::max(options.sampleBytes + levelBytes * pages,
                                    (uint64_t(im.RowBytes()) * uint64_t(im.height) + levelBytes) * pages);
    wr->tif = OpenTIFF(wr->part, (fromTiff && t.bigTiff) || BigTiffNeeded(bytes) ? "w8" : "w", wr->fd);
    if (wr->tif) wr->fd = -1;  // libtiff's now
    if (fromTiff && m.page == 0) wr->cloud = t.cloudLayout;
    if (!wr->cloud.empty() && !CloudLayoutKept(wr->cloud)) {
      Note(notes, path + ": the input's cloud-optimised layout (masks among the tiles) is not kept; written as a plain TIFF");
      wr->cloud.clear();
    }
    if (!wr->tif) {
      wr->failed = true;
      *why = WithTiffError("cannot write " + path + ": " + std::strerror(errno));
      return false;
    }
  }
  TIFF* tif = wr->tif;
  const int spp = im.Planes();
  bool supplied = true;
  const bool bilevel = fromTiff && t.fileBits == 1 && im.mode == kImageGrey && im.bits == 8 && spp == 1 &&
                       AllBilevel(im, rows, &line, &supplied, why);
  PaletteMap pal;
  const bool palette = supplied && fromTiff && m.paletteBits > 0 && t.colormap.size() == 3 * (size_t(1) << m.paletteBits) &&
                       PaletteHolds(im, rows, &line, &pal, &supplied, why);
  if (!supplied) {
    wr->failed = true;
    return false;
  }
  // A pyramid's smaller levels kept as sub-images go back as sub-images, each once it is made
  // again from the filtered page (a stale one would show what the page no longer holds); what is
  // left out is said. A page that is a smaller copy of another and was not made again from it
  // was filtered as it is (the mark unscaled at its top left).
  std::vector<const ImageFile*> levels;
  if (fromTiff)
    for (const ImageFile& level : t.levels)
      if (level.meta.tiff.rebuiltFrom >= 0 && level.meta.kind == kFileTIFF && level.meta.tiff.levels.empty() &&
          level.pixels.size() == level.RowBytes() * size_t(level.height) && levels.size() < 0xFFFF)
        levels.push_back(&level);
  const std::string pageName = m.pages > 1 ? path + ": page " + std::to_string(m.page + 1) : path;
  if (fromTiff && t.subImages > levels.size())
    Note(notes, pageName + ": " + (levels.empty() ? "its " : std::to_string(t.subImages - levels.size()) + " of its ") +
                    std::to_string(t.subImages) +
                    " smaller level(s) kept as sub-images (a pyramid) are not written; make them again from the result");
  if (fromTiff && t.haveSubfileType && (t.subfileType & FILETYPE_REDUCEDIMAGE) && t.rebuiltFrom < 0)
    Note(notes, pageName + " is a reduced-resolution copy of another page; it was filtered as it is, with the mark "
                           "unscaled at its top left");
  if (fromTiff && m.paletteBits > 0 && !palette)
    Note(notes, path + ": the result has more colours than the input's palette holds; written as RGB");
  uint16_t photo = PHOTOMETRIC_MINISBLACK;
  if (im.mode == kImageRGB) photo = PHOTOMETRIC_RGB;
  if (im.mode == kImageCMYK) photo = PHOTOMETRIC_SEPARATED;
  if (im.mode == kImageLab)
    photo = fromTiff && t.photometric == PHOTOMETRIC_CIELAB ? PHOTOMETRIC_CIELAB : PHOTOMETRIC_ICCLAB;
  if ((im.mode == kImageGrey || im.mode == kImageMultichannel) && im.bits != 32 && fromTiff &&
      t.photometric == PHOTOMETRIC_MINISWHITE)
    photo = PHOTOMETRIC_MINISWHITE;

  // Compression: the one asked for, else the page's own where it is lossless and can be written.
  const bool asked = options.compression >= 0;
  uint32_t compression = asked ? uint32_t(options.compression) : (fromTiff ? t.compression : COMPRESSION_NONE);
  if (!asked && IsLossy(compression)) {
    Note(notes, path + ": the input was compressed lossily (" +
                    std::string(compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG ? "JPEG" : "lossy") +
                    "); written losslessly with deflate");
    compression = COMPRESSION_ADOBE_DEFLATE;
  }
  if ((IsFax(compression) && !bilevel) || !TIFFIsCODECConfigured(uint16_t(compression))) {
    Note(notes, path + ": the input's compression (" + std::to_string(compression) +
                    ") cannot hold this image; written with deflate");
    compression = COMPRESSION_ADOBE_DEFLATE;
  }
  uint16_t predictor = PREDICTOR_NONE;
  if (HasPredictor(compression) && fromTiff && !bilevel && !(palette && m.paletteBits < 8)) {
    if (t.predictor == PREDICTOR_HORIZONTAL && im.bits != 32) predictor = PREDICTOR_HORIZONTAL;
    if (t.predictor == PREDICTOR_FLOATINGPOINT && im.bits == 32) predictor = PREDICTOR_FLOATINGPOINT;
  }
  const bool separate = fromTiff && t.planar == PLANARCONFIG_SEPARATE && spp > 1;

  uint64_t exifAt = 0, gpsAt = 0;
  if (fromTiff) WriteTiffSubDirectories(tif, m, &exifAt, &gpsAt);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bilevel ? 1 : im.bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(im.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photo);
  if (photo == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, uint16_t(INKSET_CMYK));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(compression));
  if (predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
  TIFFSetField(tif, TIFFTAG_ORIENTATION,
               uint16_t(m.orientation >= 1 && m.orientation <= 8 ? m.orientation : ORIENTATION_TOPLEFT));
  if (im.mode == kImageMultichannel && spp > 1) {
    std::vector<uint16_t> types(size_t(spp - 1), uint16_t(EXTRASAMPLE_UNSPECIFIED));
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(spp - 1), types.data());
  } else if (im.extraPlanes > 0) {
    std::vector<uint16_t> types(size_t(im.extraPlanes), uint16_t(EXTRASAMPLE_UNSPECIFIED));
    types[0] = EXTRASAMPLE_UNASSALPHA;
    if (t.extraTypes.size() == types.size()) types = t.extraTypes;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(im.extraPlanes), types.data());
  }
  WriteTiffTags(tif, m, fromTiff);
  if (palette) {  // indices of the page's own colour map, with the colours the result added
    const size_t n = size_t(1) << m.paletteBits;
    std::vector<uint16_t> map = t.colormap;
    const bool sixteen = std::any_of(map.begin(), map.end(), [](uint16_t v) { return v >= 256; });
    for (size_t i = 0; i < n && 4 * i + 3 < pal.palette.size(); ++i)
      for (size_t k = 0; k < 3; ++k) {
        const uint8_t was = m.palette[4 * i + k], now = pal.palette[4 * i + k];
        if (now != was || (pal.palette[4 * i + 3] != m.palette[4 * i + 3]))
          map[k * n + i] = uint16_t(sixteen ? now * 257 : now);
      }
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(m.paletteBits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_PALETTE));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  if (exifAt != 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, exifAt);
  if (gpsAt != 0) TIFFSetField(tif, TIFFTAG_GPSIFD, gpsAt);
  if (!levels.empty()) {  // their places are filled in as libtiff writes them, after this page
    const std::vector<uint64_t> places(levels.size(), 0);
    TIFFSetField(tif, TIFFTAG_SUBIFD, uint16_t(levels.size()), places.data());
  }
  // Rows in the file's terms, one plane at a time when the planes are separate.
  const int planes = separate ? spp : 1;
  const int per = separate ? 1 : spp;
  const bool white = photo == PHOTOMETRIC_MINISWHITE, cielab = photo == PHOTOMETRIC_CIELAB;
  const bool invert8 = white || photo == PHOTOMETRIC_SEPARATED;
  const size_t pixelBytes = size_t(per) * size_t(im.BytesPerSample());
  std::vector<uint8_t> row(bilevel   ? (size_t(im.width) + 7) / 8
                           : palette ? (size_t(im.width) * m.paletteBits + 7) / 8
                                     : size_t(im.width) * pixelBytes);
  std::vector<uint8_t> indices(palette ? size_t(im.width) : 0);

  // A tiled page is written in its tiles (a band of a tile's rows at a time), any other in strips
  // of about 1 MiB: few calls for large pictures, little memory for any reader.
  TiledRows tiles;
  const size_t pixelBits = palette ? size_t(m.paletteBits) : 8 * pixelBytes;
  if (fromTiff && !bilevel && t.tileWidth > 0 && t.tileLength > 0 &&
      uint64_t(t.tileLength) * row.size() <= kMaxBufferBytes &&
      uint64_t(t.tileLength) * t.tileWidth * pixelBits / 8 <= kMaxBufferBytes) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tileLength);
    if (!BeginTiledRows(t.tileWidth, t.tileLength, row.size(), pixelBits, &tiles)) {
      wr->failed = true;
      *why = "cannot write " + path + ": out of memory";
      return false;
    }
  } else {
    const size_t stripRowBytes = std::max<size_t>(1, row.size());
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max<size_t>(1, (size_t(1) << 20) / stripRowBytes)));
  }
  // A cloud-optimised file stays one while each page is tiled and points to no other directory.
  if (!wr->cloud.empty() && (tiles.band.empty() || exifAt != 0 || gpsAt != 0 || !levels.empty())) {
    Note(notes, path + ": the input was cloud-optimised; " + pageName + " cannot be laid out so (" +
                    (tiles.band.empty() ? "not tiled" : !levels.empty() ? "sub-images" : "EXIF or GPS") +
                    "), so the file is written as a plain TIFF");
    wr->cloud.clear();
  }
  bool ok = true;
  // A picture held in memory, of interleaved samples in uncompressed strips: whole strips go to the
  // file from the picture's own rows where the file holds the samples as they are (no copy), else
  // from a band of strips made ready in the file's terms on threads. The bytes are the ones the
  // row-by-row path below writes. (Compressed strips keep that path: an encoder handed whole strips
  // may compress them to other, equally valid, bytes.)
  const ImageFile* held = rows.row == PictureRow ? static_cast<const ImageFile*>(rows.context) : nullptr;
  uint32_t stripRows = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &stripRows);
  const bool byStrips = held && compression == COMPRESSION_NONE && !TIFFIsByteSwapped(tif) && !separate && !palette && !bilevel && tiles.band.empty() && stripRows > 0 &&
                        (im.bits == 8 || im.bits == 16 || im.bits == 32) && held->width == im.width &&
                        held->height == im.height && held->RowBytes() == row.size() &&
                        held->pixels.size() >= row.size() * size_t(im.height);
  if (byStrips) {
    const bool asStored = SamplesAsStored(im.bits, invert8, cielab);
    const uint32_t strips = (uint32_t(im.height) + stripRows - 1) / stripRows;
    const size_t stripBytes = row.size() * stripRows;
    // Strips made ready at a time: enough for every thread, within about 16 MiB (reused band after
    // band, so that few fresh pages are touched).
    const uint32_t band = asStored ? 1 : uint32_t(std::max<size_t>(1, std::min<size_t>(
                                                    size_t(4 * SampleThreads()), (size_t(16) << 20) / stripBytes)));
    // Two bands' room: the next band is made ready on threads while this one is written.
    std::vector<uint8_t> ready[2];
    if (!asStored) {
      try {
        const size_t bytes = stripBytes * std::min(band, strips);
        for (auto& r : ready) {
          r.reserve(bytes);
          PrefaultMemory(r.data(), bytes, PrefaultThreads());
          r.resize(bytes);
        }
      } catch (const std::exception&) {
        wr->failed = true;
        *why = "cannot write " + path + ": out of memory";
        return false;
      }
    }
    struct Making {
      const ImageFile* held;
      uint8_t* out;
      size_t rowBytes;
      int32_t top, bottom;
      int spp;
      bool invert8, white, cielab;
    };
    auto rowsOf = [&](uint32_t s0, int32_t* top, int32_t* bottom) {
      *top = int32_t(s0 * stripRows);
      *bottom = int32_t(std::min<uint64_t>(uint64_t(std::min(strips, s0 + band)) * stripRows, uint64_t(im.height)));
    };
    // Rows top .. bottom - 1 in the file's terms into out, split among threads.
    auto make = [](Making* k) {
      ForEachChunk(size_t(k->bottom - k->top), 16, k, [](void* c, size_t first, size_t end) {
        const auto* k = static_cast<const Making*>(c);
        const ImageFile& h = *k->held;
        const size_t n = k->rowBytes / h.BytesPerSample();  // samples a row
        for (size_t r = first; r < end; ++r) {
          const size_t y = size_t(k->top) + r, at = y * n;
          const size_t kept = h.bits == 16 && h.original16.size() > at ? std::min(n, h.original16.size() - at) : 0;
          FileRowOf(h, h.pixels.data() + y * k->rowBytes, kept ? h.original16.data() + at : nullptr, kept, k->spp,
                    k->invert8, k->white, k->cielab, k->out + r * k->rowBytes, k->rowBytes);
        }
      });
    };
    Making next{held, nullptr, row.size(), 0, 0, spp, invert8, white, cielab};
    if (!asStored) {
      next.out = ready[0].data();
      rowsOf(0, &next.top, &next.bottom);
      make(&next);
    }
    for (uint32_t s0 = 0, b = 0; ok && s0 < strips; s0 += band, b ^= 1) {
      if (ImageWriteCancelled()) {
        wr->failed = true;
        *why = "cannot write " + path + ": cancelled";
        return false;
      }
      const uint32_t s1 = std::min(strips, s0 + band);
      int32_t top = 0, bottom = 0;
      rowsOf(s0, &top, &bottom);
      const uint8_t* from = asStored ? held->pixels.data() + size_t(top) * row.size() : ready[b].data();
      std::thread ahead;  // the next band, made ready meanwhile
      if (!asStored && s1 < strips) {
        next.out = ready[b ^ 1].data();
        rowsOf(s1, &next.top, &next.bottom);
        try {
          ahead = std::thread(make, &next);
        } catch (const std::exception&) {
          make(&next);  // no thread to be had: made now
        }
      }
      for (uint32_t s = s0; ok && s < s1; ++s) {
        const int32_t y0 = int32_t(s * stripRows);
        const int32_t y1 = std::min<int32_t>(im.height, int32_t(std::min<uint64_t>(uint64_t(y0) + stripRows, INT32_MAX)));
        const uint8_t* data = from + size_t(y0 - top) * row.size();
        const tmsize_t bytes = tmsize_t(size_t(y1 - y0) * row.size());
        ok = TIFFWriteRawStrip(tif, s, const_cast<uint8_t*>(data), bytes) == bytes;  // only read
      }
      if (ahead.joinable()) ahead.join();
    }
  }
  for (int p = 0; ok && !byStrips && p < planes; ++p)
    for (int32_t y = 0; ok && y < im.height; ++y) {
      if (ImageWriteCancelled()) {
        wr->failed = true;
        *why = "cannot write " + path + ": cancelled";
        return false;
      }
      if (!rows.row(rows.context, y, &line, why)) {
        wr->failed = true;
        return false;
      }
      const size_t first = 0;
      if (palette) {
        PaletteRow(pal, line, indices.data());
        std::fill(row.begin(), row.end(), uint8_t(0));
        const unsigned bits = m.paletteBits;
        for (int32_t x = 0; x < im.width; ++x) {
          const size_t at = size_t(x) * bits;
          row[at >> 3] |= uint8_t(indices[size_t(x)] << (8 - bits - (at & 7)));
        }
      } else if (bilevel) {
        std::fill(row.begin(), row.end(), uint8_t(0));
        for (int32_t x = 0; x < im.width; ++x)
          if ((line.pixels[first + size_t(x)] == 255) != white) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
      } else if (!separate) {
        FileRowOf(im, line.pixels.data(), line.original16.data(), line.original16.size(), spp, invert8, white, cielab,
                  row.data(), row.size());
      } else {
        for (int32_t x = 0; x < im.width; ++x)
          for (int k = 0; k < per; ++k) {
            const int s = separate ? p : k;
            const size_t i = first + size_t(x) * size_t(spp) + size_t(s);
            const size_t o = size_t(x) * size_t(per) + size_t(k);
            if (im.bits == 8) {
              uint8_t v = line.pixels[i];
              if (invert8 && s < im.colourPlanes) v = uint8_t(255 - v);
              if (cielab && (s == 1 || s == 2)) v = uint8_t(v ^ 0x80);
              row[o] = v;
            } else if (im.bits == 16) {
              uint16_t v = FileValue16(line, i);
              if (white && s < im.colourPlanes) v = uint16_t(65535 - v);
              if (cielab && (s == 1 || s == 2)) v = uint16_t(v ^ 0x8000);
              std::memcpy(row.data() + 2 * o, &v, 2);
            } else {
              std::memcpy(row.data() + 4 * o, line.pixels.data() + 4 * i, 4);
            }
          }
      }
      ok = tiles.band.empty() ? TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(p)) >= 0
                              : TiledRow(tif, &tiles, row.data(), uint32_t(y), uint32_t(im.height), uint16_t(p));
    }
  if (ok) ok = TIFFWriteDirectory(tif) != 0;
  if (!ok) {
    wr->failed = true;
    *why = WithTiffError("cannot write " + path + ": write failed");
    return false;
  }
  // The sub-images, each in its own layout (tiles, compression): libtiff takes the directories
  // written right after a page that names sub-images as those sub-images.
  for (const ImageFile* level : levels) {
    const ImageRowSupply inMemory{PictureRow, const_cast<ImageFile*>(level)};
    if (!WriteTIFFPage(wr, *level, inMemory, options, path, notes, why)) return false;
  }
  return true;
}

int32_t ImageCompressionNamed(const std::string& word) {
  std::string w = word;
  for (char& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (w == "none") return COMPRESSION_NONE;
  if (w == "lzw") return COMPRESSION_LZW;
  if (w == "deflate" || w == "zip") return COMPRESSION_ADOBE_DEFLATE;
  if (w == "packbits") return COMPRESSION_PACKBITS;
  return -1;
}
