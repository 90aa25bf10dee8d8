// The ZIP route: naro's own reader (the end records, the choice from the
// central directory, the local header's agreement with it, the decoders and
// the CRC-32, the cap) and the describe paths on top. The input is the
// archive.
//
// libarchive's reader of a memory buffer is the oracle. What naro gives is
// never a description libarchive would not give: where libarchive decodes
// the last regular FILE_ID.DIZ of the top level, naro gives the same bytes
// or none (naro is stricter: a local header that disagrees with the
// directory is none); where libarchive cannot decode its method (the PKZIP
// 1.x methods and deflate64, which naro decodes itself), naro gives the
// member's size or none. Of the plainest archives (one member, the two
// headers saying the same), naro gives every member libarchive decodes. No
// program is ever started and no message printed.
#include <archive.h>
#include <archive_entry.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "archive/format_table.h"
#include "archive/readers.h"

namespace {

using platform::ArchiveStatus;
using formats::DESCRIPTION_CAP;

constexpr char UNSUPPORTED_METHOD[] = "Unsupported ZIP compression method";

archive* open_reference(const uint8_t* data, size_t size) {
  archive* reader = archive_read_new();
  fuzz::check(reader != nullptr, "libarchive gives a reader");
  archive_read_support_format_zip_seekable(reader);
  if (archive_read_open_memory(reader, data, size) != ARCHIVE_OK) {
    archive_read_free(reader);
    return nullptr;
  }
  return reader;
}

bool is_reference_member(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name != nullptr && strcasecmp(name, "FILE_ID.DIZ") == 0 &&
         archive_entry_filetype(entry) == AE_IFREG;
}

enum class Reference { NONE, DECODED, UNSUPPORTED, DAMAGED };

struct ReferenceRead {
  Reference outcome = Reference::NONE;
  std::string bytes;
  int64_t size = -1;  // the member's size as libarchive has it
  bool encrypted = false;
};

// What libarchive's memory reader makes of the archive: the headers are read
// to find the last member, and a second reader decodes that one alone.
ReferenceRead reference_read(const uint8_t* data, size_t size) {
  ReferenceRead result;
  archive* reader = open_reference(data, size);
  if (reader == nullptr) return result;
  size_t count = 0;
  size_t last = SIZE_MAX;
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader, &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) break;
    if (is_reference_member(entry)) last = count;
    ++count;
  }
  archive_read_free(reader);
  if (last == SIZE_MAX) return result;

  reader = open_reference(data, size);
  fuzz::check(reader != nullptr, "the archive opens a second time");
  for (size_t index = 0; index <= last; ++index) {
    const int status = archive_read_next_header(reader, &entry);
    fuzz::check(status == ARCHIVE_OK || status == ARCHIVE_WARN, "the headers read again");
  }
  result.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
  result.encrypted = archive_entry_is_encrypted(entry);
  result.outcome = Reference::DAMAGED;
  while (!result.encrypted) {
    const void* block;
    size_t length;
    la_int64_t offset;
    const int read = archive_read_data_block(reader, &block, &length, &offset);
    if (read == ARCHIVE_EOF) {
      result.outcome = Reference::DECODED;
      break;
    }
    if (read != ARCHIVE_OK) {
      const char* error = archive_error_string(reader);
      if (read < ARCHIVE_WARN && result.bytes.empty() && error != nullptr &&
          std::string(error).rfind(UNSUPPORTED_METHOD, 0) == 0)
        result.outcome = Reference::UNSUPPORTED;
      break;
    }
    result.bytes.append(static_cast<const char*>(block), length);
    if (result.bytes.size() > DESCRIPTION_CAP) break;
  }
  archive_read_free(reader);
  return result;
}

uint32_t little(const uint8_t* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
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

  const ReferenceRead reference = reference_read(data, size);
  if (status == ArchiveStatus::FOUND) {
    fuzz::check(reference.outcome == Reference::DECODED ||
                    reference.outcome == Reference::UNSUPPORTED,
                "a description is a member libarchive decodes, or one of a method it does not know");
    if (reference.outcome == Reference::DECODED)
      fuzz::check(bytes == reference.bytes, "its bytes are the ones libarchive gives");
    else
      fuzz::check(reference.size < 0 || static_cast<int64_t>(bytes.size()) == reference.size,
                  "a member of a method libarchive does not know has the size it gives");
  } else if (reference.outcome == Reference::DECODED && single_plain_member(data, size) &&
             reference.bytes.size() == little(data + 22, 4)) {
    fuzz::check(false, "a plain archive's member that libarchive decodes is a description");
  }

  const fuzz::Described described = fuzz::describe_every_way(file, batch);
  if (described.single.kind == KIND_ZIP) {
    fuzz::check(described.single.body == bytes,
                "single-file mode without destination gives the member as it is");
    fuzz::check(described.single.messages.empty(), "a ZIP archive prints no message");
  }
  return 0;
}
