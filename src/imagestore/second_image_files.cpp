// The second image's two files as one pair on disk: the lock every writer of the pair takes,
// and the journal through which a store replaces both files in one step (a store killed between
// its renames is finished or undone by the next run that takes the lock, so no run ever meets a
// new 8-bit file beside an old 16-bit copy, or the other way round). Relies on the platform's
// lock files and its journalled replacement of several files (platform/folder_journal.h).
#include "imagestore/named_image.h"

#include <cstring>

#include "platform/files.h"
#include "platform/folder_journal.h"

const unsigned char kImage2LockName[] = "\x0F" "PSsecImage.lock";
const unsigned char kImage2JournalName[] = "\x12" "PSsecImage.journal";

namespace {

// The file spec of the pair's journal in the preferences folder.
OSErr JournalSpec(FSSpec* spec) { return NamedImageFileSpec(kImage2JournalName, spec); }

}  // namespace

OSErr LockImage2Pair(int32_t* lock) {
  FSSpec spec;
  OSErr err = NamedImageFileSpec(kImage2LockName, &spec);
  if (err) {
    *lock = -1;
    return err;
  }
  return PlatformLockFile(&spec, true, lock);
}

void UnlockImage2Pair(int32_t lock) { PlatformUnlockFile(lock); }

OSErr SettleImage2PairLocked() {
  FSSpec journal;
  const OSErr err = JournalSpec(&journal);
  if (err) return err;
  return SettleJournal(&journal, nullptr);
}

OSErr SettleImage2Pair() {
  FSSpec journal;
  OSErr err = JournalSpec(&journal);
  if (err == dirNFErr || err == nsvErr) return noErr;  // no folder: nothing was stored
  if (err) return err;
  if (!JournalPresent(&journal)) return noErr;
  int32_t lock = -1;
  err = LockImage2Pair(&lock);
  if (err) return err;
  err = SettleJournal(&journal, nullptr);
  UnlockImage2Pair(lock);
  return err;
}

OSErr PublishImage2Pair(ConstStr255Param temporary8, ConstStr255Param temporary16) {
  FSSpec journal;
  const OSErr err = JournalSpec(&journal);
  if (err) return err;
  // The 16-bit copy first, the 8-bit file last, as readers of either name expect.
  JournalFile files[2];
  std::memcpy(files[0].temporary, temporary16, size_t(temporary16[0]) + 1);
  std::memcpy(files[0].target, kImage2Dup16Name, size_t(kImage2Dup16Name[0]) + 1);
  std::memcpy(files[1].temporary, temporary8, size_t(temporary8[0]) + 1);
  std::memcpy(files[1].target, kImage2Name, size_t(kImage2Name[0]) + 1);
  return ReplaceFilesTogether(&journal, files, 2);
}
