// Run control: the command line, the usage screen, the single-file run and the
// batch run with its listing DIR.TXT.
#ifndef NARO_RUN_RUNS_H_
#define NARO_RUN_RUNS_H_

#include <string>

#include "platform/byte_sink.h"

class Console;

// Fills the flags and destPath of runState. Returns 1 when it set showUsage.
int parse_command_line(int argumentCount, const char* const* arguments);

// The whole program after the console is set up; returns the exit status.
int naro_main(Console& console, int argumentCount, const char* const* arguments);

void draw_logo(Console& console);
// Shows the usage screen; the caller ends the process with status 1.
void show_usage(Console& console);

// The tag file's path for a program path: a file name ending in a dot and
// three characters gets those three replaced by "TAG", any other gets ".TAG".
std::string tag_file_path(const std::string& programPath);
int read_tag_line(Console& console, const std::string& programPath);

// The header line of a listing entry: name, " P ", two-digit year (100 for
// 2000 on), month and day.
std::string listing_header(const std::string& name, unsigned dosDate);
// Writes all entries of the current directory into the listing. Returns 0, or
// 1 when the listing could not be written.
int scan_directory(Console& console, ByteSink& listing);

int run_single_file(Console& console, const char* fileName);
int run_batch(Console& console, const std::string& programPath);

#endif  // NARO_RUN_RUNS_H_
