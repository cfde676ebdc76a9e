// The second image's files as the image store opens and publishes them: a header of no pixels
// is damaged at either depth; a publication puts both files in place and leaves only the lock;
// a publication killed between its renames (the process ended at its second rename) is
// finished by the next open of either file, and one killed with its 8-bit temporary lost is
// undone, so an open never hands out one file of the new pair beside the other of the old.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagestore/named_image.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "support/fixtures.h"

namespace {

std::vector<uint8_t> Image(int16_t depth, int16_t width, int16_t height, uint8_t fill) {
  std::vector<uint8_t> f(6 + size_t(depth > 0 ? depth : 0) * size_t(width > 0 ? width : 0) *
                                 size_t(height > 0 ? height : 0),
                         fill);
  const int16_t h[3] = {depth, width, height};
  std::memcpy(f.data(), h, 6);
  return f;
}

std::string Disk(const unsigned char* counted) {
  return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

class SecondImageFilesTest : public TempPrefsTest {
 protected:
  // The old pair in place and the new one under temporary names, which t8 and t16 receive.
  void Prepare(Str255 t8, Str255 t16) {
    for (const std::string& n : ListFolder(prefsDir)) RemoveTree(PrefsPath(n.c_str()));
    ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImage"), old8));
    ASSERT_TRUE(WriteFileBytes(PrefsPath("PSsecImageDup16"), old16));
    MakeTemporaryName(kImage2Name, t8);
    MakeTemporaryName(kImage2Dup16Name, t16);
    ASSERT_TRUE(WriteFileBytes(PrefsPath(Disk(t8).c_str()), new8));
    ASSERT_TRUE(WriteFileBytes(PrefsPath(Disk(t16).c_str()), new16));
  }
  // The body of the file an open hands out.
  std::vector<uint8_t> Opened(bool sixteen) {
    NamedImage* im = nullptr;
    const OSErr err = sixteen ? OpenImage2Dup16(&im) : OpenImage2(&im);
    EXPECT_EQ(err, noErr);
    std::vector<uint8_t> body;
    if (err == noErr) {
      body.resize(size_t(im->depth) * im->width * im->height);
      for (int32_t y = 0; y < im->height; ++y)
        GetLine(im, 0, y, im->depth * im->width, body.data() + size_t(y) * im->depth * im->width);
    }
    if (im) CloseNamedImage(im);
    return body;
  }
  static std::vector<uint8_t> Body(const std::vector<uint8_t>& f) { return {f.begin() + 6, f.end()}; }

  std::vector<uint8_t> old8 = Image(1, 4, 3, 10), old16 = Image(2, 4, 3, 20);
  std::vector<uint8_t> new8 = Image(1, 5, 2, 30), new16 = Image(2, 5, 2, 40);
};

TEST_F(SecondImageFilesTest, AHeaderOfNoPixelsIsDamagedAtEitherDepth) {
  struct Case {
    bool sixteen;
    int16_t depth, width, height;
  };
  const Case cases[] = {{false, 1, 16, 0}, {false, 1, 0, 16}, {false, 3, 0, 0},
                        {true, 2, 16, 0},  {true, 2, 0, 16},  {true, 6, 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const char* name = c.sixteen ? "PSsecImageDup16" : "PSsecImage";
    const std::vector<uint8_t> bytes = Image(c.depth, c.width, c.height, 0);
    ASSERT_TRUE(WriteFileBytes(PrefsPath(name), bytes));
    NamedImage* im = nullptr;
    EXPECT_EQ(c.sixteen ? OpenImage2Dup16(&im) : OpenImage2(&im), kNamedImageCorrupt);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->fileOpen, 0);
    CloseNamedImage(im);
    EXPECT_EQ(ReadFileBytes(PrefsPath(name)), bytes);  // never deleted or changed
    ASSERT_EQ(std::remove(PrefsPath(name).c_str()), 0);
  }
}

TEST_F(SecondImageFilesTest, APublicationPutsBothFilesInPlace) {
  Str255 t8, t16;
  Prepare(t8, t16);
  int32_t lock = -1;
  ASSERT_EQ(LockImage2Pair(&lock), noErr);
  EXPECT_EQ(PublishImage2Pair(t8, t16), noErr);
  UnlockImage2Pair(lock);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), new8);
  EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), new16);
  EXPECT_EQ(ListFolder(prefsDir), (std::vector<std::string>{"PSsecImage", "PSsecImage.lock", "PSsecImageDup16"}));
}

// A publication killed at its second rename: the new copy in place beside the old 8-bit file.
// Whichever file the next open asks for, it settles the pair first.
TEST_F(SecondImageFilesTest, TheNextOpenSettlesAPublicationKilledBetweenItsRenames) {
  for (const bool lost : {false, true}) {
    for (const bool sixteen : {false, true}) {
      SCOPED_TRACE(std::string(lost ? "8-bit temporary lost, " : "") + (sixteen ? "16-bit open" : "8-bit open"));
      Str255 t8, t16;
      Prepare(t8, t16);
      const pid_t pid = fork();
      if (pid == 0) {
        int32_t lock = -1;
        (void)LockImage2Pair(&lock);
        Faults()->failRenameAt = 2;
        Faults()->dieAtFault = true;
        (void)PublishImage2Pair(t8, t16);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_EQ(WEXITSTATUS(status), kFaultDeathStatus);
      ASSERT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), new16);  // torn for now
      ASSERT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), old8);
      ASSERT_TRUE(FileExists(PrefsPath("PSsecImage.journal")));
      if (lost) {
        ASSERT_EQ(std::remove(PrefsPath(Disk(t8).c_str()).c_str()), 0);
      }
      EXPECT_EQ(Opened(sixteen), Body(sixteen ? (lost ? old16 : new16) : (lost ? old8 : new8)));
      EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImage")), lost ? old8 : new8);
      EXPECT_EQ(ReadFileBytes(PrefsPath("PSsecImageDup16")), lost ? old16 : new16);
      EXPECT_EQ(ListFolder(prefsDir), (std::vector<std::string>{"PSsecImage", "PSsecImage.lock", "PSsecImageDup16"}));
    }
  }
}

}  // namespace
