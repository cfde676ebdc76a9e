// Reading PNG files into the host program's picture, through libpng: a page whole, or a band of
// rows at a time. Rows are read one at a time into a picture that grows with them; an interlaced
// file's seven passes are kept as they come and put in place at the end, so a file whose data is
// missing fails at its first missing row. The chunks a user expects to keep (pHYs, iCCP, sRGB,
// gAMA, cHRM, tIME, text, and the ones listed in kRawChunks) and the interlacing travel in the
// picture's metadata; what stands after the image data is read too, at the end of the page. A
// file with more of them than are kept is refused rather than read with some of them lost.
// Relies on libpng 1.6 and png_parts.h.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imagefile/png_parts.h"

void PngFail(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", msg);
  std::longjmp(e->jump, 1);
}

void PngWarn(png_structp, png_const_charp) {}

namespace {

// The text and kept chunks a file may have (libpng counts both against this, keeps two fewer,
// and would drop the rest with a warning), and the refusal said when a file has more.
constexpr png_uint_32 kMaxPngKeptChunks = 4096;
constexpr char kTooManyChunks[] = "more than 4094 text and kept chunks are not supported (the rest would be lost)";

// libpng's warnings while reading: said nothing of, except those that mean something the file
// had would be lost or changed, which end the read with a refusal.
void PngReadWarn(png_structp png, png_const_charp msg) {
  if (strcasestr(msg, "chunk cache")) png_error(png, kTooManyChunks);
}


// libpng's allocations while reading: none larger than a chunk may be (libpng sizes a text
// chunk's buffer from the length the file states, before reading it).
png_voidp PngAlloc(png_structp, png_alloc_size_t size) {
  return size > png_alloc_size_t(kMaxPngChunk) + 65536 ? nullptr : std::malloc(size);
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

void KeepText(png_structp png, png_infop info, ImageFileMeta* m, bool afterData) {
  png_textp text = nullptr;
  int count = 0;
  if (png_get_text(png, info, &text, &count) <= 0 || !text) return;
  for (int i = 0; i < count; ++i) {
    ImageFileText t;
    t.key = text[i].key ? text[i].key : "";
    const size_t n = text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length : text[i].text_length;
    if (text[i].text) t.text.assign(text[i].text, n);
    if (text[i].lang) t.language = text[i].lang;
    if (text[i].lang_key) t.translated = text[i].lang_key;
    t.compression = text[i].compression;
    t.afterData = afterData;
    m->png.text.push_back(std::move(t));
  }
}

// The time of the last change (tIME), before or after the image data.
void KeepTime(png_structp png, png_infop info, ImageFileMeta* m) {
  png_timep t = nullptr;
  if (png_get_tIME(png, info, &t) && t) {
    m->png.haveTime = true;
    const uint16_t v[6] = {t->year, t->month, t->day, t->hour, t->minute, t->second};
    std::memcpy(m->png.time, v, sizeof v);
  }
}

// The chunks libpng handed over unread (those listed in kRawChunks, and unknown ones that are
// safe to copy), with where each stood.
void KeepRawChunks(png_structp png, png_infop info, ImageFileMeta* m) {
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < count && chunks; ++i) {
    ImageFileChunk c{};
    std::memcpy(c.name, chunks[i].name, 4);
    c.location = chunks[i].location;
    c.data.assign(chunks[i].data, chunks[i].data + chunks[i].size);
    m->png.chunks.push_back(std::move(c));
  }
}

// A palette page's colours (and their alpha from tRNS), to write it back as a palette page.
void KeepPalette(png_structp png, png_infop info, ImageFileMeta* m) {
  png_colorp colours = nullptr;
  int n = 0;
  if (!png_get_PLTE(png, info, &colours, &n) || !colours || n <= 0) return;
  png_bytep alpha = nullptr;
  int clear = 0;
  if (!png_get_tRNS(png, info, &alpha, &clear, nullptr) || !alpha) clear = 0;
  m->paletteBits = png_get_bit_depth(png, info);
  m->palette.resize(4 * size_t(n));
  for (int i = 0; i < n; ++i) {
    m->palette[4 * size_t(i)] = colours[i].red;
    m->palette[4 * size_t(i) + 1] = colours[i].green;
    m->palette[4 * size_t(i) + 2] = colours[i].blue;
    m->palette[4 * size_t(i) + 3] = i < clear ? alpha[i] : 255;
  }
}

void KeepChunks(png_structp png, png_infop info, ImageFileMeta* m) {
  m->kind = kFilePNG;
  m->interlace = png_get_interlace_type(png, info);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit)) {
    m->png.havePhys = true;
    m->png.physX = x;
    m->png.physY = y;
    m->png.physUnit = unit;
  }
  m->png.colourType = png_get_color_type(png, info);
  m->png.bitDepth = png_get_bit_depth(png, info);
  KeepRawChunks(png, info, m);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0) {
    m->icc.assign(profile, profile + length);
    m->png.iccName = name ? name : "ICC profile";
  }
  KeepTime(png, info, m);
  KeepText(png, info, m, false);
}

