// ZIP archives read in-process with libarchive's seekable reader, which goes by
// the central directory as the PKZIP tools do. The PKZIP 1.x methods (shrink,
// reduce, implode) and deflate64 are beyond libarchive; for a description
// packed with one of them Info-ZIP unzip is started instead, in a scratch
// directory, and asked for that one member by its exact name.
#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/archive_internal.h"

namespace platform {

namespace {

// Read in blocks of this size; an archive's central directory and a
// description are small, and the reader asks for the start, the end, and the
// member.
constexpr size_t READ_BLOCK = 16 * 1024;

// The start of libarchive's message for a method it cannot decode.
constexpr char UNSUPPORTED_METHOD[] = "Unsupported ZIP compression method";

enum class ZipStatus { DECODED, NO_MEMBER, DAMAGED, UNSUPPORTED };

// The archive file as libarchive's reader sees it. The reader seeks a lot
// while it looks for the central directory and comes back to the start for the
// member, so the position is kept here (a seek costs no system call), a small
// archive is read once as a whole, and of a larger one the first block is kept.
class ZipFile {
 public:
  explicit ZipFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  ~ZipFile() {
    if (fd_ >= 0) close(fd_);
  }
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  bool ok() const { return fd_ >= 0 && size_ >= 0; }

  static la_ssize_t read(archive*, void* data, const void** block) {
    return static_cast<ZipFile*>(data)->read_block(block);
  }

  static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    auto* file = static_cast<ZipFile*>(data);
    la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position_ : file->size_;
    if (base + offset < 0) return ARCHIVE_FATAL;
    file->position_ = base + offset;
    return file->position_;
  }

  static la_int64_t skip(archive*, void* data, la_int64_t request) {
    auto* file = static_cast<ZipFile*>(data);
    la_int64_t left = file->size_ > file->position_ ? file->size_ - file->position_ : 0;
    la_int64_t skipped = request < left ? request : left;
    file->position_ += skipped;
    return skipped;
  }

 private:
  la_ssize_t read_block(const void** block) {
    if (position_ >= size_) return 0;
    if (position_ < headLength_) {
      *block = head_ + position_;
      la_ssize_t got = headLength_ - position_;
      position_ = headLength_;
      return got;
    }
    // The first block, which for a small archive is all of it.
    char* buffer = position_ == 0 ? head_ : other_;
    ssize_t got;
    do {
      got = pread(fd_, buffer, READ_BLOCK, position_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return ARCHIVE_FATAL;
    if (position_ == 0) headLength_ = got;
    position_ += got;
    *block = buffer;
    return got;
  }

  int fd_;
  off_t size_ = -1;
  off_t position_ = 0;
  off_t headLength_ = 0;
  char head_[READ_BLOCK];
  char other_[READ_BLOCK];
};

class ZipReader {
 public:
  explicit ZipReader(const std::string& path) : file_(path), archive_(archive_read_new()) {
    if (archive_ == nullptr || !file_.ok()) return;
    archive_read_support_format_zip_seekable(archive_);
    archive_read_set_seek_callback(archive_, ZipFile::seek);
    open_ = archive_read_open2(archive_, &file_, nullptr, ZipFile::read, ZipFile::skip,
                               nullptr) == ARCHIVE_OK;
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
  ZipFile file_;
  archive* archive_;
  bool open_ = false;
};

ZipStatus ZipReader::decode(ByteSink& out) {
  bool any = false;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(archive_, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return ZipStatus::DECODED;
    if (status < ARCHIVE_WARN) {
      const char* error = archive_error_string(archive_);
      bool unsupported = error != nullptr &&
                         strncmp(error, UNSUPPORTED_METHOD, sizeof UNSUPPORTED_METHOD - 1) == 0;
      return unsupported && !any ? ZipStatus::UNSUPPORTED : ZipStatus::DAMAGED;
    }
    any = true;
    out.write(block, size);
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
  LimitedSink holder(bytes, HOLD_LIMIT);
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
