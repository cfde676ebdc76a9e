// The image-file library's front (image_file.h): which format a file is, reading pages, reading
// by rows and writing files, each through the format's record in the table of formats
// (image_format.h), so that nothing here names a format. This is the boundary where the C++
// library's exceptions (out of memory) are caught; nothing leaves it but a result and a reason.
// Relies on image_format.h and the C library's stdio (opening, renaming, removing).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "imagefile/image_format.h"

ImageFileKind ImageFileKindOfName(const std::string& path) {
  const ImageFormat* f = ImageFormatOfName(path);
  return f ? f->kind : kFileUnknown;
}

ImageFileKind ImageFileKindOfContent(const std::string& path) {
  const ImageFormat* f = ImageFormatOfContent(path);
  return f ? f->kind : kFileUnknown;
}

uint64_t ImageFileHeaderBytes(const std::string& path) {
  try {
    const ImageFormat* f = ImageFormatOfContent(path);
    return f ? f->headerBytes(path) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

bool ImageFileResolution(const ImageFileMeta& meta, ImageResolution* resolution) {
  const ImageFormat* f = ImageFormatOfKind(meta.kind);
  return f && f->resolution && f->resolution(meta, resolution);
}

void KeepImageFilesOpen(bool keep) {
  for (size_t i = 0; i < kImageFormatCount; ++i)
    if (kImageFormats[i]->keepOpen) kImageFormats[i]->keepOpen(keep);
}

namespace {

// Whether the file can be opened for reading; false with the system's reason.
bool Openable(const std::string& path, std::string* why) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) {
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(fp);
  return true;
}

// The format of a file to read, from its first bytes, or null with the reason.
const ImageFormat* FormatOfFile(const std::string& path, std::string* why) {
  const ImageFormat* f = ImageFormatOfContent(path);
  if (!f) *why = path + ": not a " + ImageFormatNames() + " file";
  return f;
}

// Whether the format has page `page`, as far as it can tell before opening the file: a one-page
// format has only page 0. False with the reason.
bool HasPage(const ImageFormat* f, const std::string& path, int32_t page, std::string* why) {
  if (f->onePage && page != 0) {
    *why = path + ": a " + f->name + " file has one page";
    return false;
  }
  return true;
}

// Reads one page or only its description, whatever the format; catches what the C++ library
// throws.
bool ReadPage(const std::string& path, int32_t page, int depth, ImageFile* image, std::string* why) {
  if (!Openable(path, why)) return false;
  *image = ImageFile();
  try {
    const ImageFormat* f = FormatOfFile(path, why);
    return f && HasPage(f, path, page, why) && f->readPage(path, page, depth, image, why);
  } catch (const std::exception&) {
    *image = ImageFile();
    *why = path + ": out of memory";
    return false;
  }
}

}  // namespace

namespace {

// ReadImageFilePages' walk, page after page.
bool ReadEveryPage(const std::string& path, std::vector<ImageFile>* pages, std::string* why, bool anySize,
                   bool anySide) {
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

}  // namespace

int32_t CountImageFilePages(const std::string& path, std::string* why) {
  if (!Openable(path, why)) return -1;
  try {
    const ImageFormat* f = FormatOfFile(path, why);
    if (!f) return -1;
    return f->onePage ? 1 : f->countPages(path, why);
  } catch (const std::exception&) {
    *why = path + ": out of memory";
    return -1;
  }
}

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
  // The walk keeps the file open from one page to the next (a format that reopened it and found
  // its page again for every page would take time in the square of the pages).
  KeepImageFilesOpen(true);
  const bool ok = ReadEveryPage(path, pages, why, anySize, anySide);
  KeepImageFilesOpen(false);
  if (!ok) pages->clear();
  return ok;
}

// ---- reading by rows ------------------------------------------------------------------------------

// A page being read by rows: its format and the format's own reading state.
struct ImageRowReader {
  const ImageFormat* format;
  void* reading;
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
    r->format = FormatOfFile(path, why);
    if (r->format && HasPage(r->format, path, page, why))
      r->reading = r->format->beginRows(path, page, image, why, anySide);
  } catch (const std::exception&) {
    *why = path + ": out of memory";
  }
  if (!r->reading) {
    delete r;
    *image = ImageFile();
    return nullptr;
  }
  return r;
}

bool ReadImageRows(ImageRowReader* r, ImageFile* band, int32_t* top, std::string* why) {
  try {
    return r->format->readRows(r->reading, band, top, why);
  } catch (const std::exception&) {
    *why = "out of memory";
    return false;
  }
}

bool ReadImageRowsEnd(ImageRowReader* r, ImageFileMeta* late, std::string* why) {
  try {
    return !r->format->readRowsEnd || r->format->readRowsEnd(r->reading, late, why);
  } catch (const std::exception&) {
    *why = "out of memory";
    return false;
  }
}

void EndImageRows(ImageRowReader* r) {
  if (!r) return;
  r->format->endRows(r->reading);
  delete r;
}

// ---- writing ------------------------------------------------------------------------------------------

// The writer: a temporary file beside the target, of one format.
struct ImageFileWriter {
  std::string path;        // the name the file gets when complete
  std::string part;        // the temporary it is written under
  const ImageFormat* format;
  ImageWriteOptions options;
  void* writing;           // the format's own writing state
  int32_t pagesWritten;
  bool failed;
};

ImageFileWriter* BeginImageFile(const std::string& path, const ImageWriteOptions& options, std::string* why) {
  const ImageFormat* format = ImageFormatOfName(path);
  if (!format) {
    *why = path + ": unknown output type (use a " + ImageFormatExtensions() + " name)";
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
    w->format = format;
    w->options = options;
    w->writing = format->beginFile(w->part, why);
    if (!w->writing) *why = "cannot write " + path + ": " + *why;
  } catch (const std::exception&) {
    *why = "cannot write " + path + ": out of memory";
  }
  if (!w->writing) {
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
    } else if (w->format->onePage && w->pagesWritten > 0) {
      *why = "cannot write " + w->path + ": a " + w->format->name + " file holds one page; write a " +
             ManyPageExtension() + " instead";
    } else {
      ok = w->format->writePage(w->writing, image, rows ? *rows : inMemory, w->options, w->path, notes, why);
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

namespace {

// Puts the finished file `part` in the place of `path` in one step, as rename does. A regular file
// already there is exchanged with it and then removed under the temporary name: a rename over a
// file makes the system start writing the new one to the disk there and then (which costs the
// run the time of queueing every page), an exchange does not. Whatever happens, `path` names the
// old file or the new one. False with errno set when neither step could be taken.
bool PutInPlace(const std::string& part, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    (void)::unlink(part.c_str());  // the old file, now under the temporary name
    return true;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

bool EndImageFile(ImageFileWriter* w, bool keep, std::string* why) {
  bool ok = keep && !w->failed && w->pagesWritten > 0;
  std::string reason;
  if (!w->format->endFile(w->writing, &reason) && ok) {
    ok = false;
    *why = "cannot write " + w->path + ": " + reason;
  }
  if (ok && ImageWriteCancelled()) {  // Ctrl-C while writing: no file appears
    ok = false;
    *why = "cannot write " + w->path + ": cancelled";
  }
  if (ok && !PutInPlace(w->part, w->path)) {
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