// The refusal of a side the filter interface cannot hold (its rectangles are signed 16-bit).
constexpr char kTooLarge[] = "images of more than 32767 pixels a side are not supported";

// What a failed read says: the refusal as it is, anything else as damage.
std::string ReadFailure(const std::string& path, const char* message) {
  for (const char* refusal : {kTooLarge, kTooManyChunks})
    if (std::strcmp(message, refusal) == 0) return path + ": " + refusal;
  // Memory that ran out is no fault of the file (libpng's "Out of memory" and ours).
  if (strncasecmp(message, "out of memory", 13) == 0 || strncasecmp(message, "insufficient memory", 19) == 0)
    return path + ": out of memory";
  return path + ": " + (message[0] ? "the file is damaged or truncated (" + std::string(message) + ")"
                                   : std::string("not a readable PNG file"));
}

// What the reader keeps: the listed chunks always, unknown ones when they are safe to copy (an
// unknown chunk that is not may depend on the samples, which the filter changes).
void KeepChunksUnread(png_structp png) {
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_IF_SAFE, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kRawChunks, kRawChunkCount);
}

// Reads the header and chunks before the rows and describes the picture, with the transforms
// that give interface samples. Called behind the caller's jump point. With anySide a side above
// 32767 is taken (libpng's user limits keep it at most 2^20), for a page read by rows.
void DescribePNG(png_structp png, png_infop info, FILE* fp, ImageFile* im, bool anySide = false) {
  png_init_io(png, fp);
  png_set_user_limits(png, 1u << 20, 1u << 20);  // larger sides are refused below, in words of ours
  png_set_chunk_malloc_max(png, kMaxPngChunk);  // a chunk's length is read before its data
  png_set_chunk_cache_max(png, kMaxPngKeptChunks);
  KeepChunksUnread(png);
  png_read_info(png, info);
  KeepChunks(png, info, &im->meta);
  const int colourType = png_get_color_type(png, info);
  const bool indexed = colourType == PNG_COLOR_TYPE_PALETTE;
  if (indexed) {
    // The indices are read as they are (a byte each) and expanded here from the kept palette:
    // libpng would give an index past the palette the colour of an unset entry, silently.
    KeepPalette(png, info, &im->meta);
    if (im->meta.palette.empty()) png_error(png, "a palette image without a palette");
    png_set_packing(png);
  }
  png_color_16p key = nullptr;
  const int fileDepth = png_get_bit_depth(png, info);
  if ((colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB) && (fileDepth == 8 || fileDepth == 16) &&
      png_get_tRNS(png, info, nullptr, nullptr, &key) && key) {
    const uint16_t v[3] = {colourType == PNG_COLOR_TYPE_GRAY ? key->gray : key->red, key->green, key->blue};
    const uint32_t top = fileDepth == 8 ? 255 : 65535;
    im->meta.png.haveTransparentColour = v[0] <= top && v[1] <= top && v[2] <= top;
    for (int k = 0; k < 3; ++k) im->meta.png.transparentColour[k] = v[k];
  }
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0 && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool transparentEntries = indexed && png_get_valid(png, info, PNG_INFO_tRNS);
  if (!indexed && png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);  // native little-endian words
  png_read_update_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // A palette page comes out as RGB (RGBA with a tRNS), 8 bits, as libpng's expansion gave it.
  const int channels = indexed ? (transparentEntries ? 4 : 3) : png_get_channels(png, info);
  const int depth = indexed ? 8 : png_get_bit_depth(png, info);
  if ((w > 32767 || h > 32767) && !anySide) png_error(png, kTooLarge);
  if (w == 0 || h == 0 || (depth != 8 && depth != 16) || channels < 1 || channels > 4) png_error(png, "unsupported layout");
  im->width = int32_t(w);
  im->height = int32_t(h);
  im->bits = int16_t(depth);
  im->colourPlanes = int16_t(channels >= 3 ? 3 : 1);
  im->mode = channels >= 3 ? kImageRGB : kImageGrey;
  im->extraPlanes = int16_t(channels - im->colourPlanes);
}

