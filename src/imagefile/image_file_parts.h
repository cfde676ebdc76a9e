// The pieces the formats' modules share: the limits, the 16-bit sample mapping and its restoring
// of file values, the memory check, picture growth row by row and bands of rows, the writers'
// looks at a whole page (a palette page written back as one), the cancel flag and temporary
// names. Internal to the library (image_file.h is the interface); image_file_parts.cpp.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/image_file.h"

constexpr int kMaxSamplesPerPixel = 64;             // samples a pixel a file may have
constexpr uint64_t kMaxBufferBytes = 256u << 20;    // one TIFF tile or strip buffer
constexpr uint64_t kMaxLibraryAlloc = 1ull << 30;   // any single allocation inside libtiff
constexpr uint32_t kMaxPngChunk = 16u << 20;        // one PNG chunk's data (decompressed)
// Pages with a side above the filter interface's 32767, read by rows for a window of them: at
// most this many pixels a side, a row of at most kMaxRowBytes, and a band (a tile row) of at most
// kMaxBufferBytes.
constexpr uint32_t kMaxRowPageSide = 1u << 30;
constexpr uint64_t kMaxRowBytes = 64u << 20;

// The file value to write for interface sample i of a picture: the file's own value where the
// sample is still the one it was read as, otherwise the mapping of the sample.
inline uint16_t FileValue16(const ImageFile& im, size_t i) {
  const uint16_t u = reinterpret_cast<const uint16_t*>(im.pixels.data())[i];
  return i < im.original16.size() ? Restore16(u, im.original16[i]) : To16(u);
}

// Empty when `bytes` fit the machine; otherwise the one-line refusal ("needs 8.6 GB of memory;
// this machine has 4.0 GB").
std::string MemoryRefusal(uint64_t bytes);
// The room GrowRows may take ahead of the rows that have come (64 MiB).
constexpr uint64_t kFirstRowsRoom = uint64_t(64) << 20;
// Grows the picture's pixels to `rows` rows (zero-filled). False when memory fails.
bool GrowRows(ImageFile* im, uint32_t rows);
// Reserves room for `rows` rows at once, so that GrowRows up to that many never moves them, the
// system's memory for them taken on threads that go on while the rows are read (*prefault: the
// job to finish, platform/memory.h's FinishPrefault, before the picture is freed or moved). For a
// reader whose file is known to hold at least as many bytes as those rows (a forged header must
// not make the reader claim more than the file could deliver). False when memory fails.
struct PrefaultJob;
bool ReserveRows(ImageFile* im, uint32_t rows, PrefaultJob** prefault);
// A picture one row high of the page's kind (no samples yet), for a writer taking the page's
// rows from a supply.
ImageFile OneRowOf(const ImageFile& im);
// The rows of a picture in memory (the context, an ImageFile), for the writers' row supply.
bool PictureRow(void* context, int32_t y, ImageFile* row, std::string*);
// Makes `band` hold `rows` zero-filled rows of its geometry (and no file values yet), for a
// row reader about to fill them. False with "PATH: out of memory" when memory fails.
bool StartBand(ImageFile* band, uint32_t rows, const std::string& path, std::string* why);
// Runs piece(context, first, end) over [0, count) cut into chunks of `chunk` items (the last one
// shorter), on up to SampleThreads() threads that take chunks in order until none are left, the
// calling thread among them. For element-wise sample work: a chunk's result does not depend on
// which thread computes it, so the bytes are the same at any thread count. One thread (or one
// chunk) runs everything on the calling thread; a thread that cannot be started leaves its
// share to the others.
void ForEachChunk(size_t count, size_t chunk, void* context, void (*piece)(void* context, size_t first, size_t end));
// Threads the sample loops use: MASKKIT_THREADS when it holds a whole number of 1 or more (at
// most 64), else the processors the process may run on (at most 16: the loops are bound by
// memory well before that).
int SampleThreads();
// Sets the count SampleThreads gives (1 to 64); 0 goes back to the choice above. For tests and
// front-ends with a thread setting.
void SetSampleThreads(int threads);
// Converts the 16-bit samples just read (file values, in the interface's sense) to the
// interface's range, keeping the file values in original16. False when memory fails.
bool KeepOriginal16(ImageFile* im);

// The writers' looks at a whole page before writing it (bilevel, palette, fewer grey bits, a
// transparent colour): whether `holds(row)` is true of every row the supply gives, stopping at the
// first that is not. *ok false (with the reason) when a row cannot be had.
template <typename Holds>
bool EveryRow(const ImageFile& im, const ImageRowSupply& rows, ImageFile* line, bool* ok, std::string* why,
              Holds holds) {
  *ok = true;
  for (int32_t y = 0; y < im.height; ++y) {
    if (!rows.row(rows.context, y, line, why)) return (*ok = false);
    if (!holds(*line)) return false;
  }
  return true;
}

// A palette page written back as one: its colours (the page's own, and colours the result needs
// added while the palette has room) and each colour's index.
struct PaletteMap {
  std::vector<uint8_t> palette;               // R, G, B, A an entry
  std::vector<std::pair<uint32_t, uint8_t>> index;  // colour (R | G << 8 | B << 16 | A << 24), index; sorted
  size_t added = 0;                           // entries added after the page's own
};
// Whether the picture, an 8-bit RGB (or RGBA) page read from a palette page, can be written back
// as one: every pixel's colour is in its palette or fits in the room left. Reads every row from
// the supply; *ok false when a row cannot be had (with the reason).
bool PaletteHolds(const ImageFile& im, const ImageRowSupply& rows, ImageFile* line, PaletteMap* map, bool* ok,
                  std::string* why);
// The indices of a row of such a picture, one a byte.
void PaletteRow(const PaletteMap& map, const ImageFile& line, uint8_t* indices);

// Whether the flag set with SetImageWriteCancelFlag asks the writers to stop.
bool ImageWriteCancelled();

// A temporary name beside the target, in the same directory so the rename is atomic.
std::string PartName(const std::string& path);

// The writers' file for the formats written through stdio (PNG, JPEG, WebP): opened for writing
// (`mode` "wb", or "wb+" for a writer that reads back what it wrote), and closed with the reason
// when the close fails (a full disk shows there). Null or false with *why (errno's words).
void* OpenStdioPart(const std::string& part, const char* mode, std::string* why);
bool CloseStdioPart(void* fp, std::string* why);

// Why a page of w x h pixels of `rowBytes` bytes a row cannot be read by rows for a window (a
// side above kMaxRowPageSide, a row above kMaxRowBytes), or "" when it can.
std::string RowPageRefusal(uint64_t w, uint64_t h, uint64_t rowBytes);
