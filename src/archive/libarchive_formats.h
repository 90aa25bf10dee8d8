// The kinds that libarchive reads in-process when the settings turn them on:
// RAR, 7z, CAB and tar (plain, or packed with gzip, bzip2 or xz). One reader
// serves them all; only the format it is told differs. The member is chosen
// by the rules every format shares (member_rules.h): only the one that counts is
// decoded, and only as far as the cap.
#ifndef NARO_ARCHIVE_LIBARCHIVE_FORMATS_H_
#define NARO_ARCHIVE_LIBARCHIVE_FORMATS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/member_rules.h"
#include "archive/reader.h"

namespace naro::archive {

enum class LibarchiveFormat { RAR, SEVEN_ZIP, CAB, TAR };

// A member as libarchive gives it: its path as the archive stores it, and
// whether it is a regular file of its own (no directory, link of either kind,
// device, or encrypted data).
struct LibarchiveMember {
  std::string name;
  bool regularFile = false;
};

// Decodes into `out` the last member `wanted` accepts, at most DESCRIPTION_CAP
// bytes of it. NO_MEMBER when the archive holds none; DAMAGED when the
// archive cannot be read up to it or its data fail their check.
// `index`, when given, is set to the member's place among the entries.
DecodeStatus decode_libarchive_member(platform::InputFile& archive, LibarchiveFormat format,
                                      const std::function<bool(const LibarchiveMember&)>& wanted,
                                      std::string& out, size_t* index = nullptr);

ReaderResult read_7z(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);
ReaderResult read_cab(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);
ReaderResult read_tar(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);
// RAR archives that libarchive reads (RAR 5, and RAR 1.5 to 4 that are not
// solid and whose members are stored or packed as RAR 2.9 packs) go to it;
// the rest (solid archives, the older methods, RAR 1.4) to unar.
ReaderResult read_rar(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch);

// What the block headers of a RAR archive tell: whether libarchive reads it
// (RAR 5, or RAR 1.5 to 4 neither solid nor holding a member packed by an
// older method than RAR 2.9's; a header walk cut short leaves it to
// libarchive, which then tells the damage), and for RAR 1.5 to 4 the CRC-32
// of each file header's data in order, which libarchive does not check for
// a stored member.
struct RarHeaders {
  bool libarchiveReads = false;
  bool rar5 = false;
  std::vector<uint32_t> crcs;
};
RarHeaders walk_rar_headers(platform::InputFile& archive);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_LIBARCHIVE_FORMATS_H_
