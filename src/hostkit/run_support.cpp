// The host program's glue around the host driver: pictures to documents and back, the
// selection blend, where plug-ins are found, the preference file, and result messages.
#include "hostkit/run_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

#include "entry/members.h"

namespace {

// Follows symbolic links, so a link to a regular file counts; a folder, a device and a missing
// path all give false.
bool IsFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/usr/bin/maskkit" gives "/usr/bin", "/maskkit" gives "/" and a bare "maskkit" gives ".", so a
// caller can append "/..." to any result.
std::string DirOf(const std::string& p) {
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

// Copies the bytes instead of casting the pointer, so the offset need not be aligned for a float.
// The block must hold at least offset + 4 bytes.
float FloatAt(const std::vector<uint8_t>& block, size_t offset) {
  float f = 0;
  std::memcpy(&f, block.data() + offset, 4);
  return f;
}

}  // namespace

// The last arm of each conditional takes every depth other than 8 and 16, so grey and RGB pictures
// are assumed to be 32-bit there, while the other models give -1. Callers test for a negative
// result before using the mode.
int16_t DocumentModeOf(const Picture& im) {
  const int b = im.bits;
  switch (im.mode) {
    case kImageGrey: return b == 8 ? plugInModeGrayScale : b == 16 ? plugInModeGray16 : plugInModeGray32;
    case kImageRGB: return b == 8 ? plugInModeRGBColor : b == 16 ? plugInModeRGB48 : plugInModeRGB96;
    case kImageCMYK: return b == 8 ? plugInModeCMYKColor : b == 16 ? plugInModeCMYK64 : -1;
    case kImageLab: return b == 8 ? plugInModeLabColor : b == 16 ? plugInModeLab48 : -1;
    case kImageMultichannel: return b == 8 ? plugInModeMultichannel : b == 16 ? plugInModeDeepMultichannel : -1;
    default: return -1;
  }
}

std::string DescribePicture(const Picture& im) {
  std::string s = std::string(ImageModeName(im.mode));
  if (im.mode == kImageMultichannel) s += " (" + std::to_string(im.colourPlanes) + " planes)";
  s += im.bits == 32 ? ", 32-bit float" : ", " + std::to_string(im.bits) + " bits";
  if (im.extraPlanes == 1) s += ", 1 extra plane";
  if (im.extraPlanes > 1) s += ", " + std::to_string(im.extraPlanes) + " extra planes";
  return s;
}

// Goes through the families in table order and skips one with no depth set: bits for 8- and 16-bit
// grey and 8-bit RGB give "grey 8/16, RGB 8".
std::string DescribeModes(uint32_t modes) {
  struct Family {
    const char* name;
    int16_t m8, m16, m32;
  };
  const Family families[] = {
      {"grey", plugInModeGrayScale, plugInModeGray16, plugInModeGray32},
      {"RGB", plugInModeRGBColor, plugInModeRGB48, plugInModeRGB96},
      {"CMYK", plugInModeCMYKColor, plugInModeCMYK64, -1},
      {"Lab", plugInModeLabColor, plugInModeLab48, -1},
      {"multichannel", plugInModeMultichannel, plugInModeDeepMultichannel, -1},
  };
  std::string out;
  for (const auto& f : families) {
    std::string depths;
    auto add = [&](int16_t mode, const char* d) {
      // The sign test comes first so that the -1 of a family without a 32-bit mode never reaches
      // PlugInModeBit.
      if (mode >= 0 && (modes & PlugInModeBit(mode))) depths += (depths.empty() ? "" : "/") + std::string(d);
    };
    add(f.m8, "8");
    add(f.m16, "16");
    add(f.m32, "32");
    if (!depths.empty()) out += (out.empty() ? "" : ", ") + std::string(f.name) + " " + depths;
  }
  return out.empty() ? "none" : out;
}

OSErr DocumentOverPicture(Picture* im, HostDocument* doc) {
  // Cleared before any check, so a refused document is all zero, and an accepted one starts with
  // no mask and a zero filterRect.
  std::memset(doc, 0, sizeof(HostDocument));
  const int16_t mode = DocumentModeOf(*im);
  // The document keeps its sides as int16_t; a width of 40000 would turn into -25536 in the casts
  // below.
  if (mode < 0 || im->width > 32767 || im->height > 32767) return paramErr;
  doc->imageMode = mode;
  doc->depth = im->bits;
  doc->planes = int16_t(im->Planes());
  doc->width = int16_t(im->width);
  doc->height = int16_t(im->height);
  doc->rowBytes = int32_t(im->RowBytes());
  // Borrowed, not copied: the picture's pixel vector must not be resized or destroyed until the
  // document is released.
  doc->pixels = im->pixels.data();
  return noErr;
}

void ReleaseDocumentOverPicture(HostDocument* doc) {
  doc->pixels = nullptr;  // the picture's; HostFreeDocument frees only the mask then
  HostFreeDocument(doc);
}

// Samples are interleaved, so sample s of pixel p sits at p * planes + s in both buffers, which
// must share one layout. `filtered` is input and output at once. Any depth other than 8 and 16 is
// handled as float.
void BlendSamplesUnderMask(int16_t bits, int planes, const uint8_t* original, const uint8_t* mask, uint8_t* filtered,
                           size_t pixels) {
  for (size_t p = 0; p < pixels; ++p) {
    const uint32_t m = mask[p];
    // A shortcut only: with m = 255 the integer formulas below give back the filtered sample
    // anyway.
    if (m == 255) continue;
    for (int s = 0; s < planes; ++s) {
      const size_t i = p * size_t(planes) + size_t(s);
      if (bits == 8) {
        const int a = original[i], b = filtered[i];
        // Adding 127 turns the truncating division into rounding to the nearest. With a = 10, b =
        // 20 and m = 200 the sum is 550 + 4000 + 127 = 4677, and 4677 / 255 gives 18; without the
        // 127 it would be 17.
        filtered[i] = uint8_t((a * int(255 - m) + b * int(m) + 127) / 255);
      } else if (bits == 16) {
        const auto* o = reinterpret_cast<const uint16_t*>(original);
        auto* f = reinterpret_cast<uint16_t*>(filtered);
        // 32 unsigned bits are enough: the largest sum is 65535 * 255 + 127 = 16711552.
        f[i] = uint16_t((uint32_t(o[i]) * (255 - m) + uint32_t(f[i]) * m + 127) / 255);
      } else {
        const auto* o = reinterpret_cast<const float*>(original);
        auto* f = reinterpret_cast<float*>(filtered);
        // Float samples are mixed without rounding or clamping, so values outside 0..1 keep their
        // range.
        const float w = float(m) / 255.0f;
        f[i] = o[i] * (1.0f - w) + f[i] * w;
      }
    }
  }
}

// The mask carries no dimensions of its own; it must hold width * height bytes, which
// RunFilterOnPicture checks before it filters.
void BlendUnderMask(const Picture& original, const std::vector<uint8_t>& mask, Picture* filtered) {
  BlendSamplesUnderMask(original.bits, original.Planes(), original.pixels.data(), mask.data(), filtered->pixels.data(),
                        size_t(original.width) * size_t(original.height));
}

// Once the document is made, failures are gathered in err instead of returned, so that every path
// reaches the release at the end. An empty mask skips both the copy of the samples and the blend.
// After a failed run there is no blend, and the picture holds whatever the filter left in it.
OSErr RunFilterOnPicture(HostPlugin* plugin, const HostRunOptions* options, const std::vector<uint8_t>& mask,
                         const Rect* rect, Picture* picture) {
  HostDocument doc{};
  OSErr err = DocumentOverPicture(picture, &doc);
  if (err != noErr) return err;
  Picture original;  // the samples before filtering, for the blend under the mask
  if (!mask.empty()) {
    // Compared before anything is copied: the memcpy below writes mask.size() bytes into the
    // document's mask, and the blend later reads one mask byte for each pixel.
    if (mask.size() != size_t(picture->width) * size_t(picture->height)) err = paramErr;
    else if (HostAddDocumentMask(&doc) != noErr) err = memFullErr;
    if (err == noErr) {
      std::memcpy(doc.mask, mask.data(), mask.size());
      original.width = picture->width;
      original.height = picture->height;
      original.mode = picture->mode;
      original.bits = picture->bits;
      original.colourPlanes = picture->colourPlanes;
      original.extraPlanes = picture->extraPlanes;
      // This copy is as large as the picture itself. The exception is caught here because letting
      // it out would skip the release of the mask already added to the document.
      try {
        original.pixels = picture->pixels;
      } catch (const std::exception&) {
        err = memFullErr;
      }
    }
  }
  if (err == noErr) {
    // Without a rectangle filterRect stays zero from DocumentOverPicture.
    if (rect) doc.filterRect = *rect;
    HostRunLog log{};
    err = HostRunFilter(plugin, &doc, options, &log);
    // Freed whether or not the run succeeded.
    HostFreeRunLog(&log);
  }
  // The document can go before the blend, since the blend reads the caller's mask and not the
  // document's copy.
  ReleaseDocumentOverPicture(&doc);
  if (err == noErr && !mask.empty()) BlendUnderMask(original, mask, picture);  // the filter worked in place
  return err;
}

// Reports the first objection found: the size, then a kind the interface has no mode for, then a
// kind this plug-in does not take. An empty string means the page can run.
std::string RefuseFurtherPage(const PluginProperties* properties, const Picture& first, const Picture& page,
                              size_t index, size_t count, bool sizeMatters, const std::string& input) {
  // The index counts from 0, the message from 1: index 1 of 3 reads "page 2 of 3".
  const std::string which = input + ": page " + std::to_string(index + 1) + " of " + std::to_string(count);
  if (sizeMatters && (page.width != first.width || page.height != first.height))
    return which + " is " + std::to_string(page.width) + "x" + std::to_string(page.height) + ", the first page " +
           std::to_string(first.width) + "x" + std::to_string(first.height) +
           "; a mask or rectangle needs pages of one size";
  // A document without pixels or dimensions, made only to put the page's mode, depth and planes to
  // HostAcceptsDocument.
  HostDocument doc{};
  doc.imageMode = DocumentModeOf(page);
  doc.depth = page.bits;
  doc.planes = int16_t(page.Planes());
  // Must come before HostAcceptsDocument, so that the plug-in's modes are not looked up with -1.
  if (doc.imageMode < 0)
    return which + " is " + DescribePicture(page) + "; such images are not supported; nothing was written";
  if (!HostAcceptsDocument(properties, &doc))
    return which + " is " + DescribePicture(page) + ", which " + properties->name + " does not accept (it accepts " +
           DescribeModes(properties->supportedModes) + "); nothing was written";
  return std::string();
}

std::string DefaultPrefsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A variable that is set but empty counts as unset.
  if (xdg && *xdg) return std::string(xdg) + "/maskkit/Preferences";
  const char* home = std::getenv("HOME");
  // Without HOME the folder lies under the current directory, as "./.config/maskkit/Preferences".
  return std::string(home ? home : ".") + "/.config/maskkit/Preferences";
}

