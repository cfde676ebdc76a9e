// Writing PNG files from the host program's picture, through libpng: the file's one page, its
// rows taken from a supply in order. A page read from a PNG goes back as it came where its
// samples allow: a palette page (the result's new colours added while the palette has room), a
// grey page of 1, 2 or 4 bits, a transparent colour, interlacing, and its chunks and texts where
// they stood, before or after the image data (those after it that a page read by rows finds
// only at its end come from the supply's `late`). A page of another format gets its resolution
// in the neutral form, as pHYs; 16-bit samples the filter left alone get their file values back.
// Relies on libpng 1.6 and png_parts.h.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imagefile/png_parts.h"

namespace {

// The PNG colour type that holds a picture, or -1.
int PngColourType(const ImageFile& im) {
  if (im.mode == kImageGrey && im.extraPlanes == 0) return PNG_COLOR_TYPE_GRAY;
  if (im.mode == kImageGrey && im.extraPlanes == 1) return PNG_COLOR_TYPE_GRAY_ALPHA;
  if (im.mode == kImageRGB && im.extraPlanes == 0) return PNG_COLOR_TYPE_RGB;
  if (im.mode == kImageRGB && im.extraPlanes == 1) return PNG_COLOR_TYPE_RGB_ALPHA;
  return -1;
}

// The texts that stood before (or after) the image data, as libpng takes them; the strings stay
// in `m`.
void PngTexts(const ImageFileMeta& m, bool afterData, std::vector<png_text>* texts) {
  for (const auto& t : m.png.text) {
    if (t.afterData != afterData) continue;
    png_text p{};
    p.compression = t.compression;
    p.key = const_cast<char*>(t.key.c_str());
    p.text = const_cast<char*>(t.text.c_str());
    if (t.compression >= PNG_ITXT_COMPRESSION_NONE) {
      p.itxt_length = t.text.size();
      p.lang = const_cast<char*>(t.language.c_str());
      p.lang_key = const_cast<char*>(t.translated.c_str());
    } else {
      p.text_length = t.text.size();
    }
    texts->push_back(p);
  }
}

// The time of the last change (tIME): year, month, day, hour, minute, second.
void PutTime(png_structp png, png_infop info, const uint16_t v[6]) {
  png_time t{v[0], png_byte(v[1]), png_byte(v[2]), png_byte(v[3]), png_byte(v[4]), png_byte(v[5])};
  png_set_tIME(png, info, &t);
}

// The chunks found only once a page's rows were read, on a PNG whose rows are written: libpng
// writes them at its end, after the image data.
void PutLateChunks(png_structp png, png_infop info, const ImageFileMeta& m) {
  for (const auto& c : m.png.chunks) {
    png_unknown_chunk u{};
    std::memcpy(u.name, c.name, 4);
    u.data = const_cast<png_byte*>(c.data.data());
    u.size = c.data.size();
    u.location = PNG_AFTER_IDAT;
    png_set_unknown_chunks(png, info, &u, 1);
  }
}

// The chunks of the picture's metadata, on a PNG about to be written.
void PutChunks(png_structp png, png_infop info, const ImageFile& im, std::vector<png_text>* texts) {
  const ImageFileMeta& m = im.meta;
  if (m.kind == kFilePNG) {
    if (m.png.havePhys) png_set_pHYs(png, info, m.png.physX, m.png.physY, m.png.physUnit);
    const bool sameSamples =
        m.png.colourType == png_get_color_type(png, info) && m.png.bitDepth == png_get_bit_depth(png, info);
    for (const auto& c : m.png.chunks) {
      if (!sameSamples && (std::memcmp(c.name, "bKGD", 4) == 0 || std::memcmp(c.name, "sBIT", 4) == 0)) continue;
      png_unknown_chunk u{};
      std::memcpy(u.name, c.name, 4);
      u.data = const_cast<png_byte*>(c.data.data());
      u.size = c.data.size();
      u.location = c.location ? c.location : png_byte(PNG_HAVE_IHDR);
      png_set_unknown_chunks(png, info, &u, 1);
    }
    if (m.png.haveTime) {
      PutTime(png, info, m.png.time);
    }
    PngTexts(m, false, texts);
    if (!texts->empty()) png_set_text(png, info, texts->data(), int(texts->size()));
  } else if (ImageResolution other; ImageFileResolution(m, &other)) {  // another format's, to the nearest
    png_set_pHYs(png, info, png_uint_32(other.xPerMetre + 0.5), png_uint_32(other.yPerMetre + 0.5),
                 PNG_RESOLUTION_METER);
  }
  if (!m.icc.empty()) {
    png_set_iCCP(png, info, m.png.iccName.empty() ? "ICC profile" : m.png.iccName.c_str(), PNG_COMPRESSION_TYPE_BASE,
                 m.icc.data(), png_uint_32(m.icc.size()));
    // libpng takes a profile it knows as sRGB for gAMA, cHRM and sRGB chunks of its own: the file
    // keeps only the ones it came with (copied above as they stood).
    png_set_invalid(png, info, PNG_INFO_gAMA | PNG_INFO_cHRM | PNG_INFO_sRGB);
  }
}

bool WritePNGRows(FILE* fp, const ImageFile& im, const ImageRowSupply& rows, ImageFile* line, int colourType,
                  const PaletteMap* pal, int greyBits, bool keyed, const std::string& path, uint8_t* row,
                  std::vector<png_text>* texts, std::string* why) {
  PngError err{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, PngFail, PngWarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(err.jump)) {
    *why = "cannot write " + path + ": " + (err.message[0] ? err.message : "out of memory");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_benign_errors(png, 1);  // a profile libpng dislikes is dropped, not fatal
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kRawChunks, kRawChunkCount);
  png_init_io(png, fp);
  const int interlace = im.meta.kind == kFilePNG && im.meta.interlace == PNG_INTERLACE_ADAM7 ? PNG_INTERLACE_ADAM7
                                                                                              : PNG_INTERLACE_NONE;
  png_set_IHDR(png, info, uint32_t(im.width), uint32_t(im.height), pal ? im.meta.paletteBits : greyBits ? greyBits : im.bits,
               colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  std::vector<png_byte> alphas;
  if (pal) {  // the page's palette, with the colours the result added; alpha up to the last not opaque
    const size_t n = pal->palette.size() / 4;
    size_t lastClear = 0;
    for (size_t i = 0; i < n; ++i) {
      colours.push_back(png_color{pal->palette[4 * i], pal->palette[4 * i + 1], pal->palette[4 * i + 2]});
      alphas.push_back(pal->palette[4 * i + 3]);
      if (alphas.back() != 255) lastClear = i + 1;
    }
    png_set_PLTE(png, info, colours.data(), int(n));
    if (lastClear > 0) png_set_tRNS(png, info, alphas.data(), int(lastClear), nullptr);
  }
  if (keyed) {  // the transparent colour again, the alpha plane left out
    const uint16_t* k = im.meta.png.transparentColour;
    png_color_16 key{0, k[0], k[1], k[2], k[0]};
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  PutChunks(png, info, im, texts);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  if (im.bits == 16) png_set_swap(png);
  if (pal || greyBits) png_set_packing(png);  // an index or grey level a byte, packed by libpng
  const int greyStep = greyBits ? 255 / ((1 << greyBits) - 1) : 1;
  const int passes = png_set_interlace_handling(png);
  const size_t rowBytes = im.RowBytes();
  for (int pass = 0; pass < passes; ++pass)
    for (int32_t y = 0; y < im.height; ++y) {
      if (ImageWriteCancelled()) {  // the rows stop short: no end, and the caller removes the file
        *why = "cannot write " + path + ": cancelled";
        png_destroy_write_struct(&png, &info);
        return false;
      }
      if (!rows.row(rows.context, y, line, why)) {
        png_destroy_write_struct(&png, &info);
        return false;
      }
      if (pal) {
        PaletteRow(*pal, *line, row);
        png_write_row(png, row);
        continue;
      }
      if (greyBits) {
        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(line->pixels[i] / greyStep);
        png_write_row(png, row);
        continue;
      }
      if (keyed) {
        const size_t colour = size_t(im.colourPlanes), planes = colour + 1;
        for (int32_t x = 0; x < im.width; ++x)
          for (size_t k = 0; k < colour; ++k) {
            const size_t i = size_t(x) * planes + k, o = size_t(x) * colour + k;
            if (im.bits == 8) {
              row[o] = line->pixels[i];
            } else {
              const uint16_t v = FileValue16(*line, i);
              std::memcpy(row + 2 * o, &v, 2);
            }
          }
        png_write_row(png, row);
        continue;
      }
      std::memcpy(row, line->pixels.data(), rowBytes);
      if (im.bits == 16) {
        for (size_t i = 0; i < rowBytes / 2; ++i) {
          const uint16_t v = FileValue16(*line, i);
          std::memcpy(row + 2 * i, &v, 2);
        }
      }
      png_write_row(png, row);
    }
  // The texts that stood after the image data go there again (libpng writes the texts set now
  // at its end), with what only the end of the rows tells.
  ImageFileMeta late;
  if (rows.late && !rows.late(rows.context, &late, why)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  PutLateChunks(png, info, late);
  if (late.png.haveTime && !(im.meta.kind == kFilePNG && im.meta.png.haveTime)) PutTime(png, info, late.png.time);
  std::vector<png_text> afterTexts;
  if (im.meta.kind == kFilePNG) PngTexts(im.meta, true, &afterTexts);
  PngTexts(late, true, &afterTexts);
  if (!afterTexts.empty()) png_set_text(png, info, afterTexts.data(), int(afterTexts.size()));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(fp) != 0) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Whether the picture, read from a grey or RGB PNG with a transparent colour (tRNS), can be
// written back that way: every pixel's alpha is clear where its colour is that one and opaque
// elsewhere. At 16 bits the colour and alpha compared are the file values the pixel would be
// written with. *ok false when a row cannot be had.
bool AlphaIsTheColour(const ImageFile& im, const ImageRowSupply& rows, ImageFile* line, bool* ok, std::string* why) {
  const size_t colour = size_t(im.colourPlanes), planes = size_t(im.Planes());
  const uint16_t* key = im.meta.png.transparentColour;
  const bool sixteen = im.bits == 16;
  const uint32_t opaque = sixteen ? 65535 : 255;
  return EveryRow(im, rows, line, ok, why, [&](const ImageFile& row) {
    for (int32_t x = 0; x < row.width; ++x) {
      const size_t at = size_t(x) * planes;
      auto sample = [&](size_t k) -> uint32_t { return sixteen ? FileValue16(row, at + k) : row.pixels[at + k]; };
      bool isKey = true;
      for (size_t k = 0; k < colour && isKey; ++k) isKey = sample(k) == key[k];
      if (sample(colour) != (isKey ? 0 : opaque)) return false;
    }
    return true;
  });
}

// Whether every sample of the picture is a multiple of `step` (a level of a grey of fewer bits);
// *ok false when a row cannot be had.
bool OnGreyLevels(const ImageFile& im, const ImageRowSupply& rows, ImageFile* line, int step, bool* ok, std::string* why) {
  return EveryRow(im, rows, line, ok, why, [step](const ImageFile& row) {
    return std::all_of(row.pixels.begin(), row.pixels.end(), [step](uint8_t v) { return v % step == 0; });
  });
}

// Adds a note for the user, once.
void Note(std::vector<std::string>* notes, const std::string& note) {
  if (std::find(notes->begin(), notes->end(), note) == notes->end()) notes->push_back(note);
}

}  // namespace

bool WritePNGFile(FILE* fp, const ImageFile& im, const ImageRowSupply& rows, const std::string& path,
                  std::vector<std::string>* notes, std::string* why) {
  const int colourType = PngColourType(im);
  if (colourType < 0 || im.bits == 32) {
    *why = "cannot write " + path +
           ": PNG holds grey or RGB images (with at most one alpha plane) of 8 or 16 bits; write a .tif instead";
    return false;
  }
  std::vector<uint8_t> row(im.RowBytes() + 1);
  std::vector<png_text> texts;
  texts.reserve(im.meta.png.text.size());
  ImageFile line = OneRowOf(im);  // one row of the page at a time, as the supply gives it
  // A palette page comes back as one while its palette holds the result's colours.
  PaletteMap pal;
  bool supplied = true;
  const bool palette = im.meta.kind == kFilePNG && im.meta.paletteBits > 0 &&
                       PaletteHolds(im, rows, &line, &pal, &supplied, why);
  if (!supplied) return false;
  // So does a grey page of 1, 2 or 4 bits while every level is one of its own.
  const int greyBits = im.meta.kind == kFilePNG && im.meta.png.colourType == PNG_COLOR_TYPE_GRAY &&
                               im.meta.png.bitDepth < 8 && colourType == PNG_COLOR_TYPE_GRAY && im.bits == 8 &&
                               OnGreyLevels(im, rows, &line, 255 / ((1 << im.meta.png.bitDepth) - 1), &supplied, why)
                           ? im.meta.png.bitDepth
                           : 0;
  if (!supplied) return false;
  // And a page whose alpha came from a transparent colour, while its alpha still says just that.
  const bool wasKeyed = !palette && im.meta.kind == kFilePNG && im.meta.png.haveTransparentColour &&
                        im.bits == im.meta.png.bitDepth && im.extraPlanes == 1 &&
                        im.meta.png.colourType == (im.colourPlanes == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
  const bool keyed = wasKeyed && AlphaIsTheColour(im, rows, &line, &supplied, why);
  if (!supplied) return false;
  // Whatever form of the page's samples is not kept is said, with the chunks that go with it.
  const bool hasColourChunks = im.meta.kind == kFilePNG && std::any_of(im.meta.png.chunks.begin(), im.meta.png.chunks.end(), [](const ImageFileChunk& c) {
    return std::memcmp(c.name, "bKGD", 4) == 0 || std::memcmp(c.name, "sBIT", 4) == 0;
  });
  const std::string chunksLost = hasColourChunks ? " (its bKGD and sBIT, which describe those samples, are left out)" : "";
  const std::string form = std::to_string(im.bits) + "-bit " + (im.mode == kImageRGB ? "RGB" : "grey") +
                           (im.extraPlanes ? " with alpha" : "");
  if (im.meta.kind == kFilePNG && im.meta.paletteBits > 0 && !palette)
    Note(notes, path + ": the result has more colours than the input's palette of " +
                    std::to_string(im.meta.palette.size() / 4) + " holds; written as " + form + chunksLost);
  else if (wasKeyed && !keyed)
    Note(notes, path + ": the input's transparent colour (tRNS) no longer says which pixels are clear; written as " +
                    form + chunksLost);
  else if (im.meta.kind == kFilePNG && im.meta.png.colourType == PNG_COLOR_TYPE_GRAY && im.meta.png.bitDepth < 8 &&
           !greyBits)
    Note(notes, path + ": the result has grey levels the input's " + std::to_string(im.meta.png.bitDepth) +
                    " bits do not hold; written as " + form + chunksLost);
  const int type = palette ? PNG_COLOR_TYPE_PALETTE : keyed ? im.meta.png.colourType : colourType;
  return WritePNGRows(fp, im, rows, &line, type, palette ? &pal : nullptr, greyBits, keyed, path, row.data(), &texts,
                      why);
}
