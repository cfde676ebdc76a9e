// The host stand-in: a document held in memory, a plug-in loaded from its shared library (or
// linked in), and a driver that runs one whole filter run on the document exactly as a host
// does: parameters (optional), prepare, start, then either the plug-in's own loop over the
// advance-state callback or one continue call per step, and finish.
//
// The driver fills the rectangles the plug-in asks for: the input rows are copied into a
// buffer of the driver's (the plug-in may change them in place), the output rows are the
// document's own memory when all planes are asked for (otherwise a buffer copied back when the
// plug-in moves on), and the mask rows are the document's mask. A document's pixels carry its
// mode's colour planes first and then any extra planes (transparency first), all interleaved, so
// the rows a plug-in receives hold every plane it asks for; a document with a selection says so
// in the record (haveMask) and hands out one mask byte a pixel for the mask rectangle. It keeps
// the plug-in's data slot and parameters handle between runs, records every progress call, can
// answer the abort poll with a cancel after N polls, and refuses a document whose mode the
// plug-in does not declare (or whose depth is not the mode's, or which has fewer planes than its
// mode's colours) before it calls the plug-in at all.
//
// Relies on the filter interface (filter_record.h), the platform's handles, and dlopen. A plug-in
// built from the toolkit carries its own copy of the platform; its blocks are ordinary heap
// blocks of the same format, so the driver releases the data slot's and the parameters' handles
// with its own DisposeHandle when the plug-in is unloaded.
#pragma once
#include <cstdint>

#include "host/filter_record.h"
#include "platform/types.h"

struct HostScripting;

// ---- documents -------------------------------------------------------------------------------------
// Rows a host keeps outside memory (a file it reads and writes as the run goes). The driver asks
// for whole rows, all planes, rowBytes apart, in the document's layout: input rows once as the
// plug-in reads them, and each output row again before the plug-in writes it (so the output
// holds the document's pixels, as in memory), which it stores once the plug-in moves on. A
// nonzero result ends the run with that code.
struct HostRowSource {
  OSErr (*fetch)(void* context, int32_t top, int32_t count, uint8_t forOutput, uint8_t* rows);
  OSErr (*store)(void* context, int32_t top, int32_t count, const uint8_t* rows);
  void* context;
};

struct HostDocument {
  int16_t imageMode;       // image mode (filter_record.h numbering)
  int16_t depth;           // bits per sample: 8, 16 or 32
  int16_t planes;          // planes per pixel: the mode's colour planes, then extra planes
  int16_t width;           // pixels per row
  int16_t height;          // rows
  uint8_t* pixels;         // rows top first, rowBytes apart; samples in native byte order
  int32_t rowBytes;        // width * planes * depth / 8
  uint8_t* mask;           // width * height bytes, 255 selected; null: no selection
  Rect filterRect;         // the area to filter; all zero means the whole document
  const FSSpec* fileSpec;  // where the document is saved; null: never saved
  const HostRowSource* rows;  // with pixels null: the rows come from and go to the host
};

// Makes a document of zero samples (no mask, the whole document as filter rectangle).
// Returns 0, -50 for a bad geometry or depth, -108 when memory fails.
OSErr HostMakeDocument(int16_t imageMode, int16_t depth, int16_t planes, int16_t width,
                       int16_t height, HostDocument* doc);
// Gives the document a selection mask of zeros (width * height bytes). -108 when memory fails.
OSErr HostAddDocumentMask(HostDocument* doc);
// Frees the pixels and the mask and clears the record.
void HostFreeDocument(HostDocument* doc);
// Address of sample `plane` of pixel (x, y).
uint8_t* HostDocumentSample(const HostDocument* doc, int32_t x, int32_t y, int32_t plane);
// Sample `plane` of pixel (x, y) as a number, whatever the depth (8 and 16-bit samples are
// integers, 32-bit samples single-precision floats).
double HostGetSample(const HostDocument* doc, int32_t x, int32_t y, int32_t plane);
// Sets a sample: 8 and 16-bit samples take the value truncated and kept within 0..255 and
// 0..65535; 32-bit samples take it as a single-precision float.
void HostSetSample(HostDocument* doc, int32_t x, int32_t y, int32_t plane, double value);
// Colour planes of an image mode: 1 grey, 3 RGB and Lab, 4 CMYK, 0 for multichannel (every
// plane is a colour plane) and for modes without colour planes (bitmap, indexed, duotone, ...).
int16_t HostModeColourPlanes(int16_t imageMode);
// Extra planes of a document: its planes beyond its mode's colour planes (0 for multichannel).
int16_t HostDocumentExtraPlanes(const HostDocument* doc);

// ---- plug-ins ----------------------------------------------------------------------------------------
struct HostPlugin {
  void* library;                        // dlopen handle; null for a linked-in entry
  PluginEntry entry;                    // PluginMain
  const PluginProperties* properties;   // PluginProperties
  intptr_t data;                        // the plug-in's data slot, kept between runs
  Handle parameters;                    // the plug-in's parameters handle, kept between runs
};

