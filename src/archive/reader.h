// What an archive reader is: given the open archive, it finds the description
// FILE_ID.DIZ by the member rules (member_rules.h) and hands back its bytes,
// or says why there is none. One reader per format, each in a file of its
// own; the kind table names the reader of each archive kind.
#ifndef NARO_ARCHIVE_READER_H_
#define NARO_ARCHIVE_READER_H_

#include <string>

namespace naro::platform {
class InputFile;
class ScratchArea;
}  // namespace naro::platform

namespace naro::archive {

enum class ArchiveStatus {
  FOUND,       // the description is in the bytes
  NOT_FOUND,   // no such member, too large, damaged, or the archive unreadable
  CANNOT_RUN,  // the archiver program could not be started
  // Descriptors, processes or memory ran out, even after one more try.
  OUT_OF_RESOURCES,
  // The program ran past its time limit and was stopped: no description, and
  // the archive is not given to a program again.
  TIMED_OUT,
};

struct ReaderResult {
  ArchiveStatus status = ArchiveStatus::NOT_FOUND;
  std::string bytes;      // the description, when FOUND
  int resourceError = 0;  // the system's error number, when OUT_OF_RESOURCES
};

// Reads one archive. `archivePath` is the archive's path as the caller has it
// (relative to the current directory, or absolute); programs run in
// `scratch`, which is emptied again afterwards.
using ArchiveReader = ReaderResult (*)(platform::InputFile& archive, const std::string& archivePath,
                                       platform::ScratchArea& scratch);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_READER_H_
