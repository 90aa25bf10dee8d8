// Reduce is two stages. The packer first turned repeats into runs: DLE
// (0x90) followed by a byte V holds a length in V's low bits (4 to 7 of them,
// 8 less the factor) and the high bits of a distance; a length whose bits are
// all ones takes one more byte to add to it; then a byte with the distance's
// low eight bits. DLE followed by 0 is DLE itself. That stream was then
// packed against "follower sets": for each byte, up to 32 bytes that were
// likely to come next, each stored as its index in the set where a flag bit
// says so. The sets lead the packed data, for byte 255 first down to byte 0.
//
// A run copies the length plus 3 bytes from the distance plus 1 bytes back;
// what lies before the start of the output reads as zeros.
#include "archive/zip_methods.h"

#include <array>
#include <memory>

#include "archive/zip_bit_reader.h"
#include "archive/zip_lz_copy.h"

namespace naro::archive {

namespace {

constexpr unsigned DLE = 0x90;
constexpr unsigned MAX_FOLLOWERS = 32;
constexpr unsigned MIN_RUN = 3;

struct FollowerSets {
  std::array<std::array<uint8_t, MAX_FOLLOWERS>, 256> bytes;
  std::array<uint8_t, 256> count;
  // How many bits an index into each set takes: enough for count - 1, and
  // at least one, as the packer writes them.
  std::array<uint8_t, 256> indexBits;
};

unsigned bits_for(unsigned value) {
  unsigned bits = 0;
  while ((1u << bits) <= value) ++bits;
  return bits;
}

bool read_follower_sets(ZipBitReader& bits, FollowerSets& sets) {
  for (int byte = 255; byte >= 0; --byte) {
    const unsigned count = bits.take(6);
    if (count > MAX_FOLLOWERS) return false;
    sets.count[byte] = static_cast<uint8_t>(count);
    sets.indexBits[byte] = static_cast<uint8_t>(count < 2 ? count : bits_for(count - 1));
    for (unsigned i = 0; i < count; ++i) sets.bytes[byte][i] = static_cast<uint8_t>(bits.take(8));
  }
  return !bits.overrun();
}

}  // namespace

DecodeStatus unreduce(std::span<const uint8_t> packed, uint64_t size, int factor, size_t cap,
                      std::string& out) {
  out.clear();
  if (factor < 1 || factor > 4) return DecodeStatus::DAMAGED;
  if (size > cap) return DecodeStatus::TOO_LARGE;
  out.resize(static_cast<size_t>(size));
  char* const data = out.data();
  const size_t total = out.size();
  size_t done = 0;

  ZipBitReader bits(packed);
  auto sets = std::make_unique<FollowerSets>();
  if (!read_follower_sets(bits, *sets)) {
    out.clear();
    return DecodeStatus::DAMAGED;
  }
  const unsigned lengthBits = 8 - static_cast<unsigned>(factor);
  const unsigned lengthMask = (1u << lengthBits) - 1;

  enum class State { PLAIN, AFTER_DLE, LENGTH, DISTANCE };
  State state = State::PLAIN;
  unsigned last = 0;
  unsigned high = 0;
  size_t length = 0;
  while (done < total) {
    unsigned byte;
    const unsigned followers = sets->count[last];
    if (followers == 0 || bits.take(1) != 0) {
      byte = bits.take(8);
    } else {
      const unsigned index = bits.take(sets->indexBits[last]);
      if (index >= followers) break;
      byte = sets->bytes[last][index];
    }
    if (bits.overrun()) break;
    last = byte;

    switch (state) {
      case State::PLAIN:
        if (byte == DLE) {
          state = State::AFTER_DLE;
        } else {
          data[done++] = static_cast<char>(byte);
        }
        continue;
      case State::AFTER_DLE:
        if (byte == 0) {
          data[done++] = static_cast<char>(DLE);
          state = State::PLAIN;
        } else {
          high = byte >> lengthBits;
          length = byte & lengthMask;
          state = length == lengthMask ? State::LENGTH : State::DISTANCE;
        }
        continue;
      case State::LENGTH:
        length += byte;
        state = State::DISTANCE;
        continue;
      case State::DISTANCE:
        break;
    }
    state = State::PLAIN;
    const size_t distance = (size_t{high} << 8) + byte + 1;
    const size_t run = length + MIN_RUN;
    if (run > total - done) break;
    copy_match(data, done, distance, run);
  }
  if (done < total) {
    out.clear();
    return DecodeStatus::DAMAGED;
  }
  return DecodeStatus::DECODED;
}

}  // namespace naro::archive
