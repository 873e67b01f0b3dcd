#include "run/run_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "analysis/frame_window.h"
#include "analysis/vector_ops.h"
#include "base/fault.h"
#include "base/file_guard.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "run/frames/layer_settings.h"
#include "run/frames/run_settings.h"
#include "display/contour_page.h"
#include "run/conditions/auto_range.h"
#include "run/conditions/condition_file.h"
#include "run/conditions/condition_hints.h"
#include "run/conditions/pitch_options.h"
#include "run/conditions/range_hints.h"
#include "run/conditions/tracked_defaults.h"
#include "run/outputs/composed_rows.h"
#include "run/frames/frame_result.h"
#include "run/outputs/outputs.h"
#include "run/parallel_estimator.h"
#include "run/read/data_copy.h"
#include "run/read/open_recording.h"
#include "run/corrected_frames.h"
#include "run/tracked_frames.h"
#include "run/read/recording_hints.h"

namespace vocalyse {

namespace {

void note(const RunOptions& options, const std::string& hint) {
  if (options.diagnostics != nullptr && !hint.empty()) *options.diagnostics << hint << '\n' << std::flush;
}

// What the result header says beside a value of the tracked defaults.
constexpr std::string_view tracked_default_origin = "tracked default";

// The condition file of a run that reads it by its name. When it is the
// one read by default and is not there, a hint says how to go on.
AnalysisConditions read_named_conditions(const RunOptions& options, int32_t sample_rate) {
  try {
    return read_conditions(options.condition_file_name, sample_rate, options.diagnostics);
  } catch (const Fault& fault) {
    if (options.condition_file_named || options.track || !fault.hint().empty() ||
        fault.message() != condition_open_error(options.condition_file_name).message()) {
      throw;
    }
    throw Fault(fault.message(), fault.status(),
                "Hint: no condition file " + options.condition_file_name +
                    " here, which a run reads when none is named: add --track (the tracked"
                    " pitch, which needs none), name one as the second argument, or copy the"
                    " bundled example (examples/vocset.cfg; installed as"
                    " share/doc/vocalyse/examples/vocset.cfg)");
  }
}

// The inputs' identities, looked up once a run: the data file by its name
// and as the run reads it ("-" is standard input), the condition file, the
// TextGrid of --textgrid. The
// reader knows the file it opened by the name, and a batch the condition
// file it read: those are not looked up again.
struct InputIdentities {
  FileIdentity data_named;
  FileIdentity data_read;
  FileIdentity condition;
  FileIdentity textgrid;
  FileIdentity pitch_from;  // --pitch-from's CSV
};

InputIdentities identify_inputs(const RunOptions& options, const Recording& reader) {
  InputIdentities inputs;
  const FileIdentity opened = reader.identity();
  inputs.data_named = opened.exists && options.data_file_name != "-"
                          ? opened
                          : identify_file(options.data_file_name);
  inputs.data_read = options.data_file_name == "-" ? identify_descriptor(STDIN_FILENO)
                                                   : inputs.data_named;
  inputs.condition = options.condition_text != nullptr && options.condition_identity.exists
                         ? options.condition_identity
                         : identify_file(options.condition_file_name);
  if (!options.intervals.textgrid_file.empty()) inputs.textgrid = identify_file(options.intervals.textgrid_file);
  if (!options.pitch_from_file.empty()) inputs.pitch_from = identify_file(options.pitch_from_file);
  return inputs;
}

// An output file must never be one of the run's inputs. Files are compared by
// identity, so that any spelling of the same file is caught.
void refuse_input_as_output(const std::string& output_name, const InputIdentities& inputs) {
  FileIdentity output = identify_file(output_name);
  const char* input = nullptr;
  if (same_file(output, inputs.data_named)) input = "the data file";
  if (same_file(output, inputs.condition)) input = "the condition file";
  if (same_file(output, inputs.textgrid)) input = "the TextGrid";
  if (same_file(output, inputs.pitch_from)) input = "the corrected CSV of --pitch-from";
  if (input != nullptr) {
    throw open_error(output_name,
                     "Hint: " + output_name + " is " + input +
                         " of this run: name another output file");
  }
}

// The frames read are handed to the estimating threads this many at a time
// (and at the end of every page).
constexpr int publish_group = 16;

// The page batches of a run that is not tracked: the page shown and three
// read ahead.
constexpr int plain_page_batches = 4;

// --track: a regular file is read this many pages ahead of the candidates
// pushed into the tracker, so that the estimating threads have the frames
// of a page still to do while this thread pushes a page and shows one.
constexpr int tracked_pages_ahead = 2;

// A wait of a few hundred nanoseconds for another thread: a pause, and the
// processor given away now and then, should that thread have lost its own.
void pause_for_other_thread(int& spins) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
  if (++spins % 1024 == 0) std::this_thread::yield();
}

int thread_count(int jobs) {
  if (jobs > 0) return jobs;
  return processors_up_to(default_frame_threads_limit);
}

// A thread started and ended costs about what the estimates of a few frames
// do: a short recording gets no more estimating threads than it has this
// many frames each (a half-second call from Python one or two, not fifteen).
constexpr int32_t frames_a_thread = 24;

int frame_thread_count(int jobs, int32_t frame_count) {
  return std::clamp(frame_count / frames_a_thread, 1, thread_count(jobs));
}

// Every sink of the run in one list, so that each sees every event: the
// outputs of output_kinds() that the options name, in the list's order, then
// the options' observers.
class RunOutputs {
 public:
  // extra: a sink of the run itself, after the observers (nullptr: none).
  RunOutputs(const RunOptions& run_options, const InputIdentities& inputs, FrameSink* extra = nullptr)
      : options_(with_one_textgrid_reading(run_options)) {
    const RunOptions& options = options_;
    // A staged file is new: no input, no other output, is that file.
    std::vector<const std::string*> names;
    for (const auto& [option, target] : options.output_files) {
      if (!target.staged()) names.push_back(&target.file_name);
    }
    if (!options.screen.draw_log_file.empty()) names.push_back(&options.screen.draw_log_file);
    for (const std::string* name : names) refuse_input_as_output(*name, inputs);

    for (const OutputKind& kind : output_kinds()) {
      auto [first, last] = options.output_files.equal_range(kind.option);
      for (auto file = first; file != last; ++file) {
        if (!kind.takes(file->first, file->second)) continue;
        owned_.push_back(kind.create(file->second, options));
        sinks_.push_back(owned_.back().get());
        if (!file->second.staged()) refuse_shared_output(file->second.file_name, file->first);
      }
    }
    // The draw log is created with the screen, later: an existing file that
    // is one of the outputs above is refused now, before anything is written.
    if (!options.screen.draw_log_file.empty()) {
      refuse_shared_output(options.screen.draw_log_file, "--draw-log");
    }
    sinks_.insert(sinks_.end(), options.observers.begin(), options.observers.end());
    if (extra != nullptr) sinks_.push_back(extra);
  }