// The order is the priority, because FindPlugin stops at the first match: the user's option, then
// the environment's list, then the places relative to the program. Folders are not checked for
// existence here.
std::vector<std::string> PluginFolders(const std::string& programPath, const std::string& option) {
  std::vector<std::string> folders;
  if (!option.empty()) folders.push_back(option);
  if (const char* env = std::getenv("MASKKIT_PLUGIN_PATH")) {
    std::string list = env;
    size_t start = 0;
    // Empty parts are dropped, so "a::b:" gives "a" and "b". The <= lets a start just past a
    // trailing colon through, where substr yields an empty string.
    while (start <= list.size()) {
      const size_t colon = list.find(':', start);
      const std::string part = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!part.empty()) folders.push_back(part);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  char self[4096];
  // readlink writes no terminator, so the string is built from the returned count. When the link
  // cannot be read, programPath stands in.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string exe = n > 0 ? std::string(self, size_t(n)) : programPath;
  const std::string bin = DirOf(exe);
  folders.push_back(bin + "/../lib/maskkit/plugins");  // installed beside the program
  folders.push_back(bin + "/../../plugins");             // the build tree (build/apps/maskkit)
  folders.push_back(bin + "/../plugins");
#ifdef MASKKIT_INSTALLED_PLUGIN_DIR
  folders.push_back(MASKKIT_INSTALLED_PLUGIN_DIR);
#endif
  return folders;
}

std::string FindPlugin(const std::string& argument, const std::vector<std::string>& folders) {
  // A slash makes the argument a path: it is taken as it stands, with no folder searched and no
  // ".so" added.
  if (argument.find('/') != std::string::npos) return IsFile(argument) ? argument : std::string();
  for (const auto& f : folders) {
    const std::string candidate = f + "/" + argument + ".so";
    if (IsFile(candidate)) return candidate;
  }
  return std::string();
}

// The kind of operation only picks the wording; whatever neither stores nor discards is described
// as reading, which suits the host's own reads, made with operation code 0.
std::string DescribeResult(OSErr code, int16_t operationCode) {
  const int16_t kind = FamilyKindOf(operationCode);
  const bool storing = kind == kPluginStores, discarding = kind == kPluginDiscards;
  const std::string what = storing      ? "the second image cannot be stored"
                           : discarding ? "the second image cannot be discarded"
                                        : "the second image cannot be read";
  switch (code) {
    case noErr: return "done";
    // One code, three meanings: nothing to discard, a folder entry missing during a store, or no
    // image stored yet for a filter that wants to read one.
    case fnfErr:
      if (discarding) return "nothing was stored; there was nothing to discard";
      if (storing) return what + ": a file of the preferences folder was not found";
      return "no second image is stored; run the store filter first";
    case -39:
      if (storing) return what + ": a file came out short";
      return what + ": it is damaged; store it again with the store filter";
    case memFullErr: return "out of memory";
    case dskFulErr:
      return storing ? what + ": the disk is full" : "the disk is full";
    case userCanceledErr: return "cancelled";
    case filterBadMode: return "the plug-in does not accept this kind of image";
    case filterBadParameters: return "the plug-in and the host disagree about the filter interface";
    case -35:
    case -120:
    case -37: return "the preferences folder cannot be reached";
    case -54:
    case -61:
    case -44:
    case -45: return what + ": permission denied";
    case -1302: return what + ": a folder or device in the preferences folder has its name";
    // The number is kept in the sentence, so an unlisted code can still be told apart.
    default: return what + " (result code " + std::to_string(code) + ")";
  }
}

// The layout is 1024 bytes of block, 48 string records of 1024 bytes, then the other 3072 bytes of
// the block: 1024 + 48 * 1024 = 50176, and 50176 + 3072 = 53248. The block and the strings get
// their full sizes before the file is opened, so callers can index them whatever was read.
PreferenceFile ReadPreferenceFile(const std::string& folder) {
  PreferenceFile prefs;
  prefs.block.assign(4096, 0);
  prefs.strings.assign(kPrefStringCount, std::string());
  std::ifstream in(folder + "/VELKpref", std::ios::binary);
  if (!in) return prefs;
  // Set as soon as the file opens, so it can be true while the fields are still cleared because
  // the file was too short.
  prefs.exists = true;
  // Only the bytes of the layout, whatever the file's length.
  std::vector<char> all(static_cast<size_t>(kPrefFileSize));
  in.read(all.data(), std::streamsize(all.size()));
  // A short read puts the stream in a failed state, but gcount still tells how much arrived;
  // shrinking to it makes have() measure real bytes.
  all.resize(in.gcount() > 0 ? size_t(in.gcount()) : 0);
  auto have = [&](size_t at, size_t n) { return all.size() >= at + n; };
  if (!have(0, 1024)) return prefs;
  std::memcpy(prefs.block.data(), all.data(), 1024);
  for (int i = 0; i < kPrefStringCount; ++i) {
    const size_t at = 1024 + size_t(i) * kPrefRecordSize;
    if (!have(at, 1)) break;
    // The text ends at the first zero byte, after 513 bytes or where the data stops, whichever
    // comes first; the remainder of the record is ignored.
    size_t n = 0;
    while (n < size_t(kPrefStringMax - 1) && at + n < all.size() && all[at + n] != 0) ++n;
    prefs.strings[size_t(i)].assign(all.data() + at, n);
  }
  // Taken whole or not at all: a file cut inside this part leaves these 3072 bytes zero.
  if (have(50176, 3072)) std::memcpy(prefs.block.data() + 1024, all.data() + 50176, 3072);
  return prefs;
}

// The mirror of ReadPreferenceFile. The block must hold 4096 bytes; fewer than 48 strings leave
// the remaining records empty, and further ones are not written.
bool WritePreferenceFile(const std::string& folder, const PreferenceFile& prefs, std::string* why) {
  std::vector<uint8_t> bytes(kPrefFileSize, 0);
  std::memcpy(bytes.data(), prefs.block.data(), 1024);
  for (int i = 0; i < kPrefStringCount && size_t(i) < prefs.strings.size(); ++i) {
    const std::string& s = prefs.strings[size_t(i)];
    // A 600-byte string is cut to 513 bytes, so the zero that ends it survives from the cleared
    // buffer.
    const size_t n = s.size() < size_t(kPrefStringMax - 1) ? s.size() : size_t(kPrefStringMax - 1);
    std::memcpy(bytes.data() + 1024 + size_t(i) * kPrefRecordSize, s.data(), n);
  }
  std::memcpy(bytes.data() + 50176, prefs.block.data() + 1024, 3072);
  ::mkdir(folder.c_str(), 0755);
  // A temporary name of this process alone, renamed over the old file when complete.
  const std::string path = folder + "/VELKpref", part = path + ".part-" + std::to_string(::getpid());
  // The result of mkdir is not looked at, since it also fails when the folder exists; a folder
  // that could not be made shows up here as a stream that does not open.
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closed before the test, because buffered bytes may be written only now and a failure then sets
  // the stream's state.
  out.close();
  // The rename is tried only after a complete write, so a failed write leaves the old file as it
  // was.
  if (!out || std::rename(part.c_str(), path.c_str()) != 0) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

float PrefUnitIndex(const PreferenceFile& prefs) {
  const float unit = FloatAt(prefs.block, 8);
  // Tested first: with NaN here and 0 at offset 12, the next line would give 6 instead.
  if (std::isnan(unit)) return unit;
  // A zero in either field counts as unset; otherwise the fraction is dropped, so 2.7 gives 2.
  return unit == 0.0f || FloatAt(prefs.block, 12) == 0.0f ? 6.0f : std::trunc(unit);
}

// The choice hangs on the unit at offset 8, not on the size: with a unit other than 0 the value at
// offset 12 is returned as it is.
float PrefPixelSize(const PreferenceFile& prefs) {
  return FloatAt(prefs.block, 8) == 0.0f ? 1.0f / 72.0f : FloatAt(prefs.block, 12);
}
