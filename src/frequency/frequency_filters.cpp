// The frequency-domain filters: the working image, channel by channel, padded to powers of two
// into a transform image, transformed, combined with the second operand's spectrum (or a mask),
// transformed back and cropped into a float result image; then the result is scaled into the
// image's range and written back in one last pass, so a cancel or a failure before that leaves
// the image as it was. Every large buffer is a working named image, in memory while the memory
// budget holds it (PlanMemory) and in a file otherwise; rows in memory are reached by address and
// shared out among threads, rows in files move by line access on the calling thread.
// Relies on the transforms and products of fft/, the image store, the settings block, the HTML
// log's image entries and DoProgress/CommandPeriod. The conventions are in frequency.h.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "entry/run_preferences.h"
#include "fft/fft_threads.h"
#include "fft/image_ft.h"
#include "fft/spectral_products.h"
#include "frequency/frequency.h"
#include "log/image_log.h"
#include "platform/memory.h"

namespace {

// Counted names of the working images of a run (non-kept: files only when memory fails).
const unsigned char kFreqImageName[] = "\x0B" "FreqImageFT";
const unsigned char kFreqKernelName[] = "\x0C" "FreqKernelFT";
const unsigned char kFreqMaskName[] = "\x0A" "FreqMaskFT";
const unsigned char kFreqResultName[] = "\x0A" "FreqResult";

// Output indexes after the repeated settings.
struct OutputIndexes {
  int32_t settings;  // the repeated settings start at 0
  int32_t min, max, mean, peak, peakX, peakY;
};

OutputIndexes OutputsOf(const FrequencyFilter* f) {
  OutputIndexes o{0, f->count, f->count + 1, f->count + 2, -1, -1, -1};
  if (f->code == kFrequencyCorrelate) {
    o.peak = f->count + 3;
    o.peakX = f->count + 4;
    o.peakY = f->count + 5;
  }
  return o;
}

// A working image of the run, made and tossed under its name.
struct Scratch {
  const unsigned char* name;
  NamedImage* image;
};

// Makes the working image; its memory copy may be as large as memoryCap (0: the store's usual
// largest), which the run's memory plan (PlanMemory) gives when the budget holds it. An image
// whose every pixel the run writes before it reads any (the transform image, filled row by row;
// the result, written channel by channel) is made with `written` set: its memory copy is not
// zeroed first, so a large one is first touched by the threads that fill it.
OSErr MakeScratch(Scratch* s, int32_t width, int32_t height, int32_t depth, int64_t memoryCap = 0,
                  bool written = false) {
  s->image = nullptr;
  const OSErr err =
      written ? MakeLargeWorkingImageUncleared(s->name, int16_t(width), int16_t(height),
                                               int16_t(depth), memoryCap, &s->image)
              : MakeLargeWorkingImage(s->name, int16_t(width), int16_t(height), int16_t(depth),
                                      memoryCap, &s->image);
  if (err != noErr && s->image) {
    (void)TossNamedImage(s->name, s->image);
    s->image = nullptr;
  }
  return err;
}

void TossScratch(Scratch* s) {
  if (s->image) (void)TossNamedImage(s->name, s->image);
  s->image = nullptr;
}

// Bytes of a working image's memory copy (header and alignment room included).
int64_t ScratchBytes(int32_t width, int32_t height, int32_t depth) {
  return int64_t(width) * height * depth + kNamedImageHeaderSize + 64;
}

// The run's memory plan: each working image may keep its whole memory copy, however large, while
// what the memory budget (TempMemoryAvailable: the host's limit, else what the machine has
// available) still holds it, in order of need: the image's transform (the transforms work on a
// memory copy in two passes, on threads; from a file in five, on one), the kernel's, the mask,
// the result. An image the budget does not hold gets the store's usual rule (a memory copy up
// to kNamedImageMaxMemory when temporary memory allows, else its file), so only then do the
// working images spill into files of the preferences folder.
struct MemoryPlan {
  int64_t ft, kernel, mask, result;   // memory caps for MakeScratch (0: the usual rule)
};

MemoryPlan PlanMemory(int64_t ftBytes, int64_t kernelBytes, int64_t maskBytes,
                      int64_t resultBytes) {
  int64_t left = int64_t(TempMemoryAvailable());
  auto take = [&left](int64_t bytes) -> int64_t {
    if (bytes <= 0 || bytes > left) return 0;
    left -= bytes;
    return bytes;
  };
  MemoryPlan plan{};
  plan.ft = take(ftBytes);
  plan.kernel = take(kernelBytes);
  plan.mask = take(maskBytes);
  plan.result = take(resultBytes);
  return plan;
}

// Index into [0, n) of padded position i: itself inside, mirrored (edge pixel repeated) beyond,
// periodic with period 2n.
int32_t Mirror(int32_t i, int32_t n) {
  const int32_t period = 2 * n;
  int32_t j = i % period;
  if (j < 0) j += period;
  return j < n ? j : period - 1 - j;
}

// One sample of a row of `depth` bytes a pixel as a number (three channels: their mean).
double SecondSample(const uint8_t* row, int32_t x, int32_t depth) {
  switch (depth) {
    case 1: return row[x];
    case 2: { uint16_t v; std::memcpy(&v, row + 2 * x, 2); return v; }
    case 3: return (double(row[3 * x]) + row[3 * x + 1] + row[3 * x + 2]) / 3.0;
    case 6: {
      uint16_t v[3];
      std::memcpy(v, row + 6 * x, 6);
      return (double(v[0]) + v[1] + v[2]) / 3.0;
    }
    default: return 0.0;
  }
}

// Full white of a second image of `depth` bytes a pixel.
double SecondFull(int32_t depth) { return depth == 2 || depth == 6 ? 32768.0 : 255.0; }

// The run's state shared by its steps.
struct Run {
  ImageInfo* info;
  const FrequencyFilter* filter;
  FrequencyParams params;
  int32_t W, H, planes, bps;   // the working image
  int32_t P, Q;                // padded sides
  double full;                 // 255 or 32768
  int32_t units, allUnits;     // progress: units done of all
  bool cancelled;
  int32_t kw, kh;              // correlate: the template's size
  double templateNorm;         // correlate: the root of the zero-mean template's energy
};

// Reports `units` more and polls for a cancel; true when the user cancelled.
bool Step(Run* r, int32_t units) {
  r->units += units;
  DoProgress(r->info, r->units, r->allUnits);
  if (CommandPeriod(r->info)) r->cancelled = true;
  return r->cancelled;
}

// A progress window of `units` for a transform or product call starting at the run's position.
struct Window {
  int32_t start, end, total;
};
Window WindowOf(const Run* r, int32_t units) { return Window{r->units, r->units + units, r->allUnits}; }

// Result of a transform-layer call: a cancel is the user's; the rest as it comes.
OSErr Checked(Run* r, OSErr err, int32_t units) {
  r->units += units;
  if (err == userCanceledErr) r->cancelled = true;
  return err;
}

// Opens the second operand: the file of the pass's depth (the 16-bit copy in a 16-bit pass,
// the 8-bit file otherwise) when it is there, else the other. A file that is there but cannot
// be used (damaged, not to be read, a folder or device under its name) is said as it is, as the
// Boolean members say it, not passed over; -43 only when neither file is there.
OSErr OpenSecond(const Run* r, NamedImage** second, bool* is16) {
  *second = nullptr;
  *is16 = false;
  const bool wide = r->bps == 2;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool sixteen = attempt == 0 ? wide : !wide;
    NamedImage* s = nullptr;
    const OSErr err = sixteen ? OpenImage2Dup16(&s) : OpenImage2(&s);
    if (err == noErr) {
      *second = s;
      *is16 = sixteen;
      return noErr;
    }
    if (s) (void)CloseNamedImage(s);  // a record without its file: freed only
    if (err != fnfErr) return err;
  }
  return fnfErr;
}

