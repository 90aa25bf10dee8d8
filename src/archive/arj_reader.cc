// ARJ archives read in-process. An archive is a chain of headers: the main
// header, then one header per member followed by its packed data, then a
// header of size 0. Every header is checked against its CRC-32 and every
// length in it against the header and the file before it is used, since the
// archives come from strangers. The members are listed first and only the one
// that counts is decoded: stored (method 0), ARJ's Huffman methods 1 to 3,
// which are LHA's -lh6- stream and go to liblhasa's decoder, and the fastest
// method 4, which has a decoder of its own (arj_fastest.h). The member's
// bytes come out as they are stored (ARJ's text mode converts nothing here)
// and must match its original size and CRC-32.
#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/arj_fastest.h"
#include "archive/arj_reader.h"
#include "lha_decoder.h"
#include "platform/file_system.h"

namespace naro::archive {

using platform::InputFile;

namespace {

constexpr uint8_t HEADER_ID_1 = 0x60;
constexpr uint8_t HEADER_ID_2 = 0xEA;
// ARJ writes no basic header larger than this, and reads none.
constexpr size_t HEADER_SIZE_MAX = 2600;
// The fixed part of a basic header: ARJ 2.x writes 30 bytes, later versions
// more, which are passed over.
constexpr size_t FIXED_PART_MIN = 30;

// Headers are read in blocks of this size: a header and the small members
// after it come in one read, and a walk over large members reads little of
// what it passes over.
constexpr size_t READ_BLOCK = 4 * 1024;

uint32_t crc32_table_entry(uint32_t index) {
  uint32_t value = index;
  for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
  return value;
}

struct Crc32Table {
  uint32_t entries[256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; ++i) entries[i] = crc32_table_entry(i);
  }
};

uint16_t little16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t little32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The archive read through one cached block: a small archive is read once
// (the file's own head block), a large one a block at each header, and a
// member's data straight where it is wanted.
class ArjFile {
 public:
  explicit ArjFile(InputFile& file) : file_(file), size_(file.size()) {}
  ArjFile(const ArjFile&) = delete;
  ArjFile& operator=(const ArjFile&) = delete;

  long long size() const { return size_; }

  // `length` bytes at `offset`, all of them or false.
  bool read(long long offset, void* out, size_t length) {
    if (offset < 0 || offset > size_ || static_cast<long long>(length) > size_ - offset)
      return false;
    auto* to = static_cast<uint8_t*>(out);
    while (length > 0) {
      if (offset < blockStart_ || offset >= blockStart_ + static_cast<long long>(blockLength_)) {
        if (length >= READ_BLOCK) return file_.read_at(to, length, offset) == length;
        blockLength_ = file_.read_at(block_.get(), READ_BLOCK, offset);
        blockStart_ = offset;
        if (blockLength_ == 0) return false;
      }
      const size_t inBlock = static_cast<size_t>(offset - blockStart_);
      const size_t take = std::min(length, blockLength_ - inBlock);
      std::memcpy(to, block_.get() + inBlock, take);
      to += take;
      offset += static_cast<long long>(take);
      length -= take;
    }
    return true;
  }

