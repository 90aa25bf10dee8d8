// RAR, 7z, CAB and tar read in-process with libarchive, through the archive's
// open descriptor. For the formats whose headers can be walked without the
// data (RAR, 7z, CAB) a first reader walks them and a second decodes the one
// member that counts. A tar archive, packed or not, is a stream whose data the
// walk passes through in any case: each member the rules take is read as it
// goes by and the last stands.
#include "archive/libarchive_formats.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "archive/arj_reader.h"
#include "archive/unar_reader.h"
#include "platform/byte_sink.h"
#include "platform/file_system.h"
#include "platform/resources.h"

namespace naro::archive {

using platform::InputFile;
using platform::ScratchArea;

namespace {

constexpr size_t READ_BLOCK = 64 * 1024;

// The archive file as libarchive reads it: in blocks, from a position of our
// own, so a seek costs no system call.
class Source {
 public:
  explicit Source(InputFile& file) : file_(file), size_(file.size()) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  void rewind() { position_ = 0; }

  static la_ssize_t read(::archive*, void* data, const void** block) {
    auto* source = static_cast<Source*>(data);
    if (source->position_ >= source->size_) return 0;
    const size_t got = source->file_.read_at(source->block_.get(), READ_BLOCK, source->position_);
    if (got == 0) return ARCHIVE_FATAL;
    source->position_ += static_cast<long long>(got);
    *block = source->block_.get();
    return static_cast<la_ssize_t>(got);
  }

  static la_int64_t seek(::archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<Source*>(data);
    const la_int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? source->position_
                                                 : source->size_;
    if (base + offset < 0) return ARCHIVE_FATAL;
    source->position_ = base + offset;
    return source->position_;
  }

  static la_int64_t skip(::archive*, void* data, la_int64_t request) {
    auto* source = static_cast<Source*>(data);
    const la_int64_t left =
        source->size_ > source->position_ ? source->size_ - source->position_ : 0;
    const la_int64_t skipped = request < left ? request : left;
    source->position_ += skipped;
    return skipped;
  }

