// Archiver programs run on one archive: started directly with an argument
// vector (never through a shell) in a private scratch directory in which the
// archive is linked under a plain name, so that the program cannot misread it,
// and what the program leaves there or prints is read back into memory. The
// readers of src/archive say which program, which arguments and which member,
// and what the outcome means; nothing here knows a format.
#ifndef NARO_PLATFORM_ARCHIVER_H_
#define NARO_PLATFORM_ARCHIVER_H_

#include <cstddef>
#include <string>
#include <vector>

namespace naro::platform {

class InputFile;
class ScratchArea;

struct ArchiverRun {
  // The program and its arguments; args[0] is looked up on PATH, unless
  // `program` already names where it was found.
  std::vector<std::string> args;
  std::string program;
  // The archive's name in the scratch directory, as the arguments name it.
  std::string linkName;
  // Environment variables kept from the program (its default switches).
  std::vector<std::string> unsetEnv;
  // The largest description: a program is held to it with a file-size limit
  // one byte over (extracting) or by cutting what it prints (printing).
  size_t cap = 0;
  // The highest exit status that still means success; any other status, or
  // an end by a signal or at the time limit, is no description.
  int highestSuccess = 0;
  // Printing: the program reports a damaged member only on its standard
  // error, so anything it writes there means what it printed is no member.
  bool quietWhenSound = false;
  // Extracting, one that may leave several files: what the program prints on
  // its standard output is kept too, up to this many bytes (0: none).
  size_t printedLimit = 0;
};

// What one run of an archiver program came to.
struct ArchiverOutcome {
  // The program was found, set up and started.
  bool started = false;
  // Descriptors, processes or memory ran out, even after one more try: the
  // system's error number.
  int resourceError = 0;
  // It ran past its time limit and was stopped.
  bool timedOut = false;
  // It ended by itself, in time, with a status that means success, and gave
  // what was asked for within the cap: `bytes` holds it.
  bool found = false;
  std::string bytes;
  // What it printed, where the run asked for it (ArchiverRun::printedLimit).
  std::string printed;
};

// Runs a program that extracts into its working directory and, when it ends
// well, reads back the regular file it left whose name `wanted` accepts (of
// several, the exact name `preferred`, else the first in byte order). The
// scratch directory is emptied again. `archive` is the open archive, which the
// program reaches through the link (`archivePath` only where /proc is not
// there to show its descriptor).
ArchiverOutcome run_extracting_program(InputFile& archive, const std::string& archivePath,
                                       ScratchArea& scratch, const ArchiverRun& run,
                                       bool (*wanted)(const char* name), const char* preferred);

// Runs a program that extracts into its working directory, as
// run_extracting_program does, for one that may leave several files that
// `wanted` accepts: found only when it ended well and left one such entry
// alone, a regular file of its own within the cap. `unsure` tells that what
// it left does not say which member counts (several such entries, one that
// is no regular file of its own, or a run that failed, a file over the cap
// among the causes, and more printed than the run keeps), so that the caller
// finds out otherwise; a run stopped at the time limit or by an interrupt is
// final, never unsure.
ArchiverOutcome run_extracting_sole_program(InputFile& archive, const std::string& archivePath,
                                            ScratchArea& scratch, const ArchiverRun& run,
                                            bool (*wanted)(const char* name), bool& unsure);

// Runs a program that prints the member on its standard output; found when it
// ends well and prints no more than the cap.
ArchiverOutcome run_printing_program(InputFile& archive, const std::string& archivePath,
                                     ScratchArea& scratch, const ArchiverRun& run);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_ARCHIVER_H_