 private:
  InputFile& file_;
  long long size_;
  std::unique_ptr<uint8_t[]> block_{new uint8_t[READ_BLOCK]};
  long long blockStart_ = 0;
  size_t blockLength_ = 0;
};

enum class HeaderRead { HEADER, END, DAMAGED };

// The basic header at `offset` with its extended headers, into `member`;
// `next` is where what follows them begins.
HeaderRead read_header(ArjFile& file, long long offset, ArjMember& member, long long& next) {
  uint8_t start[4];
  if (!file.read(offset, start, sizeof start)) return HeaderRead::DAMAGED;
  if (start[0] != HEADER_ID_1 || start[1] != HEADER_ID_2) return HeaderRead::DAMAGED;
  const size_t size = little16(start + 2);
  if (size == 0) return HeaderRead::END;
  if (size < FIXED_PART_MIN || size > HEADER_SIZE_MAX) return HeaderRead::DAMAGED;
  uint8_t basic[HEADER_SIZE_MAX + 4];
  offset += sizeof start;
  if (!file.read(offset, basic, size + 4)) return HeaderRead::DAMAGED;
  if (arj_crc32(0, basic, size) != little32(basic + size)) return HeaderRead::DAMAGED;
  offset += static_cast<long long>(size) + 4;

  const size_t fixedPart = basic[0];
  if (fixedPart < FIXED_PART_MIN || fixedPart >= size) return HeaderRead::DAMAGED;
  const uint8_t* nameStart = basic + fixedPart;
  const auto* nameEnd = static_cast<const uint8_t*>(std::memchr(nameStart, 0, size - fixedPart));
  if (nameEnd == nullptr) return HeaderRead::DAMAGED;
  member.storedName.assign(reinterpret_cast<const char*>(nameStart),
                           static_cast<size_t>(nameEnd - nameStart));
  member.flags = basic[4];
  member.method = basic[5];
  member.fileType = basic[6];
  member.packedSize = little32(basic + 12);
  member.originalSize = little32(basic + 16);
  member.crc = little32(basic + 20);
  member.nameOffset = little16(basic + 24);

  // Extended headers: a size, that many bytes and their CRC-32, until a size
  // of 0.
  for (;;) {
    uint8_t sizeField[2];
    if (!file.read(offset, sizeField, sizeof sizeField)) return HeaderRead::DAMAGED;
    offset += sizeof sizeField;
    const size_t extended = little16(sizeField);
    if (extended == 0) break;
    if (static_cast<long long>(extended) + 4 > file.size() - offset) return HeaderRead::DAMAGED;
    uint32_t crc = 0;
    uint8_t chunk[1024];
    for (size_t done = 0; done < extended;) {
      const size_t take = std::min(sizeof chunk, extended - done);
      if (!file.read(offset + static_cast<long long>(done), chunk, take)) return HeaderRead::DAMAGED;
      crc = arj_crc32(crc, chunk, take);
      done += take;
    }
    offset += static_cast<long long>(extended);
    uint8_t stored[4];
    if (!file.read(offset, stored, sizeof stored) || little32(stored) != crc)
      return HeaderRead::DAMAGED;
    offset += sizeof stored;
  }
  member.dataOffset = offset;
  next = offset;
  return HeaderRead::HEADER;
}

bool holds_separator(const std::string& name) {
  return name.find_first_of("/\\") != std::string::npos;
}

// The packed data of a member as the decoders read them: no further than its
// packed size, nor the file's end.
struct PackedStream {
  ArjFile* file;
  long long offset;
  long long left;
};

size_t read_packed(void* buffer, size_t size, void* data) {
  auto* stream = static_cast<PackedStream*>(data);
  const long long inFile = std::max(0LL, stream->file->size() - stream->offset);
  const size_t take =
      static_cast<size_t>(std::min({static_cast<long long>(size), stream->left, inFile}));
  if (take == 0 || !stream->file->read(stream->offset, buffer, take)) return 0;
  stream->offset += static_cast<long long>(take);
  stream->left -= static_cast<long long>(take);
  return take;
}

bool decode_stored(PackedStream& stream, size_t length, std::string& out) {
  out.resize(length);
  if (static_cast<long long>(length) != stream.left) return false;
  return stream.file->read(stream.offset, out.data(), length);
}

// Methods 1 to 3 through liblhasa's -lh6- decoder. It is asked for one byte
// more than the member holds: a stream whose last match runs past the
// original size is not what was packed (ARJ's own extractor writes the bytes
// past it and fails the CRC), and liblhasa would otherwise cut it short at
// the size it was given.
bool decode_huffman(PackedStream& stream, size_t length, std::string& out) {
  char name[] = "-lh6-";
  LHADecoderType* type = lha_decoder_for_name(name);
  if (type == nullptr) return false;
  const size_t wanted = length + 1;
  LHADecoder* decoder = lha_decoder_new(type, read_packed, &stream, wanted);
  if (decoder == nullptr) return false;
  out.resize(wanted);
  size_t done = 0;
  while (done < wanted) {
    const size_t got =
        lha_decoder_read(decoder, reinterpret_cast<uint8_t*>(out.data()) + done, wanted - done);
    if (got == 0) break;
    done += got;
  }
  lha_decoder_free(decoder);
  out.resize(done);
  return done == length;
}

}  // namespace

uint32_t arj_crc32(uint32_t crc, const uint8_t* data, size_t size) {
  static const Crc32Table table;
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool ArjMember::top_level() const { return nameOffset == 0 && !holds_separator(storedName); }

bool ArjMember::regular_file() const {
  return fileType == ARJ_BINARY || fileType == ARJ_TEXT;
}

namespace {

bool walk_members(ArjFile& file, const std::function<void(const ArjMember&)>& visit) {
  ArjMember main;
  long long offset = 0;
  if (read_header(file, 0, main, offset) != HeaderRead::HEADER) return false;
  for (;;) {
    ArjMember member;
    long long next = 0;
    if (read_header(file, offset, member, next) != HeaderRead::HEADER) break;
    visit(member);
    offset = next + member.packedSize;
  }
  return true;
}

DecodeStatus decode_member(ArjFile& file, const ArjMember& member, std::string& out) {
  out.clear();
  if (member.flags & (ARJ_GARBLED | ARJ_CONTINUES | ARJ_CONTINUED)) return DecodeStatus::DAMAGED;
  if (member.originalSize > DESCRIPTION_CAP) return DecodeStatus::TOO_LARGE;
  PackedStream stream{&file, member.dataOffset, member.packedSize};
  const size_t length = member.originalSize;
  bool decoded = false;
  switch (member.method) {
    case 0:
      decoded = decode_stored(stream, length, out);
      break;
    case 1:
    case 2:
    case 3:
      decoded = decode_huffman(stream, length, out);
      break;
    case 4:
      decoded = decode_arj_fastest(read_packed, &stream, length, out);
      break;
    default:
      break;
  }
  if (!decoded || out.size() != length ||
      arj_crc32(0, reinterpret_cast<const uint8_t*>(out.data()), out.size()) != member.crc) {
    out.clear();
    return DecodeStatus::DAMAGED;
  }
  return DecodeStatus::DECODED;
}

}  // namespace

bool walk_arj_members(InputFile& archive, const std::function<void(const ArjMember&)>& visit) {
  ArjFile file(archive);
  return walk_members(file, visit);
}

DecodeStatus decode_arj_member(InputFile& archive, const ArjMember& member, std::string& out) {
  ArjFile file(archive);
  return decode_member(file, member, out);
}

ReaderResult read_arj(InputFile& archive, const std::string&, platform::ScratchArea&) {
  ReaderResult result;
  // The last one counts, so the walk goes to the end before anything is
  // decoded; the decode starts from the block the walk holds.
  ArjFile file(archive);
  ArjMember chosen;
  bool found = false;
  const bool listed = walk_members(file, [&](const ArjMember& member) {
    if (!member.regular_file() || !member.top_level() ||
        !is_description_name(member.storedName.c_str()))
      return;
    chosen = member;
    found = true;
  });
  if (listed && found && decode_member(file, chosen, result.bytes) == DecodeStatus::DECODED)
    result.status = ArchiveStatus::FOUND;
  return result;
}

}  // namespace naro::archive
