// Replacing several files of a folder as one step: the journal's format, the replacement and
// the settling of a journal that a killed writer left (folder_journal.h tells the steps and why
// their order makes every outcome either all old or all new). Relies on the file stand-ins and
// the memory blocks of the platform, so that the fault switches reach every step.
//
// The journal file, in native byte order: the mark "MKJ1", the count of files (16 bits), two
// zero bytes, one record per file (the temporary's, the target's and the aside's counted names
// in 256 bytes each, an empty aside for a target that had no file, then the temporary's size in
// bytes (64 bits) and its sum (64 bits)), and last the sum of every byte before it.
#include "platform/folder_journal.h"

#include <cstring>

#include "platform/memory.h"

namespace {

constexpr unsigned char kJournalMark[4] = {'M', 'K', 'J', '1'};

struct JournalRecord {
  unsigned char temporary[256];
  unsigned char target[256];
  unsigned char aside[256];
  int64_t size;
  uint64_t sum;
};
static_assert(sizeof(JournalRecord) == 784, "the journal's record is 784 bytes");

constexpr int64_t kJournalHead = 8;
constexpr int64_t JournalBytes(int16_t count) {
  return kJournalHead + int64_t(count) * int64_t(sizeof(JournalRecord)) + 8;
}

// One file of a replacement as the steps need it.
struct Entry {
  FSSpec temporary;
  FSSpec target;
  FSSpec aside;   // the old target's second name while the replacement runs
  bool hasAside;  // the target had a file
  int64_t size;   // the temporary's size and sum
  uint64_t sum;
  bool inPlace;   // settling: already renamed over its target
};

// A running sum of 64-bit words (a tail shorter than a word is taken zero-filled): the plain
// sum and the sum of the running sums, so that both lost and moved words change it.
struct WordSum {
  uint64_t plain = 0;
  uint64_t running = 0;
};

void AddWords(WordSum* s, const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    s->plain += w;
    s->running += s->plain;
  }
  if (i < n) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    s->plain += w;
    s->running += s->plain;
  }
}

uint64_t SumOf(const WordSum& s, int64_t bytes) {
  return (s.plain ^ (s.running * 0x9E3779B97F4A7C15ull)) + uint64_t(bytes);
}

constexpr int32_t kReadPiece = 1 << 20;  // bytes read at a time for a sum

// The size and sum of a file's bytes; with flush, the file is made durable as well. -43 when
// it is missing; the open's, read's or flush's code; -108 without a buffer.
OSErr FileFigures(const FSSpec* spec, bool flush, int64_t* size, uint64_t* sum) {
  int16_t ref = -1;
  OSErr err = FSpOpenDF(spec, fsRdPerm, &ref);
  if (err) return err;
  Ptr piece = NewPtr(kReadPiece);
  if (!piece) {
    FSClose(ref);
    return memFullErr;
  }
  WordSum s;
  int64_t total = 0;
  for (;;) {
    int32_t n = kReadPiece;
    err = FSRead(ref, &n, piece);
    AddWords(&s, reinterpret_cast<const unsigned char*>(piece), size_t(n));
    total += n;
    if (err == eofErr) {
      err = noErr;
      break;
    }
    if (err) break;
  }
  if (err == noErr && flush) err = FlushFile(ref);
  DisposePtr(piece);
  const OSErr closeErr = FSClose(ref);
  if (err == noErr) err = closeErr;
  *size = total;
  *sum = SumOf(s, total);
  return err;
}

// The file spec of a name in the journal's folder (missing or not).
OSErr SpecIn(const FSSpec* journal, ConstStr255Param name, FSSpec* spec) {
  const OSErr err = FSMakeFSSpec(journal->vRefNum, journal->parID, name, spec);
  return err == fnfErr ? noErr : err;
}

// Whether something (a file or not) has the name.
bool Exists(const FSSpec* spec) { return FSpCheckRegularFile(spec) != fnfErr; }

// Whether `temporary` is a temporary name of `target` as MakeTemporaryName makes them: the
// target's name (cut when the whole would pass 255 characters), ".new-" and a tail.
bool IsTemporaryOf(ConstStr255Param temporary, ConstStr255Param target) {
  static const char kTail[] = ".new-";
  const int t = temporary[0], n = target[0];
  if (n == 0 || t <= 5) return false;
  int at = -1;
  for (int i = t - 5; i >= 1; --i)
    if (std::memcmp(temporary + 1 + i, kTail, 5) == 0) {
      at = i;
      break;
    }
  if (at <= 0 || at > n) return false;
  if (t <= at + 5 || std::memcmp(temporary + 1, target + 1, size_t(at)) != 0) return false;
  return at == n || t == 255;
}

