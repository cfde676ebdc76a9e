// The pieces the formats' modules share (image_file_parts.h): the memory check against what the
// machine and the process's limits allow, pictures and bands growing row by row, the 16-bit file
// values kept beside the samples, the cancel flag, a palette page's colour map for writing it
// back as one, and temporary names. Relies on POSIX (sysconf, getrlimit, getpid).
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "imagefile/image_file_parts.h"

#include "platform/memory.h"

namespace {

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

ImageFile OneRowOf(const ImageFile& im) {
  ImageFile line;
  line.width = im.width;
  line.height = 1;
  line.mode = im.mode;
  line.bits = im.bits;
  line.colourPlanes = im.colourPlanes;
  line.extraPlanes = im.extraPlanes;
  return line;
}

bool GrowRows(ImageFile* im, uint32_t rows) {
  const size_t want = im->RowBytes() * size_t(rows);
  if (im->pixels.size() >= want) return true;
  try {
    // Room is reserved ahead of the rows, so they seldom move as they arrive: the whole picture
    // (its height is known from the header) up to 64 MiB at first, then doubling. Not the whole of
    // a large picture at once: the header is not yet proof that the file holds its rows, and a
    // forged one must not make the reader claim more than the rows that have come.
    const size_t whole = std::max(want, im->RowBytes() * size_t(std::max<int32_t>(im->height, 0)));
    constexpr size_t kFirstRoom = size_t(kFirstRowsRoom);
    if (im->pixels.capacity() < want)
      im->pixels.reserve(std::min(whole, std::max({want, 2 * im->pixels.capacity(), kFirstRoom})));
    im->pixels.resize(want);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool ReserveRows(ImageFile* im, uint32_t rows, PrefaultJob** prefault) {
  *prefault = nullptr;
  const size_t want = im->RowBytes() * size_t(rows);
  if (im->pixels.capacity() >= want) return true;
  try {
    std::vector<uint8_t> room;
    room.reserve(want);
    room.assign(im->pixels.begin(), im->pixels.end());
    im->pixels.swap(room);
  } catch (const std::exception&) {
    return false;
  }
  *prefault = StartPrefault(im->pixels.data(), want, PrefaultThreads());
  return true;
}

namespace {
std::atomic<int> gSampleThreads{0};
}  // namespace

void SetSampleThreads(int threads) { gSampleThreads = std::max(0, std::min(threads, 64)); }

int SampleThreads() {
  if (const int set = gSampleThreads.load(); set > 0) return set;
  static const int count = [] {
    const char* text = std::getenv("MASKKIT_THREADS");
    if (text) {
      char* end = nullptr;
      const long n = std::strtol(text, &end, 10);
      while (end && (*end == ' ' || *end == '\t')) ++end;
      if (end != text && end && *end == 0 && n >= 1) return int(std::min<long>(n, 64));
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(1, std::min(n, 16));
  }();
  return count;
}

void ForEachChunk(size_t count, size_t chunk, void* context, void (*piece)(void* context, size_t first, size_t end)) {
  if (count == 0) return;
  chunk = std::max<size_t>(chunk, 1);
  const size_t chunks = (count + chunk - 1) / chunk;
  const size_t threads = std::min<size_t>(size_t(SampleThreads()), chunks);
  if (threads <= 1) {
    piece(context, 0, count);
    return;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;)
      piece(context, c * chunk, std::min(count, (c + 1) * chunk));
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::exception&) {
    // fewer helpers: the chunks they would have taken go to the others
  }
  work();
  for (auto& h : helpers) h.join();
}

namespace {

struct Keep16 {
  uint16_t* samples;
  uint16_t* originals;
};

void Keep16Piece(void* context, size_t first, size_t end) {
  const auto* k = static_cast<const Keep16*>(context);
  uint16_t* s = k->samples;
  uint16_t* o = k->originals;
  for (size_t i = first; i < end; ++i) {
    const uint16_t v = s[i];
    o[i] = v;
    s[i] = From16(v);
  }
}

}  // namespace

bool KeepOriginal16(ImageFile* im) {
  auto* s = reinterpret_cast<uint16_t*>(im->pixels.data());
  const size_t n = im->pixels.size() / 2;
  try {
    im->original16.resize(n);
  } catch (const std::exception&) {
    return false;
  }
  Keep16 k{s, im->original16.data()};
  ForEachChunk(n, size_t(1) << 18, &k, Keep16Piece);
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

void* OpenStdioPart(const std::string& part, const char* mode, std::string* why) {
  FILE* fp = std::fopen(part.c_str(), mode);
  if (!fp) *why = std::strerror(errno);
  return fp;
}

bool CloseStdioPart(void* fp, std::string* why) {
  if (std::fclose(static_cast<FILE*>(fp)) == 0) return true;
  *why = std::strerror(errno);
  return false;
}
