// ZIP archives read by naro itself. The archive's tail holds the end record
// and, before it, the central directory (ZIP64's records too, when the
// archive has them), which lists every member: one read of the tail finds
// them, and a small archive, whose first block the file already holds, costs
// no read at all. The member that counts is chosen from the directory, its
// local header and packed data are read in one more, and it is decoded and
// checked against its CRC-32. Every length read from the archive is checked
// against what was read before it is used: the archives come from strangers.
//
// Stored and deflated members go through zlib, bzip2 and LZMA through their
// libraries, the methods of PKZIP 1.x (shrink, reduce, implode) and deflate64
// through decoders of naro's own, and whatever else libarchive decodes
// through libarchive, which is loaded only then.
#include <cstring>
#include <deque>
#include <string>

#include "archive/member_rules.h"
#include "archive/zip_codecs.h"
#include "archive/zip_inflate64.h"
#include "archive/zip_methods.h"
#include "archive/zip_reader.h"
#include "platform/file_system.h"

namespace naro::archive {

using platform::InputFile;

namespace {

constexpr uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064B50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;

constexpr size_t LOCAL_HEADER = 30;
constexpr size_t CENTRAL_HEADER = 46;
constexpr size_t END_RECORD = 22;
constexpr size_t COMMENT_MAX = 0xFFFF;
constexpr size_t ZIP64_LOCATOR = 20;
constexpr size_t ZIP64_END_RECORD = 56;
constexpr uint16_t ZIP64_EXTRA = 0x0001;

// The tail read first: the end record and the directory of an archive of a
// few dozen members, with a comment of a screen or two, and often the
// description beside them. What it leaves out is read exactly.
constexpr size_t TAIL_BLOCK = 4 * 1024;
// A directory too large for the tail is walked through a window this size.
constexpr size_t DIRECTORY_WINDOW = 64 * 1024;
// The local header's extra field may be longer than the directory's (a time
// stamp of three dates rather than one): the member's read takes this much
// more.
constexpr size_t LOCAL_EXTRA_SLACK = 64;
// No method packs a member of DESCRIPTION_CAP bytes into more than this (the
// worst, shrink, needs 13 bits a byte); a member said to be packed larger is
// none, and is not read.
constexpr uint64_t PACKED_CAP = 2 * DESCRIPTION_CAP;

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
// The local header's values are masked: the directory was encrypted.
constexpr uint16_t FLAG_MASKED_HEADER = 0x2000;
constexpr uint16_t ENCRYPTED = FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION | FLAG_MASKED_HEADER;

constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_SHRUNK = 1;
constexpr uint16_t METHOD_REDUCED_1 = 2;
constexpr uint16_t METHOD_REDUCED_4 = 5;
constexpr uint16_t METHOD_IMPLODED = 6;
constexpr uint16_t METHOD_DEFLATED = 8;
constexpr uint16_t METHOD_DEFLATE64 = 9;
constexpr uint16_t METHOD_BZIP2 = 12;
constexpr uint16_t METHOD_LZMA = 14;
constexpr uint16_t METHOD_AES = 99;

// The system that made a member, in the high byte of "version made by": on
// Unix the high half of the external attributes is the file's mode.
constexpr int HOST_UNIX = 3;
constexpr uint32_t MODE_TYPE = 0170000;
constexpr uint32_t MODE_REGULAR = 0100000;
constexpr uint32_t DOS_DIRECTORY = 0x10;

uint16_t little16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t little32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t little64(const uint8_t* bytes) {
  return little32(bytes) | static_cast<uint64_t>(little32(bytes + 4)) << 32;
}

void put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// The archive's bytes as the reader asks for them: from the first block the
// file holds, from what was read before, or read now, one read for what
// neither holds. What get() gives stays valid as long as this lives; what
// window() gives, until the next call of window().
class ZipBytes {
 public:
  explicit ZipBytes(InputFile& file) : file_(file), size_(static_cast<uint64_t>(file.size())) {}
  ZipBytes(const ZipBytes&) = delete;
  ZipBytes& operator=(const ZipBytes&) = delete;

  uint64_t size() const { return size_; }

