// Fault switches: process-wide counters that make chosen platform calls fail, so that the
// failure paths of the toolkit are exercised for real by tests. All off by default.
#include "platform/faults.h"

#include <unistd.h>

// A fault that fires: the call fails, or the process ends here when the switch says so.
static bool Fire();

static PlatformFaults gFaults = {0, 0, false, 0, 0, 0, 0, fnfErr, 0, 0, 0, 0, 0, false};

PlatformFaults* Faults() { return &gFaults; }

void FaultsReset() { gFaults = PlatformFaults{0, 0, false, 0, 0, 0, 0, fnfErr, 0, 0, 0, 0, 0, false}; }

void FaultsFailLargeAllocations(int64_t bytes) { gFaults.failFromBytes = bytes; }

void FaultsFailNthAllocation(int64_t n) {
  gFaults.failAllocationAt = n;
  gFaults.allocationCount = 0;
}

void FaultsFailTemporaryMemory(bool on) { gFaults.failTemporaryMemory = on; }

void FaultsFailNthWrite(int64_t n) {
  gFaults.failWriteAt = n;
  gFaults.writeCount = 0;
}

void FaultsFailNthOpen(int64_t n, OSErr code) {
  gFaults.failOpenAt = n;
  gFaults.openCount = 0;
  gFaults.openError = code;
}

static bool Fire() {
  if (gFaults.dieAtFault) _exit(kFaultDeathStatus);
  return true;
}

bool FaultsAllocationFails(int64_t size) {
  if (gFaults.failFromBytes > 0 && size >= gFaults.failFromBytes) return Fire();
  if (gFaults.failAllocationAt <= 0) return false;
  return ++gFaults.allocationCount == gFaults.failAllocationAt && Fire();
}

bool FaultsWriteFails() {
  if (gFaults.failWriteAt <= 0) return false;
  return ++gFaults.writeCount == gFaults.failWriteAt && Fire();
}

bool FaultsOpenFails(OSErr* code) {
  if (gFaults.failOpenAt <= 0) return false;
  if (++gFaults.openCount != gFaults.failOpenAt) return false;
  if (code) *code = gFaults.openError;
  return Fire();
}

void FaultsFailNthRename(int64_t n) {
  gFaults.failRenameAt = n;
  gFaults.renameCount = 0;
}

void FaultsFailNthFlush(int64_t n) {
  gFaults.failFlushAt = n;
  gFaults.flushCount = 0;
}

bool FaultsRenameFails() {
  if (gFaults.failRenameAt <= 0) return false;
  return ++gFaults.renameCount == gFaults.failRenameAt && Fire();
}

bool FaultsFlushFails() {
  if (gFaults.failFlushAt <= 0) return false;
  return ++gFaults.flushCount == gFaults.failFlushAt && Fire();
}
