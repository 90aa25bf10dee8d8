// ARJ archives, read in-process by naro's own reader.
#ifndef NARO_ARCHIVE_ARJ_READER_H_
#define NARO_ARCHIVE_ARJ_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/member_rules.h"
#include "archive/reader.h"

namespace naro::archive {

ReaderResult read_arj(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);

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

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ARJ_READER_H_
