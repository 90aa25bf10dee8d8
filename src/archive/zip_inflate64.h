// Deflate64 (ZIP method 9), which no library on the system decodes: deflate
// with a 64 KiB window, a length code of 16 extra bits in place of the fixed
// length 258, and two more distance codes of 14 extra bits each.
#ifndef NARO_ARCHIVE_ZIP_INFLATE64_H_
#define NARO_ARCHIVE_ZIP_INFLATE64_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/member_rules.h"

namespace naro::archive {

// Makes the member's `size` bytes of the packed stream, as the decoders of
// zip_methods.h do: DAMAGED for a stream that is not sound or does not make
// exactly `size` bytes, TOO_LARGE past `cap` bytes. The caller checks the
// CRC-32.
DecodeStatus inflate64(std::span<const uint8_t> packed, uint64_t size, size_t cap,
                       std::string& out);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ZIP_INFLATE64_H_
