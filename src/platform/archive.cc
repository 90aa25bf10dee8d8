// read_description: picks the reader for the archive's format. ZIP and LHA
// archives are decoded in-process; ARJ and UC2 archives go to the host's
// programs, each with the argument vector that makes it extract FILE_ID.DIZ
// from the top level of the archive and nothing else, without ever asking a
// question.
#include "platform/archive.h"

#include "platform/archive_internal.h"

namespace platform {

const char DESCRIPTION_NAME[] = "FILE_ID.DIZ";

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// arj matches member names with letter case, so it is asked for every top-level
// name of FILE_ID.DIZ's shape (-p: '?' does not cross a '/') and the scratch
// dir is searched afterwards. -+ keeps the user's ARJ_SW switches out.
ArchiveStatus read_arj(InputFile& archive, const std::string& archivePath, ScratchArea& scratch,
                       std::string& bytes) {
  return extract_with_program(archive, archivePath, scratch, "ARCHIVE.ARJ",
                              {"arj", "e", "-+", "-y", "-i", "-p", "ARCHIVE.ARJ", "????_??.???"},
                              {"ARJ_SW"}, bytes);
}

ArchiveStatus read_uc2(InputFile& archive, const std::string& archivePath, ScratchArea& scratch,
                       std::string& bytes) {
  return extract_with_program(archive, archivePath, scratch, "ARCHIVE.UC2",
                              {"uc", "e", "ARCHIVE.UC2", DESCRIPTION_NAME}, {}, bytes);
}

}  // namespace

bool is_description_name(const char* name) {
  const char* expected = DESCRIPTION_NAME;
  for (; *name != '\0' && *expected != '\0'; ++name, ++expected) {
    if (ascii_upper(*name) != *expected) return false;
  }
  return *name == '\0' && *expected == '\0';
}

ArchiveStatus read_description(ArchiveFormat format, InputFile& archive,
                               const std::string& archivePath, ScratchArea& scratch,
                               std::string& bytes) {
  bytes.clear();
  switch (format) {
    case ArchiveFormat::ZIP:
      return read_zip(archive, archivePath, scratch, bytes);
    case ArchiveFormat::LHA:
      return read_lha(archive, bytes);
    case ArchiveFormat::ARJ:
      return read_arj(archive, archivePath, scratch, bytes);
    case ArchiveFormat::UC2:
      return read_uc2(archive, archivePath, scratch, bytes);
  }
  return ArchiveStatus::NOT_FOUND;
}

}  // namespace platform
