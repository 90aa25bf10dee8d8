// Deflate64, decoded a bit at a time: a description is small, and a decoder
// this plain is easy to check against the format. Blocks are stored, or
// coded with the fixed or a dynamic pair of canonical Huffman codes, exactly
// as in deflate; only the window, the meaning of length code 285 and the
// distance codes 30 and 31 differ. Every code is checked before it is used:
// a code set that is over-subscribed, a symbol that does not exist, a
// distance back past the start of the output or data that end early make the
// stream DAMAGED.
#include "archive/zip_inflate64.h"

#include <array>

namespace naro::archive {

namespace {

constexpr int MAX_BITS = 15;
constexpr int LITERAL_CODES = 288;
constexpr int DISTANCE_CODES = 32;
constexpr int LENGTH_CODES = 19;
constexpr int END_OF_BLOCK = 256;

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Deflate gives code 285 the length 258 and no extra bits; deflate64 gives
// it 16 extra bits on a base of 3.
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint32_t DISTANCE_BASE[DISTANCE_CODES] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t DISTANCE_EXTRA[DISTANCE_CODES] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,
                                                    4, 5, 5, 6, 6, 7, 7,  8,  8,  9,  9,
                                                    10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the lengths of the code-length code.
constexpr uint8_t LENGTH_ORDER[LENGTH_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: how many codes there are of each length, and the
// symbols in code order.
struct Code {
  std::array<uint16_t, MAX_BITS + 1> count{};
  std::array<uint16_t, LITERAL_CODES> symbol{};
};

// Builds the code from the lengths of `n` symbols (0: not used). False when
// the lengths ask for more codes than there are; a code with room left over
// is allowed, and a bit pattern it leaves unused is an error when it is met.
bool build(Code& code, const uint8_t* lengths, int n) {
  code.count.fill(0);
  for (int i = 0; i < n; ++i) ++code.count[lengths[i]];
  int left = 1;
  for (int length = 1; length <= MAX_BITS; ++length) {
    left = (left << 1) - code.count[length];
    if (left < 0) return false;
  }
  std::array<uint16_t, MAX_BITS + 1> offset{};
  for (int length = 1; length < MAX_BITS; ++length)
    offset[length + 1] = offset[length] + code.count[length];
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) code.symbol[offset[lengths[i]]++] = static_cast<uint16_t>(i);
  return true;
}

class Inflater {
 public:
  Inflater(std::span<const uint8_t> in, size_t limit, std::string& out)
      : in_(in), limit_(limit), out_(out) {}

  // Decodes blocks to the last one, which must end in the last byte of the
  // input. False for a stream that is not sound, one that would make more
  // than `limit` bytes, or one followed by more bytes.
  bool run() {
    for (;;) {
      int last = 0;
      int type = 0;
      if (!bits(1, last) || !bits(2, type)) return false;
      bool ok = false;
      if (type == 0) ok = stored();
      else if (type == 1) ok = fixed();
      else if (type == 2) ok = dynamic();
      if (!ok) return false;
      if (last) return at_ == in_.size();
    }
  }

 private:
  bool bits(int need, int& value) {
    while (count_ < need) {
      if (at_ == in_.size()) return false;
      buffer_ |= static_cast<uint32_t>(in_[at_++]) << count_;
      count_ += 8;
    }
    value = static_cast<int>(buffer_ & ((1u << need) - 1));
    buffer_ >>= need;
    count_ -= need;
    return true;
  }

  // One symbol of `code`, read a bit at a time from its first bit.
  bool decode(const Code& code, int& symbol) {
    int value = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= MAX_BITS; ++length) {
      int bit = 0;
      if (!bits(1, bit)) return false;
      value |= bit;
      const int count = code.count[length];
      if (value - first < count) {
        symbol = code.symbol[index + value - first];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      value <<= 1;
    }
    return false;
  }

  bool put(uint8_t byte) {
    if (out_.size() >= limit_) return false;
    out_.push_back(static_cast<char>(byte));
    return true;
  }

  bool stored() {
    buffer_ = 0;
    count_ = 0;
    if (in_.size() - at_ < 4) return false;
    const size_t length = in_[at_] | in_[at_ + 1] << 8;
    const size_t complement = in_[at_ + 2] | in_[at_ + 3] << 8;
    at_ += 4;
    if (length != (~complement & 0xFFFF) || in_.size() - at_ < length) return false;
    if (length > limit_ - out_.size()) return false;
    out_.append(reinterpret_cast<const char*>(in_.data() + at_), length);
    at_ += length;
    return true;
  }

