// The stored second image as a host reads it, beside the image store the plug-ins open it with:
// for every kind of file (grey and RGB at both depths, a header of another depth, rows cut short,
// a negative side, a header cut short, a folder of its name, none) the host's reading and the
// store's open agree on what the file is and what it holds; the checks after a store and a
// discard say so when the files are not what they should be; and the size of either copy.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostkit/second_image.h"
#include "imagestore/named_image.h"
#include "imagestore/second_image_file.h"
#include "support/fixtures.h"

namespace {

// A file of a named image: its header, then `rowBytes` bytes 1, 2, 3, ...
std::vector<unsigned char> ImageFileBytes(int16_t depth, int16_t width, int16_t height, size_t rowBytes) {
  std::vector<unsigned char> bytes(kNamedImageHeaderSize + rowBytes);
  WriteNamedImageHeader(NamedImageHeader{depth, width, height}, bytes.data());
  for (size_t i = 0; i < rowBytes; ++i) bytes[kNamedImageHeaderSize + i] = uint8_t(i + 1);
  return bytes;
}

class SecondImageTest : public TempPrefsTest {
 protected:
  // The image store's open of the copy of `bits`, as the plug-ins open it: its code, and when
  // it opens, its header and rows.
  OSErr StoreOpens(int bits, NamedImageHeader* header, std::vector<uint8_t>* rows) {
    NamedImage* image = nullptr;
    const OSErr err = bits == 16 ? OpenImage2Dup16(&image) : OpenImage2(&image);
    if (err != noErr) {
      if (image) TossNamedImage(image->name, image);  // a record without a file: freed only
      return err;
    }
    ImageData dims;
    GetImageData(image, &dims);
    *header = NamedImageHeader{dims.depth, dims.width, dims.height};
    const int32_t rowBytes = int32_t(dims.depth) * dims.width;
    rows->assign(size_t(rowBytes) * size_t(dims.height), 0);
    for (int32_t y = 0; y < dims.height; ++y) GetLine(image, 0, y, rowBytes, rows->data() + size_t(y) * size_t(rowBytes));
    CloseImage2(image);
    return noErr;
  }
};

TEST_F(SecondImageTest, TheHostAndTheImageStoreAgreeOnEveryFile) {
  struct Case {
    const char* what;
    int bits;
    std::vector<unsigned char> bytes;  // empty: a folder of the file's name; {0}: no file
    StoredSecondImage::State state;
    OSErr code;          // the host's, and the image store's open
    OSErr outcomeCode;   // ReadSecondImage's
  };
  const Case cases[] = {
      {"grey", 8, ImageFileBytes(1, 3, 2, 6), StoredSecondImage::kPresent, noErr, noErr},
      {"RGB", 8, ImageFileBytes(3, 2, 2, 12), StoredSecondImage::kPresent, noErr, noErr},
      {"grey 16", 16, ImageFileBytes(2, 3, 1, 6), StoredSecondImage::kPresent, noErr, noErr},
      {"RGB 16", 16, ImageFileBytes(6, 1, 2, 12), StoredSecondImage::kPresent, noErr, noErr},
      {"longer than its rows", 8, ImageFileBytes(1, 2, 2, 9), StoredSecondImage::kPresent, noErr, noErr},
      {"two planes", 8, ImageFileBytes(2, 2, 2, 8), StoredSecondImage::kDamaged, eofErr, eofErr},
      {"one 16-bit plane at 8 bits' place", 16, ImageFileBytes(1, 2, 2, 4), StoredSecondImage::kDamaged, eofErr, eofErr},
      {"rows cut short", 8, ImageFileBytes(1, 4, 4, 10), StoredSecondImage::kDamaged, eofErr, eofErr},
      {"a negative side", 8, ImageFileBytes(1, -2, 2, 4), StoredSecondImage::kDamaged, eofErr, eofErr},
      {"a header cut short", 8, {1, 0, 2, 0}, StoredSecondImage::kDamaged, eofErr, eofErr},
      {"no pixels", 8, ImageFileBytes(1, 0, 0, 0), StoredSecondImage::kDamaged, eofErr, eofErr},
      {"16x0", 16, ImageFileBytes(2, 16, 0, 0), StoredSecondImage::kDamaged, eofErr, eofErr},
      {"0x16", 8, ImageFileBytes(1, 0, 16, 0), StoredSecondImage::kDamaged, eofErr, eofErr},
      {"a folder of its name", 8, {}, StoredSecondImage::kUnreadable, notAFileErr, notAFileErr},
      {"none", 16, {0}, StoredSecondImage::kMissing, fnfErr, noErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PrefsPath(SecondImageFileName(c.bits));
    RemoveTree(path);
    if (c.bytes.empty()) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else if (c.bytes != std::vector<unsigned char>{0}) {
      ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    }

    const StoredSecondImage host = ReadStoredSecondImage(prefsDir, c.bits, true);
    EXPECT_EQ(host.state, c.state);
    EXPECT_EQ(host.code, c.code);
    NamedImageHeader header{};
    std::vector<uint8_t> rows;
    EXPECT_EQ(StoreOpens(c.bits, &header, &rows), c.code);
    if (c.code == noErr) {
      EXPECT_EQ(host.depth, header.depth);
      EXPECT_EQ(host.width, header.width);
      EXPECT_EQ(host.height, header.height);
      EXPECT_EQ(host.rows, rows);
    }
    Picture picture;
    bool present = true;
    const HostOutcome outcome = ReadSecondImage(prefsDir, c.bits, &picture, &present);
    EXPECT_EQ(outcome.code, c.outcomeCode);
    EXPECT_EQ(outcome.message, c.outcomeCode == noErr ? "" : DescribeResult(c.outcomeCode, 0));
    EXPECT_EQ(present, c.outcomeCode == noErr && c.state == StoredSecondImage::kPresent);
    if (present) {
      EXPECT_EQ(picture.pixels, rows);
      EXPECT_EQ(picture.colourPlanes * (c.bits / 8), header.depth);
      EXPECT_EQ(picture.mode, picture.colourPlanes == 1 ? kImageGrey : kImageRGB);
    }
    RemoveTree(path);
  }
  // Without rows asked for, only the header is read.
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), ImageFileBytes(3, 2, 2, 12)));
  const StoredSecondImage head = ReadStoredSecondImage(prefsDir, 8, false);
  EXPECT_EQ(head.state, StoredSecondImage::kPresent);
  EXPECT_TRUE(head.rows.empty());
  // A folder that does not exist holds none.
  Picture picture;
  bool present = true;
  EXPECT_EQ(ReadSecondImage(rootDir + "/nowhere", 8, &picture, &present).kind, kHostDone);
  EXPECT_FALSE(present);
}

