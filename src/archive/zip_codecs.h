// The ZIP methods that libraries of the system decode: deflate through zlib,
// which the program is linked with, and bzip2, LZMA and the rest through
// libbz2, liblzma and libarchive, each opened only when a member first needs
// it. Each takes the member's packed bytes whole and makes its `size` bytes
// (at most DESCRIPTION_CAP), as the decoders of zip_methods.h do: DAMAGED
// when the stream is not sound, ends early, makes more or fewer bytes, or the
// library is not there. A library that cannot have the memory it asks for is
// no damage of the member's: that throws std::bad_alloc, which ends the run
// as memory that cannot be had does. The caller checks the CRC-32.
#ifndef NARO_ARCHIVE_ZIP_CODECS_H_
#define NARO_ARCHIVE_ZIP_CODECS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/member_rules.h"

namespace naro::archive {

// Method 8, raw deflate.
DecodeStatus inflate_member(std::span<const uint8_t> packed, uint64_t size, std::string& out);

// Method 12: one bzip2 stream.
DecodeStatus bunzip2_member(std::span<const uint8_t> packed, uint64_t size, std::string& out);

// Method 14: a version, the size of the properties, the properties, then
// LZMA's raw stream, with or without an end marker.
DecodeStatus unlzma_member(std::span<const uint8_t> packed, uint64_t size, std::string& out);

// Any other method: `archive` is a whole ZIP archive in memory that holds the
// member alone, which libarchive reads. DAMAGED too when libarchive does not
// know the method.
DecodeStatus decode_with_libarchive(std::span<const uint8_t> archive, uint64_t size,
                                    std::string& out);

// The CRC-32 of ZIP, through zlib.
uint32_t zip_crc32(std::span<const uint8_t> bytes);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ZIP_CODECS_H_
