// The page's spectrogram made in blocks as the samples come is the
// spectrogram of the whole recording at the same step: the blocks' edges
// leave no seam (each block has seen the samples before its start), and
// the pieces the samples come in do not matter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis/spectrogram.h"
#include "run/outputs/page_spectrogram.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

std::vector<unsigned char> level_of(PageSpectrogram& page, size_t l) {
  std::vector<unsigned char> bytes;
  page.read_level(l, [&](const unsigned char* b, size_t n) { bytes.insert(bytes.end(), b, b + n); });
  return bytes;
}

TEST(PageSpectrogram, BlocksMakeTheWholeRecordingsColumns) {
  constexpr int rate = 16000;
  // 25 s: three blocks of the finest level, the last one short; a voice
  // whose pitch glides, so that every column differs from its neighbours.
  std::vector<int16_t> samples;
  for (int i = 0; i < 25 * rate; ++i) {
    const double t = static_cast<double>(i) / rate;
    samples.push_back(static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * (150.0 * t + 20.0 * t * t / 2.0)) *
                                           (0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t))));
  }
  PageSpectrogram page(rate, static_cast<int64_t>(samples.size()), "page.html", "rec.wav");
  // In pieces of a frame, as the run hands them on.
  for (size_t at = 0; at < samples.size(); at += 160) {
    const size_t n = std::min<size_t>(160, samples.size() - at);
    page.add_samples(static_cast<int64_t>(at), std::span<const int16_t>(samples.data() + at, n));
  }
  page.finish();
  // The overview (2000 columns, 12.5 ms each) and 100 columns a second; 20
  // a second would be no finer than the overview.
  ASSERT_EQ(page.level_count(), 2u);

  SpectrogramSettings settings;
  settings.sample_rate_hz = rate;
  for (const auto& [l, per_second] : {std::pair<size_t, int>{0, 80}, {1, 100}}) {
    const int columns = 25 * per_second;
    SpectrogramColumns whole(settings, 0.0, 25.0, columns, static_cast<int64_t>(samples.size()));
    whole.add_samples(0, samples);
    whole.finish();
    const std::vector<unsigned char> bytes = level_of(page, l);
    ASSERT_EQ(bytes.size(), whole.levels().size());
    size_t apart = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const float db = whole.levels()[i];
      const int expected = db > -120.0f ? static_cast<int>(std::min(255.0f, std::round((db + 120.0f) * 2.0f))) : 0;
      apart += std::abs(expected - bytes[i]) > 1;
    }
    EXPECT_EQ(apart, 0u) << per_second << " columns a second";
  }
}

}  // namespace
}  // namespace vocalyse::testing