  void begin(const RunSettings& settings) {
    for (FrameSink* sink : sinks_) sink->begin(settings);
  }

  // The samples of a frame just read, first_sample the index of its first.
  void write_samples(int64_t first_sample, std::span<const int16_t> samples) {
    for (FrameSink* sink : sinks_) sink->write_samples(first_sample, samples);
  }

  void write(const FrameResult& row) {
    for (FrameSink* sink : sinks_) sink->write_frame(row);
  }

  // Every sink, in the order they are written.
  std::span<FrameSink* const> sinks() const { return sinks_; }

  void recording_read(int64_t samples) {
    for (FrameSink* sink : sinks_) sink->recording_read(samples);
  }

  void flush() {
    for (FrameSink* sink : sinks_) sink->flush();
  }

  // On the way out of a failed run: keep what was written, and let the first
  // fault be the one reported.
  void flush_quietly() noexcept {
    for (FrameSink* sink : sinks_) {
      try {
        sink->flush();
      } catch (const Fault&) {
      }
    }
  }

  void finish() {
    for (FrameSink* sink : sinks_) sink->finish();
  }

 private:
  // The outputs that draw on the TextGrid of --textgrid (--intervals,
  // --plot) share one reading of it, made by the first of them.
  static RunOptions with_one_textgrid_reading(const RunOptions& options) {
    RunOptions shared = options;
    if (!shared.intervals.textgrid_file.empty() && shared.intervals.reading == nullptr) {
      shared.intervals.reading = std::make_shared<TextGridReading>();
    }
    return shared;
  }

  // Two outputs in one file would overwrite each other: every output is
  // compared, once it exists, with the outputs created before it.
  void refuse_shared_output(const std::string& name, const std::string& option) {
    FileIdentity identity = identify_file(name);
    for (const auto& [earlier, earlier_option] : created_) {
      if (same_file(identity, earlier)) {
        const std::string earlier_output =
            earlier_option.empty() ? std::string("the result file") : "the file of " + earlier_option;
        throw open_error(name, "Hint: " + printable(name) + " is also " + earlier_output +
                                   "; every output needs a file of its own (leave out an output "
                                   "that is not wanted)");
      }
    }
    created_.emplace_back(identity, option);
  }