void CloseSecond(NamedImage* second, bool is16) {
  if (!second) return;
  if (is16) (void)CloseImage2Dup16(second);
  else (void)CloseImage2(second);
}

// Builds the kernel's transform: the second image's samples with its centre at the origin
// (wrapping around), scaled (convolve, Wiener: unit sum; deconvolve: sum P Q; correlate: its
// mean removed over its own pixels), then transformed forward.
OSErr BuildKernel(Run* r, NamedImage* second, NamedImage* kernel) {
  ImageData d;
  GetImageData(second, &d);
  const int32_t kw = d.width, kh = d.height, depth = d.depth;
  std::vector<uint8_t> srow(size_t(kw) * depth + 8);
  std::vector<float> krow(size_t(r->P) * 2 + 4);
  // Sum and mean of the kernel's samples.
  double sum = 0.0;
  for (int32_t y = 0; y < kh; ++y) {
    OSErr err = GetLine(second, 0, y, kw * depth, srow.data());
    if (err != noErr) return err;
    for (int32_t x = 0; x < kw; ++x) sum += SecondSample(srow.data(), x, depth);
  }
  const double count = double(kw) * kh;
  const double mean = count > 0 ? sum / count : 0.0;
  double scale = 1.0, offset = 0.0;
  const int16_t code = r->filter->code;
  if (code == kFrequencyCorrelate) {
    // Zero-mean template; its amplitude only scales the correlation, so it is kept.
    offset = -mean;
    double energy = 0.0;
    for (int32_t y = 0; y < kh; ++y) {
      (void)GetLine(second, 0, y, kw * depth, srow.data());
      for (int32_t x = 0; x < kw; ++x) {
        const double v = SecondSample(srow.data(), x, depth) - mean;
        energy += v * v;
      }
    }
    if (!(energy > 0.0)) return paramErr;  // a flat template fits everywhere
    scale = 1.0 / SecondFull(depth);
    r->kw = kw;
    r->kh = kh;
    r->templateNorm = std::sqrt(energy) * scale;
  } else {
    if (!(sum > 0.0)) return paramErr;  // nothing to normalise
    scale = code == kFrequencyDeconvolve ? double(r->P) * r->Q / sum : 1.0 / sum;
  }
  // Place the kernel: sample (x, y) goes to ((x - kw/2) mod P, (y - kh/2) mod Q), added to what
  // is there so that a kernel larger than the padded size wraps around.
  const int32_t cx = kw / 2, cy = kh / 2;
  for (int32_t y = 0; y < kh; ++y) {
    OSErr err = GetLine(second, 0, y, kw * depth, srow.data());
    if (err != noErr) return err;
    const int32_t ty = (((y - cy) % r->Q) + r->Q) % r->Q;
    err = GetLine(kernel, 0, ty, r->P * 8, krow.data());
    if (err != noErr) return err;
    for (int32_t x = 0; x < kw; ++x) {
      const int32_t tx = (((x - cx) % r->P) + r->P) % r->P;
      krow[2 * tx] += float((SecondSample(srow.data(), x, depth) + offset) * scale);
    }
    err = PutLine(kernel, 0, ty, r->P * 8, krow.data());
    if (err != noErr) return err;
  }
  if (Step(r, 1)) return userCanceledErr;
  const Window w = WindowOf(r, 4);
  return Checked(r, ForwardFT(kernel, 1, 0, r->info, w.start, w.end, w.total), 4);
}

