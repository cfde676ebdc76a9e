// libtiff's messages and handles for the TIFF module: errors caught as the first line of a
// reason, files opened with a limit on libtiff's allocations, and the handle of the last page
// read kept open for the next page of the same file while a run of the program reads its pages
// one after the other; also what the header alone says (the pages, the first page's bytes).
// Relies on libtiff 4.5 (TIFFOpenExt with an allocation limit) and POSIX stat.
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "imagefile/tiff_parts.h"

namespace {

std::string gTiffError;  // libtiff's first error since QuietTiff (the program is single-threaded)

void TiffError(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (gTiffError.empty()) gTiffError = std::string(module ? module : "") + (module ? ": " : "") + buf;
}

void TiffWarning(const char*, const char*, va_list) {}

}  // namespace

void QuietTiff() {
  TIFFSetErrorHandler(TiffError);
  TIFFSetWarningHandler(TiffWarning);
  gTiffError.clear();
}

const std::string& TiffErrorSaid() { return gTiffError; }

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

}  // namespace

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

bool GoToPage(TIFF* tif, int32_t page) {
  if (page == 0 && TIFFCurrentDirectory(tif) == 0) return TIFFSetDirectory(tif, 0) != 0;
  if (page > 0 && TIFFCurrentDirectory(tif) == tdir_t(page - 1)) return TIFFReadDirectory(tif) != 0;
  return TIFFSetDirectory(tif, tdir_t(page)) != 0;
}

void DoneWithTIFF(TIFF* tif, bool broken) {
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

void KeepTIFFsOpen(bool keep) {
  gKeepOpen = keep;
  if (!keep && gKept.tif) {
    TIFFClose(gKept.tif);
    gKept.tif = nullptr;
  }
}

// ---- the header alone ---------------------------------------------------------------------------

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

uint64_t TiffHeaderBytes(const std::string& path) {
  TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
  TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
  uint64_t bytes = 0;
  if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
    uint32_t w = 0, h = 0;
    uint16_t bps = 8, spp = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    bytes = uint64_t(w) * h * spp * (bps > 8 ? (bps + 7) / 8 : 1);
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(oldError);
  TIFFSetWarningHandler(oldWarning);
  return bytes;
}
