// LHA archives (and LArc's, whose methods liblhasa decodes too) read in-process
// with liblhasa. The library decodes but leaves the checksum to its own
// extraction routine, which writes under the archive's names; so the member is
// read into memory here and its length and CRC-16 are checked against the
// header. liblhasa also tidies the names it reports ("..\X" and "SUB/../X"
// become "X"), so whether a member is at the top level is judged here from the
// header bytes the archive stores.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "archive/lha_reader.h"
#include "lhasa.h"
#include "platform/byte_sink.h"
#include "platform/file_system.h"
#include "platform/resources.h"

namespace naro::archive {

using platform::InputFile;
using platform::ScratchArea;

namespace {

// Headers are read in blocks of this size: a header and the small members
// after it come in one read, and a walk over large members reads little of
// what it passes over.
constexpr size_t READ_BLOCK = 4 * 1024;
// The decoded member is taken from liblhasa in pieces of this size.
constexpr size_t DECODE_CHUNK = 64 * 1024;

// The extended header types that carry a name and a directory.
constexpr uint8_t EXT_FILENAME = 0x01;
constexpr uint8_t EXT_DIRECTORY = 0x02;

// The CRC-16 of LHA headers: polynomial 0x8005, bit-reversed, starting at 0.
uint16_t update_crc16(uint16_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// liblhasa reads the archive through these, from our descriptor. It asks for
// a few bytes at a time, so the archive is read in blocks: a small one in a
// single read (the file's own head block), and a large one a block at each
// header it reaches.
struct StreamState {
  InputFile* file;
  long long position = 0;  // of the next byte liblhasa gets
  std::unique_ptr<char[]> block{new char[READ_BLOCK]};
  size_t blockLength = 0;
  long long blockStart = 0;
};

int stream_read(void* handle, void* buffer, size_t length) {
  auto* state = static_cast<StreamState*>(handle);
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const long long offset = state->position - state->blockStart;
    if (offset < 0 || offset >= static_cast<long long>(state->blockLength)) {
      // A long stretch (a member's data) goes straight where it is wanted.
      if (length - done >= READ_BLOCK) {
        const size_t got = state->file->read_at(out + done, length - done, state->position);
        done += got;
        state->position += static_cast<long long>(got);
        break;
      }
      state->blockLength = state->file->read_at(state->block.get(), READ_BLOCK, state->position);
      state->blockStart = state->position;
      if (state->blockLength == 0) break;
      continue;
    }
    size_t take = std::min(length - done, state->blockLength - static_cast<size_t>(offset));
    std::memcpy(out + done, state->block.get() + offset, take);
    done += take;
    state->position += static_cast<long long>(take);
  }
  return static_cast<int>(done);
}

int stream_skip(void* handle, size_t bytes) {
  auto* state = static_cast<StreamState*>(handle);
  state->position += static_cast<long long>(bytes);
  return state->position <= state->file->size();
}

void stream_close(void*) {}

const LHAInputStreamType STREAM_TYPE = {stream_read, stream_skip, stream_close};

uint32_t little_endian(const uint8_t* bytes, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

bool holds_separator(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i] == '/' || bytes[i] == '\\' || bytes[i] == 0xFF) return true;
  return false;
}

// The name as the header stores it (the base header's for levels 0 and 1, the
// filename extension's where there is one), and whether any directory part
// is there: a separator in a name, or a directory extension of any length.
struct StoredName {
  std::string name;
  bool directoryPart = false;
};

// The extended headers from `offset` on; `width` is the size field's width
// (2, or 4 at level 3).
void read_extensions(const uint8_t* raw, size_t length, size_t offset, size_t width,
                     StoredName& stored) {
  while (offset + width <= length) {
    uint32_t size = little_endian(raw + offset, width);
    if (size == 0) return;
    if (size < width + 1 || offset + size > length) {
      // A header liblhasa accepted but we cannot follow: no top-level name.
      stored.directoryPart = true;
      return;
    }
    const uint8_t type = raw[offset + width];
    const uint8_t* data = raw + offset + width + 1;
    const size_t dataLength = size - width - 1;
    if (type == EXT_FILENAME) {
      stored.name.assign(reinterpret_cast<const char*>(data), dataLength);
      if (holds_separator(data, dataLength)) stored.directoryPart = true;
    } else if (type == EXT_DIRECTORY && dataLength > 0) {
      stored.directoryPart = true;
    }
    offset += size;
  }
}

StoredName stored_name(const LHAFileHeader& header) {
  StoredName stored;
  const uint8_t* raw = header.raw_data;
  const size_t length = header.raw_data_len;
  if (raw == nullptr || length < 22) {
    stored.directoryPart = true;
    return stored;
  }
  switch (header.header_level) {
    case 0:
    case 1: {
      size_t nameLength = raw[21];
      if (22 + nameLength > length) {
        stored.directoryPart = true;
        return stored;
      }
      // Some level-0 writers put more after a zero byte in the name field.
      size_t end = 0;
      while (end < nameLength && raw[22 + end] != 0) ++end;
      stored.name.assign(reinterpret_cast<const char*>(raw + 22), end);
      stored.directoryPart = holds_separator(raw + 22, end);
      if (header.header_level == 1) {
        // The base header is raw[0] + 2 bytes; its last two give the size of
        // the first extension.
        read_extensions(raw, length, static_cast<size_t>(raw[0]) + 2 - 2, 2, stored);
      }
      break;
    }
    case 2:
      read_extensions(raw, length, 24, 2, stored);
      break;
    case 3:
      read_extensions(raw, length, 28, 4, stored);
      break;
    default:
      stored.directoryPart = true;
  }
  return stored;
}

bool is_regular_member(const LHAFileHeader& header) {
  if (strcmp(header.compress_method, LHA_COMPRESS_TYPE_DIR) == 0) return false;
  if (header.symlink_target != nullptr || header.filename == nullptr) return false;
  // Unix archives carry the file type; a device or a FIFO is no description.
  if (LHA_FILE_HAVE_EXTRA(&header, LHA_FILE_UNIX_PERMS)) {
    unsigned type = header.unix_perms & S_IFMT;
    if (type != 0 && type != S_IFREG) return false;
  }
  return true;
}

LhaMember describe(const LHAFileHeader& header) {
  LhaMember member;
  StoredName stored = stored_name(header);
  member.storedName = stored.name;
  if (header.path != nullptr) member.libraryPath = header.path;
  if (header.filename != nullptr) member.libraryPath += header.filename;
  // liblhasa's own view must agree: no path of any kind.
  member.topLevel = !stored.directoryPart && (header.path == nullptr || header.path[0] == '\0');
  member.regularFile = is_regular_member(header);
  return member;
}

DecodeStatus decode_current(LHAReader* reader, LHAFileHeader* header, std::string& bytes) {
  bytes.clear();
  if (lha_decoder_for_name(header->compress_method) == nullptr) return DecodeStatus::DAMAGED;
  // A member that says it is larger than the cap is not decoded at all.
  if (header->length > DESCRIPTION_CAP) return DecodeStatus::TOO_LARGE;
  platform::CappedSink out(bytes, DESCRIPTION_CAP);
  out.reserve(header->length);
  // Left as it comes (not zeroed): the decoder fills what it hands back.
  std::unique_ptr<char[]> buffer(new char[DECODE_CHUNK]);
  uint16_t crc = 0;
  size_t length = 0;
  errno = 0;
  while (size_t n = lha_reader_read(reader, buffer.get(), DECODE_CHUNK)) {
    crc = update_crc16(crc, reinterpret_cast<const uint8_t*>(buffer.get()), n);
    length += n;
    out.write(buffer.get(), n);
    if (out.over()) return DecodeStatus::TOO_LARGE;
  }
  // The decoder, of a size its method fixes, could not be had.
  if (length < header->length) platform::end_if_out_of_memory();
  // MacLHA archives hold a MacBinary header that liblhasa strips off, so what
  // comes out is not what the header's length and CRC describe: liblhasa
  // checks such a member itself (passes_library_check).
  if (header->os_type == LHA_OS_TYPE_MACOS) return DecodeStatus::DECODED;
  if (length != header->length || crc != header->crc) return DecodeStatus::DAMAGED;
  return DecodeStatus::DECODED;
}

}  // namespace

