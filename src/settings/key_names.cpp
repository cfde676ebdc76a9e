// Key-name lookup over the 64-byte records of the key-name table: the plug-in's "TEXT" 9999
// resource (platform/resources.h), or the older rules file "KVLogDef.rul" in the preferences
// folder. One treatment of a matching record serves both; the date and time come from the
// platform's clock and locale forms (platform/date_time.h).
#include "settings/key_names.h"

#include <cstring>

#include "platform/date_time.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/resources.h"
#include "text/strings.h"
#include "text/value_writers.h"

namespace {

const unsigned char kRulesFileName[] = {12, 'K', 'V', 'L', 'o', 'g', 'D', 'e', 'f', '.', 'r', 'u', 'l'};

// The record's key: bytes 0 to 3, first most significant.
OSType RecordKey(const unsigned char* record) {
  return (OSType(record[0]) << 24) | (OSType(record[1]) << 16) | (OSType(record[2]) << 8) |
         OSType(record[3]);
}

// Treats a matching record: the name and units texts, the units code and its rewriting.
int32_t TreatRecord(const unsigned char* found, char* name, char* units, int16_t unitIndex) {
  char record[kKeyRecordSize];
  std::memcpy(record, found, kKeyRecordSize);
  record[kKeyRecordSize - 1] = 0;
  for (char& c : record)
    if (c == '_') c = 0;
  const char* nameText = record + kKeyNameOffset;
  const char* unitsText = record + kKeyUnitsOffset;
  OSType code = CStringToOSType(unitsText);
  if (code == kUnitsOmit) return fnfErr;  // not logged: the outputs stay as they were

  if (name) DuplicateCString(nameText, name, kKeyNameCapacity);
  if (units) DuplicateCString(unitsText, units, kKeyNameCapacity);
  if (units && (code == kUnitsLength || code == kUnitsArea || code == kUnitsVolume ||
                code == kUnitsInverse)) {
    const char* unit = UnitAbbreviation(unitIndex);
    if (!unit) unit = UnitAbbreviation(kDefaultUnitIndex);
    const char* power = code == kUnitsLength ? ")"
                        : code == kUnitsArea ? "^2)"
                        : code == kUnitsVolume ? "^3)"
                                               : "^-1)";
    DuplicateCString("(", units, kKeyNameCapacity);
    ConcatCStrings(units, unit, units, kKeyNameCapacity);
    ConcatCStrings(units, power, units, kKeyNameCapacity);
  }
  if (units && (code == kUnitsBlank || code == kUnitsNone)) units[0] = 0;
  if (name && code == kUnitsStamp) _DateTimeStamp(name);
  return noErr;
}

}  // namespace

void _DateTimeStamp(char* out) {
  int64_t now = 0;
  GetDateTime(&now);
  unsigned char date[256], time[256];
  ShortDateString(now, date);
  TimeString(now, true, time);
  ConvertPStringToCString(date);
  ConvertPStringToCString(time);
  char stamp[kStampCapacity];
  constexpr int32_t kDateCapacity = 64;  // the date and its blank: 63 characters
  ConcatCStrings(reinterpret_cast<char*>(date), " ", stamp, kDateCapacity);
  ConcatCStrings(stamp, reinterpret_cast<char*>(time), stamp, kStampCapacity);
  DuplicateCString(stamp, out, kStampCapacity);
}

int32_t _LookupParamKeyName(OSType key, char* name, char* units, int16_t unitIndex) {
  Handle table = GetResource(kKeyNameResourceType, kKeyNameResourceID);
  if (!table) return fnfErr;
  HLock(table);
  Size records = GetHandleSize(table) / kKeyRecordSize;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*table);
  int32_t result = fnfErr;
  for (Size i = 0; i < records; ++i) {
    const unsigned char* record = bytes + i * kKeyRecordSize;
    if (RecordKey(record) == key) {
      result = TreatRecord(record, name, units, unitIndex);
      break;
    }
  }
  HUnlock(table);
  ReleaseResource(table);
  return result;
}

int32_t _OLDLookupParamKeyName(OSType key, char* name, char* units, int16_t unitIndex) {
  int16_t vRefNum = 0;
  int32_t dirID = 0;
  OSErr err = FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRefNum, &dirID);
  if (err) return err;
  // Opened by folder and name, so a preferences folder of any path length serves.
  FSSpec spec;
  err = FSMakeFSSpec(vRefNum, dirID, kRulesFileName, &spec);
  if (err) return err;
  int16_t ref = 0;
  err = FSpOpenDF(&spec, fsRdPerm, &ref);
  if (err) return err;
  int32_t result = fnfErr;
  unsigned char record[kKeyRecordSize];
  while (true) {
    int32_t count = kKeyRecordSize;
    OSErr readErr = FSRead(ref, &count, record);
    if (count != kKeyRecordSize || (readErr != noErr && readErr != eofErr)) break;
    if (RecordKey(record) == key) {
      result = TreatRecord(record, name, units, unitIndex);
      break;
    }
  }
  FSClose(ref);
  return result;
}
