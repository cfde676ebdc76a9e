// Host scripting without the pass: the host utilities (whether the interface is available, the
// dialog asked for, closing a reader and a writer with the host's handle suite) and the details
// of reading and writing a block: STRING handles that cannot be made, long texts, no text, the
// kinds as they are written, and what happens without a record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/globals.h"
#include "host/host_descriptors.h"
#include "platform/faults.h"
#include "platform/memory.h"
#include "script/script_test_kit.h"
#include "settings/script_params.h"
#include "settings/settings_block.h"

namespace {

// A handle suite over the platform's handles that counts what it makes and releases, and can
// refuse to make handles.
int gNewCalls = 0;
// Counts calls, whatever handle is passed. SetUp sets it to zero, so a test sees only its own
// releases.
int gDisposeCalls = 0;
bool gRefuseNew = false;
// The call is counted before it may be refused, so gNewCalls tells how many handles were asked
// for, not how many were made.
Handle CountingNew(int32_t size) {
  ++gNewCalls;
  return gRefuseNew ? nullptr : NewHandle(size);
}
void CountingDispose(Handle h) {
  ++gDisposeCalls;
  DisposeHandle(h);
}
int32_t CountingSize(Handle h) { return int32_t(GetHandleSize(h)); }
OSErr CountingSetSize(Handle h, int32_t n) { return SetHandleSize(h, n); }
// Locking just hands out the handle's current pointer and records nothing, so CountingUnlock has
// nothing to undo.
Ptr CountingLock(Handle h, uint8_t) { return *h; }
void CountingUnlock(Handle) {}

// Builds the chain that the code under test follows: globals points to record, and record to
// params and the handle suite, with params pointing to the read and write procedures. All of them
// are members of the fixture, so a test can break one link and leave the rest intact. The settings
// block starts without settings, and each test adds its own.
class ScriptParamsTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    gNewCalls = gDisposeCalls = 0;
    gRefuseNew = false;
    handles = HandleProcs{CountingNew, CountingDispose, CountingSize, CountingSetSize, CountingLock, CountingUnlock};
    read = HostReadDescriptorProcs();
    write = HostWriteDescriptorProcs();
    // There is no descriptor yet, and recordInfo starts at a value other than the one a finished
    // write leaves, so a test can tell whether a write took place.
    params = PIDescriptorParameters{0, kHostPlaySilent, kHostRecordDialogRequired, nullptr, &write, &read};
    std::memset(&record, 0, sizeof record);
    record.descriptorParameters = &params;
    record.handleProcs = &handles;
    std::memset(&globals, 0, sizeof globals);
    globals.filterRecord = &record;
    block = _AllocateSPBlock(22);
    InitializeSPSettings(block, FourCC("udef"), false, false);
  }
  void TearDown() override {
    _DisposeSPBlock(block);
    // A descriptor still held here belongs to the test. It is released directly, not through the
    // counting suite, and may be null.
    DisposeHandle(params.descriptor);
    gRefuseNew = false;
    TempPrefsTest::TearDown();
  }
  HandleProcs handles;
  ReadDescriptorProcs read;
  WriteDescriptorProcs write;
  PIDescriptorParameters params;
  FilterRecord record;
  Globals globals;
  SPBlock* block = nullptr;
};

// ---- host utilities -------------------------------------------------------------------------------

TEST_F(ScriptParamsTest, DescriptorAvailableNeedsEveryProcedure) {
  // Starts true so that the check after the call shows that the flag was really written.
  bool newer = true;
  EXPECT_TRUE(HostDescriptorAvailable(&params, &newer));
  EXPECT_FALSE(newer);
  EXPECT_TRUE(HostDescriptorAvailable(&params, nullptr));
  EXPECT_FALSE(HostDescriptorAvailable(nullptr, nullptr));
  // Each of the 8 read and 7 write procedures missing in turn.
  for (int i = 0; i < 8; ++i) {
    ReadDescriptorProcs r = HostReadDescriptorProcs();
    // Clears the pointer-sized slot i in a local copy, leaving the fixture's table whole. With
    // 8-byte pointers, i = 2 clears bytes 16 to 23. The loop bounds are written by hand, so a
    // procedure added to a table is covered only once its bound is raised.
    std::memset(reinterpret_cast<char*>(&r) + i * sizeof(void*), 0, sizeof(void*));
    PIDescriptorParameters p = params;
    p.readDescriptorProcs = &r;
    EXPECT_FALSE(HostDescriptorAvailable(&p, nullptr)) << "read procedure " << i;
  }
  for (int i = 0; i < 7; ++i) {
    WriteDescriptorProcs w = HostWriteDescriptorProcs();
    std::memset(reinterpret_cast<char*>(&w) + i * sizeof(void*), 0, sizeof(void*));
    PIDescriptorParameters p = params;
    p.writeDescriptorProcs = &w;
    EXPECT_FALSE(HostDescriptorAvailable(&p, nullptr)) << "write procedure " << i;
  }
  PIDescriptorParameters p = params;
  p.readDescriptorProcs = nullptr;
  EXPECT_FALSE(HostDescriptorAvailable(&p, nullptr));
  // Copied afresh from params so that only the write table is missing this time.
  p = params;
  p.writeDescriptorProcs = nullptr;
  EXPECT_FALSE(HostDescriptorAvailable(&p, nullptr));
}

