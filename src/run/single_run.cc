// The entry point after the console is set up, and the single-file run: the
// description of one named file becomes FILE_ID.DIZ in the current directory
// or the destination.
#include "classify/describe.h"
#include "console/console.h"
#include "platform/file_system.h"
#include "platform/interrupts.h"
#include "platform/scratch.h"
#include "run/command_line.h"
#include "run/present.h"
#include "run/run_end.h"
#include "run/runs.h"

void end_if_interrupted() {
  if (int signal = platform::caught_signal()) throw RunEnded{128 + signal, signal};
}

int run_single_file(Console& console, const CommandLine& line) {
  const std::string outputPath = output_path(line);
  // Emptying the output would destroy the input before it is read.
  if (platform::same_file(line.fileName, outputPath)) {
    console.errf("Error: Input file %s is also the output file.\n", line.fileName.c_str());
    return 1;
  }
  platform::OutputFile::Created created = platform::OutputFile::create(outputPath);
  if (!created.file) {
    console.err("Error: Could not create FILE_ID.DIZ \n");
    return 1;
  }
  platform::OutputFile& output = *created.file;
  console.errf("\nProcessing: %s ", line.fileName.c_str());
  const ListingStyle style;
  Description description;
  {
    platform::ScratchArea scratch;
    description = describe_file(line.fileName, style, line.haveDestPath != 0, scratch);
  }
  // An interrupted run leaves no output, as a run without description.
  auto end_if_interrupted_here = [&] {
    if (platform::caught_signal() == 0) return;
    output.close();
    platform::remove_file(outputPath);
    end_if_interrupted();
  };
  end_if_interrupted_here();
  // An input that could not be opened leaves the empty output behind.
  if (present_description(console, description, output, false) == Presented::ENDS_RUN) return 1;
  end_if_interrupted_here();
  if (!description.keepOutput) {
    output.close();
    platform::remove_file(outputPath);
  } else if (!output.close()) {
    console.errf("Error: Could not write %s\n", outputPath.c_str());
    return 1;
  }
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_LIGHT_GREY);
  return 0;
}

int naro_main(Console& console, int argumentCount, const char* const* arguments,
              int& endSignal) {
  CommandLine line;
  parse_command_line(argumentCount, arguments, line);
  int status = 0;
  try {
    if (line.showUsage) {
      show_usage(console);
      status = 1;
    } else if (line.batchMode) {
      status = run_batch(console, platform::program_path(arguments[0]));
    } else {
      status = run_single_file(console, line);
    }
  } catch (const RunEnded& end) {
    status = end.status;
    endSignal = end.signal;
  }
  console.end_on_terminal();
  return status;
}
