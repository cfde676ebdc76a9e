// The host layer's sentences: outcomes, result codes in the user's terms, pictures and modes.
// Relies on the host driver's mode checks and the frequency filters' table.
#include "hostkit/sentences.h"

#include "entry/members.h"
#include "frequency/frequency.h"
#include "frequency/frequency_settings.h"
#include "host/host_driver.h"
#include "hostkit/documents.h"

// Puts what happened in a host run into words: outcome records for front-ends, sentences for
// result codes, and descriptions of pictures and sets of image modes. A result code goes through
// the frequency-filter wording first, the overload with the image's size being the most exact, and
// whatever that does not cover falls through to the general table. A refused picture is explained
// by combining the picture's description with the list of modes the plug-in declares. Nothing is
// kept between calls; the strings are built afresh and returned by value.
HostOutcome HostDone() { return HostOutcome{kHostDone, noErr, std::string()}; }

HostOutcome HostBadArgument(const std::string& message) {
  return HostOutcome{kHostBadArgument, paramErr, message};
}

HostOutcome HostFailed(OSErr code, const std::string& message) { return HostOutcome{kHostFailed, code, message}; }

// The operation code only chooses the wording: it tells storing and discarding from the remaining
// operations, which are spoken of as reading the second image. A code without a case still gives a
// sentence; -50 from a reading filter becomes "the second image cannot be read (result code -50)".
std::string DescribeResult(OSErr code, int16_t operationCode) {
  const int16_t kind = FamilyKindOf(operationCode);
  const bool storing = kind == kPluginStores, discarding = kind == kPluginDiscards;
  const std::string what = storing      ? "the second image cannot be stored"
                           : discarding ? "the second image cannot be discarded"
                                        : "the second image cannot be read";
  switch (code) {
    case noErr: return "done";
    case fnfErr:
      // Discarding is tested before storing and reading because a missing file there means there
      // was nothing to do, not that something must be stored first.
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
    default: return what + " (result code " + std::to_string(code) + ")";
  }
}

// Without the image's size a paramErr has two possible causes for a filter that needs a second
// image, so the sentence names both. A plug-in outside the frequency table skips both special
// cases.
std::string DescribeFilterResult(OSErr result, int16_t operationCode) {
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  if (f && result == paramErr)
    return f->needsSecond
               ? "the stored second image cannot serve " + std::string(f->plugin) +
                     " (a kernel that sums to zero or a flat template), or the image is wider "
                     "or higher than 16384 pixels"
               : "the image is wider or higher than 16384 pixels";
  if (f && result == fnfErr) return "no second image is stored; run the store filter with the kernel first";
  return DescribeResult(result, operationCode);
}

// Only a frequency filter's paramErr is narrowed down here; other results go to the overload
// without a size. The size is checked first, and strictly: a side equal to kFrequencyMaxSide
// passes, one pixel more is blamed on the size.
std::string DescribeFilterResult(OSErr result, int16_t operationCode, int32_t width, int32_t height) {
  const FrequencyFilter* f = FrequencyFilterOf(operationCode);
  if (!f || result != paramErr) return DescribeFilterResult(result, operationCode);
  // The filters pad each side to a power of two of at most kFrequencyMaxSide.
  if (width > kFrequencyMaxSide || height > kFrequencyMaxSide)
    return "the image is wider or higher than 16384 pixels";
  if (!f->needsSecond) return DescribeFilterResult(result, operationCode);
  // Reached only when both sides fit and the filter needs a second image, so the stored image is
  // the cause left to name.
  return "the stored second image cannot serve " + std::string(f->plugin) +
         (operationCode == kFrequencyCorrelate ? " (a flat template)" : " (a kernel that sums to zero)");
}

std::string DescribePicture(const Picture& im) {
  std::string s = std::string(ImageModeName(im.mode));
  // The plane count is added for multichannel pictures alone, giving for instance "multichannel (5
  // planes), 16 bits".
  if (im.mode == kImageMultichannel) s += " (" + std::to_string(im.colourPlanes) + " planes)";
  s += im.bits == 32 ? ", 32-bit float" : ", " + std::to_string(im.bits) + " bits";
  if (im.extraPlanes == 1) s += ", 1 extra plane";
  if (im.extraPlanes > 1) s += ", " + std::to_string(im.extraPlanes) + " extra planes";
  return s;
}

