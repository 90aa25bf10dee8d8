// The command line as a value: the program name alone shows the usage screen,
// "-B" or "/B" in any case selects batch mode, and anything else names the
// file to examine, optionally followed by the destination directory.
#ifndef NARO_RUN_COMMAND_LINE_H_
#define NARO_RUN_COMMAND_LINE_H_

#include <cstdint>
#include <string>

namespace naro::run {

enum class RunMode : uint8_t { USAGE, SINGLE_FILE, BATCH };

struct CommandLine {
  RunMode mode = RunMode::USAGE;
  // Single-file mode: the file to examine (argument 1).
  std::string fileName;
  // Single-file mode: the destination directory, ending in '/'; empty when
  // none was given. The host's path limit applies rather than a fixed
  // buffer, so nothing can overrun.
  std::string destPath;
};

CommandLine parse_command_line(int argumentCount, const char* const* arguments);

// Where single-file mode writes: FILE_ID.DIZ in the destination or the
// current directory.
std::string output_path(const CommandLine& line);

}  // namespace naro::run

#endif  // NARO_RUN_COMMAND_LINE_H_
