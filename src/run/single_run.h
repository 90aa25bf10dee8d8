// The single-file run: the description of one named file becomes FILE_ID.DIZ
// in the current directory or the destination.
#ifndef NARO_RUN_SINGLE_RUN_H_
#define NARO_RUN_SINGLE_RUN_H_

#include "describe/settings.h"

namespace naro::console {
class Console;
}  // namespace naro::console

namespace naro::run {

struct CommandLine;

// Returns 0 at the end of the run; an early end throws RunEnded.
int run_single_file(console::Console& console, const CommandLine& line,
                    const describe::Settings& settings);

}  // namespace naro::run

#endif  // NARO_RUN_SINGLE_RUN_H_
