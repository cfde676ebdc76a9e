// The host stand-in's scripting: descriptors, the read and write suites over them, and the
// record a host run keeps of what a plug-in recorded, so that one run's descriptor can be played
// back into a later run.
//
// A descriptor is a host handle of our own format: the code "MKds", then entries, each a key, a
// type and a payload size followed by the payload (codes and sizes are native 32-bit words):
//   "long"  4 bytes, a signed 32-bit integer        "doub"  8 bytes, a double
//   "bool"  1 byte, 0 or 1                          "TEXT"  the bytes of the text handle put
//   "enum"  8 bytes, the enumeration type and the value (two four-character codes)
// The reader yields the entries in the order they were written; a get procedure answers for the
// entry last yielded and fails (-1715, the wrong-type code) when that entry's type is not the
// one asked for, leaving the caller's value alone. A descriptor that is not of this format, or
// an entry that runs past the handle, ends the reading there.
//
// The suites' open procedures carry no context, so the scripting record of the run under way is
// held process-wide between HostScriptingBeginRun and HostScriptingEndRun (one run at a time, as
// a host does). Relies on the filter interface and the platform's handles.
#pragma once
#include <cstdint>

#include "host/filter_record.h"
#include "platform/types.h"

constexpr OSType kHostDescriptorMagic = FourCC("MKds");
constexpr DescriptorTypeID kHostTypeInteger = FourCC("long");
constexpr DescriptorTypeID kHostTypeFloat = FourCC("doub");
constexpr DescriptorTypeID kHostTypeBoolean = FourCC("bool");
constexpr DescriptorTypeID kHostTypeText = FourCC("TEXT");
constexpr DescriptorTypeID kHostTypeEnumerated = FourCC("enum");
constexpr OSErr kHostWrongTypeErr = -1715;   // a get procedure asked for another type

// playInfo a host hands a run: show the dialog, or play the recorded values without it.
constexpr int16_t kHostPlayDialog = plugInDialogDisplay;
constexpr int16_t kHostPlaySilent = 0;
// recordInfo before the plug-in says otherwise: the dialog is needed on playback.
constexpr int16_t kHostRecordDialogRequired = 1;

constexpr int32_t kHostMaxReadKeys = 64;     // keys of a reader's key list that are kept

// ---- descriptors --------------------------------------------------------------------------
// One entry of a descriptor, as the host reads it back.
struct HostDescriptorItem {
  DescriptorKeyID key;
  DescriptorTypeID type;
  int32_t integer;            // "long"
  double real;                // "doub"
  uint8_t boolean;            // "bool"
  DescriptorEnumTypeID enumType;  // "enum": the enumeration's type
  DescriptorEnumID enumValue;     // "enum": the value
  const uint8_t* text;        // "TEXT": the bytes in the descriptor (borrowed), and their count
  int32_t textSize;
};

// A new empty descriptor, or null when memory fails.
Handle HostNewDescriptor();
// Append one entry to a descriptor (0, or -108 when it cannot grow; -50 for a null handle).
OSErr HostDescriptorAddInteger(Handle d, DescriptorKeyID key, int32_t value);
OSErr HostDescriptorAddFloat(Handle d, DescriptorKeyID key, double value);
OSErr HostDescriptorAddBoolean(Handle d, DescriptorKeyID key, uint8_t value);
OSErr HostDescriptorAddText(Handle d, DescriptorKeyID key, const void* bytes, int32_t size);
OSErr HostDescriptorAddEnumerated(Handle d, DescriptorKeyID key, DescriptorEnumTypeID type,
                                  DescriptorEnumID value);
// Entries of a well-formed descriptor (those before the first malformed one); 0 for null.
int32_t HostDescriptorCount(Handle d);
// Entry `index`; false when there is none.
bool HostDescriptorEntry(Handle d, int32_t index, HostDescriptorItem* item);
// The first entry with `key`; false when there is none.
bool HostDescriptorFind(Handle d, DescriptorKeyID key, HostDescriptorItem* item);

// ---- the suites ---------------------------------------------------------------------------------
// The host's read and write procedures over descriptors of the format above.
ReadDescriptorProcs HostReadDescriptorProcs();
WriteDescriptorProcs HostWriteDescriptorProcs();

// ---- a host's scripting across runs --------------------------------------------------------------
struct HostScripting {
  // Set before a run:
  Handle playback;            // descriptor handed to the next run (the run takes it), or null
  int16_t playInfo;           // kHostPlayDialog or kHostPlaySilent (any value can be tried)
  uint8_t offerRead;          // offer the read suite (else its pointer is null)
  uint8_t offerWrite;         // offer the write suite
  uint8_t refuseReader;       // the open-reader procedure answers null
  uint8_t refuseWriter;       // the open-writer procedure answers null
  // Seen during and after a run:
  Handle recorded;            // the descriptor the last run wrote (owned here), or null
  int16_t recordInfo;         // recordInfo as the run left it
  uint8_t playbackLeft;       // the run left the playback descriptor where it was handed over
  int32_t readersOpened;      // open-reader calls that gave a reader
  int32_t readersClosed;
  int32_t writersOpened;
  int32_t writersClosed;
  int32_t textsHandedOut;     // text handles the get-text procedure made
  DescriptorKeyID readKeys[kHostMaxReadKeys];  // the last reader's key list, without its 0
  int32_t readKeyCount;
  // What the run's record points to:
  PIDescriptorParameters parameters;
  ReadDescriptorProcs readProcs;
  WriteDescriptorProcs writeProcs;
  Handle written;             // the descriptor the writer handed over in this run
};

// Both suites offered, nothing to play back, the dialog asked for, nothing recorded.
void HostInitScripting(HostScripting* scripting);
// Releases the playback and the recorded descriptors.
void HostFreeScripting(HostScripting* scripting);
// Makes the descriptor the last run recorded the playback of the next run, with playInfo.
void HostPlayRecorded(HostScripting* scripting, int16_t playInfo);
// Hands the scripting to a run: fills the descriptor parameters (playInfo, recordInfo "dialog
// required", the playback descriptor, the suites offered) and points the record at them.
void HostScriptingBeginRun(HostScripting* scripting, FilterRecord* record);
// Ends the run's scripting: the descriptor the plug-in stored after writing becomes `recorded`;
// anything else left in the parameters (the playback, when the plug-in did not take it) is
// released.
void HostScriptingEndRun(HostScripting* scripting);
