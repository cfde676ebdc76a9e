// Cloud-optimised TIFFs (GDAL's COG layout): a file that opens with GDAL's structural metadata
// (a "ghost" text right after the header, naming the layout) keeps every directory before any
// pixel data, the smallest level's tiles first and the full page's last, each tile in row order
// and, where the text says so, with its size before it and its last 4 bytes repeated after it,
// so that a reader over the network gets the directories in one request and each level's tiles
// in order. libtiff writes data before each directory, so a file written to be cloud-optimised
// is first written as any TIFF and then laid out again here, tile bytes copied as they are:
// nothing is decoded or coded again. Relies on POSIX files and tiff_parts.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imagefile/tiff_parts.h"

namespace {

constexpr char kGhostStart[] = "GDAL_STRUCTURAL_METADATA_SIZE=";

// Bytes of one value of a TIFF field type; 0 for a type this layout does not know.
size_t TypeBytes(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

uint64_t Little(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

void PutLittle(std::vector<uint8_t>* out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

bool ReadAt(int fd, uint64_t at, void* to, size_t n) {
  auto* p = static_cast<uint8_t*>(to);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    at += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

// A directory's field as the file holds it.
struct Field {
  uint16_t tag, type;
  uint64_t count;
  std::vector<uint8_t> data;  // its values' bytes
};

// A directory, its pixel data's places and sizes, and where it goes in the new layout.
struct Directory {
  std::vector<Field> fields;
  int offsetsField = -1, countsField = -1;  // TileOffsets / StripOffsets and their byte counts
  std::vector<uint64_t> offsets, counts;
  uint64_t at = 0;                  // the directory's new place
  std::vector<uint64_t> placed;     // each field's out-of-line values' new place (0: inline)
  std::vector<uint64_t> newOffsets; // each block's new place
};

std::vector<uint64_t> Values(const Field& f) {
  std::vector<uint64_t> v;
  const size_t b = TypeBytes(f.type);
  for (uint64_t i = 0; i < f.count; ++i) v.push_back(Little(f.data.data() + i * b, b));
  return v;
}

// The file's directories, in order; false when the file holds what this layout does not carry
// (big-endian, pointers to other directories, unknown types, blocks without places).
bool ReadDirectories(int fd, bool* big, std::vector<Directory>* dirs) {
  uint8_t head[16] = {};
  if (!ReadAt(fd, 0, head, 8) || head[0] != 'I' || head[1] != 'I') return false;
  const uint16_t version = uint16_t(Little(head + 2, 2));
  if (version != 42 && version != 43) return false;
  *big = version == 43;
  if (*big && !ReadAt(fd, 8, head + 8, 8)) return false;
  const size_t word = *big ? 8 : 4, countBytes = *big ? 8 : 2, entry = *big ? 20 : 12;
  uint64_t at = *big ? Little(head + 8, 8) : Little(head + 4, 4);
  while (at != 0) {
    if (dirs->size() > 65535) return false;
    uint8_t countField[8] = {};
    if (!ReadAt(fd, at, countField, countBytes)) return false;
    const uint64_t n = Little(countField, countBytes);
    if (n == 0 || n > 4096) return false;
    std::vector<uint8_t> raw(size_t(n) * entry + word);
    if (!ReadAt(fd, at + countBytes, raw.data(), raw.size())) return false;
    Directory d;
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* e = raw.data() + i * entry;
      Field f{uint16_t(Little(e, 2)), uint16_t(Little(e + 2, 2)), Little(e + 4, word), {}};
      const size_t b = TypeBytes(f.type);
      if (b == 0 || f.type == 13 || f.type == 18 || f.tag == TIFFTAG_SUBIFD || f.tag == TIFFTAG_EXIFIFD ||
          f.tag == TIFFTAG_GPSIFD || f.tag == TIFFTAG_INTEROPERABILITYIFD || f.count > (uint64_t(1) << 32) / b)
        return false;
      f.data.resize(size_t(f.count * b));
      if (f.data.size() <= word) std::memcpy(f.data.data(), e + 4 + word, f.data.size());
      else if (!ReadAt(fd, Little(e + 4 + word, word), f.data.data(), f.data.size())) return false;
      if (f.tag == TIFFTAG_TILEOFFSETS || f.tag == TIFFTAG_STRIPOFFSETS) d.offsetsField = int(d.fields.size());
      if (f.tag == TIFFTAG_TILEBYTECOUNTS || f.tag == TIFFTAG_STRIPBYTECOUNTS) d.countsField = int(d.fields.size());
      d.fields.push_back(std::move(f));
    }
    if (d.offsetsField < 0 || d.countsField < 0) return false;
    const Field& offsets = d.fields[size_t(d.offsetsField)];
    if (offsets.type != (*big ? 16 : 4) || offsets.count != d.fields[size_t(d.countsField)].count) return false;
    d.offsets = Values(offsets);
    d.counts = Values(d.fields[size_t(d.countsField)]);
    dirs->push_back(std::move(d));
    at = Little(raw.data() + n * entry, word);
  }
  return !dirs->empty();
}

}  // namespace

std::string ReadCloudLayout(const std::string& path, bool bigTiff) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string text;
  char line[64] = {};
  const size_t start = sizeof kGhostStart - 1;
  if (std::fseek(f, bigTiff ? 16 : 8, SEEK_SET) == 0 && std::fread(line, 1, start + 13, f) == start + 13 &&
      std::memcmp(line, kGhostStart, start) == 0 && std::memcmp(line + start + 6, " bytes\n", 7) == 0) {
    size_t size = 0;
    for (size_t i = 0; i < 6; ++i) size = size * 10 + size_t(line[start + i] >= '0' && line[start + i] <= '9' ? line[start + i] - '0' : 0);
    text.resize(size);
    if (std::fread(text.data(), 1, size, f) != size) text.clear();
  }
  std::fclose(f);
  return text;
}

bool CloudLayoutKept(const std::string& layout) {
  return layout.find("LAYOUT=IFDS_BEFORE_DATA") != std::string::npos &&
         layout.find("MASK_INTERLEAVED_WITH_IMAGERY=YES") == std::string::npos;
}

int LayOutForTheCloud(const std::string& part, const std::string& layout, std::string* why) {
  const bool leader = layout.find("BLOCK_LEADER=SIZE_AS_UINT4") != std::string::npos;
  const bool trailer = layout.find("BLOCK_TRAILER=LAST_4_BYTES_REPEATED") != std::string::npos;
  const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return (*why = std::strerror(errno), -1);
  bool big = false;
  std::vector<Directory> dirs;
  if (!ReadDirectories(fd, &big, &dirs)) {
    ::close(fd);
    return 0;
  }
  // The structural text, naming only what this file does.
  std::string body = "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\n";
  if (leader) body += "BLOCK_LEADER=SIZE_AS_UINT4\n";
  if (trailer) body += "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\n";
  body += "KNOWN_INCOMPATIBLE_EDITION=NO\n";
  if (body.size() % 2 == 0) body += ' ';  // the first directory on a word boundary, as GDAL has it
  char sizeLine[64];
  std::snprintf(sizeLine, sizeof sizeLine, "%s%06zu bytes\n", kGhostStart, body.size());
  const std::string ghost = sizeLine + body;
  const size_t word = big ? 8 : 4, countBytes = big ? 8 : 2, entry = big ? 20 : 12;
  // Places: header, text, every directory with its values, then the blocks, smallest level first.
  uint64_t pos = (big ? 16 : 8) + ghost.size();
  for (Directory& d : dirs) {
    pos += pos & 1;
    d.at = pos;
    pos += countBytes + d.fields.size() * entry + word;
    for (const Field& f : d.fields) {
      const size_t bytes = size_t(f.count) * TypeBytes(f.type);
      pos += pos & 1;
      d.placed.push_back(bytes > word ? pos : 0);
      if (bytes > word) pos += bytes;
    }
  }
  for (size_t k = dirs.size(); k-- > 0;) {
    Directory& d = dirs[k];
    for (size_t i = 0; i < d.offsets.size(); ++i) {
      if (d.offsets[i] == 0 || d.counts[i] == 0) {
        d.newOffsets.push_back(0);
        continue;
      }
      pos += leader ? 4 : 0;
      d.newOffsets.push_back(pos);
      pos += d.counts[i] + (trailer ? 4 : 0);
    }
  }
  if (!big && pos > 0xFFFFFFFFull) {
    ::close(fd);
    *why = "the cloud-optimised layout does not fit a classic TIFF's 4 GiB";
    return -1;
  }
  // The front of the file: header, text and directories.
  std::vector<uint8_t> front;
  front.insert(front.end(), {'I', 'I'});
  PutLittle(&front, big ? 43 : 42, 2);
  if (big) {
    PutLittle(&front, 8, 2);
    PutLittle(&front, 0, 2);
  }
  PutLittle(&front, dirs[0].at, word);
  front.insert(front.end(), ghost.begin(), ghost.end());
  for (size_t k = 0; k < dirs.size(); ++k) {
    Directory& d = dirs[k];
    std::vector<uint8_t> offsets;
    for (uint64_t v : d.newOffsets) PutLittle(&offsets, v, word);
    d.fields[size_t(d.offsetsField)].data = offsets;
    front.resize(size_t(d.at), 0);
    PutLittle(&front, d.fields.size(), countBytes);
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const Field& f = d.fields[i];
      PutLittle(&front, f.tag, 2);
      PutLittle(&front, f.type, 2);
      PutLittle(&front, f.count, word);
      std::vector<uint8_t> value(word, 0);
      if (d.placed[i] == 0) std::memcpy(value.data(), f.data.data(), f.data.size());
      else for (size_t b = 0; b < word; ++b) value[b] = uint8_t(d.placed[i] >> (8 * b));
      front.insert(front.end(), value.begin(), value.end());
    }
    PutLittle(&front, k + 1 < dirs.size() ? dirs[k + 1].at : 0, word);
    for (size_t i = 0; i < d.fields.size(); ++i)
      if (d.placed[i] != 0) {
        front.resize(size_t(d.placed[i]), 0);
        front.insert(front.end(), d.fields[i].data.begin(), d.fields[i].data.end());
      }
  }
  const std::string cloud = part + ".cloud";
  FILE* out = std::fopen(cloud.c_str(), "wb");
  if (!out) {
    ::close(fd);
    return (*why = std::strerror(errno), -1);
  }
  bool ok = std::fwrite(front.data(), 1, front.size(), out) == front.size();
  uint64_t written = front.size();
  std::vector<uint8_t> block;
  for (size_t k = dirs.size(); ok && k-- > 0;) {
    const Directory& d = dirs[k];
    for (size_t i = 0; ok && i < d.offsets.size(); ++i) {
      if (d.newOffsets[i] == 0) continue;
      if (ImageWriteCancelled()) {
        ok = false;
        *why = "cancelled";
        break;
      }
      std::vector<uint8_t> pad(size_t(d.newOffsets[i] - written - (leader ? 4 : 0)), 0);
      ok = pad.empty() || std::fwrite(pad.data(), 1, pad.size(), out) == pad.size();
      if (ok && leader) {
        std::vector<uint8_t> size;
        PutLittle(&size, d.counts[i], 4);
        ok = std::fwrite(size.data(), 1, 4, out) == 4;
      }
      if (ok && d.counts[i] > kMaxBufferBytes) ok = (*why = "a tile is larger than 256 MiB", false);
      if (ok) {
        block.resize(size_t(d.counts[i]) + 4);
        ok = ReadAt(fd, d.offsets[i], block.data(), size_t(d.counts[i]));
        if (!ok) *why = "the file written cannot be read again";
      }
      if (ok) {
        const size_t n = size_t(d.counts[i]);
        uint8_t last[4] = {};
        std::memcpy(last, block.data() + n - std::min<size_t>(4, n), std::min<size_t>(4, n));
        std::memcpy(block.data() + n, last, 4);
        const size_t bytes = n + (trailer ? 4 : 0);
        ok = std::fwrite(block.data(), 1, bytes, out) == bytes;
      }
      written = d.newOffsets[i] + d.counts[i] + (trailer ? 4 : 0);
    }
  }
  if (std::fclose(out) != 0) ok = false;
  ::close(fd);
  if (ok && std::rename(cloud.c_str(), part.c_str()) != 0) ok = false;
  if (!ok) {
    if (why->empty()) *why = std::strerror(errno ? errno : EIO);
    std::remove(cloud.c_str());
    return -1;
  }
  return 1;
}
