// The command line: the program name alone shows the usage screen, "-B" or
// "/B" in any case selects batch mode, and anything else names the file to
// examine, optionally followed by the destination directory.
#include "run/run_state.h"
#include "run/runs.h"

static bool is_batch_switch(const char* word) {
  return (word[0] == '-' || word[0] == '/') && (word[1] == 'B' || word[1] == 'b') &&
         word[2] == '\0';
}

int parse_command_line(int argumentCount, const char* const* arguments) {
  if (argumentCount < 2) {
    runState.showUsage = 1;
    return 1;
  }
  const char* first = arguments[1];
  if (is_batch_switch(first)) {
    runState.batchMode = 1;
    return 0;
  }
  // With four or more words the destination is not taken.
  if (argumentCount == 3) {
    std::string destination = arguments[2];
    // An empty word names no directory; without this it would become the root.
    if (destination.empty()) return 0;
    if (destination.back() != '/') destination += '/';
    runState.destPath = destination;
    runState.haveDestPath = 1;
  }
  return 0;
}
