// Host scripting of the settings block: before the operation runs, the values the host plays
// back from a recorded action replace the input settings' defaults; after it has run, every
// input and output setting goes to the host's recorder. The exchange uses the host's descriptor
// parameters of the filter record (its read and write suites and the handle suite).
//
// Setting kinds and the descriptor calls they use:
//   STRING "Pth "   get text / put text (a 514-byte host handle: the text and its terminator)
//   BOOLEAN "bool"  get Boolean / put Boolean (0 or 1)
//   FLOAT "doub"    get float, narrowed to single precision, kept when min <= v <= max / put
//                   float, widened to double
//   LONG "long"     get integer, kept when min <= v <= max (signed) / put integer; the LONG
//                   "unCd" is an enumeration of type "UniT" instead (compared unsigned)
//   RADIO "rB.."    get enumerated, kept when min <= v <= max (unsigned) / put enumerated with
//                   its type code as the enumeration type
//   any other type  never read back / put enumerated as for RADIO
// A value outside its range is ignored and the default stays.
//
// The four host utilities below are this system's own: the host interface leaves their inner
// working to the plug-in. Relies on the filter record (host/filter_record.h), the entry's
// Globals and the settings block.
#pragma once
#include <cstdint>

#include "host/filter_record.h"
#include "platform/types.h"

struct Globals;
struct SPBlock;

constexpr int32_t kScriptTextHandleSize = 514;   // text and terminator of a STRING put

// ---- the exchange -------------------------------------------------------------------------
// Reads recorded values into the block's input settings. True when the run is to go ahead
// without the dialog: the host's descriptor interface is available and playInfo is not 1.
bool _ReadScriptParamFromPS(Globals* globals, SPBlock* block);
// Hands every input and then every output setting to the host's recorder. 0 when there is
// nothing to write, no descriptor interface or no writer; otherwise the result of closing the
// writer.
OSErr _WriteScriptParamToPS(Globals* globals, SPBlock* block);

// ---- host utilities -------------------------------------------------------------------------
// True when the host offers descriptor parameters with read and write suites whose every
// procedure is present. outNewerVersion (may be null) is set false: this interface has one
// version.
bool HostDescriptorAvailable(PIDescriptorParameters* params, bool* outNewerVersion);
// True when playInfo asks for the dialog (plugInDialogDisplay).
bool HostPlayDialog(PIDescriptorParameters* params);
// Closes the reader, releases the playback descriptor (through the host's handle suite), clears
// the descriptor and *token. Returns the close procedure's result.
OSErr HostCloseReader(PIDescriptorParameters* params, HandleProcs* handleProcs,
                      PIReadDescriptor* token);
// Releases any earlier descriptor, closes the writer and stores the new descriptor in params,
// sets recordInfo to plugInDialogOptional and clears *token. Returns the close procedure's
// result.
OSErr HostCloseWriter(PIDescriptorParameters* params, HandleProcs* handleProcs,
                      PIWriteDescriptor* token);
