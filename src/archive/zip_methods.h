// The decoders of the first ZIP methods, which no library on the system reads:
// shrink (method 1), reduce (methods 2 to 5, factors 1 to 4) and implode
// (method 6). Each takes the member's packed bytes whole and makes the
// member's `size` bytes of it, or says why not. A stream that is not sound (a
// code that points nowhere, a tree that cannot be, data that ends early) is
// DAMAGED; nothing is read or written out of bounds, whatever the bytes. Past
// `cap` bytes of output a decoder stops and says TOO_LARGE. The caller checks
// the CRC-32.
#ifndef NARO_ARCHIVE_ZIP_METHODS_H_
#define NARO_ARCHIVE_ZIP_METHODS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/member_rules.h"

namespace naro::archive {

// zip_unshrink.cc: dynamic LZW, codes of 9 to 13 bits, partial clearing.
DecodeStatus unshrink(std::span<const uint8_t> packed, uint64_t size, size_t cap,
                      std::string& out);

// zip_unreduce.cc: the follower sets and the DLE escape; `factor` is 1 to 4
// (the method less 1).
DecodeStatus unreduce(std::span<const uint8_t> packed, uint64_t size, int factor, size_t cap,
                      std::string& out);

// zip_explode.cc: Shannon-Fano trees; `flags` is the member's general-purpose
// bit flag, whose bit 1 chooses the 8 KiB window and bit 2 the literal tree.
DecodeStatus explode(std::span<const uint8_t> packed, uint64_t size, uint16_t flags, size_t cap,
                     std::string& out);

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ZIP_METHODS_H_
