#include "run/naro_main.h"

#include <cerrno>
#include <new>

#include "console/console.h"
#include "platform/file_system.h"
#include "platform/resources.h"
#include "platform/this_process.h"
#include "run/batch_run.h"
#include "run/command_line.h"
#include "run/run_end.h"
#include "run/settings_file.h"
#include "run/single_run.h"
#include "run/usage.h"

namespace naro::run {

int naro_main(console::Console& console, int argumentCount, const char* const* arguments,
              int& endSignal) {
  int status = 0;
  try {
    const CommandLine line = parse_command_line(argumentCount, arguments);
    switch (line.mode) {
      case RunMode::USAGE:
        show_usage(console);
        status = 1;
        break;
      case RunMode::BATCH: {
        const std::string programPath = platform::program_path(arguments[0]);
        // A settings file that is wrong ends the run before anything is
        // written.
        describe::Settings settings;
        read_settings(console, programPath, settings);
        status = run_batch(console, programPath, settings);
        break;
      }
      case RunMode::SINGLE_FILE: {
        describe::Settings settings;
        read_settings(console, platform::program_path(arguments[0]), settings);
        status = run_single_file(console, line, settings);
        break;
      }
    }
  } catch (const RunEnded& end) {
    status = end.status;
    endSignal = end.signal;
  } catch (const std::bad_alloc&) {
    // Memory ran out, here or in a library. On the way here every output
    // was closed with what it holds, the helpers were stopped and the
    // scratch directories removed, and what they held was given back.
    status = 1;
    try {
      console.err(platform::out_of_resources_message(ENOMEM));
    } catch (const std::bad_alloc&) {
    }
  }
  console.end_on_terminal();
  return status;
}

}  // namespace naro::run