// The mask for ApplyMaskFT: the second image itself when it is P x Q, otherwise a float weight
// image of P x Q sampled from it (nearest pixel, centre on centre). Sets *useSecond for the
// first case.
OSErr BuildMask(Run* r, NamedImage* second, Scratch* mask, bool* useSecond, int64_t memoryCap) {
  ImageData d;
  GetImageData(second, &d);
  *useSecond = d.width == r->P && d.height == r->Q;
  if (*useSecond) return noErr;
  OSErr err = MakeScratch(mask, r->P, r->Q, 4, memoryCap);
  if (err != noErr) return err;
  const int32_t depth = d.depth;
  const double full = SecondFull(depth);
  std::vector<uint8_t> srow(size_t(d.width) * depth + 8);
  std::vector<float> mrow(size_t(r->P) + 2);
  int32_t loaded = -1;
  for (int32_t v = 0; v < r->Q; ++v) {
    const int32_t sy = int32_t(int64_t(v) * d.height / r->Q);
    if (sy != loaded) {
      err = GetLine(second, 0, sy, d.width * depth, srow.data());
      if (err != noErr) return err;
      loaded = sy;
    }
    for (int32_t u = 0; u < r->P; ++u) {
      const int32_t sx = int32_t(int64_t(u) * d.width / r->P);
      mrow[u] = float(1.0 - SecondSample(srow.data(), sx, depth) / full);
    }
    err = PutLine(mask->image, 0, v, r->P * 4, mrow.data());
    if (err != noErr) return err;
  }
  return noErr;
}

// ---- rows on threads ----------------------------------------------------------------------------
// The whole-image row loops (fill, collect, write back) run their rows on the transforms'
// threads (fft_threads.h) when every image they touch is held in memory and the image is large
// enough to pay for the threads; each row is computed by the same code wherever it runs, so the
// bytes are the same on any number of threads. Images in their files go row by row on the
// calling thread through line access.
constexpr int64_t kThreadedMinSamples = 65536;

bool AllInMemory(std::initializer_list<NamedImage*> images) {
  for (NamedImage* im : images)
    if (!im || !im->memory) return false;
  return true;
}

// The address of row y of an image held in memory.
uint8_t* RowAddress(NamedImage* image, int32_t y) {
  ImageData d;
  GetImageData(image, &d);
  return reinterpret_cast<uint8_t*>(image->memory) + kNamedImageHeaderSize +
         int64_t(y) * d.width * d.depth;
}

// Threads for a row loop over images that are all in memory (inMemory) or not: the count, or 1.
int32_t RowThreads(bool inMemory) { return inMemory ? FFTThreadCount() : 1; }

// Runs body(y, slot) for rows 0 .. rows - 1, slot < threads naming the thread's buffers: on
// `threads` threads when every image is in memory (the rows reached by address; the written
// images are marked changed first, on the calling thread) and there are at least
// kThreadedMinSamples samples, else in order on the calling thread, stopping at the first error.
template <class Body>
OSErr ForEachRow(int32_t rows, int64_t samples, bool inMemory,
                 std::initializer_list<NamedImage*> written, int32_t threads, const Body& body) {
  if (inMemory)
    for (NamedImage* im : written) (void)GetLinePointer(im, 0);
  if (inMemory && threads > 1 && samples >= kThreadedMinSamples) {
    FFTRunPieces(threads, rows, [&body](int32_t y, int32_t slot) { (void)body(y, slot); });
    return noErr;
  }
  for (int32_t y = 0; y < rows; ++y) {
    const OSErr err = body(y, 0);
    if (err != noErr) return err;
  }
  return noErr;
}