namespace {

// A liblhasa reader over `state`, from the archive's start.
class LhaReader {
 public:
  explicit LhaReader(StreamState& state) {
    state.position = 0;
    // Neither does more than allocate: a failure is for want of memory.
    stream_ = lha_input_stream_new(&STREAM_TYPE, &state);
    if (stream_ == nullptr) throw std::bad_alloc();
    reader_ = lha_reader_new(stream_);
    if (reader_ == nullptr) {
      lha_input_stream_free(stream_);
      throw std::bad_alloc();
    }
    // No directory bookkeeping: nothing is extracted under the archive's names.
    lha_reader_set_dir_policy(reader_, LHA_READER_DIR_PLAIN);
  }
  ~LhaReader() {
    if (reader_ != nullptr) lha_reader_free(reader_);
    if (stream_ != nullptr) lha_input_stream_free(stream_);
  }
  LhaReader(const LhaReader&) = delete;
  LhaReader& operator=(const LhaReader&) = delete;

  LHAReader* get() const { return reader_; }

 private:
  LHAInputStream* stream_ = nullptr;
  LHAReader* reader_ = nullptr;
};

// liblhasa's own check of the index-th member, which it makes before it
// strips a MacBinary header; a second pass over the archive.
bool passes_library_check(InputFile& archive, size_t index) {
  StreamState state{&archive, 0};
  LhaReader check(state);
  LHAFileHeader* header = nullptr;
  for (size_t i = 0; i <= index; ++i)
    if ((header = lha_reader_next_file(check.get())) == nullptr) break;
  return header != nullptr && lha_reader_check(check.get(), nullptr, nullptr) != 0;
}

}  // namespace

