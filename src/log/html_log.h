// The HTML results log: one file "index.html" in a folder beside the results text log, kept open
// through HTMLlogfref from the first entry of a run to the end of the operating call, and the
// entries written into it: integers, reals, free text, labelled values with units, and tables of
// real columns. Every text that goes in is escaped first (HTML's reserved characters and the
// non-ASCII characters of Mac OS Roman become character entities). Lines end with a carriage
// return, written by the value writers.
//
// Where the log goes: string preference 2 of the pass's ImageInfo holds the text log's colon
// path. A path whose file name has an extension (a "." after the last ":", not the path's first
// character) puts the HTML folder at the path without the extension (Disk:Results:run.txt gives
// Disk:Results:run:index.html); any other path gets "+HTML" appended (Disk:Results:run gives
// Disk:Results:run+HTML:index.html).
//
// File layout: the header (the HTML 4.01 Transitional document type, <html>, <head>, </head>,
// <body>) written once when the file is made; the entries; and at each close "<hr>", "</body>",
// "</html>". A log that exists is reopened 16 bytes before its end, so that the next entry
// replaces the closing "</body>" and "</html>" and follows the last "<hr>".
#pragma once
#include <cstdint>

#include "platform/types.h"

struct ImageInfo;

constexpr int kLogPathPref = 2;            // string preference holding the text log's path
constexpr int kHTMLReopenBack = 16;        // bytes of "</body>" CR "</html>" CR
constexpr int kHTMLEscapeCount = 87;       // bytes the escape table maps

// The reference of the open "index.html", or 0 when no HTML log is open. One value for the
// whole plug-in, shared by every logging operation.
extern int16_t HTMLlogfref;

// ---- the log file --------------------------------------------------------------------------
// Makes sure the HTML log is open for appending: 0 when it is (already, or now), -43 when there
// is no log path (or an empty one), else the file system's code for a folder or file that cannot be made or
// opened. A folder that exists already is used as it is.
OSErr _OpenAndAppendIndexHTML(ImageInfo* info);
// Writes "<hr>", "</body>", "</html>" (each with a line end), closes the log and clears
// HTMLlogfref; does nothing when no HTML log is open.
void _CloseIndexHTML();
// The value of HTMLlogfref.
int16_t _FetchHTMLlogfref();
// The HTML folder path (ending with ":") and the HTML file path for a log path, into 514-byte
// buffers (either may be null). The rules are those above.
void _HTMLLogPaths(const char* logPath, char* folderPath, char* filePath);

// ---- escaping ------------------------------------------------------------------------------
// The entity a byte is escaped to, or null when the byte passes unchanged.
const char* _HTMLEntityOf(unsigned char c);
// Escapes a counted string into a counted string (at most 255 characters: an entity that does
// not fit whole is cut). A null destination does nothing; a null or empty source gives "".
void _FixHTMLPString(const unsigned char* source, unsigned char* destination);
// The same for a zero-terminated source (its first 255 characters) into a zero-terminated
// destination of 256 bytes.
void _FixHTMLCString(const char* source, char* destination);

// ---- value and text entries ------------------------------------------------------------------
// Each opens the log first and returns its error, writing nothing, when that fails; otherwise it
// writes the entry and returns 0 or the first failing write's code. Every entry ends with CR
// "<br>" CR. Integers are written by WriteVal, reals by WriteReal.
OSErr LogVal(ImageInfo* info, int32_t a);                                  // a
OSErr Log2Vals(ImageInfo* info, int32_t a, int32_t b);                     // a ", " b
OSErr Log3Vals(ImageInfo* info, int32_t a, int32_t b, int32_t c);          // a ", " b ", " c
OSErr LogReal(ImageInfo* info, float a);
OSErr Log2Reals(ImageInfo* info, float a, float b);
OSErr Log3Reals(ImageInfo* info, float a, float b, float c);
// The escaped text (its first 255 characters); null writes only the line break.
void LogCString(ImageInfo* info, const char* text);
// The escaped counted text.
void LogText(ImageInfo* info, const unsigned char* text);
// Escaped label, the value, CR, escaped units, CR, "<br>" CR. The label carries its own
// separator; a null or empty label or units writes nothing in its place.
OSErr LogLabelVal(ImageInfo* info, const unsigned char* label, int32_t value,
                  const unsigned char* units);
// Escaped label, the real, the escaped units, CR, "<br>" CR.
OSErr LogLabelReal(ImageInfo* info, const unsigned char* label, float value,
                   const unsigned char* units);

// ---- array tables --------------------------------------------------------------------------
// A table of one to three columns of reals under italic titles: a header row and count rows (a
// count of 0 gives the header row alone, a negative count no rows at all). Each returns the
// opening error (nothing written), else 0 or the first failing write's code.
OSErr LogArrayReal(ImageInfo* info, const unsigned char* title, const float* values, int32_t count);
OSErr Log2ArraysReal(ImageInfo* info, const unsigned char* title1, const unsigned char* title2,
                     const float* values1, const float* values2, int32_t count);
OSErr Log3ArraysReal(ImageInfo* info, const unsigned char* title1, const unsigned char* title2,
                     const unsigned char* title3, const float* values1, const float* values2,
                     const float* values3, int32_t count);
