// The second image's two files as one pair: the 8-bit file "PSsecImage" and its 16-bit copy
// "PSsecImageDup16", each derived from the other (8 to 16 bits: v * 128, with 255 (above 32512)
// becoming 32768; 16 to 8 bits: (v + 64) / 128, at most 255; an 8-bit image survives the round
// trip), and the rules that keep the pair whole while runs share the preferences folder:
//
// - Nothing is ever written under the two names. A writer (a store, a derivation, a discard)
//   makes its files under temporary names in the folder and renames them into place, so a
//   reader that opens either name gets a whole file: the one before or the one after, never a
//   part, never none while a store runs.
// - A store puts both files in place as one step through the pair's journal (the image store's
//   PublishImage2Pair): a store killed between its two renames is finished or undone by the next
//   run that takes the lock, and every run settles a journal it finds before it reads, so no run
//   combines with a new 8-bit file beside an old 16-bit copy or the other way round.
// - Writers serialise on the lock file "PSsecImage.lock" of the folder (flock, exclusive), so two
//   stores never interleave their renames and a reader that derives a missing copy does so once,
//   under the same lock, after looking again for the copy a store may just have published.
// - A failure or a cancel removes the temporaries and leaves the old pair as it was; a store
//   says -128 exactly when it was cancelled, which is always before anything is published.
// - A folder, pipe or device under either name is never replaced: the store fails with -1302
//   before it writes anything, and nothing opens it (a pipe is never waited on).
//
// - A run keeps the rows it read (of a file of up to kKeptRowsMaxBytes) for the next run of the
//   process, with the identity of both files (device, inode, size, times: FileIdentity) as the
//   lock showed them. The next run takes the lock, settles any journal and looks again: only when
//   both files are the same settled versions are the kept rows served; anything else (a store,
//   a discard, a file changed in place, a version too recent to tell) reads the file again, so a
//   run never combines with rows the files no longer hold.
//
// Relies on the image store (its files, the pair's lock and journal), the platform's replacing
// rename and file identities, and the pass's progress and cancel bridges.
#include <cstdint>
#include <string>
#include <vector>

#include "boolean/boolean.h"
#include "boolean/combine_rows.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

// One sample at the other depth (the pair's own mapping, imagestore/second_image_file.h).
inline uint16_t Widen(uint8_t v) { return SecondImageWiden(v); }
inline uint8_t Narrow(uint16_t v) { return SecondImageNarrow(v); }


// Opens a file of the pair (or a temporary one) for reading and checks its header (one or
// three planes of sampleBytes bytes, a width and a height above 0).
OSErr OpenPairFile(ConstStr255Param name, int16_t sampleBytes, NamedImage** out) {
  NamedImage* im = nullptr;
  const OSErr err = OpenImage2File(name, sampleBytes, &im);
  if (err != noErr && im) {
    (void)CloseNamedImage(im);  // read only, and without its file: closing writes nothing
    im = nullptr;
  }
  *out = im;
  return err;
}

// The pair's names are each a regular file or nothing: 0, or -1302 for a folder, pipe or
// device under either name (looked up, never opened).
OSErr CheckPairNames() {
  const unsigned char* const pair[] = {kImage2Name, kImage2Dup16Name};
  for (const unsigned char* name : pair) {
    FSSpec spec;
    OSErr err = NamedImageFileSpec(name, &spec);
    if (err == noErr) err = FSpCheckRegularFile(&spec);
    if (err != noErr && err != fnfErr) return err;
  }
  return noErr;
}

// Deletes a file of the folder by name, if it is there.
void RemoveQuietly(ConstStr255Param name) { (void)TossNamedImage(name, nullptr); }

// Deletes one file of the pair: 0 when it was deleted, -43 when it was not there, else why not.
OSErr RemovePairFile(ConstStr255Param name) { return TossNamedImage(name, nullptr); }

}  // namespace

// ---- the lock ----------------------------------------------------------------------------

OSErr _LockSecondImage(int32_t* lock) { return LockImage2Pair(lock); }

void _UnlockSecondImage(int32_t lock) { UnlockImage2Pair(lock); }

// ---- derivation and publication ---------------------------------------------------------------

