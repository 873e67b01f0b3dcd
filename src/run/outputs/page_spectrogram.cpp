#include "run/outputs/page_spectrogram.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/fault.h"
#include "base/interrupt.h"
#include "run/read/data_copy.h"

namespace vocalyse {
namespace {

// A level as a byte: half-decibels from -120 dB, 1 to 255; 0 for none.
constexpr float lowest_db = -120.0f;
unsigned char level_byte(float db) {
  if (!(db > lowest_db)) return 0;
  return static_cast<unsigned char>(std::min(255.0f, std::round((db - lowest_db) * 2.0f)));
}

}  // namespace

// One zoom level: the overview in one piece of columns, a finer one in
// blocks of block_s seconds, two of them alive so that the next block has
// seen the samples before its start when the first ends.
struct PageSpectrogram::Level {
  double step_s = 0.0;  // seconds a column
  int64_t columns = 0;
  int64_t columns_per_block = 0;  // 0: the overview, one piece
  std::unique_ptr<SpectrogramColumns> current;
  std::unique_ptr<SpectrogramColumns> next;
  std::vector<unsigned char> last;  // the bytes of the blocks alive at the end
  int64_t current_block = 0;
  int descriptor = -1;  // the blocks done, a byte per level
  std::string page_name;

  ~Level() {
    if (descriptor >= 0) ::close(descriptor);
  }

  void write_bytes(const std::vector<unsigned char>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        check_interrupt();
      } else {
        throw write_error(page_name, "Hint: the page's spectrogram could not be kept in a temporary file (" +
                                           std::string(std::strerror(errno)) + ")");
      }
    }
  }
};

PageSpectrogram::PageSpectrogram(int32_t sample_rate_hz, int64_t sample_count,
                                 const std::string& page_name, const std::string& data_file_name) {
  settings_.sample_rate_hz = sample_rate_hz;
  sample_count_ = sample_count;
  settings_.max_hz = std::min(settings_.max_hz, sample_rate_hz / 2.0);
  const double duration_s = static_cast<double>(sample_count) / sample_rate_hz;
  auto make = [&](double from_s, double to_s, int64_t columns) {
    return std::make_unique<SpectrogramColumns>(settings_, from_s, to_s, static_cast<int>(columns),
                                                sample_count);
  };
  // The overview, then the finer levels that it is coarser than.
  auto overview = std::make_unique<Level>();
  overview->columns = std::max<int64_t>(1, std::min<int64_t>(overview_columns, std::llround(duration_s * 200)));
  overview->step_s = duration_s / static_cast<double>(overview->columns);
  overview->current = make(0.0, duration_s, overview->columns);
  rows_ = overview->current->rows();
  max_hz_ = overview->current->row_hz(rows_ - 1);
  levels_.push_back(std::move(overview));
  for (const int per_second : {20, 100}) {
    const double step_s = 1.0 / per_second;
    if (step_s >= levels_.front()->step_s) continue;
    auto level = std::make_unique<Level>();
    level->step_s = step_s;
    level->columns = static_cast<int64_t>(std::ceil(duration_s * per_second));
    level->columns_per_block = static_cast<int64_t>(block_s * per_second);
    level->page_name = page_name;
    level->descriptor = make_data_copy_file(data_file_name).descriptor;
    auto block = [&, step_s, per_block = level->columns_per_block, total = level->columns](int64_t k) {
      const int64_t first = k * per_block;
      const int64_t count = std::max<int64_t>(0, std::min(per_block, total - first));
      return make(first * step_s, (first + count) * step_s, count);
    };
    level->current = block(0);
    if (level->columns > level->columns_per_block) level->next = block(1);
    levels_.push_back(std::move(level));
  }
}

PageSpectrogram::~PageSpectrogram() = default;

void PageSpectrogram::add_samples(int64_t first_sample, std::span<const int16_t> samples) {
  const int64_t end = first_sample + static_cast<int64_t>(samples.size());
  for (auto& level : levels_) {
    level->current->add_samples(first_sample, samples);
    if (level->next) level->next->add_samples(first_sample, samples);
    if (level->columns_per_block == 0) continue;
    // A block is done once the samples reach past its last window; the
    // next block's next one starts with the samples that will complete it.
    const int64_t block_end_sample = static_cast<int64_t>(std::llround(
        static_cast<double>((level->current_block + 1) * level->columns_per_block) * level->step_s *
        settings_.sample_rate_hz));
    const int64_t margin = static_cast<int64_t>(settings_.window_s * 2 * settings_.sample_rate_hz) + 2;
    if (level->next && end >= block_end_sample + margin) {
      level->current->finish();
      std::vector<unsigned char> bytes(level->current->levels().size());
      for (size_t i = 0; i < bytes.size(); ++i) {
        const float db = level->current->levels()[i];
        if (std::isfinite(db)) loudest_db_ = std::max(loudest_db_, db);
        bytes[i] = level_byte(db);
      }
      level->write_bytes(bytes);
      level->current = std::move(level->next);
      level->next.reset();
      ++level->current_block;
      const int64_t first = (level->current_block + 1) * level->columns_per_block;
      if (first < level->columns) {
        const int64_t count = std::min(level->columns_per_block, level->columns - first);
        level->next = std::make_unique<SpectrogramColumns>(settings_, first * level->step_s,
                                                           (first + count) * level->step_s,
                                                           static_cast<int>(count), sample_count_);
        // It has seen none of the samples before its start: from the
        // current block's samples on, the history fills as they come.
        level->next->add_samples(first_sample, samples);
      }
    }
  }
}

void PageSpectrogram::finish() {
  for (auto& level : levels_) {
    for (std::unique_ptr<SpectrogramColumns>* part : {&level->current, &level->next}) {
      if (!*part) continue;
      (*part)->finish();
      for (const float db : (*part)->levels()) {
        if (std::isfinite(db)) loudest_db_ = std::max(loudest_db_, db);
        level->last.push_back(level_byte(db));
      }
      part->reset();
    }
  }
}

std::string PageSpectrogram::json() const {
  char text[256];
  std::snprintf(text, sizeof text, "{\"max_hz\":%.17g,\"bins\":%d,\"lowest_db\":%.1f,\"loudest_db\":%.2f,\"levels\":[",
                max_hz_, rows_, static_cast<double>(lowest_db), static_cast<double>(loudest_db_));
  std::string out = text;
  for (size_t l = 0; l < levels_.size(); ++l) {
    std::snprintf(text, sizeof text, "%s{\"step_s\":%.17g,\"columns\":%lld}", l == 0 ? "" : ",",
                  levels_[l]->step_s, static_cast<long long>(levels_[l]->columns));
    out += text;
  }
  return out + "]}";
}

void PageSpectrogram::read_level(size_t l, const std::function<void(const unsigned char*, size_t)>& take) {
  Level& level = *levels_[l];
  if (level.descriptor >= 0 && !read_from_start(level.descriptor, take)) {
    throw write_error(level.page_name, "Hint: the page's spectrogram could not be read back (" +
                                           std::string(std::strerror(errno)) + ")");
  }
  take(level.last.data(), level.last.size());
}

}  // namespace vocalyse
