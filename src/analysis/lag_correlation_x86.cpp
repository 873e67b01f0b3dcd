// Vector kernels of the lag correlations, compiled for each instruction set
// through function target attributes: the file is built with the project's
// ordinary flags, and LagCorrelator only calls a kernel that the processor
// runs.
//
// One lane of a vector register carries one lag. Each lane holds its running
// sum as a double whose value is a float: per term the product of two floats
// is formed in double (exact), added in double, and the sum rounded to float
// and widened again (cvtpd_ps, cvtps_pd). That is the plain loop's operation,
// term for term, so every lag keeps the plain loop's bits. The blocks keep
// several registers of lags in flight to hide the latency of that chain.
//
// Lanes whose lag has fewer terms than the block's first lag read the zeros
// after the frame: adding the product x * 0 (+0 or -0) leaves a float sum
// that started at +0 unchanged, bit for bit.
#include <algorithm>
#include <cstring>

#include "analysis/lag_correlation.h"
#include "analysis/vector_ops.h"

#if defined(__x86_64__) || defined(__i386__)
// g++ 12's 512-bit conversions start from an "undefined" register and warn
// about it when inlined; the value is never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace vocalyse::simd {

namespace {

// The zeros that the caller keeps after the frame.
constexpr int frame_zeros = 128;

// Runs a kernel over a lag range in blocks of equal size, as few as hold the
// range with at most max_blocks registers of `lanes` lags each (equal blocks
// keep every block wide enough to fill the pipelines); the last block may be
// shorter. block(v, first_lag, out) writes lanes * v sums to out.
template <int lanes, int max_blocks, typename Block>
void for_each_block(int first, int end, float* out, Block&& block) {
  const int total = end - first;
  if (total <= 0) return;
  const int blocks = (total + lanes * max_blocks - 1) / (lanes * max_blocks);
  const int registers = ((total + blocks - 1) / blocks + lanes - 1) / lanes;
  const int step = registers * lanes;
  alignas(64) float spill[lanes * max_blocks];
  for (int lag = first; lag < end; lag += step) {
    const int left = end - lag;
    if (left >= step) {
      block(registers, lag, out + (lag - first));
    } else {
      block((left + lanes - 1) / lanes, lag, spill);
      std::memcpy(out + (lag - first), spill, sizeof(float) * static_cast<size_t>(left));
    }
  }
}

// ---- SSE2: 2 lanes ----

template <int V>
void autocorrelation_block_sse2(const double* xd, int count, int lag, float* out) {
  __m128d sum[V];
  for (int v = 0; v < V; ++v) sum[v] = _mm_setzero_pd();
  const double* y = xd + lag;
  for (int i = 0; i < count; ++i) {
    const __m128d xi = _mm_set1_pd(xd[i]);
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m128d t = _mm_add_pd(sum[v], _mm_mul_pd(xi, _mm_loadu_pd(y + i + 2 * v)));
      sum[v] = _mm_cvtps_pd(_mm_cvtpd_ps(t));
    }
  }
  for (int v = 0; v < V; ++v) {
    __m128 f = _mm_cvtpd_ps(sum[v]);
    _mm_storel_epi64(reinterpret_cast<__m128i_u*>(out + 2 * v), _mm_castps_si128(f));
  }
}

template <int V>
void residual_block_sse2(const double* sd, int q, const double* rho, int lag, float* out) {
  __m128d forward[V];
  __m128d backward[V];
  for (int v = 0; v < V; ++v) forward[v] = backward[v] = _mm_setzero_pd();
  auto widen = [](const double* p) { return _mm_loadu_pd(p); };
  // The two sums are independent chains: their terms alternate, each sum
  // still in its own order (j = 0 .. q, m = 1 .. q).
  for (int j = 0; j <= q; ++j) {
    const __m128d s = _mm_set1_pd(sd[j]);
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m128d t = _mm_add_pd(forward[v], _mm_mul_pd(s, widen(rho + lag + 2 * v + j)));
      forward[v] = _mm_cvtps_pd(_mm_cvtpd_ps(t));
    }
    if (j == 0) continue;
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m128d t = _mm_add_pd(backward[v], _mm_mul_pd(s, widen(rho + lag + 2 * v - j)));
      backward[v] = _mm_cvtps_pd(_mm_cvtpd_ps(t));
    }
  }
  for (int v = 0; v < V; ++v) {
    __m128 f = _mm_cvtpd_ps(_mm_add_pd(forward[v], backward[v]));
    _mm_storel_epi64(reinterpret_cast<__m128i_u*>(out + 2 * v), _mm_castps_si128(f));
  }
}

// ---- AVX2: 4 lanes ----

template <int V>
__attribute__((target("avx2"))) void autocorrelation_block_avx2(const double* xd, int count,
                                                                int lag, float* out) {
  __m256d sum[V];
  for (int v = 0; v < V; ++v) sum[v] = _mm256_setzero_pd();
  const double* y = xd + lag;
  for (int i = 0; i < count; ++i) {
    const __m256d xi = _mm256_broadcast_sd(xd + i);
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m256d t = _mm256_add_pd(sum[v], _mm256_mul_pd(xi, _mm256_loadu_pd(y + i + 4 * v)));
      sum[v] = _mm256_cvtps_pd(_mm256_cvtpd_ps(t));
    }
  }
  for (int v = 0; v < V; ++v) _mm_storeu_ps(out + 4 * v, _mm256_cvtpd_ps(sum[v]));
}

