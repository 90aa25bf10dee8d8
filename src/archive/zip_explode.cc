// Implode is LZ77 over a window of 4 or 8 KiB whose output is packed with
// Shannon-Fano codes. The codes lead the packed data as trees in a short
// form: the literal tree (256 values) when bit 2 of the flags is set, then
// the length tree and the distance tree (64 values each). Each tree is a
// count byte, then that many bytes plus one, each giving a run of values
// (high nibble plus one of them) that have the same code length (low nibble
// plus one bits).
//
// The codes follow from the lengths alone: the values sorted by length
// (stably), then from the last of them to the first each takes the code
// after the one before it, counting in steps of its own length's weight from
// 0, so the longest codes are the lowest. A code goes into the stream from
// its high bit down.
//
// Then, until the output is complete, a 1 bit is a literal (a code of the
// literal tree, or 8 plain bits without one) and a 0 bit a match: the
// distance's low 6 bits (4 KiB window) or 7 (8 KiB), a code of the distance
// tree for its high 6 bits, and a code of the length tree; the length is
// that plus the minimum match (3 with a literal tree, else 2), and a length
// code of 63 takes 8 more bits to add. A match copies from the distance plus
// 1 bytes back; what lies before the start of the output reads as zeros.
#include "archive/zip_methods.h"

#include <algorithm>
#include <array>
#include <memory>

#include "archive/zip_bit_reader.h"
#include "archive/zip_lz_copy.h"

namespace naro::archive {

namespace {

constexpr uint16_t WINDOW_8K = 1u << 1;
constexpr uint16_t LITERAL_TREE = 1u << 2;
constexpr unsigned LITERALS = 256;
constexpr unsigned LENGTHS_OR_DISTANCES = 64;
constexpr unsigned MAX_CODE_BITS = 16;
constexpr unsigned LONG_LENGTH_CODE = 63;

// Codes up to this long are found with one look-up; longer ones by length.
constexpr unsigned TABLE_BITS = 10;

class Tree {
 public:
  static constexpr unsigned NO_VALUE = 0xFFFF;

  // Reads the tree of `values` values from its short form. False when the
  // form runs out or gives too few or too many lengths, or the lengths do
  // not make a complete prefix code.
  bool read(ZipBitReader& bits, unsigned values);

  // The value whose code comes next, taken from the stream; NO_VALUE when the
  // bits begin no code (which read() lets no tree have).
  unsigned decode(ZipBitReader& bits) const {
    const uint32_t next = bits.peek(MAX_CODE_BITS);
    const uint16_t entry = table_[next & ((1u << TABLE_BITS) - 1)];
    const unsigned length = entry >> 8;
    if (length > 0 && length <= TABLE_BITS) {
      bits.skip(length);
      return entry & 0xFF;
    }
    if (entry != LONGER) return NO_VALUE;
    return decode_long(bits, next);
  }

 private:
  // A table entry: the code's length above its value; 0 for no code.
  static constexpr uint16_t LONGER = 0xFF00;

  unsigned decode_long(ZipBitReader& bits, uint32_t next) const;

