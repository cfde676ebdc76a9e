// TIFF files of image entries: the 3 x 2 RGB file byte for byte from the layout table, files of
// every loggable depth (and an odd pixel byte count) decoded by libtiff, the big-endian writers,
// and the entry numbers and names.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log/tiff_entry.h"
#include "platform/files.h"
#include "support/fixtures.h"

namespace {

// Tests the TIFF writer by sending small images through it and checking the file from two sides:
// against bytes assembled by hand, and against what libtiff decodes. The fixture opens a file in
// the test folder by its Mac file reference, has the entry written through that reference, closes
// it, and only then reads the bytes back by POSIX path. Images share the name "logged", so each
// test tosses its image under that name before making another. The remaining tests cover the
// low-level writers and the numbering and naming of entries.
class TiffEntryTest : public TempPrefsTest {
 protected:
  // Creates (or reuses) the file `name` in the test folder, opens it for writing and returns its
  // reference; the POSIX path goes to *path.
  int16_t OpenOut(const char* name, std::string* path) {
    int16_t vRef = 0;
    int32_t dirID = 0;
    EXPECT_EQ(PlatformFolderOfPosixDir(rootDir.c_str(), &vRef, &dirID), noErr);
    FSSpec spec;
    std::vector<unsigned char> n = PStr(name);
    FSMakeFSSpec(vRef, dirID, n.data(), &spec);
    // The result is ignored on purpose: when the file is already there the create fails and the
    // open below reuses it. Only the open has to succeed.
    FSpCreate(&spec, 0, FourCC("TIFF"), 0);
    int16_t ref = -1;
    EXPECT_EQ(FSpOpenDF(&spec, fsWrPerm, &ref), noErr);
    *path = rootDir + "/" + name;
    return ref;
  }

  // Writes the TIFF file of `image` and returns its bytes.
  std::vector<unsigned char> WriteTIFF(NamedImage* image, const char* name, std::string* path) {
    const int16_t ref = OpenOut(name, path);
    // Twelve bytes a pixel is twice the deepest loggable pixel (6 bytes), and the extra byte keeps
    // the buffer from being empty.
    std::vector<unsigned char> rowBuffer(12 * size_t(image->width) + 1);
    _WriteEmbeddedTIFF(ref, image, rowBuffer.data());
    FSClose(ref);
    return ReadFileBytes(*path);
  }

  // Here `depth` is the number of bytes in a pixel, so `bytes` must hold depth * w * h of them,
  // rows packed without padding. A 5 x 3 image of depth 3 is put down as three lines of 15 bytes.
  NamedImage* Image(int w, int h, int depth, const std::vector<unsigned char>& bytes) {
    NamedImage* image = nullptr;
    std::vector<unsigned char> n = PStr("logged");
    EXPECT_EQ(MakeNamedImage(n.data(), false, int16_t(w), int16_t(h), int16_t(depth), &image), noErr);
    for (int y = 0; y < h; ++y) PutLine(image, 0, y, depth * w, bytes.data() + size_t(y) * depth * w);
    return image;
  }
};

// Shifting puts the high byte first whatever the byte order of the host, so the expected bytes do
// not depend on the machine.
void Append16(std::vector<unsigned char>* v, unsigned x) {
  v->push_back(uint8_t(x >> 8));
  v->push_back(uint8_t(x));
}
void Append32(std::vector<unsigned char>* v, unsigned x) {
  Append16(v, x >> 16);
  Append16(v, x & 0xFFFF);
}

TEST_F(TiffEntryTest, ThreeByTwoRGBFileByteForByte) {
  const std::vector<unsigned char> pixels = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                             10, 11, 12, 13, 14, 15, 16, 17, 255};
  NamedImage* image = Image(3, 2, 3, pixels);
  std::string path;
  const std::vector<unsigned char> file = WriteTIFF(image, "1embed.tif", &path);
  TossNamedImage(PStr("logged").data(), image);