 private:
  InputFile& file_;
  long long size_;
  long long position_ = 0;
  std::unique_ptr<char[]> block_{new char[READ_BLOCK]};
};

void support(::archive* reader, LibarchiveFormat format) {
  switch (format) {
    case LibarchiveFormat::RAR:
      archive_read_support_format_rar(reader);
      archive_read_support_format_rar5(reader);
      break;
    case LibarchiveFormat::SEVEN_ZIP:
      archive_read_support_format_7zip(reader);
      break;
    case LibarchiveFormat::CAB:
      archive_read_support_format_cab(reader);
      break;
    case LibarchiveFormat::TAR:
      archive_read_support_format_tar(reader);
      archive_read_support_filter_gzip(reader);
      archive_read_support_filter_bzip2(reader);
      archive_read_support_filter_xz(reader);
      break;
  }
}

class Reader {
 public:
  Reader(Source& source, LibarchiveFormat format) : archive_(archive_read_new()) {
    if (archive_ == nullptr) throw std::bad_alloc();
    source.rewind();
    support(archive_, format);
    archive_read_set_seek_callback(archive_, Source::seek);
    errno = 0;
    open_ = archive_read_open2(archive_, &source, nullptr, Source::read, Source::skip,
                               nullptr) == ARCHIVE_OK;
    if (!open_ && (archive_errno(archive_) == ENOMEM || errno == ENOMEM)) {
      archive_read_free(archive_);
      throw std::bad_alloc();
    }
  }
  ~Reader() {
    if (archive_ != nullptr) archive_read_free(archive_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool open() const { return open_; }
  // The next entry; null at the end or at a header it cannot read.
  archive_entry* next() {
    archive_entry* entry = nullptr;
    errno = 0;
    const int status = archive_read_next_header(archive_, &entry);
    ended_ = status == ARCHIVE_EOF;
    if (status < ARCHIVE_WARN) end_if_out_of_memory();
    return status == ARCHIVE_OK || status == ARCHIVE_WARN ? entry : nullptr;
  }
  // A failure of libarchive's, or of a codec it calls, for want of memory
  // is no damage of the archive's: the run ends (and the reader is freed on
  // the way).
  void end_if_out_of_memory() { platform::end_if_out_of_memory(archive_errno(archive_)); }
  // next() gave null at the archive's end, not at damage.
  bool ended() const { return ended_; }
  DecodeStatus decode(archive_entry* entry, std::string& bytes);

 private:
  ::archive* archive_;
  bool open_ = false;
  bool ended_ = false;
};

DecodeStatus Reader::decode(archive_entry* entry, std::string& bytes) {
  bytes.clear();
  // There is no password to give, and none is ever asked for.
  if (archive_entry_is_encrypted(entry)) return DecodeStatus::DAMAGED;
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > la_int64_t{DESCRIPTION_CAP})
    return DecodeStatus::TOO_LARGE;
  platform::CappedSink out(bytes, DESCRIPTION_CAP);
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
    out.reserve(static_cast<size_t>(archive_entry_size(entry)));
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    errno = 0;
    const int status = archive_read_data_block(archive_, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return DecodeStatus::DECODED;
    // A warning is how a failed CRC is told: the bytes are not what was packed.
    if (status != ARCHIVE_OK) {
      if (status < ARCHIVE_WARN) end_if_out_of_memory();
      bytes.clear();
      return DecodeStatus::DAMAGED;
    }
    // Sparse data (tar) comes with its place; a gap is zeros, up to the cap.
    if (offset >= 0 && static_cast<size_t>(offset) > bytes.size()) {
      const size_t gap = static_cast<size_t>(offset) - bytes.size();
      if (gap > DESCRIPTION_CAP) return DecodeStatus::TOO_LARGE;
      out.write(std::string(gap, '\0'));
    }
    out.write(block, size);
    if (out.over()) {
      bytes.clear();
      return DecodeStatus::TOO_LARGE;
    }
  }
}

LibarchiveMember describe(archive_entry* entry) {
  LibarchiveMember member;
  if (const char* name = archive_entry_pathname(entry)) member.name = name;
  const mode_t type = archive_entry_filetype(entry);
  // 7z archives made where files have no Unix mode give none: only a
  // directory is marked.
  member.regularFile = (type == AE_IFREG || type == 0) &&
                       archive_entry_hardlink(entry) == nullptr &&
                       archive_entry_symlink(entry) == nullptr;
  return member;
}

// A stream: every member taken is read as the walk passes it, the last
// stands.
DecodeStatus decode_streamed(Source& source, LibarchiveFormat format,
                             const std::function<bool(const LibarchiveMember&)>& wanted,
                             std::string& out, size_t* index) {
  Reader reader(source, format);
  if (!reader.open()) return DecodeStatus::DAMAGED;
  DecodeStatus status = DecodeStatus::NO_MEMBER;
  std::string bytes;
  for (size_t at = 0; archive_entry* entry = reader.next(); ++at) {
    if (!wanted(describe(entry))) continue;
    status = reader.decode(entry, bytes);
    if (status == DecodeStatus::DECODED) out.swap(bytes);
    if (index != nullptr) *index = at;
  }
  // Damage may hide a later member that would have counted.
  if (!reader.ended()) status = DecodeStatus::DAMAGED;
  if (status != DecodeStatus::DECODED) out.clear();
  return status;
}

}  // namespace

DecodeStatus decode_libarchive_member(InputFile& archive, LibarchiveFormat format,
                                      const std::function<bool(const LibarchiveMember&)>& wanted,
                                      std::string& out, size_t* index) {
  out.clear();
  Source source(archive);
  if (format == LibarchiveFormat::TAR) return decode_streamed(source, format, wanted, out, index);
  size_t last = SIZE_MAX;
  {
    Reader walk(source, format);
    if (!walk.open()) return DecodeStatus::DAMAGED;
    size_t index = 0;
    for (archive_entry* entry; (entry = walk.next()) != nullptr; ++index)
      if (wanted(describe(entry))) last = index;
    if (!walk.ended()) return DecodeStatus::DAMAGED;
  }
  if (last == SIZE_MAX) return DecodeStatus::NO_MEMBER;
  if (index != nullptr) *index = last;
  Reader reader(source, format);
  archive_entry* entry = nullptr;
  for (size_t index = 0; reader.open() && index <= last; ++index)
    if ((entry = reader.next()) == nullptr) break;
  if (entry == nullptr) return DecodeStatus::DAMAGED;
  return reader.decode(entry, out);
}

namespace {

bool is_description(const LibarchiveMember& member) {
  return member.regularFile && is_description_name(member.name.c_str());
}

ReaderResult read_format(InputFile& archive, LibarchiveFormat format) {
  ReaderResult result;
  if (decode_libarchive_member(archive, format, is_description, result.bytes) ==
      DecodeStatus::DECODED)
    result.status = ArchiveStatus::FOUND;
  return result;
}

uint32_t little_endian(const uint8_t* bytes, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// RAR 1.5 to 4 block headers: CRC (2), type (1), flags (2), size (2), then
// for a file the packed size (4) that the data add; other blocks add a size
// of their own when flag 0x8000 says so.
constexpr uint8_t RAR_MAIN = 0x73;
constexpr uint8_t RAR_FILE = 0x74;
constexpr uint8_t RAR_END = 0x7B;
constexpr uint16_t RAR_MAIN_SOLID = 0x0008;
constexpr uint16_t RAR_FILE_SOLID = 0x0010;
constexpr uint16_t RAR_FILE_LARGE = 0x0100;
constexpr uint16_t RAR_ADD_SIZE = 0x8000;
constexpr uint8_t RAR_STORED = 0x30;
// The packing of RAR 2.9 (RAR 3 and 4), the only one libarchive decodes.
constexpr uint8_t RAR_29 = 29;

}  // namespace

RarHeaders walk_rar_headers(InputFile& archive) {
  RarHeaders headers;
  uint8_t head[36];
  if (archive.read_at(head, 8, 0) < 7 ||
      std::memcmp(head, "Rar!\x1A\x07", 6) != 0)
    return headers;
  if (head[6] == 0x01) {
    headers.libarchiveReads = headers.rar5 = true;
    return headers;
  }
  if (head[6] != 0x00) return headers;
  headers.libarchiveReads = true;
  long long at = 7;
  while (at + 7 <= archive.size()) {
    const size_t got = archive.read_at(head, sizeof head, at);
    if (got < 7) break;
    const uint8_t type = head[2];
    const uint16_t flags = static_cast<uint16_t>(little_endian(head + 3, 2));
    const uint32_t size = little_endian(head + 5, 2);
    if (size < 7 || type == RAR_END) break;
    uint64_t add = 0;
    if (type == RAR_MAIN && (flags & RAR_MAIN_SOLID) != 0) headers.libarchiveReads = false;
    if (type == RAR_FILE) {
      if (got < 26) break;
      if ((flags & RAR_FILE_SOLID) != 0) headers.libarchiveReads = false;
      if (head[25] != RAR_STORED && head[24] != RAR_29) headers.libarchiveReads = false;
      headers.crcs.push_back(little_endian(head + 16, 4));
      add = little_endian(head + 7, 4);
      if ((flags & RAR_FILE_LARGE) != 0) {
        if (got < 36) break;
        add += static_cast<uint64_t>(little_endian(head + 32, 4)) << 32;
      }
    } else if ((flags & RAR_ADD_SIZE) != 0) {
      if (got < 11) break;
      add = little_endian(head + 7, 4);
    }
    // A block that claims to run past the end of the file ends the walk (its
    // size, up to 2^64 - 1, would otherwise wrap the offset round, back to a
    // block already read).
    const uint64_t left = static_cast<uint64_t>(archive.size() - at);
    if (size > left || add > left - size) break;
    at += static_cast<long long>(size + add);
  }
  return headers;
}

ReaderResult read_7z(InputFile& archive, const std::string&, ScratchArea&) {
  return read_format(archive, LibarchiveFormat::SEVEN_ZIP);
}

ReaderResult read_cab(InputFile& archive, const std::string&, ScratchArea&) {
  return read_format(archive, LibarchiveFormat::CAB);
}

ReaderResult read_tar(InputFile& archive, const std::string&, ScratchArea&) {
  return read_format(archive, LibarchiveFormat::TAR);
}

ReaderResult read_rar(InputFile& archive, const std::string& archivePath, ScratchArea& scratch) {
  const RarHeaders headers = walk_rar_headers(archive);
  if (!headers.libarchiveReads) return read_with_unar(archive, archivePath, scratch, UnarFormat::RAR);
  ReaderResult result;
  size_t index = SIZE_MAX;
  if (decode_libarchive_member(archive, LibarchiveFormat::RAR, is_description, result.bytes,
                               &index) != DecodeStatus::DECODED)
    return result;
  // The entries are the file headers, in order. libarchive checks a packed
  // member's CRC-32, not a stored one's.
  const std::string& bytes = result.bytes;
  if (!headers.rar5 && (index >= headers.crcs.size() ||
                        arj_crc32(0, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  bytes.size()) != headers.crcs[index])) {
    result.bytes.clear();
    return result;
  }
  result.status = ArchiveStatus::FOUND;
  return result;
}

}  // namespace naro::archive