OSErr _DeriveSecondImage(ConstStr255Param from, ConstStr255Param to, bool widen, ImageInfo* info,
                         int16_t phase, int16_t phases, NamedImage** inMemory) {
  if (inMemory) *inMemory = nullptr;
  NamedImage* source = nullptr;
  OSErr err = OpenPairFile(from, widen ? 1 : 2, &source);
  if (err != noErr) return err;
  ImageData d;
  GetImageData(source, &d);
  const int32_t h = d.height;
  const int16_t planes = widen ? d.depth : int16_t(d.depth / 2);
  const int64_t n = int64_t(planes) * d.width;  // samples of a row
  Ptr narrow = NewPtr(n > 0 ? n : 1);
  Ptr wide = narrow ? NewPtr(2 * (n > 0 ? n : 1)) : nullptr;
  if (!narrow || !wide) {
    DisposePtr(narrow);
    (void)CloseNamedImage(source);
    return memFullErr;
  }
  NamedImage* made = nullptr;
  err = MakeNamedImage(to, inMemory == nullptr, d.width, d.height, widen ? int16_t(2 * planes) : planes, &made);
  for (int32_t r = 0; err == noErr && r < h; ++r) {
    DoProgress(info, r + h * phase, h * phases);
    if (CommandPeriod(info)) {
      err = userCanceledErr;
      break;
    }
    if (widen) {
      err = GetLine(source, 0, r, int32_t(n), narrow);
      if (err != noErr) break;
      const auto* in = reinterpret_cast<const uint8_t*>(narrow);
      auto* out = reinterpret_cast<uint16_t*>(wide);
      for (int64_t i = 0; i < n; ++i) out[i] = Widen(in[i]);
      err = PutLine(made, 0, r, int32_t(2 * n), wide);
    } else {
      err = GetLine(source, 0, r, int32_t(2 * n), wide);
      if (err != noErr) break;
      const auto* in = reinterpret_cast<const uint16_t*>(wide);
      auto* out = reinterpret_cast<uint8_t*>(narrow);
      for (int64_t i = 0; i < n; ++i) out[i] = Narrow(in[i]);
      err = PutLine(made, 0, r, int32_t(n), narrow);
    }
  }
  (void)CloseNamedImage(source);
  if (made && inMemory && err == noErr) {
    *inMemory = made;  // the caller's, open
    made = nullptr;
  }
  if (made) {
    const OSErr closeErr = CloseNamedImage(made);  // writes the rows to the file (none when not kept)
    if (err == noErr) err = closeErr;
  }
  if (err != noErr) RemoveQuietly(to);
  DisposePtr(wide);
  DisposePtr(narrow);
  return err;
}

namespace {

// Under the lock: renames a whole temporary file over one name of the pair (a derived copy),
// never over a folder, pipe or device of that name (-1302).
OSErr RenameIntoPair(ConstStr255Param temporary, ConstStr255Param name) {
  FSSpec spec;
  OSErr err = NamedImageFileSpec(name, &spec);
  if (err == noErr) err = FSpCheckRegularFile(&spec);
  if (err != noErr && err != fnfErr) return err;
  err = NamedImageFileSpec(temporary, &spec);
  if (err == noErr) err = FSpRenameReplacing(&spec, name);
  return err;
}

}  // namespace

OSErr _PublishSecondImage(ConstStr255Param temporary8, ConstStr255Param temporary16) {
  return PublishImage2Pair(temporary8, temporary16);
}

OSErr _StoreSecondImagePair(ImageInfo* info, bool wide,
                            OSErr (*fill)(NamedImage* made, void* context), void* context) {
  const int16_t planes = int16_t(info->planes < 0 ? -info->planes : info->planes);
  if (planes != 1 && planes != 3) return paramErr;  // no reader would take such a file
  if (info->width <= 0 || info->height <= 0) return paramErr;  // nor an image of no pixels
  int32_t lock = -1;
  OSErr err = _LockSecondImage(&lock);
  if (err != noErr) return err;
  // An earlier store that was killed is finished or undone first: its temporaries are still
  // named in its journal.
  err = SettleImage2PairLocked();
  // A folder, pipe or device under either name is not the user's pair to replace.
  if (err == noErr) err = CheckPairNames();
  if (err != noErr) {
    _UnlockSecondImage(lock);
    return err;
  }
  // Under the lock no other writer is at work and no journal is left: any temporary of the
  // pair is what a writer killed before it could clean up left behind, and would only fill the
  // folder.
  const unsigned char* const pair[] = {kImage2Name, kImage2Dup16Name};
  for (const unsigned char* name : pair) {
    FSSpec spec;
    if (NamedImageFileSpec(name, &spec) == noErr) (void)RemoveLeftTemporaries(&spec);
  }
  Str255 temporary8, temporary16;
  MakeTemporaryName(kImage2Name, temporary8);
  MakeTemporaryName(kImage2Dup16Name, temporary16);
  ConstStr255Param own = wide ? temporary16 : temporary8;
  NamedImage* made = nullptr;
  err = MakeNamedImage(own, true, info->width, info->height,
                       int16_t(wide ? 2 * planes : planes), &made);
  if (err == noErr) err = fill(made, context);
  if (made) {
    const OSErr closeErr = CloseNamedImage(made);
    if (err == noErr) err = closeErr;
  }
  if (err == noErr) {
    err = wide ? _DeriveSecondImage(temporary16, temporary8, false, info, 1, 2)
               : _DeriveSecondImage(temporary8, temporary16, true, info, 1, 2);
  }
  if (err == noErr) err = _PublishSecondImage(temporary8, temporary16);
  RemoveQuietly(temporary8);   // after a publication, nothing is left under these names
  RemoveQuietly(temporary16);
  _UnlockSecondImage(lock);
  return err;
}

