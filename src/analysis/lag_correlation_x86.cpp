// Vector kernels of the lag correlations, compiled for each instruction set
// through function target attributes: the file is built with the project's
// ordinary flags, and LagCorrelator only calls a kernel that the processor
// runs.
//
// One lane of a vector register carries one lag. Each lane holds its running
// sum as a double whose value is a float: per term the product of two floats
// is formed in double (exact: 24 + 24 significant bits fit in 53), added in
// double, and the sum rounded to float and widened again. That is the plain
// loop's operation, term for term, so every lag keeps the plain loop's bits.
// The blocks keep several registers of lags in flight to hide the latency of
// that chain.
//
// Lanes whose lag has fewer terms than the block's first lag read the zeros
// after the frame: adding the product x * 0 (+0 or -0) leaves a float sum
// that started at +0 unchanged, bit for bit.
//
// Two ways of rounding a sum to float
//
// The conversions (cvtpd_ps, then cvtps_pd) round any double as a float
// store does, but they are most of a kernel's work. Where the processor has
// FMA (AVX2 with FMA, and every AVX-512 processor) the kernels instead form
// t = fma(x, y, sum): the exact x * y plus sum, rounded once to double,
// which is the plain loop's sum + x * y since x * y is exact in double.
// They round t to float in double arithmetic (widened_float_avx2,
// widened_float_avx512), with e the binary exponent of t:
//
//   c = 1.5 * 2^(e + 29),   r = (t + c) - c.
//
// 2^e is t with its sign and fraction bits cleared (an AND). Either c comes
// from adding 29 to its exponent field and setting its leading fraction bit
// (an integer ADD), then t + c and the subtraction; or 2^e is multiplied by
// 1.5 * 2^29 inside two fma, where the product is exact: fma(2^e, 1.5 *
// 2^29, t) is t + c rounded once, fnmadd(2^e, 1.5 * 2^29, that) the exact
// subtraction. The AVX2 kernels take the second; the AVX-512 kernels
// alternate both, register by register (widened_float_avx512).
//
// For 2^e <= |t| < 2^(e+1), t + c lies in [2^(e+29), 2^(e+30)), where
// doubles are 2^(e+29-52) = 2^(e-23) apart: the addition rounds t to a
// multiple of 2^(e-23), the spacing of floats of exponent e, to nearest
// with ties to even (c is an even multiple of that spacing, so the parity
// of the sum's last bit is the parity of the rounded t; negative t round as
// their magnitude does). The subtraction is exact (Sterbenz: t + c is
// within a factor 2 of c). A t just under 2^(e+1) that rounds up gives
// 2^(e+1), as the float rounding does. So r == double(float(t)) bit for bit
// for every t with 2^-126 <= |t| < 2^128 - 2^103, where float(t) is a
// normal float, and for t = +0 (2^e is then +0 or, in the integer form,
// c = 1.5 * 2^-994; either way r = +0). Elsewhere the trick is wrong:
// below 2^-126 float(t) is subnormal or zero and keeps fewer bits; from
// 2^128 - 2^103 on it is infinite; infinities and NaNs have no binade; and
// t = -0 gives +0, since (t + c) - c is then c - c, where float(-0) is -0.
//
// Which sums occur. Let the nonzero values of the one factor of the
// products have binary exponents in [lo_a, hi_a], of the other in
// [lo_b, hi_b]. A float of exponent e is a multiple of 2^(e-23) (normal or
// subnormal), so every product is a multiple of Q = 2^(lo_a + lo_b - 46).
// Rounding a multiple of Q, to double or to float, gives a multiple of Q
// (where the format's spacing is at most Q the value is representable;
// where it is larger the result is a multiple of that spacing), and, for a
// Q the format represents, a nonzero one stays at least Q in magnitude
// (rounding is monotone). By induction over the terms every t and every
// rounded sum is 0 or at least Q in magnitude, and Q >= 2^-126 when
// lo_a + lo_b >= -80.
// From above: each rounding grows a magnitude by at most a factor 1 + 2^-24
// (float) or 1 + 2^-53 (double), so after k <= 2^m terms
// |t| < 2^m * 2^(hi_a + hi_b + 2) * (1 + 2^-23)^k, which stays below 2^127
// when hi_a + hi_b + m + 2 <= 126 and k <= 1323 ((1 + 2^-23)^1323 < 1.001):
// no float overflow, and none in t + c. A sum is never -0: it starts at +0,
// and a round-to-nearest addition or fma gives -0 only when the sum it adds
// to is -0 already (x * y = -0 plus +0 is +0, and an exact cancellation is
// +0). So every t lies where r is exact, and each lane follows the plain
// loop's sums bit for bit.
//
// In the tool, a frame is 16-bit samples times Hamming weights in
// [0.08, 1], as floats: its nonzero |x| lie in [0.08, 32768], exponents -4
// to 15, so every nonzero sum of its autocorrelation lies between 2^-54 and
// 1323 * 32768^2 * 1.001 < 2^41, deep inside (2^-126 .. 2^127). The window
// itself, the smoothing kernel (1, 0.75, 0.25), the inverse filter and its
// correlation, and the normalised signal correlation (|rho| <= 1; even an
// unnormalised one, below 2^41, would fit) normally lie inside too: a
// 10-minute run of the example speech took the conversions in none of its
// 239 221 calls. The kernels do not rely on it: before each call they scan
// the exponents of both factors (one pass over the inputs, where the sums
// take the lag count times that; sums_round_in_double) and run the
// conversions when the bounds above fail: infinite or NaN values, a full
// 1323-value frame from 2^57 up or with values below 2^-40, a correlation
// with values very close to zero (lowest exponents summing below -80),
// subnormal inputs. The residual's last step, forward + backward rounded
// once, stays a conversion in every kernel.
//
// SSE2 has no FMA: there the separate multiply and add plus the four
// operations of the rounding cost more than the conversions (measured), so
// the SSE2 kernels keep the conversions.
#include <algorithm>
#include <cstring>
#include <utility>