// Reads the next row (or an interlaced pass's row) of `pixels` pixels into `dest`: a palette
// page's indices into `indices` first, each checked against the palette and expanded to its
// colour (and alpha); an index past the palette ends the read (png_error), as a damaged file does.
void ReadPngPixels(png_structp png, const ImageFile& im, size_t pixels, uint8_t* dest, std::vector<uint8_t>* indices) {
  if (im.meta.kind != kFilePNG || im.meta.paletteBits == 0) {
    png_read_row(png, dest, nullptr);
    return;
  }
  if (indices->size() < pixels + 8) {
    bool grown = true;
    try {
      indices->resize(pixels + 8);
    } catch (const std::exception&) {
      grown = false;
    }
    if (!grown) png_error(png, "out of memory");
  }
  png_read_row(png, indices->data(), nullptr);
  const std::vector<uint8_t>& palette = im.meta.palette;  // R, G, B, A an entry
  const size_t entries = palette.size() / 4, planes = size_t(im.Planes());
  for (size_t i = 0; i < pixels; ++i) {
    const size_t k = (*indices)[i];
    if (k >= entries) png_error(png, "a pixel's colour index is past the palette");
    std::memcpy(dest + i * planes, palette.data() + 4 * k, planes);
  }
}

// The reading itself, behind the jump point. `passes` holds an interlaced file's passes, `row`
// one whole row (libpng writes a pass's row at the full width).
bool ReadPNGRows(FILE* fp, int readDepth, const std::string& path, ImageFile* im, std::vector<uint8_t>* passes,
                 std::vector<uint8_t>* row, std::vector<uint8_t>* indices, std::string* why) {
  PngError err{};
  png_structp png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &err, PngFail, PngReadWarn, nullptr, PngAlloc, PngFree);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_infop endInfo = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || !endInfo || setjmp(err.jump)) {
    *why = ReadFailure(path, err.message);
    png_destroy_read_struct(&png, &info, &endInfo);
    return false;
  }
  const bool anySide = (readDepth & kReadAnySide) != 0;
  const int reading = readDepth & ~kReadAnySide;
  DescribePNG(png, info, fp, im, anySide);
  const uint32_t w = uint32_t(im->width), h = uint32_t(im->height);
  const int channels = im->Planes(), depth = im->bits;
  const bool interlaced = im->meta.interlace != PNG_INTERLACE_NONE;
  const size_t rowBytes = im->RowBytes();
  // Beside the picture: the file's 16-bit values, or an interlaced file's passes (freed first).
  const uint64_t bytes = uint64_t(rowBytes) * h * (depth == 16 || interlaced ? 2 : 1);
  const std::string refusal =
      reading == kReadHeaderAnySize || w > 32767 || h > 32767 ? std::string() : MemoryRefusal(bytes);
  if (!refusal.empty() || reading != kReadSamples) {
    if (!refusal.empty()) *why = path + ": the image " + refusal;
    png_destroy_read_struct(&png, &info, &endInfo);
    return refusal.empty();
  }
  if (!interlaced) {
    for (uint32_t y = 0; y < h; ++y) {
      if (!GrowRows(im, y + 1)) png_error(png, "out of memory");
      ReadPngPixels(png, *im, w, im->pixels.data() + size_t(y) * rowBytes, indices);
    }
  } else {
    const size_t pixelBytes = size_t(channels) * size_t(depth / 8);
    bool grown = true;
    try {
      row->resize(rowBytes + 8);
    } catch (const std::exception&) {
      grown = false;
    }
    if (!grown) png_error(png, "out of memory");
    size_t at = 0;
    for (int pass = 0; pass < 7; ++pass) {
      const size_t cols = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
      if (cols == 0 || rows == 0) continue;
      for (size_t r = 0; r < rows; ++r, at += cols * pixelBytes) {
        try {
          passes->resize(at + cols * pixelBytes);
        } catch (const std::exception&) {
          grown = false;
        }
        if (!grown) png_error(png, "out of memory");
        ReadPngPixels(png, *im, cols, row->data(), indices);
        std::memcpy(passes->data() + at, row->data(), cols * pixelBytes);
      }
    }
    if (!GrowRows(im, h)) png_error(png, "out of memory");
    at = 0;
    for (int pass = 0; pass < 7; ++pass) {
      const size_t cols = PNG_PASS_COLS(w, pass), rows = PNG_PASS_ROWS(h, pass);
      if (cols == 0 || rows == 0) continue;
      for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c, at += pixelBytes) {
          const size_t y = PNG_ROW_FROM_PASS_ROW(r, pass), x = PNG_COL_FROM_PASS_COL(c, pass);
          std::memcpy(im->pixels.data() + y * rowBytes + x * pixelBytes, passes->data() + at, pixelBytes);
        }
    }
  }
  png_read_end(png, endInfo);
  KeepTime(png, endInfo, &im->meta);
  KeepText(png, endInfo, &im->meta, true);
  KeepRawChunks(png, endInfo, &im->meta);
  png_destroy_read_struct(&png, &info, &endInfo);
  return true;
}

}  // namespace

