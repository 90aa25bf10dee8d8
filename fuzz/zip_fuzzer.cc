// The ZIP route: naro's own reader (the end records, the choice from the
// central directory, the local header's agreement with it, the decoders and
// the CRC-32, the cap) and the describe paths on top. The input is the
// archive.
//
// libarchive's reader of a memory buffer is the oracle. What naro gives is
// never bytes libarchive would not give: it is a member that libarchive
// decodes to the same bytes, or one of a method libarchive does not know
// (the PKZIP 1.x methods and deflate64, which naro decodes itself) of the
// size libarchive gives. Which member is the description may differ where
// the archive's two headers disagree (libarchive takes some names from the
// local header; naro judges the directory's and refuses a local header that
// disagrees with it), so the member's choice is held to libarchive's on the
// plainest archives: one member, the two headers saying the same, where
// naro gives exactly what libarchive decodes. (libarchive's reader that
// walks the local headers from the start shows members too, for archives
// whose directory its other reader looks for in the wrong place.) An
// archive in which libarchive sees no member at all (one whose comment
// holds what looks like an end record, one whose directory it cannot read)
// or which it gives up on before its last entry has no oracle; nor has one
// whose directory does not end at its end record, which libarchive moves
// there and naro does not, nor one that asks libarchive for a dictionary it
// cannot afford. No program is ever started and no message printed.
#include <archive.h>
#include <archive_entry.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/member_rules.h"
#include "archive/zip_reader.h"
#include "describe/kind_table.h"
#include "fuzz_support.h"