template <int V>
__attribute__((target("avx2"))) void residual_block_avx2(const double* sd, int q,
                                                         const double* rho, int lag, float* out) {
  __m256d forward[V];
  __m256d backward[V];
  for (int v = 0; v < V; ++v) forward[v] = backward[v] = _mm256_setzero_pd();
  for (int j = 0; j <= q; ++j) {
    const __m256d s = _mm256_broadcast_sd(sd + j);
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m256d r = _mm256_loadu_pd(rho + lag + 4 * v + j);
      __m256d t = _mm256_add_pd(forward[v], _mm256_mul_pd(s, r));
      forward[v] = _mm256_cvtps_pd(_mm256_cvtpd_ps(t));
    }
    if (j == 0) continue;
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m256d r = _mm256_loadu_pd(rho + lag + 4 * v - j);
      __m256d t = _mm256_add_pd(backward[v], _mm256_mul_pd(s, r));
      backward[v] = _mm256_cvtps_pd(_mm256_cvtpd_ps(t));
    }
  }
  for (int v = 0; v < V; ++v) {
    _mm_storeu_ps(out + 4 * v, _mm256_cvtpd_ps(_mm256_add_pd(forward[v], backward[v])));
  }
}

// ---- AVX-512: 8 lanes ----

template <int V>
__attribute__((target("avx512f"))) void autocorrelation_block_avx512(const double* xd, int count,
                                                                     int lag, float* out) {
  __m512d sum[V];
  for (int v = 0; v < V; ++v) sum[v] = _mm512_setzero_pd();
  const double* y = xd + lag;
  for (int i = 0; i < count; ++i) {
    const __m512d xi = _mm512_set1_pd(xd[i]);
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m512d t = _mm512_add_pd(sum[v], _mm512_mul_pd(xi, _mm512_loadu_pd(y + i + 8 * v)));
      sum[v] = _mm512_cvtps_pd(_mm512_cvtpd_ps(t));
    }
  }
  for (int v = 0; v < V; ++v) _mm256_storeu_ps(out + 8 * v, _mm512_cvtpd_ps(sum[v]));
}

template <int V>
__attribute__((target("avx512f"))) void residual_block_avx512(const double* sd, int q,
                                                              const double* rho, int lag,
                                                              float* out) {
  __m512d forward[V];
  __m512d backward[V];
  for (int v = 0; v < V; ++v) forward[v] = backward[v] = _mm512_setzero_pd();
  for (int j = 0; j <= q; ++j) {
    const __m512d s = _mm512_set1_pd(sd[j]);
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m512d r = _mm512_loadu_pd(rho + lag + 8 * v + j);
      __m512d t = _mm512_add_pd(forward[v], _mm512_mul_pd(s, r));
      forward[v] = _mm512_cvtps_pd(_mm512_cvtpd_ps(t));
    }
    if (j == 0) continue;
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      __m512d r = _mm512_loadu_pd(rho + lag + 8 * v - j);
      __m512d t = _mm512_add_pd(backward[v], _mm512_mul_pd(s, r));
      backward[v] = _mm512_cvtps_pd(_mm512_cvtpd_ps(t));
    }
  }
  for (int v = 0; v < V; ++v) {
    _mm256_storeu_ps(out + 8 * v, _mm512_cvtpd_ps(_mm512_add_pd(forward[v], backward[v])));
  }
}

// The blocks of every register count up to Max, chosen at run time.
template <template <int> class Kernel, int Max>
struct BlockTable {
  template <typename... Args>
  static void run(int registers, Args... args) {
    dispatch<1>(registers, args...);
  }
  template <int V, typename... Args>
  static void dispatch(int registers, Args... args) {
    if constexpr (V < Max) {
      if (registers > V) return dispatch<V + 1>(registers, args...);
    }
    Kernel<V>::run(args...);
  }
};

template <int V>
struct AutocorrelationSse2 {
  static void run(const double* xd, int n, int lag, float* out) {
    autocorrelation_block_sse2<V>(xd, n - lag, lag, out);
  }
};
template <int V>
struct AutocorrelationAvx2 {
  __attribute__((target("avx2"))) static void run(const double* xd, int n, int lag, float* out) {
    autocorrelation_block_avx2<V>(xd, n - lag, lag, out);
  }
};
template <int V>
struct AutocorrelationAvx512 {
  __attribute__((target("avx512f"))) static void run(const double* xd, int n, int lag,
                                                     float* out) {
    autocorrelation_block_avx512<V>(xd, n - lag, lag, out);
  }
};
template <int V>
struct ResidualSse2 {
  static void run(const double* sd, int q, const double* rho, int lag, float* out) {
    residual_block_sse2<V>(sd, q, rho, lag, out);
  }
};
template <int V>
struct ResidualAvx2 {
  __attribute__((target("avx2"))) static void run(const double* sd, int q, const double* rho,
                                                  int lag, float* out) {
    residual_block_avx2<V>(sd, q, rho, lag, out);
  }
};
template <int V>
struct ResidualAvx512 {
  __attribute__((target("avx512f"))) static void run(const double* sd, int q, const double* rho,
                                                     int lag, float* out) {
    residual_block_avx512<V>(sd, q, rho, lag, out);
  }
};

