// Pages run with their rows in a temporary file (page_stream.h). For a page the input stores
// compressed (or as PNG), the file holds the document's current rows first and, for 16-bit
// pages, the file's own values after them, each decoded once. For a page whose rows cost no more
// to read again than the file (its format's record says so: a TIFF page stored as plain
// samples), the file holds only the rows the filter changed and the rest (and the 16-bit file
// values) are read from the input whenever wanted. Either way the output keeps every value the
// filter left alone exactly as the input stored it.
#include "imagefile/page_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "hostkit/documents.h"
#include "imagefile/image_format.h"

namespace {

// The page's rows as the host keeps them.
struct KeptPage {
  int fd = -1;
  ImageRowReader* reader = nullptr;
  ImageFile band;          // the rows last decoded
  int32_t decoded = 0;     // rows decoded into the file so far (from the top)
  int32_t height = 0;
  size_t rowBytes = 0;
  bool originals = false;  // 16-bit: the file's values kept after the rows
  off_t originalsAt = 0;
  int32_t bandTop = 0;      // the first row `band` holds
  std::vector<uint8_t> last;  // the rows last fetched or stored: the driver asks for the rows it
  int32_t lastTop = 0;        // has just read as output rows next, and stores rows it left alone
  int32_t lastCount = 0;
  bool readFailed = false;  // the input or the temporary file failed; `why` says how
  std::string why;
  // Re-reading: a page the file stores as plain samples is read again whenever its rows are
  // wanted (that costs a read), and the temporary file holds only the rows the filter changed.
  bool reread = false;
  std::vector<uint8_t> changed;  // one a row: the file holds this row
  std::string input;
  int32_t page = 0;
};

// Whether `last` holds rows [top, top + count).
bool Holds(const KeptPage* k, int32_t top, int32_t count) {
  return k->lastCount > 0 && top >= k->lastTop && top + count <= k->lastTop + k->lastCount;
}

// Keeps rows [top, top + count) as the last ones (nothing when memory fails: they are only a
// shortcut).
void Remember(KeptPage* k, int32_t top, int32_t count, const uint8_t* rows) {
  k->lastCount = 0;
  try {
    k->last.assign(rows, rows + size_t(count) * k->rowBytes);
  } catch (const std::exception&) {
    return;
  }
  k->lastTop = top;
  k->lastCount = count;
}

OSErr FileError(KeptPage* k, const char* what) {
  const int e = errno;
  k->readFailed = true;
  k->why = std::string("the temporary file of rows cannot be ") + what + ": " + std::strerror(e);
  return e == ENOSPC ? dskFulErr : ioErr;
}

// Decodes the input's rows into the file until the first `rows` rows are there.
OSErr DecodeTo(KeptPage* k, int32_t rows) {
  while (k->decoded < rows) {
    int32_t top = 0;
    if (!ReadImageRows(k->reader, &k->band, &top, &k->why)) {
      k->readFailed = true;
      return ioErr;
    }
    if (k->band.height <= 0 || top != k->decoded) {
      k->readFailed = true;
      k->why = "the input's rows ended early";
      return ioErr;
    }
    const off_t at = off_t(top) * off_t(k->rowBytes);
    if (!WriteAt(k->fd, k->band.pixels.data(), k->band.pixels.size(), at)) return FileError(k, "written");
    if (k->originals &&
        !WriteAt(k->fd, k->band.original16.data(), k->band.original16.size() * 2, k->originalsAt + at))
      return FileError(k, "written");
    k->bandTop = top;
    k->decoded += k->band.height;
  }
  return noErr;
}

// Re-reading: makes the band hold input row y, reading on (or from the top again).
OSErr InputRow(KeptPage* k, int32_t y) {
  if (y >= k->bandTop && y < k->bandTop + k->band.height) return noErr;
  if (y < k->bandTop || !k->reader) {  // from the top again
    EndImageRows(k->reader);
    ImageFile description;
    k->reader = BeginImageRows(k->input, k->page, &description, &k->why);
    k->bandTop = 0;
    k->band.height = 0;
    if (!k->reader) {
      k->readFailed = true;
      return ioErr;
    }
  }
  for (;;) {
    int32_t top = 0;
    if (!ReadImageRows(k->reader, &k->band, &top, &k->why)) {
      k->band.height = 0;
      k->readFailed = true;
      return ioErr;
    }
    k->bandTop = top;
    if (k->band.height <= 0) {
      k->readFailed = true;
      k->why = "the input's rows ended early";
      return ioErr;
    }
    if (y < top + k->band.height) return noErr;
  }
}

// Re-reading: the document's current rows, from the input or, where changed, the file.
OSErr CurrentRows(KeptPage* k, int32_t top, int32_t count, uint8_t* rows) {
  for (int32_t y = top; y < top + count; ++y) {
    uint8_t* dst = rows + size_t(y - top) * k->rowBytes;
    if (k->changed[size_t(y)]) {
      if (!ReadAt(k->fd, dst, k->rowBytes, off_t(y) * off_t(k->rowBytes))) return FileError(k, "read");
      continue;
    }
    const OSErr err = InputRow(k, y);
    if (err != noErr) return err;
    std::memcpy(dst, k->band.pixels.data() + size_t(y - k->bandTop) * k->rowBytes, k->rowBytes);
  }
  return noErr;
}

OSErr FetchKept(void* context, int32_t top, int32_t count, uint8_t, uint8_t* rows) {
  auto* k = static_cast<KeptPage*>(context);
  const size_t n = size_t(count) * k->rowBytes;
  if (k->reread && !Holds(k, top, count)) {
    const OSErr err = CurrentRows(k, top, count, rows);
    if (err == noErr) Remember(k, top, count, rows);
    return err;
  }
  if (Holds(k, top, count)) {
    std::memcpy(rows, k->last.data() + size_t(top - k->lastTop) * k->rowBytes, n);
    return noErr;
  }
  const OSErr err = DecodeTo(k, top + count);
  if (err != noErr) return err;
  if (top >= k->bandTop && top + count <= k->bandTop + k->band.height)  // just decoded
    std::memcpy(rows, k->band.pixels.data() + size_t(top - k->bandTop) * k->rowBytes, n);
  else if (!ReadAt(k->fd, rows, n, off_t(top) * off_t(k->rowBytes)))
    return FileError(k, "read");
  Remember(k, top, count, rows);
  return noErr;
}

OSErr StoreKept(void* context, int32_t top, int32_t count, const uint8_t* rows) {
  auto* k = static_cast<KeptPage*>(context);
  const size_t n = size_t(count) * k->rowBytes;
  if (Holds(k, top, count) && std::memcmp(rows, k->last.data() + size_t(top - k->lastTop) * k->rowBytes, n) == 0)
    return noErr;  // the file holds these rows already
  if (!WriteAt(k->fd, rows, n, off_t(top) * off_t(k->rowBytes))) return FileError(k, "written");
  if (k->reread) std::memset(k->changed.data() + top, 1, size_t(count));
  Remember(k, top, count, rows);
  return noErr;
}

// The filtered rows for the writer, with the file's values of 16-bit pages.
bool KeptRow(void* context, int32_t y, ImageFile* row, std::string* why) {
  auto* k = static_cast<KeptPage*>(context);
  try {
    row->pixels.resize(k->rowBytes);
    row->original16.resize(k->originals ? k->rowBytes / 2 : 0);
  } catch (const std::exception&) {
    *why = "out of memory";
    return false;
  }
  const off_t at = off_t(y) * off_t(k->rowBytes);
  if (k->reread) {  // the input's row, with its file values, and the filter's samples where it changed
    if (InputRow(k, y) != noErr) {
      *why = k->why;
      return false;
    }
    const size_t first = size_t(y - k->bandTop) * k->rowBytes;
    std::memcpy(row->pixels.data(), k->band.pixels.data() + first, k->rowBytes);
    if (k->originals) std::memcpy(row->original16.data(), k->band.original16.data() + first / 2, k->rowBytes);
    if (k->changed[size_t(y)] && !ReadAt(k->fd, row->pixels.data(), k->rowBytes, at)) {
      FileError(k, "read");
      *why = k->why;
      return false;
    }
    return true;
  }
  if (!ReadAt(k->fd, row->pixels.data(), k->rowBytes, at) ||
      (k->originals && !ReadAt(k->fd, row->original16.data(), k->rowBytes, k->originalsAt + at))) {
    FileError(k, "read");
    *why = k->why;
    return false;
  }
  return true;
}

}  // namespace