namespace naro::fuzz {

using describe::KIND_ZIP;
using describe::ListingStyle;

namespace {

using archive::ArchiveStatus;
using archive::DESCRIPTION_CAP;

constexpr char UNSUPPORTED_METHOD[] = "Unsupported ZIP compression method";

// libarchive's reader that goes by the central directory, or (`streaming`)
// the one that walks the local headers from the start.
::archive* open_reference(const uint8_t* data, size_t size, bool streaming) {
  ::archive* reader = archive_read_new();
  fuzz::check(reader != nullptr, "libarchive gives a reader");
  if (streaming)
    archive_read_support_format_zip_streamable(reader);
  else
    archive_read_support_format_zip_seekable(reader);
  if (archive_read_open_memory(reader, data, size) != ARCHIVE_OK) {
    archive_read_free(reader);
    return nullptr;
  }
  return reader;
}

bool is_reference_member(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name != nullptr && strcasecmp(name, "FILE_ID.DIZ") == 0;
}

enum class Outcome { DECODED, UNSUPPORTED, DAMAGED };

// A regular member as libarchive reads it.
struct Member {
  bool description = false;  // named FILE_ID.DIZ, as libarchive has the name
  Outcome outcome = Outcome::DAMAGED;
  std::string bytes;
  int64_t size = -1;  // the size libarchive gives, -1 when it gives none
};

struct Reference {
  // False when libarchive does not take it for a ZIP archive at all, gives
  // up on it before its last entry, or sees no regular member in it (as
  // where it finds a directory it cannot read, and says nothing).
  bool readable = false;
  std::vector<Member> members;
  // The last description, or null.
  const Member* last() const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
      if (it->description) return &*it;
    return nullptr;
  }
};

Outcome decode(::archive* reader, std::string& bytes) {
  for (;;) {
    const void* block;
    size_t length;
    la_int64_t offset;
    const int read = archive_read_data_block(reader, &block, &length, &offset);
    if (read == ARCHIVE_EOF) return Outcome::DECODED;
    if (read != ARCHIVE_OK) {
      const char* error = archive_error_string(reader);
      return read < ARCHIVE_WARN && bytes.empty() && error != nullptr &&
                     std::string(error).rfind(UNSUPPORTED_METHOD, 0) == 0
                 ? Outcome::UNSUPPORTED
                 : Outcome::DAMAGED;
    }
    bytes.append(static_cast<const char*>(block), length);
    if (bytes.size() > DESCRIPTION_CAP) return Outcome::DAMAGED;
  }
}

// What one of libarchive's memory readers makes of every regular member
// named FILE_ID.DIZ (the others are listed, not decoded).
Reference reference_read(const uint8_t* data, size_t size, bool streaming) {
  Reference result;
  ::archive* reader = open_reference(data, size, streaming);
  if (reader == nullptr) return result;
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  for (;;) {
    status = archive_read_next_header(reader, &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) break;
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    Member& member = result.members.emplace_back();
    member.description = is_reference_member(entry);
    member.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    // Only what may be a description is decoded: another member may ask
    // libarchive for a dictionary of gigabytes.
    if (member.description && !archive_entry_is_encrypted(entry))
      member.outcome = decode(reader, member.bytes);
  }
  archive_read_free(reader);
  result.readable = status == ARCHIVE_EOF && !result.members.empty();
  return result;
}

uint32_t little(const uint8_t* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// True when a local header of the input holds an LZMA or xz stream that asks
// for a dictionary of more than 64 MiB: libarchive allocates it whole (naro
// allocates no more than the member's size), which the oracle cannot afford.
bool asks_for_a_large_dictionary(const uint8_t* data, size_t size) {
  constexpr uint32_t LARGE = 64 << 20;
  for (size_t at = 0; at + 30 <= size; ++at) {
    if (little(data + at, 4) != 0x04034B50) continue;
    const uint32_t method = little(data + at + 8, 2);
    const size_t start = at + 30 + little(data + at + 26, 2) + little(data + at + 28, 2);
    if (method == 14 && start + 9 <= size && little(data + start + 5, 4) > LARGE) return true;
    // xz: the stream header, then the first block's header, whose first
    // filter, LZMA2, gives the dictionary as one byte (after its flags and
    // any sizes: the size bytes are passed over as the varints they are).
    if (method != 95 || start + 14 > size) continue;
    size_t filter = start + 14;
    const uint8_t flags = data[start + 13];
    for (int sizes = ((flags >> 6) & 1) + ((flags >> 7) & 1); sizes > 0 && filter < size; --sizes)
      while (filter < size && (data[filter++] & 0x80)) {
      }
    if (filter + 3 <= size && data[filter] == 0x21 && data[filter + 1] == 1) {
      const uint8_t bits = data[filter + 2] & 0x3F;
      if (bits > 40 || (2u | (bits & 1)) << (bits / 2 + 11) > LARGE) return true;
    }
  }
  return false;
}

// True when the last end record names a directory that does not end where
// it begins: libarchive's directory reader then moves the directory to end
// there (as for an archive with bytes before it) and reads another archive
// than naro, which goes by the offsets as the records give them.
bool directory_is_moved(const uint8_t* data, size_t size) {
  for (size_t at = size >= 22 ? size - 22 + 1 : 0; at-- > 0;) {
    if (little(data + at, 4) != 0x06054B50) continue;
    const uint32_t directorySize = little(data + at + 12, 4);
    const uint32_t directoryAt = little(data + at + 16, 4);
    if (directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF) return false;
    return static_cast<uint64_t>(directoryAt) + directorySize != at;
  }
  return false;
}

// True for the plainest archive there is: one member made on MS-DOS, a
// local header with no extra field, its data, a directory entry that says
// the same of it in every field, and the end record at the very end. Of such
// an archive naro has no reason to refuse what libarchive decodes.
bool single_plain_member(const uint8_t* data, size_t size) {
  if (size < 30 || little(data, 4) != 0x04034B50) return false;
  const uint32_t flags = little(data + 6, 2);
  const size_t nameLength = little(data + 26, 2);
  const size_t packed = little(data + 18, 4);
  if ((flags & 0x0049) != 0 || little(data + 28, 2) != 0) return false;
  const size_t central = 30 + nameLength + packed;
  if (packed > size || central > size || size - central != 46 + nameLength + 22) return false;
  const uint8_t* entry = data + central;
  const uint8_t* end = entry + 46 + nameLength;
  return little(entry, 4) == 0x02014B50 && (entry[5] == 0) &&
         std::memcmp(entry + 6, data + 4, 26) == 0 && little(entry + 30, 4) == 0 &&
         little(entry + 34, 4) == 0 && (little(entry + 38, 4) & 0x10) == 0 &&
         little(entry + 42, 4) == 0 && std::memcmp(entry + 46, data + 30, nameLength) == 0 &&
         little(end, 4) == 0x06054B50 && little(end + 4, 4) == 0 && little(end + 8, 2) == 1 &&
         little(end + 10, 2) == 1 && little(end + 12, 4) == 46 + nameLength &&
         little(end + 16, 4) == central && little(end + 20, 2) == 0;
}

// The oracle's checks: see the top of the file.
void check_against_libarchive(const uint8_t* data, size_t size, ArchiveStatus status,
                              const std::string& bytes) {
  const Reference reference = reference_read(data, size, false);
  if (status == ArchiveStatus::FOUND && reference.readable) {
    // Where the directory reader sees another archive than the records say
    // (it moves the directory by any bytes between it and the end record),
    // the local headers walked from the start still show the member.
    std::vector<Member> members = reference.members;
    const Reference walked = reference_read(data, size, true);
    members.insert(members.end(), walked.members.begin(), walked.members.end());
    bool someMember = false;
    for (const Member& member : members)
      someMember = someMember || (member.outcome == Outcome::DECODED && member.bytes == bytes) ||
                   (member.outcome == Outcome::UNSUPPORTED &&
                    (member.size < 0 || static_cast<size_t>(member.size) == bytes.size()));
    fuzz::check(someMember,
                "a description is a member libarchive decodes to the same bytes, or one of a "
                "method it does not know, of the same size");
  }
  const Member* last = reference.readable ? reference.last() : nullptr;
  if (last != nullptr && single_plain_member(data, size)) {
    if (last->outcome == Outcome::DECODED && last->bytes.size() == little(data + 22, 4))
      fuzz::check(status == ArchiveStatus::FOUND && bytes == last->bytes,
                  "a plain archive's member that libarchive decodes is the description");
    if (status == ArchiveStatus::FOUND && last->outcome != Outcome::UNSUPPORTED)
      fuzz::check(last->outcome == Outcome::DECODED && bytes == last->bytes,
                  "a plain archive's description is what libarchive decodes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  static const ListingStyle batch = fuzz::batch_style("-= Fuzz tag =-");
  file.fill(data, size);

  std::string bytes = "left over";
  const ArchiveStatus status = fuzz::read_archive(KIND_ZIP, file, bytes);
  fuzz::check(status == ArchiveStatus::FOUND || status == ArchiveStatus::NOT_FOUND,
              "a ZIP archive starts no program");

  if (!asks_for_a_large_dictionary(data, size) && !directory_is_moved(data, size))
    check_against_libarchive(data, size, status, bytes);

  const fuzz::Described described = fuzz::describe_every_way(file, batch);
  if (described.single.kind == KIND_ZIP) {
    fuzz::check(described.single.body == bytes,
                "single-file mode without destination gives the member as it is");
    fuzz::check(described.single.messages.empty(), "a ZIP archive prints no message");
  }
  return 0;
}

}  // namespace naro::fuzz
