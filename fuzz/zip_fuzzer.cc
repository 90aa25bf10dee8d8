// The ZIP route: libarchive's reader fed by naro's own block reader, the
// choice of the member, the cap, and the describe paths on top. The input is
// the archive.
//
// The member naro gives must be the one libarchive's own reader of a memory
// buffer gives for the same bytes: the last regular FILE_ID.DIZ of the top
// level, whole, checked and within the cap. One that libarchive cannot decode
// goes to unzip, which is not on PATH here: the reader then says it cannot
// call it, and no program is started.
#include <archive.h>
#include <archive_entry.h>
#include <strings.h>

#include <cstdint>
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

::archive* open_reference(const uint8_t* data, size_t size) {
  ::archive* reader = archive_read_new();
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

// What libarchive's memory reader makes of the archive: the headers are read
// to find the last member, and a second reader decodes that one alone.
ArchiveStatus reference_read(const uint8_t* data, size_t size, std::string& bytes) {
  bytes.clear();
  ::archive* reader = open_reference(data, size);
  if (reader == nullptr) return ArchiveStatus::NOT_FOUND;
  std::vector<std::string> names;
  size_t last = SIZE_MAX;
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader, &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) break;
    const char* name = archive_entry_pathname(entry);
    if (is_reference_member(entry)) last = names.size();
    names.emplace_back(name != nullptr ? name : "");
  }
  archive_read_free(reader);
  if (last == SIZE_MAX) return ArchiveStatus::NOT_FOUND;

  reader = open_reference(data, size);
  fuzz::check(reader != nullptr, "the archive opens a second time");
  for (size_t index = 0; index <= last; ++index) {
    const int status = archive_read_next_header(reader, &entry);
    fuzz::check(status == ARCHIVE_OK || status == ARCHIVE_WARN, "the headers read again");
  }
  enum { DECODED, DAMAGED, UNSUPPORTED } outcome = DAMAGED;
  while (!archive_entry_is_encrypted(entry)) {
    const void* block;
    size_t length;
    la_int64_t offset;
    const int read = archive_read_data_block(reader, &block, &length, &offset);
    if (read == ARCHIVE_EOF) {
      outcome = DECODED;
      break;
    }
    if (read != ARCHIVE_OK) {
      const char* error = archive_error_string(reader);
      if (read < ARCHIVE_WARN && bytes.empty() && error != nullptr &&
          std::string(error).rfind(UNSUPPORTED_METHOD, 0) == 0)
        outcome = UNSUPPORTED;
      break;
    }
    bytes.append(static_cast<const char*>(block), length);
    if (bytes.size() > DESCRIPTION_CAP) break;
  }
  archive_read_free(reader);
  if (outcome == DECODED) return ArchiveStatus::FOUND;
  bytes.clear();
  if (outcome == UNSUPPORTED) {
    size_t sameName = 0;
    for (const std::string& name : names) sameName += name == names[last];
    // unzip would be asked for it, and it cannot be called.
    if (sameName == 1) return ArchiveStatus::CANNOT_RUN;
  }
  return ArchiveStatus::NOT_FOUND;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputScope scope;
  static fuzz::MemoryFile file;
  static const ListingStyle batch = fuzz::batch_style("-= Fuzz tag =-");
  file.fill(data, size);

  std::string bytes = "left over";
  const ArchiveStatus status = fuzz::read_archive(KIND_ZIP, file, bytes);

  std::string expected;
  const ArchiveStatus reference = reference_read(data, size, expected);
  fuzz::check(status == reference, "the member is the one libarchive's own reader gives");
  fuzz::check(bytes == expected, "its bytes are the ones libarchive's own reader gives");

  const fuzz::Described described = fuzz::describe_every_way(file, batch);
  if (described.single.kind == KIND_ZIP) {
    fuzz::check(described.single.body == bytes,
                "single-file mode without destination gives the member as it is");
    fuzz::check((status == ArchiveStatus::CANNOT_RUN) ==
                    (described.single.messages == "Error: Unable to call PKUNZip.\n"),
                "a program that cannot be called is reported");
  }
  return 0;
}

}  // namespace naro::fuzz
