// read_description: picks the reader for the archive's format. ZIP, LHA and
// ARJ archives are decoded in-process; UC2 archives go to the host's program,
// with the argument vector that makes it extract FILE_ID.DIZ from the top
// level of the archive and nothing else, without ever asking a question.
#include "platform/archive.h"

#include "platform/archive_internal.h"

namespace platform {

const char DESCRIPTION_NAME[] = "FILE_ID.DIZ";

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

ArchiveStatus read_uc2(const std::string& archivePath, ScratchArea& scratch, std::string& bytes) {
  return extract_with_program(archivePath, scratch, "ARCHIVE.UC2",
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
      return read_arj(archive, bytes);
    case ArchiveFormat::UC2:
      return read_uc2(archivePath, scratch, bytes);
  }
  return ArchiveStatus::NOT_FOUND;
}

}  // namespace platform
