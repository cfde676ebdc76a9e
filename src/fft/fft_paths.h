// The two builds of the single-precision kernel body (fft_radix_core.h): a portable one on the
// compiler's eight-float vectors, and one for processors with AVX2 and FMA. ffts and its siblings
// pick the AVX2 build when the processor has it; tests call each build directly.
#pragma once
#include "platform/types.h"

// What a row call computes.
enum FFTKind : int32_t {
  kFFTForwardComplex = 0,
  kFFTInverseComplex = 1,
  kFFTForwardReal = 2,
  kFFTInverseReal = 3,
};

// Transforms `rows` rows of length 2^M in place; M is within the kernels' range (not checked).
void _FFTRowsPortable(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable);
void _FFTRowsAVX2(int32_t kind, float* data, int32_t M, int32_t rows, const float* cosTable);
// True when the AVX2 build is compiled in and the processor runs AVX2 and FMA.
bool _FFTHaveAVX2();
