// The readers that start an archiver program go through here: the program is
// run by the platform (platform/archiver.h) and its outcome becomes the
// reader's answer.
#ifndef NARO_ARCHIVE_PROGRAM_RUNNER_H_
#define NARO_ARCHIVE_PROGRAM_RUNNER_H_

#include <string>

#include "archive/reader.h"
#include "platform/archiver.h"

namespace naro::archive {

// A program that extracts the member into its working directory, where the
// file `wanted` accepts is taken (of several, `preferred`).
ReaderResult extract_with_program(platform::InputFile& archive, const std::string& archivePath,
                                  platform::ScratchArea& scratch, const platform::ArchiverRun& run,
                                  bool (*wanted)(const char* name), const char* preferred);

// A program that may extract several files `wanted` accepts; see
// platform::run_extracting_sole_program for `unsure`. `printed`, when given,
// gets what the program printed (ArchiverRun::printedLimit).
ReaderResult extract_sole_with_program(platform::InputFile& archive, const std::string& archivePath,
                                       platform::ScratchArea& scratch,
                                       const platform::ArchiverRun& run,
                                       bool (*wanted)(const char* name), bool& unsure,
                                       std::string* printed = nullptr);

// A program that prints the member on its standard output.
ReaderResult print_with_program(platform::InputFile& archive, const std::string& archivePath,
                                platform::ScratchArea& scratch, const platform::ArchiverRun& run);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_PROGRAM_RUNNER_H_
