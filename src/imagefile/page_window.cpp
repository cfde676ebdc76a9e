// A page with a side above 32767 run through a window of it (page_window.h). The rows file holds
// the window's rows as the input gave them (whole rows), then their 16-bit file values, then the
// filter's rows (window width) for the rows it changed. The document fetches its rows from the
// filter's rows where they exist and otherwise from the window part of the rows as read; the
// output takes the rows as read and puts the filter's part in place, blended under the mask, so
// the rows as read serve both the put-back and the blend.
#include "imagefile/page_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imagefile/page_stream.h"
#include "hostkit/documents.h"

namespace {

constexpr int32_t kLargestSide = 32767;

struct WindowedPage {
  // The input, read by rows (and read again from the top if the writer asks for a row above).
  std::string input;
  int32_t page = 0;
  ImageRowReader* reader = nullptr;
  ImageFile band;  // the rows last read: [bandTop, bandTop + band.height)
  int32_t bandTop = 0;
  // The window and the rows file.
  PageWindow win{};
  size_t rowBytes = 0;     // a page row
  size_t pixelBytes = 0;
  size_t winRowBytes = 0;  // a window row
  bool values16 = false;   // 16-bit: the file values are kept after the rows
  int fd = -1;
  off_t valuesAt = 0, filteredAt = 0;
  std::vector<uint8_t> filtered;  // one a window row: the file holds the filter's row
  std::vector<uint8_t> scratch;   // a window row
  // The selection's window part, mapped from its own nameless file.
  std::string maskPath;
  int maskFd = -1;
  uint8_t* mask = nullptr;
  size_t maskBytes = 0;
  // The run, done when the writer first asks for a row of the window.
  HostPlugin* plugin = nullptr;
  const HostRunOptions* options = nullptr;
  int64_t memoryLimit = 0;
  std::string folder;
  bool ran = false;
  OSErr result = noErr;
  bool failed = false;  // the input, the mask or a temporary file failed; `why` says how
  std::string why;
};

bool Fail(WindowedPage* k, const std::string& why) {
  k->failed = true;
  k->why = why;
  return false;
}

bool FileFailed(WindowedPage* k, const char* what) {
  return Fail(k, std::string("the temporary file of rows cannot be ") + what + ": " + std::strerror(errno));
}

// Makes the band hold input row y, reading on (or from the top again).
bool InputRow(WindowedPage* k, int32_t y) {
  if (y >= k->bandTop && y < k->bandTop + k->band.height) return true;
  if (y < k->bandTop || !k->reader) {
    EndImageRows(k->reader);
    ImageFile description;
    std::string why;
    k->reader = BeginImageRows(k->input, k->page, &description, &why, true);
    k->bandTop = 0;
    k->band.height = 0;
    if (!k->reader) return Fail(k, why);
  }
  for (;;) {
    int32_t top = 0;
    std::string why;
    if (!ReadImageRows(k->reader, &k->band, &top, &why)) {
      k->band.height = 0;
      return Fail(k, why);
    }
    k->bandTop = top;
    if (k->band.height <= 0) {
      k->band.height = 0;
      return Fail(k, k->input + ": the input's rows ended early");
    }
    if (y < top + k->band.height) return true;
  }
}

// Puts the window's rows, whole, and their file values into the rows file.
bool KeepWindowRows(WindowedPage* k) {
  const int32_t top = k->win.top, bottom = k->win.top + k->win.height;
  for (int32_t y = top; y < bottom;) {
    if (!InputRow(k, y)) return false;
    const int32_t last = std::min(bottom, k->bandTop + k->band.height);
    const size_t first = size_t(y - k->bandTop) * k->rowBytes, n = size_t(last - y) * k->rowBytes;
    const off_t at = off_t(y - top) * off_t(k->rowBytes);
    if (!WriteAt(k->fd, k->band.pixels.data() + first, n, at)) return FileFailed(k, "written");
    if (k->values16 && !WriteAt(k->fd, k->band.original16.data() + first / 2, n, k->valuesAt + at))
      return FileFailed(k, "written");
    y = last;
  }
  return true;
}

// Reads the mask's window part into its own file and maps it.
bool KeepWindowMask(WindowedPage* k, const ImageFile& page) {
  std::string why;
  ImageFile m;
  ImageRowReader* reader = BeginImageRows(k->maskPath, 0, &m, &why, true);
  if (!reader) return Fail(k, why);
  auto fail = [&](const std::string& message) {
    EndImageRows(reader);
    return Fail(k, message);
  };
  if (m.width != page.width || m.height != page.height)
    return fail(k->maskPath + ": the mask is " + std::to_string(m.width) + "x" + std::to_string(m.height) +
                ", the image " + std::to_string(page.width) + "x" + std::to_string(page.height));
  if (m.mode != kImageGrey || m.bits != 8 || m.extraPlanes != 0)
    return fail(k->maskPath + ": the mask must be an 8-bit grey image");
  k->maskFd = OpenNamelessFile(k->folder, &why);
  if (k->maskFd < 0) return fail(why);
  const size_t w = size_t(k->win.width);
  k->maskBytes = w * size_t(k->win.height);
  const int32_t top = k->win.top, bottom = k->win.top + k->win.height;
  ImageFile band = m;
  for (int32_t next = 0; next < bottom;) {
    int32_t bandTop = 0;
    if (!ReadImageRows(reader, &band, &bandTop, &why)) return fail(why);
    if (band.height <= 0 || bandTop != next) return fail(k->maskPath + ": the mask's rows ended early");
    for (int32_t y = std::max(top, bandTop); y < std::min(bottom, bandTop + band.height); ++y) {
      const uint8_t* row = band.pixels.data() + size_t(y - bandTop) * size_t(m.width) + size_t(k->win.left);
      if (!WriteAt(k->maskFd, row, w, off_t(y - top) * off_t(w))) {
        EndImageRows(reader);
        return FileFailed(k, "written");
      }
    }
    next = bandTop + band.height;
  }
  EndImageRows(reader);
  void* map = ::mmap(nullptr, k->maskBytes, PROT_READ, MAP_SHARED, k->maskFd, 0);
  if (map == MAP_FAILED) return FileFailed(k, "mapped");
  ::madvise(map, k->maskBytes, MADV_SEQUENTIAL);
  k->mask = static_cast<uint8_t*>(map);
  return true;
}

// The document's rows: the filter's where it changed them, else the window part as read.
OSErr FetchWindow(void* context, int32_t top, int32_t count, uint8_t, uint8_t* rows) {
  auto* k = static_cast<WindowedPage*>(context);
  for (int32_t r = top; r < top + count; ++r) {
    uint8_t* dst = rows + size_t(r - top) * k->winRowBytes;
    const off_t at = k->filtered[size_t(r)] ? k->filteredAt + off_t(r) * off_t(k->winRowBytes)
                                            : off_t(r) * off_t(k->rowBytes) + off_t(k->win.left) * off_t(k->pixelBytes);
    if (!ReadAt(k->fd, dst, k->winRowBytes, at)) {
      FileFailed(k, "read");
      return ioErr;
    }
  }
  return noErr;
}

OSErr StoreWindow(void* context, int32_t top, int32_t count, const uint8_t* rows) {
  auto* k = static_cast<WindowedPage*>(context);
  for (int32_t r = top; r < top + count; ++r) {
    const uint8_t* src = rows + size_t(r - top) * k->winRowBytes;
    if (!ReadAt(k->fd, k->scratch.data(), k->winRowBytes,
                off_t(r) * off_t(k->rowBytes) + off_t(k->win.left) * off_t(k->pixelBytes))) {
      FileFailed(k, "read");
      return ioErr;
    }
    const bool same = std::memcmp(src, k->scratch.data(), k->winRowBytes) == 0;
    if (!same && !WriteAt(k->fd, src, k->winRowBytes, k->filteredAt + off_t(r) * off_t(k->winRowBytes))) {
      const OSErr code = errno == ENOSPC ? dskFulErr : ioErr;
      FileFailed(k, "written");
      return code;
    }
    k->filtered[size_t(r)] = same ? 0 : 1;
  }
  return noErr;
}

// Keeps the window's rows (and mask) and runs the filter on the window document.
bool RunWindow(WindowedPage* k, const ImageFile& page) {
  k->ran = true;
  if (!KeepWindowRows(k)) return false;
  if (!k->maskPath.empty() && !KeepWindowMask(k, page)) return false;
  ImageFile shape = page;  // the window's geometry, no pixels
  shape.width = k->win.width;
  shape.height = k->win.height;
  const HostRowSource source{FetchWindow, StoreWindow, k};
  HostRunOptions capped = *k->options;
  capped.maxSpace = k->memoryLimit;
  const PictureRun run{nullptr, k->mask, true, &source};  // the mask is the mapping's, lent
  k->result = RunDocumentOverPicture(k->plugin, &capped, &run, &shape);
  if (k->failed) return false;
  if (k->result != noErr) return Fail(k, "the filter failed");
  return true;
}

// Row y of the output: as read, with the filter's part of a window row put in place.
bool WindowRow(WindowedPage* k, const ImageFile& page, int32_t y, ImageFile* row, std::string* why) {
  auto failed = [&] {
    *why = k->why;
    return false;
  };
  if (!k->ran && y >= k->win.top && !RunWindow(k, page)) return failed();
  if (k->failed) return failed();
  try {
    row->pixels.resize(k->rowBytes);
    row->original16.resize(k->values16 ? k->rowBytes / 2 : 0);
  } catch (const std::exception&) {
    *why = "out of memory";
    return false;
  }
  const int32_t r = y - k->win.top;
  if (r < 0 || r >= k->win.height) {  // outside the window: straight through
    if (!InputRow(k, y)) return failed();
    const size_t first = size_t(y - k->bandTop) * k->rowBytes;
    std::memcpy(row->pixels.data(), k->band.pixels.data() + first, k->rowBytes);
    if (k->values16) std::memcpy(row->original16.data(), k->band.original16.data() + first / 2, k->rowBytes);
    return true;
  }
  const off_t at = off_t(r) * off_t(k->rowBytes);
  if (!ReadAt(k->fd, row->pixels.data(), k->rowBytes, at) ||
      (k->values16 && !ReadAt(k->fd, row->original16.data(), k->rowBytes, k->valuesAt + at))) {
    FileFailed(k, "read");
    return failed();
  }
  if (!k->filtered[size_t(r)]) return true;
  if (!ReadAt(k->fd, k->scratch.data(), k->winRowBytes, k->filteredAt + off_t(r) * off_t(k->winRowBytes))) {
    FileFailed(k, "read");
    return failed();
  }
  uint8_t* part = row->pixels.data() + size_t(k->win.left) * k->pixelBytes;
  if (k->mask)
    BlendSamplesUnderMask(page.bits, page.Planes(), part, k->mask + size_t(r) * size_t(k->win.width),
                          k->scratch.data(), size_t(k->win.width));
  std::memcpy(part, k->scratch.data(), k->winRowBytes);
  return true;
}

struct WindowSupply {
  WindowedPage* k;
  const ImageFile* page;
};

bool SupplyRow(void* context, int32_t y, ImageFile* row, std::string* why) {
  auto* s = static_cast<WindowSupply*>(context);
  return WindowRow(s->k, *s->page, y, row, why);
}

// What the input keeps after its pixels, once every row has been written.
bool SupplyLate(void* context, ImageFileMeta* late, std::string* why) {
  auto* s = static_cast<WindowSupply*>(context);
  WindowedPage* k = s->k;
  if (!k->reader) {
    ImageFile description;
    k->reader = BeginImageRows(k->input, k->page, &description, why, true);
    k->bandTop = 0;
    k->band.height = 0;
    if (!k->reader) return false;
  }
  const bool read = ReadImageRowsEnd(k->reader, late, why);
  EndImageRows(k->reader);  // read to its end: any later row opens the input again
  k->reader = nullptr;
  return read;
}

}  // namespace

