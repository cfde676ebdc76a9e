// Whole filter runs of the test operation through the host driver with the host's scripting: a
// run recorded and played back into the next, the range checks of playback, the key list and
// the reader's and writer's lifecycle, a host without the interface or without a reader or a
// writer, recording after a failed operation, and the run's bookkeeping around the operation:
// preferences, the text log line and the HTML log entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "files/file_paths.h"
#include "script/script_test_kit.h"

namespace {

// What the host records from a run whose inputs ended as v (the outputs follow from the test
// operation's rules: twice the level, ten times the fraction, the flag, the name, the kind).
std::vector<WantEntry> RecordedFor(const TestOpValues& v) {
  return {
      WantInteger(kOpLevel, v.level),
      WantEnum(kOpShape, kOpShapeType, v.shape),
      WantBoolean(kOpFlag, v.flag),
      WantFloat(kOpFrac, double(v.frac)),
      WantText(kOpName, v.name),
      WantEnum(kOpUnit, FourCC("UniT"), v.unit),
      WantEnum(kOpKind, kOpKind, v.kind),
      WantEnum(kOpSpan, kOpSpanType, v.span),
      WantInteger(kOpCount, 2 * v.level),
      WantFloat(kOpArea, double(10.0f * v.frac)),
      WantBoolean(kOpInverted, v.flag),
      WantText(kOpPath, v.name),
      WantEnum(kOpKind, kOpKind, v.kind),
      WantInteger(kOpStamp, 0),
  };
}

void ExpectValues(const TestOpValues& got, const TestOpValues& want) {
  EXPECT_EQ(got.level, want.level);
  EXPECT_EQ(got.shape, want.shape);
  EXPECT_EQ(got.flag, want.flag);
  EXPECT_EQ(std::bit_cast<uint32_t>(got.frac), std::bit_cast<uint32_t>(want.frac)) << got.frac;
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.nameNull, want.nameNull);
  EXPECT_EQ(got.unit, want.unit);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.span, want.span);
}

TestOpValues DialogValues() {
  return TestOpValues{-7, 5, true, 0.75f, "dialog", false, FourCC("cm  "), 9, 0x80000001u};
}

// ---- recording and playback -------------------------------------------------------------------

TEST_F(ScriptedPassTest, ARecordedRunPlaysBackIntoTheNext) {
  gTestOperation.showDialog = true;
  gTestOperation.dialogValues = DialogValues();

  // Recording: nothing to play, the dialog asked for; the user's choices are recorded with the
  // outputs, and the dialog becomes optional.
  scripting.playInfo = kHostPlayDialog;
  ASSERT_EQ(RunPass(), noErr);
  EXPECT_FALSE(gTestOperationSeen.scriptFlag);
  EXPECT_FALSE(gTestOperationSeen.processScriptFlag);
  ExpectValues(gTestOperationSeen.values, TestOpDefaults());
  ExpectDescriptor(scripting.recorded, RecordedFor(DialogValues()));
  EXPECT_EQ(scripting.recordInfo, plugInDialogOptional);
  EXPECT_EQ(scripting.writersOpened, 1);
  EXPECT_EQ(scripting.writersClosed, 1);
  EXPECT_EQ(scripting.readersOpened, 0);  // nothing was handed over to read

  // Silent playback of the recording: the values come back without the dialog, except the
  // "Kind" enumeration, whose type does not begin with "rB" and is never read back.
  HostPlayRecorded(&scripting, kHostPlaySilent);
  ASSERT_EQ(RunPass(), noErr);
  EXPECT_TRUE(gTestOperationSeen.scriptFlag);
  EXPECT_TRUE(gTestOperationSeen.processScriptFlag);
  TestOpValues played = DialogValues();
  played.kind = TestOpDefaults().kind;
  ExpectValues(gTestOperationSeen.values, played);
  EXPECT_EQ(scripting.readersOpened, 1);
  EXPECT_EQ(scripting.readersClosed, 1);
  EXPECT_EQ(scripting.textsHandedOut, 1);  // "Name"; the output "Path" matches no input
  EXPECT_EQ(scripting.playbackLeft, 0) << "the playback descriptor was taken and released";
  ExpectDescriptor(scripting.recorded, RecordedFor(played));

  // Playback that asks for the dialog: the values are still read, and the dialog is shown.
  HostPlayRecorded(&scripting, kHostPlayDialog);
  ASSERT_EQ(RunPass(), noErr);
  EXPECT_FALSE(gTestOperationSeen.scriptFlag);
  ExpectValues(gTestOperationSeen.values, played);
  ExpectDescriptor(scripting.recorded, RecordedFor(DialogValues()));
}