// Lags of n or more have no terms: their sums are 0.
template <int lanes, int max_blocks, template <int> class Kernel>
void autocorrelate_with(const double* xd, int n, int lag_count, float* r) {
  // A block's last lane reads lanes * max_blocks - 1 values past the frame.
  static_assert(lanes * max_blocks <= frame_zeros);
  const int computed = std::min(lag_count, n);
  for_each_block<lanes, max_blocks>(0, computed, r, [&](int registers, int lag, float* out) {
    BlockTable<Kernel, max_blocks>::run(registers, xd, n, lag, out);
  });
  for (int j = std::max(computed, 0); j < lag_count; ++j) r[j] = 0.0f;
}

// rho_d: the signal correlation widened to double, lag `origin` at index 0.
template <int lanes, int max_blocks, template <int> class Kernel>
void residual_with(const float* s, int q, const double* rho_d, int origin, int first, int last,
                   float* out) {
  double sd[17];
  for (int j = 0; j <= q; ++j) sd[j] = static_cast<double>(s[j]);
  const double* at_lag0 = rho_d - origin;
  for_each_block<lanes, max_blocks>(first, last + 1, out, [&](int registers, int lag, float* o) {
    BlockTable<Kernel, max_blocks>::run(registers, static_cast<const double*>(sd), q, at_lag0, lag, o);
  });
}

}  // namespace

void autocorrelate_lags_sse2(const double* xd, int n, int lag_count, float* r) {
  autocorrelate_with<2, 8, AutocorrelationSse2>(xd, n, lag_count, r);
}
void autocorrelate_lags_avx2(const double* xd, int n, int lag_count, float* r) {
  autocorrelate_with<4, 10, AutocorrelationAvx2>(xd, n, lag_count, r);
}
void autocorrelate_lags_avx512(const double* xd, int n, int lag_count, float* r) {
  autocorrelate_with<8, 16, AutocorrelationAvx512>(xd, n, lag_count, r);
}
void residual_lags_sse2(const float* s, int q, const double* rho_d, int origin, int first,
                        int last, float* out) {
  residual_with<2, 6, ResidualSse2>(s, q, rho_d, origin, first, last, out);
}
void residual_lags_avx2(const float* s, int q, const double* rho_d, int origin, int first,
                        int last, float* out) {
  residual_with<4, 6, ResidualAvx2>(s, q, rho_d, origin, first, last, out);
}
void residual_lags_avx512(const float* s, int q, const double* rho_d, int origin, int first,
                          int last, float* out) {
  residual_with<8, 12, ResidualAvx512>(s, q, rho_d, origin, first, last, out);
}

}  // namespace vocalyse::simd

#else  // not x86: the plain loops stand in for the kernels (never chosen).

namespace vocalyse::simd {
namespace {
void plain_autocorrelation(const double* xd, int n, int lag_count, float* r) {
  float x[max_window_length];
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(xd[i]);
  for (int j = 0; j < lag_count; ++j) r[j] = j < n ? dot_product(x, x + j, n - j) : 0.0f;
}
void plain_residual(const float* s, int q, const double* rho_d, int origin, int first, int last,
                    float* out) {
  float rho[max_window_length + 256];
  const int count = last - first + 2 * q + 1;
  for (int i = 0; i < count; ++i) rho[i] = static_cast<float>(rho_d[first - q - origin + i]);
  const float* at_lag0 = rho - (first - q);
  for (int lag = first; lag <= last; ++lag) {
    out[lag - first] = static_cast<float>(
        static_cast<double>(dot_product(s, at_lag0 + lag, q + 1)) +
        static_cast<double>(dot_product_reversed(s + 1, at_lag0 + lag - q, q)));
  }
}
}  // namespace
void autocorrelate_lags_sse2(const double* xd, int n, int c, float* r) { plain_autocorrelation(xd, n, c, r); }
void autocorrelate_lags_avx2(const double* xd, int n, int c, float* r) { plain_autocorrelation(xd, n, c, r); }
void autocorrelate_lags_avx512(const double* xd, int n, int c, float* r) { plain_autocorrelation(xd, n, c, r); }
void residual_lags_sse2(const float* s, int q, const double* r, int g, int f, int l, float* o) { plain_residual(s, q, r, g, f, l, o); }
void residual_lags_avx2(const float* s, int q, const double* r, int g, int f, int l, float* o) { plain_residual(s, q, r, g, f, l, o); }
void residual_lags_avx512(const float* s, int q, const double* r, int g, int f, int l, float* o) { plain_residual(s, q, r, g, f, l, o); }
}  // namespace vocalyse::simd

#endif
