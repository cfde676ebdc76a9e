// TIFF pages to and from the host program's picture, through libtiff. Samples are read row by
// row (scanlines, or one band of tiles at a time) into a picture that grows with them, so a file
// whose data is missing fails at its first missing row and no buffer exceeds what the file can
// deliver or the documented limits (image_file.h). Kinds the direct path does not hold (palette,
// YCbCr, LogL, ...) go through libtiff's RGBA reader, again a band of rows at a time. What a page
// carries (resolution, ICC profile, compression, predictor, orientation, text tags, extra
// samples, planar configuration, page number, and every other tag that says nothing of the
// samples' layout: GeoTIFF, IPTC, Photoshop, private tags) is kept in the picture's metadata and
// written back.
// Relies on libtiff 4.5 (TIFFOpenExt with an allocation limit) and image_file_parts.h.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imagefile/image_file_parts.h"

namespace {

// ---- messages -------------------------------------------------------------------------------

std::string gTiffError;  // libtiff's first error since QuietTiff (the program is single-threaded)

void TiffError(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (gTiffError.empty()) gTiffError = std::string(module ? module : "") + (module ? ": " : "") + buf;
}

void TiffWarning(const char*, const char*, va_list) {}

void QuietTiff() {
  TIFFSetErrorHandler(TiffError);
  TIFFSetWarningHandler(TiffWarning);
  gTiffError.clear();
}

std::string WithTiffError(std::string s) {
  if (!gTiffError.empty()) s += " (" + gTiffError + ")";
  return s;
}

TIFF* OpenTIFF(const std::string& path, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxLibraryAlloc));
  TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

// ---- what a page carries ----------------------------------------------------------------------

constexpr uint32_t kTextTags[] = {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,
                                  TIFFTAG_MODEL,        TIFFTAG_PAGENAME,         TIFFTAG_SOFTWARE,
                                  TIFFTAG_DATETIME,     TIFFTAG_ARTIST,           TIFFTAG_HOSTCOMPUTER,
                                  TIFFTAG_COPYRIGHT};

bool HasPredictor(uint32_t compression) {
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA;
}

bool IsLossy(uint32_t compression) {
  return compression == COMPRESSION_OJPEG || compression == COMPRESSION_JPEG || compression == COMPRESSION_JP2000 ||
         compression == COMPRESSION_WEBP || compression == COMPRESSION_JXL;
}