  std::array<uint16_t, 1u << TABLE_BITS> table_;
  // The codes longer than TABLE_BITS, by length: the lowest code of each
  // length (its bits as a number, first bit highest), how many there are and
  // where their values start in `byCode_`, which lists them in the order of
  // their codes.
  std::array<uint32_t, MAX_CODE_BITS + 1> lowest_;
  std::array<uint16_t, MAX_CODE_BITS + 1> count_;
  std::array<uint16_t, MAX_CODE_BITS + 1> start_;
  std::array<uint8_t, LITERALS> byCode_;
};

uint32_t reverse_bits(uint32_t value, unsigned count) {
  uint32_t reversed = 0;
  for (unsigned i = 0; i < count; ++i, value >>= 1) reversed = reversed << 1 | (value & 1);
  return reversed;
}

bool Tree::read(ZipBitReader& bits, unsigned values) {
  std::array<uint8_t, LITERALS> lengths;
  const unsigned runs = bits.take(8) + 1;
  unsigned filled = 0;
  for (unsigned run = 0; run < runs; ++run) {
    const unsigned form = bits.take(8);
    const unsigned count = (form >> 4) + 1;
    if (count > values - filled) return false;
    std::fill_n(lengths.begin() + filled, count, static_cast<uint8_t>((form & 0xF) + 1));
    filled += count;
  }
  if (filled != values || bits.overrun()) return false;

  // The values in the order of their codes, which is by length from the
  // longest, and of one length from the last value to the first.
  std::array<uint8_t, LITERALS> ordered;
  unsigned position = 0;
  for (unsigned length = MAX_CODE_BITS; length >= 1; --length)
    for (unsigned value = values; value-- > 0;)
      if (lengths[value] == length) ordered[position++] = static_cast<uint8_t>(value);

  table_.fill(0);
  count_.fill(0);
  uint32_t code = 0;  // the next free code, as 16 bits whose high ones count
  unsigned longCodes = 0;
  for (unsigned i = 0; i < values; ++i) {
    const unsigned value = ordered[i];
    const unsigned length = lengths[value];
    const uint32_t step = 1u << (MAX_CODE_BITS - length);
    // A code that does not start on a multiple of its own step would have a
    // longer code before it as a prefix; one past 16 bits has no room.
    if ((code & (step - 1)) != 0 || code + step > (1u << MAX_CODE_BITS)) return false;
    const uint32_t bitsOfCode = code >> (MAX_CODE_BITS - length);
    if (length <= TABLE_BITS) {
      const uint32_t first = reverse_bits(bitsOfCode, length);
      for (uint32_t index = first; index < table_.size(); index += 1u << length)
        table_[index] = static_cast<uint16_t>(length << 8 | value);
    } else {
      table_[reverse_bits(bitsOfCode >> (length - TABLE_BITS), TABLE_BITS)] = LONGER;
      if (count_[length] == 0) {
        lowest_[length] = bitsOfCode;
        start_[length] = static_cast<uint16_t>(longCodes);
      }
      ++count_[length];
      byCode_[longCodes++] = static_cast<uint8_t>(value);
    }
    code += step;
  }
  // Every string of bits must begin a code: the packer's trees are complete.
  return code == 1u << MAX_CODE_BITS;
}

unsigned Tree::decode_long(ZipBitReader& bits, uint32_t next) const {
  const uint32_t inOrder = reverse_bits(next, MAX_CODE_BITS);
  for (unsigned length = TABLE_BITS + 1; length <= MAX_CODE_BITS; ++length) {
    if (count_[length] == 0) continue;
    const uint32_t offset = (inOrder >> (MAX_CODE_BITS - length)) - lowest_[length];
    if (offset < count_[length]) {
      bits.skip(length);
      return byCode_[start_[length] + offset];
    }
  }
  return NO_VALUE;
}

struct Trees {
  Tree literals;
  Tree lengths;
  Tree distances;
};

}  // namespace

DecodeStatus explode(std::span<const uint8_t> packed, uint64_t size, uint16_t flags, size_t cap,
                     std::string& out) {
  out.clear();
  if (size > cap) return DecodeStatus::TOO_LARGE;
  out.resize(static_cast<size_t>(size));
  char* const data = out.data();
  const size_t total = out.size();
  size_t done = 0;

  const bool literalTree = (flags & LITERAL_TREE) != 0;
  const unsigned lowDistanceBits = (flags & WINDOW_8K) != 0 ? 7 : 6;
  const size_t minMatch = literalTree ? 3 : 2;
  ZipBitReader bits(packed);
  auto trees = std::make_unique<Trees>();
  const bool sound = (!literalTree || trees->literals.read(bits, LITERALS)) &&
                     trees->lengths.read(bits, LENGTHS_OR_DISTANCES) &&
                     trees->distances.read(bits, LENGTHS_OR_DISTANCES);
  while (sound && done < total) {
    if (bits.take(1) != 0) {
      unsigned byte = literalTree ? trees->literals.decode(bits) : bits.take(8);
      if (byte == Tree::NO_VALUE || bits.overrun()) break;
      data[done++] = static_cast<char>(byte);
      continue;
    }
    const unsigned low = bits.take(lowDistanceBits);
    const unsigned high = trees->distances.decode(bits);
    if (high == Tree::NO_VALUE) break;
    const unsigned lengthCode = trees->lengths.decode(bits);
    if (lengthCode == Tree::NO_VALUE) break;
    size_t length = lengthCode + minMatch;
    if (lengthCode == LONG_LENGTH_CODE) length += bits.take(8);
    if (bits.overrun() || length > total - done) break;
    const size_t distance = (size_t{high} << lowDistanceBits | low) + 1;
    copy_match(data, done, distance, length);
  }
  if (!sound || done < total) {
    out.clear();
    return DecodeStatus::DAMAGED;
  }
  return DecodeStatus::DECODED;
}

}  // namespace naro::archive