  RunOptions options_;  // the run's, as its outputs are made with them
  std::vector<std::unique_ptr<FrameSink>> owned_;
  std::vector<FrameSink*> sinks_;  // owned_, then the observers
  std::vector<std::pair<FileIdentity, std::string>> created_;  // and each one's option
};

// The page loop. Pages are read, analysed and drawn in a pipeline of page
// batches: this thread reads a page (handing its frames to the worker threads
// as they come), then draws the oldest page read, whose frames the workers
// have estimated meanwhile. Reads, drawing and writing stay in the
// order of the run, one frame after the other, so that the screen and the
// files see exactly what a one-frame-at-a-time loop would show them.
//
// The thread that estimates a frame also does the frame's own work around
// the estimate (SlotTask): its amplitude, which decides whether it is
// estimated, its row, and (unless the rows wait for the tracker) the texts of
// its row in the outputs that compose them ahead. This thread then only
// checks each frame's estimate, draws it and writes its texts, in order.
//
// Under --track a row is final once the tracker has decided its frame, which
// this thread does as it pushes the candidates: the decided rows are then
// handed on, and the threads that estimate compose their texts after each
// frame they estimate, oldest first; this thread composes those still left
// when it comes to show them.
class FrameLoop final : private SlotTask {
 public:
  // track: the tracker's settings for --track; nullptr: the run is not
  // tracked.
  FrameLoop(const RunOptions& options, const RunSettings& settings, Recording& reader,
            ContourPage& page, RunOutputs& outputs, const TrackSettings* track = nullptr,
            CorrectedFrames* corrected = nullptr)
      : settings_(settings),
        conditions_(settings.conditions),
        frames_per_page_(frames_per_page(settings.conditions.pixels_per_frame)),
        page_count_(page_count(settings.frame_count, settings.conditions.pixels_per_frame)),
        reader_(reader),
        page_(page),
        outputs_(outputs),
        diagnostics_(options.diagnostics),
        corrected_(corrected),
        batches_(static_cast<size_t>(batch_count(track))),
        // Rows are composed ahead unless a corrected CSV decides their pitch
        // as they are shown: as estimated, or under --track once decided.
        composed_(outputs.sinks(), corrected != nullptr ? 0 : batch_count(track) * frames_per_page_),
        composing_decided_(track != nullptr && composed_.composes()),
        rows_composed_(composing_decided_ ? static_cast<size_t>(batch_count(track) * frames_per_page_) : 0),
        estimator_(frame_thread_count(options.jobs, settings.frame_count),
                   batch_count(track) * frames_per_page_, settings, track != nullptr, this) {
    if (track != nullptr) {
      tracked_.emplace(*track, settings.conditions.min_pitch, batch_count(track) * frames_per_page_,
                       options.track_probe);
    }
    for (size_t b = 0; b < batches_.size(); ++b) {
      batches_[b].first_slot = static_cast<int>(b) * frames_per_page_;
      batches_[b].rows.resize(static_cast<size_t>(frames_per_page_));
      if (amplitudes_read_) batches_[b].amplitudes.resize(static_cast<size_t>(frames_per_page_));
    }
  }

  // The worker threads end before the task they work for.
  ~FrameLoop() { estimator_.stop(); }
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  void run_pages() {
    if (tracked_) {
      run_tracked_pages();
      return;
    }
    // A regular file is read ahead by the pages its batches hold beyond the
    // one shown, so that the estimating threads have the frames of several
    // pages in hand while a page is shown and written (a page's frames take
    // all cores well under a millisecond, a page's writes may take as
    // long). Data from a pipe may still be on its way: each page is then
    // shown before the next one is read.
    const int32_t ahead = reader_.reads_regular_file() ? static_cast<int32_t>(batches_.size()) - 1 : 0;
    int32_t read = 0;  // pages read
    bool all_read = false;
    bool read_failed = false;  // the last page read met a read fault
    // The reader's hints and the samples read go out when a page ahead
    // would have them: once the last page is read whole and the one before
    // it is about to be shown.
    reading_ended_later_ = true;
    auto read_next = [&] {
      const PageBatch& batch = read_page(read);
      all_read = batch.end_of_data || read + 1 >= page_count_;
      read_failed = batch.read_fault != nullptr;
      ++read;
    };
    read_next();
    for (int32_t shown = 0;; ++shown) {
      while (!all_read && read <= shown + ahead) read_next();
      if (all_read && !read_failed && shown + 2 >= read) reading_ended();
      show_page(batch_of_page(shown));
      if (all_read && shown + 1 >= read) break;
    }
  }

 private:
  // Four page batches (plain_page_batches), or under --track two, one more
  // and as many more as the look-ahead spans pages (a page is shown once the
  // frames after it are read and estimated). The tracker decides a frame
  // once it has the look-ahead's frames after it: the page shown, the pages
  // of its look-ahead and the tracked_pages_ahead pages read ahead of the
  // candidates pushed (run_tracked_pages) fit in these. Never more
  // than the run has pages: page p is held in batch p % batches, and a short
  // recording has its buffers, slots and threads' tables for its own pages
  // alone.
  int batch_count(const TrackSettings* track) const {
    const int batches =
        track == nullptr ? plain_page_batches
                         : 2 + tracked_pages_ahead - 1 +
                               (track->look_ahead_frames + frames_per_page_ - 1) / frames_per_page_;
    return std::clamp(page_count_, 1, batches);
  }

  // --track: pages read and estimated ahead until the page to show is
  // decided (or the recording has ended), every page's candidates pushed
  // into the tracker in frame order. The frames of a page are estimated on
  // the worker threads while the page is read; a regular file has the
  // tracked_pages_ahead pages after it read before a page's candidates are
  // pushed, so that the estimates of the page are done meanwhile. Data from
  // a pipe are read no further than the decisions need.
  void run_tracked_pages() {
    const bool read_ahead = reader_.reads_regular_file();
    int32_t read = 0;    // pages read
    int32_t pushed = 0;  // pages whose candidates are pushed
    bool all_read = false;
    auto ended = [&] { return all_read && pushed == read; };
    auto step = [&] {
      if (!all_read && (read == pushed || (read_ahead && read <= pushed + tracked_pages_ahead))) {
        const PageBatch& batch = read_page(read);
        all_read = batch.end_of_data || read + 1 >= page_count_;
        ++read;
      } else {
        const PageBatch& batch = batch_of_page(pushed);
        for (int m = 0; m < batch.frames; ++m) {
          const int64_t frame = first_frame_of(pushed) + m;
          estimator_.wait(frame);
          tracked_->push(estimator_.candidates(estimator_.slot_of(frame)));
        }
        ++pushed;
      }
      if (ended()) tracked_->finish();
      if (composing_decided_) hand_on_decided();
    };
    step();
    for (int32_t shown = 0;; ++shown) {
      const PageBatch& page = batch_of_page(shown);
      const int64_t last_frame = static_cast<int64_t>(shown) * frames_per_page_ + page.frames;
      while (!ended() && tracked_->decided() < last_frame) step();
      show_page(page);
      if (ended() && shown + 1 >= read) break;
    }
  }

