// Writing JPEG files from the host program's picture, through libjpeg, without loss outside what
// the filter changed. A page read from a JPEG is written from that file's own coded blocks: the
// writer reads its coefficients again (jpeg_read_coefficients) and decodes it again as the reader
// did, compares each MCU's pixels with the page's, codes again only the MCUs where a pixel
// differs (colour conversion, downsampling, the forward transform and the file's own
// quantisation, as a compressor does) and writes the rest as they were (jpeg_write_coefficients),
// so a decoder gives back exactly what it gave before outside the changed blocks. The file's
// markers go back in their order; the ICC profile is split over APP2 markers again.
//
// Where the blocks cannot be kept (the page comes from another format, --quality asks for a
// quality, the source file is gone or changed shape, or the filter changed every block) the
// page is coded whole at a quality (the one asked for, the input's estimated from its tables, or
// 90) and a note says so. Relies on libjpeg and jpeg_parts.h.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "imagefile/jpeg_parts.h"

namespace {

constexpr int32_t kDefaultQuality = 90;

// ---- what the writers share ---------------------------------------------------------------------

// A compressor writing to the file.
struct JpegOut {
  jpeg_compress_struct c{};
  JpegError err{};
  bool made = false;
};

void CloseOut(JpegOut* o) {
  if (o->made) jpeg_destroy_compress(&o->c);
  o->made = false;
}

// Writes one marker's data (at most 65533 bytes).
void PutMarker(jpeg_compress_struct* c, int code, const uint8_t* data, size_t n) {
  jpeg_write_marker(c, code, data, unsigned(n));
}

// The ICC profile in APP2 pieces of at most 65519 bytes, each with its number and the count.
void PutProfile(jpeg_compress_struct* c, const std::vector<uint8_t>& icc, std::vector<uint8_t>* piece) {
  constexpr size_t kMost = 65533 - 14;
  const size_t count = (icc.size() + kMost - 1) / kMost;
  for (size_t i = 0; i < count && count < 256; ++i) {
    const size_t at = i * kMost, n = std::min(kMost, icc.size() - at);
    piece->assign({'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(i + 1), uint8_t(count)});
    piece->insert(piece->end(), icc.begin() + std::ptrdiff_t(at), icc.begin() + std::ptrdiff_t(at + n));
    PutMarker(c, JPEG_APP0 + 2, piece->data(), piece->size());
  }
}

void PutXmp(jpeg_compress_struct* c, const std::vector<uint8_t>& xmp, std::vector<uint8_t>* piece) {
  static const char kTag[] = "http://ns.adobe.com/xap/1.0/";
  piece->assign(kTag, kTag + 29);
  piece->insert(piece->end(), xmp.begin(), xmp.end());
  PutMarker(c, JPEG_APP0 + 1, piece->data(), piece->size());
}

// The page's markers in the order they came, the profile and XMP where they stood (a page of
// another format: its profile and XMP). Called between start and the first row.
void PutMarkers(jpeg_compress_struct* c, const ImageFileMeta& m, std::vector<uint8_t>* piece) {
  const bool fromJpeg = m.kind == kFileJPEG;
  const auto& markers = m.jpeg.markers;
  const int32_t n = fromJpeg ? int32_t(markers.size()) : 0;
  const int32_t iccAt = fromJpeg && m.jpeg.iccAt >= 0 ? m.jpeg.iccAt : n;
  const int32_t xmpAt = fromJpeg && m.jpeg.xmpAt >= 0 ? m.jpeg.xmpAt : n;
  const bool xmpFits = !m.xmp.empty() && m.xmp.size() <= 65533 - 29;
  for (int32_t i = 0; i <= n; ++i) {
    if (i == xmpAt && xmpFits && xmpAt <= iccAt) PutXmp(c, m.xmp, piece);
    if (i == iccAt && !m.icc.empty()) PutProfile(c, m.icc, piece);
    if (i == xmpAt && xmpFits && xmpAt > iccAt) PutXmp(c, m.xmp, piece);
    if (i < n) PutMarker(c, markers[size_t(i)].code, markers[size_t(i)].data.data(), markers[size_t(i)].data.size());
  }
}

// The compressor's settings that keep the file's shape: progression, arithmetic coding, restart
// interval; its own JFIF and Adobe markers stand among the markers kept.
void KeepShape(jpeg_compress_struct* c, const ImageFileMeta& m) {
  c->optimize_coding = TRUE;
  c->dct_method = JDCT_ISLOW;
  if (m.kind != kFileJPEG) return;
  c->write_JFIF_header = FALSE;
  c->write_Adobe_marker = FALSE;
  c->restart_interval = m.jpeg.restartInterval;
  c->arith_code = m.jpeg.arithmetic ? TRUE : FALSE;
  if (m.jpeg.arithmetic) c->optimize_coding = FALSE;
  if (m.jpeg.progressive) jpeg_simple_progression(c);
}

std::string WriteFailure(const std::string& path, const char* message) {
  return "cannot write " + path + ": " + (message[0] ? message : "out of memory");
}

// ---- the whole page at a quality ----------------------------------------------------------------

// Starts the compressor for a page coded whole, behind its own jump point.
bool StartWhole(JpegOut* o, FILE* fp, const ImageFile& im, int32_t quality, std::vector<uint8_t>* piece,
                const std::string& path, std::string* why) {
  const ImageFileMeta& m = im.meta;
  o->c.err = JpegErrors(&o->err);
  if (setjmp(o->err.jump)) {
    *why = WriteFailure(path, o->err.message);
    return false;
  }
  jpeg_create_compress(&o->c);
  o->made = true;
  jpeg_stdio_dest(&o->c, fp);
  o->c.image_width = JDIMENSION(im.width);
  o->c.image_height = JDIMENSION(im.height);
  o->c.input_components = im.colourPlanes;
  o->c.in_color_space = im.mode == kImageGrey ? JCS_GRAYSCALE : im.mode == kImageRGB ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&o->c);
  int16_t mode = 0, planes = 0;
  const bool sameKind = m.kind == kFileJPEG && JpegPageKind(m.jpeg.colourSpace, im.colourPlanes, &mode, &planes) &&
                        mode == im.mode;
  if (sameKind) {
    jpeg_set_colorspace(&o->c, J_COLOR_SPACE(m.jpeg.colourSpace));
    if (m.jpeg.sampling.size() == size_t(2 * o->c.num_components))
      for (int k = 0; k < o->c.num_components; ++k) {
        o->c.comp_info[k].h_samp_factor = m.jpeg.sampling[2 * size_t(k)];
        o->c.comp_info[k].v_samp_factor = m.jpeg.sampling[2 * size_t(k) + 1];
      }
  } else if (m.kind != kFileJPEG) {
    ImageResolution r;
    if (ImageFileResolution(m, &r)) {
      o->c.density_unit = 1;
      o->c.X_density = uint16_t(std::clamp(std::lround(r.xPerMetre * 0.0254), 1l, 65535l));
      o->c.Y_density = uint16_t(std::clamp(std::lround(r.yPerMetre * 0.0254), 1l, 65535l));
    }
  }
  jpeg_set_quality(&o->c, quality, TRUE);
  if (sameKind) KeepShape(&o->c, m);
  else o->c.optimize_coding = TRUE;
  jpeg_start_compress(&o->c, TRUE);
  if (sameKind || m.kind != kFileJPEG) PutMarkers(&o->c, m, piece);
  return true;
}

// Writes one row (as the file stores it), behind its own jump point; with `finish` ends the file.
bool WholeRow(JpegOut* o, uint8_t* row, bool finish, const std::string& path, std::string* why) {
  if (setjmp(o->err.jump)) {
    *why = WriteFailure(path, o->err.message);
    return false;
  }
  JSAMPROW r = row;
  jpeg_write_scanlines(&o->c, &r, 1);
  if (finish) jpeg_finish_compress(&o->c);
  return true;
}

bool WriteWhole(FILE* fp, const ImageFile& im, const ImageRowSupply& rows, int32_t quality, const std::string& path,
                std::string* why) {
  JpegOut o;
  std::vector<uint8_t> piece;
  ImageFile line = OneRowOf(im);
  int16_t mode = 0, planes = 0;
  const bool invert = im.meta.kind == kFileJPEG &&
                      JpegPageKind(im.meta.jpeg.colourSpace, im.colourPlanes, &mode, &planes) && mode == im.mode &&
                      JpegInverts(im.meta.jpeg.colourSpace, im.meta.jpeg.adobe);
  bool ok = StartWhole(&o, fp, im, quality, &piece, path, why);
  for (int32_t y = 0; ok && y < im.height; ++y) {
    if (ImageWriteCancelled()) {
      *why = "cannot write " + path + ": cancelled";
      ok = false;
      break;
    }
    ok = rows.row(rows.context, y, &line, why);
    if (ok && invert)
      for (uint8_t& v : line.pixels) v = uint8_t(255 - v);
    if (ok) ok = WholeRow(&o, line.pixels.data(), y + 1 == im.height, path, why);
  }
  CloseOut(&o);
  return ok;
}

// ---- keeping the file's blocks ------------------------------------------------------------------

// The forward transform's cosines: kCos[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16).
struct DctTable {
  double c[8][8];
};
DctTable MakeDct() {
  DctTable t{};
  const double pi = std::acos(-1.0);
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u) t.c[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * pi / 16);
  return t;
}

// One block of samples (level-shifted) to quantised coefficients in natural order.
void CodeBlock(const DctTable& t, const double s[64], const JQUANT_TBL* q, JCOEF* out) {
  double rowsDone[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double a = 0;
      for (int x = 0; x < 8; ++x) a += s[y * 8 + x] * t.c[x][u];
      rowsDone[y * 8 + u] = a;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double a = 0;
      for (int y = 0; y < 8; ++y) a += rowsDone[y * 8 + u] * t.c[y][v];
      const double k = a / double(q->quantval[v * 8 + u]);
      out[v * 8 + u] = JCOEF(std::clamp(std::lround(k), -32767l, 32767l));
    }
}

// The two decoders of the source (its coefficients and its pixels), the compressor, and the
// buffers; every C++ object lives here, made before any jump point is set.
struct KeepJob {
  JpegOpen coef;                   // the source's coefficients
  JpegOpen pixels;                 // the source decoded as the reader decodes it
  JpegOut out;
  jvirt_barray_ptr* arrays = nullptr;
  int comps = 0, hMax = 1, vMax = 1;
  int h[4] = {1, 1, 1, 1}, v[4] = {1, 1, 1, 1};
  std::vector<uint8_t> before, after;  // an MCU row of interface samples: as the file decodes, the page's
  std::vector<double> plane;       // one component of one MCU at full resolution
  std::vector<uint8_t> piece;
  ImageFile line;
  DctTable dct = MakeDct();
  uint64_t changed = 0, total = 0;
};

void CloseKeep(KeepJob* k) {
  CloseOut(&k->out);
  CloseJpeg(&k->pixels);
  CloseJpeg(&k->coef);
}

// Reads the source's coefficients, behind its own jump point.
bool ReadCoefficients(KeepJob* k, const std::string& source, std::string* why) {
  if (setjmp(k->coef.err.jump)) {
    *why = JpegReadFailure(source, k->coef.err.message);
    return false;
  }
  k->arrays = jpeg_read_coefficients(&k->coef.d);
  return k->arrays != nullptr;
}

// Whether the source still has the page's shape.
bool SameShape(const KeepJob& k, const ImageFile& im) {
  const jpeg_decompress_struct& d = k.coef.d;
  int16_t mode = 0, planes = 0;
  return d.image_width == JDIMENSION(im.width) && d.image_height == JDIMENSION(im.height) &&
         JpegPageKind(d.jpeg_color_space, d.num_components, &mode, &planes) && mode == im.mode &&
         planes == im.colourPlanes && d.jpeg_color_space == im.meta.jpeg.colourSpace &&
         bool(d.saw_Adobe_marker) == im.meta.jpeg.adobe;
}

// The MCU at column mx of the rows in k->after (rows tall) coded again into the coefficient
// blocks `blocks` (one block-row array a component, as libjpeg gave them for this MCU row).
void CodeMcu(KeepJob* k, JBLOCKARRAY* blocks, int mx, int rows, int width, const ImageFile& im) {
  const jpeg_decompress_struct& d = k->coef.d;
  const int mw = 8 * k->hMax, mh = 8 * k->vMax, planes = im.colourPlanes;
  const bool invert = JpegInverts(d.jpeg_color_space, d.saw_Adobe_marker);
  const int x0 = mx * mw;
  k->plane.assign(size_t(mw) * size_t(mh) * size_t(planes), 0);
  // The MCU's pixels as the file stores them, its edges repeated past the page's.
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      const int sx = std::min(x0 + x, width - 1), sy = std::min(y, rows - 1);
      const uint8_t* p = k->after.data() + (size_t(sy) * size_t(width) + size_t(sx)) * size_t(planes);
      double s[4] = {0, 0, 0, 0};
      for (int c = 0; c < planes; ++c) s[c] = invert ? 255 - p[c] : p[c];
      double out[4] = {s[0], planes > 1 ? s[1] : 0, planes > 2 ? s[2] : 0, planes > 3 ? s[3] : 0};
      if (d.jpeg_color_space == JCS_YCbCr || d.jpeg_color_space == JCS_YCCK) {
        // YCCK codes the complement of C, M and Y as RGB.
        const double r = d.jpeg_color_space == JCS_YCCK ? 255 - s[0] : s[0];
        const double g = d.jpeg_color_space == JCS_YCCK ? 255 - s[1] : s[1];
        const double b = d.jpeg_color_space == JCS_YCCK ? 255 - s[2] : s[2];
        out[0] = 0.29900 * r + 0.58700 * g + 0.11400 * b;
        out[1] = -0.16874 * r - 0.33126 * g + 0.50000 * b + 128;
        out[2] = 0.50000 * r - 0.41869 * g - 0.08131 * b + 128;
      }
      for (int c = 0; c < planes; ++c) k->plane[(size_t(c) * size_t(mh) + size_t(y)) * size_t(mw) + size_t(x)] = out[c];
    }
  // Each component downsampled by averaging, then its blocks transformed and quantised.
  for (int c = 0; c < k->comps; ++c) {
    const int fx = k->hMax / k->h[c], fy = k->vMax / k->v[c];
    const JQUANT_TBL* q = d.comp_info[c].quant_table;
    for (int by = 0; by < k->v[c]; ++by)
      for (int bx = 0; bx < k->h[c]; ++bx) {
        double s[64];
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            double a = 0;
            for (int j = 0; j < fy; ++j)
              for (int i = 0; i < fx; ++i) {
                const int px = (bx * 8 + x) * fx + i, py = (by * 8 + y) * fy + j;
                a += k->plane[(size_t(c) * size_t(mh) + size_t(py)) * size_t(mw) + size_t(px)];
              }
            s[y * 8 + x] = a / double(fx * fy) - 128.0;
          }
        CodeBlock(k->dct, s, q, blocks[c][by][size_t(mx) * size_t(k->h[c]) + size_t(bx)]);
      }
  }
}

