// The pitch estimator of one analysed frame.
//
// The estimator is made once per run (and thread) from its sizes: the sample
// rate, the pitch range, the window length, the LPC order and the voicing
// limit, which never change during a run (EstimatorSizes). estimate_pitch
// then takes one window and runs, in order: window_frame, normalised_autocorrelation, apply_lag_window,
// levinson_durbin (the LPC analysis), then search_peak (with
// derive_residual_correlation) and decide_voicing. The analysis window, the
// ww compensation table and the lag window are built on the first call and
// never rebuilt. All tables have fixed capacities; nothing is allocated per
// call. What a call computed on the way is given, when asked, in one
// PitchDiagnostics record that the caller owns.
//
// The estimator reports its three fatal checks through EstimateFault instead
// of printing: the caller turns them into the run's fault (status 1).
//
// Lags: the search covers lag_min .. lag_max, rounded from the pitch range,
// but never a lag below 1 (a lag of 0 or less is no period). The residual
// correlation at lag L reads the signal correlation from lag L - lpc_order - 2
// on; below lag 1 it takes rho(0) = 1 and rho(-L) = rho(L). The window's
// compensation covers lags 1 to window_length - 1: a search that reaches
// window_length or beyond stops with "** Error!  ww[i] <= 0.0 **".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "analysis/frame_window.h"
#include "analysis/lag_correlation.h"
#include "analysis/lpc_analysis.h"
#include "analysis/pitch_candidates.h"

namespace vocalyse {

enum class EstimateFault {
  none,
  ww0_not_positive,  // "** Error!  ww0 <= 0.0 **"
  ww_not_positive,   // "** Error!  ww[i] <= 0.0 **"
  vvv_not_positive,  // "** Error!  vvv <= 0.0 **"
};

// The console message of a fault (empty for none).
const char* estimate_fault_message(EstimateFault fault);

struct PitchResult {
  int32_t pitch = 0;  // Hz; min_pitch when unvoiced
  float c_max = 0.0f;
  float k1 = 0.0f;
  bool voiced = false;
  EstimateFault fault = EstimateFault::none;
};

inline constexpr int lag_window_bandwidth = 200;  // Hz
inline constexpr double voicing_limit = 0.8;
inline constexpr float voicing_halving = 2.0f;
// Weights of the lag offsets -2 .. +2 of the filter correlation's smoothing.
inline constexpr float smoothing_kernel[5] = {0.25f, 0.75f, 1.0f, 0.75f, 0.25f};

// The search reaches lag window_length - 1 at most, and reads the signal
// correlation lpc_order + 2 lags beyond its last lag.
inline constexpr int max_correlation_lag = max_window_length - 1 + max_lpc_order + 2;  // 1338

struct LagRange {
  int32_t lag_min = 0;             // trunc(sample_rate / max_pitch + 0.5)
  int32_t lag_max = 0;             // trunc(sample_rate / min_pitch + 0.5)
  int32_t correlation_length = 0;  // lag_max + lpc_order + 2 (within 32 bits)
};
LagRange derive_lag_range(int32_t sample_rate, int min_pitch, int max_pitch, int lpc_order);

// R_a(j) of the inverse filter a[0 .. p] for j = -2 .. p + 4 in slot j + 2
// (p + 7 entries): the autocorrelation, mirrored to -1 and -2, zero above p.
// With a correlator its lags are summed side by side (the same bits).
void correlate_inverse_filter(const float* a, int p, float* filter_correlation,
                              LagCorrelator* correlator = nullptr);
// s(m) for m = 0 .. p + 2: the filter correlation smoothed by the kernel,
// (1.0 R_a(m) + 0.75 R_a(m+1) + 0.25 R_a(m+2)) + (0.75 R_a(m-1) + 0.25 R_a(m-2)).
// That is the residual correlation's form with q = 2 and the kernel's upper
// half as s, so a correlator can sum it side by side; the filter correlation
// must then be readable LagCorrelator::residual_overread slots past lag p + 4.
void smooth_filter_correlation(const float* filter_correlation, int p, float* smoothed,
                               LagCorrelator* correlator = nullptr);
// The last lag of first .. last whose value (values[L - 1]) is the largest at
// or above 0, with that value in best; 0 and best 0 when none reaches 0.
int find_peak_lag(const float* values, int first, int last, float& best);
// voiced_lag: peak_lag when k1 / 2.0 + c_max >= limit, else 0.
int decide_voicing(float k1, float c_max, int peak_lag, double limit = voicing_limit);
// trunc(sample_rate / voiced_lag + 0.5), or min_pitch when voiced_lag is 0.
int32_t pitch_from_lag(int32_t sample_rate, int voiced_lag, int min_pitch);

// What an estimator is made for (the run fills it from its settings).
struct EstimatorSizes {
  int32_t sample_rate = 0;  // Hz
  int min_pitch = 0;        // Hz: the search's longest lag
  int max_pitch = 0;        // Hz: its shortest lag
  int window_length = 0;    // samples of an analysis window, 0 .. max_window_length
  int lpc_order = 10;       // 0 .. max_lpc_order (the estimator clamps it)
  // k1 / 2 + c_max at or above it is voiced.
  double voicing_limit = vocalyse::voicing_limit;
};

// What one estimate computed on the way, for tests and diagnostics. Every
// table is kept at its full capacity, of which the entries noted are the
// estimate's. Filling it allocates nothing (it is about 27 KB: keep one and
// fill it again).
struct PitchDiagnostics {
  // Lags of the signal correlation kept below 0.
  static constexpr int lags_below_zero = max_lpc_order + 2;

