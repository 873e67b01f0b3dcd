// The two heavy sums of a pitch estimate, for many lags at once.
//
// autocorrelate_lags gives the correlation of a frame with itself shifted,
// for every lag up to a count; residual_lags gives the residual correlation,
// a short correlation of the smoothed filter correlation with the signal
// correlation, for a range of lags. Both give, lag for lag, exactly the bits
// of the plain single-precision loops of vector_ops.h: every lag keeps its own
// running sum, takes its terms in increasing index order, forms each product
// and addition in double precision and rounds the sum to single precision
// after every term. The fast paths only keep several lags in flight in the
// lanes of a vector register; they never reorder a sum. With FMA they round
// each sum to single precision in double arithmetic, which gives the same
// bits where the inputs allow it and is checked per call
// (lag_correlation_x86.cpp argues it).
//
// The path is chosen once, at construction: the widest one the processor
// supports unless the caller asks for another (the benchmarks and tests ask
// for each). The workspace is fixed; nothing is allocated per call.
#pragma once

#include <cstdint>

#include "analysis/frame_window.h"

namespace vocalyse {

enum class CorrelationPath {
  plain,   // the loops of vector_ops.h
  sse2,    // 2 lanes of double (every x86-64)
  avx2,    // 4 lanes of double
  avx512,  // 8 lanes of double
  fastest, // the widest of the above that this processor runs
};

// Whether this processor runs the path (plain and fastest always).
bool correlation_path_supported(CorrelationPath path);
// The path that fastest stands for on this processor.
CorrelationPath fastest_correlation_path();
const char* correlation_path_name(CorrelationPath path);

class LagCorrelator {
 public:
  // Lags beyond the last lag asked for that residual_lags may read (they are
  // read but not used); the signal correlation table must hold them.
  static constexpr int residual_overread = 64;

  // An unsupported path falls back to fastest.
  explicit LagCorrelator(CorrelationPath path = CorrelationPath::fastest);
  CorrelationPath path() const { return path_; }

  // r[j] = dot_product(x, x + j, n - j) for j = 0 .. lag_count - 1, where a
  // lag of n or more has no terms and gives 0. 0 <= n <= max_window_length.
  void autocorrelate_lags(const float* x, int n, int lag_count, float* r);

  // For L = first .. last:
  //   out[L - first] = float(double(dot_product(s, rho + L, q + 1))
  //                          + double(dot_product_reversed(s + 1, rho + L - q, q)))
  // rho points at lag 0 of a table readable from lag first - q to lag
  // last + q + residual_overread. 0 <= q <= 16.
  void residual_lags(const float* s, int q, const float* rho, int first, int last, float* out);

 private:
  CorrelationPath path_;
  // The frame widened to double, zeros after it so that the lanes of the
  // last block read zero products (which leave a sum's bits unchanged); or
  // the lags of rho that residual_lags reads, widened once for all lanes.
  alignas(64) double widened_[max_window_length + 256];
};

// out[L] = double(rho[L]) / (w * w) with w = double(ww[L - 1]), for L = 1 ..
// last: the signal's correlation at lag L over the window's own (ww[L - 1]
// is the square root of the window's normalised autocorrelation at lag L).
// The vector paths divide several lags side by side; every lane's product
// and division are correctly rounded, so each value has the plain loop's
// bits. A path the processor does not run takes the plain loop.
void correlation_over_window(CorrelationPath path, const float* rho, const float* ww, int last,
                             double* out);

// The vector kernels (lag_correlation_x86.cpp). Same contracts as above;
// xd is the frame widened to double with frame_zeros zeros after it, rho_d
// the lags first - q .. last + q + residual_overread of rho widened to double,
// lag `origin` at index 0.
namespace simd {
// The zeros after a widened frame: the lanes of a block's last register read
// up to this many values beyond the frame.
constexpr int frame_zeros = 256;
void autocorrelate_lags_sse2(const double* xd, int n, int lag_count, float* r);
void autocorrelate_lags_avx2(const double* xd, int n, int lag_count, float* r);
void autocorrelate_lags_avx512(const double* xd, int n, int lag_count, float* r);
void residual_lags_sse2(const float* s, int q, const double* rho_d, int origin, int first,
                        int last, float* out);
void residual_lags_avx2(const float* s, int q, const double* rho_d, int origin, int first,
                        int last, float* out);
void residual_lags_avx512(const float* s, int q, const double* rho_d, int origin, int first,
                          int last, float* out);

// The avx2 kernels on a processor with FMA, and the avx512 kernels, round
// each term's sum to single precision in double arithmetic instead of
// through two conversions, with the same bits, when sums_round_in_double
// holds for the call's inputs (lag_correlation_x86.cpp says why); otherwise
// they take the conversions. Whether the path rounds that way here:
bool rounding_in_double_supported(CorrelationPath path);
// Whether every sum of up to `terms` products a[i] * b[j] (widened floats,
// terms <= max_window_length), rounded to float after each term, stays 0 or
// between 2^-126 and 2^127 in magnitude: judged from the lowest and highest
// binary exponents of the nonzero values of a and of b.
bool sums_round_in_double(const double* a, int na, const double* b, int nb, int terms);
// out[i] = the kernels' rounding of t[i] to single precision, widened again:
// static_cast<double>(static_cast<float>(t[i])) for t[i] = +-0 and for
// 2^-126 <= |t[i]| < 2^128 - 2^103. The processor must run the path.
void round_to_float_in_double_avx2(const double* t, int n, double* out);
// The AVX-512 kernels round in two forms, register by register (product:
// c inside two fma; otherwise by an integer ADD): either one here.
void round_to_float_in_double_avx512(const double* t, int n, double* out, bool product);
// correlation_over_window, 4 and 8 lags at a time, for the lags of whole
// groups from 1; the first lag not done is returned.
int correlation_over_window_avx2(const float* rho, const float* ww, int last, double* out);
int correlation_over_window_avx512(const float* rho, const float* ww, int last, double* out);
}  // namespace simd

}  // namespace vocalyse
