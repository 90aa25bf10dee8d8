// Run control: the usage screen, the single-file run and the batch run with its
// listing DIR.TXT.
#ifndef NARO_RUN_RUNS_H_
#define NARO_RUN_RUNS_H_

#include <string>

#include "extract/listing_style.h"
#include "platform/byte_sink.h"

class Console;
struct CommandLine;

// The whole program after the console is set up; returns the exit status.
// `endSignal` is set when an interrupt ended the run: the process is then to
// end by that signal.
int naro_main(Console& console, int argumentCount, const char* const* arguments,
              int& endSignal);

void draw_logo(Console& console);
// Shows the usage screen; the caller ends the process with status 1.
void show_usage(Console& console);

// The tag file's path for a program path: a file name ending in a dot and
// three characters gets those three replaced by "TAG", any other gets ".TAG".
std::string tag_file_path(const std::string& programPath);
// Reads the tag line into `style`. Returns 0, or 1 when there is no tag file.
int read_tag_line(Console& console, const std::string& programPath, ListingStyle& style);

// The header line of a listing entry: name, " P ", two-digit year (100 for
// 2000 on), month and day.
std::string listing_header(const std::string& name, unsigned dosDate);

// How many helper processes describe files ahead in a directory of `files`.
unsigned helper_count(size_t files, unsigned cpus);

int run_single_file(Console& console, const CommandLine& line);
int run_batch(Console& console, const std::string& programPath);

#endif  // NARO_RUN_RUNS_H_
