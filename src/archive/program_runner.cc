// An archiver program's outcome as a reader's answer: a shortage of resources
// before anything else, then a program that could not be started, then one
// cut at its time limit, then whether it gave the member.
#include "archive/program_runner.h"

#include <utility>

namespace naro::archive {

namespace {

ReaderResult answer(platform::ArchiverOutcome outcome) {
  ReaderResult result;
  if (outcome.resourceError != 0) {
    result.status = ArchiveStatus::OUT_OF_RESOURCES;
    result.resourceError = outcome.resourceError;
  } else if (!outcome.started) {
    result.status = ArchiveStatus::CANNOT_RUN;
  } else if (outcome.timedOut) {
    result.status = ArchiveStatus::TIMED_OUT;
  } else if (outcome.found) {
    result.status = ArchiveStatus::FOUND;
    result.bytes = std::move(outcome.bytes);
  }
  return result;
}

}  // namespace

ReaderResult extract_with_program(platform::InputFile& archive, const std::string& archivePath,
                                  platform::ScratchArea& scratch, const platform::ArchiverRun& run,
                                  bool (*wanted)(const char* name), const char* preferred) {
  return answer(
      platform::run_extracting_program(archive, archivePath, scratch, run, wanted, preferred));
}

ReaderResult extract_sole_with_program(platform::InputFile& archive, const std::string& archivePath,
                                       platform::ScratchArea& scratch,
                                       const platform::ArchiverRun& run,
                                       bool (*wanted)(const char* name), bool& unsure,
                                       std::string* printed) {
  platform::ArchiverOutcome outcome =
      platform::run_extracting_sole_program(archive, archivePath, scratch, run, wanted, unsure);
  if (printed != nullptr) printed->swap(outcome.printed);
  return answer(std::move(outcome));
}

ReaderResult print_with_program(platform::InputFile& archive, const std::string& archivePath,
                                platform::ScratchArea& scratch, const platform::ArchiverRun& run) {
  return answer(platform::run_printing_program(archive, archivePath, scratch, run));
}

}  // namespace naro::archive
