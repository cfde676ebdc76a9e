// The filter interface between a host and a filter plug-in: our own filter record, its
// callbacks, the descriptor and handle suites of host scripting, the document description, and
// the plug-in properties a plug-in exports beside its entry.
//
// A host fills the record, then calls the plug-in's entry once per step with a selector. Rows of
// the image travel through the input and output buffers for the rectangles the plug-in asks
// for, all requested planes interleaved; the selection mask, when the host has one, travels one
// byte per pixel through the mask buffer. The record is shared by a host and plug-ins built by
// the same compiler from this header; no other binary layout is implied. This header is used by
// both sides and holds no code that needs linking.
#pragma once
#include <cstdint>
#include <type_traits>

#include "platform/files.h"
#include "platform/types.h"

struct FilterRecord;

// ---- selectors and result codes -----------------------------------------------------------
constexpr int16_t filterSelectorAbout = 0;
constexpr int16_t filterSelectorParameters = 1;
constexpr int16_t filterSelectorPrepare = 2;
constexpr int16_t filterSelectorStart = 3;
constexpr int16_t filterSelectorContinue = 4;
constexpr int16_t filterSelectorFinish = 5;

constexpr OSErr filterBadParameters = -30100;  // an unknown selector, or a request out of bounds
constexpr OSErr filterBadMode = -30101;        // an image mode or depth the plug-in does not handle

// ---- image modes, in the host interface's numbering -----------------------------------------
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

// Bit of a mode in PluginProperties::supportedModes.
constexpr uint32_t PlugInModeBit(int16_t mode) {
  return mode >= 0 && mode < 32 ? (uint32_t(1) << mode) : 0;
}

// Bits per sample a mode implies: 8, 16 or 32 (the bitmap mode's 1 bit is reported as 1).
constexpr int16_t PlugInModeDepth(int16_t mode) {
  switch (mode) {
    case plugInModeBitmap: return 1;
    case plugInModeGray16:
    case plugInModeRGB48:
    case plugInModeLab48:
    case plugInModeCMYK64:
    case plugInModeDeepMultichannel:
    case plugInModeDuotone16: return 16;
    case plugInModeRGB96:
    case plugInModeGray32: return 32;
    default: return 8;
  }
}

// ---- callbacks of the record -----------------------------------------------------------------
// Each receives the record it belongs to, so one host can run several records at once.
typedef OSErr (*AdvanceStateProc)(FilterRecord* record);   // fills the requested rectangles
typedef void (*ProgressProc)(FilterRecord* record, int32_t done, int32_t total);
typedef uint8_t (*TestAbortProc)(FilterRecord* record);    // nonzero: the user cancelled
typedef int16_t (*ProcessEventProc)(FilterRecord* record, void* event);

// ---- host scripting: descriptor suites ---------------------------------------------------------
// A descriptor is a host handle of recorded key/value pairs whose format is the host's own. The
// plug-in reads it through a reader token and writes a new one through a writer token.
typedef void* PIReadDescriptor;      // the host's reading token; null: no reader
typedef void* PIWriteDescriptor;     // the host's writing token; null: no writer
typedef OSType DescriptorKeyID;      // four-character key
typedef OSType DescriptorTypeID;     // four-character type of a recorded value
typedef OSType DescriptorEnumID;     // an enumeration value
typedef OSType DescriptorEnumTypeID; // an enumeration's type

struct ReadDescriptorProcs {
  // Opens a reader on a descriptor; keys lists the keys wanted, ended by 0.
  PIReadDescriptor (*openReadDescriptorProc)(Handle descriptor, const DescriptorKeyID* keys);
  OSErr (*closeReadDescriptorProc)(PIReadDescriptor token);
  // Yields the next recorded key with its type and flags; false when there is none left.
  uint8_t (*getKeyProc)(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type,
                        int32_t* flags);
  OSErr (*getIntegerProc)(PIReadDescriptor token, int32_t* value);
  OSErr (*getFloatProc)(PIReadDescriptor token, double* value);
  OSErr (*getBooleanProc)(PIReadDescriptor token, uint8_t* value);
  OSErr (*getTextProc)(PIReadDescriptor token, Handle* text);   // a new host handle
  OSErr (*getEnumeratedProc)(PIReadDescriptor token, DescriptorEnumID* value);
};

struct WriteDescriptorProcs {
  PIWriteDescriptor (*openWriteDescriptorProc)(void);
  // Ends writing; *newDescriptor receives the host handle of what was written.
  OSErr (*closeWriteDescriptorProc)(PIWriteDescriptor token, Handle* newDescriptor);
  OSErr (*putIntegerProc)(PIWriteDescriptor token, DescriptorKeyID key, int32_t value);
  OSErr (*putFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);
  OSErr (*putBooleanProc)(PIWriteDescriptor token, DescriptorKeyID key, uint8_t value);
  OSErr (*putTextProc)(PIWriteDescriptor token, DescriptorKeyID key, Handle text);
  OSErr (*putEnumeratedProc)(PIWriteDescriptor token, DescriptorKeyID key,
                             DescriptorEnumTypeID type, DescriptorEnumID value);
};

constexpr int16_t plugInDialogDisplay = 1;   // playInfo: the host asks for the dialog
constexpr int16_t plugInDialogOptional = 0;  // recordInfo: the dialog may be skipped on playback

