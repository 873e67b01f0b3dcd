/*
 * Small helpers between the filled-in options and a run: they size its threads, name and open its
 * outputs, and fetch its TextGrid.
 */
#include "run/run_options.h"

#include <algorithm>
#include <thread>

#include "base/output_file.h"

namespace vocalyse {

int processors_up_to(int limit) {
  const unsigned processors = std::thread::hardware_concurrency();
  // A negative limit would cap nothing, since -1 becomes the largest unsigned value.
  return processors == 0 ? 1 : static_cast<int>(std::min(processors, static_cast<unsigned>(limit)));
}

void set_output_file(RunOptions& options, std::string_view option, std::string file) {
  // Erasing by key drops every file of the option; emplace alone would add another to the
  // multimap.
  options.output_files.erase(std::string(option));
  options.output_files.emplace(std::string(option), OutputTarget(std::move(file)));
}

void open_output(OutputFile& file, const OutputTarget& target) {
  if (target.staged()) {
    file.adopt(target.descriptor, target.file_name);
  } else {
    file.open(target.file_name);
  }
}

std::shared_ptr<const TextGrid> IntervalSource::grid() const {
  if (reading != nullptr) return reading->read(textgrid_file);
  // Each such call returns a separate grid, owned by the caller's pointer alone.
  return std::make_shared<const TextGrid>(read_textgrid(textgrid_file));
}

}  // namespace vocalyse