bool IsFax(uint32_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Tags never carried as they came: those kept above by name, those that point into the file
// (other directories), and those that describe the samples, which the writer sets itself.
bool CarriedAsItCame(uint32_t tag, TIFFDataType type) {
  if (type == TIFF_IFD || type == TIFF_IFD8 || type == TIFF_NOTYPE) return false;
  for (uint32_t t : kTextTags)
    if (t == tag) return false;
  switch (tag) {
    case TIFFTAG_ICCPROFILE:
    case TIFFTAG_XMLPACKET:
    case TIFFTAG_EXIFIFD:
    case TIFFTAG_GPSIFD:
    case TIFFTAG_INTEROPERABILITYIFD:
    case TIFFTAG_SUBIFD:
    case TIFFTAG_JPEGTABLES:
    case TIFFTAG_INKNAMES:
    case TIFFTAG_NUMBEROFINKS:
    case TIFFTAG_DOTRANGE:
    case TIFFTAG_TRANSFERFUNCTION:
    case TIFFTAG_COLORMAP:
    case TIFFTAG_SMINSAMPLEVALUE:
    case TIFFTAG_SMAXSAMPLEVALUE:
    case TIFFTAG_MINSAMPLEVALUE:
    case TIFFTAG_MAXSAMPLEVALUE:
    case TIFFTAG_YCBCRCOEFFICIENTS:
    case TIFFTAG_YCBCRSUBSAMPLING:
    case TIFFTAG_YCBCRPOSITIONING:
    case TIFFTAG_REFERENCEBLACKWHITE:
      return false;
    default: return true;
  }
}

// The page's other tags, each as libtiff hands it over: a count and an array (the tags libtiff
// does not know, which it reads that way, and most it knows), or a single value or fixed-size
// array of a numeric type.
// `own`: the directory is a page's, whose own fields (libtiff's directory record) are looked at
// too; otherwise an EXIF or GPS directory, all of whose tags are in the list.
void ReadOtherTags(TIFF* tif, bool own, std::vector<ImageFileTag>* out) {
  // libtiff's own directory fields that fit the same ways, then its list of the others
  constexpr uint32_t kOwnFields[] = {TIFFTAG_XPOSITION, TIFFTAG_YPOSITION};
  const int kOwn = own ? int(sizeof kOwnFields / sizeof kOwnFields[0]) : 0;
  const int n = kOwn + TIFFGetTagListCount(tif);
  for (int i = 0; i < n; ++i) {
    const uint32_t tag = i < kOwn ? kOwnFields[i] : TIFFGetTagListEntry(tif, i - kOwn);
    if (i >= kOwn && (tag == TIFFTAG_XPOSITION || tag == TIFFTAG_YPOSITION)) continue;
    const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
    if (!f || !CarriedAsItCame(tag, TIFFFieldDataType(f))) continue;
    const int size = TIFFFieldSetGetSize(f);
    if (size <= 0 || size > 8) continue;
    ImageFileTag t;
    t.tag = tag;
    t.type = int32_t(TIFFFieldDataType(f));
    t.valueSize = size;
    const void* values = nullptr;
    if (TIFFFieldPassCount(f)) {
      uint32_t count32 = 0;
      uint16_t count16 = 0;
      const bool wide = TIFFFieldSetGetCountSize(f) == 4;
      void* data = nullptr;
      if (!(wide ? TIFFGetField(tif, tag, &count32, &data) : TIFFGetField(tif, tag, &count16, &data)) || !data)
        continue;
      t.count = wide ? count32 : count16;
      values = data;
    } else if (TIFFFieldReadCount(f) >= 2 && t.type != TIFF_ASCII) {
      void* data = nullptr;
      if (!TIFFGetField(tif, tag, &data) || !data) continue;
      t.count = uint32_t(TIFFFieldReadCount(f));
      values = data;
    } else if (TIFFFieldReadCount(f) == 1 && t.type != TIFF_ASCII) {
      alignas(8) uint8_t one[8] = {};
      if (!TIFFGetField(tif, tag, one)) continue;
      t.count = 1;
      t.data.assign(one, one + size);
      out->push_back(std::move(t));
      continue;
    } else if (t.type == TIFF_ASCII && size == 1) {  // a text, zero-terminated
      char* text = nullptr;
      if (!TIFFGetField(tif, tag, &text) || !text) continue;
      t.count = 0;  // set as a text, not as values
      t.data.assign(text, text + std::strlen(text) + 1);
      out->push_back(std::move(t));
      continue;
    } else {
      continue;
    }
    if (t.count == 0) continue;
    const uint8_t* bytes = static_cast<const uint8_t*>(values);
    t.data.assign(bytes, bytes + size_t(t.count) * size_t(size));
    out->push_back(std::move(t));
  }
}

// Sets a carried tag on a page about to be written, making it known first when this libtiff
// does not know it; a tag whose values libtiff would hold differently here is left out.
void WriteOtherTag(TIFF* tif, const ImageFileTag& t) {
  const TIFFField* f = TIFFFindField(tif, t.tag, TIFF_ANY);
  if (!f) {
    static char name[] = "carried tag";
    const TIFFFieldInfo info = {t.tag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFFDataType(t.type), FIELD_CUSTOM, 1, 1, name};
    if (TIFFMergeFieldInfo(tif, &info, 1) != 0) return;
    f = TIFFFindField(tif, t.tag, TIFF_ANY);
    if (!f) return;
  }
  if (TIFFFieldSetGetSize(f) != t.valueSize || int32_t(TIFFFieldDataType(f)) != t.type) return;
  void* data = const_cast<uint8_t*>(t.data.data());
  if (t.count == 0) {  // a text
    if (!TIFFFieldPassCount(f) && !t.data.empty() && t.data.back() == 0)
      TIFFSetField(tif, t.tag, static_cast<const char*>(data));
  } else if (TIFFFieldPassCount(f)) {
    if (TIFFFieldWriteCount(f) == TIFF_VARIABLE2) TIFFSetField(tif, t.tag, uint32_t(t.count), data);
    else if (t.count <= 0xFFFF) TIFFSetField(tif, t.tag, int(t.count), data);
  } else if (t.count >= 2 && TIFFFieldWriteCount(f) == int(t.count)) {
    TIFFSetField(tif, t.tag, data);
  } else if (t.count == 1 && TIFFFieldWriteCount(f) == 1) {
    // one value, passed as the variable argument list promotes it
    const TIFFDataType type = TIFFDataType(t.type);
    if (type == TIFF_DOUBLE || type == TIFF_FLOAT || type == TIFF_RATIONAL || type == TIFF_SRATIONAL) {
      double v = 0;
      if (t.valueSize == 4) {
        float fv = 0;
        std::memcpy(&fv, data, 4);
        v = fv;
      } else {
        std::memcpy(&v, data, 8);
      }
      TIFFSetField(tif, t.tag, v);
    } else if (t.valueSize == 1 || t.valueSize == 2) {
      uint16_t v = 0;
      std::memcpy(&v, data, size_t(t.valueSize));
      TIFFSetField(tif, t.tag, int(t.valueSize == 1 ? uint8_t(v) : v));
    } else if (t.valueSize == 4) {
      uint32_t v = 0;
      std::memcpy(&v, data, 4);
      TIFFSetField(tif, t.tag, v);
    } else {
      uint64_t v = 0;
      std::memcpy(&v, data, 8);
      TIFFSetField(tif, t.tag, v);
    }
  }
}

void ReadTiffMeta(TIFF* tif, ImageFileMeta* m) {
  uint16_t v16 = 0;
  m->kind = kFileTIFF;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v16)) m->photometric = v16;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &m->fileBits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &m->compression);
  if (HasPredictor(m->compression) && TIFFIsCODECConfigured(m->compression) &&
      TIFFGetField(tif, TIFFTAG_PREDICTOR, &v16))
    m->predictor = v16;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &m->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &m->orientation);
  uint32_t tw = 0, tl = 0;
  if (TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl) &&
      tw > 0 && tl > 0 && tw % 16 == 0 && tl % 16 == 0) {
    m->tileWidth = tw;
    m->tileLength = tl;
  }
  float xr = 0, yr = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) {
    m->haveResolution = true;
    m->xResolution = xr;
    m->yResolution = yr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &m->resolutionUnit);
  }
  uint32_t subfile = 0;
  if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile)) {
    m->haveSubfileType = true;
    m->subfileType = subfile;
  }
  uint16_t pn0 = 0, pn1 = 0;
  if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &pn0, &pn1)) {
    m->havePageNumber = true;
    m->pageNumber[0] = pn0;
    m->pageNumber[1] = pn1;
  }
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraTypes)
    m->extraTypes.assign(extraTypes, extraTypes + extraCount);
  for (uint32_t tag : kTextTags) {
    char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text) m->tiffText.emplace_back(tag, std::string(text));
  }
  uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count > 0)
    m->icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
  count = 0;
  data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data && count > 0)
    m->xmp.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
  ReadOtherTags(tif, true, &m->tiffTags);
}