#include "analysis/lag_correlation.h"
#include "analysis/vector_ops.h"

namespace vocalyse::simd {

namespace {

// The exponent fields of a range of widened floats, scanned in the high
// 32-bit word of each double (its sign bit cleared, the fraction bits too):
// the lowest word over the nonzero values, less one (a zero's word 0 wraps
// to the top), and the highest. A widened float is never a subnormal
// double, so a word of 0 is a zero.
struct ExponentWords {
  uint32_t lowest_less_one = 0xFFFFFFFFu;
  uint32_t highest = 0;
  void add(uint32_t word) {
    lowest_less_one = std::min(lowest_less_one, word - 1u);
    highest = std::max(highest, word);
  }
  void add_each(const double* v, int n) {
    for (int i = 0; i < n; ++i) {
      uint64_t bits;
      std::memcpy(&bits, v + i, sizeof bits);
      add(static_cast<uint32_t>(bits >> 32) & exponent_word);
    }
  }
  static constexpr uint32_t exponent_word = 0x7FF00000u;
};

// The judgement of the header comment from the exponents of both factors.
bool judge(ExponentWords a, ExponentWords b, int terms) {
  const bool any_a = a.lowest_less_one != 0xFFFFFFFFu;
  const bool any_b = b.lowest_less_one != 0xFFFFFFFFu;
  if (!any_a || !any_b) return true;  // every product and sum is +0
  constexpr int bias = 1023;
  auto exponent = [](uint32_t word) { return static_cast<int>(word >> 20) - bias; };
  int m = 0;  // terms <= 2^m
  while ((1 << m) < terms) ++m;
  const int lowest = exponent(a.lowest_less_one + 1u) + exponent(b.lowest_less_one + 1u);
  const int highest = exponent(a.highest) + exponent(b.highest);
  return terms <= max_window_length && lowest >= -80 && highest + m + 2 <= 126;
}

}  // namespace

}  // namespace vocalyse::simd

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


// The exponent field of a double; what c = 1.5 * 2^(e + 29) adds to the
// bits of 2^e (29 in the exponent field and the leading fraction bit); and
// the factor from 2^e to c.
constexpr long long exponent_bits = 0x7FF0000000000000LL;
constexpr long long magic_offset = (29LL << 52) | (1LL << 51);
constexpr double magic_scale = 1.5 * 536870912.0;  // 1.5 * 2^29

bool processor_has_fma() {
  static const bool fma = __builtin_cpu_supports("fma");
  return fma;
}

// ExponentWords::add_each, 8 or 4 doubles at a time: the low words of the
// masked doubles are 0, which count as zeros.
__attribute__((target("avx512f"))) ExponentWords exponent_words_avx512(const double* v, int n) {
  const __m512i mask = _mm512_set1_epi64(exponent_bits);
  const __m512i one = _mm512_set1_epi32(1);
  __m512i lowest = _mm512_set1_epi32(-1), highest = _mm512_setzero_si512();
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i words = _mm512_and_si512(_mm512_loadu_si512(v + i), mask);
    lowest = _mm512_min_epu32(lowest, _mm512_sub_epi32(words, one));
    highest = _mm512_max_epu32(highest, words);
  }
  ExponentWords out;
  out.lowest_less_one = static_cast<uint32_t>(_mm512_reduce_min_epu32(lowest));
  out.highest = static_cast<uint32_t>(_mm512_reduce_max_epu32(highest));
  out.add_each(v + i, n - i);
  return out;
}