  struct PageBatch {
    int32_t page_index = 0;
    int first_slot = 0;  // slot of the page's first frame
    int frames = 0;      // frames read for this page
    bool end_of_data = false;
    // A read of the recording that failed: the frames of the page read whole
    // before it are shown and written, then the run ends with this fault.
    std::exception_ptr read_fault;
    // Frame m's row as its thread made it: the estimate's fields stay empty
    // when the estimate failed, the tracker's until the row is shown.
    std::vector<FrameResult> rows;
    std::vector<int32_t> amplitudes;  // only when amplitudes_read_
  };

  // Page p is held in batch p % batches, so that frame f of the run (from 0)
  // has the estimator's slot f % (batches * frames a page) in its batch.
  PageBatch& batch_of_page(int32_t page_index) {
    return batches_[static_cast<size_t>(page_index) % batches_.size()];
  }
  PageBatch& batch_of_slot(int slot) {
    return batches_[static_cast<size_t>(slot / frames_per_page_)];
  }
  int64_t first_frame_of(int32_t page_index) const {
    return static_cast<int64_t>(page_index) * frames_per_page_;
  }

  // SlotTask: the frame's amplitude and its row, before its estimate.
  bool needs_estimate(int slot, int64_t frame, std::span<const int16_t> window) override {
    PageBatch& batch = batch_of_slot(slot);
    const int m = slot - batch.first_slot;
    const int frame_length = conditions_.frame_length;
    // The newest frame ends the window.
    const int32_t amplitude =
        amplitudes_read_ ? batch.amplitudes[static_cast<size_t>(m)]
                         : frame_amplitude(window.data() + (conditions_.window_length - frame_length),
                                           frame_length);
    FrameResult& row = batch.rows[static_cast<size_t>(m)];
    row = FrameResult{};
    row.frame_number = static_cast<int32_t>(frame + 1);
    row.amplitude = amplitude;
    row.time_s = frame_time_s(settings_, row.frame_number);
    return amplitude > conditions_.amplitude_threshold;
  }

  // SlotTask: the estimate in the row, and the row's texts.
  void estimated(int slot, int64_t) override {
    PageBatch& batch = batch_of_slot(slot);
    FrameResult& row = batch.rows[static_cast<size_t>(slot - batch.first_slot)];
    if (row.amplitude > conditions_.amplitude_threshold) {
      const PitchResult& estimate = estimator_.result(slot);
      // The run ends at this frame, before its row.
      if (estimate.fault != EstimateFault::none) return;
      row.analysed = true;
      row.pitch_hz = estimate.pitch;
      row.c_max = estimate.c_max;
      row.k1 = estimate.k1;
      row.voiced = estimate.voiced;
    }
    if (composing_decided_) {
      compose_decided(decided_rows_.load(std::memory_order_acquire), 2);
    } else if (composed_.composes()) {
      composed_.compose(slot, row);
    }
  }

  // The row of frame m of the page as it is shown and written: the estimate's
  // and, under --track, the tracker's decision (once decided).
  FrameResult final_row(const PageBatch& batch, int m) const {
    FrameResult row = batch.rows[static_cast<size_t>(m)];
    if (tracked_ && row.amplitude > conditions_.amplitude_threshold &&
        estimator_.result(batch.first_slot + m).fault == EstimateFault::none) {
      tracked_->apply(row);
    }
    return row;
  }

  // --track: the texts of up to `most` decided rows not yet taken, oldest
  // first (any thread; each row is taken by one). decided: the frames whose
  // rows are final, from the first.
  void compose_decided(int64_t decided, int most) {
    int64_t frame = next_composed_.load(std::memory_order_relaxed);
    for (int n = 0; n < most && frame < decided;) {
      if (!next_composed_.compare_exchange_weak(frame, frame + 1, std::memory_order_relaxed)) continue;
      const int slot = estimator_.slot_of(frame);
      PageBatch& batch = batch_of_slot(slot);
      composed_.compose(slot, final_row(batch, slot - batch.first_slot));
      rows_composed_[static_cast<size_t>(slot)].frames.store(frame + 1, std::memory_order_release);
      ++n;
      frame = next_composed_.load(std::memory_order_relaxed);
    }
  }

  // --track: the rows the tracker has decided are handed on to be composed.
  void hand_on_decided() {
    decided_rows_.store(tracked_->decided(), std::memory_order_release);
  }

  // --track: waits until the text of frame (decided) is composed, composing
  // those not taken meanwhile.
  void wait_composed(int64_t frame, int slot) {
    const std::atomic<int64_t>& composed = rows_composed_[static_cast<size_t>(slot)].frames;
    int spins = 0;
    while (composed.load(std::memory_order_acquire) != frame + 1) {
      if (next_composed_.load(std::memory_order_relaxed) <= frame) {
        compose_decided(frame + 1, 1);
      } else {
        pause_for_other_thread(spins);
      }
    }
  }

