// Fuzz target: a value file of arbitrary bytes read token by token with the value readers, in
// an order the first byte chooses (words, integers, reals, single bytes), until the end of the
// file. Tokens must stay within their 41 characters and the reading must end.
#include <cstdint>
#include <cstdlib>

#include "fuzz_folder.h"
#include "platform/files.h"
#include "text/value_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzWriteFile("values.txt", data + 1, size - 1);
  int16_t vRef = 0;
  int32_t dirID = 0;
  if (FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRef, &dirID))
    std::abort();
  FSSpec spec;
  const unsigned char name[] = "\x0A" "values.txt";
  if (FSMakeFSSpec(vRef, dirID, name, &spec) != noErr) std::abort();
  int16_t ref = 0;
  if (FSpOpenDF(&spec, fsRdPerm, &ref) != noErr) std::abort();
  const uint8_t order = data[0];
  bool eol = false, eof = false;
  // Each call consumes at least one byte (the end of the file reads as flagged), so the reading
  // ends within the file's length plus one call per kind.
  for (size_t calls = 0; !eof && calls <= size + 8; ++calls) {
    switch ((order >> (2 * (calls % 4))) & 3) {
      case 0: {
        unsigned char token[256];
        (void)ReadStr(ref, token, &eol, &eof);
        if (token[0] > kMaxTokenLength) std::abort();
        break;
      }
      case 1: {
        int32_t v = 0;
        (void)ReadNum(ref, &v, &eol, &eof);
        break;
      }
      case 2: {
        float f = 0;
        (void)ReadFloat(ref, &f, &eol, &eof);
        break;
      }
      default: {
        unsigned char ch = 0;
        (void)ReadCH(ref, &ch, &eol, &eof);
        break;
      }
    }
  }
  if (!eof) std::abort();
  FSClose(ref);
  return 0;
}
