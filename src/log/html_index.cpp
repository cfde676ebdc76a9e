// The HTML log's file: where it goes, making it with its header, reopening it before its closing
// lines, and closing it. It relies on the text log's path in string preference 2 (GetCStrPref),
// the files-by-path bridge for opening and creating, and the value writers for every byte.
#include <cstring>

#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "files/file_paths.h"
#include "log/html_log.h"
#include "platform/files.h"
#include "text/strings.h"
#include "text/value_writers.h"

int16_t HTMLlogfref = 0;

namespace {

constexpr const char* kDocType =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
    "\"http://www.w3.org/TR/html4/loose.dtd\">";
constexpr const char* kHeaderLines[] = {
    kDocType,
    "<html>",
    "<head>",
    "</head>",
    "<body>",
};
constexpr const char* kClosingLines[] = {"<hr>", "</body>", "</html>"};
static_assert(sizeof("</body>") - 1 + 1 + sizeof("</html>") - 1 + 1 == kHTMLReopenBack,
              "reopening steps back over exactly the last two closing lines");

// Creates the HTML folder (its path ends with ":"). A folder that exists already is ready.
OSErr MakeHTMLFolder(char* folderPath) {
  size_t n = std::strlen(folderPath);
  if (n > 0 && folderPath[n - 1] == ':') folderPath[n - 1] = 0;  // the folder itself
  FSSpec spec;
  OSErr err = CStringToFSSpec(folderPath, &spec);
  if (n > 0) folderPath[n - 1] = ':';
  if (err == noErr) return noErr;  // the name exists: the file's create or open says the rest
  if (err != fnfErr) return err;
  int32_t dirID = 0;
  err = FSpDirCreate(&spec, &dirID);
  return err == dupFNErr ? noErr : err;
}

}  // namespace

void _HTMLLogPaths(const char* logPath, char* folderPath, char* filePath) {
  char folder[kLongCStringSize];
  DuplicateCString(logPath, folder, kLongCStringSize);
  const char* dot = std::strrchr(folder, '.');
  const char* colon = std::strrchr(folder, ':');
  if (dot && dot != folder && (!colon || dot > colon)) {
    folder[dot - folder] = 0;
    ConcatCStrings(folder, ":", folder, kLongCStringSize);
  } else {
    ConcatCStrings(folder, "+HTML:", folder, kLongCStringSize);
  }
  if (filePath) ConcatCStrings(folder, "index.html", filePath, kLongCStringSize);
  if (folderPath) DuplicateCString(folder, folderPath, kLongCStringSize);
}

OSErr _OpenAndAppendIndexHTML(ImageInfo* info) {
  if (HTMLlogfref != 0) return noErr;
  const char* logPath = GetCStrPref(info, kLogPathPref);
  // An empty path is none: "+HTML" alone would name a folder in the default folder.
  if (!logPath || !logPath[0]) return fnfErr;
  char* folderPath = AllocateCString(kLongCStringSize);
  char* filePath = AllocateCString(kLongCStringSize);
  OSErr err = memFullErr;
  if (folderPath && filePath) {
    _HTMLLogPaths(logPath, folderPath, filePath);
    int16_t ref = 0;
    err = FSOpenPath(filePath, &ref);
    if (err == noErr) {
      SetFPos(ref, fsFromLEOF, -kHTMLReopenBack);
      HTMLlogfref = ref;
    } else {
      err = MakeHTMLFolder(folderPath);
      if (err == noErr) {
        // A file that exists but did not open is not made anew: its entries stay as they are.
        err = FSCreatePath(filePath, 0, FourCC("TEXT"));
        if (err == noErr) err = FSOpenPath(filePath, &ref);
        if (err == noErr) {
          for (const char* line : kHeaderLines) WriteCString(ref, line, false, true);
          HTMLlogfref = ref;
        }
      }
    }
  }
  DisposeCString(folderPath);
  DisposeCString(filePath);
  return err;
}

void _CloseIndexHTML() {
  if (HTMLlogfref == 0) return;
  for (const char* line : kClosingLines) WriteCString(HTMLlogfref, line, false, true);
  FSClose(HTMLlogfref);
  HTMLlogfref = 0;
}

int16_t _FetchHTMLlogfref() { return HTMLlogfref; }
