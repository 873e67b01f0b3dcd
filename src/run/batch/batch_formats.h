// The formats a batch can write for every recording (--formats), in one
// table. Each recording's files are written under temporary names and moved
// into place when its run succeeds (batch_staging.h); a format says what it
// adds to the run and what its first file is called.
//
// A new format (the figure of --plot as png, svg or pdf) is one entry of the
// table in batch_formats.cpp.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/batch/batch_staging.h"
#include "run/outputs/outputs.h"
#include "run/run_options.h"

namespace vocalyse {

// One recording's run while its formats are added to it.
struct StagedRun {
  RunOptions& options;
  Staging& staging;         // gives the temporary names of its files
  const std::string& stem;  // of its files' names
  // The name of its outputs once in place, without the suffix: the output
  // folder as typed, the recording's path below it and its stem.
  const std::string& final_prefix;
  std::vector<std::unique_ptr<FrameSink>>& sinks;  // observers the run feeds
};

struct BatchFormat {
  std::string_view name;  // as --formats lists it
  // The name of its (first) file for a stem, for the messages of a batch that
  // refuses to start.
  std::string (*file_name)(const std::string& stem);
  // Adds the format to the run: creates its sink under a temporary name, or
  // sets the option that makes the run write its files in the staging folder.
  void (*add)(StagedRun& run);
};

std::span<const BatchFormat> batch_formats();

// The formats of a batch without --formats, as --formats would list them.
inline constexpr std::string_view default_batch_format_list = "txt,csv";

// The formats of default_batch_format_list.
std::vector<const BatchFormat*> default_batch_formats();

// The formats of a comma-separated list, in the table's order, each once.
// An empty list or an unknown entry: "** Illegal value for --formats **",
// status 1.
std::vector<const BatchFormat*> parse_batch_formats(std::string_view list);

}  // namespace vocalyse
