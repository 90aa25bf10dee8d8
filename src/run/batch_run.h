// The batch run: every regular file of the current directory becomes an entry
// of DIR.TXT, a header line with its name and date followed by its description
// body, with the tag line read once from the tag file beside the program.
#ifndef NARO_RUN_BATCH_RUN_H_
#define NARO_RUN_BATCH_RUN_H_

#include <cstddef>
#include <string>

#include "describe/settings.h"

namespace naro::console {
class Console;
}  // namespace naro::console

namespace naro::run {

// The header line of a listing entry: name, " P ", two-digit year (100 for
// 2000 on), month and day.
std::string listing_header(const std::string& name, unsigned dosDate);

// How many helper processes describe files ahead in a directory of `files`.
unsigned helper_count(size_t files, unsigned cpus);

// Returns 0 at the end of the run; an early end throws RunEnded.
int run_batch(console::Console& console, const std::string& programPath,
              const describe::Settings& settings);

}  // namespace naro::run

#endif  // NARO_RUN_BATCH_RUN_H_
