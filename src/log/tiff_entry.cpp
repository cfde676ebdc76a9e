// TIFF files of image entries, written one row at a time through one row buffer: the header,
// the pixels converted to 8-bit RGB, a pad byte when the pixel bytes are odd, then the directory
// and its value arrays as small fixed pieces. The fixed parts are kept as hexadecimal text and
// turned into bytes as they are written (_WriteHexPString); widths, heights, offsets and the strip
// byte count go through _WriteShort and _WriteLong. Relies on GetLine (imagestore), the format
// conversions of the pixel toolkit, FSWrite, and the preference block of ImageInfo.
#include "log/tiff_entry.h"

#include <cstring>

#include "pixel/format_convert.h"
#include "platform/files.h"
#include "platform/num_text.h"

namespace {

// Writes a zero-terminated hexadecimal text as bytes, through a counted string.
void WriteHex(int16_t fileRef, const char* hex) {
  Str255 text;
  const size_t n = std::strlen(hex);
  text[0] = uint8_t(n);
  std::memcpy(text + 1, hex, n);
  _WriteHexPString(fileRef, text);
}

void WriteBytes(int16_t fileRef, const void* bytes, int32_t count) {
  if (count <= 0) return;
  int32_t n = count;
  FSWrite(fileRef, &n, bytes);
}

// Converts one source row (depth bytes per pixel, width pixels) in place into 8-bit RGB.
void RowToRGB24(unsigned char* row, int32_t depth, int32_t width) {
  switch (depth) {
    case 1: _ExpandToRGB24(row, width); break;
    case 2:
      _DivideDownTo8Bit(row, width);
      _ExpandToRGB24(row, width);
      break;
    case 6: _DivideDownTo8Bit(row, 3 * width); break;
    default: break;  // 3: as stored
  }
}

}  // namespace

bool _IsLoggableImageDepth(int32_t depth) {
  return depth == 1 || depth == 2 || depth == 3 || depth == 6;
}

void _EmbeddedRowRGB24(NamedImage* image, int32_t depth, int32_t width, int32_t y, unsigned char* rowBuffer) {
  GetLine(image, 0, y, depth * width, rowBuffer);
  RowToRGB24(rowBuffer, depth, width);
}

int64_t _EmbeddedTIFFSize(int32_t width, int32_t height) {
  const int64_t d = 3 * int64_t(width) * int64_t(height);
  return 206 + d + (d & 1);
}

void _WriteEmbeddedTIFF(int16_t fileRef, NamedImage* image, unsigned char* rowBuffer) {
  if (!image || !rowBuffer) return;
  ImageData g;
  GetImageData(image, &g);
  if (!_IsLoggableImageDepth(g.depth) || g.width < 0 || g.height < 0) return;
  const int32_t w = g.width, h = g.height;
  const uint32_t d = 3u * uint32_t(w) * uint32_t(h);
  const uint32_t pad = d & 1u;
  const uint32_t directory = 8 + d + pad;  // every later offset follows from it

  WriteHex(fileRef, "4d4d002a");
  _WriteLong(fileRef, directory);
  for (int32_t y = 0; y < h; ++y) {
    _EmbeddedRowRGB24(image, g.depth, w, y, rowBuffer);
    WriteBytes(fileRef, rowBuffer, 3 * w);
  }
  if (pad) WriteBytes(fileRef, "", 1);  // the terminating zero of "" is the pad byte

  _WriteShort(fileRef, 14);
  WriteHex(fileRef, "0100000300000001");  // ImageWidth
  _WriteShort(fileRef, w);
  _WriteShort(fileRef, 0);
  WriteHex(fileRef, "0101000300000001");  // ImageLength
  _WriteShort(fileRef, h);
  _WriteShort(fileRef, 0);
  WriteHex(fileRef, "0102000300000003");  // BitsPerSample
  _WriteLong(fileRef, directory + 174);
  WriteHex(fileRef, "010300030000000100010000");  // Compression: none
  WriteHex(fileRef, "010600030000000100020000");  // PhotometricInterpretation: RGB
  WriteHex(fileRef, "011100040000000100000008");  // StripOffsets: 8
  WriteHex(fileRef, "011200030000000100010000");  // Orientation: top left
  WriteHex(fileRef, "011500030000000100030000");  // SamplesPerPixel: 3
  WriteHex(fileRef, "0116000300000001");          // RowsPerStrip
  _WriteShort(fileRef, h);
  _WriteShort(fileRef, 0);
  WriteHex(fileRef, "0117000400000001");  // StripByteCounts
  _WriteLong(fileRef, d);
  WriteHex(fileRef, "0118000300000003");  // MinSampleValue
  _WriteLong(fileRef, directory + 180);
  WriteHex(fileRef, "0119000300000003");  // MaxSampleValue
  _WriteLong(fileRef, directory + 186);
  WriteHex(fileRef, "011c00030000000100010000");  // PlanarConfiguration: interleaved
  WriteHex(fileRef, "0153000300000003");          // SampleFormat
  _WriteLong(fileRef, directory + 192);
  WriteHex(fileRef, "00000000");  // no next directory
  WriteHex(fileRef, "000800080008");
  WriteHex(fileRef, "000000000000");
  WriteHex(fileRef, "00ff00ff00ff");
  WriteHex(fileRef, "000100010001");
}

int32_t _NextImageEntryNumber(ImageInfo* info) {
  float counter;
  std::memcpy(&counter, info->prefBlock + kImageCounterOffset, sizeof counter);
  counter += 1.0f;
  std::memcpy(info->prefBlock + kImageCounterOffset, &counter, sizeof counter);
  if (!(counter == counter)) return 0;
  if (counter >= 2147483647.0f) return INT32_MAX;
  if (counter <= -2147483648.0f) return INT32_MIN;
  return int32_t(counter);
}

void _ImageEntryFileName(int32_t number, Str255 name) {
  NumToString(number, name);
  std::memcpy(name + 1 + name[0], "embed.tif", 9);
  name[0] = uint8_t(name[0] + 9);
}