// Loads a plug-in's shared library and finds PluginMain and PluginProperties. Returns 0; -43
// when the file does not exist; -36 when it cannot be loaded; -192 when either symbol is
// missing. HostLoadError() then says why, in the loader's words.
OSErr HostLoadPlugin(const char* path, HostPlugin* plugin);
const char* HostLoadError();
// Uses an entry and properties linked into the program as a plug-in.
void HostAttachPlugin(PluginEntry entry, const PluginProperties* properties, HostPlugin* plugin);
// The fault switches (platform/faults.h) of the plug-in's own copy of the platform, which a
// plug-in of the family exports as PluginPlatformFaults for test hosts; null for a linked-in
// entry or a library without them. The host's own switches (Faults()) do not reach a plug-in.
struct PlatformFaults;
PlatformFaults* HostPluginFaults(const HostPlugin* plugin);
// Releases the data slot's block and the parameters handle and unloads the library.
void HostUnloadPlugin(HostPlugin* plugin);
// The settings a loaded plug-in of this operation code declares (its PluginSettings export, a
// FrequencyFilter record), the one loaded last; null when no plug-in of the code still loaded
// exports one (the family's own members do not: hosts know theirs).
struct FrequencyFilter;
const FrequencyFilter* HostPluginSettings(int16_t operationCode);
// Whether the plug-in declares the document's mode, the document's depth is the mode's, and it
// has at least the mode's colour planes.
bool HostAcceptsDocument(const PluginProperties* properties, const HostDocument* doc);

// ---- runs ---------------------------------------------------------------------------------------------
struct HostRunOptions {
  uint8_t callParameters;          // call selector 1 before prepare
  uint8_t offerAdvanceState;       // offer the advance-state callback; else continue per step
  uint8_t offerProgress;           // offer the progress callback
  uint8_t offerAbort;              // offer the abort callback
  int32_t cancelAfterPolls;        // abort answers 0 for this many polls, then 1; < 0: never
  const char* preferencesFolder;   // handed to the plug-in (FilterRecord::preferencesFolder)
  PIDescriptorParameters* descriptorParameters;  // host scripting, or null
  HostScripting* scripting;        // the host's descriptor suites (host_descriptors.h), or null;
                                   // when set, it takes the place of descriptorParameters
  void (*progressHook)(void* context, int32_t done, int32_t total);  // told every progress call
  uint8_t (*abortHook)(void* context);  // asked at every abort poll; nonzero cancels; or null
  void* hookContext;                    // handed to both hooks
  int64_t maxSpace;                     // memory the plug-in may hold (FilterRecord::maxSpace);
                                        // 0: no limit
  const char* documentPath;             // the document's file (POSIX path) for the document
                                        // description, or null
  const char* documentName;             // its name (null: the path's last part), or null
  OSErr* logResult;                     // when set, receives the run's HostRunLog::logResult
                                        // (documents over pictures, hostkit), or null
};

// Parameters called, advance state, progress and abort offered, no cancel, default folder.
HostRunOptions HostDefaultRunOptions();

struct HostProgressCall {
  int32_t done;
  int32_t total;
};

struct HostRunLog {
  OSErr result;                  // the first nonzero result of a step, or 0
  int16_t failedSelector;        // the selector that gave it; -1 when none failed
  int32_t selectorCalls[6];      // calls of selectors 0 to 5
  OSErr selectorResults[6];      // last result of each selector
  int32_t advanceCalls;          // calls of the advance-state callback
  int32_t abortPolls;            // calls of the abort callback
  int32_t bufferSpace;           // what prepare asked for
  HostProgressCall* progress;    // every progress call, in order (malloc'd)
  int32_t progressCount;
  int32_t progressCapacity;
  OSErr logResult;               // the plug-in's report: its text log record could not be
                                 // written (the code), or 0
};

// Runs one whole filter run of the plug-in on the document's filter rectangle. The log (which
// must be zero-filled or previously freed with HostFreeRunLog) records what happened. Returns
// the log's result: -30101 (filterBadMode) for a document the plug-in does not declare, before
// any call; -30100 for a plug-in that asks for a rectangle outside the document or keeps
// asking past 8 * (rows + 4) steps; otherwise the plug-in's first nonzero result.
OSErr HostRunFilter(HostPlugin* plugin, HostDocument* doc, const HostRunOptions* options,
                    HostRunLog* log);
// Calls one selector with a record made for the document, outside a run (for about, unknown
// selectors and single steps). Returns the plug-in's result.
OSErr HostCallSelector(HostPlugin* plugin, HostDocument* doc, int16_t selector,
                       const HostRunOptions* options, HostRunLog* log);

// ---- a run step by step ---------------------------------------------------------------------------
// What HostRunFilter does, one host action at a time, for tests that look at the record and the
// plug-in's state between steps. The session's record is the one the plug-in receives.
struct HostSession;
// Makes a record for the document (nothing is called). Null when memory fails.
HostSession* HostBeginSession(HostPlugin* plugin, HostDocument* doc, const HostRunOptions* options,
                              HostRunLog* log);
FilterRecord* HostSessionRecord(HostSession* session);
// Calls one selector, then copies back any output rows the plug-in was handed in a buffer.
OSErr HostSessionCall(HostSession* session, int16_t selector);
// Hands out the rectangles the record asks for, as before a continue call (-30100 for a request
// outside the document, -108 when memory fails).
OSErr HostSessionFill(HostSession* session);
// Keeps the parameters handle for the plug-in and frees the session.
void HostEndSession(HostSession* session);

// Frees what a run log holds and zero-fills it.
void HostFreeRunLog(HostRunLog* log);
