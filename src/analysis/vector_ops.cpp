// The plain loops. This file is built with -fno-tree-vectorize so that no
// optimiser reshapes the order of the sums: it is the reference the fast
// paths are checked against.
#include "analysis/vector_ops.h"

#include <cmath>

namespace vocalyse {

float dot_product(const float* a, const float* b, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    sum = static_cast<float>(static_cast<double>(sum) +
                             static_cast<double>(a[i]) * static_cast<double>(b[i]));
  }
  return sum;
}

float dot_product_reversed(const float* a, const float* b, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    sum = static_cast<float>(static_cast<double>(sum) +
                             static_cast<double>(a[i]) * static_cast<double>(b[n - 1 - i]));
  }
  return sum;
}

void autocorrelate(const float* x, float* r, int n) {
  for (int j = 0; j < n; ++j) r[j] = dot_product(x, x + j, n - j);
}

int32_t frame_amplitude(const int16_t* s, int n) {
  if (n <= 0) return 0;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    double sample = static_cast<float>(s[i]);
    sum += sample * sample;
  }
  double mean = sum / n;
  double root = std::sqrt(mean);
  return static_cast<int32_t>(root + static_cast<double>(0.5f));
}

}  // namespace vocalyse