  bool codes(const Code& literals, const Code& distances) {
    for (;;) {
      int symbol = 0;
      if (!decode(literals, symbol)) return false;
      if (symbol < END_OF_BLOCK) {
        if (!put(static_cast<uint8_t>(symbol))) return false;
        continue;
      }
      if (symbol == END_OF_BLOCK) return true;
      symbol -= END_OF_BLOCK + 1;
      if (symbol >= 29) return false;
      int extra = 0;
      if (!bits(LENGTH_EXTRA[symbol], extra)) return false;
      const size_t length = LENGTH_BASE[symbol] + static_cast<size_t>(extra);
      if (!decode(distances, symbol) || symbol >= DISTANCE_CODES) return false;
      if (!bits(DISTANCE_EXTRA[symbol], extra)) return false;
      const size_t distance = DISTANCE_BASE[symbol] + static_cast<size_t>(extra);
      if (distance > out_.size() || length > limit_ - out_.size()) return false;
      // The copy may overlap what it makes: byte by byte.
      for (size_t i = 0; i < length; ++i) out_.push_back(out_[out_.size() - distance]);
    }
  }

  bool fixed() {
    if (!fixedReady_) {
      uint8_t lengths[LITERAL_CODES];
      for (int i = 0; i < LITERAL_CODES; ++i)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      build(fixedLiterals_, lengths, LITERAL_CODES);
      for (int i = 0; i < DISTANCE_CODES; ++i) lengths[i] = 5;
      build(fixedDistances_, lengths, DISTANCE_CODES);
      fixedReady_ = true;
    }
    return codes(fixedLiterals_, fixedDistances_);
  }

  bool dynamic() {
    int literalCount = 0;
    int distanceCount = 0;
    int lengthCount = 0;
    if (!bits(5, literalCount) || !bits(5, distanceCount) || !bits(4, lengthCount)) return false;
    literalCount += 257;
    distanceCount += 1;
    lengthCount += 4;
    if (literalCount > 286) return false;
    uint8_t lengths[LITERAL_CODES + DISTANCE_CODES] = {};
    for (int i = 0; i < lengthCount; ++i) {
      int length = 0;
      if (!bits(3, length)) return false;
      lengths[LENGTH_ORDER[i]] = static_cast<uint8_t>(length);
    }
    Code lengthCode;
    if (!build(lengthCode, lengths, LENGTH_CODES)) return false;
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
      int symbol = 0;
      if (!decode(lengthCode, symbol)) return false;
      if (symbol < 16) {
        lengths[i++] = static_cast<uint8_t>(symbol);
        continue;
      }
      int repeat = 0;
      uint8_t value = 0;
      if (symbol == 16) {
        if (i == 0 || !bits(2, repeat)) return false;
        value = lengths[i - 1];
        repeat += 3;
      } else if (symbol == 17) {
        if (!bits(3, repeat)) return false;
        repeat += 3;
      } else {
        if (!bits(7, repeat)) return false;
        repeat += 11;
      }
      if (repeat > total - i) return false;
      while (repeat-- > 0) lengths[i++] = value;
    }
    // A block with no end code could never end.
    if (lengths[END_OF_BLOCK] == 0) return false;
    Code literals;
    Code distances;
    if (!build(literals, lengths, literalCount) ||
        !build(distances, lengths + literalCount, distanceCount))
      return false;
    return codes(literals, distances);
  }

  std::span<const uint8_t> in_;
  size_t at_ = 0;
  uint32_t buffer_ = 0;
  int count_ = 0;
  size_t limit_;
  std::string& out_;
  bool fixedReady_ = false;
  Code fixedLiterals_;
  Code fixedDistances_;
};

}  // namespace

DecodeStatus inflate64(std::span<const uint8_t> packed, uint64_t size, size_t cap,
                       std::string& out) {
  out.clear();
  if (size > cap) return DecodeStatus::TOO_LARGE;
  out.reserve(static_cast<size_t>(size));
  // One byte more than the member holds is room enough to see a stream that
  // makes too much.
  Inflater inflater(packed, static_cast<size_t>(size) + 1, out);
  if (!inflater.run() || out.size() != size) {
    out.clear();
    return DecodeStatus::DAMAGED;
  }
  return DecodeStatus::DECODED;
}

}  // namespace naro::archive
