// The image entry of a dialog item: the dialog window's pixels inside the item's rectangle are
// copied into an off-screen 32-bit buffer, moved into the scratch named image "HTMLfref" (with
// a black frame when asked) and logged as any named image. Relies on the HTML log, the dialog
// utilities (GetDRect), the platform's off-screen drawing and the image store.
#include <cstring>

#include "dialogs/dialog_utils.h"
#include "imagestore/named_image.h"
#include "log/html_log.h"
#include "log/image_log.h"
#include "platform/memory.h"
#include "platform/offscreen.h"

const unsigned char kDialogItemImageName[] = "\010HTMLfref";

OSErr LogDITLitem(DialogRecord* dialog, ImageInfo* info, int16_t item, const unsigned char* caption,
                  uint8_t border) {
  OSErr err = _OpenAndAppendIndexHTML(info);
  if (err) return err;
  Rect box;
  GetDRect(dialog, item, &box);
  const int16_t w = int16_t(box.right - box.left), h = int16_t(box.bottom - box.top);
  const Rect local = {0, 0, h, w};

  GWorldPtr world = nullptr;
  err = NewGWorld(&world, 32, &local, useTempMem);
  if (err) return err;
  PixMapHandle pm = GetGWorldPixMap(world);
  LockPixels(pm);
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(world, nullptr);
  const RGBColor grey = {32768, 32768, 32768};
  RGBBackColor(&grey);
  EraseRect(&local);
  BackColor(whiteColor);
  ForeColor(blackColor);
  if (CGrafPtr window = GetDialogPort(dialog))
    CopyBits(&window->pixMap, pm, &box, &local, srcCopy, nullptr);
  SetGWorld(savedPort, savedDevice);

  const int16_t frame = border ? 1 : 0;
  const int16_t iw = int16_t(w + 2 * frame), ih = int16_t(h + 2 * frame);
  NamedImage* image = nullptr;
  err = MakeNamedImage(kDialogItemImageName, false, iw, ih, 3, &image);
  if (err) {
    if (image) TossNamedImage(kDialogItemImageName, image);
    DisposeGWorld(world);
    return err;
  }
  unsigned char* row = reinterpret_cast<unsigned char*>(NewPtrClear(Size(iw) * 3));
  if (row) {
    if (border)
      for (int16_t y = 0; y < ih; ++y) PutLine(image, 0, y, iw * 3, row);  // black
    const unsigned char* base = reinterpret_cast<const unsigned char*>(GetPixBaseAddr(pm));
    const int32_t rowBytes = pm->rowBytes & kRowBytesMask;
    for (int16_t y = 0; y < h; ++y) {
      const unsigned char* px = base + int64_t(y) * rowBytes;
      for (int16_t x = 0; x < w; ++x) std::memcpy(row + 3 * x, px + 4 * x + 1, 3);
      PutLine(image, frame * 3, y + frame, w * 3, row);
    }
  }
  LogFREFimage(info, image, caption);
  DisposePtr(reinterpret_cast<Ptr>(row));
  DisposeGWorld(world);
  return TossImage(image);
}
