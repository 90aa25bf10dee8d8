// The archivers. Each one takes the description FILE_ID.DIZ out of one archive
// and puts it into a directory under exactly that name. ZIP and LHA archives are
// read in-process (libarchive, liblhasa); ARJ and UC2 archives are handed to the
// host's `arj` and to a `uc` program found on PATH, started directly with an
// argument vector, never through a shell.
//
// The member that counts is the one at the archive's top level whose name is
// FILE_ID.DIZ without regard to letter case, and only when it is a regular file.
// Nothing is ever written but the file FILE_ID.DIZ in the target directory; a
// FILE_ID.DIZ already there is replaced, and a symbolic link of that name is
// removed, never written through.
#ifndef NARO_PLATFORM_ARCHIVE_H_
#define NARO_PLATFORM_ARCHIVE_H_

#include <string>

namespace platform {

enum class ArchiveFormat { ZIP, ARJ, UC2, LHA };

enum class ArchiveResult {
  EXTRACTED,   // targetDir/FILE_ID.DIZ now holds the description
  NOT_FOUND,   // no such member, or the archive could not be read
  CANNOT_RUN,  // the archiver program could not be started
  WRITE_FAILED,  // FILE_ID.DIZ could not be written (disk full, I/O error)
  NEEDS_FILE,    // read_description only: take the way of extract_description
};

// archivePath is the file's path as the caller has it (relative to the current
// directory, or absolute); targetDir is "" for the current directory or a
// directory path ending in '/'.
ArchiveResult extract_description(ArchiveFormat format, const std::string& archivePath,
                                  const std::string& targetDir);

// The batch run copies a description into the listing and needs no file:
// read_description puts the description into `bytes` (EXTRACTED), or finds
// none (NOT_FOUND), and leaves no FILE_ID.DIZ anywhere. ZIP and LHA archives
// are decoded in-process; ARJ and UC2 archives are extracted by their
// programs into a scratch directory of their own (CANNOT_RUN as for
// extract_description). NEEDS_FILE when only extract_description can do it:
// a ZIP member in a method only Info-ZIP unzip decodes, or a description too
// large to hold in memory.
ArchiveResult read_description(ArchiveFormat format, const std::string& archivePath,
                               std::string& bytes);

// The archivers of read_description extract into a hidden scratch directory
// (".naro-" and six characters) that the process makes in the current
// directory on first use and keeps, empty, until it ends normally. A process
// that ends with _exit, as a helper does, removes it here first.
void release_scratch();

}  // namespace platform

#endif  // NARO_PLATFORM_ARCHIVE_H_
