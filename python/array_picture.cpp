// Numpy-style sample arrays to pictures and back: the 16-bit range change and its exact way back
// for samples a filter leaves alone; large arrays are written back on the transforms' threads
// (fft/fft_threads.h).
#include "array_picture.h"

#include <cstring>

#include "fft/fft_threads.h"

namespace {
// Arrays of this many samples and more are written back on threads, in pieces of
// kPieceSamples (1 MiB of 8-bit samples).
constexpr size_t kThreadedSamples = size_t(4) << 20;
constexpr size_t kPieceSamples = size_t(1) << 20;
}  // namespace

// Converts interleaved sample arrays to pictures and back in the same sample order, so 8-bit data
// is one block copy each way while 16-bit data goes sample by sample through a range change. The
// way back pairs each filtered 16-bit sample with the original at the same index, so it needs the
// array the picture was made from.
uint16_t ArraySampleIn16(uint16_t v) { return From16(v); }

uint16_t ArraySampleOut16(uint16_t filtered, uint16_t original) { return Restore16(filtered, original); }

bool PictureFromArray(const void* samples, int bits, int32_t height, int32_t width, int channels,
                      Picture* picture) {
  std::vector<uint8_t> block = std::move(picture->pixels);   // its memory is used again
  block.clear();
  *picture = Picture();
  picture->pixels = std::move(block);
  if ((bits != 8 && bits != 16) || channels < 1 || channels > 4 || width < 1 || height < 1 ||
      width > 32767 || height > 32767)
    return false;
  picture->width = width;
  picture->height = height;
  picture->bits = int16_t(bits);
  picture->mode = channels >= 3 ? kImageRGB : kImageGrey;
  picture->colourPlanes = int16_t(channels >= 3 ? 3 : 1);
  picture->extraPlanes = int16_t(channels == 2 || channels == 4 ? 1 : 0);
  const size_t count = size_t(width) * size_t(height) * size_t(channels);
  if (bits == 8) {
    // Copied as the block is made: one pass over the fresh memory, not a zero-fill and a copy.
    const auto* in = static_cast<const uint8_t*>(samples);
    picture->pixels.assign(in, in + count);
  } else {
    picture->pixels.resize(count * 2);
    // A numpy array may lie at any address (a view at an odd byte offset): each sample is read
    // with memcpy, never through a misaligned uint16_t pointer.
    const auto* in = static_cast<const unsigned char*>(samples);
    auto* out = reinterpret_cast<uint16_t*>(picture->pixels.data());
    for (size_t i = 0; i < count; ++i) {
      uint16_t v;
      std::memcpy(&v, in + 2 * i, 2);
      out[i] = ArraySampleIn16(v);
    }
  }
  return true;
}

void ArrayFromPicture(const Picture& picture, const void* original, void* samples) {
  const size_t count = size_t(picture.width) * size_t(picture.height) * size_t(picture.Planes());
  const auto* filtered = reinterpret_cast<const uint16_t*>(picture.pixels.data());
  const auto* was = static_cast<const unsigned char*>(original);  // the caller's: any address
  auto* out = static_cast<unsigned char*>(samples);
  // Samples begin .. end - 1.
  auto copy = [&](size_t begin, size_t end) {
    if (picture.bits == 8) {
      std::memcpy(out + begin, picture.pixels.data() + begin, end - begin);
      return;
    }
    for (size_t i = begin; i < end; ++i) {
      uint16_t v;
      std::memcpy(&v, was + 2 * i, 2);
      v = ArraySampleOut16(filtered[i], v);
      std::memcpy(out + 2 * i, &v, 2);
    }
  };
  // A large array (fresh, so each of its pages is faulted in at its first touch) is written in
  // pieces on the transforms' threads; every sample is the same whichever thread writes it.
  const int32_t threads = count >= kThreadedSamples ? FFTThreadCount() : 1;
  if (threads <= 1) {
    copy(0, count);
    return;
  }
  const size_t pieces = (count + kPieceSamples - 1) / kPieceSamples;
  FFTRunPieces(threads, int32_t(pieces), [&](int32_t p, int32_t) {
    const size_t begin = size_t(p) * kPieceSamples;
    copy(begin, begin + kPieceSamples < count ? begin + kPieceSamples : count);
  });
}
