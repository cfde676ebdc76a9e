// The table of formats (image_format.h): one row a format, each record defined in its own module
// (tiff_format.cpp, png_format.cpp, jpeg_format.cpp, webp_format.cpp), and the look-ups the front makes through it: by kind, by a
// file name's ending, by a file's first bytes, and the lists messages give. A new format is its
// module and one row here. Relies on the C library's stdio for the first bytes of a file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "imagefile/image_format.h"

extern const ImageFormat kTiffFormat;  // tiff_format.cpp
extern const ImageFormat kPngFormat;   // png_format.cpp
extern const ImageFormat kJpegFormat;  // jpeg_format.cpp
extern const ImageFormat kWebpFormat;  // webp_format.cpp

const ImageFormat* const kImageFormats[] = {
    &kTiffFormat,
    &kPngFormat,
    &kJpegFormat,
    &kWebpFormat,
};
const size_t kImageFormatCount = sizeof kImageFormats / sizeof kImageFormats[0];

const ImageFormat* ImageFormatOfKind(ImageFileKind kind) {
  for (const ImageFormat* f : kImageFormats)
    if (f->kind == kind) return f;
  return nullptr;
}

const ImageFormat* ImageFormatOfName(const std::string& path) {
  std::string p = path;
  for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const ImageFormat* f : kImageFormats)
    for (const char* const* e = f->extensions; *e; ++e) {
      const size_t n = std::strlen(*e);
      if (p.size() >= n && p.compare(p.size() - n, n, *e) == 0) return f;
    }
  return nullptr;
}

const ImageFormat* ImageFormatOfContent(const std::string& path) {
  size_t most = 0;
  for (const ImageFormat* f : kImageFormats) most = std::max(most, f->signatureBytes);
  uint8_t head[64] = {};
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return nullptr;
  const size_t n = std::fread(head, 1, std::min(most, sizeof head), fp);
  std::fclose(fp);
  for (const ImageFormat* f : kImageFormats)
    if (f->signature(head, n)) return f;
  return nullptr;
}

namespace {

// Words joined as a sentence lists them: "a", "a or b", "a, b or c".
std::string OrList(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

std::string ImageFormatNames() {
  std::vector<std::string> names;
  for (const ImageFormat* f : kImageFormats) names.push_back(f->name);
  return OrList(names);
}

std::string ImageFormatExtensions() {
  std::vector<std::string> endings;
  for (const ImageFormat* f : kImageFormats)
    for (const char* const* e = f->extensions; *e; ++e) endings.push_back(*e);
  return OrList(endings);
}

const char* ManyPageExtension() {
  for (const ImageFormat* f : kImageFormats)
    if (!f->onePage) return f->extensions[0];
  return "";
}

std::string ImageFileFormatsLine() {
  std::string out;
  for (const ImageFormat* f : kImageFormats) {
    if (!out.empty()) out += ", ";
    out += std::string(f->name) + " (";
    for (const char* const* e = f->extensions; *e; ++e) out += std::string(e == f->extensions ? "" : ", ") + *e;
    out += ")";
  }
  return out;
}

std::string ImageFileEndings() { return ImageFormatExtensions(); }