// Only the last member wanted counts. The first is decoded as the walk meets
// it, as mostly it is the only one; when another comes after it, the walk
// goes on over the headers alone (liblhasa passes over the data) and a second
// walk decodes the last. However many there are, at most two are decoded.
DecodeStatus decode_lha_member(InputFile& archive,
                               const std::function<bool(const LhaMember&)>& wanted,
                               std::string& out) {
  StreamState state;
  state.file = &archive;
  size_t last = SIZE_MAX;
  size_t decoded = SIZE_MAX;
  DecodeStatus status = DecodeStatus::DAMAGED;
  bool madeByMacLha = false;
  {
    LhaReader walk(state);
    size_t index = 0;
    for (LHAFileHeader* header; (header = lha_reader_next_file(walk.get())) != nullptr; ++index) {
      if (!wanted(describe(*header))) continue;
      last = index;
      if (decoded != SIZE_MAX) continue;
      decoded = index;
      status = decode_current(walk.get(), header, out);
      madeByMacLha = header->os_type == LHA_OS_TYPE_MACOS;
    }
  }
  if (last == SIZE_MAX) return DecodeStatus::NO_MEMBER;
  if (last != decoded) {
    status = DecodeStatus::DAMAGED;
    madeByMacLha = false;
    LhaReader decode(state);
    LHAFileHeader* header = nullptr;
    for (size_t index = 0; index <= last; ++index)
      if ((header = lha_reader_next_file(decode.get())) == nullptr) break;
    if (header != nullptr) {
      status = decode_current(decode.get(), header, out);
      madeByMacLha = header->os_type == LHA_OS_TYPE_MACOS;
    }
  }
  if (status == DecodeStatus::DECODED && madeByMacLha && !passes_library_check(archive, last))
    status = DecodeStatus::DAMAGED;
  if (status != DecodeStatus::DECODED) out.clear();
  return status;
}

namespace {

bool is_description(const LhaMember& member) {
  return member.regularFile && member.topLevel && is_description_name(member.storedName.c_str());
}

}  // namespace

ReaderResult read_lha(InputFile& archive, const std::string&, ScratchArea&) {
  ReaderResult result;
  if (decode_lha_member(archive, is_description, result.bytes) == DecodeStatus::DECODED)
    result.status = ArchiveStatus::FOUND;
  return result;
}

}  // namespace naro::archive
