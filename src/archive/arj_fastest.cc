// The stream is read most significant bit first. Each step starts with a
// length: up to 7 one bits, each doubling the weight of what follows, ended
// by a zero bit unless all 7 came, then as many bits as there were ones
// (0 to 7). A length of 0 is a literal, the next 8 bits. A length n > 0 is a
// match of n + 2 bytes, whose distance is the same kind of number with
// widths 9 to 13; it copies from distance + 1 bytes back.
//
// ARJ keeps a window of 26,624 bytes; the farthest a distance reaches is
// 15,872 bytes, so the output itself serves as the window here. A match that
// reaches back before the first byte reads zeros, as a fresh window holds.
#include "archive/arj_fastest.h"

#include <cstdint>

namespace naro::archive {

namespace {

class BitReader {
 public:
  BitReader(PackedReader read, void* data) : read_(read), data_(data) {}

  unsigned bit() {
    if (bitsLeft_ == 0) {
      current_ = next_byte();
      bitsLeft_ = 8;
    }
    --bitsLeft_;
    return (current_ >> bitsLeft_) & 1;
  }

  unsigned bits(unsigned count) {
    unsigned value = 0;
    while (count-- > 0) value = (value << 1) | bit();
    return value;
  }

 private:
  uint8_t next_byte() {
    if (position_ == length_) {
      length_ = ended_ ? 0 : read_(block_, sizeof block_, data_);
      position_ = 0;
      if (length_ == 0) {
        ended_ = true;
        return 0;
      }
    }
    return block_[position_++];
  }

  PackedReader read_;
  void* data_;
  uint8_t block_[4096];
  size_t length_ = 0;
  size_t position_ = 0;
  bool ended_ = false;
  uint8_t current_ = 0;
  unsigned bitsLeft_ = 0;
};

// A number whose prefix of one bits (at most `last - first` of them) says how
// wide the rest is: `first` bits after no one bit, one more after each.
unsigned prefixed_number(BitReader& in, unsigned first, unsigned last) {
  unsigned base = 0;
  unsigned width = first;
  for (; width < last; ++width) {
    if (in.bit() == 0) break;
    base += 1u << width;
  }
  return base + in.bits(width);
}

constexpr unsigned MIN_MATCH = 3;

}  // namespace

bool decode_arj_fastest(PackedReader read, void* data, size_t originalSize, std::string& out) {
  out.clear();
  out.reserve(originalSize);
  BitReader in(read, data);
  while (out.size() < originalSize) {
    const unsigned length = prefixed_number(in, 0, 7);
    if (length == 0) {
      out.push_back(static_cast<char>(in.bits(8)));
      continue;
    }
    const size_t count = length - 1 + MIN_MATCH;
    const size_t distance = prefixed_number(in, 9, 13) + 1;
    if (count > originalSize - out.size()) return false;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = out.size();
      out.push_back(at >= distance ? out[at - distance] : '\0');
    }
  }
  return true;
}

}  // namespace naro::archive
