// The kinds read through Debian's unar and lsar (package unar) when the
// settings turn them on: ARC and PAK, ZOO, LZX, ACE, and the RAR archives
// libarchive cannot read. The programs are started directly, confined as
// every archiver is, with the archive linked into their scratch directory.
#ifndef NARO_ARCHIVE_UNAR_READER_H_
#define NARO_ARCHIVE_UNAR_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/member_rules.h"
#include "archive/reader.h"

namespace naro::archive {

enum class UnarFormat { ARC, PAK, ZOO, LZX, ACE, RAR };

// The programs it may start, by the names they are found by on PATH.
inline constexpr const char* UNAR_PROGRAMS[] = {"unar", "lsar"};

// The description of an archive through unar. CANNOT_RUN when unar (or, when
// it is needed, lsar) is not on PATH.
ReaderResult read_with_unar(platform::InputFile& archive, const std::string& archivePath,
                            platform::ScratchArea& scratch, UnarFormat format);

ReaderResult read_arc(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);
ReaderResult read_pak(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);
ReaderResult read_zoo(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);
ReaderResult read_lzx(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);
ReaderResult read_ace(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);

// A member as `lsar -j` lists it.
struct UnarMember {
  std::string name;  // the path, '/' between directories
  uint64_t index = 0;
  uint64_t size = 0;
  bool regularFile = true;  // no directory, link, device or resource fork
};

// The members of what `lsar -j` printed, in the archive's order; false when
// it is not such a listing.
bool parse_lsar_listing(const std::string& json, std::vector<UnarMember>& members);

// Of the members, the one that counts: the last top-level regular file
// named FILE_ID.DIZ in any letter case. False when there is none, or that
// one is larger than the cap.
bool choose_unar_member(const std::vector<UnarMember>& members, UnarMember& chosen);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_UNAR_READER_H_
