// Parameter key names: the readable name and units text that label a setting's value in the
// results logs, looked up by its four-character key in the key-name table. The table also says
// whether a key is logged at all ("omit"), whether its units follow the image's calibration unit
// ("cur1" length, "cur2" area, "cur3" volume, "cur-" inverse length) and whether the key stands
// for the date-and-time stamp ("crlf").
//
// Table format: 64-byte records (a trailing part shorter than 64 bytes is ignored):
//   bytes 0-3   the key, compared as a four-character code
//   byte  4     separator, ignored
//   bytes 5-47  the name, padded with "_"
//   bytes 48-62 the units text or code, padded with "_"
//   byte  63    ignored (a line end in the shipped file)
// Every "_" ends the text it stands in, so names and units cannot hold "_"; a name without any
// "_" runs on into the units field, up to byte 62. Text is Mac OS Roman.
//
// The table is the plug-in's resource "TEXT" 9999 (platform/resources.h); the older variant
// reads the same records from the rules file "KVLogDef.rul" in the preferences folder.
#pragma once
#include <cstdint>

#include "platform/types.h"

constexpr OSType kKeyNameResourceType = FourCC("TEXT");
constexpr int16_t kKeyNameResourceID = 9999;
constexpr int kKeyRecordSize = 64;
constexpr int kKeyNameOffset = 5;
constexpr int kKeyUnitsOffset = 48;
constexpr int16_t kDefaultUnitIndex = 6;   // the inch: images without calibration
constexpr int kKeyNameCapacity = 64;       // least size of the name and units buffers
constexpr int kStampCapacity = 514;        // name buffer for a "crlf" record

// Units codes: the first four characters of the units field.
constexpr OSType kUnitsLength = FourCC("cur1");
constexpr OSType kUnitsArea = FourCC("cur2");
constexpr OSType kUnitsVolume = FourCC("cur3");
constexpr OSType kUnitsInverse = FourCC("cur-");
constexpr OSType kUnitsOmit = FourCC("omit");
constexpr OSType kUnitsBlank = FourCC("blan");
constexpr OSType kUnitsNone = FourCC("none");
constexpr OSType kUnitsStamp = FourCC("crlf");
constexpr OSType kStampKey = FourCC("crlf");  // the setting key of the run's date stamp

// Looks key up in the plug-in's table. 0 when it is found and logged: name and units (either
// may be null) receive zero-terminated texts, the units rewritten for the calibration unit
// unitIndex (0 px, 1 micro-metre, 2 mm, 3 cm, 4 "m ", 5 km, 6 in, 7 ft, 8 mi, 9 th, 10 nm; any
// other index is taken as 6), emptied for "blan" and "none"; for "crlf" the name is the current
// date and time (the short date, a blank, the time with seconds; name must hold 514 bytes).
// -43 when the table is missing, the key is not in it or its units code is "omit"; the outputs
// are then untouched.
int32_t _LookupParamKeyName(OSType key, char* name, char* units, int16_t unitIndex);
// The same over "KVLogDef.rul" in the preferences folder: the file system's code when the file
// cannot be opened, -43 when it ends before the key or the key is "omit", else 0.
int32_t _OLDLookupParamKeyName(OSType key, char* name, char* units, int16_t unitIndex);

// The date-and-time stamp of a "crlf" record into out (514 bytes): the locale's short date and
// a blank (cut to 63 characters together), then the time with seconds; 513 characters at most.
void _DateTimeStamp(char* out);