// Fills the transform image with channel c of the working image, padded.
OSErr FillChannel(Run* r, NamedImage* image, int32_t c, NamedImage* ft) {
  const int32_t rowBytes = r->W * r->planes * r->bps;
  const bool inMemory = AllInMemory({image, ft});
  const int32_t slots = RowThreads(inMemory);
  // Per thread: a source row, a transform row and a line of samples.
  const size_t rowSize = size_t(rowBytes) + 8, frowSize = size_t(r->P) * 2 + 4;
  const size_t lineSize = size_t(r->P) + 2;
  std::vector<uint8_t> rows(rowSize * size_t(slots));
  std::vector<float> frows(frowSize * size_t(slots)), lines(lineSize * size_t(slots));
  auto body = [&](int32_t y, int32_t slot) -> OSErr {
    float* frow = inMemory ? reinterpret_cast<float*>(RowAddress(ft, y))
                           : frows.data() + frowSize * size_t(slot);
    float* line = lines.data() + lineSize * size_t(slot);
    const bool inside = y < r->H;
    if (!inside && r->params.zeroPadding) {
      std::fill(frow, frow + 2 * size_t(r->P), 0.0f);
    } else {
      const int32_t sy = inside ? y : Mirror(y, r->H);
      const uint8_t* row = rows.data() + rowSize * size_t(slot);
      if (inMemory) {
        row = RowAddress(image, sy);
      } else {
        const OSErr err = GetLine(image, 0, sy, rowBytes, rows.data() + rowSize * size_t(slot));
        if (err != noErr) return err;
      }
      for (int32_t x = 0; x < r->W; ++x) {
        const int32_t i = x * r->planes + c;
        if (r->bps == 1) {
          line[x] = float(row[i]);
        } else {
          uint16_t v;
          std::memcpy(&v, row + 2 * i, 2);
          line[x] = float(v);
        }
      }
      for (int32_t x = 0; x < r->P; ++x) {
        const float v = x < r->W ? line[x] : (r->params.zeroPadding ? 0.0f : line[Mirror(x, r->W)]);
        frow[2 * x] = v;
        frow[2 * x + 1] = 0.0f;
      }
    }
    return inMemory ? noErr : PutLine(ft, 0, y, r->P * 8, frow);
  };
  return ForEachRow(r->Q, int64_t(r->P) * r->Q, inMemory, {ft}, slots, body);
}

// Correlate: the root of the energy about its mean of the padded image under the template's
// window at each pixel (the window of output (x, y) covers columns x - kw/2 .. x - kw/2 + kw - 1
// and the rows likewise, periodic over the padded size), times the template's norm, into
// channel c of the result image; the correlation is divided by it to give the normalised
// cross-correlation (-1 .. 1). Read from the filled transform image before it is transformed.
// Running sums of whole sample values in double precision are exact, so the rows can be cut
// into bands that each start their sums afresh: with both images in memory the bands run on the
// transforms' threads, and the bytes are the same as one band's on one thread.
OSErr LocalNorms(Run* r, NamedImage* ft, int32_t c, NamedImage* result) {
  const int32_t P = r->P, Q = r->Q, kw = r->kw, kh = r->kh;
  const int32_t cx = kw / 2, cy = kh / 2;
  const double n = double(kw) * kh;
  const bool inMemory = AllInMemory({ft, result});
  const int32_t threads = RowThreads(inMemory);
  // Bands of rows: one on the calling thread for images in files, else about four a thread.
  const int32_t bandRows = inMemory && threads > 1 && int64_t(r->W) * r->H >= kThreadedMinSamples
                               ? std::max<int32_t>(16, (r->H + 4 * threads - 1) / (4 * threads))
                               : r->H;
  const int32_t bands = (r->H + bandRows - 1) / bandRows;
  const int32_t slots = std::min(threads, bands);
  const size_t frowSize = size_t(P) * 2 + 4, outSize = size_t(r->W) * r->planes + 4;
  std::vector<double> s1s(size_t(P) * slots), s2s(size_t(P) * slots);
  std::vector<float> frows(frowSize * size_t(slots)), outs(outSize * size_t(slots));
  auto wrap = [](int32_t i, int32_t m) { return ((i % m) + m) % m; };
  // A window whose deviation is below a tenth of a grey level is flat: no correlation there.
  const double flat = n * 0.01 * (r->full / 255.0) * (r->full / 255.0);
  auto band = [&](int32_t index, int32_t slot) -> OSErr {
    double* s1 = s1s.data() + size_t(P) * slot;
    double* s2 = s2s.data() + size_t(P) * slot;
    std::fill(s1, s1 + P, 0.0);
    std::fill(s2, s2 + P, 0.0);
    auto addRow = [&](int32_t row, double sign) -> OSErr {
      const float* frow = frows.data() + frowSize * size_t(slot);
      if (inMemory) {
        frow = reinterpret_cast<const float*>(RowAddress(ft, wrap(row, Q)));
      } else {
        const OSErr err = GetLine(ft, 0, wrap(row, Q), P * 8, frows.data() + frowSize * size_t(slot));
        if (err != noErr) return err;
      }
      for (int32_t x = 0; x < P; ++x) {
        const double v = frow[2 * x];
        s1[x] += sign * v;
        s2[x] += sign * v * v;
      }
      return noErr;
    };
    const int32_t y0 = index * bandRows, y1 = std::min(r->H, y0 + bandRows);
    for (int32_t j = 0; j < kh; ++j) {
      const OSErr err = addRow(y0 + j - cy, 1.0);
      if (err != noErr) return err;
    }
    for (int32_t y = y0; y < y1; ++y) {
      if (y > y0) {
        OSErr err = addRow(y - 1 - cy, -1.0);
        if (err == noErr) err = addRow(y - 1 - cy + kh, 1.0);
        if (err != noErr) return err;
      }
      float* out = outs.data() + outSize * size_t(slot);
      if (inMemory) {
        out = reinterpret_cast<float*>(RowAddress(result, y));
      } else {
        const OSErr err = GetLine(result, 0, y, r->W * r->planes * 4, out);
        if (err != noErr) return err;
      }
      double a = 0.0, b = 0.0;
      for (int32_t j = 0; j < kw; ++j) {
        a += s1[size_t(wrap(j - cx, P))];
        b += s2[size_t(wrap(j - cx, P))];
      }
      for (int32_t x = 0; x < r->W; ++x) {
        if (x > 0) {
          const size_t leave = size_t(wrap(x - 1 - cx, P)), enter = size_t(wrap(x - 1 - cx + kw, P));
          a += s1[enter] - s1[leave];
          b += s2[enter] - s2[leave];
        }
        const double energy = b - a * a / n;
        out[size_t(x) * r->planes + c] = energy > flat ? float(std::sqrt(energy) * r->templateNorm) : 0.0f;
      }
      if (!inMemory) {
        const OSErr err = PutLine(result, 0, y, r->W * r->planes * 4, out);
        if (err != noErr) return err;
      }
    }
    return noErr;
  };
  if (inMemory) (void)GetLinePointer(result, 0);  // marks the result changed, as ForEachRow does
  if (slots > 1) {
    FFTRunPieces(slots, bands, [&band](int32_t index, int32_t slot) { (void)band(index, slot); });
    return noErr;
  }
  for (int32_t i = 0; i < bands; ++i) {
    const OSErr err = band(i, 0);
    if (err != noErr) return err;
  }
  return noErr;
}

