// The test operation: the filter pass's calls GetDefaultSettings, GetParameters and ProcessImage,
// defined here so that the linker takes them instead of the Boolean operation's (whose file is
// then never pulled out of the toolkit archive). Settings of every kind in, settings of every
// kind out; see test_operation.h.
#include "script/test_operation.h"

#include <bit>
#include <cstring>

#include "boolean/boolean.h"
#include "entry/image_info.h"
#include "entry/run_preferences.h"
#include "log/html_log.h"
#include "settings/settings_block.h"

// Tests fill this before a run and the three calls below only read it; what the calls observe goes
// into gTestOperationSeen. Both are globals, so settings and counters carry over between runs
// until ResetTestOperation.
TestOperation gTestOperation;
TestOperationSeen gTestOperationSeen;

namespace {

constexpr OSType kOpSignature = FourCC("Tst1");

// Input indexes, in the order GetDefaultSettings adds them.
enum : int32_t { kInLevel, kInShape, kInFlag, kInFrac, kInName, kInUnit, kInKind, kInSpan };
// Output indexes.
enum : int32_t { kOutCount, kOutArea, kOutInverted, kOutPath, kOutKind, kOutStamp };

// Assembles little-endian bytes, so 39 8E 63 3C gives 0x3C638E39. Widening each byte before the
// shift keeps a high top byte out of the sign bit of an int.
uint32_t Bits(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Needs all eight inputs declared in enum order, so callers check the block's counts first.
TestOpValues ReadInputs(SPBlock* b) {
  TestOpValues v;
  v.level = GetSPInputSettingLong(b, kInLevel);
  v.shape = uint32_t(GetSPInputSettingRadio(b, kInShape));
  v.flag = GetSPInputSettingBoolean(b, kInFlag);
  v.frac = GetSPInputSettingFloat(b, kInFrac);
  const char* name = GetSPInputSettingCString(b, kInName);
  // A null name is noted separately, because a std::string cannot be built from a null pointer.
  v.nameNull = name == nullptr;
  v.name = name ? name : "";
  v.unit = uint32_t(GetSPInputSettingLong(b, kInUnit));
  v.kind = uint32_t(GetSPInputSettingRadio(b, kInKind));
  v.span = uint32_t(GetSPInputSettingRadio(b, kInSpan));
  return v;
}

void WriteInputs(SPBlock* b, const TestOpValues& v) {
  SetSPInputSettingLong(b, kInLevel, v.level);
  SetSPInputSettingRadio(b, kInShape, int32_t(v.shape));
  SetSPInputSettingBoolean(b, kInFlag, v.flag ? 1 : 0);
  SetSPInputSettingFloat(b, kInFrac, v.frac);
  SetSPInputSettingCString(b, kInName, v.nameNull ? nullptr : v.name.c_str());
  SetSPInputSettingLong(b, kInUnit, int32_t(v.unit));
  SetSPInputSettingRadio(b, kInKind, int32_t(v.kind));
  SetSPInputSettingRadio(b, kInSpan, int32_t(v.span));
}

}  // namespace

TestOpValues TestOpDefaults() {
  return TestOpValues{3, 2, false, 0.25f, "plain", false, FourCC("inch"), 4, 0x20};
}

void ResetTestOperation() {
  // Positional initialisation: the values must stay in the field order of TestOperation.
  gTestOperation = TestOperation{true, true, false, TestOpDefaults(), false, noErr, nullptr};
  gTestOperationSeen = TestOperationSeen{};
}

// The order of the Add calls fixes the indexes in the two enums above; change them together. With
// declareSettings off the block stays empty, outputs included, and the later calls skip their
// settings work.
OSErr GetDefaultSettings(ImageInfo*, SPBlock* block, uint8_t) {
  ++gTestOperationSeen.defaultsCalls;
  InitializeSPSettings(block, kOpSignature, false, false);
  if (!gTestOperation.declareSettings) return noErr;
  const TestOpValues d = TestOpDefaults();
  AddSPInputSettingLong(block, kOpLevel, -10, 10, d.level);
  AddSPInputSettingRadio(block, kOpShape, kOpShapeType, 0, 5, int32_t(d.shape));
  AddSPInputSettingBoolean(block, kOpFlag, d.flag);
  AddSPInputSettingFloat(block, kOpFrac, 0.0f, 1.0f, d.frac);
  AddSPInputSettingCString(block, kOpName, d.name.c_str());
  AddSPInputSettingLong(block, kOpUnit, kOpUnitMin, kOpUnitMax, int32_t(d.unit));
  AddSPInputSettingRadio(block, kOpKind, kOpKind, 0, 9, int32_t(d.kind));
  AddSPInputSettingRadio(block, kOpSpan, kOpSpanType, kOpSpanMin, kOpSpanMax, int32_t(d.span));
  if (!gTestOperation.declareOutputs) return noErr;
  // The range does not limit what ProcessImage stores: a level of -4 gives -8, and the text log
  // test expects -8.
  AddSPOutputSettingLong(block, kOpCount, 0, 100, 0);
  AddSPOutputSettingFloat(block, kOpArea, 0.0f, 100.0f, 0.0f);
  AddSPOutputSettingBoolean(block, kOpInverted, 0);
  AddSPOutputSettingCString(block, kOpPath, nullptr);
  AddSPOutputSettingRadio(block, kOpKind, kOpKind, 0, 9, 0);
  // ProcessImage never sets this one, so it is recorded as 0.
  AddSPOutputSettingLong(block, kOpStamp, 0, 0, 0);
  return noErr;
}

OSErr GetParameters(NamedImage*, ImageInfo* info, Handle*, SPBlock* block, bool scriptFlag) {
  TestOperationSeen& seen = gTestOperationSeen;
  ++seen.parametersCalls;
  seen.scriptFlag = scriptFlag;
  // Kept as raw bits so that tests compare the preference floats exactly, without rounding.
  seen.unitIndexBits = Bits(info->prefBlock + 8);
  seen.pixelSizeBits = Bits(info->prefBlock + 12);
  const char* path = GetCStrPref(info, 2);
  seen.logPath = path ? path : "";
  if (CountSPInputs(block) > 0) {
    // Read before the dialog values are written, so seen.values holds the defaults or the played
    // values, not the user's choices.
    seen.values = ReadInputs(block);
    if (!scriptFlag && gTestOperation.showDialog) WriteInputs(block, gTestOperation.dialogValues);
  }
  return noErr;
}

OSErr ProcessImage(NamedImage*, ImageInfo* info, Handle, SPBlock* block, bool scriptFlag) {
  ++gTestOperationSeen.processCalls;
  gTestOperationSeen.processScriptFlag = scriptFlag;
  // Comes before the output check, so an operation without outputs can still open the HTML log.
  if (gTestOperation.logText) LogCString(info, gTestOperation.logText);
  if (CountSPOutputs(block) > 0) {
    // Reads the block again to pick up what the dialog wrote: a dialog level of -7 gives a count
    // of -14.
    const TestOpValues v = ReadInputs(block);
    SetSPOutputSettingLong(block, kOutCount, 2 * v.level);
    SetSPOutputSettingFloat(block, kOutArea, 10.0f * v.frac);
    SetSPOutputSettingBoolean(block, kOutInverted, v.flag ? 1 : 0);
    SetSPOutputSettingCString(block, kOutPath, gTestOperation.nullPath ? nullptr : v.name.c_str());
    SetSPOutputSettingRadio(block, kOutKind, int32_t(v.kind));
  }
  // The error is returned only after the outputs are set, so a cancelled run still has full
  // results to record and log.
  return gTestOperation.failWith;
}

// The test operation runs at 16 bits too (the pass calls the worker of the image's depth).
OSErr ProcessImage16_48(NamedImage* image, ImageInfo* info, Handle params, SPBlock* block,
                        bool scriptFlag) {
  return ProcessImage(image, info, params, block, scriptFlag);
}
