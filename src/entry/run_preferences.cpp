// Run preferences ("VELKpref" in the preferences folder) and the run's logs of output settings.
// It relies on the platform's files by specification for the preference file, the files-by-path
// bridge and the value writers for the text log, the key-name table for names and units, and the
// HTML log's entries for the HTML side.
#include "entry/run_preferences.h"

#include <bit>
#include <cstring>

#include "entry/image_info.h"
#include "files/file_paths.h"
#include "log/html_log.h"
#include "platform/files.h"
#include "settings/key_names.h"
#include "settings/settings_block.h"
#include "text/strings.h"
#include "text/value_writers.h"

namespace {

const unsigned char kPrefFileName[] = {8, 'V', 'E', 'L', 'K', 'p', 'r', 'e', 'f'};
static_assert(sizeof kPrefFileName == sizeof kPreferenceFileName, "the counted name is VELKpref");
static_assert(kLogPathPref == kPrefLogPathString, "the logs read the text log's path where hosts write it");
constexpr const char* kNotSaved = "<not_saved>";

bool SlotOk(const ImageInfo* info, int32_t index) {
  return info && index >= 0 && index < kStringPrefCount;
}

void EmptySlot(ImageInfo* info, int32_t index) {
  DisposeCString(info->stringPrefs[index]);
  info->stringPrefs[index] = nullptr;
}

// The preference file's specification in the preferences folder; false when there is none.
bool PrefFileSpec(FSSpec* spec) {
  int16_t vRefNum = 0;
  int32_t dirID = 0;
  if (FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRefNum, &dirID))
    return false;
  OSErr err = FSMakeFSSpec(vRefNum, dirID, kPrefFileName, spec);
  return err == noErr || err == fnfErr;
}

// Reads count bytes at offset into buffer; true only when all of them arrived.
bool ReadWhole(int16_t ref, int64_t offset, void* buffer, int32_t count) {
  if (SetFPos(ref, fsFromStart, offset) != noErr) return false;
  int32_t got = count;
  OSErr err = FSRead(ref, &got, buffer);
  return got == count && (err == noErr || err == eofErr);
}

// Writes count bytes at the mark.
OSErr WriteAll(int16_t ref, const void* buffer, int32_t count) {
  int32_t n = count;
  return FSWrite(ref, &n, buffer);
}

// The bytes of the preference file as the last load found it, when it was exactly one file of
// the layout: a save that would write the same bytes leaves the file alone (no temporary file,
// no rename), which is most runs. One run at a time per plug-in (the host's rule), so one copy.
uint8_t gLoadedBytes[kPrefFileSize];
bool gLoadedWhole = false;
// The version of the file those bytes are, while it is one whose later change would show
// (FileIdentity): a load that finds the same version takes the bytes again without reading.
FileIdentity gLoadedIdentity{};
bool gLoadedKnown = false;

// Fills the block and the string slots from the bytes of a whole file; whether every string
// could be kept.
int16_t TakeApart(ImageInfo* info, const uint8_t* bytes) {
  int16_t loaded = kPrefsLoaded;
  std::memcpy(info->prefBlock, bytes, kPrefHeadSize);
  for (int32_t i = 0; i < kStringPrefCount; ++i) {
    char record[kPrefRecordSize];
    std::memcpy(record, bytes + PrefRecordAt(i), kPrefRecordSize);
    const size_t length = PrefStringLength(record, kPrefRecordSize);
    if (length > 0) {
      record[length] = 0;  // a record without a terminator keeps 513 characters
      SetCStrPref(info, i, record);
      if (!info->stringPrefs[i]) loaded = kPrefsLoadedInPart;  // no memory for the copy
    }
  }
  std::memcpy(info->prefBlock + kPrefHeadSize, bytes + kPrefTailOffset, kPrefTailSize);
  return loaded;
}

// The file's bytes as a save writes them: the head of the block, the string records, the tail.
void PreferenceFileBytes(const ImageInfo* info, uint8_t* bytes) {
  std::memcpy(bytes, info->prefBlock, kPrefHeadSize);
  for (int32_t i = 0; i < kStringPrefCount; ++i) {
    const char* text = info->stringPrefs[i];
    PutPrefString(text, text ? std::strlen(text) : 0, reinterpret_cast<char*>(bytes + PrefRecordAt(i)));
  }
  std::memcpy(bytes + kPrefTailOffset, info->prefBlock + kPrefHeadSize, kPrefTailSize);
}

// Little-endian single-precision floats of the block.
float BlockFloat(const ImageInfo* info, int offset) { return PrefBlockFloat(info->prefBlock, offset); }

void SetBlockFloat(ImageInfo* info, int offset, float value) { SetPrefBlockFloat(info->prefBlock, offset, value); }