// Takes the real result of channel c out of the transform image into the float result image,
// and keeps the figures: for correlate the peak, for the spectrum log(1 + |F|^2) of the
// centred W x H part.
struct Collected {
  double min, max, sum;
  double peak;
  int32_t peakX, peakY;
  bool any;
};

// Adds the figures of a later part of the image (rows below, or later in the row) to k: the
// first greatest value stays the peak, and sums are added in row order.
void AddFigures(Collected* k, const Collected& row) {
  if (!row.any) return;
  if (!k->any || row.min < k->min) k->min = row.min;
  if (!k->any || row.max > k->max) k->max = row.max;
  if (!k->any || row.peak > k->peak) {
    k->peak = row.peak;
    k->peakX = row.peakX;
    k->peakY = row.peakY;
  }
  k->sum += row.sum;
  k->any = true;
}

OSErr CollectChannel(Run* r, NamedImage* ft, int32_t c, NamedImage* result, Collected* k) {
  const bool spectrum = r->filter->code == kFrequencySpectrum;
  const bool negated = r->filter->code != kFrequencyMask && !spectrum;
  const bool normalised = r->filter->code == kFrequencyCorrelate;
  // Deconvolution divides by a kernel of sum P Q: the result comes back P Q times too small.
  const double gain = r->filter->code == kFrequencyDeconvolve ? double(r->P) * r->Q : 1.0;
  const int32_t x0 = spectrum ? r->P / 2 - r->W / 2 : 0;
  const int32_t y0 = spectrum ? r->Q / 2 - r->H / 2 : 0;
  const bool inMemory = AllInMemory({ft, result});
  const int32_t slots = RowThreads(inMemory);
  const size_t frowSize = size_t(r->P) * 2 + 4, outSize = size_t(r->W) * r->planes + 4;
  std::vector<float> frows(frowSize * size_t(slots)), outs(outSize * size_t(slots));
  // The figures of each row, added up in row order afterwards (the same sums on any number of
  // threads).
  std::vector<Collected> perRow(size_t(r->H), Collected{0, 0, 0, 0, 0, 0, false});
  const size_t valuesSize = size_t(r->W) + 8;
  std::vector<double> values(valuesSize * size_t(slots));
  auto body = [&](int32_t y, int32_t slot) -> OSErr {
    const float* frow = frows.data() + frowSize * size_t(slot);
    float* out = outs.data() + outSize * size_t(slot);
    if (inMemory) {
      frow = reinterpret_cast<const float*>(RowAddress(ft, y + y0));
      out = reinterpret_cast<float*>(RowAddress(result, y));
    } else {
      OSErr err = GetLine(ft, 0, y + y0, r->P * 8, frows.data() + frowSize * size_t(slot));
      if (err == noErr) err = GetLine(result, 0, y, r->W * r->planes * 4, out);
      if (err != noErr) return err;
    }
    // The row's values first (one loop for each filter kind, nothing else in it), then its
    // figures in the order of the values.
    double* vals = values.data() + valuesSize * size_t(slot);
    const float* in = frow + 2 * x0;
    float* at = out + c;
    const size_t step = size_t(r->planes);
    if (spectrum) {
      for (int32_t x = 0; x < r->W; ++x) {
        const float re = in[2 * x], im = in[2 * x + 1];
        double v = std::log1p(double(re) * re + double(im) * im);
        if (!std::isfinite(v)) v = 0.0;
        vals[x] = v;
        at[size_t(x) * step] = float(v);
      }
    } else {
      for (int32_t x = 0; x < r->W; ++x) {
        const float re = in[2 * x];
        double v = (negated ? -double(re) : double(re)) * gain;
        if (normalised) {
          const double norm = at[size_t(x) * step];
          v = norm > 0.0 ? std::clamp(v / norm, -1.0, 1.0) : 0.0;
        }
        if (!std::isfinite(v)) v = 0.0;
        vals[x] = v;
        at[size_t(x) * step] = float(v);
      }
    }
    Collected& f = perRow[size_t(y)];
    if (r->W > 0) {
      double lo = vals[0], hi = vals[0], sum = 0.0;
      int32_t peakX = 0;
      for (int32_t x = 0; x < r->W; ++x) {
        const double v = vals[x];
        lo = v < lo ? v : lo;
        if (v > hi) {
          hi = v;
          peakX = x;
        }
        sum += v;
      }
      // The peak is the first greatest value: the maximum, where it first occurs.
      f = Collected{lo, hi, sum, hi, peakX, y, true};
    }
    return inMemory ? noErr : PutLine(result, 0, y, r->W * r->planes * 4, out);
  };
  const OSErr err = ForEachRow(r->H, int64_t(r->W) * r->H, inMemory, {result}, slots, body);
  if (err != noErr) return err;
  for (const Collected& f : perRow) AddFigures(k, f);
  return noErr;
}

