// The archivers. Each one finds the description FILE_ID.DIZ in one archive
// and hands back its bytes. ZIP, LHA and ARJ archives are read in-process
// (libarchive, liblhasa, naro's own ARJ reader); UC2 archives are handed to a
// `uc` program found on PATH, started directly with an argument vector, never
// through a shell, in a private scratch directory.
//
// The member that counts is a regular file at the archive's top level whose
// name, as the archive stores it, is FILE_ID.DIZ without regard to letter
// case; of several, the last in the archive's order. One that is larger than
// DESCRIPTION_CAP, or whose data fail the archive's own check, is no
// description, and an earlier one does not stand in for it. Decoding stops at
// the cap, in-process and in the programs alike.
#ifndef NARO_PLATFORM_ARCHIVE_H_
#define NARO_PLATFORM_ARCHIVE_H_

#include <cstddef>
#include <string>

namespace platform {

class InputFile;
class ScratchArea;

enum class ArchiveFormat { ZIP, ARJ, UC2, LHA };

constexpr size_t DESCRIPTION_CAP = 1 << 20;

enum class ArchiveStatus {
  FOUND,       // the description is in the bytes
  NOT_FOUND,   // no such member, too large, damaged, or the archive unreadable
  CANNOT_RUN,  // the archiver program could not be started
};

// `archive` is the open archive and `archivePath` its path as the caller has
// it (relative to the current directory, or absolute). Archiver programs run
// in `scratch`, which is emptied again afterwards.
ArchiveStatus read_description(ArchiveFormat format, InputFile& archive,
                               const std::string& archivePath, ScratchArea& scratch,
                               std::string& bytes);

}  // namespace platform

#endif  // NARO_PLATFORM_ARCHIVE_H_