  // The `length` bytes at `offset`; null past the end of the file or when a
  // read fails.
  const uint8_t* get(uint64_t offset, size_t length) {
    if (!within(offset, length)) return nullptr;
    if (const uint8_t* bytes = held(offset, length)) return bytes;
    Region& region = regions_.emplace_back();
    region.offset = offset;
    region.bytes.resize(length);
    if (!fill(offset, region.bytes.data(), length)) {
      regions_.pop_back();
      return nullptr;
    }
    return reinterpret_cast<const uint8_t*>(region.bytes.data());
  }

  // The same for a walk that goes forward to `end`: a block of at least
  // DIRECTORY_WINDOW bytes (short of `end`) is read at a time.
  const uint8_t* window(uint64_t offset, size_t length, uint64_t end) {
    if (!within(offset, length) || end > size_ || offset + length > end) return nullptr;
    if (const uint8_t* bytes = held(offset, length)) return bytes;
    if (offset >= window_.offset && offset + length <= window_.offset + window_.bytes.size())
      return reinterpret_cast<const uint8_t*>(window_.bytes.data()) + (offset - window_.offset);
    const size_t wanted = static_cast<size_t>(
        std::min<uint64_t>(std::max<uint64_t>(length, DIRECTORY_WINDOW), end - offset));
    window_.offset = offset;
    window_.bytes.resize(wanted);
    if (!fill(offset, window_.bytes.data(), wanted)) {
      window_.bytes.clear();
      return nullptr;
    }
    return reinterpret_cast<const uint8_t*>(window_.bytes.data());
  }

 private:
  struct Region {
    uint64_t offset = 0;
    std::string bytes;
  };

