// The extension module vocalyse._vocalyse: the run of the tool on a file or on
// samples in memory, its rows kept in columns, its faults and hints handed
// back to Python. The package around it (vocalyse/__init__.py) turns the
// columns into a DataFrame and the faults into vocalyse.Error.
//
// Every function here returns a dict with
//   "fault": None, or (message, status) of the Fault that ended the run;
//   "hints": what the run wrote to its diagnostics (standard error for the
//            tool), one hint per line;
// and its results. Nothing is printed and nothing is global: every call has
// its own options, diagnostics and columns, so that threads may run at once.
// The GIL is released while a run analyses.
//
// Interrupts: the module never installs the tool's signal handlers nor sets
// its process-wide flag (which would stop every run of the process). A call
// made on Python's main thread adds an interrupt source of its own thread
// (base/interrupt.h): every time the run looks for a signal, at most every
// few milliseconds, it takes the GIL and lets Python run its signal handlers;
// an exception they raise (KeyboardInterrupt) ends that run and is raised
// from the call. Python runs signal handlers on its main thread only, so a
// call on another thread runs to its end.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "analysis/pitch_range.h"
#include "run/frames/run_settings.h"
#include "run/conditions/condition_file.h"
#include "run/batch/batch_summary.h"
#include "run/conditions/condition_table.h"
#include "run/conditions/pitch_options.h"
#include "run/conditions/tracked_defaults.h"
#include "run/intervals/interval_table.h"
#include "run/outputs/column_sink.h"
#include "run/read/decoding_parts.h"
#include "run/read/memory_reader.h"
#include "run/read/recording.h"
#include "run/read/resampler.h"
#include "run/read/sound_decoder.h"
#include "run/read/source_format.h"
#include "run/run_driver.h"
#include "run/run_options.h"
#include "cli/entry_point.h"
#include "vocalyse_version.h"

namespace py = pybind11;