  // Reads the frames of one page in order, until the page is full or the
  // data have ended, appending each frame's samples to the estimator's and
  // handing the frames to the worker threads as they come.
  PageBatch& read_page(int32_t page_index) {
    const int frame_length = conditions_.frame_length;
    PageBatch& batch = batch_of_page(page_index);
    batch.page_index = page_index;
    batch.frames = 0;
    batch.read_fault = nullptr;
    for (int m = 0; m < frames_per_page_; ++m) {
      check_interrupt();
      int reads = first_frame_ ? settings_.lead_frames + 1 : 1;
      first_frame_ = false;
      try {
        for (int r = 0; r < reads; ++r) {
          reader_.read_frame(frame_buffer_, frame_length);
          const std::span<const int16_t> read{frame_buffer_.data(), size_t(frame_length)};
          estimator_.append_samples(read);
          outputs_.write_samples(samples_read_, read);
          samples_read_ += frame_length;
        }
      } catch (const Fault&) {
        // The frames read whole before the failure still count; a signal
        // ends the run at once.
        if (interrupt_requested()) throw;
        batch.read_fault = std::current_exception();
        batch.end_of_data = true;
        estimator_.publish(first_frame_of(page_index) + batch.frames);
        return batch;
      }
      const int64_t frame = first_frame_of(page_index) + m;
      if (amplitudes_read_) {
        batch.amplitudes[static_cast<size_t>(m)] = frame_amplitude(frame_buffer_.data(), frame_length);
      }
      // In groups: every publication costs the threads' view of the count.
      if ((frame + 1) % publish_group == 0) estimator_.publish(frame + 1);
      batch.frames = m + 1;
      if (reader_.end_of_data()) break;
    }
    estimator_.publish(first_frame_of(page_index) + batch.frames);
    batch.end_of_data = reader_.end_of_data();
    if ((batch.end_of_data || page_index + 1 >= page_count_) && !reading_ended_later_) reading_ended();
    return batch;
  }

  // After the run's last frame read: the reader's hints, and the samples
  // read for the outputs that give the recording's length.
  void reading_ended() {
    if (reading_ended_) return;
    reading_ended_ = true;
    reader_.reading_ended(diagnostics_);
    outputs_.recording_read(reader_.samples_read());
  }

  void show_page(const PageBatch& batch) {
    page_.begin_page(static_cast<int>(batch.page_index));
    for (int m = 0; m < batch.frames; ++m) show_frame(batch, m);
    outputs_.flush();
    // A fault ends the run without a prompt, whatever ended it.
    if (batch.read_fault) std::rethrow_exception(batch.read_fault);
    page_.end_page(batch.end_of_data);
  }

  // Draws and writes frame m of the page, in the order of the run.
  void show_frame(const PageBatch& batch, int m) {
    const int slot = batch.first_slot + m;
    const int64_t frame = first_frame_of(batch.page_index) + m;
    estimator_.wait(frame);
    FrameResult row = final_row(batch, m);
    const std::span<int16_t> window(window_.data(), static_cast<size_t>(conditions_.window_length));
    estimator_.copy_window(frame, window);
    page_.plot_envelope(plotted_frame(window, settings_.lead_frames, conditions_.frame_length));
    if (row.amplitude > conditions_.amplitude_threshold) {
      const PitchResult& estimate = estimator_.result(slot);
      if (estimate.fault != EstimateFault::none) {
        throw Fault(estimate_fault_message(estimate.fault), 1);
      }
    }
    if (corrected_ != nullptr) corrected_->apply(row);
    if (row.amplitude > conditions_.amplitude_threshold) {
      page_.plot_contour(row.whole_pitch_hz(), row.voiced);
    }
    page_.end_frame();
    if (composing_decided_) wait_composed(frame, slot);
    if (composed_.composes()) {
      composed_.write(slot, row);
    } else {
      outputs_.write(row);
    }
  }