// The document's path: from its file specification, else the colon path of the POSIX path the
// host gave (its name alone when that has no colon path), else the name the host gave, else
// "<not_saved>".
void DocumentPath(const FSSpec* document, const DocumentDescription* description, char* out) {
  out[0] = 0;
  if (document) FSSpecToCString(document, out, kLongCStringSize);
  if (!out[0] && description && description->filePath && description->filePath[0] &&
      PlatformColonPathOfPosixPath(description->filePath, out, kLongCStringSize) != noErr)
    out[0] = 0;
  if (!out[0] && description && description->fileName)
    DuplicateCString(description->fileName, out, kLongCStringSize);
  if (!out[0]) DuplicateCString(kNotSaved, out, kLongCStringSize);
}

// The host's document description of the run, or null.
const DocumentDescription* Description(const ImageInfo* info) {
  return info && info->filterRecord ? info->filterRecord->documentInfo : nullptr;
}

// Opens the text log for appending, making it when it does not exist; 0 when it cannot be had
// (*err then says why).
int16_t OpenTextLog(const char* path, OSErr* openErr) {
  int16_t ref = 0;
  int32_t lines = 0;
  OSErr err = FSOpenAndAppendPath(path, &ref, &lines);
  if (err == fnfErr) {
    if (FSCreatePath(path, kTextLogCreator, kTextLogType) != noErr) {
      FSDeletePath(path);
      FSCreatePath(path, kTextLogCreator, kTextLogType);
    }
    err = FSOpenAndAppendPath(path, &ref, &lines);
  }
  *openErr = err == noErr && ref == 0 ? ioErr : err;
  return err == noErr ? ref : 0;
}

// A counted string of a zero-terminated text (cut to 255 characters).
void ToPString(const char* text, unsigned char* out) {
  DuplicateCString(text, reinterpret_cast<char*>(out), kMaxPStringLength + 1);
  ConvertCStringToPString(reinterpret_cast<char*>(out));
}

// Appends a zero-terminated text to a counted string.
void AppendC(unsigned char* s, const char* text) {
  unsigned char piece[256];
  ToPString(text, piece);
  ConcatPStrings(s, piece, s);
}

// The HTML line of a text output: the escaped name, CR, "<br>", CR.
void WriteHTMLNameLine(ImageInfo* info, const unsigned char* name) {
  if (_OpenAndAppendIndexHTML(info) != noErr) return;
  unsigned char escaped[256];
  _FixHTMLPString(name, escaped);
  if (WriteStr(HTMLlogfref, escaped, false, true) == noErr)
    WriteCString(HTMLlogfref, "<br>", false, true);
}

}  // namespace

// ---- string preferences -------------------------------------------------------------------

char* GetCStrPref(ImageInfo* info, int32_t index) {
  if (!SlotOk(info, index)) return nullptr;
  return info->stringPrefs[index];
}

void SetCStrPref(ImageInfo* info, int32_t index, const char* text) {
  if (!SlotOk(info, index)) return;
  EmptySlot(info, index);
  if (!text) return;
  char* copy = AllocateCString(kStringPrefSize);
  if (!copy) return;
  DuplicateCString(text, copy, kStringPrefSize);
  info->stringPrefs[index] = copy;
}

void SetPStrPref(ImageInfo* info, int32_t index, const unsigned char* text) {
  if (!SlotOk(info, index)) return;
  if (!text) {
    SetCStrPref(info, index, nullptr);
    return;
  }
  char copy[256];
  std::memcpy(copy, text + 1, text[0]);
  copy[text[0]] = 0;
  SetCStrPref(info, index, copy);
}

// ---- the preference file ------------------------------------------------------------------

