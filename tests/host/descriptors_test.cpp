// The host stand-in's descriptors: their byte format, entries of every type, malformed and
// foreign handles, the read suite's keys and typed gets, the write suite against the builders,
// and a host's scripting record across runs (what the record points to, what is recorded, what
// is released, a recording played back).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_descriptors.h"
#include "platform/memory.h"

namespace {

// Copies the handle's whole contents, so comparing two results checks length as well as bytes, and
// the copy outlives the handle. The handle must not be null, since it is dereferenced straight
// away.
std::vector<uint8_t> Bytes(Handle h) {
  return std::vector<uint8_t>(*h, *h + GetHandleSize(h));
}

// Native 32-bit words as bytes.
void PutWord(std::vector<uint8_t>* v, uint32_t w) {
  uint8_t b[4];
  // Copying the word from memory keeps the machine's own byte order, so the expected bytes in
  // ByteFormat follow the platform and are not fixed as big or little endian.
  std::memcpy(b, &w, 4);
  v->insert(v->end(), b, b + 4);
}

// A descriptor with one entry of each type.
Handle OneOfEach() {
  // Other tests rely on this order and these values: they read entries by index 0 to 4, and one
  // overwrites bytes at an offset worked out from the first two. The caller owns the handle and
  // must dispose of it.
  Handle d = HostNewDescriptor();
  EXPECT_EQ(HostDescriptorAddInteger(d, FourCC("Levl"), -5), noErr);
  EXPECT_EQ(HostDescriptorAddFloat(d, FourCC("Frac"), 0.5), noErr);
  // 7 rather than 1, so that the tests can tell whether any nonzero value is stored as 1.
  EXPECT_EQ(HostDescriptorAddBoolean(d, FourCC("Flag"), 7), noErr);
  EXPECT_EQ(HostDescriptorAddText(d, FourCC("Name"), "ab", 2), noErr);
  EXPECT_EQ(HostDescriptorAddEnumerated(d, FourCC("Shap"), FourCC("rBsh"), 3), noErr);
  return d;
}

// Pins the layout: one leading word, then for each entry a key, a type, a payload length and the
// payload. Here that is 4 + (12 + 4) + (12 + 2) = 34 bytes, with no padding after the two text
// bytes.
TEST(HostDescriptors, ByteFormat) {
  Handle d = HostNewDescriptor();
  HostDescriptorAddInteger(d, FourCC("Levl"), -5);
  HostDescriptorAddText(d, FourCC("Name"), "ab", 2);
  std::vector<uint8_t> want;
  PutWord(&want, FourCC("MKds"));
  PutWord(&want, FourCC("Levl"));
  PutWord(&want, FourCC("long"));
  // The length counts the payload alone, not the 12 bytes of key, type and length before it.
  PutWord(&want, 4);
  PutWord(&want, uint32_t(-5));
  PutWord(&want, FourCC("Name"));
  PutWord(&want, FourCC("TEXT"));
  PutWord(&want, 2);
  want.push_back('a');
  want.push_back('b');
  EXPECT_EQ(Bytes(d), want);
  DisposeHandle(d);
}

TEST(HostDescriptors, EntriesOfEveryType) {
  Handle d = OneOfEach();
  ASSERT_EQ(HostDescriptorCount(d), 5);
  HostDescriptorItem item;
  ASSERT_TRUE(HostDescriptorEntry(d, 0, &item));
  EXPECT_EQ(item.key, FourCC("Levl"));
  EXPECT_EQ(item.type, kHostTypeInteger);
  EXPECT_EQ(item.integer, -5);
  ASSERT_TRUE(HostDescriptorEntry(d, 1, &item));
  EXPECT_EQ(item.type, kHostTypeFloat);
  EXPECT_EQ(item.real, 0.5);
  ASSERT_TRUE(HostDescriptorEntry(d, 2, &item));
  EXPECT_EQ(item.type, kHostTypeBoolean);
  // Added as 7, read back as 1.
  EXPECT_EQ(item.boolean, 1);
  ASSERT_TRUE(HostDescriptorEntry(d, 3, &item));
  EXPECT_EQ(item.type, kHostTypeText);
  ASSERT_EQ(item.textSize, 2);
  EXPECT_EQ(std::memcmp(item.text, "ab", 2), 0);
  ASSERT_TRUE(HostDescriptorFind(d, FourCC("Shap"), &item));
  EXPECT_EQ(item.enumType, FourCC("rBsh"));
  EXPECT_EQ(item.enumValue, 3u);
  // Five entries make 0 to 4 the valid indexes, so 5 and -1 probe just past each end. Both must
  // return false.
  EXPECT_FALSE(HostDescriptorEntry(d, 5, &item));
  EXPECT_FALSE(HostDescriptorEntry(d, -1, &item));
  EXPECT_FALSE(HostDescriptorFind(d, FourCC("None"), &item));
  EXPECT_EQ(HostDescriptorAddInteger(nullptr, FourCC("Levl"), 1), paramErr);
  // A null text pointer with a nonzero length is refused, because there would be nothing to copy
  // the 3 bytes from.
  EXPECT_EQ(HostDescriptorAddText(d, FourCC("Name"), nullptr, 3), paramErr);
  DisposeHandle(d);
}

TEST(HostDescriptors, MalformedAndForeignHandlesEndTheReading) {
  Handle d = OneOfEach();
  const Size whole = GetHandleSize(d);
  // Only the last entry is damaged by losing one byte, so the count falls from 5 to 4 and the
  // entries before it remain readable.
  ASSERT_EQ(SetHandleSize(d, whole - 1), noErr);  // the enumeration's payload runs past the end
  EXPECT_EQ(HostDescriptorCount(d), 4);
  DisposeHandle(d);

  d = OneOfEach();
  const uint32_t bogus = FourCC("what");
  // The offset is 24: the leading word (4), the first entry's header (12) and integer payload (4),
  // then the second entry's key (4). Changing the entries in OneOfEach means working this out
  // again.
  std::memcpy(*d + 4 + 12 + 4 + 4, &bogus, 4);  // the second entry's type
  // An unknown type ends the reading instead of being skipped, so the three well-formed entries
  // after it are not counted either.
  EXPECT_EQ(HostDescriptorCount(d), 1);
  ReadDescriptorProcs r = HostReadDescriptorProcs();
  PIReadDescriptor token = r.openReadDescriptorProc(d, nullptr);
  DescriptorKeyID key = 0;
  EXPECT_TRUE(r.getKeyProc(token, &key, nullptr, nullptr));
  EXPECT_FALSE(r.getKeyProc(token, &key, nullptr, nullptr));
  EXPECT_FALSE(r.getKeyProc(token, &key, nullptr, nullptr)) << "nothing after a malformed entry";
  EXPECT_EQ(r.closeReadDescriptorProc(token), noErr);
  DisposeHandle(d);

  Handle foreign = NewHandle(40);  // zeros: no "MKds"
  EXPECT_EQ(HostDescriptorCount(foreign), 0);
  token = r.openReadDescriptorProc(foreign, nullptr);
  // A foreign handle still gets a token, which yields no keys and must be closed. A null handle
  // gets no token at all, as checked below.
  ASSERT_NE(token, nullptr);
  EXPECT_FALSE(r.getKeyProc(token, &key, nullptr, nullptr));
  r.closeReadDescriptorProc(token);
  DisposeHandle(foreign);
  EXPECT_EQ(r.openReadDescriptorProc(nullptr, nullptr), nullptr) << "nothing to read";
  EXPECT_EQ(HostDescriptorCount(nullptr), 0);
}

TEST(HostDescriptors, ReaderYieldsKeysInOrderAndAnswersForTheLastOne) {
  Handle d = OneOfEach();
  ReadDescriptorProcs r = HostReadDescriptorProcs();
  // The list names only "Levl", yet all five entries are yielded below: the key list does not
  // filter what the reader returns.
  const DescriptorKeyID keys[] = {FourCC("Levl"), 0};
  PIReadDescriptor token = r.openReadDescriptorProc(d, keys);
  ASSERT_NE(token, nullptr);
  int32_t i = 77;
  EXPECT_EQ(r.getIntegerProc(token, &i), kHostWrongTypeErr) << "no key yielded yet";
  EXPECT_EQ(i, 77);

  DescriptorKeyID key = 0;
  DescriptorTypeID type = 0;
  int32_t flags = -1;
  ASSERT_TRUE(r.getKeyProc(token, &key, &type, &flags));
  EXPECT_EQ(key, FourCC("Levl"));
  EXPECT_EQ(type, kHostTypeInteger);
  EXPECT_EQ(flags, 0);
  double f = 9.0;
  // A get of the wrong type leaves the output variable alone and does not move the reader, so the
  // integer get that follows still succeeds on the same entry.
  EXPECT_EQ(r.getFloatProc(token, &f), kHostWrongTypeErr);
  EXPECT_EQ(f, 9.0);
  EXPECT_EQ(r.getIntegerProc(token, &i), noErr);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(r.getIntegerProc(token, &i), noErr) << "asked again for the same entry";

  ASSERT_TRUE(r.getKeyProc(token, &key, &type, nullptr));
  EXPECT_EQ(r.getFloatProc(token, &f), noErr);
  EXPECT_EQ(f, 0.5);
  ASSERT_TRUE(r.getKeyProc(token, &key, &type, nullptr));
  uint8_t b = 0;
  EXPECT_EQ(r.getBooleanProc(token, &b), noErr);
  EXPECT_EQ(b, 1);
  ASSERT_TRUE(r.getKeyProc(token, &key, &type, nullptr));
  Handle text = nullptr;
  EXPECT_EQ(r.getTextProc(token, &text), noErr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Bytes(text), (std::vector<uint8_t>{'a', 'b'}));
  // The text arrives in a handle of its own that the caller must dispose of, separately from the
  // token and the descriptor.
  DisposeHandle(text);
  DescriptorEnumID e = 0;
  EXPECT_EQ(r.getEnumeratedProc(token, &e), kHostWrongTypeErr);
  ASSERT_TRUE(r.getKeyProc(token, &key, &type, nullptr));
  EXPECT_EQ(r.getEnumeratedProc(token, &e), noErr);
  EXPECT_EQ(e, 3u);
  EXPECT_FALSE(r.getKeyProc(token, &key, &type, nullptr));
  EXPECT_EQ(r.closeReadDescriptorProc(token), noErr);
  DisposeHandle(d);
}

TEST(HostDescriptors, WriterMakesWhatTheBuildersMake) {
  WriteDescriptorProcs w = HostWriteDescriptorProcs();
  PIWriteDescriptor token = w.openWriteDescriptorProc();
  ASSERT_NE(token, nullptr);
  const double half = 0.5;
  Handle text = NewHandle(2);
  std::memcpy(*text, "ab", 2);
  EXPECT_EQ(w.putIntegerProc(token, FourCC("Levl"), -5), noErr);
  EXPECT_EQ(w.putFloatProc(token, FourCC("Frac"), &half), noErr);
  // 1 here against 7 in OneOfEach: the byte comparison below holds only because the builder stores
  // 7 as 1.
  EXPECT_EQ(w.putBooleanProc(token, FourCC("Flag"), 1), noErr);
  EXPECT_EQ(w.putTextProc(token, FourCC("Name"), text), noErr);
  EXPECT_EQ(w.putEnumeratedProc(token, FourCC("Shap"), FourCC("rBsh"), 3), noErr);
  // The refused put must add no entry, otherwise the written bytes would differ from the five
  // built entries.
  EXPECT_EQ(w.putTextProc(token, FourCC("None"), nullptr), nilHandleErr);
  // Disposed of before the writer is closed, so the put must already have copied the bytes.
  DisposeHandle(text);
  Handle written = nullptr;
  EXPECT_EQ(w.closeWriteDescriptorProc(token, &written), noErr);
  Handle built = OneOfEach();
  EXPECT_EQ(Bytes(written), Bytes(built));
  DisposeHandle(built);
  DisposeHandle(written);

  token = w.openWriteDescriptorProc();  // closed without taking the descriptor: released
  EXPECT_EQ(w.closeWriteDescriptorProc(token, nullptr), noErr);
  EXPECT_EQ(w.closeWriteDescriptorProc(nullptr, &written), paramErr);
}

// ---- scripting across runs -------------------------------------------------------------------------

TEST(HostScripting, ARunIsHandedThePlaybackAndItsRecordingIsKept) {
  HostScripting s;
  HostInitScripting(&s);
  EXPECT_EQ(s.playInfo, kHostPlayDialog);
  s.playback = OneOfEach();
  s.playInfo = kHostPlaySilent;
  Handle played = s.playback;
  // Kept aside because HostScriptingBeginRun clears s.playback when it hands the descriptor to the
  // run.
  FilterRecord record;
  std::memset(&record, 0, sizeof record);

  HostScriptingBeginRun(&s, &record);
  // The record points into s itself, so s must stay in place for as long as the run uses the
  // record.
  ASSERT_EQ(record.descriptorParameters, &s.parameters);
  EXPECT_EQ(s.parameters.playInfo, kHostPlaySilent);
  EXPECT_EQ(s.parameters.recordInfo, kHostRecordDialogRequired);
  EXPECT_EQ(s.parameters.descriptor, played);
  EXPECT_EQ(s.playback, nullptr) << "the run holds it";
  ASSERT_NE(s.parameters.readDescriptorProcs, nullptr);
  ASSERT_NE(s.parameters.writeDescriptorProcs, nullptr);
  // What a plug-in does: read (the host counts the reader and keeps the key list), release the
  // playback, write a new descriptor and leave it in the parameters.
  const DescriptorKeyID keys[] = {FourCC("Levl"), FourCC("Name"), 0};
  PIReadDescriptor reader = s.parameters.readDescriptorProcs->openReadDescriptorProc(played, keys);
  s.parameters.readDescriptorProcs->closeReadDescriptorProc(reader);
  // The reader is closed first, as it reads from this descriptor. Clearing the pointer afterwards
  // keeps the parameters from naming a disposed handle until the writer puts the new one there.
  DisposeHandle(played);
  s.parameters.descriptor = nullptr;
  PIWriteDescriptor writer = s.parameters.writeDescriptorProcs->openWriteDescriptorProc();
  s.parameters.writeDescriptorProcs->putIntegerProc(writer, FourCC("Levl"), 8);
  s.parameters.writeDescriptorProcs->closeWriteDescriptorProc(writer, &s.parameters.descriptor);
  s.parameters.recordInfo = plugInDialogOptional;
  // Ending the run moves the descriptor left in the parameters to s.recorded and clears the
  // parameter, so there is one owner at a time.
  HostScriptingEndRun(&s);

  EXPECT_EQ(s.readersOpened, 1);
  EXPECT_EQ(s.readersClosed, 1);
  // The terminating zero is not counted: the list {Levl, Name, 0} gives 2.
  ASSERT_EQ(s.readKeyCount, 2);
  EXPECT_EQ(s.readKeys[1], FourCC("Name"));
  EXPECT_EQ(s.writersClosed, 1);
  EXPECT_EQ(s.recordInfo, plugInDialogOptional);
  EXPECT_EQ(s.playbackLeft, 0);
  ASSERT_EQ(HostDescriptorCount(s.recorded), 1);
  EXPECT_EQ(s.parameters.descriptor, nullptr);

  // The recording played back: the next run is handed exactly that descriptor.
  Handle recorded = s.recorded;
  // Moves the handle from recorded to playback without copying it, which is why the same pointer
  // is expected in both places.
  HostPlayRecorded(&s, kHostPlayDialog);
  EXPECT_EQ(s.recorded, nullptr);
  EXPECT_EQ(s.playback, recorded);
  HostScriptingBeginRun(&s, &record);
  EXPECT_EQ(s.parameters.descriptor, recorded);
  EXPECT_EQ(s.parameters.playInfo, kHostPlayDialog);
  HostScriptingEndRun(&s);  // untouched: the host releases it
  // The handle left in the parameters is the one handed in, so it counts as playback left over and
  // not as a new recording.
  EXPECT_EQ(s.playbackLeft, 1);
  EXPECT_EQ(s.recorded, nullptr);
  HostFreeScripting(&s);
}

TEST(HostScripting, SuitesOfferedOrRefused) {
  HostScripting s;
  HostInitScripting(&s);
  // Two different ways to withhold a suite: with offerRead at 0 the suite pointer itself is null,
  // while refuseWriter leaves the suite in place but makes its open call return null. A plug-in
  // has to check for both.
  s.offerRead = 0;
  s.refuseWriter = 1;
  FilterRecord record;
  std::memset(&record, 0, sizeof record);
  HostScriptingBeginRun(&s, &record);
  EXPECT_EQ(s.parameters.readDescriptorProcs, nullptr);
  ASSERT_NE(s.parameters.writeDescriptorProcs, nullptr);
  EXPECT_EQ(s.parameters.writeDescriptorProcs->openWriteDescriptorProc(), nullptr);
  HostScriptingEndRun(&s);
  s.offerRead = 1;
  s.refuseReader = 1;
  s.playback = HostNewDescriptor();
  HostScriptingBeginRun(&s, &record);
  EXPECT_EQ(s.parameters.readDescriptorProcs->openReadDescriptorProc(s.parameters.descriptor, nullptr), nullptr);
  HostScriptingEndRun(&s);
  // With its reader refused, the run leaves the playback untouched, and ending the run accounts
  // for it as left over.
  EXPECT_EQ(s.playbackLeft, 1);
  // Refused opens are not counted, so this stays 0 although the second run did call the open
  // procedure.
  EXPECT_EQ(s.readersOpened, 0);
  HostFreeScripting(&s);
}

}  // namespace
