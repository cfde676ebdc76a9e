// Products, divisions and mask weighting of transform images (spectral_products.h), one row of
// each image at a time through the image store's line access, with progress and cancel through
// _FFTProgress (image_ft.h); large images in memory in place on their memory copies, split among
// the transforms' threads (_FFTRunSplit, _FFTRunSplitShown). Arithmetic is as written: single-precision products in
// float, the divisions' reciprocals and the mask weights in double from the float inputs,
// rounded once.
#include "fft/spectral_products.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "fft/image_ft.h"
#include "platform/memory.h"

namespace {

// Large images held in memory are combined in place on their memory copies, the rows split
// among the transforms' threads (_FFTRunSplit, or _FFTRunSplitShown when progress is shown: the
// calling thread reports row r as the row-by-row path does): from this many
// pixels, with both images of A's geometry and distinct. Each pixel gets the same operation on
// the same values as on the row-by-row path, so the bytes are the same.
constexpr int64_t kInPlaceMinPixels = 65536;

// The first pixel of a transform image's memory copy, when the image qualifies for the in-place
// path beside A (of geometry d); null otherwise.
float* InPlacePixels(NamedImage* image, const ImageData& d, bool written) {
  ImageData e;
  GetImageData(image, &e);
  if (e.depth != 8 || e.width != d.width || e.height != d.height || !image->memory ||
      (written && image->readOnly))
    return nullptr;
  // A's rows are written through its row pointer (which counts it as changed); the second
  // image's are only read, straight from its memory copy, which leaves it as it was.
  uint8_t* first = written ? GetLinePointer(image, 0)
                           : reinterpret_cast<uint8_t*>(image->memory) + kNamedImageHeaderSize;
  if (!first || reinterpret_cast<uintptr_t>(first) % alignof(float) != 0) return nullptr;
  return reinterpret_cast<float*>(first);
}

template <class PixelOp>
struct InPlaceJob {
  float* a;
  const float* b;
  int64_t rowFloats;
  int32_t W;
  const PixelOp* op;
};

template <class PixelOp>
void InPlaceRows(void* context, int32_t begin, int32_t end, int32_t) {
  const auto* job = static_cast<const InPlaceJob<PixelOp>*>(context);
  for (int32_t r = begin; r < end; ++r) {
    float* ra = job->a + job->rowFloats * r;
    const float* rb = job->b + job->rowFloats * r;
    for (int32_t x = 0; x < job->W; ++x) (*job->op)(ra + 2 * x, rb + 2 * x);
  }
}

// The frame every product and division shares: for each row of A, report and poll, read A's
// row and the second operand's row (A's row length), combine each pixel with op(a, b) (two
// floats each, a updated in place), write A's row back.
template <class PixelOp>
OSErr RowFrame(NamedImage* a, NamedImage* b, uint8_t showProgress, ImageInfo* info, int32_t start,
               int32_t end, int32_t total, PixelOp op) {
  if (!a || !b) return paramErr;
  ImageData d;
  GetImageData(a, &d);
  const int32_t W = d.width > 0 ? d.width : 0, H = d.height;
  const int32_t rowBytes = 8 * W;
  if (a != b && int64_t(W) * H >= kInPlaceMinPixels) {
    float* pa = InPlacePixels(a, d, true);
    const float* pb = pa ? InPlacePixels(b, d, false) : nullptr;
    if (pb) {
      InPlaceJob<PixelOp> job{pa, pb, 2 * int64_t(W), W, &op};
      if (!showProgress) {
        _FFTRunSplit(H, &InPlaceRows<PixelOp>, &job);
        return noErr;
      }
      return _FFTRunSplitShown(H, &InPlaceRows<PixelOp>, &job, info, start, end, total)
                 ? userCanceledErr
                 : noErr;
    }
  }
  auto* ra = reinterpret_cast<float*>(NewPtrClear(rowBytes));
  auto* rb = ra ? reinterpret_cast<float*>(NewPtrClear(rowBytes)) : nullptr;
  if (!rb) {
    DisposePtr(reinterpret_cast<Ptr>(ra));
    return memFullErr;
  }
  bool cancelled = false;
  for (int32_t r = 0; r < H; ++r) {
    if (showProgress && _FFTProgress(info, start, end, total, r, H)) {
      cancelled = true;
      break;
    }
    GetLine(a, 0, r, rowBytes, ra);
    GetLine(b, 0, r, rowBytes, rb);
    for (int32_t x = 0; x < W; ++x) op(ra + 2 * x, rb + 2 * x);
    PutLine(a, 0, r, rowBytes, ra);
  }
  DisposePtr(reinterpret_cast<Ptr>(ra));
  DisposePtr(reinterpret_cast<Ptr>(rb));
  return cancelled ? userCanceledErr : noErr;
}

// The division threshold for A's geometry: float(H H W W K) * 16, in the steps as written.
float DivideThreshold(const NamedImage* a, uint8_t highThreshold) {
  ImageData d;
  GetImageData(a, &d);
  const float q = float(d.height) * float(d.height) * float(d.width) * float(d.width);
  float T = float(double(q) * (highThreshold ? kDivideHighK : kDivideLowK));
  return T * 16.0f;
}

// -a/b = -(a conj(b)) s with s = 1/m taken once, where m > T; 0 elsewhere.
OSErr Divide(NamedImage* a, NamedImage* b, float T, uint8_t showProgress, ImageInfo* info,
             int32_t start, int32_t end, int32_t total) {
  return RowFrame(a, b, showProgress, info, start, end, total, [T](float* pa, const float* pb) {
    const float br = pb[0], bi = pb[1];
    const float m = br * br + bi * bi;
    if (m <= T) {
      pa[0] = 0.0f;
      pa[1] = 0.0f;
      return;
    }
    const double ar = pa[0], ai = pa[1], s = 1.0 / double(m);
    pa[0] = float(-((ar * br + ai * double(bi)) * s));
    pa[1] = float(-((double(br) * ai - ar * bi) * s));
  });
}

constexpr double kMinusInv255 = -1.0 / 255.0;
constexpr double kMinusInv32768 = -1.0 / 32768.0;
constexpr double kMinusInv765 = -1.0 / 765.0;
constexpr double kMinusInv98304 = -1.0 / 98304.0;

uint16_t Sample16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The weight of one mask pixel of the given depth.
float MaskWeight(const unsigned char* p, int16_t depth) {
  switch (depth) {
    case 1: return float(double(p[0]) * kMinusInv255 + 1.0);
    case 2: return float(double(Sample16(p)) * kMinusInv32768 + 1.0);
    case 3: {
      float sum = float(p[0]) + float(p[1]) + float(p[2]);
      return float(double(sum) * kMinusInv765 + 1.0);
    }
    case 6: {
      float sum = float(Sample16(p)) + float(Sample16(p + 2)) + float(Sample16(p + 4));
      return float(double(sum) * kMinusInv98304 + 1.0);
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// The mask's rows applied in place to A's memory copy (ApplyMaskFT's in-place path): each pixel
// weighted as on the row-by-row path.
struct MaskJob {
  float* a;
  const unsigned char* mask;
  int64_t rowFloats, maskRowBytes;
  int32_t W;
  int16_t depth;
};

void MaskRows(void* context, int32_t begin, int32_t end, int32_t) {
  const auto* job = static_cast<const MaskJob*>(context);
  for (int32_t r = begin; r < end; ++r) {
    float* ra = job->a + job->rowFloats * r;
    const unsigned char* rm = job->mask + job->maskRowBytes * r;
    for (int32_t x = 0; x < job->W; ++x) {
      const float f = MaskWeight(rm + int64_t(x) * job->depth, job->depth);
      ra[2 * x] = ra[2 * x] * f;
      ra[2 * x + 1] = ra[2 * x + 1] * f;
    }
  }
}

}  // namespace

OSErr ConvolveFT(NamedImage* a, NamedImage* b, uint8_t showProgress, ImageInfo* info,
                 int32_t start, int32_t end, int32_t total) {
  return RowFrame(a, b, showProgress, info, start, end, total, [](float* pa, const float* pb) {
    const float ar = pa[0], ai = pa[1], br = pb[0], bi = pb[1];
    pa[0] = -(ar * br - ai * bi);
    pa[1] = -(ar * bi + br * ai);
  });
}

OSErr CrossCorrelateFT(NamedImage* a, NamedImage* b, uint8_t showProgress, ImageInfo* info,
                       int32_t start, int32_t end, int32_t total) {
  return RowFrame(a, b, showProgress, info, start, end, total, [](float* pa, const float* pb) {
    const float ar = pa[0], ai = pa[1], br = pb[0], bi = pb[1];
    pa[0] = -(ar * br + ai * bi);
    pa[1] = -(br * ai - ar * bi);
  });
}

OSErr DivideFT(NamedImage* a, NamedImage* b, int32_t unused, uint8_t highThreshold,
               uint8_t showProgress, ImageInfo* info, int32_t start, int32_t end, int32_t total) {
  (void)unused;
  if (!a || !b) return paramErr;
  return Divide(a, b, DivideThreshold(a, highThreshold), showProgress, info, start, end, total);
}

OSErr DivideFTVariableApodization(NamedImage* a, NamedImage* b, float factor,
                                  uint8_t highThreshold, uint8_t showProgress, ImageInfo* info,
                                  int32_t start, int32_t end, int32_t total) {
  if (!a || !b) return paramErr;
  // A negative factor would make T negative and let m = 0 through to the division: it counts as
  // 0, so that only m = 0 is refused. A factor that is not a number counts as 0 too.
  if (!(factor >= 0.0f)) factor = 0.0f;
  const float T = DivideThreshold(a, highThreshold) * factor;
  return Divide(a, b, T, showProgress, info, start, end, total);
}

OSErr DivideWeinerFTNoApodization(NamedImage* a, NamedImage* b, float k, int32_t unused,
                                  uint8_t showProgress, ImageInfo* info, int32_t start,
                                  int32_t end, int32_t total) {
  (void)unused;
  return RowFrame(a, b, showProgress, info, start, end, total, [k](float* pa, const float* pb) {
    const float br = pb[0], bi = pb[1];
    if (br == 0.0f && bi == 0.0f && k > 0.0f) {
      // The formula divides by m = 0 here; its limit -(a conj(b))/(m + k) is 0.
      pa[0] = 0.0f;
      pa[1] = 0.0f;
      return;
    }
    const float m = br * br + bi * bi;
    const double ar = pa[0], ai = pa[1];
    const double g = (double(k) + double(m)) / double(m);
    const double brg = double(br) * g, big = double(bi) * g;
    const double mg = brg * brg + big * big;
    pa[0] = float(-((brg * ar + big * ai) / mg));
    pa[1] = float(-((brg * ai - big * ar) / mg));
  });
}

OSErr ApplyMaskFT(NamedImage* a, NamedImage* mask, uint8_t showProgress, ImageInfo* info,
                  int32_t start, int32_t end, int32_t total) {
  if (!a || !mask) return paramErr;
  ImageData d, md;
  GetImageData(a, &d);
  GetImageData(mask, &md);
  if (d.height != md.height || d.width != md.width) return paramErr;
  if (md.depth != 1 && md.depth != 2 && md.depth != 3 && md.depth != 4 && md.depth != 6)
    return paramErr;
  int32_t longest = d.height;
  for (int32_t v : {int32_t(d.width), int32_t(md.height), int32_t(md.width)})
    if (v > longest) longest = v;
  if (longest < 0) longest = 0;
  auto* mrow = reinterpret_cast<unsigned char*>(NewPtrClear(Size(md.depth) * (longest + 2)));
  auto* arow = mrow ? reinterpret_cast<float*>(NewPtrClear(Size(8) * (longest + 2))) : nullptr;
  if (!arow) {
    DisposePtr(reinterpret_cast<Ptr>(mrow));
    return memFullErr;
  }
  const int32_t W = d.width, H = d.height;
  if (int64_t(W) * H >= kInPlaceMinPixels) {
    float* pa = InPlacePixels(a, d, true);
    const unsigned char* pm =
        pa && mask->memory ? reinterpret_cast<const unsigned char*>(mask->memory) +
                                 kNamedImageHeaderSize
                           : nullptr;
    if (pm) {
      DisposePtr(reinterpret_cast<Ptr>(mrow));
      DisposePtr(reinterpret_cast<Ptr>(arow));
      MaskJob job{pa, pm, 2 * int64_t(W), int64_t(W) * md.depth, W, md.depth};
      if (!showProgress) {
        _FFTRunSplit(H, &MaskRows, &job);
        return noErr;
      }
      return _FFTRunSplitShown(H, &MaskRows, &job, info, start, end, total) ? userCanceledErr
                                                                           : noErr;
    }
  }
  bool cancelled = false;
  for (int32_t r = 0; r < H; ++r) {
    if (showProgress && _FFTProgress(info, start, end, total, r, H)) {
      cancelled = true;
      break;
    }
    GetLine(mask, 0, r, W * md.depth, mrow);
    GetLine(a, 0, r, 8 * W, arow);
    for (int32_t x = 0; x < W; ++x) {
      const float f = MaskWeight(mrow + int64_t(x) * md.depth, md.depth);
      arow[2 * x] = arow[2 * x] * f;
      arow[2 * x + 1] = arow[2 * x + 1] * f;
    }
    PutLine(a, 0, r, 8 * W, arow);
  }
  DisposePtr(reinterpret_cast<Ptr>(mrow));
  DisposePtr(reinterpret_cast<Ptr>(arow));
  return cancelled ? userCanceledErr : noErr;
}

OSErr DuplicateComplex(NamedImage* source, NamedImage* destination) {
  if (!source || !destination) return paramErr;
  return OSErr(_CopyFile(source, destination));
}