TEST_F(ScriptedPassTest, TheKeyListAndEntriesInAnyOrder) {
  Handle d = HostNewDescriptor();
  HostDescriptorAddText(d, kOpName, "late", 5);
  HostDescriptorAddInteger(d, FourCC("Zzzz"), 5);          // no such input: passed over
  HostDescriptorAddEnumerated(d, kOpShape, kOpShapeType, 1);
  HostDescriptorAddInteger(d, kOpCount, 99);               // an output's key: passed over
  HostDescriptorAddInteger(d, kOpLevel, -2);
  Play(d, kHostPlaySilent);
  ASSERT_EQ(RunPass(), noErr);
  const DescriptorKeyID keys[] = {kOpLevel, kOpShape, kOpFlag, kOpFrac,
                                  kOpName,  kOpUnit,  kOpKind, kOpSpan};
  ASSERT_EQ(scripting.readKeyCount, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(scripting.readKeys[i], keys[i]) << i;
  TestOpValues want = TestOpDefaults();
  want.name = "late";
  want.shape = 1;
  want.level = -2;
  ExpectValues(gTestOperationSeen.values, want);
  EXPECT_TRUE(gTestOperationSeen.scriptFlag);
}

// One recorded entry played silently into a run, and the input values the operation then sees.
struct PlaybackCase {
  const char* what;
  std::function<void(Handle)> record;
  std::function<void(TestOpValues*)> expect;  // changes from the defaults
};

TEST_F(ScriptedPassTest, PlaybackRangeChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<PlaybackCase> cases = {
      {"LONG -5 in -10..10", [](Handle d) { HostDescriptorAddInteger(d, kOpLevel, -5); },
       [](TestOpValues* v) { v->level = -5; }},
      {"LONG 11 keeps the default", [](Handle d) { HostDescriptorAddInteger(d, kOpLevel, 11); },
       [](TestOpValues*) {}},
      {"LONG -10 (the minimum)", [](Handle d) { HostDescriptorAddInteger(d, kOpLevel, -10); },
       [](TestOpValues* v) { v->level = -10; }},
      {"LONG 10 (the maximum)", [](Handle d) { HostDescriptorAddInteger(d, kOpLevel, 10); },
       [](TestOpValues* v) { v->level = 10; }},
      {"LONG -11", [](Handle d) { HostDescriptorAddInteger(d, kOpLevel, -11); }, [](TestOpValues*) {}},
      {"RADIO 5 in 0..5", [](Handle d) { HostDescriptorAddEnumerated(d, kOpShape, kOpShapeType, 5); },
       [](TestOpValues* v) { v->shape = 5; }},
      {"RADIO 0", [](Handle d) { HostDescriptorAddEnumerated(d, kOpShape, kOpShapeType, 0); },
       [](TestOpValues* v) { v->shape = 0; }},
      {"RADIO 0xFFFFFFFF is above 5 unsigned",
       [](Handle d) { HostDescriptorAddEnumerated(d, kOpShape, kOpShapeType, 0xFFFFFFFFu); },
       [](TestOpValues*) {}},
      {"RADIO 6", [](Handle d) { HostDescriptorAddEnumerated(d, kOpShape, kOpShapeType, 6); },
       [](TestOpValues*) {}},
      // 0x10..0x90000000 is a range only when compared unsigned (signed, 0x90000000 is negative).
      {"RADIO 0x80000001 in 0x10..0x90000000",
       [](Handle d) { HostDescriptorAddEnumerated(d, kOpSpan, kOpSpanType, 0x80000001u); },
       [](TestOpValues* v) { v->span = 0x80000001u; }},
      {"RADIO 0x90000001", [](Handle d) { HostDescriptorAddEnumerated(d, kOpSpan, kOpSpanType, 0x90000001u); },
       [](TestOpValues*) {}},
      {"RADIO 0xF", [](Handle d) { HostDescriptorAddEnumerated(d, kOpSpan, kOpSpanType, 0xF); },
       [](TestOpValues*) {}},
      {"unCd \"mm  \" in 1..0xF0000000 unsigned",
       [](Handle d) { HostDescriptorAddEnumerated(d, kOpUnit, FourCC("UniT"), FourCC("mm  ")); },
       [](TestOpValues* v) { v->unit = FourCC("mm  "); }},
      {"unCd 0xF0000001", [](Handle d) { HostDescriptorAddEnumerated(d, kOpUnit, FourCC("UniT"), 0xF0000001u); },
       [](TestOpValues*) {}},
      {"unCd 0", [](Handle d) { HostDescriptorAddEnumerated(d, kOpUnit, FourCC("UniT"), 0); },
       [](TestOpValues*) {}},
      {"unCd recorded as an integer is not an enumeration",
       [](Handle d) { HostDescriptorAddInteger(d, kOpUnit, int32_t(FourCC("mm  "))); }, [](TestOpValues*) {}},
      {"FLOAT 0.5 in 0..1", [](Handle d) { HostDescriptorAddFloat(d, kOpFrac, 0.5); },
       [](TestOpValues* v) { v->frac = 0.5f; }},
      {"FLOAT 1.0", [](Handle d) { HostDescriptorAddFloat(d, kOpFrac, 1.0); },
       [](TestOpValues* v) { v->frac = 1.0f; }},
      {"FLOAT 0.1 narrowed to single precision", [](Handle d) { HostDescriptorAddFloat(d, kOpFrac, 0.1); },
       [](TestOpValues* v) { v->frac = 0.1f; }},
      {"FLOAT 2.5", [](Handle d) { HostDescriptorAddFloat(d, kOpFrac, 2.5); }, [](TestOpValues*) {}},
      {"FLOAT NaN", [nan](Handle d) { HostDescriptorAddFloat(d, kOpFrac, nan); }, [](TestOpValues*) {}},
      {"FLOAT -0.125", [](Handle d) { HostDescriptorAddFloat(d, kOpFrac, -0.125); }, [](TestOpValues*) {}},
      {"FLOAT 1e300 (infinite in single precision)", [](Handle d) { HostDescriptorAddFloat(d, kOpFrac, 1e300); },
       [](TestOpValues*) {}},
      {"BOOLEAN 1", [](Handle d) { HostDescriptorAddBoolean(d, kOpFlag, 1); },
       [](TestOpValues* v) { v->flag = true; }},
      {"STRING with its terminator", [](Handle d) { HostDescriptorAddText(d, kOpName, "abc\0zz", 6); },
       [](TestOpValues* v) { v->name = "abc"; }},
      {"STRING without a terminator", [](Handle d) { HostDescriptorAddText(d, kOpName, "abcdef", 6); },
       [](TestOpValues* v) { v->name = "abcdef"; }},
      {"STRING empty", [](Handle d) { HostDescriptorAddText(d, kOpName, nullptr, 0); },
       [](TestOpValues* v) { v->name = ""; }},
      {"a type other than rB is never read", [](Handle d) { HostDescriptorAddEnumerated(d, kOpKind, kOpKind, 7); },
       [](TestOpValues*) {}},
      {"a LONG recorded as text keeps its default", [](Handle d) { HostDescriptorAddText(d, kOpLevel, "7", 2); },
       [](TestOpValues*) {}},
      {"a FLOAT recorded as an integer keeps its default",
       [](Handle d) { HostDescriptorAddInteger(d, kOpFrac, 1); }, [](TestOpValues*) {}},
      {"a STRING recorded as an integer keeps its default",
       [](Handle d) { HostDescriptorAddInteger(d, kOpName, 1); }, [](TestOpValues*) {}},
  };
  for (const PlaybackCase& c : cases) {
    SCOPED_TRACE(c.what);
    Handle d = HostNewDescriptor();
    c.record(d);
    Play(d, kHostPlaySilent);
    ASSERT_EQ(RunPass(), noErr);
    TestOpValues want = TestOpDefaults();
    c.expect(&want);
    ExpectValues(gTestOperationSeen.values, want);
    EXPECT_TRUE(gTestOperationSeen.scriptFlag);
    EXPECT_EQ(scripting.readersClosed, 1);
  }
}

// ---- hosts without the interface, a reader or a writer ---------------------------------------------

TEST_F(ScriptedPassTest, HostsWithoutTheInterfaceOrItsTokens) {
  struct Case {
    const char* what;
    bool interface;        // the record has descriptor parameters
    uint8_t offerRead, offerWrite, refuseReader, refuseWriter;
    bool scriptFlag;       // what GetParameters receives
    bool read;             // the played level arrives
    bool recorded;         // the run's settings are recorded
  };
  const std::vector<Case> cases = {
      {"no descriptor parameters", false, 1, 1, 0, 0, false, false, false},
      {"no read suite", true, 0, 1, 0, 0, false, false, false},
      {"no write suite", true, 1, 0, 0, 0, false, false, false},
      {"no reader", true, 1, 1, 1, 0, true, false, true},
      {"no writer", true, 1, 1, 0, 1, true, true, false},
      {"everything offered", true, 1, 1, 0, 0, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostFreeScripting(&scripting);
    HostInitScripting(&scripting);
    options.scripting = &scripting;
    Handle d = HostNewDescriptor();
    HostDescriptorAddInteger(d, kOpLevel, -5);
    Play(d, kHostPlaySilent);
    if (!c.interface) options.scripting = nullptr;
    scripting.offerRead = c.offerRead;
    scripting.offerWrite = c.offerWrite;
    scripting.refuseReader = c.refuseReader;
    scripting.refuseWriter = c.refuseWriter;
    ASSERT_EQ(RunPass(), noErr);
    EXPECT_EQ(gTestOperationSeen.scriptFlag, c.scriptFlag);
    EXPECT_EQ(gTestOperationSeen.values.level, c.read ? -5 : 3);
    EXPECT_EQ(scripting.recorded != nullptr, c.recorded);
    if (options.scripting) {
      EXPECT_EQ(scripting.recordInfo, c.recorded ? plugInDialogOptional : kHostRecordDialogRequired);
      // The plug-in releases the playback after reading it, or when a recorded descriptor takes
      // its place; what it left, the host releases.
      EXPECT_EQ(scripting.playbackLeft, !c.read && !c.recorded ? 1 : 0);
    }
  }
}

TEST_F(ScriptedPassTest, ABlockWithoutSettingsReadsNothingAndFollowsPlayInfo) {
  gTestOperation.declareSettings = false;
  for (int16_t playInfo : {kHostPlaySilent, kHostPlayDialog, int16_t(2)}) {
    SCOPED_TRACE(playInfo);
    Handle d = HostNewDescriptor();
    HostDescriptorAddInteger(d, kOpLevel, -5);
    Play(d, playInfo);
    ASSERT_EQ(RunPass(), noErr);
    EXPECT_EQ(gTestOperationSeen.scriptFlag, playInfo != kHostPlayDialog);
    EXPECT_EQ(scripting.readersOpened, 0);
    EXPECT_EQ(scripting.writersOpened, 0);
    EXPECT_EQ(scripting.recorded, nullptr);
    EXPECT_EQ(scripting.playbackLeft, 1);
  }
}

TEST_F(ScriptedPassTest, InputsWithoutOutputsAreRecorded) {
  gTestOperation.declareOutputs = false;
  ASSERT_EQ(RunPass(), noErr);
  std::vector<WantEntry> want = RecordedFor(TestOpDefaults());
  want.resize(8);
  ExpectDescriptor(scripting.recorded, want);
}

TEST_F(ScriptedPassTest, AFailedOperationIsStillRecordedLoggedAndSaved) {
  SetPrefFile(PrefFileBytes("HD:run.txt"));
  gTestOperation.failWith = userCanceledErr;
  EXPECT_EQ(RunPass(), userCanceledErr);
  EXPECT_EQ(log.failedSelector, filterSelectorStart);  // the advance-state loop runs in start
  EXPECT_EQ(gTestOperationSeen.processCalls, 1);
  TestOpValues v = TestOpDefaults();
  ExpectDescriptor(scripting.recorded, RecordedFor(v));
  EXPECT_EQ(Disk("run.txt"), "Count\t6\tArea\t2.50000\t(in^2)\tInverted\tFALSE\tFile path\tplain\tKind\t4\t"
                             "<not_saved>\t" + kScriptStamp + "\r");
  EXPECT_TRUE(FileExists(rootDir + "/run/index.html"));
  EXPECT_EQ(PrefFile().size(), 53248u);
}

// ---- preferences --------------------------------------------------------------------------------

TEST_F(ScriptedPassTest, WithoutAPreferenceFileTheOperationSeesTheUnitDefaults) {
  ASSERT_FALSE(FileExists(PrefsPath("VELKpref")));
  ASSERT_EQ(RunPass(), noErr);
  EXPECT_EQ(gTestOperationSeen.unitIndexBits, std::bit_cast<uint32_t>(6.0f));
  EXPECT_EQ(gTestOperationSeen.pixelSizeBits, 0x3C638E39u);
  EXPECT_EQ(std::bit_cast<float>(gTestOperationSeen.pixelSizeBits), 1.0f / 72.0f);
  EXPECT_EQ(gTestOperationSeen.logPath, "");
  // The file made afterwards: 53248 bytes, the two values, 48 empty records, nothing else.
  std::vector<unsigned char> expected(53248, 0);
  const std::vector<unsigned char> six = FloatLE(6.0f);
  const unsigned char size[4] = {0x39, 0x8E, 0x63, 0x3C};
  std::memcpy(expected.data() + 8, six.data(), 4);
  std::memcpy(expected.data() + 12, size, 4);
  EXPECT_EQ(PrefFile(), expected);
  EXPECT_FALSE(FileExists(rootDir + "/run.txt"));
}

TEST_F(ScriptedPassTest, ACalibratedPreferenceFileIsSeenAndKeptAsItWas) {
  std::vector<unsigned char> f = PrefFileBytes("HD:run.txt", 2.0f, 0.1f);
  for (int i = 0; i < 1024; ++i)
    if (i < 8 || i >= 16) f[size_t(i)] = uint8_t(i * 5 + 3);
  for (int i = 0; i < 3072; ++i) f[size_t(50176 + i)] = uint8_t(i * 11 + 1);
  std::memcpy(f.data() + 1024 + 40 * 1024, "slot forty", 10);
  SetPrefFile(f);
  ASSERT_EQ(RunPass(), noErr);
  EXPECT_EQ(gTestOperationSeen.unitIndexBits, std::bit_cast<uint32_t>(2.0f));
  EXPECT_EQ(gTestOperationSeen.pixelSizeBits, std::bit_cast<uint32_t>(0.1f));
  EXPECT_EQ(gTestOperationSeen.logPath, "HD:run.txt");
  EXPECT_EQ(PrefFile(), f);
  // Millimetres label the area.
  EXPECT_EQ(Disk("run.txt"), "Count\t6\tArea\t2.50000\t(mm^2)\tInverted\tFALSE\tFile path\tplain\tKind\t4\t"
                             "<not_saved>\t" + kScriptStamp + "\r");
}

// ---- the text log --------------------------------------------------------------------------------

TEST_F(ScriptedPassTest, TextLogLines) {
  // String record 2 of the preference file names the log: the first pass with outputs makes it.
  SetPrefFile(PrefFileBytes("HD:run.txt"));
  ASSERT_FALSE(FileExists(rootDir + "/run.txt"));
  ASSERT_EQ(RunPass(), noErr);
  const std::string first =
      "Count\t6\t" "Area\t2.50000\t(in^2)\t" "Inverted\tFALSE\t" "File path\tplain\t" "Kind\t4\t"
      "<not_saved>\t" + kScriptStamp + "\r";
  EXPECT_EQ(Disk("run.txt"), first);

  // A second run appends: played values, no text for "Path", and a saved document's path.
  ASSERT_TRUE(std::filesystem::create_directory(rootDir + "/docs"));
  FSSpec saved;
  const OSErr named = CStringToFSSpec("HD:docs:image.tif", &saved);  // named, not yet made
  ASSERT_TRUE(named == noErr || named == fnfErr) << named;
  Handle d = HostNewDescriptor();
  HostDescriptorAddInteger(d, kOpLevel, -4);
  HostDescriptorAddFloat(d, kOpFrac, 0.5);
  HostDescriptorAddBoolean(d, kOpFlag, 1);
  Play(d, kHostPlaySilent);
  gTestOperation.nullPath = true;
  ASSERT_EQ(RunPass(&saved), noErr);
  EXPECT_EQ(Disk("run.txt"), first +
                                 "Count\t-8\t" "Area\t5.00000\t(in^2)\t" "Inverted\tTRUE\t" "File path\tNULL\t"
                                 "Kind\t4\t" "HD:docs:image.tif\t" + kScriptStamp + "\r");
}

// ---- the HTML log ----------------------------------------------------------------------------------

TEST_F(ScriptedPassTest, HTMLLogEntriesNewAndReopened) {
  SetPrefFile(PrefFileBytes("HD:run.txt"));
  ASSERT_EQ(RunPass(), noErr);
  EXPECT_EQ(HTMLlogfref, 0);
  const std::string first = HTMLLogHeader() +
                            "Count 6\r\r<br>\r"            // long: labelled value, no units
                            "Area 2.50000(in^2)\r<br>\r"   // doub: labelled real
                            "Inverted  FALSE\r<br>\r"      // bool: name, two blanks, word
                            "File path  plain\r<br>\r"     // Pth : name, two blanks, text
                            "Kind 4\r\r<br>\r"             // another type: labelled value
                            "&lt;not_saved&gt;\r<br>\r"    // crlf: the document, then the stamp
                            + kScriptStamp + " \r<br>\r" + kHTMLLogClosing;
  EXPECT_EQ(Disk("run/index.html"), first);

  gTestOperation.nullPath = true;
  Handle d = HostNewDescriptor();
  HostDescriptorAddBoolean(d, kOpFlag, 1);
  HostDescriptorAddText(d, kOpName, "a<b", 4);
  Play(d, kHostPlaySilent);
  ASSERT_EQ(RunPass(), noErr);
  // Reopened 16 bytes before its end: the entries follow the last "<hr>".
  EXPECT_EQ(Disk("run/index.html"),
            first.substr(0, first.size() - 16) + "Count 6\r\r<br>\r" "Area 2.50000(in^2)\r<br>\r"
                "Inverted  TRUE\r<br>\r" "File path  NULL\r<br>\r" "Kind 4\r\r<br>\r"
                "&lt;not_saved&gt;\r<br>\r" + kScriptStamp + " \r<br>\r" + kHTMLLogClosing);
}

TEST_F(ScriptedPassTest, AnOperationWithoutOutputsLeavesNoEntriesButItsOpenLogIsClosed) {
  SetPrefFile(PrefFileBytes("HD:run.txt"));
  gTestOperation.declareSettings = false;
  ASSERT_EQ(RunPass(), noErr);
  EXPECT_FALSE(FileExists(rootDir + "/run.txt"));
  EXPECT_FALSE(FileExists(rootDir + "/run"));

  gTestOperation.logText = "during the operation";
  ASSERT_EQ(RunPass(), noErr);
  EXPECT_EQ(HTMLlogfref, 0);
  EXPECT_FALSE(FileExists(rootDir + "/run.txt"));
  EXPECT_EQ(Disk("run/index.html"), HTMLLogHeader() + "during the operation\r<br>\r" + kHTMLLogClosing);
}

}  // namespace
