// LHA archives, read in-process with liblhasa.
#ifndef NARO_ARCHIVE_LHA_READER_H_
#define NARO_ARCHIVE_LHA_READER_H_

#include <functional>
#include <string>

#include "archive/member_rules.h"
#include "archive/reader.h"

namespace naro::archive {

ReaderResult read_lha(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);

// A member of an LHA archive: the name as the archive stores it (directory
// part included, in any header level) and whether it is a regular file.
struct LhaMember {
  // The path as liblhasa gives it, tidied.
  std::string libraryPath;
  std::string storedName;
  bool topLevel = false;
  bool regularFile = false;
};

// Decodes into `out` the last member that `wanted` accepts (at most
// DESCRIPTION_CAP bytes of it). NO_MEMBER when none is accepted before the
// archive ends; DAMAGED when the archive cannot be read or the member's
// method is unknown, its data short or its checksum wrong.
DecodeStatus decode_lha_member(platform::InputFile& archive,
                               const std::function<bool(const LhaMember&)>& wanted,
                               std::string& out);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_LHA_READER_H_
