// Numeric primitives of the frame analysis.
//
// The three table routines keep one single-precision running sum, take the
// terms in increasing index order, form each product and its addition in
// double precision (the product of two floats is exact there) and round the
// sum to single precision after every term. A count of 0 or less is an empty
// range. The caller owns every table and guarantees the indices reached.
#pragma once

#include <cstdint>

namespace vocalyse {

// sum over i < n of a[i] * b[i]
float dot_product(const float* a, const float* b, int n);
// sum over i < n of a[i] * b[n - 1 - i]
float dot_product_reversed(const float* a, const float* b, int n);
// r[j] = sum over k < n - j of x[k] * x[k + j], for j < n; r must not overlap x.
void autocorrelate(const float* x, float* r, int n);
// Rounded root-mean-square of n samples (halves upward). A full-scale frame
// gives 32768, which is why the result is wider than 16 bits.
int32_t frame_amplitude(const int16_t* s, int n);

}  // namespace vocalyse