// A palette page's colour map, as stored and as the RGB its pixels are read as: a map whose
// values all lie below 256 is taken as 8-bit, any other as 16-bit (its high bytes), as libtiff's
// RGBA reader takes it.
void KeepColormap(TIFF* tif, uint16_t bps, ImageFileMeta* m) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return;
  const size_t n = size_t(1) << bps;
  bool sixteen = false;
  for (size_t i = 0; i < n; ++i) sixteen = sixteen || r[i] >= 256 || g[i] >= 256 || b[i] >= 256;
  m->paletteBits = bps;
  m->tiffColormap.assign(r, r + n);
  m->tiffColormap.insert(m->tiffColormap.end(), g, g + n);
  m->tiffColormap.insert(m->tiffColormap.end(), b, b + n);
  m->palette.resize(4 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v[3] = {r[i], g[i], b[i]};
    for (int k = 0; k < 3; ++k) m->palette[4 * i + size_t(k)] = uint8_t(sixteen ? v[k] >> 8 : v[k]);
    m->palette[4 * i + 3] = 255;
  }
}

// The page's EXIF and GPS directories, tag by tag; the page's directory is current again after.
// False when it cannot be made current again.
bool ReadTiffSubDirectories(TIFF* tif, tdir_t page, ImageFileMeta* m) {
  uint64_t exif = 0, gps = 0;
  if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif)) exif = 0;
  if (!TIFFGetField(tif, TIFFTAG_GPSIFD, &gps)) gps = 0;
  if (exif == 0 && gps == 0) return true;
  if (exif != 0 && TIFFReadEXIFDirectory(tif, toff_t(exif))) ReadOtherTags(tif, false, &m->exifTags);
  if (gps != 0 && TIFFReadGPSDirectory(tif, toff_t(gps))) ReadOtherTags(tif, false, &m->gpsTags);
  return TIFFSetDirectory(tif, page) != 0;
}

