// Reading JPEG files into the host program's picture, through libjpeg: a page whole, or a band of
// rows at a time, baseline or progressive (arithmetic-coded too, where the library decodes it),
// grey, YCbCr, RGB, CMYK and YCCK, any subsampling. Every block is decoded alone (no smoothing
// across block edges), so that the writer can tell which blocks the filter left alone and keep
// them as the file codes them. What the file carries (its APPn and COM markers, the ICC profile
// reassembled from its APP2 pieces, the XMP packet, JFIF density, the Adobe marker, subsampling,
// progression, restart interval, the quality its tables show) travels in the page's metadata.
// Also the pieces the reader and writer share (jpeg_parts.h). Relies on libjpeg and
// jpeg_parts.h.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "imagefile/jpeg_parts.h"

#include <jerror.h>

namespace {

[[noreturn]] void JpegFail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// A warning of damaged data (a premature end, a corrupt segment) is a failure: the picture would
// be wrong without a word. Bytes between segments that mean nothing are not.
void JpegMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  if (c->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
  JpegFail(c);
}

// The standard luminance table (JPEG's Annex K), in natural order.
constexpr unsigned kStandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78,  87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

}  // namespace

jpeg_error_mgr* JpegErrors(JpegError* e) {
  jpeg_error_mgr* m = jpeg_std_error(&e->mgr);
  m->error_exit = JpegFail;
  m->emit_message = JpegMessage;
  e->message[0] = 0;
  return m;
}

bool JpegPageKind(int colourSpace, int components, int16_t* mode, int16_t* planes) {
  if (colourSpace == JCS_GRAYSCALE && components == 1) *mode = kImageGrey, *planes = 1;
  else if ((colourSpace == JCS_YCbCr || colourSpace == JCS_RGB) && components == 3) *mode = kImageRGB, *planes = 3;
  else if ((colourSpace == JCS_CMYK || colourSpace == JCS_YCCK) && components == 4) *mode = kImageCMYK, *planes = 4;
  else return false;
  return true;
}

bool SetJpegDecoding(jpeg_decompress_struct* d) {
  int16_t mode = 0, planes = 0;
  if (!JpegPageKind(d->jpeg_color_space, d->num_components, &mode, &planes)) return false;
  d->out_color_space = mode == kImageGrey ? JCS_GRAYSCALE : mode == kImageRGB ? JCS_RGB : JCS_CMYK;
  d->dct_method = JDCT_ISLOW;
  d->do_fancy_upsampling = FALSE;
  d->do_block_smoothing = FALSE;
  d->quantize_colors = FALSE;
  d->scale_num = d->scale_denom = 1;
  return true;
}

void SaveJpegMarkers(jpeg_decompress_struct* d) {
  jpeg_save_markers(d, JPEG_COM, 0xFFFF);
  for (int n = 0; n < 16; ++n) jpeg_save_markers(d, JPEG_APP0 + n, 0xFFFF);
}

// ImageMagick's and the IJG's way: the table's entries against the standard table's give the
// scaling cjpeg applied (200 - 2q percent up to quality 50, 5000 / q percent below), and so q.
int32_t JpegQualityOfTable(const JQUANT_TBL* t) {
  if (!t) return 0;
  double sum = 0, standard = 0;
  for (int k = 0; k < 64; ++k) sum += t->quantval[k], standard += kStandardLuminance[k];
  const double scale = 100.0 * sum / standard;  // percent
  if (scale <= 0) return 0;
  const double q = scale <= 100.0 ? (200.0 - scale) / 2.0 : 5000.0 / scale;
  return int32_t(std::clamp(q + 0.5, 1.0, 100.0));
}

