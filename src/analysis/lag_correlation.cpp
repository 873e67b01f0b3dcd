/*
 * Chooses between the plain loops and the vector kernels, and prepares the kernels' input. The
 * constructor settles on a path this processor runs, so the member functions switch on it without
 * asking again. On a vector path they first widen floats into the shared workspace widened_, which
 * the next call overwrites, so concurrent calls need separate objects. correlation_over_window
 * keeps no state and checks its path on each call.
 */
#include "analysis/lag_correlation.h"

#include <algorithm>

#include "analysis/vector_ops.h"

namespace vocalyse {

namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool cpu_has_avx512() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

bool cpu_has_sse2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

}  // namespace

bool correlation_path_supported(CorrelationPath path) {
  switch (path) {
    case CorrelationPath::plain:
    case CorrelationPath::fastest: return true;
    case CorrelationPath::sse2: return cpu_has_sse2();
    // FMA is not asked for here: the avx2 kernels test for it themselves and have a form without
    // it.
    case CorrelationPath::avx2: return cpu_has_avx2();
    case CorrelationPath::avx512: return cpu_has_avx512();
  }
  return false;
}

// Tested widest first, since a processor with AVX-512 passes the narrower tests too.
CorrelationPath fastest_correlation_path() {
  if (cpu_has_avx512()) return CorrelationPath::avx512;
  if (cpu_has_avx2()) return CorrelationPath::avx2;
  if (cpu_has_sse2()) return CorrelationPath::sse2;
  return CorrelationPath::plain;
}

const char* correlation_path_name(CorrelationPath path) {
  switch (path) {
    case CorrelationPath::plain: return "plain";
    case CorrelationPath::sse2: return "sse2";
    case CorrelationPath::avx2: return "avx2";
    case CorrelationPath::avx512: return "avx512";
    case CorrelationPath::fastest: return "fastest";
  }
  return "";
}

LagCorrelator::LagCorrelator(CorrelationPath path) : path_(path), widened_{} {
  // fastest counts as supported, so it needs its own test; afterwards path_ always names a
  // concrete path.
  if (path_ == CorrelationPath::fastest || !correlation_path_supported(path_)) {
    path_ = fastest_correlation_path();
  }
}

void LagCorrelator::autocorrelate_lags(const float* x, int n, int lag_count, float* r) {
  n = std::clamp(n, 0, max_window_length);
  if (lag_count <= 0) return;
  if (path_ == CorrelationPath::plain) {
    for (int j = 0; j < lag_count; ++j) r[j] = j < n ? dot_product(x, x + j, n - j) : 0.0f;
    return;
  }
  for (int i = 0; i < n; ++i) widened_[i] = static_cast<double>(x[i]);
  // The workspace still holds an earlier call's values, so the zeros are written afresh. At n =
  // 1323 they end exactly at the array's end, 1323 + 256 = 1579.
  std::fill(widened_ + n, widened_ + n + simd::frame_zeros, 0.0);
  switch (path_) {
    case CorrelationPath::sse2: simd::autocorrelate_lags_sse2(widened_, n, lag_count, r); break;
    case CorrelationPath::avx2: simd::autocorrelate_lags_avx2(widened_, n, lag_count, r); break;
    case CorrelationPath::avx512: simd::autocorrelate_lags_avx512(widened_, n, lag_count, r); break;
    default: break;
  }
}

void LagCorrelator::residual_lags(const float* s, int q, const float* rho, int first, int last,
                                  float* out) {
  if (last < first) return;
  if (path_ != CorrelationPath::plain) {
    // Each value of rho is read by many lanes: widen the lags read once.
    const int origin = first - q;
    // With first = 5, last = 20 and q = 2, lags 3 to 22 are 20 values, and the overread makes 84.
    // The cap keeps the copy inside widened_.
    const int count = std::min(last - first + 2 * q + 1 + residual_overread,
                               static_cast<int>(sizeof widened_ / sizeof widened_[0]));
    for (int i = 0; i < count; ++i) widened_[i] = static_cast<double>(rho[origin + i]);
    switch (path_) {
      case CorrelationPath::sse2: simd::residual_lags_sse2(s, q, widened_, origin, first, last, out); return;
      case CorrelationPath::avx2: simd::residual_lags_avx2(s, q, widened_, origin, first, last, out); return;
      case CorrelationPath::avx512: simd::residual_lags_avx512(s, q, widened_, origin, first, last, out); return;
      default: break;
    }
  }
  // For q = 2 and lag 10, forward pairs s[0..2] with rho[10..12] and backward pairs s[1], s[2]
  // with rho[9], rho[8], so s[0] counts once.
  for (int lag = first; lag <= last; ++lag) {
    float forward = dot_product(s, rho + lag, q + 1);
    float backward = dot_product_reversed(s + 1, rho + lag - q, q);
    out[lag - first] =
        static_cast<float>(static_cast<double>(forward) + static_cast<double>(backward));
  }
}

void correlation_over_window(CorrelationPath path, const float* rho, const float* ww, int last,
                             double* out) {
  // Resolved first because the switch has no case for fastest.
  if (path == CorrelationPath::fastest) path = fastest_correlation_path();
  int lag = 1;  // the lags from here are the plain loop's
  if (correlation_path_supported(path)) {
    switch (path) {
      case CorrelationPath::avx2: lag = simd::correlation_over_window_avx2(rho, ww, last, out); break;
      case CorrelationPath::avx512: lag = simd::correlation_over_window_avx512(rho, ww, last, out); break;
      default: break;
    }
  }
  // With last = 10 the avx2 kernel does lags 1 to 8 and returns 9, leaving 9 and 10 here; out[0]
  // is never written.
  for (; lag <= last; ++lag) {
    const double w = static_cast<double>(ww[lag - 1]);
    out[lag] = static_cast<double>(rho[lag]) / (w * w);
  }
}

}  // namespace vocalyse
