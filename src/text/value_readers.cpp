// Value readers over the platform's FSRead, one byte per read so that the file's mark is always
// just past the byte that ended the last token. Parsing is left to the lenient parsers of
// number_parsing; only ReadNum checks its token's characters first.
#include "text/value_readers.h"

#include "platform/files.h"
#include "text/number_parsing.h"

OSErr ReadCH(int16_t fileRef, unsigned char* ch, bool* endOfLine, bool* endOfFile) {
  unsigned char c = 0;
  int32_t count = 1;
  FSRead(fileRef, &count, &c);  // any failure delivers no byte: the end of the file
  bool end = count < 1;
  if (end) c = kEndOfFileChar;
  if (ch) *ch = c;
  if (endOfLine) *endOfLine = end || c == 13;
  if (endOfFile) *endOfFile = end;
  return noErr;
}

OSErr ReadStr(int16_t fileRef, unsigned char* token, bool* endOfLine, bool* endOfFile) {
  int n = 0;
  bool eol = false, eof = false;
  while (true) {
    unsigned char c;
    ReadCH(fileRef, &c, &eol, &eof);
    if (eof) break;
    if (c == 10 || c == 12 || c == 0) continue;
    if (c == ' ' && n == 0) continue;
    if (c == 13 || c == '\t' || c == ',' || c == ' ') break;
    if (token) token[1 + n] = c;
    eol = false;
    if (++n == kMaxTokenLength) break;
  }
  if (token) token[0] = static_cast<unsigned char>(n);
  if (endOfLine) *endOfLine = eol;
  if (endOfFile) *endOfFile = eof;
  return noErr;
}

OSErr ReadNum(int16_t fileRef, int32_t* value, bool* endOfLine, bool* endOfFile) {
  unsigned char token[256];
  ReadStr(fileRef, token, endOfLine, endOfFile);
  if (!StrIsNum(token)) {
    if (value) *value = 0;
    return -1;
  }
  myStringToNum(token, value);
  return noErr;
}

OSErr ReadFloat(int16_t fileRef, float* value, bool* endOfLine, bool* endOfFile) {
  unsigned char token[256];
  ReadStr(fileRef, token, endOfLine, endOfFile);
  float v = token[0] == 0 ? 0.0f : myStringToFloat(token, nullptr);
  if (value) *value = v;
  return noErr;
}