struct PIDescriptorParameters {
  int16_t descriptorParametersVersion;       // 0 in this interface
  int16_t playInfo;                          // plugInDialogDisplay: show the dialog
  int16_t recordInfo;                        // set to plugInDialogOptional after writing
  Handle descriptor;                         // playback descriptor in, recorded descriptor out
  WriteDescriptorProcs* writeDescriptorProcs;// null: the host records nothing
  ReadDescriptorProcs* readDescriptorProcs;  // null: the host plays nothing back
};

// The host's handle suite (used to make and release descriptor handles).
struct HandleProcs {
  Handle (*newProc)(int32_t size);
  void (*disposeProc)(Handle h);
  int32_t (*getSizeProc)(Handle h);
  OSErr (*setSizeProc)(Handle h, int32_t newSize);
  Ptr (*lockProc)(Handle h, uint8_t moveHigh);
  void (*unlockProc)(Handle h);
};

// The document being filtered, as the host describes it.
struct DocumentDescription {
  int16_t imageMode;          // as FilterRecord::imageMode
  int16_t depth;              // bits per sample
  int16_t width;              // pixels of the whole document
  int16_t height;
  int16_t planes;
  const FSSpec* fileSpec;     // where the document is saved; null when it never was
  // The document's file as the host knows it, for a host whose files are not on the plug-in's
  // volumes: its POSIX path (UTF-8) and its name; either may be null (a host that knows only a
  // name gives that alone).
  const char* filePath;
  const char* fileName;
};

// ---- the filter record -----------------------------------------------------------------------
struct FilterRecord {
  Handle parameters;             // the plug-in's parameters handle, kept by the host between runs
  int16_t imageMode;             // image mode (numbering above)
  int16_t depth;                 // bits per sample: 8, 16 or 32
  int16_t planes;                // planes of the image, colour and extra
  Rect filterRect;               // the area to filter, in document coordinates
  Rect inRect;                   // requested input area (all zero: nothing)
  Rect outRect;                  // requested output area
  Rect maskRect;                 // requested mask area
  int16_t inLoPlane, inHiPlane;  // requested input planes, first and last
  int16_t outLoPlane, outHiPlane;// requested output planes
  void* inData;                  // input rows for inRect, requested planes interleaved; writable
  int32_t inRowBytes;            // bytes from one input row to the next
  void* outData;                 // output rows for outRect; what is left there goes to the image
  int32_t outRowBytes;
  const void* maskData;          // mask rows for maskRect, one byte per pixel (255 selected)
  int32_t maskRowBytes;
  uint8_t haveMask;              // the host supplies a selection mask
  int32_t bufferSpace;           // extra buffer memory the plug-in asks for in prepare
  AdvanceStateProc advanceState; // null when the host calls continue once per step instead
  ProgressProc progressProc;     // progress bar: (done, total); null: none
  TestAbortProc abortProc;       // cancel poll; null: the user cannot cancel
  PIDescriptorParameters* descriptorParameters;  // host scripting, or null
  HandleProcs* handleProcs;      // host handle suite, or null
  DocumentDescription* documentInfo;             // the document, or null
  ProcessEventProc processEvent; // lets the host handle events during modal dialogs, or null
  const char* preferencesFolder; // POSIX directory the plug-in's preferences folder maps to; null:
                                 // the plug-in's default
  void* hostData;                // the host's own context
  int64_t maxSpace;              // bytes of memory the plug-in may hold for its working images;
                                 // 0: no limit (beyond it they live in files)
  OSErr logResult;               // set by the plug-in: the file system's code when the run's
                                 // record could not be written to the text log; 0 otherwise
};
static_assert(std::is_standard_layout_v<FilterRecord>, "the record is plain data");

// ---- what a plug-in exports ---------------------------------------------------------------------
// Plug-in properties exported beside the entry. supportedModes has PlugInModeBit(mode) set for
// every accepted image mode; the depth is implied by the mode (PlugInModeDepth).
// What a member does around its run, for a host: whether it needs an image, whether it changes
// it, whether a page larger than one document can be run through a window of it.
enum PluginKind : int16_t {
  kPluginKindOther = 0,  // a filter of the interface a host knows nothing more of
  kPluginStores = 1,     // keeps the image (the second image); the image is not changed
  kPluginDiscards = 2,   // needs no image and changes none
  kPluginCombines = 3,   // combines the image with the second image pixel by pixel
  kPluginFrequency = 4,  // works on the image's spectrum (every pixel may change)
};

struct PluginProperties {
  const char* name;              // e.g. "Overlay second image"
  const char* category;          // e.g. "maskkit"
  uint32_t supportedModes;       // bit per accepted image mode
  int16_t operationCode;         // the family member's operation code
  const char* version;
  int16_t kind;                  // PluginKind
  uint8_t needsSecondImage;      // 1 when the run reads the stored second image
};
static_assert(std::is_standard_layout_v<PluginProperties>, "the properties are plain data");

// The entry: selector, filter record, data slot kept by the host, result.
typedef void (*PluginEntry)(int16_t selector, FilterRecord* record, intptr_t* data, int16_t* result);

// Names of the two exported symbols (C linkage).
constexpr const char* kPluginEntrySymbol = "PluginMain";
constexpr const char* kPluginPropertiesSymbol = "PluginProperties";
// Optional: a plug-in from outside the family that has settings exports their declaration (a
// FrequencyFilter record of frequency/frequency_settings.h: names, keys, kinds, ranges,
// defaults) under this name, so that hosts check and hand over `--set NAME=VALUE` for it.
constexpr const char* kPluginSettingsSymbol = "PluginSettings";
