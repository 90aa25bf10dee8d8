// The settings file beside the program, found as the tag file is with "CFG"
// for "TAG" (NARO.EXE -> NARO.CFG, /usr/bin/naro -> /usr/bin/naro.CFG). It
// turns on the kinds beyond the nine that are always read; without it
// nothing changes. Its lines are "name = value"; '#' starts a comment, and
// blank lines and the spaces around names, values and words do not count.
// The one setting is "kinds", a list of kind words; names and words are read
// without regard to letter case, and words may be separated by commas too.
#ifndef NARO_RUN_SETTINGS_FILE_H_
#define NARO_RUN_SETTINGS_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "describe/settings.h"

namespace naro::console {
class Console;
}  // namespace naro::console

namespace naro::run {

// The largest settings file read; a larger one is refused.
constexpr size_t SETTINGS_MAX = 64 * 1024;

struct ParsedSettings {
  bool ok = true;
  // Where parsing stopped (1 for the first line) and why, when not ok: the
  // text that follows "FILE line N: " in the message.
  unsigned line = 0;
  std::string problem;
  // The words of every "kinds" line, in upper case, in the order given.
  std::vector<std::string> kinds;
};

// Parses the text of a settings file. `knownKind` tells the kind words
// apart from the rest (given in upper case).
ParsedSettings parse_settings(std::string_view text, bool (*knownKind)(const std::string& word));

// The settings file's path for a program path.
std::string settings_file_path(const std::string& programPath);

// Reads the settings file beside the program into `settings`. No file: the
// defaults, silently. A file that cannot be read or does not parse: the
// message on standard error, and the run ends with status 1 (RunEnded).
void read_settings(console::Console& console, const std::string& programPath,
                   describe::Settings& settings);

}  // namespace naro::run

#endif  // NARO_RUN_SETTINGS_FILE_H_
