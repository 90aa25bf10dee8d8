// The reader that starts a program: Info-ZIP unzip for the ZIP members
// libarchive cannot decode (UC2 archives: uc2_reader.cc; ARJ archives are
// read in-process, arj_reader.cc). It gets the argument vector that makes it
// print FILE_ID.DIZ from the top level of the archive and nothing else,
// without ever asking a question. The member name test lives here too.
#include "archive/readers.h"
#include "platform/archiver.h"
#include "platform/file_system.h"

namespace naro::archive {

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

std::vector<std::string> archiver_programs() { return {"uc", "uc2", "unzip"}; }

// unzip prints every entry of the name it is given, one after another; so the
// caller asks only for a name that one entry alone bears. It exits 1 after a
// warning that did not stop it.
ArchiveStatus print_with_unzip(platform::InputFile& archive, const std::string& archivePath,
                               platform::ScratchArea& scratch, const std::string& memberName,
                               std::string& bytes) {
  platform::ArchiverRun run;
  run.args = {"unzip", "-p", "-qq", "ARCHIVE.ZIP", memberName};
  run.linkName = "ARCHIVE.ZIP";
  run.unsetEnv = {"UNZIP", "UNZIPOPT"};
  run.cap = DESCRIPTION_CAP;
  run.highestSuccess = 1;
  return platform::print_with_program(archive, archivePath, scratch, run, bytes);
}

}  // namespace naro::archive