// A store leaves the colour planes, white where the first extra plane is 0; anything else (or no
// file) is a failure to say.
TEST_F(SecondImageTest, ChecksAfterAStoreAndADiscard) {
  Picture given;  // grey with alpha: 10 opaque, 20 transparent
  given.width = 2;
  given.height = 1;
  given.extraPlanes = 1;
  given.pixels = {10, 255, 20, 0};
  struct Case {
    const char* what;
    std::vector<unsigned char> file;  // empty: none
    bool good;
  };
  const Case cases[] = {
      {"as a store leaves it", {1, 0, 2, 0, 1, 0, 10, 255}, true},
      {"the transparent pixel kept", {1, 0, 2, 0, 1, 0, 10, 20}, false},
      {"another size", {1, 0, 1, 0, 1, 0, 10}, false},
      {"none", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(PrefsPath("PSsecImage"));
    if (!c.file.empty()) {
      ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), c.file));
    }
    const HostOutcome outcome = CheckStoredSecondImage(prefsDir, given);
    EXPECT_EQ(outcome.kind, c.good ? kHostDone : kHostFailed);
    EXPECT_EQ(outcome.code, c.good ? noErr : ioErr);
    if (!c.good) {
      EXPECT_EQ(outcome.message, "the second image could not be stored in " + prefsDir +
                                     " (its file is missing or differs from the image)");
    }
    // A discard must leave neither copy, nor a damaged one.
    EXPECT_EQ(CheckDiscardedSecondImage(prefsDir).kind, c.file.empty() ? kHostDone : kHostFailed);
  }
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImageDup16"), {9, 9}));  // damaged
  const HostOutcome left = CheckDiscardedSecondImage(prefsDir);
  EXPECT_EQ(left.code, ioErr);
  EXPECT_EQ(left.message, "the second image could not be discarded from " + prefsDir);

  // Only a discard that found nothing stored is no failure.
  EXPECT_TRUE(DiscardFoundNothing(HostFailed(fnfErr, "nothing"), 4));
  EXPECT_FALSE(DiscardFoundNothing(HostFailed(fnfErr, "nothing"), 8));
  EXPECT_FALSE(DiscardFoundNothing(HostFailed(permErr, "denied"), 4));
  EXPECT_FALSE(DiscardFoundNothing(HostBadArgument("bad"), 4));
}

// The size for the note of a combining run: the 16-bit copy's when asked and there, else the
// 8-bit one's; none for a header without a positive size.
TEST_F(SecondImageTest, SizeOfEitherCopy) {
  int32_t w = 0, h = 0;
  EXPECT_FALSE(StoredSecondImageSize(prefsDir, false, &w, &h));
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), ImageFileBytes(1, 7, 5, 35)));
  for (bool sixteen : {false, true}) {
    ASSERT_TRUE(StoredSecondImageSize(prefsDir, sixteen, &w, &h)) << sixteen;
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
  }
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImageDup16"), ImageFileBytes(2, 4, 3, 24)));
  ASSERT_TRUE(StoredSecondImageSize(prefsDir, true, &w, &h));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), ImageFileBytes(1, 0, 5, 0)));
  EXPECT_FALSE(StoredSecondImageSize(prefsDir, false, &w, &h));
  ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), {1, 0, 7}));
  EXPECT_FALSE(StoredSecondImageSize(prefsDir, false, &w, &h));
}

}  // namespace