TEST_F(ScriptParamsTest, PlayDialogIsPlayInfoOne) {
  EXPECT_FALSE(HostPlayDialog(nullptr));
  for (int16_t info : {int16_t(0), int16_t(1), int16_t(2), int16_t(-1)}) {
    params.playInfo = info;
    // Exactly 1 asks for the dialog; 2 and -1 show that a test for non-zero would be wrong.
    EXPECT_EQ(HostPlayDialog(&params), info == 1) << info;
  }
}

TEST_F(ScriptParamsTest, CloseReaderReleasesThePlayback) {
  params.descriptor = HostNewDescriptor();
  HostDescriptorAddInteger(params.descriptor, FourCC("Levl"), 1);
  // The list of keys ends with a zero.
  const DescriptorKeyID keys[] = {FourCC("Levl"), 0};
  PIReadDescriptor token = read.openReadDescriptorProc(params.descriptor, keys);
  ASSERT_NE(token, nullptr);
  // The token goes in by address because closing also clears it. The descriptor that was played
  // back is released and cleared in params, so the caller must not use it afterwards.
  EXPECT_EQ(HostCloseReader(&params, &handles, &token), noErr);
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(params.descriptor, nullptr);
  EXPECT_EQ(gDisposeCalls, 1) << "through the host's handle suite";
}

TEST_F(ScriptParamsTest, CloseWriterReplacesAnEarlierDescriptor) {
  params.descriptor = HostNewDescriptor();  // an earlier one: released
  PIWriteDescriptor token = write.openWriteDescriptorProc();
  ASSERT_NE(token, nullptr);
  write.putIntegerProc(token, FourCC("Levl"), 42);
  EXPECT_EQ(HostCloseWriter(&params, &handles, &token), noErr);
  EXPECT_EQ(token, nullptr);
  // Closing turns the fixture's kHostRecordDialogRequired into this value along with storing the
  // new descriptor.
  EXPECT_EQ(params.recordInfo, plugInDialogOptional);
  // The one release is the earlier descriptor. The new one stays in params and is freed by
  // TearDown.
  EXPECT_EQ(gDisposeCalls, 1);
  ExpectDescriptor(params.descriptor, {WantInteger(FourCC("Levl"), 42)});
}

// ---- writing ---------------------------------------------------------------------------------------

TEST_F(ScriptParamsTest, WritingEveryKindUnderItsOwnKeyInputsFirst) {
  AddSPInputSettingLong(block, FourCC("Levl"), -10, 10, -3);
  // A null text is stored as an empty one, so the key is still written.
  AddSPInputSettingCString(block, FourCC("Name"), nullptr);
  // The value is negative as an int32_t, yet it must come back with the same 32 bits as an
  // enumeration code.
  AddSPOutputSettingRadio(block, FourCC("Odd "), FourCC("Odd "), 0, 0, int32_t(0xDEADBEEFu));
  // 0.1f widened to double differs from the double 0.1, so the expected value is widened in the
  // same way.
  AddSPOutputSettingFloat(block, FourCC("Frac"), 0, 1, 0.1f);
  AddSPOutputSettingBoolean(block, FourCC("Flag"), 7);  // any non-zero value is written as 1
  // A long under this key is not written as an integer: it becomes an enumeration of type UniT
  // with the value as its code.
  AddSPOutputSettingLong(block, FourCC("unCd"), 0, 0, int32_t(FourCC("mm  ")));
  EXPECT_EQ(_WriteScriptParamToPS(&globals, block), noErr);
  ExpectDescriptor(params.descriptor, {WantInteger(FourCC("Levl"), -3), WantText(FourCC("Name"), ""),
                                       WantEnum(FourCC("Odd "), FourCC("Odd "), 0xDEADBEEFu),
                                       WantFloat(FourCC("Frac"), double(0.1f)),
                                       WantBoolean(FourCC("Flag"), 1),
                                       WantEnum(FourCC("unCd"), FourCC("UniT"), FourCC("mm  "))});
  EXPECT_EQ(params.recordInfo, plugInDialogOptional);
  EXPECT_EQ(gNewCalls, 1);      // the STRING's 514-byte handle, from the host
  EXPECT_EQ(gDisposeCalls, 1);  // and released after the put
}

