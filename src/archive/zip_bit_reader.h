// The bit stream of the first ZIP methods (shrink, reduce, implode): bytes
// taken in order, each from its least significant bit up, and a field of n
// bits is the next n bits with the first one as its lowest. Past the end of
// the packed bytes the stream reads as zero bits, so that a decoder can look
// ahead freely; `overrun()` tells when a bit it took was one of those.
#ifndef NARO_ARCHIVE_ZIP_BIT_READER_H_
#define NARO_ARCHIVE_ZIP_BIT_READER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace naro::archive {

class ZipBitReader {
 public:
  explicit ZipBitReader(std::span<const uint8_t> packed)
      : next_(packed.data()), end_(packed.data() + packed.size()) {}

  // The next `count` bits (1 to 32), not taken.
  uint32_t peek(unsigned count) {
    if (held_ < 32) fill();
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << count) - 1));
  }
  // Takes `count` bits that peek has shown.
  void skip(unsigned count) {
    buffer_ >>= count;
    held_ -= count;
  }
  uint32_t take(unsigned count) {
    const uint32_t value = peek(count);
    skip(count);
    return value;
  }

  // A bit past the end of the packed bytes has been taken.
  bool overrun() const { return padding_ > held_; }

 private:
  // Tops the buffer up to at least 57 bits. The zero bits put in past the end
  // sit above every real one, so those still held are min(padding_, held_).
  void fill() {
    if (end_ - next_ >= 8) {
      uint64_t word;
      std::memcpy(&word, next_, sizeof word);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      buffer_ |= word << held_;
      next_ += (63 - held_) >> 3;
      held_ |= 56;
      return;
    }
    while (held_ <= 56) {
      if (next_ < end_) {
        buffer_ |= uint64_t{*next_++} << held_;
      } else {
        padding_ += 8;
      }
      held_ += 8;
    }
  }

  const uint8_t* next_;
  const uint8_t* end_;
  uint64_t buffer_ = 0;
  unsigned held_ = 0;
  size_t padding_ = 0;
};

}  // namespace naro::archive

#endif  // NARO_ARCHIVE_ZIP_BIT_READER_H_
