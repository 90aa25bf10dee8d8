// The readers that start a program: a `uc` program found on PATH for UC2
// archives, and Info-ZIP unzip for the ZIP members libarchive cannot decode. Each gets the argument vector that makes it
// extract or print FILE_ID.DIZ from the top level of the archive and nothing
// else, without ever asking a question.
#include "archive/readers.h"
#include "platform/archiver.h"
#include "platform/file_system.h"

namespace formats {

const char DESCRIPTION_NAME[] = "FILE_ID.DIZ";

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool is_description_name(const char* name) {
  const char* expected = DESCRIPTION_NAME;
  for (; *name != '\0' && *expected != '\0'; ++name, ++expected) {
    if (ascii_upper(*name) != *expected) return false;
  }
  return *name == '\0' && *expected == '\0';
}

ArchiveStatus read_uc2(platform::InputFile&, const std::string& archivePath,
                       platform::ScratchArea& scratch, std::string& bytes) {
  platform::ArchiverRun run;
  run.args = {"uc", "e", "ARCHIVE.UC2", DESCRIPTION_NAME};
  run.linkName = "ARCHIVE.UC2";
  run.cap = DESCRIPTION_CAP;
  return platform::extract_with_program(archivePath, scratch, run, is_description_name,
                                        DESCRIPTION_NAME, bytes);
}

// unzip prints every entry of the name it is given, one after another; so the
// caller asks only for a name that one entry alone bears.
ArchiveStatus print_with_unzip(const std::string& archivePath, platform::ScratchArea& scratch,
                               const std::string& memberName, std::string& bytes) {
  platform::ArchiverRun run;
  run.args = {"unzip", "-p", "-qq", "ARCHIVE.ZIP", memberName};
  run.linkName = "ARCHIVE.ZIP";
  run.unsetEnv = {"UNZIP", "UNZIPOPT"};
  run.cap = DESCRIPTION_CAP;
  return platform::print_with_program(archivePath, scratch, run, bytes);
}

}  // namespace formats