// Writes the journal whole and makes it and the folder (with the temporaries' names) durable.
// On failure no journal is left.
OSErr WriteJournal(const FSSpec* journal, const Entry* e, int16_t count) {
  const OSErr there = FSpCheckRegularFile(journal);
  if (there == noErr) return dupFNErr;  // an unsettled journal: SettleJournal runs first
  if (there != fnfErr) return there;
  const int64_t bytes = JournalBytes(count);
  Ptr block = NewPtr(bytes);
  if (!block) return memFullErr;
  auto* out = reinterpret_cast<unsigned char*>(block);
  std::memcpy(out, kJournalMark, 4);
  std::memcpy(out + 4, &count, 2);
  for (int16_t i = 0; i < count; ++i) {
    JournalRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.temporary, e[i].temporary.name, size_t(e[i].temporary.name[0]) + 1);
    std::memcpy(r.target, e[i].target.name, size_t(e[i].target.name[0]) + 1);
    if (e[i].hasAside) std::memcpy(r.aside, e[i].aside.name, size_t(e[i].aside.name[0]) + 1);
    r.size = e[i].size;
    r.sum = e[i].sum;
    std::memcpy(out + kJournalHead + int64_t(i) * int64_t(sizeof r), &r, sizeof r);
  }
  WordSum s;
  AddWords(&s, out, size_t(bytes - 8));
  const uint64_t sum = SumOf(s, bytes - 8);
  std::memcpy(out + bytes - 8, &sum, 8);

  OSErr err = FSpCreate(journal, FourCC("mksk"), FourCC("jrnl"), 0);
  if (err) {
    DisposePtr(block);
    return err;
  }
  int16_t ref = -1;
  err = FSpOpenDF(journal, fsRdWrPerm, &ref);
  if (err == noErr) {
    int32_t n = int32_t(bytes);
    err = FSWrite(ref, &n, block);
    if (err == noErr) err = FlushFile(ref);
    const OSErr closeErr = FSClose(ref);
    if (err == noErr) err = closeErr;
  }
  DisposePtr(block);
  if (err == noErr) err = FlushFolder(journal->vRefNum, journal->parID);
  if (err) (void)FSpDelete(journal);
  return err;
}

// Reads the journal: *whole is false for one that is not a complete journal (mark, length,
// sum, names); 0 or the file system's code otherwise.
OSErr ReadJournal(const FSSpec* journal, Entry* e, int16_t* count, bool* whole) {
  *whole = false;
  *count = 0;
  int16_t ref = -1;
  OSErr err = FSpOpenDF(journal, fsRdPerm, &ref);
  if (err) return err;
  int64_t eof = 0;
  err = GetEOF(ref, &eof);
  const int64_t most = JournalBytes(kJournalMaxFiles);
  Ptr block = err == noErr ? NewPtr(most) : nullptr;
  if (err == noErr && !block) err = memFullErr;
  if (err == noErr && eof >= JournalBytes(1) && eof <= most) {
    int32_t n = int32_t(eof);
    err = FSRead(ref, &n, block);
    const auto* in = reinterpret_cast<const unsigned char*>(block);
    int16_t c = 0;
    std::memcpy(&c, in + 4, 2);
    uint64_t recorded = 0;
    std::memcpy(&recorded, in + eof - 8, 8);
    WordSum s;
    AddWords(&s, in, size_t(eof - 8));
    bool ok = err == noErr && std::memcmp(in, kJournalMark, 4) == 0 && c >= 1 &&
              c <= kJournalMaxFiles && JournalBytes(c) == eof && SumOf(s, eof - 8) == recorded;
    for (int16_t i = 0; ok && i < c; ++i) {
      JournalRecord r;
      std::memcpy(&r, in + kJournalHead + int64_t(i) * int64_t(sizeof r), sizeof r);
      ok = IsTemporaryOf(r.temporary, r.target) && (r.aside[0] == 0 || IsTemporaryOf(r.aside, r.target)) &&
           r.size >= 0 && SpecIn(journal, r.temporary, &e[i].temporary) == noErr &&
           SpecIn(journal, r.target, &e[i].target) == noErr;
      e[i].hasAside = ok && r.aside[0] != 0;
      if (e[i].hasAside) ok = SpecIn(journal, r.aside, &e[i].aside) == noErr;
      e[i].size = r.size;
      e[i].sum = r.sum;
      e[i].inPlace = false;
    }
    if (err == eofErr) err = noErr;  // shorter than its length said: not whole
    *whole = ok;
    if (ok) *count = c;
  }
  DisposePtr(block);
  FSClose(ref);
  return err;
}