// Compares one MCU row and codes again its changed MCUs, behind the coefficient reader's jump
// point (the block arrays are libjpeg's).
bool CodeMcuRow(KeepJob* k, int my, int rows, const ImageFile& im, const std::string& source, std::string* why) {
  jpeg_decompress_struct* d = &k->coef.d;
  if (setjmp(k->coef.err.jump)) {
    *why = JpegReadFailure(source, k->coef.err.message);
    return false;
  }
  const int width = im.width, planes = im.colourPlanes, mw = 8 * k->hMax;
  const int mcus = (width + mw - 1) / mw;
  JBLOCKARRAY blocks[4] = {};
  bool fetched = false;
  for (int mx = 0; mx < mcus; ++mx) {
    bool same = true;
    const size_t from = size_t(mx) * size_t(mw) * size_t(planes);
    const size_t n = size_t(std::min(mw, width - mx * mw)) * size_t(planes);
    for (int y = 0; y < rows && same; ++y) {
      const size_t at = size_t(y) * size_t(width) * size_t(planes) + from;
      same = std::memcmp(k->before.data() + at, k->after.data() + at, n) == 0;
    }
    ++k->total;
    if (same) continue;
    ++k->changed;
    if (!fetched) {
      for (int c = 0; c < k->comps; ++c)
        blocks[c] = (*d->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(d), k->arrays[c],
                                                  JDIMENSION(my * k->v[c]), JDIMENSION(k->v[c]), TRUE);
      fetched = true;
    }
    CodeMcu(k, blocks, mx, rows, width, im);
  }
  return true;
}

