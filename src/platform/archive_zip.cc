// ZIP archives read in-process with libarchive's seekable reader, which goes by
// the central directory as the PKZIP tools do. The PKZIP 1.x methods (shrink,
// reduce, implode) and deflate64 are beyond libarchive; for a description
// packed with one of them Info-ZIP unzip is started instead, in a scratch
// directory, and asked for that one member by its exact name.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <string>

#include "platform/archive_internal.h"

namespace platform {

namespace {

constexpr size_t READ_BLOCK = 64 * 1024;

// The start of libarchive's message for a method it cannot decode.
constexpr char UNSUPPORTED_METHOD[] = "Unsupported ZIP compression method";

enum class ZipStatus { DECODED, NO_MEMBER, DAMAGED, UNSUPPORTED };

class ZipReader {
 public:
  explicit ZipReader(const std::string& path) : archive_(archive_read_new()) {
    if (archive_ == nullptr) return;
    archive_read_support_format_zip_seekable(archive_);
    open_ = archive_read_open_filename(archive_, path.c_str(), READ_BLOCK) == ARCHIVE_OK;
  }
  ~ZipReader() {
    if (archive_ != nullptr) archive_read_free(archive_);
  }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool open() const { return open_; }
  // The next entry; null at the end or at a header it cannot read.
  archive_entry* next() {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(archive_, &entry);
    return status == ARCHIVE_OK || status == ARCHIVE_WARN ? entry : nullptr;
  }
  ZipStatus decode(ByteSink& out);

 private:
  archive* archive_;
  bool open_ = false;
};

ZipStatus ZipReader::decode(ByteSink& out) {
  std::string buffer(READ_BLOCK, '\0');
  bool any = false;
  for (;;) {
    la_ssize_t n = archive_read_data(archive_, buffer.data(), buffer.size());
    if (n == 0) return ZipStatus::DECODED;
    if (n < 0) {
      const char* error = archive_error_string(archive_);
      bool unsupported = error != nullptr &&
                         strncmp(error, UNSUPPORTED_METHOD, sizeof UNSUPPORTED_METHOD - 1) == 0;
      return unsupported && !any ? ZipStatus::UNSUPPORTED : ZipStatus::DAMAGED;
    }
    any = true;
    out.write(buffer.data(), static_cast<size_t>(n));
  }
}

bool is_description_entry(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name != nullptr && is_description_name(name) && archive_entry_filetype(entry) == AE_IFREG;
}

// Decodes the first regular top-level FILE_ID.DIZ into `out`; `memberName`
// gets its name as stored.
ZipStatus decode_description(const std::string& archivePath, ByteSink& out,
                             std::string* memberName) {
  ZipReader reader(archivePath);
  if (!reader.open()) return ZipStatus::DAMAGED;
  while (archive_entry* entry = reader.next()) {
    if (!is_description_entry(entry)) continue;
    *memberName = archive_entry_pathname(entry);
    // Encrypted: there is no password to give, and none is ever asked for.
    if (archive_entry_is_encrypted(entry)) return ZipStatus::DAMAGED;
    return reader.decode(out);
  }
  return ZipStatus::NO_MEMBER;
}

// How many entries bear exactly this name. unzip extracts all of them, and
// where one is a symbolic link the outcome is not ours to vouch for.
int count_named(const std::string& archivePath, const std::string& name) {
  ZipReader reader(archivePath);
  int count = 0;
  while (archive_entry* entry = reader.next()) {
    const char* entryName = archive_entry_pathname(entry);
    if (entryName != nullptr && name == entryName) ++count;
  }
  return count;
}

// The member name is one of the spellings of FILE_ID.DIZ, so unzip cannot take
// it for a pattern; -j keeps it at the top of the scratch dir. UNZIP and
// UNZIPOPT would add the user's default switches.
ArchiveResult extract_with_unzip(const std::string& archivePath, const std::string& targetDir,
                                 const std::string& memberName) {
  if (count_named(archivePath, memberName) != 1) return ArchiveResult::NOT_FOUND;
  return extract_with_program(archivePath, targetDir, "ARCHIVE.ZIP",
                              {"unzip", "-o", "-qq", "-j", "ARCHIVE.ZIP", memberName},
                              {"UNZIP", "UNZIPOPT"});
}

}  // namespace

ArchiveResult extract_zip(const std::string& archivePath, const std::string& targetDir) {
  DescriptionWriter writer(targetDir);
  std::string memberName;
  ZipStatus status = decode_description(archivePath, writer, &memberName);
  if (status == ZipStatus::DECODED) return writer.finish();
  writer.discard();
  if (status == ZipStatus::UNSUPPORTED) return extract_with_unzip(archivePath, targetDir, memberName);
  return ArchiveResult::NOT_FOUND;
}

ArchiveResult read_zip(const std::string& archivePath, std::string& bytes) {
  HoldingSink holder(bytes);
  std::string memberName;
  switch (decode_description(archivePath, holder, &memberName)) {
    case ZipStatus::DECODED:
      return holder.overflowed() ? ArchiveResult::NEEDS_FILE : ArchiveResult::EXTRACTED;
    case ZipStatus::UNSUPPORTED:
      return ArchiveResult::NEEDS_FILE;
    case ZipStatus::NO_MEMBER:
    case ZipStatus::DAMAGED:
      break;
  }
  return ArchiveResult::NOT_FOUND;
}

}  // namespace platform
