/*
 * Estimates the pitch of a frame from the autocorrelation of its LPC residual, formed without
 * filtering a sample: the signal's correlation is combined with the inverse filter's own. analyse
 * runs the steps in a fixed order, each reading the member tables that the one before it filled:
 * windowing, correlation, lag weighting, Levinson-Durbin, peak search. The first call also builds
 * the window, compensation and lag window tables, which later calls reuse. The voicing decision
 * then turns the peak into a pitch, and the overloads of estimate_pitch read diagnostics or
 * candidates from the same tables before the next frame overwrites them.
 */
#include "analysis/pitch_estimator.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "analysis/vector_ops.h"

namespace vocalyse {

namespace {

double wide(float value) { return static_cast<double>(value); }
float narrow(double value) { return static_cast<float>(value); }

// A frame whose energy is below this counts as silent: its correlation is set to 0 instead of
// being divided by almost nothing.
constexpr double energy_floor = 1e-30;

}  // namespace

const char* estimate_fault_message(EstimateFault fault) {
  switch (fault) {
    case EstimateFault::ww0_not_positive: return "** Error!  ww0 <= 0.0 **";
    case EstimateFault::ww_not_positive: return "** Error!  ww[i] <= 0.0 **";
    case EstimateFault::vvv_not_positive: return "** Error!  vvv <= 0.0 **";
    case EstimateFault::none: break;
  }
  return "";
}

// The highest pitch gives the shortest lag. At 8000 Hz with pitches 60 to 400 and order 12, the
// lags run from 20 to 133 and the correlation length is 133 + 12 + 2 = 147: the smoothed filter
// correlation reaches p + 2 lags, so the residual at lag_max reads the signal that far beyond it.
LagRange derive_lag_range(int32_t sample_rate, int min_pitch, int max_pitch, int lpc_order) {
  LagRange range;
  const double rate = static_cast<double>(sample_rate);
  range.lag_min = truncate_to_int32(rate / static_cast<double>(max_pitch) + wide(rounding_addend));
  range.lag_max = truncate_to_int32(rate / static_cast<double>(min_pitch) + wide(rounding_addend));
  // Summed in 64 bits because truncate_to_int32 can return the largest 32-bit value, for instance
  // when min_pitch is 0.
  const int64_t length = static_cast<int64_t>(range.lag_max) + lpc_order + 2;
  range.correlation_length = static_cast<int32_t>(
      std::clamp<int64_t>(length, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
  return range;
}

// Lag 0 sits in slot 2, leaving room for lags -2 and -1, which the five-point smoothing reads at
// its lower end.
void correlate_inverse_filter(const float* a, int p, float* filter_correlation,
                              LagCorrelator* correlator) {
  float* at_lag0 = filter_correlation + 2;
  if (correlator != nullptr) {
    correlator->autocorrelate_lags(a, p + 1, p + 1, at_lag0);
  } else {
    autocorrelate(a, at_lag0, p + 1);
  }
  // The smoothing goes up to lag p + 2 and reads two lags further, hence zeros up to p + 4. They
  // must be written before the mirroring below, which for p below 2 copies some of them.
  for (int j = p + 1; j <= p + 4; ++j) at_lag0[j] = 0.0f;
  at_lag0[-1] = at_lag0[1];
  at_lag0[-2] = at_lag0[2];
}

// Convolves the filter's correlation with the kernel 0.25, 0.75, 1, 0.75, 0.25, which widens its
// support from p to p + 2 lags. With p = 0 and a correlation of 1 at lag 0, the result is 1, 0.75,
// 0.25.
void smooth_filter_correlation(const float* filter_correlation, int p, float* smoothed,
                               LagCorrelator* correlator) {
  const float* at_lag0 = filter_correlation + 2;
  if (correlator != nullptr) {
    correlator->residual_lags(smoothing_kernel + 2, 2, at_lag0, 0, p + 2, smoothed);
    return;
  }
  for (int m = 0; m <= p + 2; ++m) {
    // 1.0, 0.75, 0.25 on lags m, m+1, m+2; then 0.75, 0.25 on lags m-1, m-2.
    const float ahead = dot_product(smoothing_kernel + 2, at_lag0 + m, 3);
    const float behind = dot_product_reversed(smoothing_kernel + 3, at_lag0 + m - 2, 2);
    smoothed[m] = narrow(wide(ahead) + wide(behind));
  }
}

// Ties go to the longest lag: 0.3, 0.5, 0.5 at lags 20 to 22 gives 22. Negative and NaN values
// never win, so a range without a value of at least 0, or an empty one, returns lag 0 with best 0.
int find_peak_lag(const float* values, int first, int last, float& best) {
  best = 0.0f;
  int peak = 0;
  for (int lag = first; lag <= last; ++lag) {
    if (values[lag - 1] >= best) {
      best = values[lag - 1];
      peak = lag;
    }
  }
  return peak;
}

// Returns the lag itself when voiced and 0 when not, so a peak lag of 0 stays unvoiced whatever
// its score. A NaN score fails the comparison and is unvoiced too.
int decide_voicing(float k1, float c_max, int peak_lag, double limit) {
  const double score = wide(k1) / wide(voicing_halving) + wide(c_max);
  return score >= limit ? peak_lag : 0;
}

// An unvoiced frame reports min_pitch, so only the voiced flag tells it from a real pitch there.
// Otherwise the rate over the lag is rounded: 8000 / 45 = 177.8 gives 178.
int32_t pitch_from_lag(int32_t sample_rate, int voiced_lag, int min_pitch) {
  if (voiced_lag == 0) return min_pitch;
  return truncate_to_int32(static_cast<double>(sample_rate) / static_cast<double>(voiced_lag) +
                           wide(rounding_addend));
}

PitchEstimator::PitchEstimator(const EstimatorSizes& sizes, CorrelationPath path)
    : sizes_(sizes), correlator_(path) {
  // Clamped before the lag range is derived, since the correlation length depends on the order.
  sizes_.lpc_order = std::clamp(sizes.lpc_order, 0, max_lpc_order);
  lag_range_ = derive_lag_range(sizes_.sample_rate, sizes_.min_pitch, sizes_.max_pitch,
                                sizes_.lpc_order);
  inverse_filter_[0] = 1.0f;
}

// Gives 0 for a lag without a compensation. The table's last slot is out of reach on purpose: it
// holds a raw autocorrelation value of the window.
float PitchEstimator::compensation(int lag) const {
  if (lag < 1 || lag > window_size_ - 1) return 0.0f;
  return ww_[lag - 1];
}

EstimateFault PitchEstimator::window_frame(std::span<const int16_t> samples, int window_length) {
  const int n = std::clamp(window_length, 0,
                           std::min(max_window_length, static_cast<int>(samples.size())));
  if (!built_) {
    window_size_ = n;
    build_analysis_window(n, analysis_window_table_);
    window_energy_ = 0.0;
    for (int i = 0; i < n; ++i) {
      window_energy_ += wide(analysis_window_table_[i]) * wide(analysis_window_table_[i]);
    }
    if (!build_window_compensation(analysis_window_table_, n, ww_, correlator_)) {
      // Kept for good: the window is not built again, so every later call returns this fault too.
      first_call_fault_ = EstimateFault::ww0_not_positive;
    }
    // Finds the first lag whose compensation is not positive, or n when there is none, so that
    // search_peak can check a whole range with one comparison.
    first_uncompensated_lag_ = 1;
    while (first_uncompensated_lag_ < n && compensation(first_uncompensated_lag_) > 0.0f) {
      ++first_uncompensated_lag_;
    }
  }
  if (first_call_fault_ != EstimateFault::none) return first_call_fault_;
  for (int i = 0; i < n; ++i) {
    windowed_frame_[i] = narrow(wide(analysis_window_table_[i]) * static_cast<double>(samples[i]));
  }
  return EstimateFault::none;
}

void PitchEstimator::normalised_autocorrelation(int window_length, int correlation_length) {
  const int n = std::clamp(window_length, 0, max_window_length);
  // Lags 0 .. correlation_length are formed. The LPC analysis reads lags
  // 1 .. lpc_order: those beyond correlation_length (a rate that makes the
  // search range negative) are 0, as the run never asked for them.
  const int lags = std::clamp(correlation_length, 0, max_correlation_lag);
  float* at_lag0 = correlation_ + correlation_margin;
  correlator_.autocorrelate_lags(windowed_frame_, n, lags + 1, at_lag0);
  // Saved now because slot 0 is overwritten with the normalised value below.
  frame_energy_ = at_lag0[0];
  const bool has_energy = std::fabs(wide(frame_energy_)) >= energy_floor;
  for (int lag = 1; lag <= lags; ++lag) {
    at_lag0[lag] = has_energy ? narrow(wide(at_lag0[lag]) / wide(frame_energy_)) : 0.0f;
  }
  for (int lag = lags + 1; lag <= sizes_.lpc_order; ++lag) at_lag0[lag] = 0.0f;
  // The correlation is even: the residual correlation of the shortest lags
  // reads lag 0 and the lags below it.
  at_lag0[0] = has_energy ? 1.0f : 0.0f;
  for (int lag = 1; lag <= correlation_margin; ++lag) at_lag0[-lag] = at_lag0[lag];
}

// Only the copy used for the LPC analysis is weighted. The residual correlation is later formed
// from the unweighted table, so correlation_ must stay as it is.
void PitchEstimator::apply_lag_window(int32_t sample_rate, int bandwidth) {
  if (!built_) {
    lag_window_order_ = derive_lag_window_order(sample_rate, bandwidth);
    build_lag_window(lag_window_order_, sizes_.lpc_order, lag_window_);
  }
  for (int lag = 1; lag <= sizes_.lpc_order; ++lag) {
    weighted_correlation_[lag - 1] = narrow(wide(rho(lag)) * wide(lag_window_[lag - 1]));
  }
}

void PitchEstimator::levinson_durbin() {
  // The order returned can be below lpc_order after the fallback. The coefficients above it are
  // then 0, so search_peak can go on using the full order.
  analysed_order_ = vocalyse::levinson_durbin(weighted_correlation_, sizes_.lpc_order,
                                              inverse_filter_, reflection_coefficients_, vvv_);
}

// Lag L goes to slot L - 1. Each lag combines the signal's lags L - q to L + q: with order 12, q
// is 14 and lag 1 reads from -13 to 15, hence the mirrored margin below lag 0.
void PitchEstimator::derive_residual_correlation(int q, int lag_first, int lag_last) {
  correlator_.residual_lags(smoothed_filter_correlation_, q, correlation_ + correlation_margin,
                            lag_first, lag_last, residual_correlation_ + (lag_first - 1));
}

EstimateFault PitchEstimator::search_peak(int lag_min, int lag_max) {
  const int p = sizes_.lpc_order;
  correlate_inverse_filter(inverse_filter_, p, inverse_filter_correlation_, &correlator_);
  smooth_filter_correlation(inverse_filter_correlation_, p, smoothed_filter_correlation_,
                            &correlator_);

  const int first = std::max(lag_min, 1);
  const int last = lag_max;
  if (first <= last) {
    // No compensation exists from lag window_length on: the run stops there
    // before any of those lags' correlation is formed.
    if (last > window_size_ - 1) return EstimateFault::ww_not_positive;
    if (first_uncompensated_lag_ >= first && first_uncompensated_lag_ <= last) {
      return EstimateFault::ww_not_positive;
    }
    derive_residual_correlation(p + 2, first, last);
    // Every lag of the range has a positive compensation: no test in the
    // loop, so that the divisions go side by side.
    for (int lag = first; lag <= last; ++lag) {
      float& value = residual_correlation_[lag - 1];
      // Undoes the fall of the correlation with lag that the window itself causes. Where the
      // window's normalised autocorrelation is 0.25, ww is 0.5 and a residual value of 0.3 becomes
      // 0.6.
      value = narrow(wide(value) / wide(ww_[lag - 1]));
    }
  }
  float best = 0.0f;
  const int peak = find_peak_lag(residual_correlation_, first, last, best);
  // Written so that NaN fails as well. Returning before the two assignments below leaves peak_lag_
  // and c_max_ as an earlier frame set them.
  if (!(vvv_ > 0.0f)) return EstimateFault::vvv_not_positive;
  peak_lag_ = peak;
  c_max_ = narrow(wide(best) / wide(vvv_));
  return EstimateFault::none;
}

EstimateFault PitchEstimator::analyse(std::span<const int16_t> samples) {
  const int window_length = sizes_.window_length;
  EstimateFault fault = window_frame(samples, window_length);
  if (fault == EstimateFault::none) {
    // The same length as in window_frame, so the correlation covers just the samples windowed for
    // this frame.
    const int n = std::clamp(window_length, 0,
                             std::min(max_window_length, static_cast<int>(samples.size())));
    normalised_autocorrelation(n, lag_range_.correlation_length);
    apply_lag_window(sizes_.sample_rate, lag_window_bandwidth);
    levinson_durbin();
    fault = search_peak(lag_range_.lag_min, lag_range_.lag_max);
  }
  // Set only here because both window_frame and apply_lag_window build tables under this flag. A
  // first call that fails in the window never builds the lag window, but the kept fault then stops
  // later calls before they weight with it.
  built_ = true;
  return fault;
}

PitchResult PitchEstimator::estimate_pitch(std::span<const int16_t> samples) {
  PitchResult result;
  result.fault = analyse(samples);
  result.k1 = k1();
  // After a fault the pitch, c_max and voiced fields keep their defaults.
  if (result.fault != EstimateFault::none) return result;
  const int voiced_lag = decide_voicing(k1(), c_max_, peak_lag_, sizes_.voicing_limit);
  result.pitch = pitch_from_lag(sizes_.sample_rate, voiced_lag, sizes_.min_pitch);
  result.c_max = c_max_;
  result.voiced = voiced_lag != 0;
  return result;
}

PitchResult PitchEstimator::estimate_pitch(std::span<const int16_t> samples,
                                           PitchDiagnostics& diagnostics) {
  const PitchResult result = estimate_pitch(samples);
  // Filled after a fault too: tables of steps that did not run then show what they held before
  // this call.
  fill(diagnostics);
  return result;
}

PitchResult PitchEstimator::estimate_pitch(std::span<const int16_t> samples,
                                           PitchCandidates& candidates) {
  const PitchResult result = estimate_pitch(samples);
  if (result.fault == EstimateFault::none) {
    collect_candidates(correlations(), samples, candidates);
  } else {
    // Clears what the caller's object held from an earlier frame and leaves analysed false.
    candidates = PitchCandidates{};
  }
  return result;
}

// The spans point into this estimator's own tables: they must not outlive it, and the next
// analysis changes what they show.
FrameCorrelations PitchEstimator::correlations() const {
  FrameCorrelations f;
  f.lag_first = std::max(lag_range_.lag_min, 1);
  f.lag_last = lag_range_.lag_max;
  f.rho = std::span<const float>(correlation_, static_cast<size_t>(correlation_slots));
  f.rho_offset = correlation_margin;
  f.residual = std::span<const float>(residual_correlation_, static_cast<size_t>(max_correlation_lag + 1));
  f.ww = std::span<const float>(ww_, static_cast<size_t>(window_size_));
  f.vvv = vvv_;
  f.k1 = k1();
  f.frame_energy = frame_energy_;
  f.window_energy = window_energy_;
  f.window_size = window_size_;
  f.path = correlator_.path();
  return f;
}

void PitchEstimator::fill(PitchDiagnostics& d) const {
  auto copy = [](const auto& from, auto& to) {
    // The destination's size sets how much is copied, so this check keeps the copy from reading
    // past the end of the source table.
    static_assert(sizeof to <= sizeof from);
    std::copy_n(std::begin(from), to.size(), to.begin());
  };
  d.lag_range = lag_range_;
  d.lpc_order = sizes_.lpc_order;
  d.window_size = window_size_;
  d.lag_window_order = lag_window_order_;
  copy(analysis_window_table_, d.analysis_window);
  copy(ww_, d.ww);
  copy(lag_window_, d.lag_window);
  copy(windowed_frame_, d.windowed_frame);
  d.frame_energy = frame_energy_;
  copy(correlation_, d.correlation);
  copy(weighted_correlation_, d.weighted_correlation);
  copy(inverse_filter_, d.inverse_filter);
  copy(reflection_coefficients_, d.reflection_coefficients);
  d.vvv = vvv_;
  d.analysed_order = analysed_order_;
  copy(smoothed_filter_correlation_, d.smoothed_filter_correlation);
  copy(residual_correlation_, d.residual_correlation);
  d.peak_lag = peak_lag_;
  d.c_max = c_max_;
  d.k1 = k1();
}

}  // namespace vocalyse