  bool within(uint64_t offset, size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  const uint8_t* held(uint64_t offset, size_t length) const {
    const std::span<const uint8_t> head = file_.held();
    if (offset <= head.size() && length <= head.size() - offset) return head.data() + offset;
    for (const Region& region : regions_)
      if (offset >= region.offset && offset - region.offset <= region.bytes.size() &&
          length <= region.bytes.size() - (offset - region.offset))
        return reinterpret_cast<const uint8_t*>(region.bytes.data()) + (offset - region.offset);
    return nullptr;
  }

  // Fills `to` with the bytes at `offset`: the front from the first block,
  // the back from a region read before that reaches to the end, and what
  // lies between in one read.
  bool fill(uint64_t offset, char* to, size_t length) {
    const std::span<const uint8_t> head = file_.held();
    size_t front = 0;
    if (offset < head.size()) {
      front = static_cast<size_t>(std::min<uint64_t>(head.size() - offset, length));
      std::memcpy(to, head.data() + offset, front);
    }
    size_t back = 0;
    const uint64_t end = offset + length;
    for (const Region& region : regions_) {
      const uint64_t regionEnd = region.offset + region.bytes.size();
      if (region.offset > offset + front && region.offset < end && regionEnd >= end &&
          end - region.offset > back) {
        back = static_cast<size_t>(end - region.offset);
        std::memcpy(to + (length - back), region.bytes.data(), back);
      }
    }
    const size_t gap = length - front - back;
    if (gap == 0) return true;
    return file_.read_at(to + front, gap, static_cast<long long>(offset + front)) == gap;
  }

  InputFile& file_;
  uint64_t size_;
  // A deque keeps every region where it is as more are added.
  std::deque<Region> regions_;
  Region window_;
};

// Where the central directory lies, from the end records.
struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The end record closest to the end of the file that can be one: the
// archive's comment may follow it, and so may bytes that a transfer added.
const uint8_t* find_end_record(ZipBytes& bytes, uint64_t& at) {
  const uint64_t size = bytes.size();
  for (size_t span : {TAIL_BLOCK, COMMENT_MAX + END_RECORD}) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(span, size));
    const uint8_t* tail = bytes.get(size - length, length);
    if (tail == nullptr) return nullptr;
    for (size_t i = length >= END_RECORD ? length - END_RECORD + 1 : 0; i-- > 0;) {
      const uint8_t* record = tail + i;
      if (little32(record) != END_SIGNATURE) continue;
      // One disk, and as many entries on it as in all.
      const uint16_t disk = little16(record + 4);
      const uint16_t directoryDisk = little16(record + 6);
      if (disk != directoryDisk || little16(record + 8) != little16(record + 10)) continue;
      at = size - length + i;
      return record;
    }
    if (length == size) break;
  }
  return nullptr;
}

bool find_directory(ZipBytes& bytes, Directory& directory) {
  uint64_t at = 0;
  const uint8_t* record = find_end_record(bytes, at);
  if (record == nullptr) return false;
  uint64_t end = at;
  directory.size = little32(record + 12);
  directory.offset = little32(record + 16);
  const bool saturated = little16(record + 10) == 0xFFFF || directory.size == 0xFFFFFFFF ||
                         directory.offset == 0xFFFFFFFF;
  // ZIP64: a locator just before the end record names the ZIP64 end
  // record, whose sizes are the ones that count.
  const uint8_t* locator = at >= ZIP64_LOCATOR ? bytes.get(at - ZIP64_LOCATOR, ZIP64_LOCATOR)
                                               : nullptr;
  if (locator != nullptr && little32(locator) == ZIP64_LOCATOR_SIGNATURE) {
    const uint64_t recordAt = little64(locator + 8);
    const uint8_t* record64 = recordAt <= at - ZIP64_LOCATOR
                                  ? bytes.get(recordAt, ZIP64_END_RECORD)
                                  : nullptr;
    if (record64 != nullptr && little32(record64) == ZIP64_END_SIGNATURE &&
        recordAt + ZIP64_END_RECORD <= at - ZIP64_LOCATOR) {
      directory.size = little64(record64 + 40);
      directory.offset = little64(record64 + 48);
      end = recordAt;
    } else if (saturated) {
      return false;
    }
  } else if (saturated && (directory.size == 0xFFFFFFFF || directory.offset == 0xFFFFFFFF)) {
    return false;
  }
  return directory.offset <= end && directory.size <= end - directory.offset;
}

// A member of the central directory, as far as its choice and its reading
// need it.
struct Member {
  uint16_t madeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t packedSize = 0;
  uint64_t size = 0;
  uint64_t localOffset = 0;
  uint32_t external = 0;
  std::string name;
  // The header with its name and extra field, as the directory holds it.
  std::string header;
};

bool regular_file(uint16_t madeBy, uint32_t external) {
  const uint32_t type = (external >> 16) & MODE_TYPE;
  if ((madeBy >> 8) == HOST_UNIX && type != 0) return type == MODE_REGULAR;
  return (external & DOS_DIRECTORY) == 0;
}

bool description_name(const uint8_t* name, size_t length) {
  // Most names are not of its length: they cost no copy.
  if (length != std::strlen(DESCRIPTION_NAME)) return false;
  const std::string stored(reinterpret_cast<const char*>(name), length);
  return stored.find('\0') == std::string::npos && is_description_name(stored.c_str());
}

// The last member the shared rules accept, as the directory lists it: its
// header in `member.header`. False when there is none or the directory
// cannot be walked to its end.
bool choose_member(ZipBytes& bytes, const Directory& directory, Member& member) {
  bool found = false;
  const uint64_t end = directory.offset + directory.size;
  for (uint64_t at = directory.offset; at < end;) {
    const uint8_t* header = bytes.window(at, CENTRAL_HEADER, end);
    if (header == nullptr || little32(header) != CENTRAL_SIGNATURE) return false;
    const size_t nameLength = little16(header + 28);
    const size_t extraLength = little16(header + 30);
    const size_t length = CENTRAL_HEADER + nameLength + extraLength + little16(header + 32);
    if (length > end - at) return false;
    header = bytes.window(at, CENTRAL_HEADER + nameLength + extraLength, end);
    if (header == nullptr) return false;
    if (regular_file(little16(header + 4), little32(header + 38)) &&
        description_name(header + CENTRAL_HEADER, nameLength)) {
      member.header.assign(reinterpret_cast<const char*>(header),
                           CENTRAL_HEADER + nameLength + extraLength);
      found = true;
    }
    at += length;
  }
  return found;
}

// The ZIP64 extra field of `extra` gives the 8-byte values of the fields
// that are saturated, in the order `fields` lists them; false when it is
// missing, short, or not sound.
bool zip64_values(const uint8_t* extra, size_t length, uint64_t* const* fields, size_t count) {
  size_t needed = 0;
  for (size_t i = 0; i < count; ++i) needed += *fields[i] == 0xFFFFFFFF ? 8 : 0;
  if (needed == 0) return true;
  for (size_t at = 0; length - at >= 4;) {
    const uint16_t id = little16(extra + at);
    const size_t size = little16(extra + at + 2);
    if (size > length - at - 4) return false;
    if (id == ZIP64_EXTRA) {
      if (size < needed) return false;
      const uint8_t* value = extra + at + 4;
      for (size_t i = 0; i < count; ++i) {
        if (*fields[i] != 0xFFFFFFFF) continue;
        *fields[i] = little64(value);
        value += 8;
      }
      return true;
    }
    at += 4 + size;
  }
  return false;
}

bool parse_member(Member& member) {
  const auto* header = reinterpret_cast<const uint8_t*>(member.header.data());
  const size_t nameLength = little16(header + 28);
  const size_t extraLength = little16(header + 30);
  member.madeBy = little16(header + 4);
  member.flags = little16(header + 8);
  member.method = little16(header + 10);
  member.crc = little32(header + 16);
  member.packedSize = little32(header + 20);
  member.size = little32(header + 24);
  member.external = little32(header + 38);
  member.localOffset = little32(header + 42);
  member.name.assign(member.header, CENTRAL_HEADER, nameLength);
  uint64_t* const fields[] = {&member.size, &member.packedSize, &member.localOffset};
  return zip64_values(header + CENTRAL_HEADER + nameLength, extraLength, fields, 3);
}

// A value of the local header agrees with the directory's when it is the
// same, or, where the sizes and the CRC follow the data, zero.
bool agrees(uint64_t local, uint64_t central, bool descriptorFollows) {
  return local == central || (descriptorFollows && local == 0);
}

// The member's packed data, after its local header, which must agree with
// the directory; null when it does not, or the data are not all there.
const uint8_t* packed_data(ZipBytes& bytes, const Member& member) {
  const size_t extraLength = little16(reinterpret_cast<const uint8_t*>(member.header.data()) + 30);
  const uint64_t fixed = LOCAL_HEADER + member.name.size();
  if (member.localOffset > bytes.size() || bytes.size() - member.localOffset < fixed) return nullptr;
  // The header, the name, the extra field and the data in one read, as far
  // as the file goes.
  const uint64_t wanted = fixed + extraLength + LOCAL_EXTRA_SLACK + member.packedSize;
  const size_t length =
      static_cast<size_t>(std::min<uint64_t>(wanted, bytes.size() - member.localOffset));
  const uint8_t* local = bytes.get(member.localOffset, length);
  if (local == nullptr || little32(local) != LOCAL_SIGNATURE) return nullptr;
  const uint16_t flags = little16(local + 6);
  const size_t nameLength = little16(local + 26);
  const size_t localExtra = little16(local + 28);
  if (nameLength != member.name.size() || little16(local + 8) != member.method ||
      std::memcmp(local + LOCAL_HEADER, member.name.data(), nameLength) != 0)
    return nullptr;
  if (flags & ENCRYPTED) return nullptr;
  const uint64_t dataAt = fixed + localExtra;
  // A local extra field longer than the read allowed for: the header and
  // the data once more, all of them.
  if (dataAt + member.packedSize > length) {
    if (dataAt + member.packedSize > bytes.size() - member.localOffset) return nullptr;
    local = bytes.get(member.localOffset, static_cast<size_t>(dataAt + member.packedSize));
    if (local == nullptr) return nullptr;
  }
  uint64_t size = little32(local + 22);
  uint64_t packedSize = little32(local + 18);
  uint64_t* const fields[] = {&size, &packedSize};
  const bool descriptorFollows = flags & FLAG_DATA_DESCRIPTOR;
  if (!zip64_values(local + fixed, localExtra, fields, 2) ||
      !agrees(little32(local + 14), member.crc, descriptorFollows) ||
      !agrees(size, member.size, descriptorFollows) ||
      !agrees(packedSize, member.packedSize, descriptorFollows))
    return nullptr;
  return local + dataAt;
}

// An archive that holds the member alone, its data where the sizes say, for
// libarchive's reader.
std::string archive_of(const Member& member, std::span<const uint8_t> packed) {
  const auto* header = reinterpret_cast<const uint8_t*>(member.header.data());
  const uint16_t flags = member.flags & ~FLAG_DATA_DESCRIPTOR;
  // From the version needed to extract to the extra field's length, as the
  // local and the central header both have it.
  std::string common;
  put16(common, little16(header + 6));
  put16(common, flags);
  put16(common, member.method);
  put16(common, little16(header + 12));
  put16(common, little16(header + 14));
  put32(common, member.crc);
  put32(common, static_cast<uint32_t>(packed.size()));
  put32(common, static_cast<uint32_t>(member.size));
  put16(common, static_cast<uint32_t>(member.name.size()));
  put16(common, 0);
  std::string zip;
  put32(zip, LOCAL_SIGNATURE);
  zip += common + member.name;
  zip.append(reinterpret_cast<const char*>(packed.data()), packed.size());
  const size_t directoryAt = zip.size();
  put32(zip, CENTRAL_SIGNATURE);
  put16(zip, member.madeBy);
  zip += common;
  put16(zip, 0);  // comment
  put16(zip, 0);  // disk
  put16(zip, little16(header + 36));
  put32(zip, member.external);
  put32(zip, 0);  // the local header's offset
  zip += member.name;
  const size_t directorySize = zip.size() - directoryAt;
  put32(zip, END_SIGNATURE);
  put32(zip, 0);  // disks
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, static_cast<uint32_t>(directorySize));
  put32(zip, static_cast<uint32_t>(directoryAt));
  put16(zip, 0);
  return zip;
}