  // The estimator's own: fixed by its sizes, or built on its first call.
  LagRange lag_range;
  int lpc_order = 0;    // p, the order the estimator works with
  int window_size = 0;  // n, the samples of the first call's window
  int32_t lag_window_order = 0;
  std::array<float, max_window_length> analysis_window{};  // n entries
  // The compensation of lag L in slot L - 1, n entries.
  std::array<float, max_window_length> ww{};
  std::array<float, max_lpc_order> lag_window{};  // lag L in slot L - 1, p entries

  // The frame's.
  std::array<float, max_window_length> windowed_frame{};  // n entries
  float frame_energy = 0.0f;  // the sum at lag 0, before the normalisation
  // rho(L) in slot L + lags_below_zero, for L from -lags_below_zero to the
  // lag range's correlation_length.
  std::array<float, lags_below_zero + max_correlation_lag + 1> correlation{};
  std::array<float, max_lpc_order> weighted_correlation{};     // lag L in slot L - 1, p entries
  std::array<float, max_lpc_order + 2> inverse_filter{};       // a[0 .. p + 1]
  std::array<float, max_lpc_order> reflection_coefficients{};  // k1 .. kp
  float vvv = 0.0f;        // the prediction error
  int analysed_order = 0;  // p, or below it after the fallback
  std::array<float, max_lpc_order + 3> smoothed_filter_correlation{};  // s(m), m = 0 .. p + 2
  // The compensated residual correlation of lag L in slot L - 1, over the
  // search range.
  std::array<float, max_correlation_lag + 1> residual_correlation{};
  int peak_lag = 0;
  float c_max = 0.0f;
  float k1 = 0.0f;

  float rho(int lag) const { return correlation[static_cast<size_t>(lags_below_zero + lag)]; }
  float residual(int lag) const { return residual_correlation[static_cast<size_t>(lag - 1)]; }
};

class PitchEstimator {
 public:
  // The correlation path only changes the speed, never a bit of the result.
  explicit PitchEstimator(const EstimatorSizes& sizes,
                          CorrelationPath path = CorrelationPath::fastest);

  // samples: the window_length samples of the analysis window, oldest first.
  PitchResult estimate_pitch(std::span<const int16_t> samples);
  // The same, with what the estimate computed on the way in diagnostics.
  PitchResult estimate_pitch(std::span<const int16_t> samples, PitchDiagnostics& diagnostics);
  // The same result, and the frame's pitch candidates for the tracked mode,
  // read from the tables just filled (nothing analysed twice, nothing
  // allocated). A failed estimate leaves the candidates not analysed.
  PitchResult estimate_pitch(std::span<const int16_t> samples, PitchCandidates& candidates);

  // The second step, alone (public for the benchmark that times it): the
  // window of the estimate before reads the tables again.
  void normalised_autocorrelation(int window_length, int correlation_length);

  // What the estimator is made for (the LPC order clamped), its lag range
  // and the correlation path it takes.
  const EstimatorSizes& sizes() const { return sizes_; }
  const LagRange& lag_range() const { return lag_range_; }
  CorrelationPath correlation_path() const { return correlator_.path(); }

 private:
  // The steps, in the order estimate_pitch calls them (with
  // normalised_autocorrelation second). Each reads the tables of the steps
  // before it.
  EstimateFault window_frame(std::span<const int16_t> samples, int window_length);
  void apply_lag_window(int32_t sample_rate, int bandwidth);
  void levinson_durbin();
  EstimateFault search_peak(int lag_min, int lag_max);
  void derive_residual_correlation(int q, int lag_first, int lag_last);
  // The steps up to the peak search; the tables hold their results.
  EstimateFault analyse(std::span<const int16_t> samples);
  void fill(PitchDiagnostics& diagnostics) const;
  FrameCorrelations correlations() const;
  float rho(int lag) const { return correlation_[correlation_margin + lag]; }
  float k1() const { return reflection_coefficients_[0]; }
  // The compensation of lag L, 0 outside lags 1 .. window_length - 1.
  float compensation(int lag) const;

  static constexpr int correlation_margin = PitchDiagnostics::lags_below_zero;
  static constexpr int correlation_slots =
      correlation_margin + max_correlation_lag + 1 + LagCorrelator::residual_overread;

  EstimatorSizes sizes_;
  LagRange lag_range_;
  LagCorrelator correlator_;

  // First-call state.
  bool built_ = false;
  EstimateFault first_call_fault_ = EstimateFault::none;
  int window_size_ = 0;  // window_length of the first call (the tables' length)
  // The shortest lag from 1 on without a positive compensation (window_size_
  // unless a weight underflows).
  int first_uncompensated_lag_ = 1;
  int32_t lag_window_order_ = 0;
  float analysis_window_table_[max_window_length] = {};
  float ww_[max_window_length] = {};
  float lag_window_[max_lpc_order] = {};
  double window_energy_ = 0.0;  // the analysis window's sum of squares

  // Rebuilt on every call.
  float windowed_frame_[max_window_length] = {};
  float frame_energy_ = 0.0f;
  // rho by lag, lag 0 at correlation_margin; the lags below 0 mirror those above.
  float correlation_[correlation_slots] = {};
  float weighted_correlation_[max_lpc_order] = {};
  float inverse_filter_[max_lpc_order + 2] = {};
  float reflection_coefficients_[max_lpc_order] = {};
  float vvv_ = 1.0f;
  int analysed_order_ = 0;
  float inverse_filter_correlation_[max_lpc_order + 7 + LagCorrelator::residual_overread] = {};
  float smoothed_filter_correlation_[max_lpc_order + 3] = {};
  float residual_correlation_[max_correlation_lag + 1] = {};  // lag L in slot L - 1
  int peak_lag_ = 0;
  float c_max_ = 0.0f;
};

}  // namespace vocalyse