// Runs the filter on one channel: fill, forward, combine, inverse, collect.
OSErr FilterChannel(Run* r, NamedImage* image, int32_t c, NamedImage* ft, NamedImage* kernel,
                    NamedImage* mask, NamedImage* result, Collected* k) {
  OSErr err = FillChannel(r, image, c, ft);
  if (err == noErr && r->filter->code == kFrequencyCorrelate) err = LocalNorms(r, ft, c, result);
  if (err != noErr) return err;
  if (Step(r, 1)) return userCanceledErr;
  Window w = WindowOf(r, 4);
  err = Checked(r, ForwardFT(ft, 1, 0, r->info, w.start, w.end, w.total), 4);
  if (err != noErr) return err;
  const int16_t code = r->filter->code;
  if (code != kFrequencySpectrum) {
    w = WindowOf(r, 1);
    switch (code) {
      case kFrequencyConvolve: err = ConvolveFT(ft, kernel, 1, r->info, w.start, w.end, w.total); break;
      case kFrequencyCorrelate:
        err = CrossCorrelateFT(ft, kernel, 1, r->info, w.start, w.end, w.total);
        break;
      case kFrequencyDeconvolve:
        err = r->params.apodization == 1.0f
                  ? DivideFT(ft, kernel, 0, r->params.highThreshold, 1, r->info, w.start, w.end, w.total)
                  : DivideFTVariableApodization(ft, kernel, r->params.apodization,
                                                r->params.highThreshold, 1, r->info, w.start,
                                                w.end, w.total);
        break;
      case kFrequencyWiener:
        // k = 0 is the plain division -a/b; where b is exactly 0 the Wiener formula would give
        // a value that is not a number, which the inverse transform spreads over the whole
        // image, so it goes through the division that writes 0 there (a threshold factor of 0).
        err = r->params.wienerK > 0.0f
                  ? DivideWeinerFTNoApodization(ft, kernel, r->params.wienerK, 0, 1, r->info,
                                                w.start, w.end, w.total)
                  : DivideFTVariableApodization(ft, kernel, 0.0f, 0, 1, r->info, w.start, w.end,
                                                w.total);
        break;
      case kFrequencyMask: err = ApplyMaskFT(ft, mask, 1, r->info, w.start, w.end, w.total); break;
      default: err = paramErr; break;
    }
    err = Checked(r, err, 1);
    if (err != noErr) return err;
    w = WindowOf(r, 4);
    err = Checked(r, InverseFT(ft, 1, 0, r->info, w.start, w.end, w.total), 4);
    if (err != noErr) return err;
  }
  err = CollectChannel(r, ft, c, result, k);
  if (err != noErr) return err;
  return Step(r, 1) ? userCanceledErr : noErr;
}

// Writes the float result into the working image, scaled into its range.
OSErr WriteBack(Run* r, NamedImage* image, NamedImage* result, const Collected* k) {
  const int16_t code = r->filter->code;
  double lo = 0.0, gain = 1.0;  // sample = (v - lo) * gain, then rounded and clipped
  if (code == kFrequencyCorrelate) {
    gain = k->peak > 0.0 ? r->full / k->peak : 0.0;
  } else if (code == kFrequencySpectrum) {
    gain = k->max > 0.0 ? r->full / k->max : 0.0;
  } else if (r->params.stretch && k->max > k->min) {
    lo = k->min;
    gain = r->full / (k->max - k->min);
  }
  const int32_t n = r->W * r->planes;
  const bool inMemory = AllInMemory({image, result});
  const int32_t slots = RowThreads(inMemory);
  const size_t inSize = size_t(n) + 4, rowSize = size_t(n) * r->bps + 8;
  std::vector<float> ins(inSize * size_t(slots));
  std::vector<uint8_t> rows(rowSize * size_t(slots));
  auto body = [&](int32_t y, int32_t slot) -> OSErr {
    const float* in = ins.data() + inSize * size_t(slot);
    uint8_t* row = rows.data() + rowSize * size_t(slot);
    if (inMemory) {
      in = reinterpret_cast<const float*>(RowAddress(result, y));
      row = RowAddress(image, y);
    } else {
      const OSErr err = GetLine(result, 0, y, n * 4, ins.data() + inSize * size_t(slot));
      if (err != noErr) return err;
    }
    // floor(t) clipped to 0 .. full, t = (in - lo) gain + 1/2: below 1 it is 0, from full on
    // full, and between them the whole part of t, which truncation gives without floor.
    const double top = r->full;
    auto sample = [lo, gain, top](float value) -> uint32_t {
      const double t = (double(value) - lo) * gain + 0.5;
      return !(t >= 1.0) ? 0u : t >= top ? uint32_t(top) : uint32_t(t);
    };
    if (r->bps == 1) {
      for (int32_t i = 0; i < n; ++i) row[i] = uint8_t(sample(in[i]));
    } else {
      for (int32_t i = 0; i < n; ++i) {
        const uint16_t v = uint16_t(sample(in[i]));
        std::memcpy(row + 2 * i, &v, 2);
      }
    }
    return inMemory ? noErr : PutLine(image, 0, y, n * r->bps, row);
  };
  return ForEachRow(r->H, int64_t(n) * r->H, inMemory, {image}, slots, body);
}

