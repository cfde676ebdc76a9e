// libtiff's messages and handles for the TIFF module: errors caught as the first line of a
// reason, files opened with a limit on libtiff's allocations (inputs read, never mapped: a file
// that another program shrinks under a mapping would end the process with SIGBUS), and the
// handle of the last page read kept open for the next page of the same file while a run of the
// program (or one walk of the pages) reads its pages one after the other; also what the header
// alone says (the pages, every one of them reachable, and the first page's bytes).
// Relies on libtiff 4.5 (TIFFOpenExt with an allocation limit, 32-bit directory numbers) and
// POSIX stat.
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

TIFF* OpenTIFF(const std::string& path, const char* mode, int fd) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxLibraryAlloc));
  TIFF* tif = fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), mode, options) : TIFFOpenExt(path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

int32_t CountDirectories(TIFF* tif, const std::string& path, std::string* why) {
  const tdir_t n = TIFFNumberOfDirectories(tif);
  if (n > tdir_t(INT32_MAX - 1)) {
    *why = path + ": more than " + std::to_string(INT32_MAX - 1) + " pages are not supported";
    return -1;
  }
  const int32_t pages = int32_t(n);
  // The count stops at the first directory that cannot be read (cut off, or pointing outside the
  // file, or back at an earlier one): the directory before it then still names a next one.
  if (pages > 0 && !(TIFFSetDirectory(tif, tdir_t(pages - 1)) && TIFFLastDirectory(tif))) {
    *why = WithTiffError(path + ": page " + std::to_string(pages + 1) +
                         " cannot be read (the file is damaged or truncated in its directories)");
    return -1;
  }
  if (pages > 1 && !TIFFSetDirectory(tif, 0)) {
    *why = WithTiffError(path + ": page 1 cannot be read again");
    return -1;
  }
  return pages;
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

int gKeepOpen = 0;                 // KeepTIFFsOpen(true) calls not yet ended by a (false)
OpenedTIFF gKept;                  // the handle kept for the next page, if any
std::vector<OpenedTIFF> gOpened;   // handles given out by OpenTIFFPages, until DoneWithTIFF

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

TIFF* OpenTIFFPages(const std::string& path, const char* mode, int32_t* pages, std::string* why) {
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  TIFF* tif = nullptr;
  if (gKept.tif && known && gKept.path == path && gKept.mode == mode && SameFile(st, gKept.st)) {
    tif = gKept.tif;
    *pages = gKept.pages;
    gKept.tif = nullptr;
  } else {
    tif = OpenTIFF(path, mode);
    if (!tif) {
      *why = WithTiffError(path + ": not a readable TIFF file");
      return nullptr;
    }
    *pages = CountDirectories(tif, path, why);
    if (*pages < 0) {
      TIFFClose(tif);
      return nullptr;
    }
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
  if (gKeepOpen == 0 || broken || opened.tif != tif || opened.pages < 0) {
    TIFFClose(tif);
    return;
  }
  if (gKept.tif) TIFFClose(gKept.tif);
  gKept = std::move(opened);
}

void KeepTIFFsOpen(bool keep) {
  gKeepOpen = keep ? gKeepOpen + 1 : std::max(0, gKeepOpen - 1);
  if (gKeepOpen == 0 && gKept.tif) {
    TIFFClose(gKept.tif);
    gKept.tif = nullptr;
  }
}

// ---- the header alone ---------------------------------------------------------------------------

int32_t CountTIFFPages(const std::string& path, std::string* why) {
  QuietTiff();
  int32_t n = 0;
  TIFF* tif = OpenTIFFPages(path, kTiffReadMode, &n, why);
  if (!tif) return -1;
  DoneWithTIFF(tif);  // kept for the pages read next, while keeping is on
  return n;
}

uint64_t TiffHeaderBytes(const std::string& path) {
  TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
  TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
  uint64_t bytes = 0;
  if (TIFF* tif = TIFFOpen(path.c_str(), kTiffReadMode)) {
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