// Writes the coefficients with the file's shape and markers, behind its own jump point.
bool WriteCoefficients(KeepJob* k, FILE* fp, const ImageFile& im, const std::string& path, std::string* why) {
  jpeg_compress_struct* c = &k->out.c;
  c->err = JpegErrors(&k->out.err);
  if (setjmp(k->out.err.jump)) {
    *why = WriteFailure(path, k->out.err.message);
    return false;
  }
  jpeg_create_compress(c);
  k->out.made = true;
  jpeg_stdio_dest(c, fp);
  jpeg_copy_critical_parameters(&k->coef.d, c);
  KeepShape(c, im.meta);
  jpeg_write_coefficients(c, k->arrays);
  PutMarkers(c, im.meta, &k->piece);
  jpeg_finish_compress(c);
  return true;
}

// The blocks path: 1 written, 0 the source cannot serve (the page must be coded whole, *why
// the reason for the note), -1 failed (*why).
int WriteKeepingBlocks(FILE* fp, const ImageFile& im, const ImageRowSupply& rows, const std::string& path,
                       std::string* why) {
  const std::string& source = im.meta.jpeg.source;
  KeepJob k;
  k.line = OneRowOf(im);
  std::string reason;
  if (!JpegHeader(&k.coef, source, &reason) || !SameShape(k, im) || !ReadCoefficients(&k, source, &reason) ||
      !JpegHeader(&k.pixels, source, &reason) || !JpegStart(&k.pixels, source, &reason)) {
    CloseKeep(&k);
    *why = reason.empty() ? source + " no longer holds the page read from it" : reason;
    return 0;
  }
  const jpeg_decompress_struct& d = k.coef.d;
  k.comps = d.num_components;
  if (k.comps > 1) {
    k.hMax = d.max_h_samp_factor;
    k.vMax = d.max_v_samp_factor;
    for (int c = 0; c < k.comps; ++c) k.h[c] = d.comp_info[c].h_samp_factor, k.v[c] = d.comp_info[c].v_samp_factor;
  }
  const int mh = 8 * k.vMax, planes = im.colourPlanes;
  const size_t rowBytes = size_t(im.width) * size_t(planes);
  k.before.resize(rowBytes * size_t(mh));
  k.after.resize(rowBytes * size_t(mh));
  const bool invert = JpegInverts(d.jpeg_color_space, d.saw_Adobe_marker);
  bool ok = true;
  for (int y0 = 0, my = 0; ok && y0 < im.height; y0 += mh, ++my) {
    if (ImageWriteCancelled()) {
      *why = "cannot write " + path + ": cancelled";
      ok = false;
      break;
    }
    const int n = std::min(mh, im.height - y0);
    ok = JpegRows(&k.pixels, uint32_t(n), rowBytes, k.before.data(), false, source, why);
    if (ok && invert)
      for (size_t i = 0; i < rowBytes * size_t(n); ++i) k.before[i] = uint8_t(255 - k.before[i]);
    for (int y = 0; ok && y < n; ++y) {
      ok = rows.row(rows.context, y0 + y, &k.line, why);
      if (ok) std::memcpy(k.after.data() + size_t(y) * rowBytes, k.line.pixels.data(), rowBytes);
    }
    if (ok) ok = CodeMcuRow(&k, my, n, im, source, why);
  }
  if (ok && k.changed == k.total && k.total > 0) {
    CloseKeep(&k);
    *why = "the filter changed every block";
    return 0;
  }
  if (ok) ok = WriteCoefficients(&k, fp, im, path, why);
  CloseKeep(&k);
  return ok ? 1 : -1;
}

}  // namespace

