// extract_description: picks the reader for the archive's format. ZIP and LHA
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
ArchiveResult extract_arj(const std::string& archivePath, const std::string& targetDir,
                          std::string* bytes = nullptr) {
  return extract_with_program(archivePath, targetDir, "ARCHIVE.ARJ",
                              {"arj", "e", "-+", "-y", "-i", "-p", "ARCHIVE.ARJ", "????_??.???"},
                              {"ARJ_SW"}, bytes);
}

ArchiveResult extract_uc2(const std::string& archivePath, const std::string& targetDir,
                          std::string* bytes = nullptr) {
  return extract_with_program(archivePath, targetDir, "ARCHIVE.UC2",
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

ArchiveResult extract_description(ArchiveFormat format, const std::string& archivePath,
                                  const std::string& targetDir) {
  switch (format) {
    case ArchiveFormat::ZIP:
      return extract_zip(archivePath, targetDir);
    case ArchiveFormat::LHA:
      return extract_lha(archivePath, targetDir);
    case ArchiveFormat::ARJ:
      return extract_arj(archivePath, targetDir);
    case ArchiveFormat::UC2:
      return extract_uc2(archivePath, targetDir);
  }
  return ArchiveResult::NOT_FOUND;
}

ArchiveResult read_description(ArchiveFormat format, const std::string& archivePath,
                               std::string& bytes) {
  switch (format) {
    case ArchiveFormat::ZIP:
      return read_zip(archivePath, bytes);
    case ArchiveFormat::LHA:
      return read_lha(archivePath, bytes);
    case ArchiveFormat::ARJ:
      return extract_arj(archivePath, "", &bytes);
    case ArchiveFormat::UC2:
      return extract_uc2(archivePath, "", &bytes);
  }
  return ArchiveResult::NEEDS_FILE;
}

}  // namespace platform
