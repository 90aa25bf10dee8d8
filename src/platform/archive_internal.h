// The parts the archivers share, private to src/platform: the member name
// test, the format readers, and the runner of archiver programs.
#ifndef NARO_PLATFORM_ARCHIVE_INTERNAL_H_
#define NARO_PLATFORM_ARCHIVE_INTERNAL_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "platform/byte_sink.h"

namespace platform {

extern const char DESCRIPTION_NAME[];  // "FILE_ID.DIZ"

// True when `name` is FILE_ID.DIZ without regard to (ASCII) letter case. A
// name with a directory part, '/' or '\' anywhere, never is.
bool is_description_name(const char* name);

ArchiveStatus read_zip(InputFile& archive, const std::string& archivePath,
                       ScratchArea& scratch, std::string& bytes);
ArchiveStatus read_lha(InputFile& archive, std::string& bytes);

// Runs an archiver that extracts into its working directory: `args` are
// started in the scratch directory, in which `linkName` is a symbolic link to
// the archive (so the archive always has a plain name the program cannot
// misread), with a file-size limit just above the cap. When the program ends
// with status 0, the regular file named FILE_ID.DIZ there, in any letter case,
// is read into `bytes`. The scratch directory is emptied again.
ArchiveStatus extract_with_program(InputFile& archive, const std::string& archivePath,
                                   ScratchArea& scratch, const std::string& linkName,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& unsetEnv,
                                   std::string& bytes);

// Runs an archiver that prints the member on its standard output, in the
// scratch directory with the archive linked in as for extract_with_program;
// FOUND when it exits with a status from 0 to `highestSuccess` and prints no
// more than the cap.
ArchiveStatus print_with_program(InputFile& archive, const std::string& archivePath,
                                 ScratchArea& scratch, const std::string& linkName,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& unsetEnv, int highestSuccess,
                                 std::string& bytes);

// Collects up to DESCRIPTION_CAP bytes; past that it keeps nothing more and
// notes that there was too much, so the decoder can stop.
class CappedSink : public ByteSink {
 public:
  explicit CappedSink(std::string& bytes) : bytes_(bytes) { bytes_.clear(); }
  void write(const void* data, size_t size) override {
    if (over_ || bytes_.size() + size > DESCRIPTION_CAP) {
      over_ = true;
      return;
    }
    bytes_.append(static_cast<const char*>(data), size);
  }
  using ByteSink::write;
  bool over() const { return over_; }

 private:
  std::string& bytes_;
  bool over_ = false;
};

// A member of an LHA archive: the name as the archive stores it (directory
// part included, in any header level) and whether it is a regular file.
struct LhaMember {
  // The path as liblhasa gives it, tidied.
  std::string libraryPath;
  std::string storedName;
  bool topLevel = false;
  bool regularFile = false;
};

enum class DecodeStatus { DECODED, NO_MEMBER, DAMAGED, TOO_LARGE };

// Decodes into `out` the last member that `wanted` accepts (at most
// DESCRIPTION_CAP bytes of it). NO_MEMBER when none is accepted before the
// archive ends; DAMAGED when the archive cannot be read or the member's
// method is unknown, its data short or its checksum wrong.
DecodeStatus decode_lha_member(InputFile& archive,
                               const std::function<bool(const LhaMember&)>& wanted,
                               std::string& out);

}  // namespace platform

#endif  // NARO_PLATFORM_ARCHIVE_INTERNAL_H_