TEST_F(ScriptParamsTest, TextsAreCutTo513CharactersAndSkippedWithoutAHandle) {
  const std::string longText(700, 'x');
  AddSPInputSettingCString(block, FourCC("Name"), longText.c_str());
  AddSPInputSettingLong(block, FourCC("Levl"), 0, 9, 4);
  // Of the 700 characters, 513 are kept and 187 dropped. The cut is not reported as an error, and
  // the setting after it is still written.
  EXPECT_EQ(_WriteScriptParamToPS(&globals, block), noErr);
  ExpectDescriptor(params.descriptor, {WantText(FourCC("Name"), std::string(513, 'x')),
                                       WantInteger(FourCC("Levl"), 4)});

  gRefuseNew = true;  // no handle for the text: that setting is skipped
  // The result is still noErr, so a skipped text can be noticed only in the descriptor. This write
  // replaces the descriptor of the first one, so Name is gone altogether.
  EXPECT_EQ(_WriteScriptParamToPS(&globals, block), noErr);
  ExpectDescriptor(params.descriptor, {WantInteger(FourCC("Levl"), 4)});
}

TEST_F(ScriptParamsTest, NothingToWriteOrNoWayToWriteIt) {
  EXPECT_EQ(_WriteScriptParamToPS(&globals, block), noErr);  // no settings
  EXPECT_EQ(params.descriptor, nullptr);
  // With nothing to write, the record information also keeps its value from SetUp.
  EXPECT_EQ(params.recordInfo, kHostRecordDialogRequired);
  // From here on there is a setting to write, so the missing globals, block or parameters alone
  // explain why no descriptor appears.
  AddSPInputSettingLong(block, FourCC("Levl"), 0, 9, 4);
  EXPECT_EQ(_WriteScriptParamToPS(nullptr, block), noErr);
  EXPECT_EQ(_WriteScriptParamToPS(&globals, nullptr), noErr);
  record.descriptorParameters = nullptr;
  EXPECT_EQ(_WriteScriptParamToPS(&globals, block), noErr);
  EXPECT_EQ(params.descriptor, nullptr);
}

// ---- reading ---------------------------------------------------------------------------------------

TEST_F(ScriptParamsTest, ReadingWithoutARecordOrInterfaceGivesFalse) {
  AddSPInputSettingLong(block, FourCC("Levl"), -10, 10, 3);
  EXPECT_FALSE(_ReadScriptParamFromPS(nullptr, block));
  Globals none;
  // Zeroed globals have a null filterRecord, which is a different case from passing no globals at
  // all.
  std::memset(&none, 0, sizeof none);
  EXPECT_FALSE(_ReadScriptParamFromPS(&none, block));
  record.descriptorParameters = nullptr;
  EXPECT_FALSE(_ReadScriptParamFromPS(&globals, block));
  // None of the three failed reads touched the setting, so it still has the value it was added
  // with.
  EXPECT_EQ(GetSPInputSettingLong(block, 0), 3);
}

TEST_F(ScriptParamsTest, TextHandlesAreReleasedThroughTheHostSuite) {
  AddSPInputSettingCString(block, FourCC("Name"), "before");
  AddSPInputSettingCString(block, FourCC("Name"), "twin");  // two inputs of one key: both read
  params.descriptor = HostNewDescriptor();
  // One entry in the descriptor serves both settings of that key; 5 is the length of the text.
  HostDescriptorAddText(params.descriptor, FourCC("Name"), "after", 5);
  EXPECT_TRUE(_ReadScriptParamFromPS(&globals, block));
  EXPECT_STREQ(GetSPInputSettingCString(block, 0), "after");
  EXPECT_STREQ(GetSPInputSettingCString(block, 1), "after");
  // Reading uses up the descriptor: it is released and cleared, so a second read would find none.
  EXPECT_EQ(params.descriptor, nullptr);
  EXPECT_EQ(gDisposeCalls, 3);  // two text handles and the playback descriptor
}

TEST_F(ScriptParamsTest, AKeyListThatCannotBeMadeReadsNothing) {
  AddSPInputSettingLong(block, FourCC("Levl"), -10, 10, 3);
  params.descriptor = HostNewDescriptor();
  HostDescriptorAddInteger(params.descriptor, FourCC("Levl"), -5);
  // The first allocation after this call is the one for the list of keys, so the descriptor has to
  // be built before the fault is set.
  FaultsFailNthAllocation(1);
  // True does not prove that anything was read: here it goes together with an unchanged setting.
  EXPECT_TRUE(_ReadScriptParamFromPS(&globals, block));  // still follows playInfo
  FaultsReset();
  EXPECT_EQ(GetSPInputSettingLong(block, 0), 3);
  // The descriptor was not opened for reading, so it is neither released nor cleared; TearDown
  // frees it.
  EXPECT_NE(params.descriptor, nullptr) << "left to the host";
}

}  // namespace
