#include "run/run_options.h"

namespace vocalyse {

void set_output_file(RunOptions& options, std::string_view option, std::string file) {
  options.output_files.erase(std::string(option));
  options.output_files.emplace(std::string(option), OutputTarget(std::move(file)));
}

}  // namespace vocalyse
