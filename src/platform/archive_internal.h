// The parts the archivers share, private to src/platform: the member name test,
// the writer that puts a member decoded in-process into place, the scratch
// directory an external archiver extracts into, and the LHA member decoder
// (declared here so that its tests can decode any member, not only the
// description).
#ifndef NARO_PLATFORM_ARCHIVE_INTERNAL_H_
#define NARO_PLATFORM_ARCHIVE_INTERNAL_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "platform/byte_sink.h"

namespace platform {

extern const char DESCRIPTION_NAME[];  // "FILE_ID.DIZ"

// True when `name` is FILE_ID.DIZ without regard to (ASCII) letter case.
bool is_description_name(const char* name);

// Collects the bytes of a member decoded in-process and writes them to
// targetDir/FILE_ID.DIZ. A member of ordinary size is held in memory until the
// decoding has succeeded, so a damaged archive leaves the target as it was; a
// larger one goes to the file as it comes. Whatever stood under the name before
// (a file, a symbolic link) is removed, never written through.
class DescriptionWriter : public ByteSink {
 public:
  explicit DescriptionWriter(const std::string& targetDir);
  ~DescriptionWriter() override;
  DescriptionWriter(const DescriptionWriter&) = delete;
  DescriptionWriter& operator=(const DescriptionWriter&) = delete;

  void write(const void* data, size_t size) override;
  using ByteSink::write;
  bool flush() override { return !failed_; }

  // Writes out what is held and closes the file: EXTRACTED, or WRITE_FAILED
  // when it could not be created or a write or the close failed (what was
  // written stays).
  ArchiveResult finish();
  // The decoding failed: forgets what is held and removes the file if it was
  // already begun.
  void discard();

 private:
  bool open_target();
  void write_out(const char* data, size_t size);

  std::string path_;
  std::string held_;
  int fd_ = -1;
  bool failed_ = false;
};

// A private directory, made inside the target directory (so that its result
// can be renamed into place) and removed with everything in it when it goes out
// of scope. Its name begins with a dot, so the batch scan never lists it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& targetDir);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs an archiver that extracts into its working directory: `args` are started
// in a scratch directory in which `linkName` is a symbolic link to the archive
// (so the archive always has a plain name the program cannot misread), and the
// regular file named FILE_ID.DIZ, in any letter case, that the program leaves
// there is renamed to targetDir/FILE_ID.DIZ, or with `bytes` read into it
// (NEEDS_FILE when it is too large to hold).
ArchiveResult extract_with_program(const std::string& archivePath,
                                   const std::string& targetDir,
                                   const std::string& linkName,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& unsetEnv = {},
                                   std::string* bytes = nullptr);

ArchiveResult extract_zip(const std::string& archivePath, const std::string& targetDir);
ArchiveResult extract_lha(const std::string& archivePath, const std::string& targetDir);
ArchiveResult read_zip(const std::string& archivePath, std::string& bytes);
ArchiveResult read_lha(const std::string& archivePath, std::string& bytes);

// Up to this much of a member is held in memory.
constexpr size_t HOLD_LIMIT = 1 << 20;

// A member of an LHA archive as liblhasa reports it: `dir` is "" at the top
// level, else the directory part ending in '/'.
struct LhaMember {
  std::string dir;
  std::string name;
  bool regularFile = false;
};

enum class DecodeStatus { DECODED, NO_MEMBER, DAMAGED };

// Decodes into `out` the first member that `wanted` accepts. NO_MEMBER when
// none is accepted before the archive ends (liblhasa tells a broken header from
// the end only by stopping); DAMAGED when the archive cannot be opened or the
// member's method is unknown, its data short or its checksum wrong.
DecodeStatus decode_lha_member(const std::string& archivePath,
                               const std::function<bool(const LhaMember&)>& wanted,
                               ByteSink& out);

}  // namespace platform

#endif  // NARO_PLATFORM_ARCHIVE_INTERNAL_H_
