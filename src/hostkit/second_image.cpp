// The stored second image read by a host: its files with the image store's header checks, the
// picture of a copy, the checks after a store and a discard, and its size. Relies on
// imagestore/second_image_file.h, POSIX files and the host layer's lock and sentences.
#include "hostkit/second_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "entry/members.h"
#include "platform/folder_journal.h"
#include "hostkit/plugins.h"
#include "imagestore/second_image_file.h"

// Both names carry their length in the first byte: 0x12 is the 18 letters of "PSsecImage.journal",
// 0x0F the 15 of "PSsecImage.lock". A changed name needs a changed byte.
OSErr SettleSecondImagePair(const std::string& prefs) {
  return PlatformSettleJournalInFolder(prefs.c_str(), reinterpret_cast<const unsigned char*>("\x12" "PSsecImage.journal"),
                                       reinterpret_cast<const unsigned char*>("\x0F" "PSsecImage.lock"), nullptr);
}

// Goes from open through file type, header and rows, and stops at the first step that fails.
// Neither takes the process lock nor settles the pair; ReadSecondImageHeld settles it first.
StoredSecondImage ReadStoredSecondImage(const std::string& prefs, int bits, bool withRows) {
  StoredSecondImage s;
  const int sampleBytes = bits == 16 ? 2 : 1;
  const std::string path = prefs + "/" + SecondImageFileName(bits);
  // O_NONBLOCK keeps the open from waiting on a pipe of this name that has no writer; the file
  // type check below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // The struct starts as kMissing with fnfErr, so it is already the right answer here.
    if (errno == ENOENT) return s;
    s.state = StoredSecondImage::kUnreadable;
    s.code = errno == EACCES || errno == EPERM ? permErr : errno == EISDIR ? notAFileErr : ioErr;
    s.why = errno == EACCES || errno == EPERM ? "permission denied"
            : errno == EISDIR                 ? "a folder has its name"
                                              : std::strerror(errno);
    return s;
  }
  // Every return after the open goes through this, which closes the descriptor and drops partly
  // read rows unless the copy is sound.
  auto done = [&](StoredSecondImage::State state, OSErr code, const std::string& why = std::string()) {
    ::close(fd);
    s.state = state;
    s.code = code;
    s.why = why;
    if (state != StoredSecondImage::kPresent) s.rows.clear();
    return s;
  };
  struct stat st;
  // Asks the open descriptor rather than the path, so the type and size belong to the very file
  // that is read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return done(StoredSecondImage::kUnreadable, notAFileErr, "it is not a regular file");
  unsigned char bytes[kNamedImageHeaderSize];
  if (::pread(fd, bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return done(StoredSecondImage::kDamaged, eofErr);
  const NamedImageHeader header = ReadNamedImageHeader(bytes);
  // Filled in before the header is checked, so a damaged copy may carry dimensions that failed the
  // check; go by the state first.
  s.depth = header.depth;
  s.width = header.width;
  s.height = header.height;
  if (!SecondImageHeaderFits(header, sampleBytes, int64_t(st.st_size))) return done(StoredSecondImage::kDamaged, eofErr);
  const uint64_t rowBytes = uint64_t(NamedImageRowBytes(header));
  if (withRows && rowBytes > 0) {
    try {
      s.rows.resize(size_t(rowBytes));
    } catch (const std::bad_alloc&) {
      return done(StoredSecondImage::kUnreadable, memFullErr,
                  "it needs " + std::to_string(rowBytes) + " bytes of memory");
    }
    size_t got = 0;
    // pread may deliver less than asked, so it is repeated from where it stopped. An error or an
    // early end of the file leaves the loop with too few bytes, which counts as damage.
    while (got < rowBytes) {
      const ssize_t n = ::pread(fd, s.rows.data() + got, size_t(rowBytes - got), off_t(kNamedImageHeaderSize + got));
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got != rowBytes) return done(StoredSecondImage::kDamaged, eofErr);
  }
  return done(StoredSecondImage::kPresent, noErr);
}

void SecondImagePicture(const StoredSecondImage& stored, int bits, Picture* picture) {
  *picture = Picture();
  picture->width = stored.width;
  picture->height = stored.height;
  picture->bits = int16_t(bits);
  // The stored depth is in bytes a pixel: 6 at 16 bits gives 6 / 2 = 3 channels, hence RGB, and 1
  // at 8 bits gives 1, hence grey.
  const int channels = stored.depth / (bits / 8);
  picture->colourPlanes = int16_t(channels);
  picture->mode = channels == 1 ? kImageGrey : kImageRGB;
  // The copy must have been read with its rows; otherwise the picture has dimensions but no
  // samples.
  picture->pixels = stored.rows;
}

HostOutcome ReadSecondImage(const std::string& prefs, int bits, Picture* picture, bool* present) {
  // A std::mutex cannot be locked twice by one thread, so a caller that already holds it must use
  // ReadSecondImageHeld.
  std::lock_guard<std::mutex> hold(HostProcessLock());
  return ReadSecondImageHeld(prefs, bits, picture, present);
}

HostOutcome ReadSecondImageHeld(const std::string& prefs, int bits, Picture* picture, bool* present) {
  *present = false;
  *picture = Picture();
  struct stat st;
  if (::stat(prefs.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return HostDone();
  const OSErr settled = SettleSecondImagePair(prefs);  // a store stopped while publishing
  // Nothing is read when settling fails, as the two copies may then not belong to the same store.
  if (settled != noErr) return HostFailed(settled, DescribeResult(settled, 0));
  StoredSecondImage stored = ReadStoredSecondImage(prefs, bits, true);
  if (stored.state == StoredSecondImage::kMissing) return HostDone();
  if (stored.state == StoredSecondImage::kPresent && (stored.width < 1 || stored.height < 1))
    stored.code = eofErr;  // a copy of no pixels is no image a store makes
  // One test catches unreadable, damaged and pixelless copies, since only a present copy has
  // noErr.
  if (stored.code != noErr) return HostFailed(stored.code, DescribeResult(stored.code, 0));
  SecondImagePicture(stored, bits, picture);
  *present = true;
  return HostDone();
}

HostOutcome CheckStoredSecondImage(const std::string& prefs, const Picture& picture) {
  std::lock_guard<std::mutex> hold(HostProcessLock());
  return CheckStoredSecondImageHeld(prefs, picture);
}

// Reads the copy back and compares it sample by sample with what a store should have left. Only
// the copy at the picture's own depth is looked at.
HostOutcome CheckStoredSecondImageHeld(const std::string& prefs, const Picture& picture) {
  Picture stored;
  bool present = false;
  const HostOutcome read = ReadSecondImageHeld(prefs, picture.bits, &stored, &present);
  // These comparisons also guard the loop: the stored samples are indexed with the picture's
  // dimensions, so nothing may be read unless they match.
  bool same = read.kind == kHostDone && present && stored.width == picture.width &&
              stored.height == picture.height && stored.colourPlanes == picture.colourPlanes;
  const size_t bytes = size_t(picture.bits / 8);
  const size_t colours = size_t(picture.colourPlanes), planes = size_t(picture.Planes());
  const size_t pixels = size_t(picture.width) * size_t(picture.height);
  const uint16_t white = picture.bits == 8 ? 255 : 32768;
  for (size_t p = 0; same && p < pixels; ++p) {
    auto sample = [&](const Picture& im, size_t index) -> uint16_t {
      if (bytes == 1) return im.pixels[index];
      uint16_t v;
      std::memcpy(&v, im.pixels.data() + 2 * index, 2);
      return v;
    };
    // The first extra plane follows the colours. With 3 colours in 4 planes, pixel 2 has its
    // colours at 8 to 10 and this sample at 11, while the stored copy, which has no extra plane,
    // keeps the pixel at 6 to 8.
    const bool transparent = planes > colours && sample(picture, p * planes + colours) == 0;
    for (size_t c = 0; same && c < colours; ++c) {
      const uint16_t want = transparent ? white : sample(picture, p * planes + c);
      same = sample(stored, p * colours + c) == want;
    }
  }
  if (same) return HostDone();
  return HostFailed(ioErr, "the second image could not be stored in " + prefs +
                               " (its file is missing or differs from the image)");
}

// Each read takes the process lock for itself, so the caller must not be holding it.
HostOutcome CheckDiscardedSecondImage(const std::string& prefs) {
  bool left = false;
  for (int bits : {8, 16}) {
    Picture picture;
    bool present = false;
    const HostOutcome read = ReadSecondImage(prefs, bits, &picture, &present);
    // A copy that cannot be read counts as left, because its absence is not shown.
    left = left || present || read.kind != kHostDone;
  }
  if (!left) return HostDone();
  return HostFailed(ioErr, "the second image could not be discarded from " + prefs);
}

bool DiscardFoundNothing(const HostOutcome& outcome, int16_t operationCode) {
  return FamilyKindOf(operationCode) == kPluginDiscards && outcome.kind == kHostFailed && outcome.code == fnfErr;
}

bool StoredSecondImageSize(const std::string& prefs, bool sixteen, int32_t* width, int32_t* height) {
  // For sixteen the 16-bit copy is tried first, and the plain name serves only when that one
  // cannot be opened.
  for (const char* name : {SecondImageFileName(sixteen ? 16 : 8), kSecondImageFileName}) {
    FILE* fp = std::fopen((prefs + "/" + name).c_str(), "rb");
    if (!fp) continue;
    unsigned char bytes[kNamedImageHeaderSize] = {};
    // One item of the full header size is asked for, so n is 1 only when the whole header was
    // there.
    const size_t n = std::fread(bytes, sizeof bytes, 1, fp);
    std::fclose(fp);
    const NamedImageHeader header = ReadNamedImageHeader(bytes);
    // A file that opens but has no usable header ends the search; the second name is not tried
    // after it.
    if (n != 1 || header.width <= 0 || header.height <= 0) return false;
    *width = header.width;
    *height = header.height;
    return true;
  }
  return false;
}

namespace {

// Whether any of `pixels` pixels of `planes` samples (`colour` of them colour) is full white or
// transparent; T the sample type, `white` its greatest value.
template <typename T>
bool AnyFullWhite(const uint8_t* bytes, size_t pixels, int planes, int colour, uint32_t white) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = bytes + i * size_t(planes) * sizeof(T);
    auto sample = [&](int k) {
      T v;
      std::memcpy(&v, p + size_t(k) * sizeof(T), sizeof(T));
      return uint32_t(v);
    };
    if (planes > colour && sample(colour) == 0) return true;  // transparent counts as white
    bool all = true;
    // Uses >= so that 16-bit samples above 32768 also count as white.
    for (int k = 0; k < colour && all; ++k) all = sample(k) >= white;
    if (all) return true;
  }
  return false;
}

}  // namespace

// Answers true whenever it cannot judge, for other modes or depths and for too few samples, so
// that no warning is given without evidence.
bool PictureHasFullWhite(const Picture& picture) {
  if ((picture.mode != kImageGrey && picture.mode != kImageRGB) || (picture.bits != 8 && picture.bits != 16))
    return true;
  const size_t pixels = size_t(picture.width) * size_t(picture.height);
  if (picture.pixels.size() < pixels * size_t(picture.Planes()) * size_t(picture.BytesPerSample())) return true;
  return picture.bits == 8 ? AnyFullWhite<uint8_t>(picture.pixels.data(), pixels, picture.Planes(), picture.colourPlanes, 255)
                           : AnyFullWhite<uint16_t>(picture.pixels.data(), pixels, picture.Planes(), picture.colourPlanes, 32768);
}

bool StoredSecondImageHasFullWhite(const StoredSecondImage& stored, int bits) {
  const int sampleBytes = bits == 16 ? 2 : 1;
  const int planes = stored.depth / sampleBytes;
  // Negative dimensions become 0 before the conversion to size_t, where they would turn into huge
  // counts.
  const size_t pixels = size_t(stored.width > 0 ? stored.width : 0) * size_t(stored.height > 0 ? stored.height : 0);
  if (stored.state != StoredSecondImage::kPresent || stored.rows.size() < pixels * size_t(stored.depth)) return true;
  // The plane count is passed as the colour count too, since a stored copy has no extra plane; the
  // transparency test therefore does not apply.
  return bits == 16 ? AnyFullWhite<uint16_t>(stored.rows.data(), pixels, planes, planes, 32768)
                    : AnyFullWhite<uint8_t>(stored.rows.data(), pixels, planes, planes, 255);
}
