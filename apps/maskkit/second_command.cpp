// maskkit second: whether a second image is stored in a preferences folder, with its size,
// channels and depths, and exporting it to an image file. The files are read through the host
// layer's reader (hostkit/second_image.h), with the checks the plug-ins make.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "hostkit/preferences.h"
#include "hostkit/second_image.h"
#include "hostkit/sentences.h"
#include "imagefile/image_file.h"
#include "imagestore/second_image_file.h"
#include "program.h"

// Reports on the second image held in a preferences folder and, when given an export path, writes
// it out as an image file. Options and the output name are checked first, then the stored pair is
// settled, and both copies are read, with pixel rows loaded where they are needed. The report goes
// to stdout before any export starts, so a failed export still leaves it printed. An export takes
// the copy of the requested depth, or converts the other one when that copy is missing.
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
  // getopt keeps its position in globals, so the scan is restarted here; opterr = 0 silences its
  // own messages and leaves the reporting to BadOption.
  optind = 1;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "e:d:fp:h", longs, nullptr)) != -1;) {
    switch (c) {
      case 'e': exportPath = optarg; break;
      case 'd': {
        int64_t d = 0;
        // The range alone would let 9 to 15 through, hence the second test.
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
  // The output name is judged before the folder is touched, so a bad type or an existing file ends
  // the command with the store as it was.
  if (!exportPath.empty()) {
    if (ImageFileKindOfName(exportPath) == kFileUnknown)
      return Usage("unknown output type '" + exportPath + "' (use .tif, .tiff or .png)", "second");
    if (Exists(exportPath) && !force) return Fail(exportPath + " exists; use --force to overwrite it");
  }
  // A store killed between its renames is finished or undone first, as the plug-ins do.
  const OSErr settled = SettleSecondImagePair(prefs);
  if (settled != noErr) return Fail(DescribeResult(settled, 0));
  // The 8-bit copy's rows are read to tell whether the mark can work (up to 64 MB of them).
  StoredSecondImage s8 = ReadStoredSecondImage(prefs, 8, false);
  // depth counts bytes per pixel, so the product is the size of the rows. At 8000x8000, one
  // channel is 64,000,000 bytes and is read, while three channels are 192,000,000 and are read
  // only for an 8-bit export. The 64-bit cast keeps the product from overflowing int.
  if (s8.state == StoredSecondImage::kPresent &&
      ((depth == 8 && !exportPath.empty()) || int64_t(s8.depth) * s8.width * s8.height <= (int64_t(64) << 20)))
    s8 = ReadStoredSecondImage(prefs, 8, true);
  const StoredSecondImage s16 = ReadStoredSecondImage(prefs, 16, depth == 16 && !exportPath.empty());
  if (s8.state == StoredSecondImage::kMissing && s16.state == StoredSecondImage::kMissing) {
    std::printf("no second image is stored in %s\n", prefs.c_str());
    // Finding nothing is a valid answer to a query, but an export then has nothing to write and
    // fails.
    return exportPath.empty() ? kExitOK : Fail("no second image is stored; run the store filter first");
  }
  auto describe = [](const StoredSecondImage& s, int bytesPerSample, const char* missing) -> std::string {
    switch (s.state) {
      case StoredSecondImage::kMissing: return missing;
      case StoredSecondImage::kUnreadable: return "cannot be read: " + s.why;
      case StoredSecondImage::kDamaged: return "damaged";
      default: break;
    }
    // A 16-bit copy with depth 6 has 6 / 2 = 3 channels.
    const int channels = s.depth / bytesPerSample;
    return std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels");
  };
  std::printf("second image (%s)\n", prefs.c_str());
  std::printf("  8 bits   %s\n", describe(s8, 1, "not stored (made from the 16-bit copy when needed)").c_str());
  std::printf("  16 bits  %s\n", describe(s16, 2, "not stored (made from the 8-bit copy when needed)").c_str());
  if (!StoredSecondImageHasFullWhite(s8, 8)) std::printf("  warning: %s\n", kNoFullWhiteNote);
  // The pair keeps the mark twice (an 8-bit file and its 16-bit copy): 3 bytes a pixel a channel.
  const uint64_t onDisk = FileBytes(prefs + "/PSsecImage") + FileBytes(prefs + "/PSsecImageDup16");
  if (onDisk > 0) {
    char size[32];
    // Units are decimal and switch late: 9999 prints as bytes, 10000 as 10.0 kB and 10000000 as
    // 10.0 MB.
    if (onDisk < 10000) std::snprintf(size, sizeof size, "%llu bytes", static_cast<unsigned long long>(onDisk));
    else if (onDisk < 10000000) std::snprintf(size, sizeof size, "%.1f kB", double(onDisk) / 1e3);
    else std::snprintf(size, sizeof size, "%.1f MB", double(onDisk) / 1e6);
    std::printf("  on disk  %s (the 8-bit file and its 16-bit copy: 3 bytes a pixel and channel)\n", size);
  }
  if (exportPath.empty()) return kExitOK;
  // s is a copy because the conversion below replaces its contents. other serves only for its
  // state, as its rows may not have been loaded.
  StoredSecondImage s = depth == 8 ? s8 : s16;
  const StoredSecondImage& other = depth == 8 ? s16 : s8;
  // Only a missing copy is replaced; a damaged or unreadable one is reported as an error even if
  // the other is present.
  if (s.state == StoredSecondImage::kMissing && other.state == StoredSecondImage::kPresent) {
    // The missing copy is made from the other, as every run makes it.
    StoredSecondImage from = ReadStoredSecondImage(prefs, depth == 8 ? 16 : 8, true);
    if (from.state == StoredSecondImage::kPresent) {
      // rows is a byte buffer: 100x50 with three channels at 16 bits is 30000 bytes, so 15000
      // samples, and becomes 15000 bytes with depth 3 instead of 6.
      const size_t samples = from.rows.size() / (depth == 8 ? 2 : 1);
      s = from;
      s.depth = int16_t(depth == 8 ? from.depth / 2 : from.depth * 2);
      s.rows.assign(samples * (depth == 8 ? 1 : 2), 0);
      for (size_t i = 0; i < samples; ++i) {
        if (depth == 8) {
          uint16_t v;
          // Copied bytewise because a byte buffer need not be aligned for uint16_t.
          std::memcpy(&v, from.rows.data() + 2 * i, 2);
          s.rows[i] = SecondImageNarrow(v);
        } else {
          const uint16_t v = SecondImageWiden(from.rows[i]);
          std::memcpy(s.rows.data() + 2 * i, &v, 2);
        }
      }
    } else {
      // The second read can fail where the first succeeded; its state and reason are passed on to
      // the switch below.
      s = from;
    }
  }
  switch (s.state) {
    case StoredSecondImage::kMissing: return Fail("no " + std::to_string(depth) + "-bit copy of the second image is stored");
    case StoredSecondImage::kUnreadable: return Fail("the second image cannot be read: " + s.why);
    case StoredSecondImage::kDamaged: return Fail("the second image is damaged; store it again with the store filter");
    default: break;
  }
  ImageFile im;
  SecondImagePicture(s, depth, &im);
  std::string why;
  if (!WriteImageFile(exportPath, im, &why)) return Fail(why);
  // Sent to stderr, which keeps stdout to the report alone.
  std::fprintf(stderr, "%s: wrote %s\n", gProgram, exportPath.c_str());
  return kExitOK;
}
