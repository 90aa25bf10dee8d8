// For the archive readers' tests: a reader's answer as a status, with the
// bytes it found handed back beside it.
#ifndef NARO_ARCHIVE_READ_MEMBER_TEST_SUPPORT_H_
#define NARO_ARCHIVE_READ_MEMBER_TEST_SUPPORT_H_

#include <string>
#include <utility>

#include "archive/reader.h"

namespace naro::archive {

inline ArchiveStatus read_member(ArchiveReader reader, platform::InputFile& archive,
                                 const std::string& path, platform::ScratchArea& scratch,
                                 std::string& bytes) {
  ReaderResult result = reader(archive, path, scratch);
  bytes = std::move(result.bytes);
  return result.status;
}

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_READ_MEMBER_TEST_SUPPORT_H_
