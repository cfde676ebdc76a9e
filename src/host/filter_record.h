// The filter interface between a host and a filter plug-in: our own filter record, its
// callbacks, and the plug-in properties a plug-in exports beside its entry.
//
// A host fills the record, then calls the plug-in's entry once per step with a selector. Rows of
// the image travel through the input and output buffers for the rectangles the plug-in asks
// for, all planes interleaved; the selection mask, when the host has one, travels one byte per
// pixel through the mask buffer.
#pragma once
#include <cstdint>

#include "platform/types.h"

struct FilterRecord;
struct PIDescriptorParameters;  // host scripting: recorded parameters (settings exchange)
struct HandleProcs;             // host handle suite
struct DocumentDescription;     // the document being filtered

// Selectors of the entry.
constexpr int16_t filterSelectorAbout = 0;
constexpr int16_t filterSelectorParameters = 1;
constexpr int16_t filterSelectorPrepare = 2;
constexpr int16_t filterSelectorStart = 3;
constexpr int16_t filterSelectorContinue = 4;
constexpr int16_t filterSelectorFinish = 5;

// Result the entry gives for an unknown selector.
constexpr OSErr filterBadParameters = -30100;

// Image modes, in the host interface's numbering.
constexpr int16_t plugInModeBitmap = 0;
constexpr int16_t plugInModeGrayScale = 1;
constexpr int16_t plugInModeIndexedColor = 2;
constexpr int16_t plugInModeRGBColor = 3;
constexpr int16_t plugInModeCMYKColor = 4;
constexpr int16_t plugInModeHSLColor = 5;
constexpr int16_t plugInModeHSBColor = 6;
constexpr int16_t plugInModeMultichannel = 7;
constexpr int16_t plugInModeDuotone = 8;
constexpr int16_t plugInModeLabColor = 9;
constexpr int16_t plugInModeGray16 = 10;
constexpr int16_t plugInModeRGB48 = 11;
constexpr int16_t plugInModeLab48 = 12;
constexpr int16_t plugInModeCMYK64 = 13;
constexpr int16_t plugInModeDeepMultichannel = 14;
constexpr int16_t plugInModeDuotone16 = 15;
constexpr int16_t plugInModeRGB96 = 16;
constexpr int16_t plugInModeGray32 = 17;

// Callbacks. Each receives the record it belongs to, so one host can run several records.
typedef OSErr (*AdvanceStateProc)(FilterRecord* record);   // fills the requested rectangles
typedef void (*ProgressProc)(FilterRecord* record, int32_t done, int32_t total);
typedef uint8_t (*TestAbortProc)(FilterRecord* record);    // nonzero: the user cancelled
typedef int16_t (*ProcessEventProc)(FilterRecord* record, void* event);

struct FilterRecord {
  Handle parameters;             // the plug-in's parameters handle, kept by the host between runs
  int16_t imageMode;             // image mode (numbering above)
  int16_t depth;                 // bits per sample: 8, 16 or 32
  int16_t planes;                // planes of the image, colour and extra
  Rect filterRect;               // the area to filter, in document coordinates
  Rect inRect;                   // requested input area (all zero: nothing)
  Rect outRect;                  // requested output area
  Rect maskRect;                 // requested mask area
  int16_t inLoPlane, inHiPlane;  // requested input planes
  int16_t outLoPlane, outHiPlane;// requested output planes
  void* inData;                  // input rows for inRect, all requested planes interleaved
  int32_t inRowBytes;            // bytes from one input row to the next
  void* outData;                 // output rows for outRect
  int32_t outRowBytes;
  const void* maskData;          // mask rows for maskRect, one byte per pixel (255 selected)
  int32_t maskRowBytes;
  uint8_t haveMask;              // the host supplies a selection mask
  int32_t bufferSpace;           // extra buffer memory the plug-in asks for in prepare
  AdvanceStateProc advanceState; // null when the host calls continue once per step instead
  ProgressProc progressProc;
  TestAbortProc abortProc;
  PIDescriptorParameters* descriptorParameters;  // recorded parameters, or null
  HandleProcs* handleProcs;      // host handle suite, or null
  DocumentDescription* documentInfo;             // the document, or null
  ProcessEventProc processEvent; // lets the host handle events during modal dialogs, or null
  void* hostData;                // the host's own context
};

// Plug-in properties exported beside the entry (symbol name "PluginProperties").
// supportedModes has bit (1 << mode) set for every accepted image mode; the depth is implied by
// the mode (grey 8 is mode 1, grey 16 mode 10, grey 32 mode 17, and so on).
struct PluginProperties {
  const char* name;              // e.g. "Overlay second image"
  const char* category;          // e.g. "maskkit"
  uint32_t supportedModes;       // bit per accepted image mode
  int16_t operationCode;         // the family member's operation code
  const char* version;
};

// The entry: selector, filter record, data slot kept by the host, result.
typedef void (*PluginEntry)(int16_t selector, FilterRecord* record, intptr_t* data, int16_t* result);