// Writes a page's EXIF and GPS directories ahead of the page; their places in the file, 0 for
// none. Leaves a fresh page directory current.
void WriteTiffSubDirectories(TIFF* tif, const ImageFileMeta& m, uint64_t* exif, uint64_t* gps) {
  *exif = *gps = 0;
  if (m.exifTags.empty() && m.gpsTags.empty()) return;
  if (!m.exifTags.empty() && TIFFCreateEXIFDirectory(tif) == 0) {
    for (const auto& t : m.exifTags) WriteOtherTag(tif, t);
    if (!TIFFWriteCustomDirectory(tif, exif)) *exif = 0;
    TIFFFreeDirectory(tif);  // its values (neither writing it nor making the next one frees them)
  }
  if (!m.gpsTags.empty() && TIFFCreateGPSDirectory(tif) == 0) {
    for (const auto& t : m.gpsTags) WriteOtherTag(tif, t);
    if (!TIFFWriteCustomDirectory(tif, gps)) *gps = 0;
    TIFFFreeDirectory(tif);
  }
  TIFFCreateDirectory(tif);
}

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

// Palette, YCbCr and the rest, through libtiff's RGBA reader a band of rows at a time, in the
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

// Turns the file's values, now in the picture, into the interface's samples.
bool ToInterface(const TiffLayout& L, ImageFile* im) {
  const size_t spp = L.spp, samples = im->pixels.size() / size_t(im->BytesPerSample());
  const bool white = L.photo == PHOTOMETRIC_MINISWHITE, cielab = L.photo == PHOTOMETRIC_CIELAB;
  if (L.bps == 1) {
    for (auto& v : im->pixels) v = (v != 0) != white ? 255 : 0;
  } else if (L.bps == 8) {
    const bool invert = white || (L.photo == PHOTOMETRIC_SEPARATED);  // grey the right way up; ink to 255 = none
    for (size_t i = 0; (invert || cielab) && i < samples; ++i) {
      const size_t s = i % spp;
      if (invert && int(s) < L.colour) im->pixels[i] = uint8_t(255 - im->pixels[i]);
      if (cielab && (s == 1 || s == 2)) im->pixels[i] = uint8_t(im->pixels[i] ^ 0x80);  // signed a, b
    }
  } else if (L.bps == 16) {
    auto* v = reinterpret_cast<uint16_t*>(im->pixels.data());
    for (size_t i = 0; i < samples; ++i) {
      const size_t s = i % spp;
      if (white && int(s) < L.colour) v[i] = uint16_t(65535 - v[i]);
      if (cielab && (s == 1 || s == 2)) v[i] = uint16_t(v[i] ^ 0x8000);
    }
    return KeepOriginal16(im);
  } else if (white) {
    auto* f = reinterpret_cast<float*>(im->pixels.data());
    for (size_t i = 0; i < samples; ++i)
      if (int(i % spp) < L.colour) f[i] = 1.0f - f[i];
  }
  return true;
}

}  // namespace