// Deletes a file, a missing one being no error.
OSErr DeleteIfThere(const FSSpec* spec) {
  const OSErr err = FSpDelete(spec);
  return err == fnfErr ? noErr : err;
}

// Undoes a replacement: the temporaries first, then each target gets its old file back from
// its aside (a target that had none loses a new file of the recorded size and sum), then the
// journal. Returns 0, or the first failure (the journal then stays, to be undone again).
OSErr RollBack(const FSSpec* journal, Entry* e, int16_t count) {
  OSErr first = noErr;
  auto note = [&first](OSErr err) {
    if (first == noErr) first = err;
  };
  for (int16_t i = 0; i < count; ++i) note(DeleteIfThere(&e[i].temporary));
  note(FlushFolder(journal->vRefNum, journal->parID));
  if (first) return first;  // a temporary still there could still be finished: stop here
  for (int16_t i = 0; i < count; ++i) {
    if (e[i].hasAside) {
      if (!Exists(&e[i].aside)) continue;  // the old file never left its name
      if (FSpSameFile(&e[i].aside, &e[i].target)) note(DeleteIfThere(&e[i].aside));
      else note(FSpRenameReplacing(&e[i].aside, e[i].target.name));
    } else if (Exists(&e[i].target)) {
      int64_t size = 0;
      uint64_t sum = 0;
      const OSErr err = FileFigures(&e[i].target, false, &size, &sum);
      if (err) note(err);
      else if (size == e[i].size && sum == e[i].sum) note(DeleteIfThere(&e[i].target));
    }
  }
  note(FlushFolder(journal->vRefNum, journal->parID));
  if (first) return first;
  note(DeleteIfThere(journal));
  note(FlushFolder(journal->vRefNum, journal->parID));
  return first;
}

// Finishes a replacement whose every file is complete: the temporaries not yet in place are
// renamed over their targets, then the asides and the journal are deleted.
OSErr RollForward(const FSSpec* journal, Entry* e, int16_t count) {
  for (int16_t i = 0; i < count; ++i) {
    if (e[i].inPlace) continue;
    const OSErr kind = FSpCheckRegularFile(&e[i].target);
    if (kind != noErr && kind != fnfErr) return kind;
    const OSErr err = FSpRenameReplacing(&e[i].temporary, e[i].target.name);
    if (err) return err;
  }
  OSErr err = FlushFolder(journal->vRefNum, journal->parID);
  if (err) return err;
  for (int16_t i = 0; i < count; ++i)
    if (e[i].hasAside) (void)DeleteIfThere(&e[i].aside);  // a left aside is a left temporary
  err = DeleteIfThere(journal);
  (void)FlushFolder(journal->vRefNum, journal->parID);
  return err;
}

}  // namespace

bool JournalPresent(const FSSpec* journal) { return FSpCheckRegularFile(journal) == noErr; }

OSErr SettleJournal(const FSSpec* journal, int16_t* outcome) {
  if (outcome) *outcome = kJournalNone;
  if (!JournalPresent(journal)) return noErr;
  Entry e[kJournalMaxFiles];
  std::memset(static_cast<void*>(e), 0, sizeof e);
  int16_t count = 0;
  bool whole = false;
  OSErr err = ReadJournal(journal, e, &count, &whole);
  if (err) return err;
  if (!whole) {  // never complete, so no name changed before it
    err = DeleteIfThere(journal);
    if (err == noErr) err = FlushFolder(journal->vRefNum, journal->parID);
    if (err == noErr && outcome) *outcome = kJournalDiscarded;
    return err;
  }
  // Complete when every file is: a temporary of the recorded size and sum, or already renamed
  // over its target. Only a file that is missing or differs decides against it; a file that
  // cannot be read now decides nothing.
  bool complete = true;
  for (int16_t i = 0; complete && i < count; ++i) {
    int64_t size = 0;
    uint64_t sum = 0;
    err = FileFigures(&e[i].temporary, false, &size, &sum);
    if (err == noErr) {
      complete = size == e[i].size && sum == e[i].sum;
      continue;
    }
    if (err != fnfErr) return err;
    err = FileFigures(&e[i].target, false, &size, &sum);
    if (err != noErr && err != fnfErr && err != notAFileErr) return err;
    e[i].inPlace = err == noErr && size == e[i].size && sum == e[i].sum;
    complete = e[i].inPlace;
  }
  err = complete ? RollForward(journal, e, count) : RollBack(journal, e, count);
  if (err == noErr && outcome) *outcome = complete ? kJournalFinished : kJournalUndone;
  return err;
}