bool ReadPNGFile(const std::string& path, int depth, ImageFile* im, std::string* why) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) {
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> passes, row, indices;
  bool ok = ReadPNGRows(fp, depth, path, im, &passes, &row, &indices, why);
  std::fclose(fp);
  std::vector<uint8_t>().swap(passes);
  if (ok && depth == kReadSamples && im->bits == 16 && !KeepOriginal16(im)) {
    *why = path + ": out of memory";
    ok = false;
  }
  if (!ok) *im = ImageFile();
  return ok;
}

// ---- reading by rows ----------------------------------------------------------------------------

struct PngRowReading {
  FILE* fp;
  png_structp png;
  png_infop info;
  PngError err;
  uint32_t next;  // the first row not yet read
  std::string path;
  bool anySide;   // a side above 32767 is taken
  ImageFile shape;               // the page as described (a palette page's colours), no pixels
  std::vector<uint8_t> indices;  // a palette page's indices of one row
};

namespace {

void ClosePngRows(PngRowReading* r) {
  png_destroy_read_struct(&r->png, &r->info, nullptr);
  if (r->fp) std::fclose(r->fp);
  r->fp = nullptr;
}

// Opens the file and reads what comes before the rows, behind its own jump point.
bool OpenPngRows(PngRowReading* r, ImageFile* im, std::string* why) {
  r->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &r->err, PngFail, PngReadWarn, nullptr, PngAlloc, PngFree);
  r->info = r->png ? png_create_info_struct(r->png) : nullptr;
  if (!r->png || !r->info || setjmp(r->err.jump)) {
    *why = ReadFailure(r->path, r->err.message);
    return false;
  }
  DescribePNG(r->png, r->info, r->fp, im, r->anySide);
  r->shape = *im;
  return true;
}