namespace {

constexpr char kIccTag[] = "ICC_PROFILE";           // with its terminator: 12 bytes
constexpr char kXmpTag[] = "http://ns.adobe.com/xap/1.0/";  // with its terminator: 29 bytes

// The markers the file carries, the profile reassembled from its pieces, and the description.
void KeepMarkers(const jpeg_decompress_struct* d, const std::string& path, ImageFileMeta* m) {
  JpegMeta& j = m->jpeg;
  m->kind = kFileJPEG;
  j.source = path;
  j.colourSpace = d->jpeg_color_space;
  j.adobe = d->saw_Adobe_marker;
  j.haveJfif = d->saw_JFIF_marker;
  j.densityUnit = d->density_unit;
  j.xDensity = d->X_density;
  j.yDensity = d->Y_density;
  j.progressive = d->progressive_mode;
  j.arithmetic = d->arith_code;
  j.restartInterval = d->restart_interval;
  for (int c = 0; c < d->num_components; ++c) {
    j.sampling.push_back(uint8_t(d->comp_info[c].h_samp_factor));
    j.sampling.push_back(uint8_t(d->comp_info[c].v_samp_factor));
  }
  const int table = d->comp_info[0].quant_tbl_no;  // as the file states it: checked only when decoding
  j.quality = table >= 0 && table < NUM_QUANT_TBLS ? JpegQualityOfTable(d->quant_tbl_ptrs[table]) : 0;
  std::vector<std::pair<int, std::vector<uint8_t>>> pieces;  // the profile's, by sequence number
  for (jpeg_saved_marker_ptr p = d->marker_list; p; p = p->next) {
    const uint8_t* data = p->data;
    const size_t n = p->data_length;
    if (p->marker == JPEG_APP0 + 2 && n >= 14 && std::memcmp(data, kIccTag, 12) == 0) {
      if (j.iccAt < 0) j.iccAt = int32_t(j.markers.size());
      pieces.emplace_back(data[12], std::vector<uint8_t>(data + 14, data + n));
      continue;
    }
    if (p->marker == JPEG_APP0 + 1 && n >= 29 && std::memcmp(data, kXmpTag, 29) == 0 && j.xmpAt < 0) {
      j.xmpAt = int32_t(j.markers.size());
      m->xmp.assign(data + 29, data + n);
      continue;
    }
    ImageFileMarker k;
    k.code = uint8_t(p->marker);
    k.data.assign(data, data + n);
    j.markers.push_back(std::move(k));
  }
  std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& piece : pieces) m->icc.insert(m->icc.end(), piece.second.begin(), piece.second.end());
}

}  // namespace

std::string JpegReadFailure(const std::string& path, const char* message) {
  if (std::strncmp(message, "Unsupported JPEG data precision", 31) == 0)
    return path + ": JPEG files of more than 8 bits a sample are not supported";
  if (std::strstr(message, "arithmetic") != nullptr)
    return path + ": arithmetic-coded JPEG files are not supported by this build's library";
  if (std::strncmp(message, "Insufficient memory", 19) == 0 || std::strstr(message, "backing store") != nullptr)
    return path + ": out of memory";
  return path + ": the file is damaged or truncated (" + std::string(message) + ")";
}

void CloseJpeg(JpegOpen* o) {
  if (o->made) jpeg_destroy_decompress(&o->d);
  o->made = false;
  if (o->fp) std::fclose(o->fp);
  o->fp = nullptr;
}

