// WebP as one module: its record in the table of formats (image_format.h), its reader and its
// writer, through libwebp with its mux and demux. A lossless file comes back lossless and exact
// (the colour under a transparent pixel too); a lossy one comes back lossy at the quality asked
// for (--quality), 90 otherwise, and a note says so; a page of another format is written
// lossless unless a quality is asked. Alpha is kept, and so are the ICC, EXIF and XMP chunks.
// An animated file is refused. Pages are RGB (grey ones are written as RGB), with alpha as an
// extra plane; a file holds one page, at most 16383 pixels a side. Relies on libwebp, libwebpmux,
// libwebpdemux and image_file_parts.h.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "imagefile/image_format.h"

namespace {

constexpr int32_t kDefaultQuality = 90;
constexpr const char* kWebpEndings[] = {".webp", nullptr};

bool WebpSignature(const uint8_t* h, size_t n) {
  return n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0;
}

// The whole file, or false with the reason.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes, std::string* why) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) {
    *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0;) {
    bytes->insert(bytes->end(), buffer, buffer + n);
    if (bytes->size() > kMaxBufferBytes) break;
  }
  std::fclose(fp);
  if (bytes->size() > kMaxBufferBytes) {
    *why = path + ": a WebP file of more than 256 MiB is not supported";
    return false;
  }
  return true;
}

// The chunk `fourcc` of the demuxed file into *out (none: empty).
void KeepChunk(WebPDemuxer* demux, const char* fourcc, std::vector<uint8_t>* out) {
  WebPChunkIterator it;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) out->assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
}

// Describes the page (and with samples, decodes it) from the file's bytes.
bool ReadWebp(const std::string& path, int depth, ImageFile* im, std::string* why) {
  depth &= ~kReadAnySide;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(path, &bytes, why)) return false;
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) {
    *why = path + ": the file is damaged or truncated (not a readable WebP bitstream)";
    return false;
  }
  if (f.has_animation) {
    *why = path + ": an animated WebP is not supported (only a still image)";
    return false;
  }
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) {
    *why = path + ": the file is damaged or truncated (its chunks cannot be read)";
    return false;
  }
  im->meta.kind = kFileWebP;
  im->meta.webp.lossless = f.format == 2;
  KeepChunk(demux, "ICCP", &im->meta.icc);
  KeepChunk(demux, "EXIF", &im->meta.webp.exif);
  KeepChunk(demux, "XMP ", &im->meta.xmp);
  WebPDemuxDelete(demux);
  im->width = f.width;
  im->height = f.height;
  im->mode = kImageRGB;
  im->bits = 8;
  im->colourPlanes = 3;
  im->extraPlanes = f.has_alpha ? 1 : 0;
  const uint64_t need = uint64_t(im->RowBytes()) * uint64_t(im->height);
  const std::string refusal = depth == kReadHeaderAnySize ? std::string() : MemoryRefusal(need);
  if (!refusal.empty()) {
    *why = path + ": the image " + refusal;
    return false;
  }
  if (depth != kReadSamples) return true;
  im->pixels.resize(size_t(need));
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = f.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = im->pixels.data();
  config.output.u.RGBA.stride = int(im->RowBytes());
  config.output.u.RGBA.size = im->pixels.size();
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    *why = path + (status == VP8_STATUS_OUT_OF_MEMORY ? ": out of memory" : ": the file is damaged or truncated");
    return false;
  }
  return true;
}

uint64_t WebpHeaderBytes(const std::string& path) {
  ImageFile im;
  std::string why;
  return ReadWebp(path, kReadHeaderAnySize, &im, &why) ? uint64_t(im.RowBytes()) * uint64_t(im.height) : 0;
}

bool ReadPage(const std::string& path, int32_t, int depth, ImageFile* im, std::string* why) {
  if (ReadWebp(path, depth, im, why)) return true;
  *im = ImageFile();
  return false;
}

// Reading by rows: the page is decoded whole (a WebP is at most 16383 pixels a side) and handed
// out in bands.
struct WebpRows {
  ImageFile page;
  int32_t next = 0;
};

void* BeginRows(const std::string& path, int32_t, ImageFile* im, std::string* why, bool) {
  auto* r = new (std::nothrow) WebpRows{};
  if (!r) {
    *why = path + ": out of memory";
    return nullptr;
  }
  if (!ReadPage(path, 0, kReadSamples, &r->page, why)) {
    delete r;
    return nullptr;
  }
  *im = r->page;
  im->pixels.clear();
  return r;
}

bool ReadRows(void* state, ImageFile* band, int32_t* top, std::string* why) {
  auto* r = static_cast<WebpRows*>(state);
  const int32_t rows = std::min(256, r->page.height - r->next);
  *top = r->next;
  *band = OneRowOf(r->page);
  if (!StartBand(band, uint32_t(rows), "", why)) return false;
  if (rows == 0) return true;
  const size_t n = r->page.RowBytes();
  std::memcpy(band->pixels.data(), r->page.pixels.data() + size_t(r->next) * n, size_t(rows) * n);
  r->next += rows;
  return true;
}

void EndRows(void* state) { delete static_cast<WebpRows*>(state); }

// ---- writing ------------------------------------------------------------------------------------

void* BeginFile(const std::string& part, std::string* why) { return OpenStdioPart(part, "wb", why); }

