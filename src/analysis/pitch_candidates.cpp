#include "analysis/pitch_candidates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "analysis/frame_window.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vocalyse {

namespace {

// Puts c into the list of count candidates, strongest first, at most
// max_pitch_candidates of them: into a full list it enters in the weakest's
// place when it is stronger, or always with must_stay.
[[gnu::always_inline]] inline void insert_candidate(PitchCandidate* list, int& count,
                                                    const PitchCandidate& c, bool must_stay) {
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
[[gnu::always_inline]] inline bool rises_beyond_range(const double* correlation, int peak, int first,
                                                      int last) {
  return (peak == first && correlation[first - 1] > correlation[first]) ||
         (peak == last && correlation[last + 1] > correlation[last]);
}

// parabola_offset and refine, inlined where the candidates call them.
[[gnu::always_inline]] inline double offset_of_vertex(double before, double at, double after) {
  const double curvature = before - 2.0 * at + after;
  if (!(curvature < 0.0)) return 0.0;
  const double offset = 0.5 * (before - after) / curvature;
  return std::clamp(offset, -0.5, 0.5);
}

[[gnu::always_inline]] inline RefinedPeriod refine_at(const double* correlation, int lag, int first,
                                                      int last) {
  int peak = lag;
  double at = correlation[lag];
  const int low = std::max(lag - period_search_reach, first);
  const int high = std::min(lag + period_search_reach, last);
  for (int l = low; l <= high; ++l) {
    const double value = correlation[l];
    if (value > at) {
      at = value;
      peak = l;
    }
  }
  const double before = correlation[peak - 1];
  const double after = correlation[peak + 1];
  const double offset = offset_of_vertex(before, at, after);
  // The parabola's value at its vertex: at + (after - before) * offset / 4.
  return {peak, peak + offset, at + 0.25 * (after - before) * offset};
}

}  // namespace

RefinedPeriod refine(std::span<const double> correlation, int lag, int first, int last) {
  return refine_at(correlation.data(), lag, first, last);
}

double parabola_offset(double before, double at, double after) {
  return offset_of_vertex(before, at, after);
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

void frame_levels_db(std::span<const int16_t> windows, int count, std::span<const float> weights,
                     float* levels) {
  frame_levels_db(windows.data(), weights.size(), count, weights, levels);
}

namespace {

// The weighted sums of squares of level_batch windows (window j at
// first + j * stride) over samples from .. n - 1, added to energy[j] in the
// order of the samples.
void add_batch_energies(const int16_t* first, size_t stride, size_t from, size_t n,
                        const float* weights, double* energy) {
  for (size_t i = from; i < n; ++i) {
    const double w = static_cast<double>(weights[i]);
    for (int j = 0; j < level_batch; ++j) {
      const double x = w * static_cast<double>(first[static_cast<size_t>(j) * stride + i]);
      energy[j] += x * x;
    }
  }
}

#if defined(__SSE2__)
// The same from the first sample, eight samples of the eight windows at a
// time: an 8 x 8 transposition puts sample i of every window in one vector,
// whose lanes are then weighted, squared and added two by two, each lane in
// its own window's order. Returns the samples done (a multiple of eight).
size_t batch_energies_sse2(const int16_t* first, size_t stride, size_t n, const float* weights,
                           double* energy) {
  static_assert(level_batch == 8);
  __m128d e0 = _mm_setzero_pd();  // windows 0 and 1
  __m128d e1 = _mm_setzero_pd();  // 2 and 3
  __m128d e2 = _mm_setzero_pd();  // 4 and 5
  __m128d e3 = _mm_setzero_pd();  // 6 and 7
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i r[8];
    for (int j = 0; j < 8; ++j) {
      r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + static_cast<size_t>(j) * stride + i));
    }
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    // t[k]: sample i + k of windows 0 .. 7.
    const __m128i t[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                          _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                          _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                          _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
    for (int k = 0; k < 8; ++k) {
      const __m128i sign = _mm_srai_epi16(t[k], 15);
      const __m128i low = _mm_unpacklo_epi16(t[k], sign);   // windows 0 .. 3 as 32-bit
      const __m128i high = _mm_unpackhi_epi16(t[k], sign);  // 4 .. 7
      const __m128d w = _mm_set1_pd(static_cast<double>(weights[i + static_cast<size_t>(k)]));
      const __m128d x0 = _mm_mul_pd(w, _mm_cvtepi32_pd(low));
      const __m128d x1 = _mm_mul_pd(w, _mm_cvtepi32_pd(_mm_shuffle_epi32(low, 0xEE)));
      const __m128d x2 = _mm_mul_pd(w, _mm_cvtepi32_pd(high));
      const __m128d x3 = _mm_mul_pd(w, _mm_cvtepi32_pd(_mm_shuffle_epi32(high, 0xEE)));
      e0 = _mm_add_pd(e0, _mm_mul_pd(x0, x0));
      e1 = _mm_add_pd(e1, _mm_mul_pd(x1, x1));
      e2 = _mm_add_pd(e2, _mm_mul_pd(x2, x2));
      e3 = _mm_add_pd(e3, _mm_mul_pd(x3, x3));
    }
  }
  _mm_storeu_pd(energy, e0);
  _mm_storeu_pd(energy + 2, e1);
  _mm_storeu_pd(energy + 4, e2);
  _mm_storeu_pd(energy + 6, e3);
  return i;
}
#endif

}  // namespace