void WriteOutputs(const Run* r, SPBlock* block, const FrequencyFigures* f) {
  const FrequencyFilter* filter = r->filter;
  const OutputIndexes o = OutputsOf(filter);
  // Only into a block laid out by FrequencyDefaultSettings: the figures, then the stamp.
  const int32_t outputs = (o.peakY >= 0 ? o.peakY : o.mean) + 2;
  if (!block || CountSPInputs(block) != filter->count || CountSPOutputs(block) != outputs) return;
  SetSPOutputSettingFloat(block, o.min, f->min);
  SetSPOutputSettingFloat(block, o.max, f->max);
  SetSPOutputSettingFloat(block, o.mean, f->mean);
  if (o.peak >= 0) {
    SetSPOutputSettingFloat(block, o.peak, f->peak);
    SetSPOutputSettingLong(block, o.peakX, f->peakX);
    SetSPOutputSettingLong(block, o.peakY, f->peakY);
  }
}

}  // namespace

int32_t FrequencyPaddedSide(int32_t n) {
  int32_t p = 8;
  while (p < n && p < (1 << 30)) p *= 2;
  return p;
}

OSErr FrequencyDefaultSettings(int16_t code, SPBlock* block) {
  const FrequencyFilter* f = FrequencyFilterOf(code);
  if (!block || !f) return paramErr;
  InitializeSPSettings(block, kFrequencySignature, false, false);
  for (int32_t i = 0; i < f->count; ++i) {
    const FrequencySetting& s = f->settings[i];
    switch (s.kind) {
      case kFreqSettingRadio:
        AddSPInputSettingRadio(block, s.key, s.radioType, int32_t(s.min), int32_t(s.max), int32_t(s.value));
        break;
      case kFreqSettingBoolean: AddSPInputSettingBoolean(block, s.key, uint8_t(s.value != 0.0f)); break;
      default: AddSPInputSettingFloat(block, s.key, s.min, s.max, s.value); break;
    }
  }
  for (int32_t i = 0; i < f->count; ++i) {
    const FrequencySetting& s = f->settings[i];
    switch (s.kind) {
      case kFreqSettingRadio:
        AddSPOutputSettingLong(block, s.outputKey, int32_t(s.min), int32_t(s.max), int32_t(s.value));
        break;
      case kFreqSettingBoolean: AddSPOutputSettingBoolean(block, s.outputKey, uint8_t(s.value != 0.0f)); break;
      default: AddSPOutputSettingFloat(block, s.outputKey, s.min, s.max, s.value); break;
    }
  }
  const float big = 3.0e38f;
  AddSPOutputSettingFloat(block, kFreqOutMin, -big, big, 0.0f);
  AddSPOutputSettingFloat(block, kFreqOutMax, -big, big, 0.0f);
  AddSPOutputSettingFloat(block, kFreqOutMean, -big, big, 0.0f);
  if (code == kFrequencyCorrelate) {
    AddSPOutputSettingFloat(block, kFreqOutPeak, -big, big, 0.0f);
    AddSPOutputSettingLong(block, kFreqOutPeakX, 0, 0x7FFFFFFF, 0);
    AddSPOutputSettingLong(block, kFreqOutPeakY, 0, 0x7FFFFFFF, 0);
  }
  AddSPOutputSettingLong(block, kFreqOutStamp, 0, 0, 0);
  return noErr;
}

FrequencyParams FrequencyReadParams(int16_t code, SPBlock* block) {
  FrequencyParams p{0, 0, 0, 1.0f, 0.001f};
  const FrequencyFilter* f = FrequencyFilterOf(code);
  if (!f) return p;
  const bool fromBlock = block && CountSPInputs(block) == f->count;
  for (int32_t i = 0; i < f->count; ++i) {
    const FrequencySetting& s = f->settings[i];
    float v = s.value;
    if (fromBlock) {
      if (s.kind == kFreqSettingRadio) v = float(GetSPInputSettingRadio(block, i));
      else if (s.kind == kFreqSettingBoolean) v = GetSPInputSettingBoolean(block, i) ? 1.0f : 0.0f;
      else v = GetSPInputSettingFloat(block, i);
      if (!(v >= s.min && v <= s.max)) v = s.value;  // a setter may bypass the range
    }
    if (s.key == kFreqKeyPadding) p.zeroPadding = v != 0.0f;
    else if (s.key == kFreqKeyScaling) p.stretch = v != 0.0f;
    else if (s.key == kFreqKeyThreshold) p.highThreshold = v != 0.0f;
    else if (s.key == kFreqKeyApodization) p.apodization = v;
    else if (s.key == kFreqKeyWienerK) p.wienerK = v;
  }
  // The values used go to the outputs that repeat them.
  if (fromBlock && CountSPOutputs(block) >= f->count)
    for (int32_t i = 0; i < f->count; ++i) {
      const FrequencySetting& s = f->settings[i];
      if (s.kind == kFreqSettingRadio) SetSPOutputSettingLong(block, i, GetSPInputSettingRadio(block, i));
      else if (s.kind == kFreqSettingBoolean) SetSPOutputSettingBoolean(block, i, GetSPInputSettingBoolean(block, i));
      else SetSPOutputSettingFloat(block, i, s.key == kFreqKeyApodization ? p.apodization : p.wienerK);
    }
  return p;
}