// Opens the file and reads its header and markers, behind its own jump point.
bool JpegHeader(JpegOpen* o, const std::string& path, std::string* why) {
  o->fp = std::fopen(path.c_str(), "rb");
  if (!o->fp) {
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  o->d.err = JpegErrors(&o->err);
  if (setjmp(o->err.jump)) {
    *why = JpegReadFailure(path, o->err.message);
    return false;
  }
  jpeg_create_decompress(&o->d);
  o->made = true;
  o->d.mem->max_memory_to_use = long(kMaxLibraryAlloc);  // no backing store: a larger page fails
  jpeg_stdio_src(&o->d, o->fp);
  SaveJpegMarkers(&o->d);
  jpeg_read_header(&o->d, TRUE);
  return true;
}

// Starts decoding, behind its own jump point.
bool JpegStart(JpegOpen* o, const std::string& path, std::string* why) {
  if (setjmp(o->err.jump)) {
    *why = JpegReadFailure(path, o->err.message);
    return false;
  }
  SetJpegDecoding(&o->d);
  jpeg_start_decompress(&o->d);
  return true;
}

// Reads `count` rows into `pixels`, behind its own jump point; with `finish`, ends the decoding.
bool JpegRows(JpegOpen* o, uint32_t count, size_t rowBytes, uint8_t* pixels, bool finish, const std::string& path,
              std::string* why) {
  if (setjmp(o->err.jump)) {
    *why = JpegReadFailure(path, o->err.message);
    return false;
  }
  for (uint32_t got = 0; got < count;) {
    JSAMPROW row = pixels + size_t(got) * rowBytes;
    got += jpeg_read_scanlines(&o->d, &row, 1);
  }
  if (finish) jpeg_finish_decompress(&o->d);
  return true;
}

namespace {

// The picture's description from the header; false with the refusal.
bool DescribeJpeg(const JpegOpen& o, const std::string& path, bool anySide, ImageFile* im, std::string* why) {
  const jpeg_decompress_struct& d = o.d;
  int16_t mode = 0, planes = 0;
  if (!JpegPageKind(d.jpeg_color_space, d.num_components, &mode, &planes)) {
    *why = path + ": a JPEG of " + std::to_string(d.num_components) + " components in colour space " +
           std::to_string(int(d.jpeg_color_space)) + " is not supported (grey, YCbCr, RGB, CMYK and YCCK are)";
    return false;
  }
  if ((d.image_width > 32767 || d.image_height > 32767) && !anySide) {
    *why = path + ": images of more than 32767 pixels a side are not supported";
    return false;
  }
  im->width = int32_t(d.image_width);
  im->height = int32_t(d.image_height);
  im->mode = mode;
  im->bits = 8;
  im->colourPlanes = planes;
  im->extraPlanes = 0;
  KeepMarkers(&d, path, &im->meta);
  return true;
}

// Turns what the file stores into interface samples where they differ (CMYK without an Adobe
// marker holds ink).
void ToInterface(const ImageFileMeta& m, uint8_t* p, size_t n) {
  if (JpegInverts(m.jpeg.colourSpace, m.jpeg.adobe))
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(255 - p[i]);
}

}  // namespace

bool ReadJPEGFile(const std::string& path, int depth, ImageFile* im, std::string* why) {
  const bool anySide = (depth & kReadAnySide) != 0;
  depth &= ~kReadAnySide;
  JpegOpen o;
  bool ok = JpegHeader(&o, path, why) && DescribeJpeg(o, path, anySide, im, why);
  if (ok) {
    const uint64_t bytes = uint64_t(im->RowBytes()) * uint64_t(im->height);
    const std::string refusal = depth == kReadHeaderAnySize || im->width > 32767 || im->height > 32767
                                    ? std::string()
                                    : MemoryRefusal(bytes);
    if (!refusal.empty()) {
      *why = path + ": the image " + refusal;
      ok = false;
    } else if (depth == kReadSamples) {
      ok = JpegStart(&o, path, why);
      // Rows are read in bands into a picture that grows with them.
      const size_t rowBytes = im->RowBytes();
      for (uint32_t y = 0; ok && y < uint32_t(im->height);) {
        const uint32_t n = std::min<uint32_t>(64, uint32_t(im->height) - y);
        if (!GrowRows(im, y + n)) {
          *why = path + ": out of memory";
          ok = false;
          break;
        }
        ok = JpegRows(&o, n, rowBytes, im->pixels.data() + size_t(y) * rowBytes, y + n == uint32_t(im->height), path,
                      why);
        y += n;
      }
      if (ok) ToInterface(im->meta, im->pixels.data(), im->pixels.size());
    }
  }
  CloseJpeg(&o);
  if (!ok) *im = ImageFile();
  return ok;
}

// ---- reading by rows ------------------------------------------------------------------------------

struct JpegRowReading {
  JpegOpen o;
  std::string path;
  ImageFileMeta meta;  // what the rows' conversion needs
  ImageFile shape;     // the page's geometry, which every band takes
  uint32_t next = 0;   // the first row not yet read
};

JpegRowReading* BeginJPEGRows(const std::string& path, ImageFile* im, std::string* why, bool anySide) {
  auto* r = new (std::nothrow) JpegRowReading{};
  if (!r) {
    *why = path + ": out of memory";
    return nullptr;
  }
  r->path = path;
  const bool ok = JpegHeader(&r->o, path, why) && DescribeJpeg(r->o, path, anySide, im, why) &&
                  JpegStart(&r->o, path, why);
  if (!ok) {
    EndJPEGRows(r);
    *im = ImageFile();
    return nullptr;
  }
  r->shape = OneRowOf(*im);
  r->meta.jpeg.colourSpace = im->meta.jpeg.colourSpace;
  r->meta.jpeg.adobe = im->meta.jpeg.adobe;
  return r;
}

bool ReadJPEGRowBand(JpegRowReading* r, ImageFile* band, int32_t* top, std::string* why) {
  const uint32_t h = r->o.d.output_height;
  const uint32_t rows = std::min<uint32_t>(256, h - std::min(r->next, h));
  *top = int32_t(r->next);
  *band = r->shape;
  if (!StartBand(band, rows, r->path, why)) return false;
  if (rows == 0) return true;
  if (!JpegRows(&r->o, rows, band->RowBytes(), band->pixels.data(), r->next + rows == h, r->path, why)) return false;
  ToInterface(r->meta, band->pixels.data(), band->pixels.size());
  r->next += rows;
  return true;
}

void EndJPEGRows(JpegRowReading* r) {
  if (!r) return;
  CloseJpeg(&r->o);
  delete r;
}
