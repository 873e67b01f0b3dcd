/*
 * Supplies the numeric steps of linear prediction for one frame: the analysis window and its
 * compensation, the lag window, and the recursion that turns a weighted correlation into an
 * inverse filter. No function here keeps state, so one step's output table is handed to the next
 * by the caller. Where a value is rounded to single precision is part of the result: moving a
 * rounding changes the bits.
 */
#include "analysis/lpc_analysis.h"

#include <cmath>
#include <limits>

#include "analysis/lag_correlation.h"
#include "analysis/vector_ops.h"

namespace vocalyse {

namespace {

double wide(float value) { return static_cast<double>(value); }
float narrow(double value) { return static_cast<float>(value); }

}  // namespace

int32_t truncate_to_int32(double value) {
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so these tests
  // must come before the cast.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void build_analysis_window(int n, float* weights) {
  if (n <= 0) return;
  const float step = narrow(two_pi / static_cast<double>(n));
  for (int i = 0; i < n; ++i) {
    double angle = static_cast<double>(i + 1) * wide(step) - pi;
    weights[i] = narrow(hamming_offset + hamming_swing * std::cos(angle));
  }
}

bool build_window_compensation(const float* weights, int n, float* ww, LagCorrelator& correlator) {
  if (n <= 0) {
    ww[0] = 0.0f;
    return false;
  }
  correlator.autocorrelate_lags(weights, n, n, ww);
  const float energy = ww[0];
  if (!(energy > 0.0f)) return false;
  // Works in place: slot i is written from slot i + 1, which an ascending loop has not yet
  // overwritten. Slot 0 goes first, hence the copy in energy.
  for (int i = 0; i <= n - 2; ++i) ww[i] = narrow(std::sqrt(wide(ww[i + 1]) / wide(energy)));
  return true;
}

int32_t derive_lag_window_order(int32_t sample_rate, int lag_window_bandwidth) {
  const int half = lag_window_bandwidth / 2;
  const float theta = narrow(static_cast<double>(half) * pi / static_cast<double>(sample_rate));
  const double cosine = std::cos(wide(theta));
  if (!(cosine > 0.0)) return 0;
  // A cosine of 1 has logarithm 0, which would be the divisor below.
  if (cosine >= 1.0) return std::numeric_limits<int32_t>::max();
  // With a bandwidth of 60 at 8000 Hz, theta is about 0.01178 and the sum about 4994.5, so the
  // order is 4994.
  double order = -log10_of_two / (wide(lag_window_two) * std::log10(cosine)) + wide(rounding_addend);
  return truncate_to_int32(order);
}

void build_lag_window(int32_t order, int p, float* lag_window) {
  const double n = wide(static_cast<float>(order));
  float weight = 1.0f;
  for (int lag = 1; lag <= p; ++lag) {
    // For order 10 the weights start 10/11 = 0.909, then 9 * 0.909 / 12 = 0.682.
    weight = narrow(((n - lag) + 1.0) * wide(weight) / (lag + n));
    lag_window[lag - 1] = weight;
  }
}

void levinson_update(int m, float k, float* a) {
  a[m] = -k;
  if (m == 1) return;
  for (int j = 1; j <= m / 2; ++j) {
    const float t = a[j];
    a[j] = narrow(wide(a[j]) - wide(k) * wide(a[m - j]));
    // For even m the middle coefficient pairs with itself: at m = 2, a[1] must be updated once,
    // not twice.
    if (j < m - j) a[m - j] = narrow(wide(a[m - j]) - wide(k) * wide(t));
  }
}

namespace {

// Steps 1 .. orders of the recursion; returns the last error. Tracks the last
// order up to which every error was positive.
float run_recursion(const float* c, int p, int orders, float* a, float* k, int& positive_order) {
  for (int i = 0; i <= p + 1; ++i) a[i] = 0.0f;
  a[0] = 1.0f;
  float error = 1.0f;
  positive_order = 0;
  bool all_positive = true;
  for (int m = 1; m <= orders; ++m) {
    const float prediction = dot_product_reversed(a, c, m);
    const float reflection = narrow(wide(prediction) / wide(error));
    k[m - 1] = reflection;
    levinson_update(m, reflection, a);
    // Equals error * (1 - k * k): from error 1, a reflection of 0.5 leaves 0.75, while |k| above 1
    // turns the sign.
    error = narrow(wide(error) - wide(reflection) * wide(prediction));
    if (all_positive && error > 0.0f) {
      positive_order = m;
    } else {
      all_positive = false;
    }
  }
  return error;
}

}  // namespace

int levinson_durbin(const float* c, int p, float* a, float* k, float& vvv) {
  int positive_order = 0;
  vvv = run_recursion(c, p, p, a, k, positive_order);
  if (vvv > 0.0f || std::isnan(vvv)) return p;
  // Rerun the recursion to the last order with positive errors: the same
  // operations give the same bits, and a frame that never needs this pays
  // nothing for it. The reflection coefficients of the full run are kept.
  float kept[max_lpc_order];
  for (int m = 0; m < p; ++m) kept[m] = k[m];
  int ignored = 0;
  vvv = run_recursion(c, p, positive_order, a, k, ignored);
  for (int m = 0; m < p; ++m) k[m] = kept[m];
  return positive_order;
}

}  // namespace vocalyse
