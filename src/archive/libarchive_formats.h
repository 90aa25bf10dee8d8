// The kinds that libarchive reads in-process when the settings turn them on:
// RAR, 7z, CAB and tar (plain, or packed with gzip, bzip2 or xz). One reader
// serves them all; only the format it is told differs. The member is chosen
// by the rules every format shares (readers.h): only the one that counts is
// decoded, and only as far as the cap.
#ifndef NARO_ARCHIVE_LIBARCHIVE_FORMATS_H_
#define NARO_ARCHIVE_LIBARCHIVE_FORMATS_H_

#include <functional>
#include <string>

#include "archive/readers.h"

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
DecodeStatus decode_libarchive_member(platform::InputFile& archive, LibarchiveFormat format,
                                      const std::function<bool(const LibarchiveMember&)>& wanted,
                                      std::string& out);

ArchiveStatus read_7z(platform::InputFile& archive, const std::string& archivePath,
                      platform::ScratchArea& scratch, std::string& bytes);
ArchiveStatus read_cab(platform::InputFile& archive, const std::string& archivePath,
                       platform::ScratchArea& scratch, std::string& bytes);
ArchiveStatus read_tar(platform::InputFile& archive, const std::string& archivePath,
                       platform::ScratchArea& scratch, std::string& bytes);
// RAR archives that libarchive reads (RAR 5, and RAR 1.5 to 4 that are not
// solid and whose members are stored or packed as RAR 2.9 packs) go to it;
// the rest (solid archives, the older methods, RAR 1.4) to unar.
ArchiveStatus read_rar(platform::InputFile& archive, const std::string& archivePath,
                       platform::ScratchArea& scratch, std::string& bytes);

// Whether libarchive reads this RAR archive, from its block headers: RAR 5,
// or RAR 1.5 to 4 neither solid nor holding a member packed by an older
// method than RAR 2.9's. A header walk that is cut short leaves it to
// libarchive, which then tells the damage.
bool libarchive_reads_rar(platform::InputFile& archive);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_LIBARCHIVE_FORMATS_H_