bool WriteJPEGFile(FILE* fp, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
                   const std::string& path, std::vector<std::string>* notes, std::string* why) {
  if (im.bits != 8 || im.extraPlanes > 0) {
    *why = "cannot write " + path + ": a JPEG holds 8-bit samples and no extra planes; this is " +
           std::string(im.bits != 8 ? std::to_string(im.bits) + "-bit" : "an image with " + std::to_string(im.extraPlanes) +
                                                                            " extra plane" + (im.extraPlanes > 1 ? "s" : "")) +
           " (write a .tif or .png to keep it)";
    return false;
  }
  if (im.mode != kImageGrey && im.mode != kImageRGB && im.mode != kImageCMYK) {
    *why = "cannot write " + path + ": a JPEG holds grey, RGB or CMYK; this is " + ImageModeName(im.mode) +
           " (write a .tif to keep it)";
    return false;
  }
  std::string reason;
  if (im.meta.kind == kFileJPEG && options.quality < 0) {
    const int kept = WriteKeepingBlocks(fp, im, rows, path, &reason);
    if (kept != 0) {
      if (kept < 0) *why = reason;
      return kept > 0;
    }
    if (std::fseek(fp, 0, SEEK_SET) != 0 || ::ftruncate(fileno(fp), 0) != 0) {
      *why = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  const bool fromJpeg = im.meta.kind == kFileJPEG && im.meta.jpeg.quality > 0;
  const int32_t quality = options.quality > 0 ? options.quality : fromJpeg ? im.meta.jpeg.quality : kDefaultQuality;
  std::string note = "note: " + path + ": coded whole at quality " + std::to_string(quality);
  if (options.quality > 0) note += " (as asked)";
  else if (fromJpeg) note += " (the input's, from its tables): " + reason;
  else note += " (--quality N to choose)";
  notes->push_back(note);
  return WriteWhole(fp, im, rows, quality, path, why);
}
