#include "run/command_line.h"

namespace {

bool is_batch_switch(const char* word) {
  return (word[0] == '-' || word[0] == '/') && (word[1] == 'B' || word[1] == 'b') &&
         word[2] == '\0';
}

}  // namespace

int parse_command_line(int argumentCount, const char* const* arguments, CommandLine& line) {
  line = CommandLine();
  if (argumentCount < 2) {
    line.showUsage = 1;
    return 1;
  }
  const char* first = arguments[1];
  if (is_batch_switch(first)) {
    line.batchMode = 1;
    return 0;
  }
  line.fileName = first;
  // With four or more words the destination is not taken.
  if (argumentCount == 3) {
    std::string destination = arguments[2];
    // An empty word names no directory; without this it would become the root.
    if (destination.empty()) return 0;
    if (destination.back() != '/') destination += '/';
    line.destPath = destination;
    line.haveDestPath = 1;
  }
  return 0;
}

std::string output_path(const CommandLine& line) {
  return line.haveDestPath ? line.destPath + "FILE_ID.DIZ" : "FILE_ID.DIZ";
}