OSErr ReplaceFilesTogether(const FSSpec* journal, const JournalFile* files, int16_t count) {
  if (!journal || !files || count < 1 || count > kJournalMaxFiles) return paramErr;
  OSErr err = SettleJournal(journal, nullptr);
  if (err) return err;
  Entry e[kJournalMaxFiles];
  std::memset(static_cast<void*>(e), 0, sizeof e);
  for (int16_t i = 0; i < count; ++i) {
    if (!IsTemporaryOf(files[i].temporary, files[i].target)) return paramErr;
    err = SpecIn(journal, files[i].temporary, &e[i].temporary);
    if (err == noErr) err = SpecIn(journal, files[i].target, &e[i].target);
    if (err) return err;
    const OSErr kind = FSpCheckRegularFile(&e[i].target);
    if (kind != noErr && kind != fnfErr) return kind;  // a folder, pipe or device: not replaced
    e[i].hasAside = kind == noErr;
    if (e[i].hasAside) {
      Str255 aside;
      MakeTemporaryName(files[i].target, aside);
      err = SpecIn(journal, aside, &e[i].aside);
      if (err) return err;
    }
    err = FileFigures(&e[i].temporary, true, &e[i].size, &e[i].sum);
    if (err) return err;
  }
  err = WriteJournal(journal, e, count);
  if (err) return err;
  // From here on a failure is undone; a crash is settled by the next holder of the lock.
  auto undo = [&](OSErr cause) {
    (void)RollBack(journal, e, count);  // what cannot be undone now stays journalled
    return cause;
  };
  for (int16_t i = 0; i < count; ++i) {
    if (!e[i].hasAside) continue;
    err = FSpMakeLink(&e[i].target, e[i].aside.name);
    if (err && err != dupFNErr) err = FSpRename(&e[i].target, e[i].aside.name);
    if (err) return undo(err);
  }
  for (int16_t i = 0; i < count; ++i) {
    err = FSpRenameReplacing(&e[i].temporary, e[i].target.name);
    if (err) return undo(err);
  }
  err = FlushFolder(journal->vRefNum, journal->parID);
  if (err) return undo(err);
  // Every target holds its new file. What follows only tidies: a journal that cannot be
  // deleted is finished by the next holder of the lock (every file is in place).
  for (int16_t i = 0; i < count; ++i)
    if (e[i].hasAside) (void)DeleteIfThere(&e[i].aside);
  (void)DeleteIfThere(journal);
  (void)FlushFolder(journal->vRefNum, journal->parID);
  return noErr;
}

OSErr PlatformSettleJournalInFolder(const char* posixFolder, ConstStr255Param journalName,
                                    ConstStr255Param lockName, int16_t* outcome) {
  if (outcome) *outcome = kJournalNone;
  int16_t vRefNum = 0;
  int32_t dirID = 0;
  OSErr err = PlatformFolderOfPosixDir(posixFolder, &vRefNum, &dirID);
  if (err == dirNFErr) return noErr;  // no folder, no journal
  if (err) return err;
  FSSpec journal, lock;
  err = FSMakeFSSpec(vRefNum, dirID, journalName, &journal);
  if (err == fnfErr) return noErr;
  if (err) return err;
  if (!JournalPresent(&journal)) return noErr;
  err = FSMakeFSSpec(vRefNum, dirID, lockName, &lock);
  if (err && err != fnfErr) return err;
  int32_t token = -1;
  err = PlatformLockFile(&lock, true, &token);
  if (err) return err;
  err = SettleJournal(&journal, outcome);
  PlatformUnlockFile(token);
  return err;
}
