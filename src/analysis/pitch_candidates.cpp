#include "analysis/pitch_candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/frame_window.h"

namespace vocalyse {

namespace {

// The signal's correlation at lag over the window's own: rho(L) / (R_w(L) /
// R_w(0)), the window's part taken out (ww is its square root).
double signal_correlation(const FrameCorrelations& frame, int lag) {
  const double w = static_cast<double>(frame.ww[static_cast<size_t>(lag - 1)]);
  return static_cast<double>(frame.rho[static_cast<size_t>(lag + frame.rho_offset)]) / (w * w);
}

// Puts c into the list of count candidates, strongest first, at most
// max_pitch_candidates of them: into a full list it enters in the weakest's
// place when it is stronger, or always with must_stay.
void insert_candidate(PitchCandidate* list, int& count, const PitchCandidate& c, bool must_stay) {
  if (must_stay && count == max_pitch_candidates) --count;
  int place = count;
  while (place > 0 && list[place - 1].strength < c.strength) --place;
  if (place >= max_pitch_candidates) return;
  for (int i = std::min(count, max_pitch_candidates - 1); i > place; --i) list[i] = list[i - 1];
  list[place] = c;
  count = std::min(count + 1, max_pitch_candidates);
}

// True when peak is an end of the lag range and the correlation is higher
// just beyond that end (the table holds first - 1 .. last + 1).
bool rises_beyond_range(std::span<const double> correlation, int peak, int first, int last) {
  const auto at = [&](int l) { return correlation[static_cast<size_t>(l)]; };
  return (peak == first && at(first - 1) > at(first)) || (peak == last && at(last + 1) > at(last));
}

}  // namespace

RefinedPeriod refine(std::span<const double> correlation, int lag, int first, int last) {
  auto at_lag = [&](int l) { return correlation[static_cast<size_t>(l)]; };
  int peak = lag;
  double at = at_lag(lag);
  const int low = std::max(lag - period_search_reach, first);
  const int high = std::min(lag + period_search_reach, last);
  for (int l = low; l <= high; ++l) {
    const double value = at_lag(l);
    if (value > at) {
      at = value;
      peak = l;
    }
  }
  const double before = at_lag(peak - 1);
  const double after = at_lag(peak + 1);
  const double offset = parabola_offset(before, at, after);
  // The parabola's value at its vertex: at + (after - before) * offset / 4.
  return {peak, peak + offset, at + 0.25 * (after - before) * offset};
}

double parabola_offset(double before, double at, double after) {
  const double curvature = before - 2.0 * at + after;
  if (!(curvature < 0.0)) return 0.0;
  const double offset = 0.5 * (before - after) / curvature;
  return std::clamp(offset, -0.5, 0.5);
}

float frame_level_db(double energy, double weight_energy) {
  if (!(energy > 0.0) || !(weight_energy > 0.0)) return 0.0f;
  return static_cast<float>(10.0 * std::log10(1.0 + energy / weight_energy));
}

float frame_level_db(std::span<const int16_t> samples, std::span<const float> weights) {
  const size_t n = std::min(samples.size(), weights.size());
  double energy = 0.0;
  double weight_energy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = static_cast<double>(weights[i]);
    const double x = w * static_cast<double>(samples[i]);
    energy += x * x;
    weight_energy += w * w;
  }
  return frame_level_db(energy, weight_energy);
}

