// The parts the archivers share, private to src/platform: the member name
// test, the format readers, and the runner of archiver programs.
#ifndef NARO_PLATFORM_ARCHIVE_INTERNAL_H_
#define NARO_PLATFORM_ARCHIVE_INTERNAL_H_

#include <cstdint>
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
ArchiveStatus read_arj(InputFile& archive, std::string& bytes);

// Runs an archiver that extracts into its working directory: `args` are
// started in the scratch directory, in which `linkName` is a symbolic link to
// the archive (so the archive always has a plain name the program cannot
// misread), with a file-size limit just above the cap. The regular file named
// `wanted` there, or with `wanted` empty the one named FILE_ID.DIZ in any
// letter case, is read into `bytes`. The scratch directory is emptied again.
ArchiveStatus extract_with_program(const std::string& archivePath, ScratchArea& scratch,
                                   const std::string& linkName,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& unsetEnv,
                                   std::string& bytes);

// Runs an archiver that prints the member on its standard output, in the
// scratch directory with the archive linked in as for extract_with_program;
// FOUND when it exits with 0 and prints no more than the cap.
ArchiveStatus print_with_program(const std::string& archivePath, ScratchArea& scratch,
                                 const std::string& linkName,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& unsetEnv, std::string& bytes);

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

// A member of an ARJ archive as its header stores it.
struct ArjMember {
  std::string storedName;  // the whole path
  uint8_t flags = 0;
  uint8_t method = 0;
  uint8_t fileType = 0;
  uint32_t packedSize = 0;
  uint32_t originalSize = 0;
  uint32_t crc = 0;
  // Where the file's own name begins in storedName, after its directory.
  uint16_t nameOffset = 0;
  long long dataOffset = 0;

  bool top_level() const;
  bool regular_file() const;
};

// Member flags.
constexpr uint8_t ARJ_GARBLED = 0x01;    // packed with a password
constexpr uint8_t ARJ_CONTINUES = 0x04;  // on the next volume
constexpr uint8_t ARJ_CONTINUED = 0x08;  // from the previous volume
// File types of a member; directories, labels and the rest are others.
constexpr uint8_t ARJ_BINARY = 0;
constexpr uint8_t ARJ_TEXT = 1;

// The CRC-32 of ARJ's headers and members, continuing from `crc` (0 to start).
uint32_t arj_crc32(uint32_t crc, const uint8_t* data, size_t size);

// Calls `visit` for each member, in the archive's order, as long as the
// headers are sound: the walk ends at the end marker, or at a header that is
// damaged or cut off. False when the main header is not there or not sound.
bool walk_arj_members(InputFile& archive, const std::function<void(const ArjMember&)>& visit);

// Decodes one member, all of it or nothing: DAMAGED when it is garbled,
// split across volumes, of an unknown method, short, or fails its CRC;
// TOO_LARGE, undecoded, when it is larger than DESCRIPTION_CAP.
DecodeStatus decode_arj_member(InputFile& archive, const ArjMember& member, std::string& out);

}  // namespace platform

#endif  // NARO_PLATFORM_ARCHIVE_INTERNAL_H_