  const RunSettings& settings_;
  const AnalysisConditions& conditions_;
  const int frames_per_page_;
  const int32_t page_count_;
  Recording& reader_;
  ContourPage& page_;
  RunOutputs& outputs_;
  std::ostream* diagnostics_;
  CorrectedFrames* corrected_;  // --pitch-from, or nullptr
  bool reading_ended_ = false;
  bool reading_ended_later_ = false;  // run_pages calls reading_ended itself
  // The newest frame's amplitude is that of the window's end, which the
  // estimating thread computes; a frame longer than the window (which the
  // condition file refuses) has it computed as it is read.
  const bool amplitudes_read_ = conditions_.frame_length > conditions_.window_length;
  // What the estimator's threads work on (the task's batches, rows and
  // texts) is made before the estimator; the destructor stops its threads
  // first.
  std::vector<PageBatch> batches_;
  ComposedRows composed_;  // none with a corrected CSV, whose rows wait for it
  // --track: rows composed once decided. decided_rows_: the frames whose
  // rows are final, as this thread hands them on; next_composed_: the next
  // one to compose; rows_composed_: the last frame composed in each slot,
  // plus one (a cache line each).
  struct alignas(64) SlotComposed {
    std::atomic<int64_t> frames{0};
  };
  const bool composing_decided_;
  std::vector<SlotComposed> rows_composed_;
  alignas(64) std::atomic<int64_t> decided_rows_{0};
  alignas(64) std::atomic<int64_t> next_composed_{0};
  ParallelEstimator estimator_;
  std::optional<TrackedFrames> tracked_;  // --track
  FrameBuffer frame_buffer_{};
  // The window of the frame shown, copied out of the estimator's samples.
  std::array<int16_t, max_window_length> window_{};
  bool first_frame_ = true;
  int64_t samples_read_ = 0;  // from the start of the recording
};


// Positional arguments beyond the third are ignored, but said so: a shell
// wildcard of recordings gives several, of which only the first is analysed.
void note_ignored_arguments(const RunOptions& options) {
  if (options.ignored_arguments <= 0) return;
  const int count = options.ignored_arguments;
  note(options, "Hint: " + std::to_string(count) + (count == 1 ? " argument" : " arguments") +
                    " after data_file condition_file out_file " + (count == 1 ? "was" : "were") +
                    " ignored; one run analyses one recording, --batch OUTDIR analyses several");
}

// scan_level_in_parts on the reader's sources, one a thread, when it has
// them and the run more than one thread.
std::optional<ScannedLevel> scan_in_parts(Recording& reader, const Framing& frames, int threads) {
  const int64_t samples = reader.announced_samples();
  // A short recording has fewer parts than the run has threads (a
  // half-second clip one): opening a source for each would cost more than
  // the count in order.
  threads = static_cast<int>(std::min<int64_t>(threads, level_scan_parts(frames, samples)));
  if (threads < 2 || samples < 0) return std::nullopt;
  std::vector<std::unique_ptr<SampleSource>> sources;
  for (int t = 0; t < threads; ++t) {
    std::unique_ptr<SampleSource> source = reader.open_sample_source();
    if (!source) break;
    sources.push_back(std::move(source));
  }
  if (sources.size() < 2) return std::nullopt;
  return scan_level_in_parts(frames, samples, sources);
}

// True when nothing the run shows, writes or hands on depends on the
// recording's peak: the pages are drawn for nobody (offscreen, neither saved
// nor logged), no sink reads it, and no pre-scan of the samples is wanted
// (--track's level). Only the drawn pages and the figure scale their
// waveform by it.
bool peak_unseen(const RunOptions& options, const RunOutputs& outputs) {
  const ScreenOptions& screen = options.screen;
  if (options.track || screen.mode != ScreenMode::offscreen || !screen.pages_dir.empty() ||
      !screen.draw_log_file.empty()) {
    return false;
  }
  return std::none_of(outputs.sinks().begin(), outputs.sinks().end(),
                      [](const FrameSink* sink) { return sink->reads_peak(); });
}

void run_opened_recording(const RunOptions& options, Recording& reader) {
  // The inputs stay guarded while the run writes: no output, no page lands
  // on one of them.
  const InputIdentities inputs = identify_inputs(options, reader);
  FileGuard data_guard(inputs.data_read, "the data file");
  FileGuard condition_guard(inputs.condition, "the condition file");
  FileGuard textgrid_guard(inputs.textgrid, "the TextGrid");
  FileGuard pitch_from_guard(inputs.pitch_from, "the corrected CSV of --pitch-from");
  // A tracked run whose range was not chosen from the voice says when the
  // voiced pitches crowd an end of it.
  RangeCrowding crowding;
  const bool watch_range = options.track && options.pitch_range.source.rfind("--auto-range", 0) != 0 &&
                           !options.pitch_range.widest;
  RunOutputs outputs(options, inputs, watch_range ? &crowding : nullptr);
  try {
    // Where the values came from, by value line, when no condition file
    // gave them.
    std::string_view origins[value_origin_count] = {};
    auto conditions_at = [&](int32_t sample_rate) {
      std::fill(std::begin(origins), std::end(origins), std::string_view());
      AnalysisConditions conditions;
      if (options.tracked_defaults) {
        conditions = tracked_conditions(sample_rate, options.pitch_range.widest
                                                         ? 0
                                                         : options.pitch_range.min_hz);
        for (int line = frame_length_line; line < static_cast<int>(std::size(origins)); ++line) {
          origins[line] = tracked_default_origin;
        }
      } else if (options.condition_text != nullptr) {
        conditions = read_conditions_text(*options.condition_text, sample_rate, options.diagnostics,
                                          options.condition_file_name);
      } else {
        conditions = read_named_conditions(options, sample_rate);
      }
      apply_duration_options(options.frame_ms, options.window_ms, conditions, sample_rate, origins);
      if (options.tracked_defaults) {
        // The widest range served with the window the run takes.
        const PitchLimits limits = served_limits(conditions, sample_rate);
        conditions.min_pitch = static_cast<int16_t>(limits.lowest_hz);
        conditions.max_pitch = static_cast<int16_t>(limits.highest_hz);
      }
      return conditions;
    };
    if (peak_unseen(options, outputs)) reader.leave_out_peak();
    // A decoder knows its rate before it decodes the whole file for the
    // sample count: conditions that this rate refuses are refused first.
    std::optional<AnalysisConditions> early;
    if (const int32_t rate = reader.rate_before_format(); rate > 0) early = conditions_at(rate);
    // --track: when the frames are known before the format pass, a reader
    // that decodes the whole recording for it has the level counted as it
    // decodes, rather than in a second pass over the samples.
    std::optional<LevelScan> format_scan;
    Framing format_framing;
    // With threads to spare, a reader that reads the file's words at any
    // place has the level and the peak counted in parts by every thread at
    // once, and its frames decode the file as they are read: nothing reads
    // the whole recording in order before the frames.
    std::optional<ScannedLevel> scanned_in_parts;
    if (options.track && early) {
      format_framing = framing(make_run_settings(options.data_file_name, reader.rate_before_format(), 0, *early));
      scanned_in_parts = scan_in_parts(reader, format_framing, thread_count(options.jobs));
      if (scanned_in_parts) reader.leave_out_peak();
    }
    if (options.track && early && !scanned_in_parts) {
      format_scan.emplace(format_framing, thread_count(options.jobs));
      if (reader.observe_format_pass(*format_scan)) {
        // That pass reads every sample: the frames may as well read a second
        // decoding as a copy kept meanwhile.
        reader.prefer_decoding_again();
      } else {
        format_scan.reset();
      }
    }
    RecordingFormat format = reader.read_format(options.program_name, options.diagnostics);
    AnalysisConditions conditions =
        early && reader.rate_before_format() == format.sample_rate ? *early
                                                                    : conditions_at(format.sample_rate);
    const std::string range_source =
        apply_pitch_options(options.pitch_range, conditions, format.sample_rate);
    RunSettings settings = make_run_settings(options.data_file_name, format.sample_rate,
                                             format.sample_count, conditions);
    settings.use_voiced_threshold = options.use_voiced_threshold;
    settings.pitch_range_source = range_source;
    std::copy(std::begin(origins), std::end(origins), std::begin(settings.value_origin));
    if (options.tracked_rate && reader.source_rate() > 0 && reader.source_rate() != format.sample_rate) {
      settings.value_origin[0] = tracked_default_origin;
    }
    hint_unused_voiced_threshold(options.condition_file_name, conditions.voiced_threshold,
                                 options.use_voiced_threshold, options.diagnostics);
    if (options.reader.rate_hz == 0) {
      note(options, low_rate_hint(options.data_file_name, format.sample_rate, options.track));
    }

    ScreenOptions screen = options.screen;
    if (screen.diagnostics == nullptr) screen.diagnostics = options.diagnostics;
    std::unique_ptr<GraphicsDevice> device = start_graphics(screen);

    // --track: the recording's level from the pre-scan, then the tracker's
    // settings (which a probe may tune).
    std::optional<TrackSettings> track;
    if (options.track) {
      settings.rows = tracked_rows;
      const Framing frames = framing(settings);
      if (scanned_in_parts && frames != format_framing) {
        // Not the frames the parts were counted for (the reader's rate
        // before and after its format pass are one, so this is not met).
        throw std::logic_error("the frames changed after the level was counted");
      }
      if (scanned_in_parts) {
        track = track_settings(settings, scanned_in_parts->level);
      } else if (format_scan && frames == format_framing) {
        reader.scan_peak();
        track = track_settings(settings, format_scan->finish());
      } else {
        LevelScan scan(frames, thread_count(options.jobs));
        reader.scan_peak_observed(scan);
        track = track_settings(settings, scan.finish());
      }
      format_scan.reset();
      if (options.track_probe != nullptr) options.track_probe->tune(*track);
    } else {
      reader.scan_peak();
    }
    settings.peak_amplitude = scanned_in_parts ? scanned_in_parts->peak_amplitude : reader.peak_amplitude();
    // A corrected CSV that does not fit the run is refused before any output
    // is emptied.
    std::optional<CorrectedFrames> corrected;
    if (!options.pitch_from_file.empty()) {
      corrected.emplace(options.pitch_from_file);
      corrected->check(settings);
    }
    outputs.begin(settings);

    ContourPage page(*device, page_settings(settings));
    if (settings.frame_count > 0) {
      FrameLoop loop(options, settings, reader, page, outputs, track ? &*track : nullptr,
                     corrected ? &*corrected : nullptr);
      loop.run_pages();
    }
    device->closegraph();
    outputs.finish();
    if (watch_range) note(options, crowding.hint());
  } catch (const Fault&) {
    outputs.flush_quietly();
    throw;
  }
}

// Runs body; the hint of a fault that ends it goes to the diagnostics.
template <typename Body>
void reporting_hints(const RunOptions& options, Body body) {
  try {
    body();
  } catch (const Fault& fault) {
    note(options, fault.hint());
    throw;
  }
}

// One pass over the recording that open gives (null: the data file).
void run_single_pass(const RunOptions& options, const RecordingOpener* open) {
  reporting_hints(options, [&] {
    note_ignored_arguments(options);
    std::unique_ptr<Recording> recording;
    if (open != nullptr) {
      recording = (*open)();
    } else {
      // The decoding of a --convert run may take the threads the analysis
      // will take.
      ReaderOptions reader = options.reader;
      reader.threads = thread_count(options.jobs);
      recording = open_recording(options.data_file_name, reader, options.diagnostics);
    }
    run_opened_recording(options, *recording);
  });
}

// --auto-range: a first pass with the widest range served (within
// --min-pitch and --max-pitch when given), which writes nothing and shows
// nothing, then the run itself with the range of the first pass's voiced
// pitches (AutoRangePass). With too few voiced frames the run keeps the
// range it would have had without the option. The second pass is an
// ordinary run with other conditions: every option of a run applies to it.
void run_auto_range(const RunOptions& given, const RecordingOpener* open) {
  // Standard input read through libsndfile is kept in a copy that both
  // passes read; the 44-byte reader reads it once.
  RunOptions options = given;
  std::unique_ptr<int, void (*)(int*)> kept_input(nullptr, [](int* descriptor) {
    ::close(*descriptor);
    delete descriptor;
  });
  if (open == nullptr && options.data_file_name == "-") {
    if (!options.reader.convert) {
      note(options, "Hint: --auto-range reads the recording twice; save standard input to a file"
                    " or add --convert");
      throw Fault("** Option --auto-range needs a recording file, not standard input **", 1);
    }
    int input = -1;
    reporting_hints(options, [&] {
      input = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
      if (input < 0) throw open_error(options.data_file_name);
      input = keep_data_copy(input, options.data_file_name);
    });
    kept_input.reset(new int(input));
    options.reader.source_descriptor = input;
  }
  AutoRangePass pass;
  std::optional<PitchRange> range;
  PitchLimits limits;
  {
    RunOptions first = options;
    first.output_files.clear();
    first.observers = {&pass};
    first.screen = ScreenOptions{};
    first.screen.mode = ScreenMode::offscreen;
    first.ignored_arguments = 0;
    first.pitch_range.automatic = false;
    first.pitch_range.widest = true;
    // The hints of the recording and its conditions come with the run
    // itself; those of a first pass that fails come here.
    std::ostringstream hints;
    first.diagnostics = &hints;
    try {
      run_single_pass(first, open);
    } catch (const Fault&) {
      if (options.diagnostics != nullptr) *options.diagnostics << hints.str() << std::flush;
      throw;
    }
    // The range the first pass used, as its result header would give it.
    limits = {pass.first_min_hz(), pass.first_max_hz()};
    range = pass.range(limits);
  }
  if (range) {
    note(options, served_range_hint(options.pitch_range.min_hz > 0 ? NAN : pass.low_quantile(),
                                    options.pitch_range.max_hz > 0 ? NAN : pass.high_quantile(),
                                    limits, pass.sample_rate(), pass.window_length()));
  }
  RunOptions second = options;
  second.pitch_range.automatic = false;
  const std::string first_range =
      std::to_string(limits.lowest_hz) + "-" + std::to_string(limits.highest_hz) + " Hz";
  if (range) {
    second.pitch_range.min_hz = range->min_hz;
    second.pitch_range.max_hz = range->max_hz;
    second.pitch_range.source = "--auto-range from " + first_range;
  } else {
    std::string hint = "Hint: --auto-range found fewer than " +
                       std::to_string(AutoRangePass::fewest_voiced_frames) + " voiced frames in " +
                       first_range + "; the run keeps the range it has without the option";
    // A voice below the widest range is not voiced at all in it.
    if (options.pitch_range.min_hz <= 0) {
      hint += "; " + below_served_note(limits, pass.sample_rate(), pass.window_length());
    }
    note(options, hint);
    second.pitch_range.source = "--auto-range: too few voiced frames";
  }
  run_single_pass(second, open);
}

}  // namespace