bool PageNeedsWindow(const ImageFile& page) { return page.width > kLargestSide || page.height > kLargestSide; }

PageWindow WindowOfPage(const ImageFile& page, const int32_t* rect) {
  const int32_t x = rect ? rect[0] : 0, y = rect ? rect[1] : 0;
  const int32_t w = rect ? rect[2] : page.width, h = rect ? rect[3] : page.height;
  return PageWindow{x, y, std::min(w, kLargestSide), std::min(h, kLargestSide)};
}

OSErr RunFilterOnPageWindow(HostPlugin* plugin, const HostRunOptions* options, int64_t memoryLimit,
                            const int32_t* rect, const std::string& maskPath, const std::string& input, int32_t page,
                            const std::string& folder, ImageFileWriter* writer, ImageFile* description,
                            PageWindow* window, std::vector<std::string>* notes, bool* written, std::string* why) {
  *written = false;
  WindowedPage k;
  k.reader = BeginImageRows(input, page, description, why, true);
  if (!k.reader) return noErr;
  k.win = WindowOfPage(*description, rect);
  *window = k.win;
  auto end = [&](OSErr result) {
    EndImageRows(k.reader);
    if (k.mask) ::munmap(k.mask, k.maskBytes);
    if (k.maskFd >= 0) ::close(k.maskFd);
    if (k.fd >= 0) ::close(k.fd);
    return result;
  };
  if (int64_t(k.win.left) + k.win.width > description->width || int64_t(k.win.top) + k.win.height > description->height) {
    *why = input + ": the rectangle lies outside the " + std::to_string(description->width) + "x" +
           std::to_string(description->height) + " page " + std::to_string(page + 1);
    return end(noErr);
  }
  k.input = input;
  k.page = page;
  k.band = *description;
  k.band.height = 0;
  k.rowBytes = description->RowBytes();
  k.pixelBytes = size_t(description->Planes()) * size_t(description->BytesPerSample());
  k.winRowBytes = size_t(k.win.width) * k.pixelBytes;
  k.values16 = description->bits == 16;
  k.valuesAt = off_t(k.rowBytes) * off_t(k.win.height);
  k.filteredAt = k.valuesAt * (k.values16 ? 2 : 1);
  k.maskPath = maskPath;
  k.plugin = plugin;
  k.options = options;
  k.memoryLimit = memoryLimit;
  try {
    k.folder = folder;
    k.filtered.assign(size_t(k.win.height), 0);
    k.scratch.assign(k.winRowBytes, 0);
  } catch (const std::exception&) {
    *why = "out of memory";
    return end(noErr);
  }
  k.fd = OpenNamelessFile(folder, why);
  if (k.fd < 0) return end(noErr);
  if (writer) {
    WindowSupply supply{&k, description};
    *written = WriteImagePageRows(writer, *description, ImageRowSupply{SupplyRow, &supply, SupplyLate}, notes, why);
  } else {
    *written = RunWindow(&k, *description);
  }
  if (k.failed) *why = k.why;  // the rows or the filter failed, not the writing
  if (k.result != noErr) *written = false;
  return end(k.failed && k.result == noErr ? noErr : k.result);
}
