// Archives of the kinds the settings file turns on, made on the spot: 7z,
// tar, CAB and ARC with Debian's own packers (7zip, tar with gzip, bzip2 and
// xz, gcab, arc); RAR, ZOO and LZX, which nothing on Debian writes, put
// together here byte by byte from the formats' public descriptions, with
// stored members; PAK from the first member of the PAK-made archive of the
// shared corpus, followed by stored members.
#ifndef NARO_TESTS_KIND_FIXTURES_H_
#define NARO_TESTS_KIND_FIXTURES_H_

#include <string>
#include <vector>

namespace fixtures {

struct KindMember {
  // '/' between directories ("SUB/FILE_ID.DIZ"); written in the form the
  // archive stores a path in.
  std::string name;
  std::string bytes;
};

enum class TarPacking { NONE, GZIP, BZIP2, XZ };

// Each writes the archive of the members, in their order, to `path`.
void make_7z(const std::string& path, const std::vector<KindMember>& members);
void make_tar(const std::string& path, const std::vector<KindMember>& members,
              TarPacking packing);
void make_cab(const std::string& path, const std::vector<KindMember>& members);
// arc keeps its members sorted by name, and has no directories.
void make_arc(const std::string& path, const std::vector<KindMember>& members);
// RAR 2.9 headers with stored members; `solid` marks the archive solid, which
// libarchive does not read (unar does).
void make_rar(const std::string& path, const std::vector<KindMember>& members, bool solid);
void make_zoo(const std::string& path, const std::vector<KindMember>& members);
void make_lzx(const std::string& path, const std::vector<KindMember>& members);
// The first member of `pakArchive` (a PAK-made archive whose first member is
// crushed) and then the members, stored. False when `pakArchive` cannot be
// read.
bool make_pak(const std::string& path, const std::string& pakArchive,
              const std::vector<KindMember>& members);

// What `unar` extracts of member `index` of the archive (by lsar's indexes),
// and whether it did.
bool unar_member(const std::string& archive, unsigned index, std::string& bytes);
// Whether unar and lsar are installed.
bool have_unar();

}  // namespace fixtures

#endif  // NARO_TESTS_KIND_FIXTURES_H_