OSErr FrequencyProcessImage(NamedImage* image, ImageInfo* info, int16_t code,
                            int16_t bytesPerSample, SPBlock* block, FrequencyFigures* figures) {
  const FrequencyFilter* filter = FrequencyFilterOf(code);
  if (!image || !info || !filter || (bytesPerSample != 1 && bytesPerSample != 2)) return paramErr;
  Run r{};
  r.info = info;
  r.filter = filter;
  r.params = FrequencyReadParams(code, block);
  r.W = info->width;
  r.H = info->height;
  r.planes = info->planes < 0 ? -info->planes : info->planes;
  r.bps = bytesPerSample;
  r.full = bytesPerSample == 1 ? 255.0 : 32768.0;
  if (r.W <= 0 || r.H <= 0 || (r.planes != 1 && r.planes != 3)) return paramErr;
  r.P = FrequencyPaddedSide(r.W);
  r.Q = FrequencyPaddedSide(r.H);
  if (r.P > kFrequencyMaxSide || r.Q > kFrequencyMaxSide) return paramErr;
  const bool needsKernel = code == kFrequencyConvolve || code == kFrequencyCorrelate ||
                           code == kFrequencyDeconvolve || code == kFrequencyWiener;
  r.allUnits = (needsKernel ? 5 : 0) + 11 * r.planes + 1;

  NamedImage* second = nullptr;
  bool second16 = false;
  if (filter->needsSecond) {
    OSErr err = OpenSecond(&r, &second, &second16);
    if (err != noErr) return err;
    ImageData d;
    GetImageData(second, &d);
    if ((d.depth != 1 && d.depth != 2 && d.depth != 3 && d.depth != 6) || d.width <= 0 ||
        d.height <= 0) {
      CloseSecond(second, second16);
      return kNamedImageCorrupt;
    }
  }

  Scratch ft{kFreqImageName, nullptr}, kernel{kFreqKernelName, nullptr};
  Scratch mask{kFreqMaskName, nullptr}, result{kFreqResultName, nullptr};
  Collected k{0, 0, 0, 0, 0, 0, false};
  bool maskNeeded = false;
  if (code == kFrequencyMask) {
    ImageData d;
    GetImageData(second, &d);
    maskNeeded = d.width != r.P || d.height != r.Q;
  }
  const MemoryPlan plan = PlanMemory(ScratchBytes(r.P, r.Q, 8),
                                     needsKernel ? ScratchBytes(r.P, r.Q, 8) : 0,
                                     maskNeeded ? ScratchBytes(r.P, r.Q, 4) : 0,
                                     ScratchBytes(r.W, r.H, 4 * r.planes));
  OSErr err = MakeScratch(&ft, r.P, r.Q, 8, plan.ft, true);
  if (err == noErr && needsKernel) err = MakeScratch(&kernel, r.P, r.Q, 8, plan.kernel);
  if (err == noErr) err = MakeScratch(&result, r.W, r.H, 4 * r.planes, plan.result, true);
  if (err == noErr && needsKernel) err = BuildKernel(&r, second, kernel.image);
  bool maskIsSecond = false;
  if (err == noErr && code == kFrequencyMask)
    err = BuildMask(&r, second, &mask, &maskIsSecond, plan.mask);
  for (int32_t c = 0; err == noErr && c < r.planes; ++c)
    err = FilterChannel(&r, image, c, ft.image, kernel.image,
                        maskIsSecond ? second : mask.image, result.image, &k);
  if (r.cancelled) err = userCanceledErr;
  CloseSecond(second, second16);
  TossScratch(&ft);
  TossScratch(&kernel);
  TossScratch(&mask);

  if (err == noErr) err = WriteBack(&r, image, result.image, &k);
  TossScratch(&result);
  if (err != noErr) return err;

  FrequencyFigures f{};
  f.min = float(k.min);
  f.max = float(k.max);
  f.mean = float(k.sum / (double(r.W) * r.H * r.planes));
  f.peak = float(k.peak);
  f.peakX = k.peakX + info->left;
  f.peakY = k.peakY + info->top;
  WriteOutputs(&r, block, &f);
  if (figures) *figures = f;

  // The result image in the HTML log (nothing happens without a log path).
  if (GetCStrPref(info, 2)) {
    unsigned char caption[256];
    const int n = std::snprintf(reinterpret_cast<char*>(caption) + 1, 255, "%s result", filter->plugin);
    caption[0] = uint8_t(std::clamp(n, 0, 254));
    LogFREFimage(info, image, caption);
  }
  return noErr;
}
