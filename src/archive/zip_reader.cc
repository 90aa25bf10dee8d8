// ZIP archives read in-process with libarchive's seekable reader, which goes by
// the central directory as the PKZIP tools do. The PKZIP 1.x methods (shrink,
// reduce, implode) and deflate64 are beyond libarchive; for a description
// packed with one of them Info-ZIP unzip is started instead and asked to print
// that one member, by its exact name.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/member_rules.h"
#include "archive/zip_reader.h"
#include "platform/byte_sink.h"
#include "platform/file_system.h"

namespace naro::archive {

using platform::InputFile;
using platform::ScratchArea;

namespace {

// Read in blocks of this size; an archive's central directory and a
// description are small, and the reader asks for the start, the end, and the
// member.
constexpr size_t READ_BLOCK = 16 * 1024;

// The start of libarchive's message for a method it cannot decode.
constexpr char UNSUPPORTED_METHOD[] = "Unsupported ZIP compression method";

enum class ZipStatus { DECODED, DAMAGED, TOO_LARGE, UNSUPPORTED };

// The archive file as libarchive's reader sees it. The reader seeks a lot
// while it looks for the central directory and comes back to the start for the
// member, so the position is kept here (a seek costs no system call), a small
// archive is read once as a whole, and of a larger one the first block is kept.
class ZipFile {
 public:
  explicit ZipFile(InputFile& file) : file_(file), size_(file.size()) {}
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  // Back to the start for another reader; the first block is still held.
  void rewind() { position_ = 0; }

  // How many entries of the central directory bear the description's name,
  // read from the blocks held (the reader has read the directory by the time
  // it gives its first entry); SIZE_MAX when the directory is not among them
  // or is not one this can read (ZIP64, a damaged end record).
  size_t description_names_in_directory() const;

  static la_ssize_t read(::archive*, void* data, const void** block) {
    return static_cast<ZipFile*>(data)->read_block(block);
  }

  static la_int64_t seek(::archive*, void* data, la_int64_t offset, int whence) {
    auto* file = static_cast<ZipFile*>(data);
    la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position_ : file->size_;
    if (base + offset < 0) return ARCHIVE_FATAL;
    file->position_ = base + offset;
    return file->position_;
  }

  static la_int64_t skip(::archive*, void* data, la_int64_t request) {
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
    size_t got = file_.read_at(buffer, READ_BLOCK, position_);
    if (got == 0) return ARCHIVE_FATAL;
    if (position_ == 0) {
      headLength_ = static_cast<long long>(got);
    } else {
      otherStart_ = position_;
      otherLength_ = static_cast<long long>(got);
    }
    position_ += static_cast<long long>(got);
    *block = buffer;
    return static_cast<la_ssize_t>(got);
  }

  InputFile& file_;
  long long size_;
  long long position_ = 0;
  long long headLength_ = 0;
  long long otherStart_ = 0;
  long long otherLength_ = 0;
  char head_[READ_BLOCK];
  char other_[READ_BLOCK];

  // `length` bytes at `offset` if one of the blocks holds them all, else null.
  const uint8_t* held(long long offset, long long length) const {
    if (offset < 0 || length < 0) return nullptr;
    if (offset + length <= headLength_) return reinterpret_cast<const uint8_t*>(head_) + offset;
    if (offset >= otherStart_ && offset + length <= otherStart_ + otherLength_)
      return reinterpret_cast<const uint8_t*>(other_) + (offset - otherStart_);
    return nullptr;
  }
};

uint32_t little_endian(const uint8_t* bytes, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

size_t ZipFile::description_names_in_directory() const {
  constexpr long long END_RECORD = 22;
  // The end record: its signature, and a comment that reaches exactly to
  // the end of the file.
  const uint8_t* end = nullptr;
  for (long long comment = 0; comment <= 0xFFFF && END_RECORD + comment <= size_; ++comment) {
    const uint8_t* record = held(size_ - END_RECORD - comment, END_RECORD);
    if (record == nullptr) return SIZE_MAX;
    if (std::memcmp(record, "PK\x05\x06", 4) == 0 && little_endian(record + 20, 2) == comment) {
      end = record;
      break;
    }
  }
  if (end == nullptr) return SIZE_MAX;
  const uint32_t entries = little_endian(end + 10, 2);
  const uint32_t directorySize = little_endian(end + 12, 4);
  const uint32_t directoryOffset = little_endian(end + 16, 4);
  if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF)
    return SIZE_MAX;
  const uint8_t* directory = held(directoryOffset, directorySize);
  if (directory == nullptr) return SIZE_MAX;
  size_t count = 0;
  size_t at = 0;
  for (uint32_t entry = 0; entry < entries; ++entry) {
    constexpr size_t HEADER = 46;
    if (directorySize - at < HEADER || std::memcmp(directory + at, "PK\x01\x02", 4) != 0)
      return SIZE_MAX;
    const size_t nameLength = little_endian(directory + at + 28, 2);
    const size_t rest = nameLength + little_endian(directory + at + 30, 2) +
                        little_endian(directory + at + 32, 2);
    if (directorySize - at - HEADER < rest) return SIZE_MAX;
    const std::string name(reinterpret_cast<const char*>(directory + at + HEADER), nameLength);
    if (name.find('\0') == std::string::npos && is_description_name(name.c_str())) ++count;
    at += HEADER + rest;
  }
  return count;
}

class ZipReader {
 public:
  explicit ZipReader(ZipFile& file) : file_(file), archive_(archive_read_new()) {
    if (archive_ == nullptr) return;
    file_.rewind();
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
    ended_ = status == ARCHIVE_EOF;
    return status == ARCHIVE_OK || status == ARCHIVE_WARN ? entry : nullptr;
  }
  // next() gave null at the archive's end rather than at a header it could
  // not read (or after a member whose data left the reader unable to go on).
  bool ended() const { return ended_; }
  ZipStatus decode(std::string& bytes);