namespace vocalyse {
namespace {

// How often, at most, a run on the main thread asks Python for its signals.
constexpr auto signal_interval = std::chrono::milliseconds(20);

// The shortest decimal that reads back as the single-precision value.
double shortest_decimal(float value) {
  char text[32];
  auto written = std::to_chars(text, text + sizeof text, value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

// The default of an optional line, as a run takes it when the line is
// missing; None for a required line.
py::object python_default(const ConditionLine& line) {
  if (line.required) return py::none();
  const double value = condition_default(line);
  if (line.kind == ValueKind::whole) return py::int_(static_cast<int64_t>(value));
  return py::float_(shortest_decimal(static_cast<float>(value)));
}

// (name, kind, unit, required, default, lowest, highest) of every value line:
// kind "text", "whole" or "real" (a duration is a real number of ms); the
// range of a whole or real value in its unit, None for the others.
py::list python_condition_table() {
  py::list table;
  for (const ConditionLine& line : condition_lines) {
    const bool ranged = line.kind == ValueKind::whole || line.kind == ValueKind::real;
    const char* kind = line.kind == ValueKind::text ? "text" : line.kind == ValueKind::whole ? "whole" : "real";
    auto bound = [&](double value) -> py::object {
      if (!ranged) return py::none();
      if (line.kind == ValueKind::whole) return py::int_(static_cast<int64_t>(value));
      return py::float_(value);
    };
    table.append(py::make_tuple(std::string(line.keyword), kind, std::string(line.unit), line.required,
                                python_default(line), bound(line.lowest), bound(line.highest)));
  }
  return table;
}

// The tracked defaults (run/conditions/tracked_defaults.h) by keyword: the
// frame and the window in ms, value lines 6 to 9 at their defaults, and the
// range from the voice (auto_range).
py::dict python_tracked_defaults() {
  py::dict defaults;
  defaults["frame_ms"] = tracked_frame_ms;
  defaults["window_ms"] = tracked_window_ms;
  for (const ConditionLine& line : condition_lines) {
    if (!line.required) defaults[std::string(line.keyword).c_str()] = python_default(line);
  }
  defaults["auto_range"] = true;
  return defaults;
}

// Text of the run for Python: names in it may hold any byte, so what is not
// UTF-8 becomes U+FFFD rather than an exception.
py::str python_text(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// The hints and the fault of one call.
struct Outcome {
  std::ostringstream hints;
  std::optional<Fault> fault;
};

py::dict outcome_dict(const Outcome& outcome) {
  py::dict result;
  result["hints"] = python_text(outcome.hints.str());
  if (outcome.fault) {
    result["fault"] = py::make_tuple(python_text(outcome.fault->message()), outcome.fault->status());
  } else {
    result["fault"] = py::none();
  }
  return result;
}

// Python's own signal handling, asked from the thread of one run.
class PythonSignals {
 public:
  // Made with the GIL held.
  PythonSignals() {
    py::module_ threading = py::module_::import("threading");
    main_thread_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
  }

  bool on_main_thread() const { return main_thread_; }

  static void ask(void* context) { static_cast<PythonSignals*>(context)->check(); }

  // With the GIL held, after the run: the exception a handler raised.
  void raise_pending() {
    if (error_) {
      py::error_already_set error = std::move(*error_);
      error_.reset();
      throw error;
    }
  }
  bool pending() const { return error_.has_value(); }

 private:
  void check() {
    if (error_) throw Fault("", interrupted_status);
    // A call cut short by a signal (a read of a pipe, the open of a FIFO) is
    // asked about at once: it would block again before the interval is over.
    const int saved_errno = errno;
    const auto now = std::chrono::steady_clock::now();
    if (saved_errno != EINTR && now - last_check_ < signal_interval) return;
    last_check_ = now;
    {
      py::gil_scoped_acquire gil;
      if (PyErr_CheckSignals() != 0) {
        error_.emplace();  // fetches the exception and clears it
        throw Fault("", interrupted_status);
      }
    }
    errno = saved_errno;
  }

  static constexpr int interrupted_status = 128 + SIGINT;
  bool main_thread_ = false;
  std::chrono::steady_clock::time_point last_check_{};
  std::optional<py::error_already_set> error_;
};

// Runs body with the GIL released and the caller's signals looked at;
// faults land in the outcome, a Python exception raised meanwhile is raised.
template <typename Body>
void run_released(Outcome& outcome, Body body) {
  PythonSignals signals;
  {
    py::gil_scoped_release released;
    std::optional<ThreadInterruptSource> source;
    if (signals.on_main_thread()) source.emplace(&PythonSignals::ask, &signals);
    try {
      body();
    } catch (const Fault& fault) {
      outcome.fault = fault;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& failure) {
      outcome.fault = Fault(format_message("** Internal error: %s **", failure.what()), 1);
    }
  }
  signals.raise_pending();
}

// A whole-number option of the call; none when it is missing or None.
std::optional<int64_t> given(const py::dict& options, const char* name) {
  if (!options.contains(name) || options[name].is_none()) return std::nullopt;
  return options[name].cast<int64_t>();
}

// A number option of the call; none when it is missing or None.
std::optional<double> given_real(const py::dict& options, const char* name) {
  if (!options.contains(name) || options[name].is_none()) return std::nullopt;
  return options[name].cast<double>();
}

bool flag_option(const py::dict& options, const char* name) {
  return options.contains(name) && options[name].cast<bool>();
}

[[noreturn]] void illegal_option(const std::string& name, const std::string& hint) {
  throw Fault(format_message("** Illegal value for %s **", name), 1, "Hint: " + hint);
}

// The run's options from the keywords of the call: the conditions and how the
// recording is read. Values out of range are refused as the command line
// refuses them.
struct CallOptions {
  RunOptions run;
  std::string condition_text;  // used when run.condition_text points at it
};

void fill_run_options(CallOptions& call, const py::dict& conditions, const py::dict& options) {
  RunOptions& run = call.run;
  run.screen.mode = ScreenMode::offscreen;
  if (conditions.contains("file")) {
    run.condition_file_name = conditions["file"].cast<std::string>();
    run.condition_file_named = true;
  } else if (conditions.contains("text")) {
    call.condition_text = conditions["text"].cast<std::string>();
    run.condition_file_name = conditions["name"].cast<std::string>();
    run.condition_text = &call.condition_text;
  }
  // Otherwise no condition file is named: a tracked run takes the tracked
  // defaults (run_driver.h: with_tracked_defaults).
  run.use_voiced_threshold = flag_option(options, "use_voiced_threshold");
  run.track = flag_option(options, "track");
  // The tracked mode decides voicing by its own score: no limit to take.
  if (run.track && run.use_voiced_threshold) {
    throw Fault("** Option --use-voiced-threshold cannot be used with --track **", 1,
                "Hint: use_voiced_threshold=True and track=True cannot be used together");
  }
  run.pitch_range.automatic = flag_option(options, "auto_range");
  // Any pitch up to the highest served here; the run holds them to the
  // range served at the recording's rate and window.
  if (auto min_hz = given_real(options, "min_pitch")) {
    if (!(*min_hz >= lowest_pitch_option_hz && *min_hz <= highest_served_pitch_hz)) {
      illegal_option("--min-pitch", "min_pitch is the lowest pitch searched, Hz, over the condition "
                                    "line: any the method serves at the recording's rate and window");
    }
    run.pitch_range.min_hz = whole_pitch_option_hz(*min_hz);
  }
  if (auto max_hz = given_real(options, "max_pitch")) {
    if (!(*max_hz >= lowest_pitch_option_hz && *max_hz <= highest_served_pitch_hz)) {
      illegal_option("--max-pitch", "max_pitch is the highest pitch searched, Hz, over the condition "
                                    "line: at most " + std::to_string(highest_served_pitch_hz) +
                                    " Hz, below a sixth of the rate");
    }
    run.pitch_range.max_hz = whole_pitch_option_hz(*max_hz);
  }
  // Refused as the command line refuses them, under the names of the
  // tool's options.
  if (auto jobs = given(options, "jobs")) {
    if (*jobs < 1 || *jobs > largest_job_count) {
      illegal_option("--jobs", "jobs is the number of threads of one analysis, from 1 to " +
                                   std::to_string(largest_job_count) + ", or None for one per processor");
    }
    run.jobs = static_cast<int>(*jobs);
  }
  // --frame-ms and --window-ms over the condition file's lines 4 and 5.
  if (auto frame_ms = given_real(options, "frame_ms")) run.frame_ms = *frame_ms;
  if (auto window_ms = given_real(options, "window_ms")) run.window_ms = *window_ms;
  run.reader.convert = flag_option(options, "convert");
  if (auto channel = given(options, "channel")) {
    if (*channel < 1 || *channel > highest_channel) {
      illegal_option("--channel", "channel is a channel of the file, from 1 (the first) to " +
                                      std::to_string(highest_channel) + ", or None for their average");
    }
    run.reader.channel = static_cast<int>(*channel);
  }
  if (auto rate = given(options, "resample_to")) {
    if (*rate < lowest_rate_hz || *rate > highest_rate_hz) {
      illegal_option("--rate", "resample_to is the rate to resample to, from " + std::to_string(lowest_rate_hz) +
                                   " to " + std::to_string(highest_rate_hz) + " Hz, or None for the file's own");
    }
    run.reader.rate_hz = static_cast<int32_t>(*rate);
  }
  // The rate of the tracked defaults, for a run that takes them from the
  // call's conditions rather than from the run (an untracked one).
  if (flag_option(options, "default_rate") && run.reader.rate_hz == 0) run.reader.rate_hz = tracked_rate_hz;
  if (run.reader.channel != 0 || run.reader.rate_hz != 0) run.reader.convert = true;
  if (options.contains("pitch_from") && !options["pitch_from"].is_none()) {
    run.pitch_from_file = options["pitch_from"].cast<std::string>();
  }
}

template <typename T>
py::array_t<T> column_array(std::vector<T>&& column) {
  auto* owned = new std::vector<T>(std::move(column));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

py::array flag_array(std::vector<uint8_t>&& column) {
  auto* owned = new std::vector<uint8_t>(std::move(column));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
  return py::array(py::dtype::of<bool>(), {static_cast<py::ssize_t>(owned->size())}, {1},
                   owned->data(), owner);
}

// The settings of a run as its sinks' begin received them, and the options
// it was asked for.
py::dict settings_dict(const RunSettings& settings, const RunOptions& options) {
  const AnalysisConditions& c = settings.conditions;
  // The conditions by their names in the table: the lengths in samples
  // beside the rate, the other values after the frame counts.
  auto conditions_of = [&](py::dict& d, bool durations) {
    for (const ConditionLine& line : condition_lines) {
      if (line.kind == ValueKind::text || (line.kind == ValueKind::duration) != durations) continue;
      const std::string name(line.field);
      if (line.kind == ValueKind::real) {
        d[name.c_str()] = shortest_decimal(static_cast<float>(condition_value(line, c)));
      } else {
        d[name.c_str()] = static_cast<int64_t>(condition_value(line, c));
      }
    }
  };
  py::dict d;
  d["sample_rate"] = settings.sample_rate;
  d["sample_count"] = settings.sample_count;
  conditions_of(d, true);
  d["lead_frames"] = settings.lead_frames;
  d["frame_count"] = settings.frame_count;
  d["peak_amplitude"] = settings.peak_amplitude;
  conditions_of(d, false);
  d["use_voiced_threshold"] = settings.use_voiced_threshold;
  d["track"] = options.track;
  d["pitch_range_source"] = python_text(settings.pitch_range_source);
  return d;
}

// The samples a run read from its recording, as the batch's summary counts
// its duration (run/batch/batch_summary.h).
struct SamplesRead : FrameSink {
  int64_t samples = -1;
  void begin(const RunSettings&) override { samples = -1; }
  void write_frame(const FrameResult&) override {}
  void recording_read(int64_t count) override { samples = count; }
  void flush() override {}
  void finish() override {}
};

// One run with its rows in columns; open is null for a file the run opens.
py::dict run_with_columns(CallOptions& call, const RecordingOpener* open) {
  Outcome outcome;
  auto columns = std::make_unique<FrameColumns>();
  ColumnSink sink(*columns);
  SamplesRead read;
  call.run.diagnostics = &outcome.hints;
  call.run.observers.push_back(&sink);
  call.run.observers.push_back(&read);
  run_released(outcome, [&] {
    if (open != nullptr) {
      run_recording(call.run, *open);
    } else {
      run_recording(call.run);
    }
  });
  py::dict result = outcome_dict(outcome);
  if (!outcome.fault) {
    FrameColumns& c = *columns;
    py::dict arrays;
    arrays["frame"] = column_array(std::move(c.frame));
    arrays["time_s"] = column_array(std::move(c.time_s));
    arrays["amplitude"] = column_array(std::move(c.amplitude));
    arrays["analysed"] = flag_array(std::move(c.analysed));
    arrays["voiced"] = flag_array(std::move(c.voiced));
    arrays["pitch_hz"] = column_array(std::move(c.pitch_hz));
    arrays["c_max"] = column_array(std::move(c.c_max));
    arrays["k1"] = column_array(std::move(c.k1));
    if (c.settings.rows.voicing_probability) arrays["voicing_probability"] = column_array(std::move(c.voicing_probability));
    result["columns"] = arrays;
    py::dict settings = settings_dict(c.settings, call.run);
    settings["samples_read"] = read.samples >= 0 ? read.samples : int64_t{c.settings.sample_count};
    result["settings"] = settings;
  }
  return result;
}

py::dict run_file(const std::string& path, const py::dict& conditions, const py::dict& options) {
  CallOptions call;
  Outcome refused;
  try {
    fill_run_options(call, conditions, options);
  } catch (const Fault& fault) {
    refused.hints << fault.hint() << '\n';
    refused.fault = fault;
    return outcome_dict(refused);
  }
  call.run.data_file_name = path;
  return run_with_columns(call, nullptr);
}

py::dict run_samples(const py::array_t<int16_t, py::array::c_style>& samples, int64_t sample_rate,
                     const py::dict& conditions, const py::dict& options) {
  CallOptions call;
  Outcome refused;
  try {
    fill_run_options(call, conditions, options);
    if (sample_rate <= 0 || sample_rate > INT32_MAX) {
      illegal_option("rate", "rate is the samples' rate, a whole number of Hz above 0");
    }
  } catch (const Fault& fault) {
    refused.hints << fault.hint() << '\n';
    refused.fault = fault;
    return outcome_dict(refused);
  }
  if (samples.ndim() != 1) throw py::value_error("samples must be a 1-D array");
  const std::span<const int16_t> words(samples.data(), static_cast<size_t>(samples.size()));
  const RecordingOpener open = [&] {
    return std::make_unique<MemoryReader>(words, static_cast<int32_t>(sample_rate));
  };
  return run_with_columns(call, &open);
}

// The columns of the --intervals table of a run: one value per line the
// table writes, NaN where it leaves a field empty.
py::dict interval_columns(const IntervalTable& table) {
  const IntervalStatistics& statistics = table.statistics();
  py::list tier_names;
  py::list labels;
  std::vector<int64_t> index, frames, voiced;
  std::vector<double> start_s, end_s, median, mean, sd, lowest, highest, sd_semitones, slope;
  auto value = [](const std::optional<double>& v) { return v ? *v : NAN; };
  for (size_t t = 0; t < statistics.tiers().size(); ++t) {
    const TextGridTier& tier = statistics.tiers()[t];
    for (size_t i = 0; i < tier.intervals.size(); ++i) {
      if (!statistics.writes(t, i)) continue;
      const TextGridInterval& interval = tier.intervals[i];
      const IntervalFigures& figures = statistics.figures(t, i);
      tier_names.append(python_text(tier.name));
      labels.append(python_text(interval.label));
      index.push_back(static_cast<int64_t>(i + 1));
      start_s.push_back(interval.start_s);
      end_s.push_back(interval.end_s);
      frames.push_back(figures.frames);
      voiced.push_back(figures.voiced);
      const std::optional<PitchFigures>& pitch = figures.pitch;
      median.push_back(pitch ? pitch->median_hz : NAN);
      mean.push_back(pitch ? pitch->mean_hz : NAN);
      sd.push_back(pitch ? value(pitch->sd_hz) : NAN);
      lowest.push_back(pitch ? pitch->min_hz : NAN);
      highest.push_back(pitch ? pitch->max_hz : NAN);
      sd_semitones.push_back(pitch ? value(pitch->sd_semitones) : NAN);
      slope.push_back(pitch ? value(figures.slope_semitones_per_s) : NAN);
    }
  }
  py::dict columns;
  const auto rows = static_cast<size_t>(index.size());
  columns["tier"] = tier_names;
  columns["index"] = column_array(std::move(index));
  columns["label"] = labels;
  columns["start_s"] = column_array(std::move(start_s));
  columns["end_s"] = column_array(std::move(end_s));
  columns["frames"] = column_array(std::move(frames));
  columns["voiced"] = column_array(std::move(voiced));
  columns["pitch_median_hz"] = column_array(std::move(median));
  columns["pitch_mean_hz"] = column_array(std::move(mean));
  columns["pitch_sd_hz"] = column_array(std::move(sd));
  columns["pitch_min_hz"] = column_array(std::move(lowest));
  columns["pitch_max_hz"] = column_array(std::move(highest));
  columns["pitch_sd_semitones"] = column_array(std::move(sd_semitones));
  columns["slope_semitones_per_s"] = column_array(std::move(slope));
  if (const auto& range = table.option_range()) {
    columns["range_min_hz"] = column_array(std::vector<int32_t>(rows, range->first));
    columns["range_max_hz"] = column_array(std::vector<int32_t>(rows, range->second));
  }
  return columns;
}

// A run on the file at path whose frames are gathered by the intervals of a
// TextGrid, as --textgrid and --intervals gather them.
py::dict run_intervals(const std::string& path, const std::string& textgrid,
                       const std::optional<std::string>& tier, bool empty_labels,
                       const py::dict& conditions, const py::dict& options) {
  CallOptions call;
  Outcome outcome;
  try {
    fill_run_options(call, conditions, options);
  } catch (const Fault& fault) {
    outcome.hints << fault.hint() << '\n';
    outcome.fault = fault;
    return outcome_dict(outcome);
  }
  RunOptions& run = call.run;
  run.data_file_name = path;
  run.intervals.textgrid_file = textgrid;
  if (tier) run.intervals.tiers = {*tier};
  run.intervals.empty_labels = empty_labels;
  run.diagnostics = &outcome.hints;
  std::unique_ptr<IntervalTable> table;
  RunSettings settings;
  run_released(outcome, [&] {
    try {
      table = std::make_unique<IntervalTable>(run);
    } catch (const Fault& fault) {
      if (!fault.hint().empty()) outcome.hints << fault.hint() << '\n';
      throw;
    }
    // The settings of the run, as the table's begin receives them.
    struct Settings : FrameSink {
      RunSettings* kept;
      explicit Settings(RunSettings* k) : kept(k) {}
      void begin(const RunSettings& s) override { *kept = s; }
      void write_frame(const FrameResult&) override {}
      void flush() override {}
      void finish() override {}
    } keep(&settings);
    run.observers = {table.get(), &keep};
    run_recording(run);
  });
  py::dict result = outcome_dict(outcome);
  if (!outcome.fault) {
    result["columns"] = interval_columns(*table);
    result["settings"] = settings_dict(settings, run);
  }
  return result;
}

// Samples normalised to [-1, 1) as 16-bit words, by the decoder's own rule.
template <typename T>
py::array_t<int16_t> pcm16_of(const py::array_t<T, py::array::c_style>& normalised) {
  py::array_t<int16_t> words(normalised.size());
  const T* from = normalised.data();
  int16_t* to = words.mutable_data();
  const auto count = static_cast<size_t>(normalised.size());
  {
    py::gil_scoped_release released;
    for (size_t i = 0; i < count; ++i) to[i] = to_pcm16(static_cast<double>(from[i]));
  }
  return words;
}

std::string read_text_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    throw Fault(format_message("** Error to open configuration file:%s **", path), 1);
  }
  std::string text;
  char block[4096];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw Fault(format_message("** Error to read %s **", path), 1);
  return text;
}

// The values of a condition file as written, by name; the optional lines
// that are missing with their defaults. Checked at the rate given, or (none)
// against every rate as the batch checks its condition file.
py::dict read_condition_values(const std::string& path, std::optional<int64_t> sample_rate) {
  Outcome outcome;
  std::vector<std::string> lines;
  {
    py::gil_scoped_release released;
    try {
      const std::string text = read_text_file(path);
      if (sample_rate) {
        if (*sample_rate <= 0 || *sample_rate > INT32_MAX) {
          illegal_option("rate", "rate is a recording's rate, a whole number of Hz above 0");
        }
        read_conditions_text(text, static_cast<int32_t>(*sample_rate), &outcome.hints, path);
      } else {
        check_conditions_for_some_rate(text, &outcome.hints, path);
      }
      lines = condition_value_lines(text);
    } catch (const Fault& fault) {
      if (!fault.hint().empty()) outcome.hints << fault.hint() << '\n';
      outcome.fault = fault;
    }
  }
  py::dict result = outcome_dict(outcome);
  if (outcome.fault) return result;
  py::dict values;
  size_t index = 0;
  for (const ConditionLine& line : condition_lines) {
    const std::string name = std::string(line.keyword);
    if (index >= lines.size()) {
      values[name.c_str()] = python_default(line);
    } else if (line.kind == ValueKind::text) {
      values[name.c_str()] = python_text(lines[index]);
    } else if (line.kind == ValueKind::whole) {
      values[name.c_str()] = parse_int_value(lines[index]);
    } else {
      values[name.c_str()] = parse_real_value(lines[index]);
    }
    ++index;
  }
  result["values"] = values;
  return result;
}

// What prepared_samples found in the samples besides the words: the first
// that is not finite (-1: none) and the largest magnitude of the others,
// after the scale.
struct SampleCheck {
  int64_t first_not_finite = -1;
  double peak = 0.0;
};

// Frames of the array in blocks as doubles over the scale, checked, the
// channels mixed by the decoder's own rule (mix_to_mono); mono receives each
// block. The array stays where it is: a block is all that is copied.
template <typename T, typename Mono>
void mixed_blocks(const T* data, size_t count, int channels, int channel, double scale,
                  SampleCheck& check, Mono mono) {
  constexpr size_t block_frames = 4096;
  const auto width = static_cast<size_t>(channels);
  std::vector<double> interleaved(block_frames * width);
  std::vector<double> mixed(block_frames);
  for (size_t first = 0; first < count; first += block_frames) {
    const size_t frames = std::min(block_frames, count - first);
    const T* from = data + first * width;
    for (size_t i = 0; i < frames * width; ++i) {
      const double value = static_cast<double>(from[i]) / scale;
      if (!std::isfinite(value)) {
        if (check.first_not_finite < 0) check.first_not_finite = static_cast<int64_t>(first * width + i);
      } else {
        check.peak = std::max(check.peak, std::fabs(value));
      }
      interleaved[i] = value;
    }
    mix_to_mono(interleaved.data(), frames, channels, channel, mixed.data());
    mono(mixed.data(), frames);
  }
}

// The 16-bit mono words of an array as the decoder makes them of a file
// holding its samples: frames x channels divided by scale (normalised to
// [-1, 1)), the channels averaged (or channel, from 1, taken), resampled from
// rate_hz to resample_to_hz by libsoxr when that is not 0, and made words by
// to_pcm16. A refusal is the fault of the option.
template <typename T>
py::dict prepared_samples(const py::array_t<T, py::array::c_style>& frames, double scale, int channel,
                          int64_t rate_hz, int64_t resample_to_hz) {
  Outcome outcome;
  if (frames.ndim() != 2) throw py::value_error("frames must be a 2-D array (frames, channels)");
  const auto count = static_cast<size_t>(frames.shape(0));
  const auto channels = static_cast<int>(frames.shape(1));
  std::vector<int16_t> words;
  SampleCheck check;
  {
    py::gil_scoped_release released;
    try {
      if (rate_hz <= 0 || rate_hz > INT32_MAX) {
        illegal_option("rate", "rate is the samples' rate, a whole number of Hz above 0");
      }
      const bool resample = resample_to_hz != 0 && resample_to_hz != rate_hz;
      if (resample_to_hz != 0) {
        if (resample_to_hz < lowest_rate_hz || resample_to_hz > highest_rate_hz) {
          illegal_option("--rate", "resample_to is the rate to resample to, from " +
                                       std::to_string(lowest_rate_hz) + " to " +
                                       std::to_string(highest_rate_hz) + " Hz, or None for the samples' own");
        }
        if (rate_hz * largest_rate_ratio < resample_to_hz || resample_to_hz * largest_rate_ratio < rate_hz) {
          illegal_option("--rate", "resample_to is at most " + std::to_string(largest_rate_ratio) +
                                       " times the samples' rate, or a " + std::to_string(largest_rate_ratio) +
                                       "th of it");
        }
      }
      // Resampled block by block, as the decoder resamples a file.
      MonoResampler resampler;
      std::vector<double> resampled;
      std::string error;
      auto refuse = [&] {
        throw Fault(format_message("** Illegal value for %s **", "--rate"), 1,
                    "Hint: the resampler refuses " + std::to_string(rate_hz) + " Hz to " +
                        std::to_string(resample_to_hz) + " Hz: " + error);
      };
      if (resample && !resampler.open(static_cast<int32_t>(rate_hz), static_cast<int32_t>(resample_to_hz), error)) {
        refuse();
      }
      auto append_words = [&](const double* normalised, size_t n) {
        const size_t at = words.size();
        words.resize(at + n);
        to_pcm16(normalised, n, words.data() + at);
      };
      words.reserve(resample ? static_cast<size_t>(static_cast<double>(count) * static_cast<double>(resample_to_hz) /
                                                   static_cast<double>(rate_hz)) + 1
                             : count);
      mixed_blocks(frames.data(), count, channels, channel, scale, check, [&](const double* block, size_t n) {
        if (!resample) return append_words(block, n);
        resampled.clear();
        if (!resampler.push({block, n}, resampled, error)) refuse();
        append_words(resampled.data(), resampled.size());
      });
      if (resample) {
        resampled.clear();
        if (!resampler.finish(resampled, error)) refuse();
        append_words(resampled.data(), resampled.size());
      }
    } catch (const Fault& fault) {
      if (!fault.hint().empty()) outcome.hints << fault.hint() << '\n';
      outcome.fault = fault;
    }
  }
  py::dict result = outcome_dict(outcome);
  result["first_not_finite"] = check.first_not_finite;
  result["peak"] = check.peak;
  if (!outcome.fault) result["samples"] = column_array(std::move(words));
  return result;
}

// What libsndfile reads in the header of a file: (rate, channels, encoding),
// the encoding empty when it does not read the file.
py::tuple describe_file(const std::string& path) {
  SourceFormat format;
  {
    py::gil_scoped_release released;
    format = describe_source(path);
  }
  return py::make_tuple(format.sample_rate, format.channels, python_text(format.encoding));
}

// The figure fields of a batch summary line (run/batch/batch_summary.h),
// from duration_s on, each after a ',', of a run's rows given as columns:
// the same figures the batch writes for it (which counts a voiced frame's
// pitch in whole Hz, a tracked pitch rounded).
std::string summary_fields(int32_t sample_rate, int64_t samples_read,
                           const py::array_t<bool, py::array::c_style>& analysed,
                           const py::array_t<bool, py::array::c_style>& voiced,
                           const py::array_t<double, py::array::c_style>& pitch_hz) {
  const auto count = static_cast<size_t>(analysed.size());
  if (static_cast<size_t>(voiced.size()) != count || static_cast<size_t>(pitch_hz.size()) != count) {
    throw py::value_error("analysed, voiced and pitch_hz must have the same length");
  }
  RunSettings settings;
  settings.sample_rate = sample_rate;
  settings.sample_count = static_cast<int32_t>(std::min<int64_t>(samples_read, INT32_MAX));
  RecordingFigures figures;
  std::string line;
  {
    py::gil_scoped_release released;
    figures.begin(settings);
    const bool* is_analysed = analysed.data();
    const bool* is_voiced = voiced.data();
    const double* pitch = pitch_hz.data();
    FrameResult row;
    for (size_t i = 0; i < count; ++i) {
      row.analysed = is_analysed[i];
      row.voiced = row.analysed && is_voiced[i] && std::isfinite(pitch[i]);
      row.pitch_hz = row.voiced ? pitch[i] : 0.0;
      figures.write_frame(row);
    }
    figures.recording_read(samples_read);
    figures.append_fields(line);
  }
  return line;
}

// The command line of the tool, run in this process (python -m vocalyse):
// its exit status.
int command_line(const std::vector<std::string>& arguments) {
  std::vector<std::string> kept = arguments;
  std::vector<char*> argv;
  for (std::string& argument : kept) argv.push_back(argument.data());
  argv.push_back(nullptr);
  py::gil_scoped_release released;
  const int status = run_command_line(static_cast<int>(kept.size()), argv.data());
  std::fflush(stdout);
  return status;
}

}  // namespace
}  // namespace vocalyse

PYBIND11_MODULE(_vocalyse, module) {
  using namespace vocalyse;
  module.doc() = "The run of vocalyse on files and samples; use the package vocalyse.";
  module.attr("version") = VOCALYSE_VERSION;
  module.attr("condition_lines") = python_condition_table();
  module.attr("largest_job_count") = largest_job_count;
  module.attr("highest_served_pitch_hz") = highest_served_pitch_hz;
  module.attr("max_window_length") = max_window_length;
  module.attr("tracked_defaults") = python_tracked_defaults();
  module.attr("tracked_rate_hz") = tracked_rate_hz;
  module.def("run_file", &run_file, py::arg("path"), py::arg("conditions"), py::arg("options"));
  module.def("run_samples", &run_samples, py::arg("samples"), py::arg("sample_rate"),
             py::arg("conditions"), py::arg("options"));
  module.def("run_intervals", &run_intervals, py::arg("path"), py::arg("textgrid"), py::arg("tier"),
             py::arg("empty_labels"), py::arg("conditions"), py::arg("options"));
  module.def("pcm16", &pcm16_of<double>, py::arg("normalised").noconvert());
  module.def("pcm16", &pcm16_of<float>, py::arg("normalised").noconvert());
  // The types taken as they are; numpy converts any other to float64.
  module.def("prepared_samples", &prepared_samples<int16_t>, py::arg("frames").noconvert(),
             py::arg("scale"), py::arg("channel"), py::arg("rate"), py::arg("resample_to"));
  module.def("prepared_samples", &prepared_samples<float>, py::arg("frames").noconvert(),
             py::arg("scale"), py::arg("channel"), py::arg("rate"), py::arg("resample_to"));
  module.def("prepared_samples", &prepared_samples<double>, py::arg("frames"), py::arg("scale"),
             py::arg("channel"), py::arg("rate"), py::arg("resample_to"));
  module.def("describe", &describe_file, py::arg("path"));
  module.def("summary_fields", &summary_fields, py::arg("sample_rate"), py::arg("samples_read"),
             py::arg("analysed"), py::arg("voiced"), py::arg("pitch_hz"));
  module.attr("summary_heading") = std::string(summary_heading);
  module.def("command_line", &command_line, py::arg("arguments"));
  module.def("read_conditions", &read_condition_values, py::arg("path"),
             py::arg("sample_rate") = py::none());
}
