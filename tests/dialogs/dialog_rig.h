// Fixture for tests of the dialog model and the toolkit's dialog services: a temporary resource
// folder holding the shipped message dialog (template 16000) and whatever templates a test
// writes, an empty scripted event queue, and a modal observer that records the text of item 2
// of every dialog shown modally (the message dialog's text). Also small helpers for named images
// and for the pixels of a dialog's surface.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagestore/named_image.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/faults.h"
#include "platform/offscreen.h"
#include "platform/resources.h"
#include "support/fixtures.h"

class DialogRig : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    resourceDir = rootDir + "/resources";
    std::filesystem::create_directories(resourceDir);
    for (const char* f : {"DLOG_16000", "DITL_16000"})
      std::filesystem::copy_file(std::string(MASKKIT_SOURCE_DIR) + "/plugins/resources/" + f,
                                 resourceDir + "/" + f);
    PlatformSetResourceFolder(resourceDir.c_str());
    PlatformFlushEvents();
    PlatformSetModalObserver(&DialogRig::Observe, this);
  }
  void TearDown() override {
    PlatformSetModalObserver(nullptr, nullptr);
    PlatformFlushEvents();
    PlatformSetResourceFolder(nullptr);
    TempPrefsTest::TearDown();
  }

  // Writes the two files of dialog template id.
  void WriteTemplate(int id, const std::string& dlog, const std::string& ditl) {
    WriteText("DLOG_" + std::to_string(id), dlog);
    WriteText("DITL_" + std::to_string(id), ditl);
  }
  void WriteText(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFileBytes(resourceDir + "/" + name, std::vector<unsigned char>(text.begin(), text.end())));
  }

  // The text of item 2 of each dialog shown modally, in order; and the dialogs seen.
  static void Observe(DialogPtr dialog, void* context) {
    DialogRig* rig = static_cast<DialogRig*>(context);
    rig->modalDialogs.push_back(dialog);
    std::string text;
    if (CountDITL(dialog) >= 2) {
      DialogItemRef ref = nullptr;
      int16_t type = 0;
      GetDialogItem(dialog, 2, &type, &ref, nullptr);
      Str255 s;
      GetDialogItemText(ref, s);
      text.assign(reinterpret_cast<const char*>(s + 1), s[0]);
    }
    rig->messages.push_back(text);
  }

  std::string resourceDir;
  std::vector<std::string> messages;
  std::vector<DialogPtr> modalDialogs;
};

// A counted string (as bytes) from text.
inline std::vector<unsigned char> Counted(const std::string& t) {
  std::vector<unsigned char> s(256, 0);
  s[0] = static_cast<unsigned char>(t.size() > 255 ? 255 : t.size());
  std::memcpy(s.data() + 1, t.data(), s[0]);
  return s;
}
inline std::string TextOf(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// A named image (not kept) filled with `fill` bytes, or with the given bytes.
inline NamedImage* NewImage(const char* name, int w, int h, int depth, unsigned char fill = 0) {
  NamedImage* image = nullptr;
  EXPECT_EQ(MakeNamedImage(PStr(name).data(), false, int16_t(w), int16_t(h), int16_t(depth), &image), noErr);
  std::vector<unsigned char> row(size_t(w) * depth, fill);
  for (int y = 0; y < h; ++y) PutLine(image, 0, y, w * depth, row.data());
  return image;
}
inline void TossImageNamed(const char* name, NamedImage* image) { TossNamedImage(PStr(name).data(), image); }
// All the bytes of an image, rows top first.
inline std::vector<unsigned char> ImageBytes(NamedImage* image) {
  std::vector<unsigned char> b(size_t(image->width) * image->depth * image->height);
  for (int y = 0; y < image->height; ++y)
    GetLine(image, 0, y, image->width * image->depth, b.data() + size_t(y) * image->width * image->depth);
  return b;
}
inline void SetImageBytes(NamedImage* image, const std::vector<unsigned char>& b) {
  for (int y = 0; y < image->height; ++y)
    PutLine(image, 0, y, image->width * image->depth, b.data() + size_t(y) * image->width * image->depth);
}
inline uint16_t Sample16(const std::vector<unsigned char>& b, size_t index) {
  uint16_t s;
  std::memcpy(&s, b.data() + 2 * index, 2);
  return s;
}

// The 8-bit R, G, B of pixel (h, v) of a dialog's surface.
struct RGB8 {
  int r, g, b;
  bool operator==(const RGB8& o) const { return r == o.r && g == o.g && b == o.b; }
};
inline RGB8 SurfacePixel(DialogPtr d, int h, int v) {
  const RGBColor c = PlatformPixelOf(&GetDialogPort(d)->pixMap, h, v);
  return RGB8{c.red >> 8, c.green >> 8, c.blue >> 8};
}
inline std::ostream& operator<<(std::ostream& os, const RGB8& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
