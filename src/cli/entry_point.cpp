#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "cli/command_line.h"
#include "cli/entry_point.h"
#include "base/fault.h"
#include "base/interrupt.h"
#include "base/standard_streams.h"
#include "run/batch/batch.h"
#include "run/run_driver.h"

namespace vocalyse {

int run_command_line(int argc, char** argv) {
  keep_standard_descriptors_open();
  try {
    CommandLine command;
    try {
      command = parse_command_line(argc, argv);
    } catch (const Fault& fault) {
      // The run's faults say their hints as they end it; the command line's
      // are said here.
      if (!fault.hint().empty()) std::cerr << fault.hint() << '\n' << std::flush;
      throw;
    }
    switch (command.action) {
      case CommandAction::usage:
        std::fputs(usage_message(command.options.program_name).c_str(), stdout);
        return 0;
      case CommandAction::help:
        std::fputs(help_text(command.options.program_name).c_str(), stdout);
        return 0;
      case CommandAction::version:
        std::fputs(version_text().c_str(), stdout);
        return 0;
      case CommandAction::batch:
        install_interrupt_handlers();
        command.batch.run.diagnostics = &std::cerr;
        if (::isatty(STDERR_FILENO)) command.batch.progress = &std::cerr;
        try {
          return run_batch(command.batch);
        } catch (const Fault& fault) {
          // Each recording's faults go into the summary with their hints;
          // a fault that ends the whole batch says its hint here.
          if (!fault.hint().empty()) std::cerr << fault.hint() << '\n' << std::flush;
          throw;
        }
      case CommandAction::run:
        break;
    }
    install_interrupt_handlers();
    command.options.diagnostics = &std::cerr;
    run_recording(command.options);
    return 0;
  } catch (const Fault& fault) {
    std::fputs(fault.message().c_str(), stdout);
    std::fflush(stdout);
    return fault.status();
  } catch (const std::exception& failure) {
    // Out of memory or no thread for the estimates: still one message and a
    // failure status, with every file closed on the way out.
    std::fputs(format_message("** Internal error: %s **", failure.what()).c_str(), stdout);
    std::fflush(stdout);
    return 1;
  }
}

}  // namespace vocalyse