namespace {

// Whether a code says the folder (or a file in it) may not be written.
bool WritingDenied(OSErr err) { return err == permErr || err == -61 || err == wPrErr || err == fLckdErr; }

// The missing file of the pair derived for this run only, where the folder may not be written:
// a working image of the run, never kept.
OSErr DeriveForThisRun(ConstStr255Param own, ConstStr255Param other, bool wide, ImageInfo* info,
                       NamedImage** second) {
  Str255 name;
  MakeTemporaryName(own, name);
  return _DeriveSecondImage(other, name, wide, info, 0, 10, second);
}

}  // namespace

namespace {

// The largest file whose rows a run keeps for the next one (both files may be kept).
constexpr int64_t kKeptRowsMaxBytes = int64_t(16) << 20;

// What CheckKept found: no kept rows serve, and the caller reads as it always did.
constexpr OSErr kNotKept = 1;

// The rows of one file of the pair as a run read them, and the versions of both files then.
struct KeptSecondImage {
  bool valid;
  std::string folder;  // the preferences folder's POSIX path
  FileIdentity own;    // the file the rows are of
  FileIdentity other;  // the pair's other file, when it was there
  bool otherThere;
  int16_t depth, width, height;
  std::vector<uint8_t> rows;
};

// [0] the 8-bit file, [1] the 16-bit copy. One run at a time per plug-in (the host's rule).
KeptSecondImage gKept[2];

void ForgetKept(KeptSecondImage* k) {
  k->valid = false;
  std::vector<uint8_t>().swap(k->rows);
}

// The preferences folder's path and the identities of the pair's files there: 0 with the own
// file there (the other one's absence is said in *otherThere), else the own file's code.
OSErr PairIdentities(bool wide, std::string* folder, FileIdentity* own, FileIdentity* other,
                     bool* otherThere) {
  int16_t vRef = 0;
  int32_t dirID = 0;
  OSErr err = FindFolder(kOnSystemDisk, kPreferencesFolderType, kDontCreateFolder, &vRef, &dirID);
  if (err) return err;
  char path[4096];
  err = PlatformPosixPathOfFolder(vRef, dirID, path, sizeof path);
  if (err) return err;
  *folder = path;
  const std::string base = *folder == "/" ? std::string() : *folder;
  const std::string own8 = base + "/" + kSecondImageFileName;
  const std::string own16 = base + "/" + kSecondImage16FileName;
  err = PlatformFileIdentityOfPath((wide ? own16 : own8).c_str(), own);
  if (err) return err;
  *otherThere = PlatformFileIdentityOfPath((wide ? own8 : own16).c_str(), other) == noErr;
  return noErr;
}

// Under the pair's lock: serves the kept rows when both files are still the versions they were
// read from; otherwise opens the file as _OpenSecondImage does and keeps its rows when its
// version is settled. 0 with *second open, the open's own failure, or kNotKept (the lock, the
// folder or the file is not to be had here: the caller goes the usual way, which says why).
OSErr CheckKept(bool wide, NamedImage** second) {
  *second = nullptr;
  int32_t lock = -1;
  if (_LockSecondImage(&lock) != noErr) return kNotKept;  // e.g. a folder that may not be written
  KeptSecondImage& k = gKept[wide ? 1 : 0];
  std::string folder;
  FileIdentity own{}, other{};
  bool otherThere = false;
  OSErr err = SettleImage2PairLocked();
  if (err == noErr) err = PairIdentities(wide, &folder, &own, &other, &otherThere);
  if (err != noErr) {
    ForgetKept(&k);
    _UnlockSecondImage(lock);
    return kNotKept;
  }
  if (k.valid && k.folder == folder && SameSettledFile(own, k.own) && otherThere == k.otherThere &&
      (!otherThere || SameSettledFile(other, k.other))) {
    err = MakeReadOnlyMemoryImage(k.width, k.height, k.depth, k.rows.data(), second);
    _UnlockSecondImage(lock);
    return err == noErr ? noErr : kNotKept;
  }
  ForgetKept(&k);
  if (own.size > kKeptRowsMaxBytes + kNamedImageHeaderSize) {
    _UnlockSecondImage(lock);
    return kNotKept;  // too large to keep: read as always, without holding the lock
  }
  err = OpenPairFile(wide ? kImage2Dup16Name : kImage2Name, wide ? 2 : 1, second);
  if (err == fnfErr) {
    _UnlockSecondImage(lock);
    return kNotKept;
  }
  FileIdentity read{};
  const uint8_t* rows = MemoryImageRows(*second);
  if (err == noErr && rows && PlatformFileIdentityOfRef((*second)->fileRef, &read) == noErr &&
      SameSettledFile(read, own) && (!otherThere || other.settled)) {
    ImageData d;
    GetImageData(*second, &d);
    k.rows.assign(rows, rows + size_t(d.depth) * size_t(d.width) * size_t(d.height));
    k.folder = folder;
    k.own = own;
    k.other = other;
    k.otherThere = otherThere;
    k.depth = d.depth;
    k.width = d.width;
    k.height = d.height;
    k.valid = true;
  }
  _UnlockSecondImage(lock);
  return err;
}

}  // namespace