void frame_levels_db(const int16_t* first, size_t stride, int count, std::span<const float> weights,
                     float* levels) {
  const size_t n = weights.size();
  double weight_energy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = static_cast<double>(weights[i]);
    weight_energy += w * w;
  }
  int k = 0;
  // A window's sum of squares is a chain of additions, each waiting for the
  // one before: level_batch chains side by side keep the processor busy.
  for (; k + level_batch <= count; k += level_batch) {
    const int16_t* at = first + static_cast<size_t>(k) * stride;
    double energy[level_batch] = {};
    size_t done = 0;
#if defined(__SSE2__)
    done = batch_energies_sse2(at, stride, n, weights.data(), energy);
#endif
    add_batch_energies(at, stride, done, n, weights.data(), energy);
    for (int j = 0; j < level_batch; ++j) levels[k + j] = frame_level_db(energy[j], weight_energy);
  }
  for (; k < count; ++k) {
    levels[k] = frame_level_db(std::span<const int16_t>(first + static_cast<size_t>(k) * stride, n), weights);
  }
}

namespace {

// The number of sign changes between neighbouring samples: the sign bits of
// their exclusive or, summed in 16-bit lanes (a window has fewer samples
// than that counts).
int sign_changes(const int16_t* s, size_t n) {
  uint16_t changes = 0;
  for (size_t i = 1; i < n; ++i) {
    changes = static_cast<uint16_t>(changes + (static_cast<uint16_t>(s[i] ^ s[i - 1]) >> 15));
  }
  return changes;
}

// Flags of lags, one bit a lag: bit b of word w is the lag first + 64 w + b
// of a range first .. last (within a window's lags).
constexpr int flag_words = max_window_length / 64 + 1;

// Visits the flagged lags of first .. last in increasing order, as a scan
// from the lowest lag would meet them.
template <typename Visit>
void for_each_flagged(const uint64_t* words, int first, int last, Visit visit) {
  const int count = (last - first) / 64 + 1;
  for (int w = 0; w < count; ++w) {
    uint64_t bits = words[w];
    while (bits != 0) {
      visit(first + 64 * w + std::countr_zero(bits));
      bits &= bits - 1;
    }
  }
}

// The local maxima above 0 of the residual correlation (lag L in slot
// L - 1) over first .. last (last - first >= 2): a lag higher than the one
// before it and at least as high as the one after. A lag beyond the range
// reads as minus infinity, so each end compares with its one neighbour
// (and rises above minus infinity whenever it is positive).
void flag_residual_maxima(const float* r, int first, int last, uint64_t* words) {
  const int span = last - first;
  auto maximum = [&](int offset) -> uint64_t {
    const float* at = r + first + offset - 1;
    const bool rises = offset == 0 || at[0] > at[-1];
    const bool holds = offset == span || at[0] >= at[1];
    return rises & holds & (at[0] > 0.0f);
  };
  for (int w = 0, low = 0; low <= span; ++w, low += 64) {
    const int high = std::min(low + 63, span);
    uint64_t bits = 0;
    int offset = low;
#if defined(__SSE2__)
    // Four lags of the inside of the range side by side: the same
    // comparisons, a lane a lag.
    if (offset == 0) bits = maximum(offset++);
    const __m128 zero = _mm_setzero_ps();
    for (; offset + 3 <= std::min(high, span - 1); offset += 4) {
      const float* at = r + first + offset - 1;
      const __m128 raw = _mm_loadu_ps(at);
      const __m128 rises = _mm_cmpgt_ps(raw, _mm_loadu_ps(at - 1));
      const __m128 holds = _mm_cmpge_ps(raw, _mm_loadu_ps(at + 1));
      const __m128 maxima = _mm_and_ps(_mm_and_ps(rises, holds), _mm_cmpgt_ps(raw, zero));
      bits |= static_cast<uint64_t>(_mm_movemask_ps(maxima)) << (offset - low);
    }
#endif
    for (; offset <= high; ++offset) bits |= maximum(offset) << (offset - low);
    words[w] = bits;
  }
}

// The local maxima above 0 of the signal's correlation table over
// first .. last, which reads first - 1 .. last + 1: a lag higher than the
// one before it and at least as high as the one after. In the same pass the
// table's highest and lowest value over first - 1 .. last + 1, as
// std::max(high, t) and std::min(low, t) take them (a NaN enters neither)
// but in several running extremes: only the sign of a zero extreme can
// differ from one scan's in order.
void flag_table_peaks(const double* table, int first, int last, uint64_t* words, double& high,
                      double& low) {
  const int span = last - first;
  high = std::max(-std::numeric_limits<double>::infinity(), table[first - 1]);
  low = std::min(std::numeric_limits<double>::infinity(), table[first - 1]);
  high = std::max(high, table[last + 1]);
  low = std::min(low, table[last + 1]);
  auto peak = [&](int offset) -> uint64_t {
    const double* at = table + first + offset;
    high = std::max(high, at[0]);
    low = std::min(low, at[0]);
    return (at[0] > 0.0) & (at[0] > at[-1]) & (at[0] >= at[1]);
  };
#if defined(__SSE2__)
  // max_pd(t, high) is t > high ? t : high, std::max(high, t) lane by lane.
  __m128d highs = _mm_set1_pd(high);
  __m128d lows = _mm_set1_pd(low);
  const __m128d zero = _mm_setzero_pd();
#endif
  for (int w = 0, start = 0; start <= span; ++w, start += 64) {
    const int end = std::min(start + 63, span);
    uint64_t bits = 0;
    int offset = start;
#if defined(__SSE2__)
    // Two lags side by side.
    for (; offset + 1 <= end; offset += 2) {
      const double* at = table + first + offset;
      const __m128d value = _mm_loadu_pd(at);
      const __m128d rises = _mm_cmpgt_pd(value, _mm_loadu_pd(at - 1));
      const __m128d holds = _mm_cmpge_pd(value, _mm_loadu_pd(at + 1));
      const __m128d peaks = _mm_and_pd(_mm_and_pd(rises, holds), _mm_cmpgt_pd(value, zero));
      bits |= static_cast<uint64_t>(_mm_movemask_pd(peaks)) << (offset - start);
      highs = _mm_max_pd(value, highs);
      lows = _mm_min_pd(value, lows);
    }
#endif
    for (; offset <= end; ++offset) bits |= peak(offset) << (offset - start);
    words[w] = bits;
  }
#if defined(__SSE2__)
  double lanes[2];
  _mm_storeu_pd(lanes, highs);
  high = std::max(std::max(high, lanes[0]), lanes[1]);
  _mm_storeu_pd(lanes, lows);
  low = std::min(std::min(low, lanes[0]), lanes[1]);
#endif
}

}  // namespace