DecodeStatus decode(const Member& member, std::span<const uint8_t> packed, std::string& out) {
  const uint64_t size = member.size;
  switch (member.method) {
    case METHOD_STORED:
      if (packed.size() != size) return DecodeStatus::DAMAGED;
      out.assign(reinterpret_cast<const char*>(packed.data()), packed.size());
      return DecodeStatus::DECODED;
    case METHOD_SHRUNK:
      return unshrink(packed, size, DESCRIPTION_CAP, out);
    case METHOD_IMPLODED:
      return explode(packed, size, member.flags, DESCRIPTION_CAP, out);
    case METHOD_DEFLATED:
      return inflate_member(packed, size, out);
    case METHOD_DEFLATE64:
      return inflate64(packed, size, DESCRIPTION_CAP, out);
    case METHOD_BZIP2:
      return bunzip2_member(packed, size, out);
    case METHOD_LZMA:
      return unlzma_member(packed, size, out);
    default: {
      if (member.method >= METHOD_REDUCED_1 && member.method <= METHOD_REDUCED_4)
        return unreduce(packed, size, member.method - 1, DESCRIPTION_CAP, out);
      const std::string zip = archive_of(member, packed);
      return decode_with_libarchive({reinterpret_cast<const uint8_t*>(zip.data()), zip.size()},
                                    size, out);
    }
  }
}