int32_t CountTIFFPages(const std::string& path, std::string* why) {
  QuietTiff();
  TIFF* tif = OpenTIFF(path, "r");
  if (!tif) {
    *why = WithTiffError(path + ": not a readable TIFF file");
    return -1;
  }
  const int32_t n = int32_t(std::min<tdir_t>(TIFFNumberOfDirectories(tif), 65535));
  TIFFClose(tif);
  return n;
}

// ---- one file kept open between pages --------------------------------------------------------

namespace {

// Reading the pages of a file one after the other reopens it and walks its directories from the
// first each time, which costs time in the square of the pages. While keeping is on (a run of the
// program), the handle of the last page read stays open, with its page count, and the next page
// of the same file, unchanged since (device, inode, size and time of change), continues from it.
struct OpenedTIFF {
  TIFF* tif = nullptr;
  std::string path, mode;
  struct stat st {};
  int32_t pages = 0;
};

bool gKeepOpen = false;
OpenedTIFF gKept;                  // the handle kept for the next page, if any
std::vector<OpenedTIFF> gOpened;   // handles given out by OpenTIFFPages, until DoneWithTIFF

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file open for reading its pages, and how many it has; null when it cannot be opened.
TIFF* OpenTIFFPages(const std::string& path, const char* mode, int32_t* pages) {
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  TIFF* tif = nullptr;
  if (gKept.tif && known && gKept.path == path && gKept.mode == mode && SameFile(st, gKept.st)) {
    tif = gKept.tif;
    *pages = gKept.pages;
    gKept.tif = nullptr;
  } else {
    tif = OpenTIFF(path, mode);
    if (!tif) return nullptr;
    *pages = int32_t(std::min<tdir_t>(TIFFNumberOfDirectories(tif), 65535));
  }
  try {
    gOpened.push_back(OpenedTIFF{tif, path, mode, st, known ? *pages : -1});
  } catch (const std::exception&) {  // not kept then
  }
  return tif;
}

// Makes page `page` the current directory of a handle from OpenTIFFPages.
bool GoToPage(TIFF* tif, int32_t page) {
  if (page == 0 && TIFFCurrentDirectory(tif) == 0) return TIFFSetDirectory(tif, 0) != 0;
  if (page > 0 && TIFFCurrentDirectory(tif) == tdir_t(page - 1)) return TIFFReadDirectory(tif) != 0;
  return TIFFSetDirectory(tif, tdir_t(page)) != 0;
}

// Done with a handle from OpenTIFFPages after a page read in full: kept for the next page while
// keeping is on, else closed. `broken`: the handle's state is in doubt, so it is closed.
void DoneWithTIFF(TIFF* tif, bool broken = false) {
  OpenedTIFF opened;
  for (size_t i = 0; i < gOpened.size(); ++i)
    if (gOpened[i].tif == tif) {
      opened = std::move(gOpened[i]);
      gOpened.erase(gOpened.begin() + std::ptrdiff_t(i));
      break;
    }
  if (!gKeepOpen || broken || opened.tif != tif || opened.pages < 0) {
    TIFFClose(tif);
    return;
  }
  if (gKept.tif) TIFFClose(gKept.tif);
  gKept = std::move(opened);
}

}  // namespace