void collect_candidates(const FrameCorrelations& frame, std::span<const int16_t> samples,
                        PitchCandidates& candidates) {
  candidates.analysed = true;
  candidates.count = 0;
  candidates.rho_dip = 0.0f;
  candidates.k1 = frame.k1;
  candidates.level_db =
      frame_level_db(static_cast<double>(frame.frame_energy), frame.window_energy);

  const size_t n = std::min(samples.size(), static_cast<size_t>(std::max(frame.window_size, 0)));
  const int crossings = sign_changes(samples.data(), n);
  candidates.zero_crossing_rate =
      n > 1 ? static_cast<float>(crossings) / static_cast<float>(n - 1) : 0.0f;

  const int first = std::max(frame.lag_first, 1);
  const int last = frame.lag_last;
  const double vvv = static_cast<double>(frame.vvv);
  if (!(vvv > 0.0) || last - first < 2) return;
  // The signal's correlation over the window's own at every lag from 1 to
  // last + 1 (the candidates read first - 1 .. last + 1, the dip the lags
  // from 1), formed once, several divisions side by side; lag 0 is 1.
  // The range ends below the window length (the estimator fails a frame
  // otherwise), so lags up to last + 1 fit.
  double table[max_window_length + 1];
  table[0] = 1.0;
  correlation_over_window(frame.path, frame.rho.data() + frame.rho_offset, frame.ww.data(),
                          last + 1, table);
  // The peaks of the table (below) and its highest and lowest value over
  // first - 1 .. last + 1, which bound every refined value.
  uint64_t flags[flag_words];
  double table_high = 0.0;
  double table_low = 0.0;
  flag_table_peaks(table, first, last, flags, table_high, table_low);
  int best_lag = 0;
  double best_value = 0.0;
  for_each_flagged(flags, first, last, [&](int lag) {
    if (table[lag] > best_value) {
      best_value = table[lag];
      best_lag = lag;
    }
  });
  // refine's value is the vertex of a parabola whose offset is at most half a
  // lag: at most table_high + (after - before) / 8.
  // (A margin covers the rounding of both.)
  const double refined_high = table_high + 0.125 * (table_high - table_low) + 1e-9;
  const float* residual = frame.residual.data();  // lag L in slot L - 1
  auto height = [&](int lag) { return static_cast<double>(residual[lag - 1]) / vvv; };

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
  //
  // Every lag's test is formed first, without branches (a bit a lag, from
  // comparisons side by side), then the flagged lags are visited in
  // increasing order.
  flag_residual_maxima(residual, first, last, flags);
  for_each_flagged(flags, first, last, [&](int lag) {
    const double at = height(lag);
    // A maximum whose strength cannot pass the weakest of a full list
    // would not enter it, nor replace a held one of its peak (held ones
    // are at least as strong): its refinement is skipped.
    if (count == max_pitch_candidates &&
        0.5 * (std::min(at, 1.0) + refined_high) <= static_cast<double>(list[count - 1].strength)) {
      return;
    }
    // Ranked by the mean of the height (clipped at 1) and the signal
    // correlation at its refined peak: the residual correlation of a very
    // predictable frame can pass 1 at lags of no period, the signal's
    // cannot.
    const RefinedPeriod r = refine_at(table, lag, first, last);
    // A peak held at an end of the range while the signal's correlation
    // still rises beyond it is no period within the range: low-pass noise
    // correlates more at every shorter lag, and would otherwise give the
    // range's highest pitch on every frame.
    if (rises_beyond_range(table, r.peak, first, last)) return;
    const float strength = static_cast<float>(0.5 * (std::min(at, 1.0) + r.value));
    int same = -1;
    for (int i = 0; i < count; ++i) {
      if (list[i].peak == r.peak) same = i;
    }
    if (same >= 0 && list[same].strength >= strength) return;  // the peak is held, stronger
    if (same >= 0) {
      for (int i = same; i + 1 < count; ++i) list[i] = list[i + 1];
      --count;
    }
    insert_candidate(list, count,
                     {lag, r.peak, r.period, static_cast<float>(at), static_cast<float>(r.value),
                      strength},
                     false);
  });

  // The signal correlation's highest local maximum is always a candidate:
  // on a very predictable frame the residual correlation passes 1 at many
  // lags of no period and its maxima can all miss the period: the highest
  // (the first of equals) of the table's peaks, found above.
  bool held = false;
  for (int i = 0; i < count; ++i) held = held || list[i].peak == best_lag;
  if (best_lag > 0 && !held) {
    const RefinedPeriod r = refine_at(table, best_lag, first, last);
    const double h = height(best_lag);
    const float strength = static_cast<float>(0.5 * (std::clamp(h, 0.0, 1.0) + r.value));
    insert_candidate(list, count,
                     {best_lag, r.peak, r.period, static_cast<float>(h), static_cast<float>(r.value),
                      strength},
                     true);
  }
  candidates.count = count;
  if (count > 0) {
    // The lowest of 1 and the correlation at lags 1 .. the best peak, in four
    // running minima side by side. A NaN enters none, and a nonzero minimum
    // has one value whatever the order; only a zero's sign depends on which
    // zero comes first, so a zero minimum is found again in order.
    const int peak = list[0].peak;
    double low[4] = {1.0, 1.0, 1.0, 1.0};
    int lag = 1;
    for (; lag + 3 <= peak; lag += 4) {
      for (int k = 0; k < 4; ++k) low[k] = std::min(low[k], table[lag + k]);
    }
    for (; lag <= peak; ++lag) low[0] = std::min(low[0], table[lag]);
    double dip = std::min(std::min(low[0], low[1]), std::min(low[2], low[3]));
    if (dip == 0.0) {
      dip = 1.0;
      for (lag = 1; lag <= peak; ++lag) dip = std::min(dip, table[lag]);
    }
    candidates.rho_dip = static_cast<float>(dip);
  }
}

}  // namespace vocalyse