// Builds one entry per family with at least one declared depth. With the bits for 8-bit and 16-bit
// grey and 8-bit RGB set, the result is "grey 8/16, RGB 8". Bits of modes outside the table are
// ignored.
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
      // The test for mode >= 0 must come first: -1 marks a depth the family does not have and must
      // not reach PlugInModeBit.
      if (mode >= 0 && (modes & PlugInModeBit(mode))) depths += (depths.empty() ? "" : "/") + std::string(d);
    };
    add(f.m8, "8");
    add(f.m16, "16");
    add(f.m32, "32");
    if (!depths.empty()) out += (out.empty() ? "" : ", ") + std::string(f.name) + " " + depths;
  }
  return out.empty() ? "none" : out;
}

std::string PictureRefusal(const PluginProperties* properties, const Picture& picture) {
  HostDocument doc{};
  // A picture that cannot be presented as a document is refused before the plug-in's own modes are
  // considered, so this sentence does not name the plug-in.
  if (DocumentOverPicture(const_cast<Picture*>(&picture), &doc) != noErr)  // the pixels are not touched
    return DescribePicture(picture) + " images are not supported";
  // The answer is kept in a variable so that the document is released before either return.
  const bool accepted = HostAcceptsDocument(properties, &doc);
  ReleaseDocumentOverPicture(&doc);
  if (accepted) return std::string();
  return std::string(properties->name) + " does not accept " + DescribePicture(picture) + " images (it accepts " +
         DescribeModes(properties->supportedModes) + ")";
}

bool ModeIsOperated(int16_t mode) {
  switch (mode) {
    case plugInModeGrayScale:
    case plugInModeGray16:
    case plugInModeRGBColor:
    case plugInModeRGB48:
    case plugInModeCMYKColor:
    case plugInModeCMYK64:
    case plugInModeLabColor:
    case plugInModeLab48: return true;
    default: return false;
  }
}

uint32_t OperatedModes(uint32_t supportedModes) {
  uint32_t out = 0;
  // Walks all 32 bit positions of the mask, so a declared mode that ModeIsOperated does not know
  // is dropped from the result.
  for (int16_t m = 0; m < 32; ++m)
    if ((supportedModes & PlugInModeBit(m)) && ModeIsOperated(m)) out |= PlugInModeBit(m);
  return out;
}

std::string DescribeOperatedModes(uint32_t modes) {
  struct Family {
    const char* name;
    int16_t m8, m16;
  };
  const Family families[] = {{"grey", plugInModeGrayScale, plugInModeGray16},
                             {"RGB", plugInModeRGBColor, plugInModeRGB48},
                             {"CMYK", plugInModeCMYKColor, plugInModeCMYK64},
                             {"Lab", plugInModeLabColor, plugInModeLab48}};
  // The two vectors run in parallel: depths[i] belongs to names[i], and families with neither
  // depth enter neither.
  std::vector<std::string> names, depths;
  for (const auto& f : families) {
    const bool has8 = (modes & PlugInModeBit(f.m8)) != 0, has16 = (modes & PlugInModeBit(f.m16)) != 0;
    if (!has8 && !has16) continue;
    names.push_back(f.name);
    depths.push_back(has8 && has16 ? "8- and 16-bit" : has8 ? "8-bit" : "16-bit");
  }
  if (names.empty()) return "no images";
  bool sameDepths = true;
  // Reading depths[0] relies on the return above for an empty list.
  for (const auto& d : depths) sameDepths = sameDepths && d == depths[0];
  // A depth shared by all families is said once at the front, otherwise each family carries its
  // own: "8-bit grey and RGB images" against "8- and 16-bit grey and 8-bit RGB images".
  std::string out = sameDepths ? depths[0] + " " : std::string();
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "and", earlier ones with a comma; a single name gets no
    // separator.
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += sameDepths ? names[i] : depths[i] + " " + names[i];
  }
  return out + " images";
}

std::string ShortPictureKind(const Picture& im) {
  // Depth comes before the mode here, unlike in DescribePicture, so that the phrase reads well
  // inside a sentence.
  std::string s = std::to_string(im.bits) + "-bit " + ImageModeName(im.mode);
  if (im.mode == kImageMultichannel) s += " (" + std::to_string(im.colourPlanes) + " planes)";
  if (im.extraPlanes == 1) s += " with 1 extra plane";
  if (im.extraPlanes > 1) s += " with " + std::to_string(im.extraPlanes) + " extra planes";
  return s;
}