void KeepImageFilesOpen(bool keep) {
  gKeepOpen = keep;
  if (!keep && gKept.tif) {
    TIFFClose(gKept.tif);
    gKept.tif = nullptr;
  }
}

namespace {

// Opens page `page` and describes it in the picture (size, mode, planes, metadata): the part of
// reading a page that comes before its samples. On failure closes the file, clears the picture
// and returns false with the reason. `openMode` is libtiff's ("r"; "rm" reads without mapping the
// file, whose touched pages would count as the process's memory). With anySide a side above
// 32767 is taken (within RowPageRefusal's limits), for a page read by rows.
bool OpenTIFFPage(const std::string& path, int32_t page, const char* openMode, ImageFile* im, TIFF** opened,
                  TiffLayout* layout, bool* throughRGBA, std::string* where_, std::string* why,
                  bool anySide = false) {
  QuietTiff();
  int32_t pages = 0;
  TIFF* tif = OpenTIFFPages(path, openMode, &pages);
  if (!tif) {
    *why = WithTiffError(path + ": not a readable TIFF file");
    return false;
  }
  auto fail = [&](const std::string& what) {
    *why = path + ": " + what;
    DoneWithTIFF(tif, true);
    *im = ImageFile();
    return false;
  };
  if (page < 0 || page >= std::max(pages, 1)) return fail("there is no page " + std::to_string(page + 1));
  if (!GoToPage(tif, page)) return fail(WithTiffError("page " + std::to_string(page + 1) + " is damaged"));
  const std::string where = pages > 1 ? "page " + std::to_string(page + 1) + ": " : "";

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
  if (!ReadTiffSubDirectories(tif, tdir_t(page), &im->meta))
    return fail(WithTiffError(where + "the page cannot be read again after its EXIF or GPS directory"));
  im->meta.page = page;
  im->meta.pages = std::max(pages, 1);
  if (rgba) {
    im->meta.planar = PLANARCONFIG_CONTIG;
    if (im->meta.extraTypes.size() > size_t(im->extraPlanes)) im->meta.extraTypes.resize(size_t(im->extraPlanes));
  }
  *opened = tif;
  *layout = L;
  *throughRGBA = rgba;
  *where_ = where;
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
  if (!OpenTIFFPage(path, page, "r", im, &tif, &L, &rgba, &where, why, anySide)) return false;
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
  const bool ok = rgba ? ReadThroughRGBA(tif, L, path, im, &reason) : ReadDirect(tif, L, 0, L.h, 0, path, im, &reason);
  if (!ok) {
    DoneWithTIFF(tif, true);
    *why = where.empty() ? reason : reason.insert(path.size() + 2, where);
    *im = ImageFile();
    return false;
  }
  DoneWithTIFF(tif);
  if (!rgba && !ToInterface(L, im)) {
    *why = path + ": out of memory";
    *im = ImageFile();
    return false;
  }
  return true;
}

// ---- reading by rows ----------------------------------------------------------------------------

struct TiffRowReading {
  TIFF* tif;
  TiffLayout L;
  bool rgba;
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
  if (!OpenTIFFPage(path, page, "rm", im, &r->tif, &r->L, &r->rgba, &r->where, why, anySide)) {
    delete r;
    return nullptr;
  }
  const TiffLayout& L = r->L;
  const uint64_t rowBytes = std::max<uint64_t>(1, im->RowBytes());
  if (r->rgba) {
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
  const bool ok = r->rgba ? RGBARows(&r->img, L, r->next, rows, r->next, &r->raster, r->path, band, &reason)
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
  if (r->rgba) TIFFRGBAImageEnd(&r->img);
  DoneWithTIFF(r->tif, r->next < r->L.h);  // a page left part-read is not continued from
  delete r;
}

// ---- writing ----------------------------------------------------------------------------------

struct TiffWriting {
  std::string part;  // the temporary file
  TIFF* tif;         // open from the first page on
  bool failed;
};

TiffWriting* BeginTIFF(const std::string& part, std::string* why) {
  auto* w = new (std::nothrow) TiffWriting{};
  if (!w) {
    *why = "out of memory";
    return nullptr;
  }
  w->part = part;
  // Made now, so an unwritable folder fails before any work.
  FILE* probe = std::fopen(part.c_str(), "wb");
  if (!probe) {
    *why = std::strerror(errno);
    delete w;
    return nullptr;
  }
  std::fclose(probe);
  return w;
}

bool EndTIFF(TiffWriting* w, std::string* why) {
  bool ok = !w->failed;
  if (w->tif) {
    QuietTiff();
    TIFFClose(w->tif);
    if (!gTiffError.empty()) ok = false;
  }
  if (!ok) *why = gTiffError.empty() ? "write failed" : gTiffError;
  delete w;
  return ok;
}

namespace {

void Note(std::vector<std::string>* notes, const std::string& note) {
  if (std::find(notes->begin(), notes->end(), note) == notes->end()) notes->push_back(note);
}

// Whether every sample of the page is 0 or 255 (it can go back to one bit a sample).
bool AllBilevel(const ImageFile& im, const ImageRowSupply& rows, ImageFile* line, bool* ok, std::string* why) {
  return EveryRow(im, rows, line, ok, why, [](const ImageFile& row) {
    return std::all_of(row.pixels.begin(), row.pixels.end(), [](uint8_t v) { return v == 0 || v == 255; });
  });
}

}  // namespace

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

bool WriteTIFFPage(TiffWriting* wr, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
                   const std::string& path, std::vector<std::string>* notes, std::string* why) {
  QuietTiff();
  ImageFile line;  // one row of the page at a time, as the supply gives it
  line.width = im.width;
  line.height = 1;
  line.mode = im.mode;
  line.bits = im.bits;
  line.colourPlanes = im.colourPlanes;
  line.extraPlanes = im.extraPlanes;
  const ImageFileMeta& m = im.meta;
  const bool fromTiff = m.kind == kFileTIFF;
  if (!wr->tif) {
    const uint64_t bytes = uint64_t(im.RowBytes()) * uint64_t(im.height) * uint64_t(std::max(m.pages, 1));
    wr->tif = OpenTIFF(wr->part, bytes > 3800000000ull ? "w8" : "w");
    if (!wr->tif) {
      wr->failed = true;
      *why = WithTiffError("cannot write " + path + ": " + std::strerror(errno));
      return false;
    }
  }
  TIFF* tif = wr->tif;
  const int spp = im.Planes();
  bool supplied = true;
  const bool bilevel = fromTiff && m.fileBits == 1 && im.mode == kImageGrey && im.bits == 8 && spp == 1 &&
                       AllBilevel(im, rows, &line, &supplied, why);
  PaletteMap pal;
  const bool palette = supplied && fromTiff && m.paletteBits > 0 && m.tiffColormap.size() == 3 * (size_t(1) << m.paletteBits) &&
                       PaletteHolds(im, rows, &line, &pal, &supplied, why);
  if (!supplied) {
    wr->failed = true;
    return false;
  }
  if (fromTiff && m.paletteBits > 0 && !palette)
    Note(notes, path + ": the result has more colours than the input's palette holds; written as RGB");
  uint16_t photo = PHOTOMETRIC_MINISBLACK;
  if (im.mode == kImageRGB) photo = PHOTOMETRIC_RGB;
  if (im.mode == kImageCMYK) photo = PHOTOMETRIC_SEPARATED;
  if (im.mode == kImageLab)
    photo = fromTiff && m.photometric == PHOTOMETRIC_CIELAB ? PHOTOMETRIC_CIELAB : PHOTOMETRIC_ICCLAB;
  if ((im.mode == kImageGrey || im.mode == kImageMultichannel) && im.bits != 32 && fromTiff &&
      m.photometric == PHOTOMETRIC_MINISWHITE)
    photo = PHOTOMETRIC_MINISWHITE;

  // Compression: the one asked for, else the page's own where it is lossless and can be written.
  const bool asked = options.compression >= 0;
  uint32_t compression = asked ? uint32_t(options.compression) : (fromTiff ? m.compression : COMPRESSION_NONE);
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
    if (m.predictor == PREDICTOR_HORIZONTAL && im.bits != 32) predictor = PREDICTOR_HORIZONTAL;
    if (m.predictor == PREDICTOR_FLOATINGPOINT && im.bits == 32) predictor = PREDICTOR_FLOATINGPOINT;
  }
  const bool separate = fromTiff && m.planar == PLANARCONFIG_SEPARATE && spp > 1;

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
               uint16_t(fromTiff && m.orientation >= 1 && m.orientation <= 8 ? m.orientation : ORIENTATION_TOPLEFT));
  if (im.mode == kImageMultichannel && spp > 1) {
    std::vector<uint16_t> types(size_t(spp - 1), uint16_t(EXTRASAMPLE_UNSPECIFIED));
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(spp - 1), types.data());
  } else if (im.extraPlanes > 0) {
    std::vector<uint16_t> types(size_t(im.extraPlanes), uint16_t(EXTRASAMPLE_UNSPECIFIED));
    types[0] = EXTRASAMPLE_UNASSALPHA;
    if (m.extraTypes.size() == types.size()) types = m.extraTypes;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(im.extraPlanes), types.data());
  }
  if (fromTiff && m.haveResolution) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, m.xResolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, m.yResolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, m.resolutionUnit);
  } else if (m.kind == kFilePNG && m.havePhys && m.physUnit == 1 && m.physX > 0 && m.physY > 0) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(double(m.physX) / 100.0));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(double(m.physY) / 100.0));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_CENTIMETER));
  }
  if (fromTiff && m.haveSubfileType) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, m.subfileType);
  if (fromTiff && m.havePageNumber) TIFFSetField(tif, TIFFTAG_PAGENUMBER, m.pageNumber[0], m.pageNumber[1]);
  for (const auto& t : m.tiffText) TIFFSetField(tif, t.first, t.second.c_str());
  if (!m.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(m.icc.size()), m.icc.data());
  if (!m.xmp.empty()) TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(m.xmp.size()), m.xmp.data());
  if (fromTiff)
    for (const auto& t : m.tiffTags) WriteOtherTag(tif, t);
  if (palette) {  // indices of the page's own colour map, with the colours the result added
    const size_t n = size_t(1) << m.paletteBits;
    std::vector<uint16_t> map = m.tiffColormap;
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
  if (fromTiff && !bilevel && m.tileWidth > 0 && m.tileLength > 0 &&
      uint64_t(m.tileLength) * row.size() <= kMaxBufferBytes &&
      uint64_t(m.tileLength) * m.tileWidth * pixelBits / 8 <= kMaxBufferBytes) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, m.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, m.tileLength);
    if (!BeginTiledRows(m.tileWidth, m.tileLength, row.size(), pixelBits, &tiles)) {
      wr->failed = true;
      *why = "cannot write " + path + ": out of memory";
      return false;
    }
  } else {
    const size_t stripRowBytes = std::max<size_t>(1, row.size());
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(std::max<size_t>(1, (size_t(1) << 20) / stripRowBytes)));
  }
  bool ok = true;
  for (int p = 0; ok && p < planes; ++p)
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
      } else if (!separate && im.bits != 16 && !(im.bits == 8 && (invert8 || cielab))) {
        std::memcpy(row.data(), line.pixels.data(), row.size());  // samples as the file holds them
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
  }
  return ok;
}
