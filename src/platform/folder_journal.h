// Replacing several files of one folder as one step, with a journal that the next holder of the
// folder's lock finishes (rolls forward) or undoes (rolls back) when a writer was killed in the
// middle, so that no reader ever meets some of the files new and others old.
//
// A writer makes each new file whole under a temporary name of its folder (MakeTemporaryName of
// the file it replaces) and, holding the lock that every writer and every reader of those files
// takes, calls ReplaceFilesTogether:
//   1. each temporary is made durable and its size and sum are taken;
//   2. the journal, a small file of the folder, is written and made durable with the folder: it
//      names every temporary, the file it replaces (its target), the second name under which
//      the old target is kept meanwhile (its aside), and the temporaries' sizes and sums;
//   3. each old target gets its aside name (a hard link, so the target is never missing; a
//      rename where the file system has no links);
//   4. each temporary is renamed over its target, in order, and the folder is made durable;
//   5. the asides and then the journal are deleted, and the folder is made durable.
// Nothing is renamed before the journal is durable, so a journal that cannot be read whole
// (bad mark, size or sum) changed nothing and is simply deleted. A whole journal is settled by
// SettleJournal: when every file it names is complete (a temporary of the recorded size and
// sum, or already renamed into place with them) the replacement is finished; otherwise it is
// undone: the temporaries are deleted first (so that a crash while undoing is undone again,
// never finished), then each target gets its old file back from its aside (a target that had
// none loses the new file), and the journal goes last. A failure inside ReplaceFilesTogether
// undoes the replacement the same way at once.
//
// Relies on the file stand-ins (files.h): opens, reads and writes by reference number, renames,
// links, deletes and the flushes of files and folders, all of which the fault switches reach.
#pragma once
#include "platform/files.h"

constexpr int16_t kJournalMaxFiles = 8;  // files one journal replaces at most

// One file of a replacement: a whole temporary file of the folder and the name it takes. The
// temporary's name must be a temporary name of the target's (MakeTemporaryName).
struct JournalFile {
  Str255 temporary;  // counted name of the new file, in the journal's folder
  Str255 target;     // counted name it replaces (or makes, when there is no file of that name)
};

// What SettleJournal found.
enum JournalOutcome : int16_t {
  kJournalNone = 0,       // no journal: nothing to do
  kJournalDiscarded = 1,  // a journal that was never complete: deleted, nothing had changed
  kJournalFinished = 2,   // rolled forward: every target holds its new file
  kJournalUndone = 3,     // rolled back: every target holds its old file (or none, as before)
};

// Under the lock: replaces the targets with the temporaries of `files` (count of them, in the
// folder of the journal spec names, whose name is the journal's) as one step, as above. A
// journal left by an earlier writer is settled first. A target that is there but is not a
// regular file (a folder, a pipe, a device) is not replaced: -1302 before anything changes.
// Returns 0 when every target holds its new file; otherwise the first failure (-50 for a count
// outside 1 .. kJournalMaxFiles or a temporary not named after its target, the file system's
// code, -36 for a failed flush, -108 when no buffer can be had), every target then as before.
// The temporaries are the caller's to delete after a failure (some may be gone already).
OSErr ReplaceFilesTogether(const FSSpec* journal, const JournalFile* files, int16_t count);

// Under the lock: settles the journal spec names, if there is one (above). *outcome (when not
// null) says what was done. Returns 0, or the code of the step that could not be done; the
// journal then stays for the next holder of the lock to settle. A non-file under the journal's
// name is no journal: kJournalNone.
OSErr SettleJournal(const FSSpec* journal, int16_t* outcome);

// Whether a journal (a regular file of that name) is there: a look-up without the lock, for a
// reader to know whether it must take the lock and settle before it reads.
bool JournalPresent(const FSSpec* journal);

// For a host that reads the files itself: when the POSIX folder holds a journal named
// journalName, takes the lock file lockName of the folder (exclusive, waiting for it), settles
// the journal and releases the lock. 0 when there was none or it was settled; *outcome as for
// SettleJournal (when not null).
OSErr PlatformSettleJournalInFolder(const char* posixFolder, ConstStr255Param journalName,
                                    ConstStr255Param lockName, int16_t* outcome);