  // The layout, assembled from its table: D = 18, directory at 26, arrays at 200, 206, 212, 218.
  std::vector<unsigned char> want = {0x4D, 0x4D, 0x00, 0x2A};
  // The pixels follow the 8-byte header directly, so the directory starts at 8 + 18 = 26.
  Append32(&want, 26);
  want.insert(want.end(), pixels.begin(), pixels.end());
  Append16(&want, 14);
  struct Entry {
    unsigned tag, type, count, value;
    bool shortValue;  // a single SHORT in the first two bytes of the value field
  };
  const Entry entries[] = {{256, 3, 1, 3, true},   {257, 3, 1, 2, true},    {258, 3, 3, 200, false},
                           {259, 3, 1, 1, true},   {262, 3, 1, 2, true},    {273, 4, 1, 8, false},
                           {274, 3, 1, 1, true},   {277, 3, 1, 3, true},    {278, 3, 1, 2, true},
                           {279, 4, 1, 18, false}, {280, 3, 3, 206, false}, {281, 3, 3, 212, false},
                           {284, 3, 1, 1, true},   {339, 3, 3, 218, false}};
  for (const Entry& e : entries) {
    Append16(&want, e.tag);
    Append16(&want, e.type);
    Append32(&want, e.count);
    // A single SHORT sits at the left of the four-byte field: width 3 is 00 03 00 00. Written as a
    // long it would be 00 00 00 03, which a big-endian reader takes as 0. Longs and array offsets
    // fill the whole field.
    if (e.shortValue) {
      Append16(&want, e.value);
      Append16(&want, 0);
    } else {
      Append32(&want, e.value);
    }
  }
  Append32(&want, 0);
  // Four arrays of three shorts, in the order of the offsets above: 200 for tag 258, 206 for 280,
  // 212 for 281 and 218 for 339. The 24 bytes end the file at 224.
  for (unsigned v : {8, 8, 8, 0, 0, 0, 255, 255, 255, 1, 1, 1}) Append16(&want, v);
  ASSERT_EQ(want.size(), 224u);
  EXPECT_EQ(file, want);
  EXPECT_EQ(_EmbeddedTIFFSize(3, 2), 224);
}

// libtiff's warnings and errors, counted instead of printed.
int gTiffComplaints = 0;
// Warnings count as well as errors, because libtiff can warn about a doubtful tag and still decode
// the picture.
void CountComplaint(const char*, const char*, va_list) { ++gTiffComplaints; }

struct Decoded {
  uint32_t width = 0, height = 0;
  uint16_t samples = 0, bits = 0, photometric = 0, planar = 0;
  std::vector<unsigned char> pixels;
};

// Reads the tags and all scanlines into `d`. The field types must match what libtiff stores
// through the pointers: 32 bits for width and height, 16 for the others. A tag that is not found
// leaves its field at 0, which the caller's comparison then catches.
bool Decode(const std::string& path, Decoded* d) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return false;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &d->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &d->height);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &d->samples);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &d->bits);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d->photometric);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &d->planar);
  const tmsize_t line = TIFFScanlineSize(tif);
  d->pixels.resize(size_t(line) * d->height);
  for (uint32_t y = 0; y < d->height; ++y)
    if (TIFFReadScanline(tif, d->pixels.data() + size_t(y) * size_t(line), y, 0) < 0) {
      TIFFClose(tif);
      return false;
    }
  TIFFClose(tif);
  return true;
}