// Reads `count` rows into `pixels`, behind its own jump point.
bool PngRows(PngRowReading* r, uint32_t count, size_t rowBytes, uint8_t* pixels, std::string* why) {
  if (setjmp(r->err.jump)) {
    *why = ReadFailure(r->path, r->err.message);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i)
    ReadPngPixels(r->png, r->shape, size_t(r->shape.width), pixels + size_t(i) * rowBytes, &r->indices);
  return true;
}

}  // namespace

PngRowReading* BeginPNGRows(const std::string& path, ImageFile* im, std::string* why, bool anySide) {
  auto* r = new (std::nothrow) PngRowReading{};
  if (!r) {
    *why = path + ": out of memory";
    return nullptr;
  }
  try {
    r->path = path;
  } catch (const std::exception&) {
    delete r;
    *why = path + ": out of memory";
    return nullptr;
  }
  r->anySide = anySide;
  r->fp = std::fopen(path.c_str(), "rb");
  bool ok = r->fp != nullptr;
  if (!ok) *why = "cannot read " + path + ": " + std::strerror(errno);
  if (ok) ok = OpenPngRows(r, im, why);
  if (ok && im->meta.interlace != PNG_INTERLACE_NONE) {  // its rows come only once all passes are read
    *why = path + ": an interlaced PNG cannot be read row by row";
    ok = false;
  }
  if (!ok) {
    EndPNGRows(r);
    *im = ImageFile();
    return nullptr;
  }
  return r;
}

bool ReadPNGRowBand(PngRowReading* r, ImageFile* band, int32_t* top, std::string* why) {
  // A band is of the page's shape, whatever the caller's record held.
  band->width = r->shape.width;
  band->mode = r->shape.mode;
  band->bits = r->shape.bits;
  band->colourPlanes = r->shape.colourPlanes;
  band->extraPlanes = r->shape.extraPlanes;
  const uint32_t h = png_get_image_height(r->png, r->info);
  // Bands of 256 rows; of at most 16 MiB on a page wider than 32767.
  const uint64_t rowBytes = std::max<uint64_t>(1, band->RowBytes());
  const uint32_t most = band->width > 32767 ? uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(256, (16u << 20) / rowBytes))) : 256;
  const uint32_t rows = std::min<uint32_t>(most, h - std::min(r->next, h));
  *top = int32_t(r->next);
  if (!StartBand(band, rows, r->path, why)) return false;
  if (rows == 0) return true;
  if (!PngRows(r, rows, band->RowBytes(), band->pixels.data(), why)) return false;
  if (band->bits == 16 && !KeepOriginal16(band)) {
    *why = r->path + ": out of memory";
    return false;
  }
  r->next += rows;
  return true;
}

bool EndPNGRowsChunks(PngRowReading* r, ImageFileMeta* late, std::string* why) {
  const uint32_t h = png_get_image_height(r->png, r->info);
  std::vector<uint8_t> row;
  png_infop end = nullptr;
  try {
    if (r->next < h) row.resize(png_get_rowbytes(r->png, r->info));
  } catch (const std::exception&) {
    *why = r->path + ": out of memory";
    return false;
  }
  if (setjmp(r->err.jump)) {
    if (end) png_destroy_info_struct(r->png, &end);
    *why = ReadFailure(r->path, r->err.message);
    return false;
  }
  for (; r->next < h; ++r->next) png_read_row(r->png, row.data(), nullptr);
  end = png_create_info_struct(r->png);
  if (!end) png_error(r->png, "out of memory");
  png_read_end(r->png, end);
  KeepTime(r->png, end, late);
  KeepText(r->png, end, late, true);
  KeepRawChunks(r->png, end, late);
  png_destroy_info_struct(r->png, &end);
  return true;
}

void EndPNGRows(PngRowReading* r) {
  if (!r) return;
  ClosePngRows(r);
  delete r;
}