__attribute__((target("avx2"))) ExponentWords exponent_words_avx2(const double* v, int n) {
  const __m256i mask = _mm256_set1_epi64x(exponent_bits);
  const __m256i one = _mm256_set1_epi32(1);
  __m256i lowest = _mm256_set1_epi32(-1), highest = _mm256_setzero_si256();
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i words =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(v + i)), mask);
    lowest = _mm256_min_epu32(lowest, _mm256_sub_epi32(words, one));
    highest = _mm256_max_epu32(highest, words);
  }
  alignas(32) uint32_t low[8], high[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(low), lowest);
  _mm256_store_si256(reinterpret_cast<__m256i*>(high), highest);
  ExponentWords out;
  for (int k = 0; k < 8; ++k) {
    out.lowest_less_one = std::min(out.lowest_less_one, low[k]);
    out.highest = std::max(out.highest, high[k]);
  }
  out.add_each(v + i, n - i);
  return out;
}

ExponentWords exponent_words_scalar(const double* v, int n) {
  ExponentWords out;
  out.add_each(v, n);
  return out;
}

using ExponentScan = ExponentWords (*)(const double*, int);

// Runs a kernel over a lag range in as few blocks as hold the range with at
// most max_blocks registers of `lanes` lags each, the registers shared out
// evenly (the blocks differ by one register at most): a block of few
// registers waits on its sums' chain of latencies instead of filling the
// pipelines, so no block is left with the remainder. The last block's last
// register may reach past the range. block(v, first_lag, out) writes
// lanes * v sums to out.
template <int lanes, int max_blocks, typename Block>
void for_each_block(int first, int end, float* out, Block&& block) {
  const int total = end - first;
  if (total <= 0) return;
  const int registers = (total + lanes - 1) / lanes;
  const int blocks = (registers + max_blocks - 1) / max_blocks;
  const int fewer = registers / blocks;       // registers of the later blocks
  const int with_more = registers % blocks;   // the first blocks have one more
  alignas(64) float spill[lanes * max_blocks];
  int lag = first;
  for (int b = 0; b < blocks; ++b) {
    const int v = fewer + (b < with_more ? 1 : 0);
    const int left = end - lag;
    if (left >= v * lanes) {
      block(v, lag, out + (lag - first));
    } else {
      block(v, lag, spill);
      std::memcpy(out + (lag - first), spill, sizeof(float) * static_cast<size_t>(left));
    }
    lag += v * lanes;
  }
}

// Every block keeps its running sums in a pack of function parameters, one
// named value a register, and never in an array: g++ 12 keeps an array of
// vectors in registers too but also stores every element to the stack on
// every term (bench/check_kernel_registers.py looks at the loops). A block
// function takes the lanes' indices as a pack v (0 .. V - 1) and hands
// itself V zeros as the sums, which each term replaces in place; the fold
// over v follows the lanes in order, each sum still taking its terms in
// increasing index order.
//
// A register's lanes have no terms beyond those of its first lane: the
// autocorrelation's blocks take every register through the terms of the
// block's last register, then drop one register each `lanes` terms (the
// stairs), register v stopping after count - lanes * v terms. The terms so
// left out are products with the zeros after the frame, which leave a sum
// unchanged: only the work of the products read past the frame goes.
//
// The residual's blocks carry 2V sums, k = 0 .. V - 1 the forward sums and
// k = V .. 2V - 1 the backward ones; their terms alternate (the forward
// terms of a coefficient, then the backward ones), each sum in its own
// order (j = 0 .. q forward, j = 1 .. q backward). Lane group k reads lags
// lag + lanes * (k mod V) on, forward from j, backward from -j.
template <size_t V, size_t k>
constexpr int residual_offset(int lanes, int j) {
  return k < V ? lanes * static_cast<int>(k) + j : lanes * static_cast<int>(k - V) - j;
}

// ---- SSE2: 2 lanes ----

template <size_t... v, typename... Sum>
void autocorrelation_sums_sse2(const double* xd, int count, const double* y, float* out,
                               std::index_sequence<v...>, Sum... sum) {
  for (int i = 0; i < count; ++i) {
    const __m128d xi = _mm_set1_pd(xd[i]);
    ((sum = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(sum, _mm_mul_pd(xi, _mm_loadu_pd(y + i + 2 * v)))))),
     ...);
  }
  (_mm_storel_epi64(reinterpret_cast<__m128i_u*>(out + 2 * v), _mm_castps_si128(_mm_cvtpd_ps(sum))),
   ...);
}

template <size_t... v>
void autocorrelation_block_sse2(const double* xd, int count, int lag, float* out,
                                std::index_sequence<v...> lanes) {
  autocorrelation_sums_sse2(xd, count, xd + lag, out, lanes,
                            (static_cast<void>(v), _mm_setzero_pd())...);
}