 private:
  ZipFile& file_;
  ::archive* archive_;
  bool open_ = false;
  bool ended_ = false;
};

ZipStatus ZipReader::decode(std::string& bytes) {
  platform::CappedSink out(bytes, DESCRIPTION_CAP);
  bool any = false;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(archive_, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return ZipStatus::DECODED;
    // A warning is what libarchive gives for a bad CRC or a wrong size at the
    // member's end: the text is not what was packed.
    if (status != ARCHIVE_OK) {
      const char* error = archive_error_string(archive_);
      bool unsupported = status < ARCHIVE_WARN && error != nullptr &&
                         strncmp(error, UNSUPPORTED_METHOD, sizeof UNSUPPORTED_METHOD - 1) == 0;
      return unsupported && !any ? ZipStatus::UNSUPPORTED : ZipStatus::DAMAGED;
    }
    any = true;
    out.write(block, size);
    // A bomb is not decoded beyond the cap.
    if (out.over()) return ZipStatus::TOO_LARGE;
  }
}

bool is_description_entry(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name != nullptr && is_description_name(name) && archive_entry_filetype(entry) == AE_IFREG;
}

ZipStatus decode_entry(ZipReader& reader, archive_entry* entry, std::string& bytes) {
  // Encrypted: there is no password to give, and none is ever asked for.
  return archive_entry_is_encrypted(entry) ? ZipStatus::DAMAGED : reader.decode(bytes);
}

// The names of the entries, headers only; returns the index of the last
// description member, SIZE_MAX when there is none.
size_t walk_headers(ZipFile& file, std::vector<std::string>& names) {
  names.clear();
  size_t last = SIZE_MAX;
  ZipReader reader(file);
  if (!reader.open()) return last;
  while (archive_entry* entry = reader.next()) {
    const char* name = archive_entry_pathname(entry);
    if (is_description_entry(entry)) last = names.size();
    names.emplace_back(name != nullptr ? name : "");
  }
  return last;
}

ZipStatus decode_at(ZipFile& file, size_t index, std::string& bytes) {
  ZipReader reader(file);
  if (!reader.open()) return ZipStatus::DAMAGED;
  archive_entry* entry = nullptr;
  for (size_t i = 0; i <= index; ++i)
    if ((entry = reader.next()) == nullptr) return ZipStatus::DAMAGED;
  return decode_entry(reader, entry, bytes);
}

}  // namespace

// Of several description members only the last counts, and only that one is
// decoded. Mostly there is one: the central directory, which the reader has
// read by then, says so, and it is decoded as the walk meets it. When the
// directory names more than one, the walk goes on over the headers alone and
// a second reader decodes the last. A directory this cannot read (ZIP64, or
// not among the blocks held) has the first decoded as it is met, and the last
// by a second reader if another comes after it: at most two, however many.
ReaderResult read_zip(InputFile& archive, const std::string& archivePath, ScratchArea& scratch) {
  ReaderResult result;
  std::string& bytes = result.bytes;
  ZipFile file(archive);
  std::vector<std::string> names;
  size_t first = SIZE_MAX;
  size_t last = SIZE_MAX;
  bool decoded = false;
  ZipStatus status = ZipStatus::DAMAGED;
  {
    ZipReader reader(file);
    if (!reader.open()) return result;
    while (archive_entry* entry = reader.next()) {
      const char* name = archive_entry_pathname(entry);
      if (is_description_entry(entry)) {
        last = names.size();
        if (first == SIZE_MAX) {
          first = last;
          const size_t named = file.description_names_in_directory();
          // None named there: the reader reads the name from elsewhere (an
          // extra field), and the directory is no guide.
          if (named <= 1 || named == SIZE_MAX) {
            status = decode_entry(reader, entry, bytes);
            decoded = true;
          }
        }
      }
      names.emplace_back(name != nullptr ? name : "");
    }
    // Data that could not be decoded may have stopped the walk: the headers
    // after it are read again.
    if (first != SIZE_MAX && !reader.ended()) last = SIZE_MAX;
  }
  if (last == SIZE_MAX && first != SIZE_MAX) last = walk_headers(file, names);
  if (last == SIZE_MAX) return result;
  if (last != first || !decoded) status = decode_at(file, last, bytes);
  switch (status) {
    case ZipStatus::DECODED:
      result.status = ArchiveStatus::FOUND;
      return result;
    case ZipStatus::UNSUPPORTED: {
      int sameName = 0;
      for (const std::string& name : names) sameName += name == names[last];
      if (sameName != 1) break;
      return print_with_unzip(archive, archivePath, scratch, names[last]);
    }
    case ZipStatus::DAMAGED:
    case ZipStatus::TOO_LARGE:
      break;
  }
  bytes.clear();
  return result;
}

}  // namespace naro::archive