namespace {

// All n bytes at `at` through `call` (pread or pwrite), interrupted calls retried; a call that
// moves nothing sets errno to `none`.
template <typename Call, typename Byte>
bool WholeAt(Call call, int fd, Byte* p, size_t n, off_t at, int none) {
  while (n > 0) {
    const ssize_t done = call(fd, p, n, at);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = none;
      return false;
    }
    p += done;
    n -= size_t(done);
    at += off_t(done);
  }
  return true;
}

}  // namespace

bool WriteAt(int fd, const void* data, size_t n, off_t at) {
  return WholeAt(::pwrite, fd, static_cast<const uint8_t*>(data), n, at, ENOSPC);
}

bool ReadAt(int fd, void* data, size_t n, off_t at) {
  return WholeAt(::pread, fd, static_cast<uint8_t*>(data), n, at, EIO);
}

// A file in `folder` that has no name: it disappears when closed, however the program ends.
int OpenNamelessFile(const std::string& folder, std::string* why) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/.maskkit-rows-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) {
    *why = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
    return -1;
  }
  ::unlink(name.c_str());
  return named;
}

uint64_t PageWorkingBytes(const ImageFile& page) {
  return uint64_t(page.RowBytes()) * uint64_t(page.height) * (page.bits == 16 ? 2u : 1u);
}