DecodeStatus read_member(ZipBytes& bytes, Member& member, std::string& out) {
  if (!parse_member(member)) return DecodeStatus::DAMAGED;
  // Encrypted: there is no password to give, and none is ever asked for.
  if ((member.flags & ENCRYPTED) || member.method == METHOD_AES)
    return DecodeStatus::DAMAGED;
  if (member.size > DESCRIPTION_CAP || member.packedSize > PACKED_CAP)
    return DecodeStatus::TOO_LARGE;
  const uint8_t* data = packed_data(bytes, member);
  if (data == nullptr) return DecodeStatus::DAMAGED;
  const std::span<const uint8_t> packed(data, static_cast<size_t>(member.packedSize));
  const DecodeStatus status = decode(member, packed, out);
  if (status != DecodeStatus::DECODED) return status;
  if (out.size() != member.size ||
      zip_crc32({reinterpret_cast<const uint8_t*>(out.data()), out.size()}) != member.crc)
    return DecodeStatus::DAMAGED;
  return DecodeStatus::DECODED;
}

}  // namespace

ReaderResult read_zip(InputFile& archive, const std::string&, platform::ScratchArea&) {
  ReaderResult result;
  ZipBytes zip(archive);
  Directory directory;
  Member member;
  if (!find_directory(zip, directory) || !choose_member(zip, directory, member)) return result;
  if (read_member(zip, member, result.bytes) == DecodeStatus::DECODED)
    result.status = ArchiveStatus::FOUND;
  else
    result.bytes.clear();
  return result;
}

}  // namespace naro::archive