int16_t _LoadRunPreferences(ImageInfo* info) {
  gLoadedWhole = false;
  std::memset(info->prefBlock, 0, sizeof info->prefBlock);
  for (int32_t i = 0; i < kStringPrefCount; ++i) EmptySlot(info, i);
  FSSpec spec;
  int16_t ref = 0;
  // Read only: the file is replaced whole when it is saved, so nothing is written through this
  // reference (a file that cannot be written is still read).
  if (!PrefFileSpec(&spec)) return kPrefsNotLoaded;
  if (gLoadedKnown) {
    // The version loaded last, still there: its bytes as they were read (which its file, not
    // changed since, still holds), without opening it.
    FileIdentity now{};
    if (FSpFileIdentity(&spec, &now) == noErr && SameSettledFile(now, gLoadedIdentity)) {
      gLoadedWhole = true;
      return TakeApart(info, gLoadedBytes);
    }
    gLoadedKnown = false;
  }
  const OSErr openErr = FSpOpenDF(&spec, fsRdPerm, &ref);
  if (openErr == fnfErr) return kPrefsNotLoaded;
  if (openErr != noErr) return kPrefsUnreadable;  // there, but not to be replaced unread

  // The version about to be read: what a later load compares with.
  FileIdentity read{};
  const bool identified = PlatformFileIdentityOfRef(ref, &read) == noErr && read.settled;
  int64_t length = -1;
  gLoadedWhole = GetEOF(ref, &length) == noErr && length == kPrefFileSize &&
                 ReadWhole(ref, 0, gLoadedBytes, kPrefFileSize);
  if (gLoadedWhole) {
    FSClose(ref);
    gLoadedKnown = identified;
    gLoadedIdentity = read;
    return TakeApart(info, gLoadedBytes);
  }
  int16_t loaded = kPrefsLoaded;
  uint8_t head[kPrefHeadSize];
  if (ReadWhole(ref, 0, head, kPrefHeadSize)) {
    std::memcpy(info->prefBlock, head, kPrefHeadSize);
    for (int32_t i = 0; i < kStringPrefCount; ++i) {
      char record[kPrefRecordSize];
      size_t length = 0;
      if (ReadWhole(ref, PrefRecordAt(i), record, kPrefRecordSize) &&
          (length = PrefStringLength(record, kPrefRecordSize)) > 0) {
        record[length] = 0;  // a record without a terminator keeps 513 characters
        SetCStrPref(info, i, record);
        if (!info->stringPrefs[i]) loaded = kPrefsLoadedInPart;  // no memory for the copy
      }
    }
    uint8_t tail[kPrefTailSize];
    if (ReadWhole(ref, kPrefTailOffset, tail, kPrefTailSize))
      std::memcpy(info->prefBlock + kPrefHeadSize, tail, kPrefTailSize);
  }
  FSClose(ref);
  return loaded;
}

void _ApplyUnitDefaults(ImageInfo* info) {
  if (BlockFloat(info, kUnitIndexOffset) != 0.0f) return;
  SetBlockFloat(info, kPixelSizeOffset, std::bit_cast<float>(kDefaultPixelSizeBits));
  SetBlockFloat(info, kUnitIndexOffset, 6.0f);
}

OSErr _SaveRunPreferences(ImageInfo* info, int16_t loaded) {
  FSSpec spec, temporary;
  // A file that could not be read, or whose strings could not all be kept in memory, is left as
  // it is: saving what was kept would lose the rest.
  OSErr err = loaded == kPrefsLoadedInPart ? memFullErr
              : loaded == kPrefsUnreadable ? ioErr
              : PrefFileSpec(&spec)        ? noErr
                                           : dirNFErr;
  int16_t ref = 0;
  if (err == noErr && loaded == kPrefsLoaded && gLoadedWhole) {
    // Nothing would change on disk: the file stays as it is.
    static uint8_t bytes[kPrefFileSize];
    PreferenceFileBytes(info, bytes);
    if (std::memcmp(bytes, gLoadedBytes, sizeof bytes) == 0) {
      for (int32_t i = 0; i < kStringPrefCount; ++i) EmptySlot(info, i);
      return noErr;
    }
  }
  gLoadedWhole = false;
  gLoadedKnown = false;  // the file is replaced (or left unread-as-known after a failure)
  if (err == noErr) {
    Str255 name;
    MakeTemporaryName(kPrefFileName, name);
    err = FSMakeFSSpec(spec.vRefNum, spec.parID, name, &temporary);
    if (err == fnfErr) err = noErr;
    constexpr int16_t kSystemScript = -1;
    if (err == noErr) err = FSpCreate(&temporary, kPrefFileCreator, kPrefFileType, kSystemScript);
    if (err == noErr && (err = FSpOpenDF(&temporary, fsRdWrPerm, &ref)) != noErr) {
      ref = 0;
      FSpDelete(&temporary);
    }
  }
  if (ref != 0) {
    err = WriteAll(ref, info->prefBlock, kPrefHeadSize);
    for (int32_t i = 0; i < kStringPrefCount; ++i) {
      char record[kPrefRecordSize];
      const char* text = info->stringPrefs[i];
      PutPrefString(text, text ? std::strlen(text) : 0, record);
      if (err == noErr) err = WriteAll(ref, record, kPrefRecordSize);
      EmptySlot(info, i);
    }
    if (err == noErr) err = WriteAll(ref, info->prefBlock + kPrefHeadSize, kPrefTailSize);
    const OSErr closeErr = FSClose(ref);
    if (err == noErr) err = closeErr;
    if (err == noErr) err = FSpRenameReplacing(&temporary, kPrefFileName);
    if (err != noErr) FSpDelete(&temporary);  // the old file stays as it was
  }
  // The slots belong to this call: a save that could not be made still releases them.
  for (int32_t i = 0; i < kStringPrefCount; ++i) EmptySlot(info, i);
  return err;
}