template <size_t V, size_t... k, typename... Sum>
void residual_sums_sse2(const double* sd, int q, const double* rho, float* out,
                        std::index_sequence<k...>, Sum... sum) {
  auto term = [](__m128d sum, __m128d s, const double* r) {
    return _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(sum, _mm_mul_pd(s, _mm_loadu_pd(r)))));
  };
  const __m128d s0 = _mm_set1_pd(sd[0]);
  ((sum = k < V ? term(sum, s0, rho + residual_offset<V, k>(2, 0)) : sum), ...);
  for (int j = 1; j <= q; ++j) {
    const __m128d s = _mm_set1_pd(sd[j]);
    ((sum = term(sum, s, rho + residual_offset<V, k>(2, j))), ...);
  }
  const __m128d sums[] = {sum...};
  for (size_t v = 0; v < V; ++v) {
    const __m128 f = _mm_cvtpd_ps(_mm_add_pd(sums[v], sums[V + v]));
    _mm_storel_epi64(reinterpret_cast<__m128i_u*>(out + 2 * v), _mm_castps_si128(f));
  }
}

template <size_t V, size_t... k>
void residual_block_sse2(const double* sd, int q, const double* rho, float* out,
                         std::index_sequence<k...> lanes) {
  residual_sums_sse2<V>(sd, q, rho, out, lanes, (static_cast<void>(k), _mm_setzero_pd())...);
}

// ---- AVX2: 4 lanes ----

// double(float(t)) in double arithmetic, for the t of the header comment:
// 2^e is t's exponent bits, and c = 2^e * 1.5 * 2^29 is formed exactly
// inside each fma.
__attribute__((target("avx2,fma"))) inline __m256d widened_float_avx2(__m256d t) {
  const __m256d binade = _mm256_and_pd(t, _mm256_castsi256_pd(_mm256_set1_epi64x(exponent_bits)));
  const __m256d scale = _mm256_set1_pd(magic_scale);
  return _mm256_fnmadd_pd(binade, scale, _mm256_fmadd_pd(binade, scale, t));
}

// One term of a sum on AVX2: the separate multiply and add, rounded by the
// conversions (any AVX2 processor); with FMA, the fma rounded by
// widened_float_avx2.
__attribute__((target("avx2"))) inline __m256d conversion_term_avx2(__m256d sum, __m256d x,
                                                                    __m256d y) {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(sum, _mm256_mul_pd(x, y))));
}
__attribute__((target("avx2,fma"))) inline __m256d fma_term_avx2(__m256d sum, __m256d x,
                                                                 __m256d y) {
  return widened_float_avx2(_mm256_fmadd_pd(x, y, sum));
}

