// What a TIFF page carries beside its samples' layout, read into the page's metadata and written
// back: resolution, subfile type, page number, orientation, the text tags, ICC profile and XMP
// packet, a palette page's colour map, and every other tag that says nothing of the samples'
// layout (GeoTIFF, IPTC, Photoshop, private tags) carried as it came, value by value as libtiff
// hands it over, with the page's EXIF and GPS directories tag by tag. Relies on libtiff 4.5 and
// tiff_parts.h.
#include <cstring>

#include "imagefile/tiff_parts.h"

namespace {

// The text tags kept by name (TiffMeta::text).
constexpr uint32_t kTextTags[] = {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,
                                  TIFFTAG_MODEL,        TIFFTAG_PAGENAME,         TIFFTAG_SOFTWARE,
                                  TIFFTAG_DATETIME,     TIFFTAG_ARTIST,           TIFFTAG_HOSTCOMPUTER,
                                  TIFFTAG_COPYRIGHT};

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

}  // namespace

bool HasPredictor(uint32_t compression) {
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA;
}

void ReadTiffMeta(TIFF* tif, ImageFileMeta* m) {
  uint16_t v16 = 0;
  m->kind = kFileTIFF;
  m->tiff.bigTiff = TIFFIsBigTIFF(tif) != 0;
  uint16_t subImages = 0;
  uint64_t* subOffsets = nullptr;
  if (TIFFGetField(tif, TIFFTAG_SUBIFD, &subImages, &subOffsets)) m->tiff.subImages = subImages;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v16)) m->tiff.photometric = v16;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &m->tiff.fileBits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &m->tiff.compression);
  if (HasPredictor(m->tiff.compression) && TIFFIsCODECConfigured(m->tiff.compression) &&
      TIFFGetField(tif, TIFFTAG_PREDICTOR, &v16))
    m->tiff.predictor = v16;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &m->tiff.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &m->orientation);
  uint32_t tw = 0, tl = 0;
  if (TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) && TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl) &&
      tw > 0 && tl > 0 && tw % 16 == 0 && tl % 16 == 0) {
    m->tiff.tileWidth = tw;
    m->tiff.tileLength = tl;
  }
  float xr = 0, yr = 0;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr)) {
    m->tiff.haveResolution = true;
    m->tiff.xResolution = xr;
    m->tiff.yResolution = yr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &m->tiff.resolutionUnit);
  }
  uint32_t subfile = 0;
  if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile)) {
    m->tiff.haveSubfileType = true;
    m->tiff.subfileType = subfile;
  }
  uint16_t pn0 = 0, pn1 = 0;
  if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &pn0, &pn1)) {
    m->tiff.havePageNumber = true;
    m->tiff.pageNumber[0] = pn0;
    m->tiff.pageNumber[1] = pn1;
  }
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraTypes)
    m->tiff.extraTypes.assign(extraTypes, extraTypes + extraCount);
  for (uint32_t tag : kTextTags) {
    char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text) m->tiff.text.emplace_back(tag, std::string(text));
  }
  uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count > 0)
    m->icc.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
  count = 0;
  data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data && count > 0)
    m->xmp.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
  ReadOtherTags(tif, true, &m->tiff.tags);
}

// A map whose values all lie below 256 is taken as 8-bit, any other as 16-bit (its high bytes),
// as libtiff's RGBA reader takes it.
void KeepColormap(TIFF* tif, uint16_t bps, ImageFileMeta* m) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return;
  const size_t n = size_t(1) << bps;
  bool sixteen = false;
  for (size_t i = 0; i < n; ++i) sixteen = sixteen || r[i] >= 256 || g[i] >= 256 || b[i] >= 256;
  m->paletteBits = bps;
  m->tiff.colormap.assign(r, r + n);
  m->tiff.colormap.insert(m->tiff.colormap.end(), g, g + n);
  m->tiff.colormap.insert(m->tiff.colormap.end(), b, b + n);
  m->palette.resize(4 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t v[3] = {r[i], g[i], b[i]};
    for (int k = 0; k < 3; ++k) m->palette[4 * i + size_t(k)] = uint8_t(sixteen ? v[k] >> 8 : v[k]);
    m->palette[4 * i + 3] = 255;
  }
}

bool ReadTiffSubDirectories(TIFF* tif, tdir_t page, ImageFileMeta* m) {
  uint64_t exif = 0, gps = 0;
  if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif)) exif = 0;
  if (!TIFFGetField(tif, TIFFTAG_GPSIFD, &gps)) gps = 0;
  if (exif == 0 && gps == 0) return true;
  if (exif != 0 && TIFFReadEXIFDirectory(tif, toff_t(exif))) ReadOtherTags(tif, false, &m->tiff.exifTags);
  if (gps != 0 && TIFFReadGPSDirectory(tif, toff_t(gps))) ReadOtherTags(tif, false, &m->tiff.gpsTags);
  return TIFFSetDirectory(tif, page) != 0;
}

void WriteTiffSubDirectories(TIFF* tif, const ImageFileMeta& m, uint64_t* exif, uint64_t* gps) {
  *exif = *gps = 0;
  if (m.tiff.exifTags.empty() && m.tiff.gpsTags.empty()) return;
  if (!m.tiff.exifTags.empty() && TIFFCreateEXIFDirectory(tif) == 0) {
    for (const auto& t : m.tiff.exifTags) WriteOtherTag(tif, t);
    if (!TIFFWriteCustomDirectory(tif, exif)) *exif = 0;
    TIFFFreeDirectory(tif);  // its values (neither writing it nor making the next one frees them)
  }
  if (!m.tiff.gpsTags.empty() && TIFFCreateGPSDirectory(tif) == 0) {
    for (const auto& t : m.tiff.gpsTags) WriteOtherTag(tif, t);
    if (!TIFFWriteCustomDirectory(tif, gps)) *gps = 0;
    TIFFFreeDirectory(tif);
  }
  TIFFCreateDirectory(tif);
}

void WriteTiffTags(TIFF* tif, const ImageFileMeta& m, bool fromTiff) {
  const TiffMeta& t = m.tiff;
  ImageResolution other;
  if (fromTiff && t.haveResolution) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, t.xResolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, t.yResolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, t.resolutionUnit);
  } else if (!fromTiff && ImageFileResolution(m, &other)) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(other.xPerMetre / 100.0));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(other.yPerMetre / 100.0));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_CENTIMETER));
  }
  if (fromTiff && t.haveSubfileType) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, t.subfileType);
  if (fromTiff && t.havePageNumber) TIFFSetField(tif, TIFFTAG_PAGENUMBER, t.pageNumber[0], t.pageNumber[1]);
  for (const auto& text : t.text) TIFFSetField(tif, text.first, text.second.c_str());
  if (!m.icc.empty()) TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(m.icc.size()), m.icc.data());
  if (!m.xmp.empty()) TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(m.xmp.size()), m.xmp.data());
  if (fromTiff)
    for (const auto& tag : t.tags) WriteOtherTag(tif, tag);
}
