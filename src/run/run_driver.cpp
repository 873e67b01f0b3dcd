#include "run_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "condition_file.h"
#include "contour_page.h"
#include "exports.h"
#include "fault.h"
#include "frame_result.h"
#include "interrupt.h"
#include "parallel_estimator.h"
#include "result_writer.h"
#include "vector_ops.h"
#include "wav_reader.h"

namespace vocalyse {

RunCounts derive_counts(int32_t sample_count, int frame_length, int window_length,
                        int pixels_per_frame) {
  RunCounts counts;
  counts.lead_frames = (window_length / frame_length) / 2;
  counts.frame_count = sample_count / frame_length + (sample_count % frame_length > 0 ? 1 : 0);
  counts.frames_per_page = 600 / pixels_per_frame;
  counts.page_count = counts.frame_count / counts.frames_per_page +
                      (counts.frame_count % counts.frames_per_page > 0 ? 1 : 0);
  return counts;
}

namespace {

// An output file must never be one of the run's inputs: it is created (and so
// emptied) before they are read. Files are compared by identity, so that any
// spelling of the same file is caught.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileIdentity identify(const std::string& name) {
  struct stat info {};
  if (name.empty() || ::stat(name.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino};
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

void refuse_input_as_output(const std::string& output_name, const RunOptions& options) {
  FileIdentity output = identify(output_name);
  if (same_file(output, identify(options.data_file_name)) ||
      same_file(output, identify(options.condition_file_name))) {
    throw Fault(format_message("** Error to open %s **", output_name), 1);
  }
}

int thread_count(int jobs) {
  if (jobs > 0) return jobs;
  unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : static_cast<int>(std::min(processors, 256u));
}

// Everything the run writes besides the screen.
class RunOutputs {
 public:
  explicit RunOutputs(const RunOptions& options) {
    for (const std::string* name :
         {options.result_file_name ? &*options.result_file_name : nullptr, &options.csv_file,
          &options.pitchtier_file, &options.screen.draw_log_file}) {
      if (name != nullptr && !name->empty()) refuse_input_as_output(*name, options);
    }
    if (options.result_file_name) {
      result_.create(*options.result_file_name);
      refuse_shared_output(*options.result_file_name);
    }
    if (!options.csv_file.empty()) {
      sinks_.push_back(create_csv_sink(options.csv_file));
      refuse_shared_output(options.csv_file);
    }
    if (!options.pitchtier_file.empty()) {
      sinks_.push_back(create_pitchtier_sink(options.pitchtier_file));
      refuse_shared_output(options.pitchtier_file);
    }
    // The draw log is created with the screen, later: an existing file that
    // is one of the outputs above is refused now, before anything is written.
    if (!options.screen.draw_log_file.empty()) refuse_shared_output(options.screen.draw_log_file);
  }

  void begin(const RunOptions& options, const WavInfo& wav, const AnalysisConditions& conditions) {
    if (result_.is_open()) {
      result_.write_header(options.data_file_name, *options.result_file_name, wav, conditions);
    }
    for (auto& sink : sinks_) sink->begin(wav, conditions);
  }

  void write(const FrameResult& row) {
    if (result_.is_open()) result_.write_row(row);
    for (auto& sink : sinks_) sink->write_frame(row);
  }

  void flush() {
    result_.flush();
    for (auto& sink : sinks_) sink->flush();
  }

  // On the way out of a failed run: keep what was written, and let the first
  // fault be the one reported.
  void flush_quietly() noexcept {
    try {
      result_.flush();
    } catch (const Fault&) {
    }
    for (auto& sink : sinks_) {
      try {
        sink->flush();
      } catch (const Fault&) {
      }
    }
  }

  void finish() {
    result_.close();
    for (auto& sink : sinks_) sink->finish();
  }

 private:
  // Two outputs in one file would overwrite each other: every output is
  // compared, once it exists, with the outputs created before it.
  void refuse_shared_output(const std::string& name) {
    FileIdentity identity = identify(name);
    for (const FileIdentity& earlier : created_) {
      if (same_file(identity, earlier)) {
        throw Fault(format_message("** Error to open %s **", name), 1);
      }
    }
    created_.push_back(identity);
  }

  ResultWriter result_;
  std::vector<std::unique_ptr<FrameSink>> sinks_;
  std::vector<FileIdentity> created_;
};

class FrameLoop {
 public:
  FrameLoop(const RunOptions& options, const WavInfo& wav, const AnalysisConditions& conditions,
            const RunCounts& counts, WavReader& reader, ContourPage& page, RunOutputs& outputs)
      : wav_(wav),
        conditions_(conditions),
        counts_(counts),
        reader_(reader),
        page_(page),
        outputs_(outputs),
        estimator_(thread_count(options.jobs), counts.frames_per_page,
                   EstimateArguments{conditions.window_length, wav.sample_rate,
                                     conditions.min_pitch, conditions.max_pitch,
                                     conditions.lpc_order}),
        amplitudes_(static_cast<size_t>(counts.frames_per_page)) {
    loud_frames_.reserve(static_cast<size_t>(counts.frames_per_page));
  }

  void run_pages() {
    for (int32_t page_index = 0; page_index < counts_.page_count; ++page_index) {
      page_.begin_page(static_cast<int>(page_index));
      int frames = read_page();
      estimator_.analyse(loud_frames_);
      for (int m = 0; m < frames; ++m) show_frame(page_index, m);
      outputs_.flush();
      page_.end_page(reader_.end_of_data());
      if (reader_.end_of_data()) break;
    }
  }

 private:
  // Reads the frames of one page in order, until the page is full or the
  // data has ended, keeping each frame's window and amplitude. Returns the
  // number of frames read.
  int read_page() {
    const int frame_length = conditions_.frame_length;
    const int window_length = conditions_.window_length;
    loud_frames_.clear();
    for (int m = 0; m < counts_.frames_per_page; ++m) {
      check_interrupt();
      int reads = first_frame_ ? counts_.lead_frames + 1 : 1;
      first_frame_ = false;
      for (int r = 0; r < reads; ++r) {
        reader_.read_frame(frame_buffer_, frame_length);
        push_frame(frame_buffer_, frame_length, window_, window_length);
      }
      amplitudes_[static_cast<size_t>(m)] = frame_amplitude(frame_buffer_.data(), frame_length);
      std::copy_n(window_.samples.begin(), window_length, estimator_.window_slot(m).begin());
      if (amplitudes_[static_cast<size_t>(m)] > conditions_.amplitude_threshold) {
        loud_frames_.push_back(m);
      }
      if (reader_.end_of_data()) return m + 1;
    }
    return counts_.frames_per_page;
  }

  // Draws and writes frame m of the page, in the order of the run.
  void show_frame(int32_t page_index, int m) {
    const auto slot = static_cast<size_t>(m);
    FrameResult row;
    row.frame_number = page_index * counts_.frames_per_page + m + 1;
    row.amplitude = amplitudes_[slot];
    row.time_s = (static_cast<double>(row.frame_number + counts_.lead_frames) *
                      conditions_.frame_length -
                  conditions_.window_length / 2.0) /
                 wav_.sample_rate;
    page_.plot_envelope(estimator_.window_slot(m));
    if (row.amplitude > conditions_.amplitude_threshold) {
      const PitchResult& estimate = estimator_.result(m);
      if (estimate.fault != EstimateFault::none) {
        throw Fault(estimate_fault_message(estimate.fault), 1);
      }
      row.analysed = true;
      row.pitch = estimate.pitch;
      row.c_max = estimate.c_max;
      row.k1 = estimate.k1;
      row.voiced = estimate.voiced;
      page_.plot_contour(static_cast<int>(row.pitch));
    }
    page_.end_frame();
    outputs_.write(row);
  }

  const WavInfo& wav_;
  const AnalysisConditions& conditions_;
  const RunCounts& counts_;
  WavReader& reader_;
  ContourPage& page_;
  RunOutputs& outputs_;
  ParallelEstimator estimator_;
  FrameBuffer frame_buffer_{};
  AnalysisWindow window_;
  std::vector<int32_t> amplitudes_;
  std::vector<int> loud_frames_;
  bool first_frame_ = true;
};

}  // namespace

void run_recording(const RunOptions& options) {
  WavReader reader;
  reader.open(options.data_file_name);
  RunOutputs outputs(options);
  try {
    WavInfo wav = reader.read_wav_header(options.program_name, options.diagnostics);
    AnalysisConditions conditions = read_conditions(options.condition_file_name, wav.sample_rate);
    RunCounts counts = derive_counts(wav.sample_count, conditions.frame_length,
                                     conditions.window_length, conditions.pixels_per_frame);

    ScreenOptions screen = options.screen;
    if (screen.diagnostics == nullptr) screen.diagnostics = options.diagnostics;
    std::unique_ptr<GraphicsDevice> device = start_graphics(screen);

    reader.scan_peak(options.data_file_name);
    outputs.begin(options, wav, conditions);

    PageSettings settings;
    settings.data_file_name = options.data_file_name;
    settings.pixels_per_frame = conditions.pixels_per_frame;
    settings.frame_length = conditions.frame_length;
    settings.min_pitch = conditions.min_pitch;
    settings.max_pitch = conditions.max_pitch;
    settings.sample_rate = wav.sample_rate;
    settings.peak_amplitude = reader.peak_amplitude();
    settings.waveform_scale = reader.waveform_scale();
    settings.lead_frames = counts.lead_frames;
    ContourPage page(*device, settings);

    if (counts.page_count > 0) {
      FrameLoop loop(options, wav, conditions, counts, reader, page, outputs);
      loop.run_pages();
    }
    device->closegraph();
    outputs.finish();
  } catch (const Fault&) {
    outputs.flush_quietly();
    throw;
  }
}

}  // namespace vocalyse
