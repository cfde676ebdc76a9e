// The image-file library's front: which format a file is, reading pages and writing files
// through the TIFF and PNG halves (tiff_file.cpp, png_file.cpp), and what both share: the
// 16-bit mapping that keeps file values, the memory check and row-by-row growth. This is the
// boundary where the C++ library's exceptions (out of memory) are caught; nothing leaves it
// but a result and a reason. Relies on image_file_parts.h and POSIX (sysconf, getrlimit).
#include <png.h>
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "imagefile/image_file_parts.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The memory this process may use: the machine's, or less under a resource limit.
uint64_t UsableMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
  uint64_t have = pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : UINT64_MAX;
  for (int which : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit r {};
    if (::getrlimit(which, &r) == 0 && r.rlim_cur != RLIM_INFINITY && uint64_t(r.rlim_cur) < have)
      have = uint64_t(r.rlim_cur);
  }
  return have;
}

std::string Gigabytes(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f GB", double(bytes) / 1e9);
  return buf;
}

}  // namespace

// The writer: a temporary file beside the target, of one kind.
struct ImageFileWriter {
  std::string path;        // the name the file gets when complete
  std::string part;        // the temporary it is written under
  ImageFileKind kind;
  ImageWriteOptions options;
  TiffWriting* tiff;       // a TIFF being written
  FILE* png;               // a PNG being written
  int32_t pagesWritten;
  bool failed;
};

std::string MemoryRefusal(uint64_t bytes) {
  const uint64_t have = UsableMemory();
  if (bytes <= have) return std::string();
  return "needs " + Gigabytes(bytes) + " of memory; this machine has " + Gigabytes(have);
}

std::string RowPageRefusal(uint64_t w, uint64_t h, uint64_t rowBytes) {
  if (w > kMaxRowPageSide || h > kMaxRowPageSide)
    return "images of more than " + std::to_string(kMaxRowPageSide) + " pixels a side are not supported";
  if (rowBytes > kMaxRowBytes)
    return "rows of more than " + std::to_string(kMaxRowBytes >> 20) + " MiB are not supported";
  return std::string();
}

bool StartBand(ImageFile* band, uint32_t rows, const std::string& path, std::string* why) {
  band->height = int32_t(rows);
  band->original16.clear();
  try {
    band->pixels.assign(band->RowBytes() * rows, 0);
  } catch (const std::exception&) {
    *why = path + ": out of memory";
    return false;
  }
  return true;
}