int16_t RunUnitIndex(const ImageInfo* info) {
  float unit = BlockFloat(info, kUnitIndexOffset);
  if (BlockFloat(info, kPixelSizeOffset) == 0.0f) return kDefaultUnitIndex;
  // Also false for NaN, so the conversion below only sees 1 <= unit < 11.
  if (!(unit >= 1.0f && unit < float(kUnitCount))) return kDefaultUnitIndex;
  return int16_t(unit);
}

// ---- the run's logs ------------------------------------------------------------------------

OSErr _WriteRunTextLog(ImageInfo* info, SPBlock* block, const FSSpec* document) {
  const char* path = GetCStrPref(info, kLogPathPref);
  if (!path || !path[0] || !block || CountSPOutputs(block) < 1) return noErr;
  OSErr err = noErr;
  int16_t ref = OpenTextLog(path, &err);
  if (ref == 0) return err;
  // The first failing write is kept (a full disk fails every one after it).
  auto keep = [&err](OSErr e) {
    if (err == noErr) err = e;
  };
  int16_t unitIndex = RunUnitIndex(info);
  int32_t outputs = CountSPOutputs(block);
  for (int32_t j = 0; j < outputs; ++j) {
    const SPSetting* s = SPOutputEntry(block, j);
    char name[kStampCapacity];
    char units[kKeyNameCapacity];
    name[0] = units[0] = 0;
    if (_LookupParamKeyName(s->key, name, units, unitIndex) != noErr) continue;
    if (s->key == kStampKey) {
      char doc[kLongCStringSize];
      DocumentPath(document, Description(info), doc);
      keep(WriteCString(ref, doc, true, false));
      keep(WriteCString(ref, name, false, true));
      continue;
    }
    if (name[0]) keep(WriteCString(ref, name, true, false));
    if (s->type == kSPTypeBoolean) {
      keep(WriteCString(ref, GetSPOutputSettingBoolean(block, j) ? "TRUE" : "FALSE", true, false));
    } else if (s->type == kSPTypeString) {
      const char* text = GetSPOutputSettingCString(block, j);
      keep(WriteCString(ref, text ? text : "NULL", true, false));
    } else if (s->type == kSPTypeFloat) {
      keep(WriteReal(ref, GetSPOutputSettingFloat(block, j), true, false));
    } else {
      keep(WriteVal(ref, GetSPOutputSettingLong(block, j), true, false));
    }
    if (units[0]) keep(WriteCString(ref, units, true, false));
  }
  keep(FSClose(ref));
  return err;
}

void _ReportRunLogResult(ImageInfo* info, OSErr err) {
  if (err == noErr || !info || !info->filterRecord) return;
  if (info->filterRecord->logResult == noErr) info->filterRecord->logResult = err;
}

void _WriteRunHTMLLog(ImageInfo* info, SPBlock* block, const FSSpec* document) {
  if (GetCStrPref(info, kLogPathPref) && block) {
    int16_t unitIndex = RunUnitIndex(info);
    int32_t outputs = CountSPOutputs(block);
    for (int32_t j = 0; j < outputs; ++j) {
      const SPSetting* s = SPOutputEntry(block, j);
      char nameText[kStampCapacity];
      char unitsText[kKeyNameCapacity];
      nameText[0] = unitsText[0] = 0;
      if (_LookupParamKeyName(s->key, nameText, unitsText, unitIndex) != noErr) continue;
      unsigned char name[256], units[256];
      ToPString(nameText, name);
      ToPString(unitsText, units);
      AppendC(name, " ");
      if (s->key == kStampKey) {
        char doc[kLongCStringSize];
        DocumentPath(document, Description(info), doc);
        LogCString(info, doc);
        WriteHTMLNameLine(info, name);
      } else if (s->type == kSPTypeBoolean) {
        AppendC(name, GetSPOutputSettingBoolean(block, j) ? " TRUE" : " FALSE");
        WriteHTMLNameLine(info, name);
      } else if (s->type == kSPTypeString) {
        const char* text = GetSPOutputSettingCString(block, j);
        if (text) {
          AppendC(name, " ");
          AppendC(name, text);
        } else {
          AppendC(name, " NULL");
        }
        WriteHTMLNameLine(info, name);
      } else if (s->type == kSPTypeFloat) {
        LogLabelReal(info, name, GetSPOutputSettingFloat(block, j), units);
      } else {
        LogLabelVal(info, name, GetSPOutputSettingLong(block, j), units);
      }
    }
  }
  _CloseIndexHTML();
}