// The blocks of both terms, each compiled for its own target (a kernel
// without FMA must not be built for it).
#define VOCALYSE_AVX2_BLOCKS(name, target_set, term)                                          \
  template <size_t live, size_t... v, typename... Sum>                                       \
  __attribute__((target(target_set), always_inline)) inline void autocorrelation_stair_##name( \
      const double* xd, const double* y, int from, std::index_sequence<v...>, Sum&... sum) { \
    _Pragma("GCC unroll 1")                                                                  \
    for (int i = from; i < from + 4; ++i) {                                                  \
      const __m256d xi = _mm256_broadcast_sd(xd + i);                                        \
      ((v < live ? static_cast<void>(sum = term(sum, xi, _mm256_loadu_pd(y + i + 4 * v)))    \
                 : static_cast<void>(0)),                                                    \
       ...);                                                                                 \
    }                                                                                        \
  }                                                                                          \
  template <size_t... k, size_t... v, typename... Sum>                                       \
  __attribute__((target(target_set), always_inline)) inline void autocorrelation_stairs_##name( \
      const double* xd, const double* y, int from, std::index_sequence<k...>,                \
      std::index_sequence<v...> lanes, Sum&... sum) {                                        \
    (autocorrelation_stair_##name<sizeof...(v) - 1 - k>(xd, y, from + 4 * static_cast<int>(k), \
                                                        lanes, sum...),                      \
     ...);                                                                                   \
  }                                                                                          \
  template <size_t... v, typename... Sum>                                                    \
  __attribute__((target(target_set))) inline void autocorrelation_sums_##name(              \
      const double* xd, int count, const double* y, float* out,                              \
      std::index_sequence<v...> lanes, Sum... sum) {                                         \
    constexpr int V = static_cast<int>(sizeof...(v));                                        \
    const int all = count - 4 * (V - 1);                                                     \
    for (int i = 0; i < (all < 0 ? count : all); ++i) {                                      \
      const __m256d xi = _mm256_broadcast_sd(xd + i);                                        \
      ((sum = term(sum, xi, _mm256_loadu_pd(y + i + 4 * v))), ...);                          \
    }                                                                                        \
    if constexpr (V > 1) {                                                                   \
      if (all >= 0) autocorrelation_stairs_##name(xd, y, all, std::make_index_sequence<V - 1>{}, lanes,    \
                                                    sum...);                                 \
    }                                                                                        \
    (_mm_storeu_ps(out + 4 * v, _mm256_cvtpd_ps(sum)), ...);                                 \
  }                                                                                          \
  template <size_t... v>                                                                     \
  __attribute__((target(target_set))) void autocorrelation_block_##name(                    \
      const double* xd, int count, int lag, float* out, std::index_sequence<v...> lanes) {   \
    autocorrelation_sums_##name(xd, count, xd + lag, out, lanes,                             \
                                (static_cast<void>(v), _mm256_setzero_pd())...);             \
  }                                                                                          \
  template <size_t V, size_t... k, typename... Sum>                                          \
  __attribute__((target(target_set))) inline void residual_sums_##name(                     \
      const double* sd, int q, const double* rho, float* out, std::index_sequence<k...>,     \
      Sum... sum) {                                                                          \
    const __m256d s0 = _mm256_broadcast_sd(sd);                                              \
    ((sum = k < V ? term(sum, s0, _mm256_loadu_pd(rho + residual_offset<V, k>(4, 0))) : sum), \
     ...);                                                                                   \
    for (int j = 1; j <= q; ++j) {                                                           \
      const __m256d s = _mm256_broadcast_sd(sd + j);                                         \
      ((sum = term(sum, s, _mm256_loadu_pd(rho + residual_offset<V, k>(4, j)))), ...);       \
    }                                                                                        \
    const __m256d sums[] = {sum...};                                                         \
    for (size_t v = 0; v < V; ++v) {                                                         \
      _mm_storeu_ps(out + 4 * v, _mm256_cvtpd_ps(_mm256_add_pd(sums[v], sums[V + v])));      \
    }                                                                                        \
  }                                                                                          \
  template <size_t V, size_t... k>                                                           \
  __attribute__((target(target_set))) void residual_block_##name(                           \
      const double* sd, int q, const double* rho, float* out, std::index_sequence<k...> lanes) { \
    residual_sums_##name<V>(sd, q, rho, out, lanes,                                          \
                            (static_cast<void>(k), _mm256_setzero_pd())...);                 \
  }

VOCALYSE_AVX2_BLOCKS(avx2, "avx2", conversion_term_avx2)
VOCALYSE_AVX2_BLOCKS(fma, "avx2,fma", fma_term_avx2)
#undef VOCALYSE_AVX2_BLOCKS

// ---- AVX-512: 8 lanes ----

// double(float(t)) in double arithmetic, for the t of the header comment,
// in either form: product, c = 2^e * 1.5 * 2^29 inside two fma (as on
// AVX2); otherwise c from t's exponent bits by an integer ADD. The first
// takes three operations of the FMA pipes, the second one addition and one
// subtraction and two integer operations: the kernels alternate them
// register by register, so that both kinds of pipe are busy (on the build
// machine 9 % faster than either alone).
template <bool product>
__attribute__((target("avx512f"))) inline __m512d widened_float_avx512(__m512d t) {
  const __m512i exponent =
      _mm512_and_si512(_mm512_castpd_si512(t), _mm512_set1_epi64(exponent_bits));
  if constexpr (product) {
    const __m512d binade = _mm512_castsi512_pd(exponent);
    const __m512d scale = _mm512_set1_pd(magic_scale);
    return _mm512_fnmadd_pd(binade, scale, _mm512_fmadd_pd(binade, scale, t));
  } else {
    const __m512d c =
        _mm512_castsi512_pd(_mm512_add_epi64(exponent, _mm512_set1_epi64(magic_offset)));
    return _mm512_sub_pd(_mm512_add_pd(t, c), c);
  }
}

// One term of a sum of register v: in_double, the fma rounded by
// widened_float_avx512 (the form by v); otherwise the separate multiply and
// add, rounded by the conversions.
template <bool in_double, size_t v>
__attribute__((target("avx512f"))) inline __m512d term_avx512(__m512d sum, __m512d x, __m512d y) {
  if constexpr (in_double) {
    return widened_float_avx512<v % 2 == 0>(_mm512_fmadd_pd(x, y, sum));
  } else {
    return _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_add_pd(sum, _mm512_mul_pd(x, y))));
  }
}

template <bool in_double, size_t live, size_t... v, typename... Sum>
__attribute__((target("avx512f"), always_inline)) inline void autocorrelation_stair_avx512(
    const double* xd, const double* y, int from, std::index_sequence<v...>, Sum&... sum) {
  // Unrolled, the stairs' loads would be hoisted ahead of their terms and
  // spill the sums.
#pragma GCC unroll 1
  for (int i = from; i < from + 8; ++i) {
    const __m512d xi = _mm512_set1_pd(xd[i]);
    ((v < live ? static_cast<void>(sum = term_avx512<in_double, v>(sum, xi, _mm512_loadu_pd(y + i + 8 * v)))
               : static_cast<void>(0)),
     ...);
  }
}