bool GrowRows(ImageFile* im, uint32_t rows) {
  const size_t want = im->RowBytes() * size_t(rows);
  if (im->pixels.size() >= want) return true;
  try {
    im->pixels.resize(want);  // grows geometrically: rows arrive one band at a time
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool KeepOriginal16(ImageFile* im) {
  auto* s = reinterpret_cast<uint16_t*>(im->pixels.data());
  const size_t n = im->pixels.size() / 2;
  try {
    im->original16.assign(s, s + n);
  } catch (const std::exception&) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) s[i] = From16(s[i]);
  return true;
}

namespace {
const volatile sig_atomic_t* gWriteCancel = nullptr;
}  // namespace

void SetImageWriteCancelFlag(const volatile sig_atomic_t* flag) { gWriteCancel = flag; }

bool ImageWriteCancelled() { return gWriteCancel && *gWriteCancel != 0; }

namespace {

uint32_t PaletteColour(const uint8_t* px, int planes) {
  return uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16 | uint32_t(planes == 4 ? px[3] : 255) << 24;
}

const std::pair<uint32_t, uint8_t>* FindColour(const PaletteMap& map, uint32_t colour) {
  auto at = std::lower_bound(map.index.begin(), map.index.end(), std::make_pair(colour, uint8_t(0)));
  return at != map.index.end() && at->first == colour ? &*at : nullptr;
}

}  // namespace

bool PaletteHolds(const ImageFile& im, const ImageRowSupply& rows, ImageFile* line, PaletteMap* map, bool* ok,
                  std::string* why) {
  *ok = true;
  const ImageFileMeta& m = im.meta;
  const int planes = im.Planes();
  const size_t entries = m.palette.size() / 4, room = size_t(1) << m.paletteBits;
  if (m.paletteBits < 1 || m.paletteBits > 8 || entries == 0 || entries > room || im.bits != 8 ||
      im.mode != kImageRGB || (planes != 3 && planes != 4))
    return false;
  try {
    map->palette = m.palette;
    map->added = 0;
    map->index.clear();
    // The first entry of a colour is its index; a later entry of the same colour is room for a
    // colour the result needs (no pixel is written with it), and so is the palette's unused end.
    std::vector<uint8_t> room8;
    auto add = [&](uint32_t c, uint8_t i) {
      auto at = std::lower_bound(map->index.begin(), map->index.end(), std::make_pair(c, uint8_t(0)));
      if (at != map->index.end() && at->first == c) return false;
      map->index.insert(at, std::make_pair(c, i));
      return true;
    };
    for (size_t i = 0; i < entries; ++i)
      if (!add(PaletteColour(&m.palette[4 * i], 4), uint8_t(i))) room8.push_back(uint8_t(i));
    for (size_t i = entries; i < room; ++i) room8.push_back(uint8_t(i));
    size_t used = 0;
    return EveryRow(im, rows, line, ok, why, [&](const ImageFile& row) {
      for (int32_t x = 0; x < row.width; ++x) {
        const uint32_t c = PaletteColour(&row.pixels[size_t(x) * size_t(planes)], planes);
        if (FindColour(*map, c)) continue;
        if (used == room8.size()) return false;
        const uint8_t i = room8[used++];
        if (map->palette.size() < 4 * (size_t(i) + 1)) map->palette.resize(4 * (size_t(i) + 1), 0);
        for (int k = 0; k < 4; ++k) map->palette[4 * size_t(i) + size_t(k)] = uint8_t(c >> (8 * k));
        add(c, i);
        ++map->added;
      }
      return true;
    });
  } catch (const std::exception&) {
    return false;  // written as RGB then
  }
}

void PaletteRow(const PaletteMap& map, const ImageFile& line, uint8_t* indices) {
  const int planes = line.Planes();
  for (int32_t x = 0; x < line.width; ++x) {
    const auto* e = FindColour(map, PaletteColour(&line.pixels[size_t(x) * size_t(planes)], planes));
    indices[x] = e ? e->second : 0;
  }
}

std::string PartName(const std::string& path) { return path + ".part-" + std::to_string(long(getpid())); }

ImageFileKind ImageFileKindOfName(const std::string& path) {
  const std::string p = Lower(path);
  auto ends = [&](const char* e) {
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
  if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    return kFileTIFF;
  return kFileUnknown;
}

namespace {

// Reads one page or only its description, whatever the format; catches what the C++ library
// throws.
bool ReadPage(const std::string& path, int32_t page, int depth, ImageFile* image, std::string* why) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) {
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(fp);
  *image = ImageFile();
  try {
    switch (ImageFileKindOfContent(path)) {
      case kFileTIFF: return ReadTIFFPage(path, page, depth, image, why);
      case kFilePNG:
        if (page != 0) {
          *why = path + ": a PNG file has one page";
          return false;
        }
        return ReadPNGFile(path, depth, image, why);
      default: *why = path + ": not a TIFF or PNG file"; return false;
    }
  } catch (const std::exception&) {
    *image = ImageFile();
    *why = path + ": out of memory";
    return false;
  }
}

}  // namespace

bool ReadImageFile(const std::string& path, ImageFile* image, std::string* why) {
  return ReadPage(path, 0, kReadSamples, image, why);
}

bool ReadImageFilePage(const std::string& path, int32_t page, ImageFile* image, std::string* why) {
  return ReadPage(path, page, kReadSamples, image, why);
}

bool ReadImageFileHeader(const std::string& path, int32_t page, ImageFile* image, std::string* why, bool anySide) {
  return ReadPage(path, page, kReadHeaderAnySize | (anySide ? kReadAnySide : 0), image, why);
}

bool ReadImageFilePages(const std::string& path, std::vector<ImageFile>* pages, std::string* why, bool anySize,
                        bool anySide) {
  pages->clear();
  ImageFile first;
  const int depth = (anySize ? kReadHeaderAnySize : kReadHeader) | (anySide ? kReadAnySide : 0);
  if (!ReadPage(path, 0, depth, &first, why)) return false;
  try {
    const int32_t n = first.meta.pages;
    pages->push_back(std::move(first));
    for (int32_t p = 1; p < n; ++p) {
      ImageFile im;
      if (!ReadPage(path, p, depth, &im, why)) return false;
      pages->push_back(std::move(im));
    }
  } catch (const std::exception&) {
    *why = path + ": out of memory";
    return false;
  }
  return true;
}

// ---- reading by rows ------------------------------------------------------------------------------

struct ImageRowReader {
  TiffRowReading* tiff;
  PngRowReading* png;
};

ImageRowReader* BeginImageRows(const std::string& path, int32_t page, ImageFile* image, std::string* why,
                               bool anySide) {
  *image = ImageFile();
  auto* r = new (std::nothrow) ImageRowReader{};
  if (!r) {
    *why = path + ": out of memory";
    return nullptr;
  }
  try {
    switch (ImageFileKindOfContent(path)) {
      case kFileTIFF: r->tiff = BeginTIFFRows(path, page, image, why, anySide); break;
      case kFilePNG:
        if (page != 0) *why = path + ": a PNG file has one page";
        else r->png = BeginPNGRows(path, image, why, anySide);
        break;
      default: *why = path + ": not a TIFF or PNG file"; break;
    }
  } catch (const std::exception&) {
    *why = path + ": out of memory";
  }
  if (!r->tiff && !r->png) {
    delete r;
    *image = ImageFile();
    return nullptr;
  }
  return r;
}

bool ReadImageRows(ImageRowReader* r, ImageFile* band, int32_t* top, std::string* why) {
  try {
    return r->tiff ? ReadTIFFRows(r->tiff, band, top, why) : ReadPNGRowBand(r->png, band, top, why);
  } catch (const std::exception&) {
    *why = "out of memory";
    return false;
  }
}

bool ReadImageRowsEnd(ImageRowReader* r, ImageFileMeta* late, std::string* why) {
  try {
    return !r->png || EndPNGRowsChunks(r->png, late, why);
  } catch (const std::exception&) {
    *why = "out of memory";
    return false;
  }
}

void EndImageRows(ImageRowReader* r) {
  if (!r) return;
  EndTIFFRows(r->tiff);
  EndPNGRows(r->png);
  delete r;
}

namespace {

// The rows of a picture in memory, for the writers.
bool PictureRow(void* context, int32_t y, ImageFile* row, std::string*) {
  const auto* im = static_cast<const ImageFile*>(context);
  const size_t n = im->RowBytes(), at = size_t(y) * n;
  row->pixels.assign(im->pixels.begin() + std::ptrdiff_t(at), im->pixels.begin() + std::ptrdiff_t(at + n));
  if (im->bits == 16 && im->original16.size() >= (at + n) / 2)
    row->original16.assign(im->original16.begin() + std::ptrdiff_t(at / 2),
                           im->original16.begin() + std::ptrdiff_t((at + n) / 2));
  else
    row->original16.clear();
  return true;
}

}  // namespace

// ---- writing ------------------------------------------------------------------------------------------

ImageFileWriter* BeginImageFile(const std::string& path, const ImageWriteOptions& options, std::string* why) {
  const ImageFileKind kind = ImageFileKindOfName(path);
  if (kind == kFileUnknown) {
    *why = path + ": unknown output type (use a .tif, .tiff or .png name)";
    return nullptr;
  }
  auto* w = new (std::nothrow) ImageFileWriter{};
  if (!w) {
    *why = "cannot write " + path + ": out of memory";
    return nullptr;
  }
  try {
    w->path = path;
    w->part = PartName(path);
  } catch (const std::exception&) {
    delete w;
    *why = "cannot write " + path + ": out of memory";
    return nullptr;
  }
  w->kind = kind;
  w->options = options;
  if (kind == kFileTIFF) w->tiff = BeginTIFF(w->part, why);
  else w->png = std::fopen(w->part.c_str(), "wb");
  if (!w->tiff && !w->png) {
    if (kind == kFilePNG) *why = "cannot write " + path + ": " + std::strerror(errno);
    else *why = "cannot write " + path + ": " + *why;
    delete w;
    return nullptr;
  }
  return w;
}

namespace {

bool WritePage(ImageFileWriter* w, const ImageFile& image, const ImageRowSupply* rows, std::vector<std::string>* notes,
               std::string* why) {
  if (w->failed) {
    *why = "cannot write " + w->path + ": an earlier page failed";
    return false;
  }
  bool ok = false;
  try {
    const ImageRowSupply inMemory{PictureRow, const_cast<ImageFile*>(&image)};
    if (!rows && image.pixels.size() != image.RowBytes() * size_t(image.height)) {
      *why = "cannot write " + w->path + ": the picture's size does not match its pixels";
    } else if (w->kind == kFilePNG && w->pagesWritten > 0) {
      *why = "cannot write " + w->path + ": a PNG file holds one page; write a .tif instead";
    } else if (w->kind == kFilePNG) {
      ok = WritePNGFile(w->png, image, rows ? *rows : inMemory, w->path, why);
    } else {
      ok = WriteTIFFPage(w->tiff, image, rows ? *rows : inMemory, w->options, w->path, notes, why);
    }
  } catch (const std::exception&) {
    *why = "cannot write " + w->path + ": out of memory";
    ok = false;
  }
  if (ok) ++w->pagesWritten;
  else w->failed = true;
  return ok;
}

}  // namespace

bool WriteImagePage(ImageFileWriter* w, const ImageFile& image, std::vector<std::string>* notes, std::string* why) {
  return WritePage(w, image, nullptr, notes, why);
}

bool WriteImagePageRows(ImageFileWriter* w, const ImageFile& image, const ImageRowSupply& rows,
                        std::vector<std::string>* notes, std::string* why) {
  return WritePage(w, image, &rows, notes, why);
}

bool EndImageFile(ImageFileWriter* w, bool keep, std::string* why) {
  bool ok = keep && !w->failed && w->pagesWritten > 0;
  std::string reason;
  if (w->tiff) {
    if (!EndTIFF(w->tiff, &reason) && ok) {
      ok = false;
      *why = "cannot write " + w->path + ": " + reason;
    }
  }
  if (w->png && std::fclose(w->png) != 0 && ok) {
    ok = false;
    *why = "cannot write " + w->path + ": " + std::strerror(errno);
  }
  if (ok && ImageWriteCancelled()) {  // Ctrl-C while writing: no file appears
    ok = false;
    *why = "cannot write " + w->path + ": cancelled";
  }
  if (ok && std::rename(w->part.c_str(), w->path.c_str()) != 0) {
    ok = false;
    *why = "cannot write " + w->path + ": " + std::strerror(errno);
  }
  if (!ok) std::remove(w->part.c_str());
  delete w;
  return ok;
}

bool WriteImageFile(const std::string& path, const ImageFile& image, std::string* why) {
  ImageFileWriter* w = BeginImageFile(path, ImageWriteOptions{}, why);
  if (!w) return false;
  std::vector<std::string> notes;
  const bool ok = WriteImagePage(w, image, &notes, why);
  return EndImageFile(w, ok, why) && ok;
}

int32_t ImageCompressionNamed(const std::string& word) {
  const std::string w = Lower(word);
  if (w == "none") return COMPRESSION_NONE;
  if (w == "lzw") return COMPRESSION_LZW;
  if (w == "deflate" || w == "zip") return COMPRESSION_ADOBE_DEFLATE;
  if (w == "packbits") return COMPRESSION_PACKBITS;
  return -1;
}
