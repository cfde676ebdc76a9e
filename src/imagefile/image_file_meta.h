// What a page of an image file carries beside its samples. One part means the same in every
// format (the kind, the page and the pages, orientation, interlacing, a palette page's colours,
// the ICC profile and the XMP packet); the rest is each format's own, in its extras record
// (TiffMeta, PngMeta, JpegMeta, WebpMeta), filled by that format's reader and written back only by its writer, exactly
// as it came. A resolution stays in the extras as the file stored it, so that a page written to
// its own format gets it back to the bit (a TIFF's single-precision values and unit, a PNG's
// whole pixels a metre and any unit code); ImageFileResolution gives it in a neutral form for the
// writers of the other formats. Relies on the standard library only.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The formats (one record each in the table of formats, image_format.h).
enum ImageFileKind { kFileUnknown, kFileTIFF, kFilePNG, kFileJPEG, kFileWebP };

// ---- TIFF extras ------------------------------------------------------------------------------

struct ImageFile;  // a page (image_file.h): a pyramid's smaller levels are pages of their own

// One TIFF tag carried as it came: its type, the size of one value as libtiff hands it over, the
// number of values and their bytes.
struct ImageFileTag {
  uint32_t tag = 0;
  int32_t type = 0;       // TIFFDataType
  int32_t valueSize = 0;  // bytes of one value in memory
  uint32_t count = 0;     // values
  std::vector<uint8_t> data;
};

// What a TIFF page carries that only a TIFF writer writes back.
struct TiffMeta {
  uint16_t photometric = 0xFFFF;      // as stored (MINISWHITE, CIELAB, ICCLAB, ...); 0xFFFF: none
  uint16_t fileBits = 0;              // bits per sample as stored (1 for a bilevel page)
  uint16_t compression = 1;           // COMPRESSION_* as stored
  uint16_t predictor = 1;             // PREDICTOR_* as stored
  uint16_t planar = 1;                // PLANARCONFIG_* as stored
  std::vector<uint16_t> colormap;     // a palette page's colour map as stored: all reds, greens, blues
  bool bigTiff = false;               // the file is a BigTIFF (64-bit offsets)
  uint32_t subImages = 0;             // sub-images the page holds (SubIFDs: a pyramid's smaller levels)
  std::vector<ImageFile> levels;      // those sub-images, read with the page's samples (none when
                                      // the page is read by rows or one cannot be read); each is
                                      // written back only once it is made again from the filtered
                                      // page (its rebuiltFrom set), so none goes out stale
  std::string cloudLayout;            // the first page of a cloud-optimised file: GDAL's structural
                                      // text before the directories (the layout the file keeps)
  uint32_t tileWidth = 0;             // tile size as stored; 0: the page is in strips
  uint32_t tileLength = 0;
  bool haveResolution = false;        // X and Y resolution and unit present
  float xResolution = 0, yResolution = 0;
  uint16_t resolutionUnit = 2;        // RESUNIT_*
  bool haveSubfileType = false;
  uint32_t subfileType = 0;           // NewSubfileType
  int32_t rebuiltFrom = -1;           // a reduced-resolution page (or sub-image) made again from
                                      // the filtered page of this index (RebuildReducedLevel); -1: not
  bool havePageNumber = false;
  uint16_t pageNumber[2] = {0, 0};    // PageNumber: this page, pages
  std::vector<uint16_t> extraTypes;   // ExtraSamples, one a extra plane
  std::vector<std::pair<uint32_t, std::string>> text;  // ASCII tags (description, software, ...)
  std::vector<ImageFileTag> tags;     // every other tag a page carries that says nothing of its
                                      // samples' layout (GeoTIFF, IPTC, Photoshop, private tags)
  std::vector<ImageFileTag> exifTags; // the page's EXIF directory, tag by tag
  std::vector<ImageFileTag> gpsTags;  // its GPS directory
};

// ---- PNG extras -------------------------------------------------------------------------------

// A PNG chunk kept as it came (gAMA, cHRM, sRGB: libpng would otherwise make the first two up
// from the third).
struct ImageFileChunk {
  char name[5];               // four letters and a terminator
  uint8_t location;           // where it stood: before PLTE, before IDAT or after IDAT (libpng's)
  std::vector<uint8_t> data;  // the chunk's data
};

// One PNG text chunk (tEXt, zTXt or iTXt).
struct ImageFileText {
  std::string key;          // keyword (Latin-1)
  std::string text;         // the text (Latin-1 for tEXt and zTXt, UTF-8 for iTXt)
  std::string language;     // iTXt only
  std::string translated;   // iTXt only: the translated keyword
  int32_t compression = -1; // libpng's PNG_TEXT_COMPRESSION_* / PNG_ITXT_COMPRESSION_*
  bool afterData = false;   // it stood after the image data
};