template <bool in_double, size_t... k, size_t... v, typename... Sum>
__attribute__((target("avx512f"), always_inline)) inline void autocorrelation_stairs_avx512(
    const double* xd, const double* y, int from, std::index_sequence<k...>,
    std::index_sequence<v...> lanes, Sum&... sum) {
  (autocorrelation_stair_avx512<in_double, sizeof...(v) - 1 - k>(xd, y, from + 8 * static_cast<int>(k),
                                                                 lanes, sum...),
   ...);
}

template <bool in_double, size_t... v, typename... Sum>
__attribute__((target("avx512f"))) inline void autocorrelation_sums_avx512(
    const double* xd, int count, const double* y, float* out, std::index_sequence<v...> lanes,
    Sum... sum) {
  constexpr int V = static_cast<int>(sizeof...(v));
  const int all = count - 8 * (V - 1);
  for (int i = 0; i < (all < 0 ? count : all); ++i) {
    const __m512d xi = _mm512_set1_pd(xd[i]);
    ((sum = term_avx512<in_double, v>(sum, xi, _mm512_loadu_pd(y + i + 8 * v))), ...);
  }
  if constexpr (V > 1) {
    if (all >= 0) {
      autocorrelation_stairs_avx512<in_double>(xd, y, all, std::make_index_sequence<V - 1>{},
                                               lanes, sum...);
    }
  }
  (_mm256_storeu_ps(out + 8 * v, _mm512_cvtpd_ps(sum)), ...);
}

template <size_t V, bool in_double, size_t... k, typename... Sum>
__attribute__((target("avx512f"))) inline void residual_sums_avx512(
    const double* sd, int q, const double* rho, float* out, std::index_sequence<k...>,
    Sum... sum) {
  const __m512d s0 = _mm512_set1_pd(sd[0]);
  ((sum = k < V ? term_avx512<in_double, k>(sum, s0, _mm512_loadu_pd(rho + residual_offset<V, k>(8, 0)))
                : sum),
   ...);
  for (int j = 1; j <= q; ++j) {
    const __m512d s = _mm512_set1_pd(sd[j]);
    ((sum = term_avx512<in_double, k>(sum, s, _mm512_loadu_pd(rho + residual_offset<V, k>(8, j)))),
     ...);
  }
  const __m512d sums[] = {sum...};
  for (size_t v = 0; v < V; ++v) {
    _mm256_storeu_ps(out + 8 * v, _mm512_cvtpd_ps(_mm512_add_pd(sums[v], sums[V + v])));
  }
}

template <bool in_double, size_t... v>
__attribute__((target("avx512f"))) void autocorrelation_block_avx512(
    const double* xd, int count, int lag, float* out, std::index_sequence<v...> lanes) {
  autocorrelation_sums_avx512<in_double>(xd, count, xd + lag, out, lanes,
                                         (static_cast<void>(v), _mm512_setzero_pd())...);
}