TEST_F(TiffEntryTest, EveryLoggableDepthDecodesWithLibtiff) {
  TIFFSetWarningHandler(CountComplaint);
  TIFFSetErrorHandler(CountComplaint);
  struct Case {
    int depth, w, h;
  };
  // 5 x 3 gives 45 pixel bytes: odd, so a pad byte keeps the directory on a word boundary.
  const Case cases[] = {{1, 4, 3}, {2, 4, 3}, {3, 4, 3}, {6, 4, 3}, {3, 5, 3}, {1, 5, 3}};
  // All cases write the same entry.tif. Their sizes never shrink (242 bytes for 12 pixels, then
  // 252 for 15), so no case relies on a longer earlier file being cut.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", " << c.w << " x " << c.h);
    const int pixels = c.w * c.h;
    // Depths 3 and 6 are RGB with one or two bytes a sample; 1 and 2 are grey. The expected
    // picture is 8-bit RGB in every case.
    const int channels = (c.depth == 3 || c.depth == 6) ? 3 : 1;
    std::vector<unsigned char> bytes(size_t(c.depth) * pixels);
    std::vector<unsigned char> want(3 * size_t(pixels));
    for (int i = 0; i < pixels * channels; ++i) {
      const int px = i / channels;
      if (c.depth == 1 || c.depth == 3) {
        const int v = (37 * i + 11) % 256;
        bytes[size_t(i)] = uint8_t(v);
        // Grey runs k over 0 to 2 and repeats the value in all three channels. RGB runs once, and
        // 3 * px + i % 3 is simply i.
        for (int k = 0; k < 3 / channels; ++k) want[size_t(3 * px + (channels == 3 ? i % 3 : k))] = uint8_t(v);
      } else {
        // 16-bit samples across the range, 0 and 32768 included: the byte is s * 2 / 257.
        const int s = i == 0 ? 0 : (i == 1 ? 32768 : (2741 * i) % 32769);
        // The division truncates: sample 2 is 5482, and 10964 / 257 gives 42, not 43. The top
        // value 32768 gives 65536 / 257 = 255, so the full range fits a byte.
        const uint16_t s16 = uint16_t(s);
        std::memcpy(bytes.data() + 2 * size_t(i), &s16, 2);
        for (int k = 0; k < 3 / channels; ++k)
          want[size_t(3 * px + (channels == 3 ? i % 3 : k))] = uint8_t(s * 2 / 257);
      }
    }
    NamedImage* image = Image(c.w, c.h, c.depth, bytes);
    std::string path;
    const std::vector<unsigned char> file = WriteTIFF(image, "entry.tif", &path);
    TossNamedImage(PStr("logged").data(), image);

    const int64_t d = 3 * int64_t(pixels);
    const int64_t pad = d % 2;
    // The 206 fixed bytes are the header (8), the entry count (2), 14 entries of 12 bytes (168),
    // the closing zero long (4) and the arrays (24). For 5 x 3, d is 45 and pad 1: 252 bytes, with
    // the directory at 54.
    EXPECT_EQ(int64_t(file.size()), 206 + d + pad);
    EXPECT_EQ(_EmbeddedTIFFSize(c.w, c.h), 206 + d + pad);
    const uint32_t directory = uint32_t(file[4]) << 24 | uint32_t(file[5]) << 16 | uint32_t(file[6]) << 8 | file[7];
    EXPECT_EQ(directory, uint32_t(8 + d + pad));
    EXPECT_EQ(directory % 2, 0u);

    gTiffComplaints = 0;
    Decoded dec;
    ASSERT_TRUE(Decode(path, &dec));
    EXPECT_EQ(gTiffComplaints, 0);
    EXPECT_EQ(dec.width, uint32_t(c.w));
    EXPECT_EQ(dec.height, uint32_t(c.h));
    EXPECT_EQ(dec.samples, 3);
    EXPECT_EQ(dec.bits, 8);
    EXPECT_EQ(dec.photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(dec.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(dec.pixels, want);
  }
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

TEST_F(TiffEntryTest, OtherDepthsWriteNothing) {
  NamedImage* image = Image(2, 2, 4, std::vector<unsigned char>(16, 0));
  std::string path;
  // OpenOut has already created the file, so an empty result means the writer put nothing in it.
  EXPECT_TRUE(WriteTIFF(image, "float.tif", &path).empty());
  TossNamedImage(PStr("logged").data(), image);
}

TEST_F(TiffEntryTest, BigEndianWriters) {
  std::string path;
  const int16_t ref = OpenOut("w.bin", &path);
  _WriteHexPString(ref, PStr("4d4d002a").data());
  _WriteHexPString(ref, PStr("4D4d0").data());  // five digits: two bytes, capitals as 10..15
  _WriteHexPString(ref, PStr("").data());
  _WriteShort(ref, int16_t(0x2345));
  _WriteShort(ref, -2);
  _WriteLong(ref, 0x01020304u);
  _WriteLong(ref, 0xFFFFFFFEu);
  FSClose(ref);
  // The calls give 4, 2, 0, 2, 2, 4 and 4 bytes, 18 in all: the fifth hex digit is dropped and the
  // empty string adds nothing. The negative short comes out in two's complement, FF FE.
  EXPECT_EQ(ReadFileBytes(path), (std::vector<unsigned char>{0x4D, 0x4D, 0x00, 0x2A, 0x4D, 0x4D,
                                                             0x23, 0x45, 0xFF, 0xFE, 0x01, 0x02,
                                                             0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST_F(TiffEntryTest, EntryNumbersCountOnInThePreferenceBlock) {
  auto info = std::make_unique<ImageInfo>();
  std::memset(info.get(), 0, sizeof(ImageInfo));
  Str255 name;
  // The counter is a float at byte 192 of the preference block, holding the last number given out.
  // Each call adds one, stores it back and returns it, so a zeroed block starts at 1.
  EXPECT_EQ(_NextImageEntryNumber(info.get()), 1);
  _ImageEntryFileName(1, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "1embed.tif");
  EXPECT_EQ(_NextImageEntryNumber(info.get()), 2);
  float counter;
  std::memcpy(&counter, info->prefBlock + 192, 4);
  EXPECT_EQ(counter, 2.0f);

  counter = 41.0f;
  std::memcpy(info->prefBlock + 192, &counter, 4);
  const int32_t n = _NextImageEntryNumber(info.get());
  EXPECT_EQ(n, 42);
  _ImageEntryFileName(n, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "42embed.tif");
  counter = 6.75f;  // the integer part is used
  std::memcpy(info->prefBlock + 192, &counter, 4);
  EXPECT_EQ(_NextImageEntryNumber(info.get()), 7);
  // A counter that is not a number yields entry 0 instead of an undefined conversion to an
  // integer.
  counter = std::nanf("");
  std::memcpy(info->prefBlock + 192, &counter, 4);
  EXPECT_EQ(_NextImageEntryNumber(info.get()), 0);
  // The number is put before the suffix as plain decimal, sign included, with no range check.
  _ImageEntryFileName(-3, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "-3embed.tif");
}

}  // namespace
