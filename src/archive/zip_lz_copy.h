// The match of reduce and implode: bytes copied from earlier in the output,
// which is the whole window. A match may reach back before the first byte;
// what lies there reads as zeros, as a fresh window holds.
#ifndef NARO_ARCHIVE_ZIP_LZ_COPY_H_
#define NARO_ARCHIVE_ZIP_LZ_COPY_H_

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace naro::archive {

// Appends `length` bytes from `distance` (at least 1) bytes back to the
// `done` bytes at `data`, which has room for them.
inline void copy_match(char* data, size_t& done, size_t distance, size_t length) {
  if (distance > done) {
    const size_t zeros = std::min(distance - done, length);
    std::memset(data + done, 0, zeros);
    done += zeros;
    length -= zeros;
  }
  const char* from = data + done - distance;
  char* to = data + done;
  done += length;
  if (distance >= length) {
    std::memcpy(to, from, length);
    return;
  }
  // The match overlaps what it makes: byte by byte, in order.
  for (size_t i = 0; i < length; ++i) to[i] = from[i];
}

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ZIP_LZ_COPY_H_