template <size_t V, bool in_double, size_t... k>
__attribute__((target("avx512f"))) void residual_block_avx512(const double* sd, int q,
                                                              const double* rho, float* out,
                                                              std::index_sequence<k...> lanes) {
  residual_sums_avx512<V, in_double>(sd, q, rho, out, lanes,
                                     (static_cast<void>(k), _mm512_setzero_pd())...);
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
    autocorrelation_block_sse2(xd, n - lag, lag, out, std::make_index_sequence<V>{});
  }
};
template <int V>
struct AutocorrelationAvx2 {
  __attribute__((target("avx2"))) static void run(const double* xd, int n, int lag, float* out) {
    autocorrelation_block_avx2(xd, n - lag, lag, out, std::make_index_sequence<V>{});
  }
};
template <int V>
struct AutocorrelationFma {
  __attribute__((target("avx2,fma"))) static void run(const double* xd, int n, int lag,
                                                      float* out) {
    autocorrelation_block_fma(xd, n - lag, lag, out, std::make_index_sequence<V>{});
  }
};
template <bool in_double>
struct AutocorrelationAvx512 {
  template <int V>
  struct Kernel {
    __attribute__((target("avx512f"))) static void run(const double* xd, int n, int lag,
                                                       float* out) {
      autocorrelation_block_avx512<in_double>(xd, n - lag, lag, out,
                                                std::make_index_sequence<V>{});
    }
  };
};
template <int V>
struct ResidualSse2 {
  static void run(const double* sd, int q, const double* rho, int lag, float* out) {
    residual_block_sse2<V>(sd, q, rho + lag, out, std::make_index_sequence<2 * V>{});
  }
};
template <int V>
struct ResidualAvx2 {
  __attribute__((target("avx2"))) static void run(const double* sd, int q, const double* rho,
                                                  int lag, float* out) {
    residual_block_avx2<V>(sd, q, rho + lag, out, std::make_index_sequence<2 * V>{});
  }
};
template <int V>
struct ResidualFma {
  __attribute__((target("avx2,fma"))) static void run(const double* sd, int q,
                                                      const double* rho, int lag, float* out) {
    residual_block_fma<V>(sd, q, rho + lag, out, std::make_index_sequence<2 * V>{});
  }
};
template <bool in_double>
struct ResidualAvx512 {
  template <int V>
  struct Kernel {
    __attribute__((target("avx512f"))) static void run(const double* sd, int q,
                                                       const double* rho, int lag, float* out) {
      residual_block_avx512<V, in_double>(sd, q, rho + lag, out,
                                          std::make_index_sequence<2 * V>{});
    }
  };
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

// The sums of the frame's products, up to n terms, are those of the header
// comment's bounds.
template <ExponentScan scan>
bool autocorrelation_rounds_in_double(const double* xd, int n) {
  const ExponentWords x = scan(xd, n);
  return judge(x, x, n);
}

// rho_d: the signal correlation widened to double, lag `origin` at index 0.
template <int lanes, int max_blocks, template <int> class Kernel>
void residual_with(const double* sd, int q, const double* rho_d, int origin, int first, int last,
                   float* out) {
  const double* at_lag0 = rho_d - origin;
  for_each_block<lanes, max_blocks>(first, last + 1, out, [&](int registers, int lag, float* o) {
    BlockTable<Kernel, max_blocks>::run(registers, sd, q, at_lag0, lag, o);
  });
}

// The lags of rho that the stored lanes read, lag first - q .. last + q, and
// the q + 1 coefficients: the sums of q + 1 terms stay within the bounds.
template <ExponentScan scan>
bool residual_rounds_in_double(const double* sd, int q, const double* rho_d, int origin,
                               int first, int last) {
  return judge(scan(sd, q + 1), scan(rho_d + (first - q - origin), last - first + 2 * q + 1),
               q + 1);
}

struct WidenedCoefficients {
  WidenedCoefficients(const float* s, int q) {
    for (int j = 0; j <= q; ++j) d[j] = static_cast<double>(s[j]);
  }
  double d[17];
};

}  // namespace

void autocorrelate_lags_sse2(const double* xd, int n, int lag_count, float* r) {
  autocorrelate_with<2, 8, AutocorrelationSse2>(xd, n, lag_count, r);
}
void autocorrelate_lags_avx2(const double* xd, int n, int lag_count, float* r) {
  if (processor_has_fma() && autocorrelation_rounds_in_double<exponent_words_avx2>(xd, n)) {
    autocorrelate_with<4, 12, AutocorrelationFma>(xd, n, lag_count, r);
  } else {
    autocorrelate_with<4, 10, AutocorrelationAvx2>(xd, n, lag_count, r);
  }
}
void autocorrelate_lags_avx512(const double* xd, int n, int lag_count, float* r) {
  if (autocorrelation_rounds_in_double<exponent_words_avx512>(xd, n)) {
    autocorrelate_with<8, 26, AutocorrelationAvx512<true>::Kernel>(xd, n, lag_count, r);
  } else {
    autocorrelate_with<8, 16, AutocorrelationAvx512<false>::Kernel>(xd, n, lag_count, r);
  }
}
void residual_lags_sse2(const float* s, int q, const double* rho_d, int origin, int first,
                        int last, float* out) {
  const WidenedCoefficients sd(s, q);
  residual_with<2, 6, ResidualSse2>(sd.d, q, rho_d, origin, first, last, out);
}
void residual_lags_avx2(const float* s, int q, const double* rho_d, int origin, int first,
                        int last, float* out) {
  const WidenedCoefficients sd(s, q);
  if (processor_has_fma() &&
      residual_rounds_in_double<exponent_words_avx2>(sd.d, q, rho_d, origin, first, last)) {
    residual_with<4, 6, ResidualFma>(sd.d, q, rho_d, origin, first, last, out);
  } else {
    residual_with<4, 6, ResidualAvx2>(sd.d, q, rho_d, origin, first, last, out);
  }
}
void residual_lags_avx512(const float* s, int q, const double* rho_d, int origin, int first,
                          int last, float* out) {
  const WidenedCoefficients sd(s, q);
  if (residual_rounds_in_double<exponent_words_avx512>(sd.d, q, rho_d, origin, first, last)) {
    residual_with<8, 12, ResidualAvx512<true>::Kernel>(sd.d, q, rho_d, origin, first, last, out);
  } else {
    residual_with<8, 8, ResidualAvx512<false>::Kernel>(sd.d, q, rho_d, origin, first, last, out);
  }
}

