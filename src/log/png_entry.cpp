// PNG copies of the HTML log's image entries: the rows of the TIFF file (tiff_entry.cpp) led by
// filter byte 0, deflated by zlib into one stream and written in IDAT chunks as its output buffer
// fills, each chunk's length and CRC in big-endian order. Relies on zlib (deflate, crc32), the
// entries' row conversion, the value writers' big-endian numbers, NewPtr for the output buffer and FSWrite.
#include "log/png_entry.h"

#include <zlib.h>

#include <cstring>

#include "log/tiff_entry.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/num_text.h"
#include "text/value_writers.h"

namespace {

constexpr uInt kChunkData = 32768;  // bytes of compressed data in a full IDAT chunk

OSErr WriteBytes(int16_t fileRef, const void* bytes, int32_t count) {
  int32_t n = count;
  return count > 0 ? FSWrite(fileRef, &n, bytes) : noErr;
}

// One chunk: length, type, data, CRC of type and data.
OSErr WriteChunk(int16_t fileRef, const char type[4], const unsigned char* data, uint32_t length) {
  OSErr err = _WriteLong(fileRef, int32_t(length));
  if (err == noErr) err = WriteBytes(fileRef, type, 4);
  if (err == noErr) err = WriteBytes(fileRef, data, int32_t(length));
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  if (length > 0) crc = crc32(crc, data, uInt(length));
  if (err == noErr) err = _WriteLong(fileRef, int32_t(uint32_t(crc)));
  return err;
}

void PutBig32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Deflates `count` input bytes (flush: Z_NO_FLUSH, or Z_FINISH for the end of the stream),
// writing an IDAT chunk each time the output buffer is full and, at the end, what is left.
OSErr Deflate(int16_t fileRef, z_stream* z, unsigned char* out, const unsigned char* in, uInt count, int flush) {
  z->next_in = const_cast<Bytef*>(in);
  z->avail_in = count;
  for (;;) {
    const int zr = deflate(z, flush);
    if (zr == Z_STREAM_ERROR) return memFullErr;
    if (z->avail_out == 0 || (flush == Z_FINISH && zr == Z_STREAM_END && z->avail_out < kChunkData)) {
      OSErr err = WriteChunk(fileRef, "IDAT", out, kChunkData - z->avail_out);
      if (err != noErr) return err;
      z->next_out = out;
      z->avail_out = kChunkData;
    }
    if (flush == Z_FINISH ? zr == Z_STREAM_END : z->avail_in == 0 && z->avail_out > 0) return noErr;
  }
}

}  // namespace

OSErr _WriteEmbeddedPNG(int16_t fileRef, NamedImage* image, unsigned char* rowBuffer) {
  if (!image || !rowBuffer) return paramErr;
  ImageData g;
  GetImageData(image, &g);
  if (!_IsLoggableImageDepth(g.depth) || g.width < 1 || g.height < 1) return paramErr;
  const int32_t w = g.width, h = g.height;

  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  OSErr err = WriteBytes(fileRef, kSignature, 8);
  unsigned char header[13];
  PutBig32(header, uint32_t(w));
  PutBig32(header + 4, uint32_t(h));
  const unsigned char kForm[5] = {8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, adaptive, no interlace
  std::memcpy(header + 8, kForm, 5);
  if (err == noErr) err = WriteChunk(fileRef, "IHDR", header, 13);
  if (err != noErr) return err;

  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit(&z, 6) != Z_OK) return memFullErr;
  unsigned char* out = reinterpret_cast<unsigned char*>(NewPtr(Size(kChunkData)));
  if (!out) {
    deflateEnd(&z);
    return memFullErr;
  }
  z.next_out = out;
  z.avail_out = kChunkData;
  const unsigned char filterNone = 0;
  for (int32_t y = 0; y < h && err == noErr; ++y) {
    _EmbeddedRowRGB24(image, g.depth, w, y, rowBuffer);
    err = Deflate(fileRef, &z, out, &filterNone, 1, Z_NO_FLUSH);
    if (err == noErr) err = Deflate(fileRef, &z, out, rowBuffer, uInt(3 * w), Z_NO_FLUSH);
  }
  if (err == noErr) err = Deflate(fileRef, &z, out, nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  DisposePtr(reinterpret_cast<Ptr>(out));
  if (err == noErr) err = WriteChunk(fileRef, "IEND", nullptr, 0);
  return err;
}

void _ImageEntryPNGName(int32_t number, Str255 name) {
  NumToString(number, name);
  std::memcpy(name + 1 + name[0], "embed.png", 9);
  name[0] = uint8_t(name[0] + 9);
}
