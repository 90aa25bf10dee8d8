// LHA archives (and LArc's, whose methods liblhasa decodes too) read in-process
// with liblhasa. The library decodes but leaves the checksum to its own
// extraction routine, which writes under the archive's names; so the member is
// read into memory here and its length and CRC-16 are checked against the
// header before the description is written.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "lhasa.h"
#include "platform/archive_internal.h"

namespace platform {

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;

// The CRC-16 of LHA headers: polynomial 0x8005, bit-reversed, starting at 0.
uint16_t update_crc16(uint16_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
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
  // liblhasa has already dropped "." and ".." from the path, so a path that
  // is left empty is the top level.
  if (header.path != nullptr) member.dir = header.path;
  if (header.filename != nullptr) member.name = header.filename;
  member.regularFile = is_regular_member(header);
  return member;
}

DecodeStatus decode_current(LHAReader* reader, LHAFileHeader* header, ByteSink& out) {
  if (lha_decoder_for_name(header->compress_method) == nullptr) return DecodeStatus::DAMAGED;
  std::string buffer(READ_CHUNK, '\0');
  uint16_t crc = 0;
  size_t length = 0;
  while (size_t n = lha_reader_read(reader, buffer.data(), buffer.size())) {
    crc = update_crc16(crc, reinterpret_cast<const uint8_t*>(buffer.data()), n);
    length += n;
    out.write(buffer.data(), n);
  }
  // MacLHA archives hold a MacBinary header that liblhasa strips off, so what
  // comes out is not what the header's length and CRC describe.
  if (header->os_type == LHA_OS_TYPE_MACOS) return DecodeStatus::DECODED;
  if (length != header->length || crc != header->crc) return DecodeStatus::DAMAGED;
  return DecodeStatus::DECODED;
}

}  // namespace

DecodeStatus decode_lha_member(const std::string& archivePath,
                               const std::function<bool(const LhaMember&)>& wanted,
                               ByteSink& out) {
  LHAInputStream* stream = lha_input_stream_from(const_cast<char*>(archivePath.c_str()));
  if (stream == nullptr) return DecodeStatus::DAMAGED;
  LHAReader* reader = lha_reader_new(stream);
  if (reader == nullptr) {
    lha_input_stream_free(stream);
    return DecodeStatus::DAMAGED;
  }
  // No directory bookkeeping: nothing is extracted under the archive's names.
  lha_reader_set_dir_policy(reader, LHA_READER_DIR_PLAIN);
  DecodeStatus status = DecodeStatus::NO_MEMBER;
  while (LHAFileHeader* header = lha_reader_next_file(reader)) {
    if (!wanted(describe(*header))) continue;
    status = decode_current(reader, header, out);
    break;
  }
  lha_reader_free(reader);
  lha_input_stream_free(stream);
  return status;
}

namespace {

bool is_description(const LhaMember& member) {
  return member.regularFile && member.dir.empty() && is_description_name(member.name.c_str());
}

}  // namespace

ArchiveResult read_lha(const std::string& archivePath, std::string& bytes) {
  LimitedSink holder(bytes, HOLD_LIMIT);
  if (decode_lha_member(archivePath, is_description, holder) != DecodeStatus::DECODED)
    return ArchiveResult::NOT_FOUND;
  return holder.overflowed() ? ArchiveResult::NEEDS_FILE : ArchiveResult::EXTRACTED;
}

ArchiveResult extract_lha(const std::string& archivePath, const std::string& targetDir) {
  DescriptionWriter writer(targetDir);
  if (decode_lha_member(archivePath, is_description, writer) != DecodeStatus::DECODED) {
    writer.discard();
    return ArchiveResult::NOT_FOUND;
  }
  return writer.finish();
}

}  // namespace platform
