// Run preferences and the run's logs of output settings. Every run of a filter built on the
// toolkit loads the shared preference file "VELKpref" of the preferences folder into its
// ImageInfo (the 4096-byte preference block and 48 string preferences) and saves it again at the
// end of the operating call; after the operation its output settings go to the results text log
// (the path in string preference 2) and to the HTML log beside it.
//
// The file's layout and the helpers that read and write its parts are preference_file.h's
// (shared with the hosts); its block offset 8 is the calibration unit index and offset 12 the
// pixel size: when offset 8 reads 0.0 after the load, they become 6.0 (the inch) and 1/72.
//
// Nothing here fails the pass: a missing, short or garbled file leaves what was not read
// cleared; a file that cannot be saved whole is not saved (the old one stays as it was); a log
// that cannot be opened or written is skipped, and the host is told (FilterRecord::logResult).
// The file is read through a read-only reference and saved
// by writing a temporary file in the same folder and renaming it over the old one, so that a
// run sharing the folder reads either the old file or the new one, never a part of either.
#pragma once
#include <cstdint>

#include "entry/preference_file.h"
#include "platform/files.h"
#include "platform/types.h"

struct ImageInfo;
struct SPBlock;

constexpr OSType kTextLogCreator = FourCC("ttxt");
constexpr OSType kTextLogType = FourCC("TEXT");

// ---- string preferences -------------------------------------------------------------------
// Slot index's string (borrowed), or null when the slot is empty or index is outside 0..47.
char* GetCStrPref(ImageInfo* info, int32_t index);
// Releases the slot's string and stores a copy of text (at most 513 characters, cut beyond);
// a null text leaves the slot empty. Nothing happens for an index outside 0..47.
void SetCStrPref(ImageInfo* info, int32_t index, const char* text);
// The same for a counted string; the copy is zero-terminated.
void SetPStrPref(ImageInfo* info, int32_t index, const unsigned char* text);

// ---- the preference file ------------------------------------------------------------------
// What _LoadRunPreferences found, for _SaveRunPreferences.
constexpr int16_t kPrefsNotLoaded = 0;     // there is no file (or no preferences folder)
constexpr int16_t kPrefsLoaded = 1;        // the file was read (short or garbled parts cleared)
constexpr int16_t kPrefsLoadedInPart = 2;  // a string preference could not be kept (no memory)
constexpr int16_t kPrefsUnreadable = 3;    // the file is there but could not be opened

// Clears the block and empties the slots, then reads "VELKpref" when it opens (for reading
// only) and closes it. Returns one of the three values above. Only the bytes of the
// layout are read, whatever the file's length. A part of the file that cannot be read whole
// leaves its place cleared; a string record is taken up to its terminator or its first 513
// characters.
int16_t _LoadRunPreferences(ImageInfo* info);
// When block offset 8 reads 0.0: offset 8 = 6.0 and offset 12 = 1/72.
void _ApplyUnitDefaults(ImageInfo* info);
// Saves the block and the slots as a new "VELKpref" of 53248 bytes (creator "CREA", type
// "TYPE"): written under a temporary name in the folder, then renamed over the old file. When
// the last load found a file of exactly the layout's 53248 bytes and the save would write the
// same bytes, nothing is written (the file, its creator and type, stay as they are).
// loaded is what _LoadRunPreferences returned: after kPrefsLoadedInPart (-108) or
// kPrefsUnreadable (-36) nothing is saved, so that what the run could not read is not lost. Every slot is emptied whether or
// not the save succeeded. Returns 0, or the failing step's code, the old
// file (or its absence) then left as it was and the temporary file removed.
OSErr _SaveRunPreferences(ImageInfo* info, int16_t loaded);
// The calibration unit index of the logs: the integer part of the float at offset 8, or 6 when
// that is 0, the float at offset 12 is 0.0, or the index is not one of the 11 units.
int16_t RunUnitIndex(const ImageInfo* info);

// ---- the run's logs of output settings -----------------------------------------------------
// Appends one line of the block's output settings to the text log at string preference 2, when
// that is a non-empty path and the block has outputs. document is the document's file, null
// when it was never saved: the path (as a colon path) or the name of the host's document
// description is logged then, and "<not_saved>" when it has neither. Returns 0 when the line was
// written or there was nothing to write; else the code of the open, the first write or the close
// that failed (the line may then be cut), which _ReportRunLogResult hands to the host.
OSErr _WriteRunTextLog(ImageInfo* info, SPBlock* block, const FSSpec* document);
// Tells the host that the run's text log record could not be written: the first nonzero err of
// a run goes to the filter record's logResult. Nothing for 0 or without a record.
void _ReportRunLogResult(ImageInfo* info, OSErr err);
// Writes the block's output settings as HTML log entries, when string preference 2 holds a
// path, and then closes the HTML log if it is open.
void _WriteRunHTMLLog(ImageInfo* info, SPBlock* block, const FSSpec* document);