// What a PNG page carries that only a PNG writer writes back. The reader of a page by rows adds
// what stands after the image data (texts, chunks, the time) when it reads on to the end.
struct PngMeta {
  int32_t colourType = -1;            // colour type and bit depth as stored
  int32_t bitDepth = 0;
  bool havePhys = false;              // pHYs
  uint32_t physX = 0, physY = 0;
  int32_t physUnit = 0;               // PNG_RESOLUTION_*
  bool haveTransparentColour = false; // a grey or RGB page's tRNS colour (read as alpha)
  uint16_t transparentColour[3] = {}; // grey, or R, G, B, as file values of the page's bit depth
  std::string iccName;                // the profile's name (iCCP)
  std::vector<ImageFileChunk> chunks; // chunks kept as they came: the colour chunks, eXIf,
                                      // bKGD, sBIT, oFFs, pCAL, sCAL, sPLT and every
                                      // chunk unknown here that is safe to copy
  bool haveTime = false;
  uint16_t time[6] = {};              // tIME year, month, day, hour, minute, second
  std::vector<ImageFileText> text;    // text chunks, in order
};

// ---- JPEG extras ------------------------------------------------------------------------------

// A JPEG marker kept as it came (APPn, COM): its code and data.
struct ImageFileMarker {
  uint8_t code = 0;           // 0xE0 + n for APPn, 0xFE for COM
  std::vector<uint8_t> data;  // the marker's data, without its length
};

// What a JPEG page carries that only a JPEG writer writes back. Its coded blocks are not kept
// here: the writer reads them again from `source` and keeps every block whose pixels the
// filter left as that file decodes them.
struct JpegMeta {
  std::string source;                 // the file the page was read from
  int32_t colourSpace = 0;            // J_COLOR_SPACE as stored (grey, YCbCr, RGB, CMYK, YCCK)
  bool adobe = false;                 // an Adobe (APP14) marker: CMYK is stored inverted
  bool haveJfif = false;              // a JFIF (APP0) marker and its density
  uint8_t densityUnit = 0;            // 0 aspect only, 1 dots an inch, 2 dots a centimetre
  uint16_t xDensity = 0, yDensity = 0;
  bool progressive = false;           // coded in several scans
  bool arithmetic = false;            // arithmetic-coded
  uint32_t restartInterval = 0;       // MCUs between restart markers; 0: none
  std::vector<uint8_t> sampling;      // each component's horizontal and vertical factors
  int32_t quality = 0;                // the quality its luminance table shows (1..100; 0: unknown)
  std::vector<ImageFileMarker> markers;  // APPn and COM in order, but the ICC profile and XMP
  int32_t iccAt = -1, xmpAt = -1;     // the index in markers where the profile and XMP stood
};

// ---- WebP extras ------------------------------------------------------------------------------

// What a WebP page carries that only a WebP writer writes back.
struct WebpMeta {
  bool lossless = false;              // VP8L (lossless) coding rather than VP8 (lossy)
  std::vector<uint8_t> exif;          // the EXIF chunk's data; empty: none
};

// ---- every format -----------------------------------------------------------------------------

// What a page carries beside its samples. The extras of a format other than the page's stay at
// their defaults.
struct ImageFileMeta {
  ImageFileKind kind = kFileUnknown;  // the format the page was read from; unknown: made here
  int32_t page = 0;                   // index of the page in its file
  int32_t pages = 1;                  // pages in the file
  uint16_t orientation = 1;           // how the rows are meant to be shown, numbered as TIFF and
                                      // EXIF number it (1: top row first, left to right)
  int32_t interlace = 0;              // 0: rows stored in order; otherwise in passes (a PNG's
                                      // PNG_INTERLACE_ADAM7), which give rows only at the end
  uint16_t paletteBits = 0;           // a palette page (read as RGB): bits of an index; 0: none
  std::vector<uint8_t> palette;       // its colours as read, R, G, B, A an entry (A 255 when opaque)
  std::vector<uint8_t> icc;           // the ICC profile; empty: none
  std::vector<uint8_t> xmp;           // the XMP packet (a TIFF's XMLPacket; a PNG keeps its XMP
                                      // among its texts); empty: none
  TiffMeta tiff;                      // a TIFF page's extras
  PngMeta png;                        // a PNG page's extras
  JpegMeta jpeg;                      // a JPEG page's extras
  WebpMeta webp;                      // a WebP page's extras
};

// A resolution in the form every format can write: pixels a metre, across and down.
struct ImageResolution {
  double xPerMetre = 0;
  double yPerMetre = 0;
};
// The page's resolution in that form, from what its file stored (its format's extras); false when
// the file gave none, or none in a unit of length (only an aspect ratio). A writer of another
// format than the page's writes this; one of the same format writes the extras as they are.
bool ImageFileResolution(const ImageFileMeta& meta, ImageResolution* resolution);
