// A test operation that declares input and output settings of every kind, linked into the test
// program in place of the Boolean operation: its GetDefaultSettings, GetParameters and
// ProcessImage are the ones the filter pass calls. What it does is steered by gTestOperation and
// what it saw is kept in gTestOperationSeen, so that tests can drive whole runs through the host
// driver and look at the settings block from the operation's side.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

// Input settings, in input order (keys and ranges), and output settings.
constexpr OSType kOpLevel = FourCC("Levl");   // LONG -10..10, default 3
constexpr OSType kOpShape = FourCC("Shap");   // RADIO "rBsh" 0..5, default 2
constexpr OSType kOpShapeType = FourCC("rBsh");
constexpr OSType kOpFlag = FourCC("Flag");    // BOOLEAN, default 0
constexpr OSType kOpFrac = FourCC("Frac");    // FLOAT 0..1, default 0.25
constexpr OSType kOpName = FourCC("Name");    // STRING, default "plain"
constexpr OSType kOpUnit = FourCC("unCd");    // LONG unit enumeration 0x00000001..0xF0000000,
                                              // default "inch"
constexpr OSType kOpKind = FourCC("Kind");    // RADIO of type "Kind" (not "rB"): never read back
constexpr OSType kOpSpan = FourCC("Span");    // RADIO "rBsp" 0x10..0x90000000, default 0x20
constexpr OSType kOpSpanType = FourCC("rBsp");
constexpr int32_t kOpUnitMin = 0x00000001;
constexpr int32_t kOpUnitMax = int32_t(0xF0000000u);
constexpr int32_t kOpSpanMin = 0x10;
constexpr int32_t kOpSpanMax = int32_t(0x90000000u);
// Outputs, in order: "Cnt " LONG = 2 * level; "Area" FLOAT = 10 * frac; "Invr" BOOLEAN = flag;
// "Path" STRING = name (none when nullPath); "Kind" RADIO = kind; "crlf" the stamp.
constexpr OSType kOpCount = FourCC("Cnt ");
constexpr OSType kOpArea = FourCC("Area");
constexpr OSType kOpInverted = FourCC("Invr");
constexpr OSType kOpPath = FourCC("Path");
constexpr OSType kOpStamp = FourCC("crlf");

// The values of the inputs as the operation reads them.
struct TestOpValues {
  int32_t level;
  uint32_t shape;
  bool flag;
  float frac;
  std::string name;
  bool nameNull;   // the STRING setting holds no text
  uint32_t unit;
  uint32_t kind;
  uint32_t span;
};

TestOpValues TestOpDefaults();

struct TestOperation {
  bool declareSettings;   // false: the block keeps no settings (as the Boolean operation's)
  bool declareOutputs;    // false: inputs only
  bool showDialog;        // GetParameters "shows the dialog" when scriptFlag is false: the
                          // inputs become dialogValues
  TestOpValues dialogValues;
  bool nullPath;          // the "Path" output holds no text
  OSErr failWith;         // ProcessImage's result
  const char* logText;    // ProcessImage writes this text entry into the HTML log, or null
};

struct TestOperationSeen {
  int32_t defaultsCalls;
  int32_t parametersCalls;
  int32_t processCalls;
  bool scriptFlag;         // GetParameters' last argument
  bool processScriptFlag;  // ProcessImage's last argument
  TestOpValues values;     // the inputs on entry to GetParameters
  uint32_t unitIndexBits;  // the preference block's floats at offsets 8 and 12, as GetParameters
  uint32_t pixelSizeBits;  // saw them
  std::string logPath;     // string preference 2 as GetParameters saw it ("" for none)
};

extern TestOperation gTestOperation;
extern TestOperationSeen gTestOperationSeen;

// Settings declared, outputs declared, no dialog, no failure, no log text; nothing seen.
void ResetTestOperation();