bool sums_round_in_double(const double* a, int na, const double* b, int nb, int terms) {
  static const ExponentScan scan = __builtin_cpu_supports("avx512f") ? exponent_words_avx512
                                   : __builtin_cpu_supports("avx2")  ? exponent_words_avx2
                                                                     : exponent_words_scalar;
  return judge(scan(a, na), scan(b, nb), terms);
}

bool rounding_in_double_supported(CorrelationPath path) {
  switch (path) {
    case CorrelationPath::avx2: return correlation_path_supported(path) && processor_has_fma();
    case CorrelationPath::avx512: return correlation_path_supported(path);
    default: return false;
  }
}

__attribute__((target("avx2,fma"))) void round_to_float_in_double_avx2(const double* t, int n,
                                                                       double* out) {
  for (int i = 0; i < n; i += 4) {
    alignas(32) double in[4] = {}, rounded[4];
    const size_t count = static_cast<size_t>(std::min(4, n - i));
    std::memcpy(in, t + i, sizeof(double) * count);
    _mm256_store_pd(rounded, widened_float_avx2(_mm256_load_pd(in)));
    std::memcpy(out + i, rounded, sizeof(double) * count);
  }
}

__attribute__((target("avx512f"))) void round_to_float_in_double_avx512(const double* t, int n,
                                                                        double* out,
                                                                        bool product) {
  for (int i = 0; i < n; i += 8) {
    alignas(64) double in[8] = {}, rounded[8];
    const size_t count = static_cast<size_t>(std::min(8, n - i));
    std::memcpy(in, t + i, sizeof(double) * count);
    const __m512d value = _mm512_load_pd(in);
    _mm512_store_pd(rounded, product ? widened_float_avx512<true>(value)
                                     : widened_float_avx512<false>(value));
    std::memcpy(out + i, rounded, sizeof(double) * count);
  }
}

// The plain loop's product and division, a lane a lag, over whole groups of
// lanes; the caller's plain loop takes the lags from the one returned.
__attribute__((target("avx2"))) int correlation_over_window_avx2(const float* rho,
                                                                  const float* ww, int last,
                                                                  double* out) {
  int lag = 1;
  for (; lag + 3 <= last; lag += 4) {
    const __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(ww + lag - 1));
    const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(rho + lag));
    _mm256_storeu_pd(out + lag, _mm256_div_pd(r, _mm256_mul_pd(w, w)));
  }
  return lag;
}

__attribute__((target("avx512f"))) int correlation_over_window_avx512(const float* rho,
                                                                      const float* ww, int last,
                                                                      double* out) {
  int lag = 1;
  for (; lag + 7 <= last; lag += 8) {
    const __m512d w = _mm512_cvtps_pd(_mm256_loadu_ps(ww + lag - 1));
    const __m512d r = _mm512_cvtps_pd(_mm256_loadu_ps(rho + lag));
    _mm512_storeu_pd(out + lag, _mm512_div_pd(r, _mm512_mul_pd(w, w)));
  }
  return lag;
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
void plain_rounding(const double* t, int n, double* out) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<double>(static_cast<float>(t[i]));
}
}  // namespace
void autocorrelate_lags_sse2(const double* xd, int n, int c, float* r) { plain_autocorrelation(xd, n, c, r); }
void autocorrelate_lags_avx2(const double* xd, int n, int c, float* r) { plain_autocorrelation(xd, n, c, r); }
void autocorrelate_lags_avx512(const double* xd, int n, int c, float* r) { plain_autocorrelation(xd, n, c, r); }
void residual_lags_sse2(const float* s, int q, const double* r, int g, int f, int l, float* o) { plain_residual(s, q, r, g, f, l, o); }
void residual_lags_avx2(const float* s, int q, const double* r, int g, int f, int l, float* o) { plain_residual(s, q, r, g, f, l, o); }
void residual_lags_avx512(const float* s, int q, const double* r, int g, int f, int l, float* o) { plain_residual(s, q, r, g, f, l, o); }
bool rounding_in_double_supported(CorrelationPath) { return false; }
bool sums_round_in_double(const double* a, int na, const double* b, int nb, int terms) {
  ExponentWords wa, wb;
  wa.add_each(a, na);
  wb.add_each(b, nb);
  return judge(wa, wb, terms);
}
void round_to_float_in_double_avx2(const double* t, int n, double* out) { plain_rounding(t, n, out); }
void round_to_float_in_double_avx512(const double* t, int n, double* out, bool) { plain_rounding(t, n, out); }
int correlation_over_window_avx2(const float*, const float*, int, double*) { return 1; }
int correlation_over_window_avx512(const float*, const float*, int, double*) { return 1; }
}  // namespace vocalyse::simd

#endif
