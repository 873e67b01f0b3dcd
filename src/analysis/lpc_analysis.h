// The steps of the LPC analysis of one frame, as plain functions over
// caller-owned tables. PitchEstimator owns the tables and calls them in this
// order: build_analysis_window and build_window_compensation (first call),
// the windowing and the normalised autocorrelation (its own members),
// derive_lag_window_order and build_lag_window (first call), the lag
// weighting, levinson_durbin (which calls levinson_update once per order).
//
// Precision: every table and result is single precision; products, quotients
// and the short formulas are evaluated in double and rounded when stored; the
// running sums go through the primitives of vector_ops.h.
#pragma once

#include <cstdint>

#include "analysis/frame_window.h"

namespace vocalyse {

inline constexpr int max_lpc_order = 14;

inline constexpr double two_pi = 6.283185308;
inline constexpr double pi = 3.141592654;
inline constexpr double hamming_offset = 0.54;
inline constexpr double hamming_swing = 0.46;
inline constexpr double log10_of_two = 0.30103;
inline constexpr float lag_window_two = 2.0f;
inline constexpr float rounding_addend = 0.5f;

class LagCorrelator;

// A real truncated toward zero into 32 bits. NaN gives 0; values beyond the
// range give its nearest end. Every real-to-integer conversion of the
// estimator goes through here, so that no header value can make one undefined.
int32_t truncate_to_int32(double value);

// w[i] = 0.54 + 0.46 cos((i + 1) d - pi), d = float(two_pi / n): the periodic
// Hamming window sampled at positions 1 to n. n entries.
void build_analysis_window(int n, float* weights);

// ww[i] = sqrt(R_w(i + 1) / R_w(0)) for i = 0 .. n - 2, the compensation of
// lag i + 1; slot n - 1 keeps R_w(n - 1). R_w is the weights' autocorrelation.
// Returns false, with ww holding R_w, when R_w(0) is not positive.
bool build_window_compensation(const float* weights, int n, float* ww, LagCorrelator& correlator);

// The order of the binomial lag window whose response falls to half power at
// bandwidth / 2 Hz: -0.30103 / (2 log10 cos theta) + 0.5, truncated, with
// theta = float(half * pi / sample_rate). Held in 32 bits (the order passes
// 32767 above about 68.3 kHz). When cos theta is not positive (rates of a few
// hundred Hz or less, 0 and NaN angles) the order is 0, the formula's limit:
// W(L) = 0 for every lag. When cos theta rounds to 1 the order is the largest.
int32_t derive_lag_window_order(int32_t sample_rate, int lag_window_bandwidth);

// W(L) for L = 1 .. p into lag_window[L - 1]: W = ((n - L) + 1) W / (L + n),
// from W = 1, with n the order as a float.
void build_lag_window(int32_t order, int p, float* lag_window);

// One order of the recursion, in place on a[0 .. m]: a[m] = -k, then
// a[j] -= k a[m - j] and a[m - j] -= k a[j] (old values) for j = 1 .. m / 2.
void levinson_update(int m, float k, float* a);

// Levinson-Durbin on c[L - 1] = c(L), L = 1 .. p. Fills a[0 .. p + 1] (a[0] = 1,
// a[p + 1] = 0), k[m - 1] = k_m and vvv, the final prediction error.
//
// When the final error is a number that is not positive (the single-precision
// correlation of a very predictable frame can lose positive definiteness, and
// the recursion then meets |k| > 1), the filter is taken as it stood after the
// last order m whose errors E_1 .. E_m were all positive, its higher
// coefficients 0, with vvv = E_m (1 when m is 0); k keeps every coefficient as
// computed. A frame whose final error is positive is not touched. A NaN error
// is handed over as it is.
//
// Returns the order of the filter in a (p, or m after the fallback).
int levinson_durbin(const float* c, int p, float* a, float* k, float& vvv);

}  // namespace vocalyse
