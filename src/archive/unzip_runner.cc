// Info-ZIP unzip, started for the ZIP members libarchive cannot decode. It
// gets the argument vector that makes it print FILE_ID.DIZ from the top level
// of the archive and nothing else, without ever asking a question.
#include "archive/member_rules.h"
#include "archive/program_runner.h"
#include "archive/zip_reader.h"

namespace naro::archive {

// unzip prints every entry of the name it is given, one after another; so the
// caller asks only for a name that one entry alone bears. It exits 1 after a
// warning that did not stop it.
ReaderResult print_with_unzip(platform::InputFile& archive, const std::string& archivePath,
                              platform::ScratchArea& scratch, const std::string& memberName) {
  platform::ArchiverRun run;
  run.args = {"unzip", "-p", "-qq", "ARCHIVE.ZIP", memberName};
  run.linkName = "ARCHIVE.ZIP";
  run.unsetEnv = {"UNZIP", "UNZIPOPT"};
  run.cap = DESCRIPTION_CAP;
  run.highestSuccess = 1;
  return print_with_program(archive, archivePath, scratch, run);
}

}  // namespace naro::archive
