// The pitch candidates of one analysed frame, for the tracked pitch mode.
//
// The estimator's peak search keeps only the highest lag of the residual
// correlation; the tracker wants its few highest local maxima, each with what
// the estimator has already formed at that lag: the normalised residual
// correlation (the height, on the scale of c_max) and the signal's
// correlation normalised by the window's own autocorrelation. Nothing is
// analysed twice: collect_candidates reads the tables that estimate_pitch has
// just filled, and the default result is not touched.
//
// Candidates are ranked by their strength, the mean of the height (clipped at
// 1) and the signal correlation at its refined peak. Each candidate's lag is refined to a
// fraction of a sample on the signal's normalised correlation: its highest
// lag within period_search_reach lags of the residual's peak, then the vertex
// of the parabola through that lag and its two neighbours. (The residual's
// own peak is sharper but shifted by noise: a parabola on it, or on the two
// correlations summed, is several cents worse in noise.)
#pragma once

#include <cstdint>
#include <span>

#include "analysis/lag_correlation.h"

namespace vocalyse {


inline constexpr int max_pitch_candidates = 6;
inline constexpr int period_search_reach = 3;  // lags

struct PitchCandidate {
  int32_t lag = 0;     // samples, a local maximum of the residual correlation
  int32_t peak = 0;    // samples, the signal correlation's highest lag near it
  double period = 0.0; // samples, the lag refined by the parabola
  float height = 0.0f; // residual correlation / vvv at the lag (the c_max scale)
  float rho = 0.0f;    // signal correlation over the window's own, at the refined peak
  float strength = 0.0f; // (min(height, 1) + rho) / 2, the ranking
};

struct PitchCandidates {
  // False for a frame that was not analysed (or whose estimate failed): the
  // tracker then holds it unvoiced.
  bool analysed = false;
  int count = 0;  // candidates, highest first
  PitchCandidate candidate[max_pitch_candidates];
  float k1 = 0.0f;
  float level_db = 0.0f;            // frame_level_db of the analysis window
  float zero_crossing_rate = 0.0f;  // sign changes per sample of the window
  // The signal correlation's lowest value (over the window's own) at the lags
  // from 1 up to the best candidate's peak: a periodic frame's correlation
  // dips between 0 and its period, that of low-pass noise stays high.
  float rho_dip = 0.0f;
};

// The offset from the middle point (-0.5 .. 0.5) of the vertex of the
// parabola through (-1, before), (0, at), (1, after); 0 when the three points
// do not make a maximum at the middle (flat or curving up).
double parabola_offset(double before, double at, double after);

// The refinement of the candidate at lag (see above): the signal
// correlation's highest lag near it, the parabola's vertex and its value.
struct RefinedPeriod {
  int peak = 0;
  double period = 0.0;
  double value = 0.0;
};
// correlation holds the signal's correlation over the window's own by lag;
// the search stays within first .. last and reads their neighbours too.
RefinedPeriod refine(std::span<const double> correlation, int lag, int first, int last);

// The mean square of the analysis window, Hamming-weighted by weights and
// over their own mean square, in dB above one sample step squared (the
// level of a full-scale sine is about 87 dB). energy is the weighted sum of
// squares and weight_energy the weights' sum of squares; silence gives 0.
float frame_level_db(double energy, double weight_energy);
// The same from the samples and the weights (the pre-scan's form).
float frame_level_db(std::span<const int16_t> samples, std::span<const float> weights);
// The same for count windows of weights.size() samples each, back to back
// in windows, into levels[0 .. count - 1]. Up to level_batch windows are
// summed side by side, each in its own running sums in the order of one
// call, so each level has the bits of one call of the form above.
inline constexpr int level_batch = 8;
void frame_levels_db(std::span<const int16_t> windows, int count, std::span<const float> weights,
                     float* levels);
// The same for count windows of weights.size() samples that start stride
// samples apart from first on (the windows of successive frames overlap
// when stride is shorter than a window).
void frame_levels_db(const int16_t* first, size_t stride, int count, std::span<const float> weights,
                     float* levels);

// What the estimator formed for one frame that the candidates read, as views
// of its own tables (nothing copied). The estimator's candidates overload of
// estimate_pitch makes it.
struct FrameCorrelations {
  int lag_first = 0;  // the search range, from lag 1 on
  int lag_last = 0;
  // rho(L) at index L + rho_offset, for L from -rho_offset to last + 1 at least.
  std::span<const float> rho;
  int rho_offset = 0;
  std::span<const float> residual;  // the compensated residual correlation of lag L in slot L - 1
  std::span<const float> ww;        // the window's compensation of lag L in slot L - 1
  float vvv = 0.0f;
  float k1 = 0.0f;
  float frame_energy = 0.0f;   // the windowed frame's sum of squares (lag 0)
  double window_energy = 0.0;  // the analysis window's sum of squares
  int window_size = 0;         // samples of the analysis window
  // The estimator's correlation path, which the candidates' divisions take
  // too (the bits are the same on every path).
  CorrelationPath path = CorrelationPath::plain;
};

// Fills candidates from one frame's correlations (samples: the same window).
void collect_candidates(const FrameCorrelations& frame, std::span<const int16_t> samples,
                        PitchCandidates& candidates);

}  // namespace vocalyse