bool EndFile(void* fp, std::string* why) { return CloseStdioPart(fp, why); }

int Collect(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

bool WritePage(void* state, const ImageFile& im, const ImageRowSupply& rows, const ImageWriteOptions& options,
               const std::string& path, std::vector<std::string>* notes, std::string* why) {
  FILE* fp = static_cast<FILE*>(state);
  if (im.bits != 8 || (im.mode != kImageRGB && im.mode != kImageGrey) || im.extraPlanes > 1) {
    *why = "cannot write " + path + ": a WebP holds 8-bit RGB with at most an alpha plane; this is " +
           std::to_string(im.bits) + "-bit " + ImageModeName(im.mode) +
           (im.extraPlanes > 1 ? " with " + std::to_string(im.extraPlanes) + " extra planes" : std::string()) +
           " (write a .tif or .png to keep it)";
    return false;
  }
  if (im.width > WEBP_MAX_DIMENSION || im.height > WEBP_MAX_DIMENSION) {
    *why = "cannot write " + path + ": a WebP is at most 16383 pixels a side";
    return false;
  }
  // The page as RGBA (alpha opaque when it has none), row by row from the supply.
  const bool alpha = im.extraPlanes == 1;
  std::vector<uint8_t> rgba(size_t(im.width) * size_t(im.height) * 4);
  ImageFile line = OneRowOf(im);
  const int planes = im.Planes();
  for (int32_t y = 0; y < im.height; ++y) {
    if (ImageWriteCancelled()) {
      *why = "cannot write " + path + ": cancelled";
      return false;
    }
    if (!rows.row(rows.context, y, &line, why)) return false;
    uint8_t* out = rgba.data() + size_t(y) * size_t(im.width) * 4;
    for (int32_t x = 0; x < im.width; ++x) {
      const uint8_t* p = line.pixels.data() + size_t(x) * size_t(planes);
      const int c = im.colourPlanes;
      out[4 * x] = p[0];
      out[4 * x + 1] = c == 3 ? p[1] : p[0];
      out[4 * x + 2] = c == 3 ? p[2] : p[0];
      out[4 * x + 3] = alpha ? p[c] : 255;
    }
  }
  const bool fromWebp = im.meta.kind == kFileWebP;
  const bool lossless = options.quality < 0 && (!fromWebp || im.meta.webp.lossless);
  const int32_t quality = options.quality > 0 ? options.quality : kDefaultQuality;
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
    *why = "cannot write " + path + ": the WebP library does not match its headers";
    return false;
  }
  config.lossless = lossless ? 1 : 0;
  config.exact = 1;  // the colour under a transparent pixel is kept
  config.quality = lossless ? 75 : float(quality);
  config.method = lossless ? 4 : 4;
  picture.use_argb = 1;
  picture.width = im.width;
  picture.height = im.height;
  std::vector<uint8_t> coded;
  picture.writer = Collect;
  picture.custom_ptr = &coded;
  bool ok = WebPPictureImportRGBA(&picture, rgba.data(), im.width * 4) != 0;
  if (ok) ok = WebPEncode(&config, &picture) != 0;
  const int error = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) {
    *why = "cannot write " + path + ": " + (error == VP8_ENC_ERROR_OUT_OF_MEMORY ? "out of memory" : "the WebP encoder failed (" + std::to_string(error) + ")");
    return false;
  }
  if (!lossless)
    notes->push_back("note: " + path + ": written lossy at quality " + std::to_string(quality) +
                     (options.quality > 0 ? " (as asked)" : fromWebp ? " (as its input was lossy; --quality N to choose)"
                                                                    : " (--quality N to choose)"));
  // The chunks: the profile, EXIF (a WebP's own) and XMP around the image.
  WebPMux* mux = WebPMuxNew();
  const WebPData image{coded.data(), coded.size()};
  ok = mux && WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
  const std::pair<const char*, const std::vector<uint8_t>*> chunks[] = {
      {"ICCP", &im.meta.icc}, {"EXIF", &im.meta.webp.exif}, {"XMP ", &im.meta.xmp}};
  for (const auto& c : chunks)
    if (ok && !c.second->empty()) {
      const WebPData d{c.second->data(), c.second->size()};
      ok = WebPMuxSetChunk(mux, c.first, &d, 0) == WEBP_MUX_OK;
    }
  WebPData assembled{nullptr, 0};
  if (ok) ok = WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  if (!ok) {
    WebPDataClear(&assembled);
    *why = "cannot write " + path + ": the WebP chunks could not be put together";
    return false;
  }
  ok = std::fwrite(assembled.bytes, 1, assembled.size, fp) == assembled.size;
  WebPDataClear(&assembled);
  if (!ok) *why = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

extern const ImageFormat kWebpFormat;
const ImageFormat kWebpFormat = {
    .kind = kFileWebP, .name = "WebP", .extensions = kWebpEndings, .onePage = true,
    .signatureBytes = 12, .signature = WebpSignature,
    .readPage = ReadPage, .countPages = nullptr /* one page */, .headerBytes = WebpHeaderBytes, .keepOpen = nullptr,
    .beginRows = BeginRows, .readRows = ReadRows, .readRowsEnd = nullptr, .endRows = EndRows,
    .beginFile = BeginFile, .writePage = WritePage, .endFile = EndFile,
    .resolution = nullptr /* a WebP stores none */, .rowsCheapToReadAgain = nullptr,
};