void collect_candidates(const FrameCorrelations& frame, std::span<const int16_t> samples,
                        PitchCandidates& candidates) {
  candidates.analysed = true;
  candidates.count = 0;
  candidates.rho_dip = 0.0f;
  candidates.k1 = frame.k1;
  candidates.level_db =
      frame_level_db(static_cast<double>(frame.frame_energy), frame.window_energy);

  const size_t n = std::min(samples.size(), static_cast<size_t>(std::max(frame.window_size, 0)));
  int crossings = 0;
  for (size_t i = 1; i < n; ++i) crossings += (samples[i] < 0) != (samples[i - 1] < 0);
  candidates.zero_crossing_rate =
      n > 1 ? static_cast<float>(crossings) / static_cast<float>(n - 1) : 0.0f;

  const int first = std::max(frame.lag_first, 1);
  const int last = frame.lag_last;
  const double vvv = static_cast<double>(frame.vvv);
  if (!(vvv > 0.0) || last - first < 2) return;
  // The signal's correlation over the window's own at every lag the
  // candidates read (first - 1 .. last + 1), formed once.
  // Its highest and lowest value bound every refined value (below).
  // The range ends below the window length (the estimator fails a frame
  // otherwise), so lags up to last + 1 fit.
  double table[max_window_length + 1];
  double table_high = -std::numeric_limits<double>::infinity();
  double table_low = std::numeric_limits<double>::infinity();
  for (int lag = first - 1; lag <= last + 1; ++lag) {
    table[lag] = lag > 0 ? signal_correlation(frame, lag) : 1.0;
    table_high = std::max(table_high, table[lag]);
    table_low = std::min(table_low, table[lag]);
  }
  // refine's value is the vertex of a parabola whose offset is at most half a
  // lag: at most table_high + (after - before) / 8.
  // (A margin covers the rounding of both.)
  const double refined_high = table_high + 0.125 * (table_high - table_low) + 1e-9;
  const std::span<const double> correlation(table, static_cast<size_t>(last + 2));
  auto height = [&](int lag) {
    return static_cast<double>(frame.residual[static_cast<size_t>(lag - 1)]) / vvv;
  };

  // The local maxima, the highest max_pitch_candidates kept in
  // order of strength (insertion into the short sorted list). Maxima of the
  // residual correlation whose lags refine to the same peak of the signal's
  // correlation are one candidate (noise splits a peak in several): the
  // strongest of them is kept.
  PitchCandidate* list = candidates.candidate;
  int count = 0;
  // The ends of the range count as maxima when the correlation falls away
  // from them: a pitch within a sample's lag of the range's highest (or
  // lowest) has its peak there, and the signal's correlation, formed beyond
  // the range too, still places it.
  //
  // The maxima are found on the residual correlation itself: dividing floats
  // by the same positive vvv in double keeps their order strictly (two
  // floats differ by more than a double's rounding), so only the maxima are
  // divided.
  constexpr float outside = -std::numeric_limits<float>::infinity();
  float before = outside;
  float raw = frame.residual[static_cast<size_t>(first - 1)];
  for (int lag = first; lag <= last; ++lag) {
    const float after = lag < last ? frame.residual[static_cast<size_t>(lag)] : outside;
    if (raw > before && raw >= after && raw > 0.0f) {
      const double at = height(lag);
      // A maximum whose strength cannot pass the weakest of a full list
      // would not enter it, nor replace a held one of its peak (held ones
      // are at least as strong): its refinement is skipped.
      if (count == max_pitch_candidates &&
          0.5 * (std::min(at, 1.0) + refined_high) <=
              static_cast<double>(list[count - 1].strength)) {
        before = raw;
        raw = after;
        continue;
      }
      // Ranked by the mean of the height (clipped at 1) and the signal
      // correlation at its refined peak: the residual correlation of a very
      // predictable frame can pass 1 at lags of no period, the signal's
      // cannot.
      const RefinedPeriod r = refine(correlation, lag, first, last);
      // A peak held at an end of the range while the signal's correlation
      // still rises beyond it is no period within the range: low-pass noise
      // correlates more at every shorter lag, and would otherwise give the
      // range's highest pitch on every frame.
      if (rises_beyond_range(correlation, r.peak, first, last)) {
        before = raw;
        raw = after;
        continue;
      }
      const float strength = static_cast<float>(0.5 * (std::min(at, 1.0) + r.value));
      int same = -1;
      for (int i = 0; i < count; ++i) {
        if (list[i].peak == r.peak) same = i;
      }
      if (same >= 0 && list[same].strength >= strength) {
        // The peak is already held, stronger.
      } else {
        if (same >= 0) {
          for (int i = same; i + 1 < count; ++i) list[i] = list[i + 1];
          --count;
        }
        insert_candidate(list, count,
                         {lag, r.peak, r.period, static_cast<float>(at), static_cast<float>(r.value),
                          strength},
                         false);
      }
    }
    before = raw;
    raw = after;
  }

  // The signal correlation's highest local maximum is always a candidate:
  // on a very predictable frame the residual correlation passes 1 at many
  // lags of no period and its maxima can all miss the period.
  int best_lag = 0;
  double best_value = 0.0;
  for (int lag = first; lag <= last; ++lag) {
    const double value = table[lag];
    if (value > best_value && value > table[lag - 1] && value >= table[lag + 1]) {
      best_value = value;
      best_lag = lag;
    }
  }
  bool held = false;
  for (int i = 0; i < count; ++i) held = held || list[i].peak == best_lag;
  if (best_lag > 0 && !held) {
    const RefinedPeriod r = refine(correlation, best_lag, first, last);
    const double h = height(best_lag);
    const float strength = static_cast<float>(0.5 * (std::clamp(h, 0.0, 1.0) + r.value));
    insert_candidate(list, count,
                     {best_lag, r.peak, r.period, static_cast<float>(h), static_cast<float>(r.value),
                      strength},
                     true);
  }
  candidates.count = count;
  if (count > 0) {
    double dip = 1.0;
    const int peak = list[0].peak;
    for (int lag = 1; lag <= peak; ++lag) {
      dip = std::min(dip, lag >= first - 1 ? table[lag] : signal_correlation(frame, lag));
    }
    candidates.rho_dip = static_cast<float>(dip);
  }
}

}  // namespace vocalyse
