#include "run/command_line.h"

namespace naro::run {

namespace {

bool is_batch_switch(const char* word) {
  return (word[0] == '-' || word[0] == '/') && (word[1] == 'B' || word[1] == 'b') &&
         word[2] == '\0';
}

}  // namespace

CommandLine parse_command_line(int argumentCount, const char* const* arguments) {
  CommandLine line;
  if (argumentCount < 2) return line;
  const char* first = arguments[1];
  if (is_batch_switch(first)) {
    line.mode = RunMode::BATCH;
    return line;
  }
  line.mode = RunMode::SINGLE_FILE;
  line.fileName = first;
  // With four or more words the destination is not taken.
  if (argumentCount == 3) {
    std::string destination = arguments[2];
    // An empty word names no directory; without this it would become the root.
    if (destination.empty()) return line;
    if (destination.back() != '/') destination += '/';
    line.destPath = destination;
  }
  return line;
}

std::string output_path(const CommandLine& line) { return line.destPath + "FILE_ID.DIZ"; }

}  // namespace naro::run
