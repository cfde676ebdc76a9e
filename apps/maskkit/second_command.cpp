// maskkit second: whether a second image is stored in a preferences folder, with its size,
// channels and depths, and exporting it to an image file.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "hostkit/run_support.h"
#include "imagefile/image_file.h"
#include "platform/folder_journal.h"
#include "program.h"

namespace {

// One file of the second image as the program finds it. It is read with checks of its own (the
// program does not go through the plug-in): its header must say one or three planes, a width and
// a height above 0, and the file must hold the rows the header promises, before anything is
// allocated for them.
struct StoredImage {
  enum State { kMissing, kPresent, kUnreadable, kDamaged } state = kMissing;
  std::string why;  // kUnreadable: the reason ("permission denied", ...)
  int16_t depth = 0, width = 0, height = 0;
  std::vector<uint8_t> rows;
};

StoredImage ReadStored(const std::string& path, int sampleBytes, bool withRows) {
  StoredImage s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return s;
    s.state = StoredImage::kUnreadable;
    s.why = errno == EACCES || errno == EPERM ? "permission denied"
            : errno == EISDIR                 ? "a folder has its name"
                                              : std::strerror(errno);
    return s;
  }
  auto done = [&](StoredImage::State state, const std::string& why = std::string()) {
    ::close(fd);
    s.state = state;
    s.why = why;
    if (state != StoredImage::kPresent) s.rows.clear();
    return s;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return done(StoredImage::kUnreadable, "it is not a regular file");
  int16_t h[3] = {0, 0, 0};
  if (::pread(fd, h, 6, 0) != 6) return done(StoredImage::kDamaged);
  s.depth = h[0];
  s.width = h[1];
  s.height = h[2];
  const uint64_t bytes = uint64_t(s.depth > 0 ? s.depth : 0) * uint64_t(s.width > 0 ? s.width : 0) *
                         uint64_t(s.height > 0 ? s.height : 0);
  if ((s.depth != sampleBytes && s.depth != 3 * sampleBytes) || s.width <= 0 || s.height <= 0 ||
      uint64_t(st.st_size) < 6 + bytes)
    return done(StoredImage::kDamaged);
  if (withRows && bytes > 0) {
    try {
      s.rows.resize(size_t(bytes));
    } catch (const std::bad_alloc&) {
      return done(StoredImage::kUnreadable, "it needs " + std::to_string(bytes) + " bytes of memory");
    }
    size_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::pread(fd, s.rows.data() + got, size_t(bytes - got), off_t(6 + got));
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got != bytes) return done(StoredImage::kDamaged);
  }
  return done(StoredImage::kPresent);
}

}  // namespace

int CommandSecond(int argc, char** argv) {
  static const option longs[] = {{"export", required_argument, nullptr, 'e'},
                                 {"depth", required_argument, nullptr, 'd'},
                                 {"force", no_argument, nullptr, 'f'},
                                 {"prefs", required_argument, nullptr, 'p'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  std::string prefs = DefaultPrefsFolder(), exportPath;
  int depth = 8;
  bool force = false;
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "e:d:fp:h", longs, nullptr)) != -1;) {
    switch (c) {
      case 'e': exportPath = optarg; break;
      case 'd': {
        int64_t d = 0;
        if (!ParseWholeNumber(optarg, 8, 16, &d) || (d != 8 && d != 16)) return Usage("--depth is 8 or 16", "second");
        depth = int(d);
        break;
      }
      case 'f': force = true; break;
      case 'p':
        if (!*optarg) return Usage("--prefs needs a folder (an empty name would silently mean the current folder)", "second");
        prefs = AbsolutePath(optarg);
        break;
      case 'h': std::fputs(kSecondHelp, stdout); return kExitOK;
      default: return BadOption(argv, "second");
    }
  }
  if (optind != argc) return Usage("second takes no arguments", "second");
  if (!exportPath.empty()) {
    if (ImageFileKindOfName(exportPath) == kFileUnknown)
      return Usage("unknown output type '" + exportPath + "' (use .tif, .tiff or .png)", "second");
    if (Exists(exportPath) && !force) return Fail(exportPath + " exists; use --force to overwrite it");
  }
  // A store killed between its renames is finished or undone first, as the plug-ins do.
  const OSErr settled = PlatformSettleJournalInFolder(
      prefs.c_str(), reinterpret_cast<const unsigned char*>("\x12" "PSsecImage.journal"),
      reinterpret_cast<const unsigned char*>("\x0F" "PSsecImage.lock"), nullptr);
  if (settled != noErr) return Fail(DescribeResult(settled, 0));
  const StoredImage s8 = ReadStored(prefs + "/PSsecImage", 1, depth == 8 && !exportPath.empty());
  const StoredImage s16 = ReadStored(prefs + "/PSsecImageDup16", 2, depth == 16 && !exportPath.empty());
  if (s8.state == StoredImage::kMissing && s16.state == StoredImage::kMissing) {
    std::printf("no second image is stored in %s\n", prefs.c_str());
    return exportPath.empty() ? kExitOK : Fail("no second image is stored; run the store filter first");
  }
  auto describe = [](const StoredImage& s, int bytesPerSample, const char* missing) -> std::string {
    switch (s.state) {
      case StoredImage::kMissing: return missing;
      case StoredImage::kUnreadable: return "cannot be read: " + s.why;
      case StoredImage::kDamaged: return "damaged";
      default: break;
    }
    const int channels = s.depth / bytesPerSample;
    return std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels");
  };
  std::printf("second image (%s)\n", prefs.c_str());
  std::printf("  8 bits   %s\n", describe(s8, 1, "not stored (made from the 16-bit copy when needed)").c_str());
  std::printf("  16 bits  %s\n", describe(s16, 2, "not stored (made from the 8-bit copy when needed)").c_str());
  if (exportPath.empty()) return kExitOK;
  const StoredImage& s = depth == 8 ? s8 : s16;
  switch (s.state) {
    case StoredImage::kMissing: return Fail("no " + std::to_string(depth) + "-bit copy of the second image is stored");
    case StoredImage::kUnreadable: return Fail("the second image cannot be read: " + s.why);
    case StoredImage::kDamaged: return Fail("the second image is damaged; store it again with the store filter");
    default: break;
  }
  ImageFile im;
  im.width = s.width;
  im.height = s.height;
  im.bits = int16_t(depth);
  const int channels = s.depth / (depth / 8);
  im.colourPlanes = int16_t(channels);
  im.mode = channels == 1 ? kImageGrey : kImageRGB;
  im.pixels = s.rows;
  std::string why;
  if (!WriteImageFile(exportPath, im, &why)) return Fail(why);
  std::fprintf(stderr, "%s: wrote %s\n", gProgram, exportPath.c_str());
  return kExitOK;
}
