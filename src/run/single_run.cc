// The entry point after the console is set up, and the single-file run: the
// description of one named file becomes FILE_ID.DIZ in the current directory
// or the destination. For archives the created file is a placeholder that the
// archiver's result replaces.
#include "classify/file_kind.h"
#include "console/console.h"
#include "platform/file_system.h"
#include "run/run_state.h"
#include "run/runs.h"

int run_single_file(Console& console, const char* fileName) {
  runState.outputPath = runState.haveDestPath ? runState.destPath + "FILE_ID.DIZ" : "FILE_ID.DIZ";
  auto output = platform::OutputFile::create(runState.outputPath, true);
  if (!output) {
    console.err("Error: Could not create FILE_ID.DIZ \n");
    return 1;
  }
  console.errf("\nProcessing: %s ", fileName);
  int result = process_file(console, *output, fileName);
  if (result == 1) platform::remove_file(runState.outputPath);
  if (!output->close() && result == 0) {
    console.errf("Error: Could not write %s\n", runState.outputPath.c_str());
    return 1;
  }
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_LIGHT_GREY);
  return 0;
}

int naro_main(Console& console, int argumentCount, const char* const* arguments) {
  parse_command_line(argumentCount, arguments);
  if (runState.showUsage) {
    show_usage(console);
    return 1;
  }
  if (runState.batchMode) return run_batch(console, platform::program_path(arguments[0]));
  return run_single_file(console, arguments[1]);
}
