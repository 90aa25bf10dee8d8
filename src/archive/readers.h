// The archive readers, one file each, and the rules of the member that every
// format shares. The member that counts is a regular file at the archive's top
// level whose name, as the archive stores it, is FILE_ID.DIZ without regard to
// letter case; of several, the last in the archive's order. One that is larger
// than DESCRIPTION_CAP, or whose data fail the archive's own check, is no
// description, and an earlier one does not stand in for it. Decoding stops at
// the cap, in-process and in the programs alike.
#ifndef NARO_ARCHIVE_READERS_H_
#define NARO_ARCHIVE_READERS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/archiver.h"

namespace platform {
class InputFile;
class ScratchArea;
}  // namespace platform

namespace formats {

using platform::ArchiveStatus;

extern const char DESCRIPTION_NAME[];  // "FILE_ID.DIZ"

constexpr size_t DESCRIPTION_CAP = 1 << 20;

// True when `name` is FILE_ID.DIZ without regard to (ASCII) letter case. A
// name with a directory part, '/' or '\' anywhere, never is.
bool is_description_name(const char* name);

// zip_reader.cc: in-process, naro's own reader.
ArchiveStatus read_zip(platform::InputFile& archive, const std::string& archivePath,
                       platform::ScratchArea& scratch, std::string& bytes);
// lha_reader.cc: in-process with liblhasa.
ArchiveStatus read_lha(platform::InputFile& archive, const std::string& archivePath,
                       platform::ScratchArea& scratch, std::string& bytes);
// arj_reader.cc: in-process, naro's own reader.
ArchiveStatus read_arj(platform::InputFile& archive, const std::string& archivePath,
                       platform::ScratchArea& scratch, std::string& bytes);
// uc2_reader.cc: the first UC2 archiver on PATH, `uc` or else `uc2`.
ArchiveStatus read_uc2(platform::InputFile& archive, const std::string& archivePath,
                       platform::ScratchArea& scratch, std::string& bytes);
// uc2_reader.cc: from what `uc2 -l -a -T` lists for the top-level members
// named FILE_ID.DIZ in any letter case, the name of the one that counts; false
// when none does (none there, a directory, too large, a listing it cannot
// read, or one that cannot tell which member is the last).
bool choose_uc2_member(const std::string& listing, std::string& name);
// uc2_reader.cc: what `uc2 -l -T -p` printed for those members (the newest
// of each name): the listing, then the members' bytes one after another. The
// description when the listing names one file alone, of at most
// DESCRIPTION_CAP bytes; false when there is none or the output cannot be
// read. `several` tells that there were more files than one, which this
// output cannot decide.
bool take_sole_uc2_member(const std::string& output, std::string& bytes, bool& several);
// The programs the readers may start, by the names they are found by on PATH.
std::vector<std::string> archiver_programs();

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
DecodeStatus decode_lha_member(platform::InputFile& archive,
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
bool walk_arj_members(platform::InputFile& archive,
                      const std::function<void(const ArjMember&)>& visit);

// Decodes one member, all of it or nothing: DAMAGED when it is garbled,
// split across volumes, of an unknown method, short, or fails its CRC;
// TOO_LARGE, undecoded, when it is larger than DESCRIPTION_CAP.
DecodeStatus decode_arj_member(platform::InputFile& archive, const ArjMember& member,
                               std::string& out);

}  // namespace formats

#endif  // NARO_ARCHIVE_READERS_H_