int64_t DefaultMemoryLimit() {
  int64_t available = 0;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  std::string unit;
  while (meminfo >> key >> kb >> unit)
    if (key == "MemAvailable:") available = kb * 1024;
  if (available <= 0) {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && size > 0) available = int64_t(pages) * int64_t(size);
  }
  const int64_t half = available / 2;
  return half < (int64_t(64) << 20) ? int64_t(64) << 20 : half;
}

std::string RowFileFolder(const std::string& output) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return tmp;
  if (!output.empty()) {
    const size_t slash = output.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : output.substr(0, slash));
  }
  return "/tmp";
}

OSErr RunFilterOnStreamedPage(HostPlugin* plugin, const HostRunOptions* options, int64_t memoryLimit,
                              const Rect* rect, const std::string& input, int32_t page, const std::string& folder,
                              ImageFileWriter* writer, ImageFile* description, std::vector<std::string>* notes,
                              bool* written, std::string* why) {
  *written = false;
  KeptPage k;
  k.reader = BeginImageRows(input, page, description, why);
  if (!k.reader) return noErr;
  k.height = description->height;
  k.rowBytes = description->RowBytes();
  k.originals = description->bits == 16;
  k.originalsAt = off_t(k.rowBytes) * off_t(k.height);
  k.band = *description;
  k.band.height = 0;
  // Plain samples cost only a read to have again; anything compressed is decoded once.
  const ImageFormat* format = ImageFormatOfKind(description->meta.kind);
  k.reread = format && format->rowsCheapToReadAgain && format->rowsCheapToReadAgain(description->meta);
  if (k.reread) {
    try {
      k.input = input;
      k.page = page;
      k.changed.assign(size_t(k.height), 0);
    } catch (const std::exception&) {
      EndImageRows(k.reader);
      *why = "out of memory";
      return noErr;
    }
  }
  k.fd = OpenNamelessFile(folder, why);
  if (k.fd < 0) {
    EndImageRows(k.reader);
    return noErr;
  }
  const HostRowSource source{FetchKept, StoreKept, &k};
  HostRunOptions capped = *options;
  capped.maxSpace = memoryLimit;
  const PictureRun run{rect, nullptr, false, &source};
  OSErr result = RunDocumentOverPicture(plugin, &capped, &run, description);  // the description has no pixels
  if (k.readFailed) {  // the run ended because the rows could not be had: say why, not its code
    *why = k.why;
    result = noErr;
  } else if (result == noErr) {
    OSErr rest = k.reread ? noErr : DecodeTo(&k, k.height);  // rows outside the filter rectangle
    // What the input keeps after its pixels goes where reading it whole puts it.
    if (rest == noErr && !k.reread && !ReadImageRowsEnd(k.reader, &description->meta, &k.why)) rest = ioErr;
    if (rest == noErr) {
      *written = true;
      if (writer) {
        const ImageRowSupply supply{KeptRow, &k};
        *written = WriteImagePageRows(writer, *description, supply, notes, why);
      }
    } else {
      *why = k.why;
    }
  }
  EndImageRows(k.reader);
  ::close(k.fd);
  return result;
}