RunOptions with_tracked_defaults(const RunOptions& options) {
  RunOptions resolved = options;
  if (!options.track) return resolved;
  resolved.reader.convert = true;
  resolved.reader.hint_averaged_channels = true;
  // A name other than the default one is a file named (by a caller that
  // fills the options itself).
  if (options.condition_file_named || options.condition_text != nullptr ||
      options.condition_file_name != default_condition_file_name) {
    return resolved;
  }
  resolved.tracked_defaults = true;
  if (resolved.reader.rate_hz == 0) {
    resolved.reader.rate_hz = tracked_rate_hz;
    resolved.tracked_rate = true;
  }
  const PitchRangeOptions& range = options.pitch_range;
  if (range.min_hz <= 0 || range.max_hz <= 0) resolved.pitch_range.automatic = true;
  // A batch says so once for all its recordings.
  if (!options.reader.in_batch && identify_file(options.condition_file_name).exists) {
    note(options, "Hint: " + options.condition_file_name +
                      " here is not read: --track takes the tracked defaults unless a condition"
                      " file is named (vocalyse --track " + options.data_file_name + " " +
                      options.condition_file_name + " to use it)");
  }
  return resolved;
}

void run_recording(const RunOptions& given) {
  const RunOptions options = with_tracked_defaults(given);
  if (options.pitch_range.automatic) {
    run_auto_range(options, nullptr);
  } else {
    run_single_pass(options, nullptr);
  }
}

void run_recording(const RunOptions& given, const RecordingOpener& open) {
  const RunOptions options = with_tracked_defaults(given);
  if (options.pitch_range.automatic) {
    run_auto_range(options, &open);
  } else {
    run_single_pass(options, &open);
  }
}

void run_recording(const RunOptions& given, Recording& recording) {
  const RunOptions options = with_tracked_defaults(given);
  reporting_hints(options, [&] { run_opened_recording(options, recording); });
}

}  // namespace vocalyse
