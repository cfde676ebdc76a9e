// The image entry of a named image: the TIFF file and its PNG copy beside "index.html" and the
// two HTML lines that show them. Relies on the HTML log (html_log.h) for the open index and its
// folder, on the TIFF writer and entry numbers (tiff_entry.h), on the PNG writer (png_entry.h), on
// the files-by-path bridge and on the value writers for every byte of HTML.
#include "log/image_log.h"

#include <cstring>
#include <initializer_list>

#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "files/file_paths.h"
#include "log/html_log.h"
#include "log/png_entry.h"
#include "log/tiff_entry.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "text/strings.h"
#include "text/value_writers.h"

namespace {

// Writes the TIFF file (png: its PNG copy) at path: made with no creator and the type "TIFF"
// ("PNGf"), or, when it exists from an earlier run with the same number, opened and overwritten
// from its start and cut to the new file's length. A file that does not open is skipped.
void WriteImageFile(const char* path, NamedImage* image, unsigned char* rowBuffer, bool png) {
  FSCreatePath(path, 0, png ? FourCC("PNGf") : FourCC("TIFF"));
  int16_t ref = 0;
  if (FSOpenPath(path, &ref) != noErr || ref == 0) return;
  if (png)
    (void)_WriteEmbeddedPNG(ref, image, rowBuffer);  // errors are not reported, as for the TIFF
  else
    _WriteEmbeddedTIFF(ref, image, rowBuffer);
  int64_t end = 0;
  if (GetFPos(ref, &end) == noErr) SetEOF(ref, end);
  FSClose(ref);
}

// The two HTML lines of the entry; write errors are not reported. Browsers show no TIFF: the
// object's fallback content, which they show instead, is the PNG copy inside a link to the TIFF.
void WriteEntryHTML(int16_t ref, int32_t width, int32_t height, const unsigned char* fileName,
                    const unsigned char* pngName, const unsigned char* caption) {
  WriteCString(ref, "<object width=", false, false);
  WriteVal(ref, width, false, false);
  WriteCString(ref, " height=", false, false);
  WriteVal(ref, height, false, false);
  WriteCString(ref, " data=\"", false, false);
  WriteStr(ref, fileName, false, false);
  WriteCString(ref, "\" type=\"image/tiff\"><a href=\"", false, false);
  WriteStr(ref, fileName, false, false);
  WriteCString(ref, "\"><img src=\"", false, false);
  WriteStr(ref, pngName, false, false);
  WriteCString(ref, "\" width=", false, false);
  WriteVal(ref, width, false, false);
  WriteCString(ref, " height=", false, false);
  WriteVal(ref, height, false, false);
  WriteCString(ref, "></a></object><br>", false, true);

  unsigned char escaped[256];
  _FixHTMLPString(caption, escaped);
  WriteCString(ref, "<i>", false, false);
  WriteStr(ref, escaped, false, false);
  WriteCString(ref, "</i><br>", false, true);
}

}  // namespace

void LogFREFimage(ImageInfo* info, NamedImage* image, const unsigned char* caption) {
  if (_OpenAndAppendIndexHTML(info) != noErr || !image) return;
  ImageData g;
  GetImageData(image, &g);
  if (!_IsLoggableImageDepth(g.depth) || g.width < 0 || g.height < 0) return;

  unsigned char* rowBuffer =
      reinterpret_cast<unsigned char*>(NewPtrClear(12 * Size(g.width) + 1));
  if (!rowBuffer) return;
  const char* logPath = GetCStrPref(info, kLogPathPref);
  char* path = nullptr;
  if (logPath && logPath[0]) path = AllocateCString(kLongCStringSize);
  if (path) {
    _HTMLLogPaths(logPath, path, nullptr);
    Str255 fileName, pngName;
    const int32_t number = _NextImageEntryNumber(info);
    _ImageEntryFileName(number, fileName);
    _ImageEntryPNGName(number, pngName);
    const size_t folderLength = std::strlen(path);
    for (const unsigned char* entryName : {&fileName[0], &pngName[0]}) {
      char name[256];
      std::memcpy(name, entryName + 1, entryName[0]);
      name[entryName[0]] = 0;
      path[folderLength] = 0;
      ConcatCStrings(path, name, path, kLongCStringSize);
      WriteImageFile(path, image, rowBuffer, entryName == pngName);
    }
    WriteEntryHTML(HTMLlogfref, g.width, g.height, fileName, pngName, caption);
  }
  DisposeCString(path);
  DisposePtr(reinterpret_cast<Ptr>(rowBuffer));
}