OSErr _OpenSecondImage(bool wide, ImageInfo* info, NamedImage** second) {
  *second = nullptr;
  // The rows a run of this process read before, when both files are still as they were.
  const OSErr kept = CheckKept(wide, second);
  if (kept != kNotKept) return kept;
  ConstStr255Param own = wide ? kImage2Dup16Name : kImage2Name;
  ConstStr255Param other = wide ? kImage2Name : kImage2Dup16Name;
  const int16_t sampleBytes = wide ? 2 : 1;
  // A store that was killed between its renames is settled before either file is read.
  OSErr err = SettleImage2Pair();
  if (err != noErr) return err;
  err = OpenPairFile(own, sampleBytes, second);
  if (err != fnfErr) return err;  // opened, or there but unusable: said as it is
  // Missing: derive it from the other file under the writers' lock, after looking again (a
  // store may have published the pair while this run waited for the lock).
  // A folder this run may not write (shared read-only) still serves: the file is derived for
  // this run only.
  int32_t lock = -1;
  err = _LockSecondImage(&lock);
  if (WritingDenied(err)) return DeriveForThisRun(own, other, wide, info, second);
  if (err != noErr) return err;
  err = SettleImage2PairLocked();
  if (err == noErr) err = OpenPairFile(own, sampleBytes, second);
  bool denied = false;
  if (err == fnfErr) {
    Str255 temporary;
    MakeTemporaryName(own, temporary);
    err = _DeriveSecondImage(other, temporary, wide, info, 0, 10);
    if (err == noErr) err = RenameIntoPair(temporary, own);
    RemoveQuietly(temporary);
    denied = WritingDenied(err);
    if (err == noErr) err = OpenPairFile(own, sampleBytes, second);
  }
  _UnlockSecondImage(lock);
  if (denied) return DeriveForThisRun(own, other, wide, info, second);
  return err;
}

OSErr _DiscardSecondImages() {
  int32_t lock = -1;
  OSErr err = _LockSecondImage(&lock);
  if (err != noErr) return err;
  // An interrupted store is settled first, so that no journal brings a file back afterwards.
  err = SettleImage2PairLocked();
  if (err != noErr) {
    _UnlockSecondImage(lock);
    return err;
  }
  ForgetKept(&gKept[0]);  // (a later run would see the files gone; the memory goes now)
  ForgetKept(&gKept[1]);
  const OSErr e8 = RemovePairFile(kImage2Name);
  const OSErr e16 = RemovePairFile(kImage2Dup16Name);
  _UnlockSecondImage(lock);
  if (e8 != noErr && e8 != fnfErr) return e8;
  if (e16 != noErr && e16 != fnfErr) return e16;
  return e8 == fnfErr && e16 == fnfErr ? fnfErr : noErr;
}

// ---- the two derivations by name ------------------------------------------------------------------

namespace {

// Derives one file of the pair from the other under the lock and renames it into place.
OSErr DeriveInPlace(bool widen, ImageInfo* info, int16_t phase, int16_t phases) {
  int32_t lock = -1;
  OSErr err = _LockSecondImage(&lock);
  if (err != noErr) return err;
  ConstStr255Param to = widen ? kImage2Dup16Name : kImage2Name;
  Str255 temporary;
  MakeTemporaryName(to, temporary);
  err = SettleImage2PairLocked();
  if (err == noErr)
    err = _DeriveSecondImage(widen ? kImage2Name : kImage2Dup16Name, temporary, widen, info, phase,
                             phases);
  if (err == noErr) err = RenameIntoPair(temporary, to);
  RemoveQuietly(temporary);
  _UnlockSecondImage(lock);
  return err;
}

}  // namespace

OSErr CopyImage2ToDup16(ImageInfo* info, int16_t phase, int16_t phases) {
  return DeriveInPlace(true, info, phase, phases);
}

OSErr CopyDup16ToImage2(ImageInfo* info, int16_t phase, int16_t phases) {
  return DeriveInPlace(false, info, phase, phases);
}
