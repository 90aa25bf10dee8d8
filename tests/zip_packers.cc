/*
 * Builds compressed streams for the early ZIP methods shrink, implode and reduce, and writes and
 * reads the archives that hold them. Shrink codes and implode tokens go straight through a
 * ZipBitWriter local to the call. Reduce has more stages: a greedy search turns data into tokens,
 * the tokens become bytes with escaped matches, and those bytes are coded by what tends to follow
 * each one. The packed string can then be wrapped by one_member_zip, and zip_members cuts packed
 * members back out without unpacking them or checking their CRC.
 */
#include "zip_packers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace fixtures {

// used_ starts at 8, so the first bit of all appends a byte and an unused writer yields an empty
// string. Bytes are appended as zero, so only one bits need storing. Fields run across byte
// boundaries without padding.
void ZipBitWriter::put(uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (used_ == 8) {
      bytes_.push_back('\0');
      used_ = 0;
    }
    if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
    ++used_;
  }
}

// Prefix codes go out in the opposite bit order to plain numbers, so each bit is passed to put()
// on its own.
void ZipBitWriter::put_code(uint32_t code, unsigned length) {
  for (unsigned i = length; i-- > 0;) put((code >> i) & 1, 1);
}

std::string ZipBitWriter::bytes() const { return bytes_; }

std::string shrink_codes(const std::vector<int>& steps) {
  ZipBitWriter bits;
  unsigned width = 9;
  for (const int step : steps) {
    if (step == SHRINK_WIDEN || step == SHRINK_CLEAR) {
      // The escape and its command both go out at the old width; only later codes are wider. A
      // widen at width 9 writes 256 and 1 in 9 bits each, and the next code takes 10. A clear
      // leaves the width alone.
      bits.put(256, width);
      bits.put(step == SHRINK_WIDEN ? 1 : 2, width);
      if (step == SHRINK_WIDEN) ++width;
    } else {
      bits.put(static_cast<uint32_t>(step), width);
    }
  }
  return bits.bytes();
}

std::vector<LzToken> literals(std::string_view bytes) {
  std::vector<LzToken> tokens;
  for (const char byte : bytes) tokens.push_back({0, 0, static_cast<uint8_t>(byte)});
  return tokens;
}

std::string lz_expand(const std::vector<LzToken>& tokens) {
  std::string out;
  for (const LzToken& token : tokens) {
    if (token.length == 0) {
      out.push_back(static_cast<char>(token.byte));
      continue;
    }
    // Copying byte by byte lets a match overlap its own output: after "a", distance 1 and length 3
    // gives "aaaa".
    for (size_t i = 0; i < token.length; ++i)
      out.push_back(out.size() >= token.distance ? out[out.size() - token.distance] : '\0');
  }
  return out;
}

// As the format describes it: the lengths sorted (stably), then from the last
// to the first each value takes the previous code plus the step of the
// length before it, as 16 bits of which the code is the high ones.
std::vector<uint32_t> shannon_fano_codes(const std::vector<uint8_t>& lengths) {
  // Sorts indices rather than lengths, so each code can be stored back at its symbol's place.
  // Lengths must be 1 to 16 for the shifts to hold.
  std::vector<size_t> order(lengths.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0;
  uint32_t step = 0;
  unsigned lastLength = 0;
  // Lengths {1, 2, 2} show the walk: the last symbol gets 00 and sets the step to 0x4000, the
  // middle one gets 01, and at 0x8000 the first gets the one-bit code 1.
  for (size_t i = order.size(); i-- > 0;) {
    code += step;
    const unsigned length = lengths[order[i]];
    if (length != lastLength) {
      lastLength = length;
      step = 1u << (16 - length);
    }
    codes[order[i]] = code >> (16 - length);
  }
  return codes;
}

namespace {

// Run-length codes the lengths: a byte with the number of runs less one, then a byte per run with
// its count less one in the high four bits and the length less one in the low four. Hence a run
// stops at 16. The default 64 lengths of 6 become 3 and then four bytes of 0xF5.
void put_tree(ZipBitWriter& bits, const std::vector<uint8_t>& lengths) {
  std::vector<std::pair<unsigned, unsigned>> runs;  // count, length
  for (const uint8_t length : lengths) {
    if (!runs.empty() && runs.back().second == length && runs.back().first < 16)
      ++runs.back().first;
    else
      runs.push_back({1, length});
  }
  bits.put(static_cast<uint32_t>(runs.size() - 1), 8);
  for (const auto& [count, length] : runs) bits.put((count - 1) << 4 | (length - 1), 8);
}

}  // namespace

std::string implode_tokens(const std::vector<LzToken>& tokens, uint16_t flags,
                           const ImplodeTrees& trees) {
  const bool literalTree = (flags & 4) != 0;
  const unsigned lowBits = (flags & 2) != 0 ? 7 : 6;
  // The literal tree raises the shortest match from 2 to 3. Matches must be at least this long and
  // distances at least 1, because both are reduced by unsigned subtraction below.
  const size_t minMatch = literalTree ? 3 : 2;
  ZipBitWriter bits;
  if (literalTree) put_tree(bits, trees.literals);
  put_tree(bits, trees.lengths);
  put_tree(bits, trees.distances);
  const std::vector<uint32_t> literalCodes = shannon_fano_codes(trees.literals);
  const std::vector<uint32_t> lengthCodes = shannon_fano_codes(trees.lengths);
  const std::vector<uint32_t> distanceCodes = shannon_fano_codes(trees.distances);
  for (const LzToken& token : tokens) {
    if (token.length == 0) {
      bits.put(1, 1);
      if (literalTree)
        bits.put_code(literalCodes[token.byte], trees.literals[token.byte]);
      else
        bits.put(token.byte, 8);
      continue;
    }
    const size_t distance = token.distance - 1;
    bits.put(0, 1);
    // The low distance bits go out raw and the rest picks a tree code. With 6 low bits, distance
    // 300 is stored as 299: 43 raw, then the code for 4.
    bits.put(static_cast<uint32_t>(distance), lowBits);
    const size_t high = distance >> lowBits;
    bits.put_code(distanceCodes[high], trees.distances[high]);
    // 63 is the last length code and announces an extra byte, even when that byte is 0. With a
    // minimum of 3, length 70 gives code 63 and extra 4.
    const size_t length = std::min<size_t>(token.length - minMatch, 63);
    bits.put_code(lengthCodes[length], trees.lengths[length]);
    if (length == 63) bits.put(static_cast<uint32_t>(token.length - minMatch - 63), 8);
  }
  return bits.bytes();
}

namespace {

constexpr uint8_t DLE = 0x90;

// Length and high distance bits share one byte, so each step up in factor takes a bit from the
// length and doubles the reach.
unsigned reduce_length_bits(int factor) { return 8 - static_cast<unsigned>(factor); }

// The first stage: runs written with DLE.
std::string reduce_runs(const std::vector<LzToken>& tokens, int factor) {
  const unsigned lengthBits = reduce_length_bits(factor);
  const size_t mask = (size_t{1} << lengthBits) - 1;
  std::string runs;
  for (const LzToken& token : tokens) {
    if (token.length == 0) {
      runs.push_back(static_cast<char>(token.byte));
      // A zero after DLE marks a literal DLE, which is why a match may not produce a zero there.
      if (token.byte == DLE) runs.push_back('\0');
      continue;
    }
    if (token.length < 3 || token.length > reduce_longest(factor) || token.distance < 1 ||
        token.distance > reduce_farthest(factor))
      throw std::invalid_argument("a match reduce cannot write");
    const size_t length = token.length - 3;
    const size_t high = (token.distance - 1) >> 8;
    // At factor 2, length 100 and distance 600 give 2 << 6 | 63 = 191, then 34 for the remaining
    // length and 87 for the low distance byte.
    const size_t value = high << lengthBits | std::min(length, mask);
    if (value == 0) throw std::invalid_argument("a match that would read as DLE itself");
    runs.push_back(static_cast<char>(DLE));
    runs.push_back(static_cast<char>(value));
    // A length field equal to the mask promises another byte, so it is written even when nothing
    // remains.
    if (length >= mask) runs.push_back(static_cast<char>(length - mask));
    runs.push_back(static_cast<char>((token.distance - 1) & 0xFF));
  }
  return runs;
}

// The smallest width that can index `count` entries, but at least 1: a set of one still takes a
// bit, and a set of 5 takes 3.
unsigned index_bits(size_t count) {
  unsigned bits = 1;
  while ((size_t{1} << bits) < count) ++bits;
  return bits;
}

}  // namespace

// The full length field, plus the largest extra byte, plus the minimum of 3: 385 at factor 1, 273
// at factor 4.
size_t reduce_longest(int factor) {
  return (size_t{1} << reduce_length_bits(factor)) - 1 + 255 + 3;
}

size_t reduce_farthest(int factor) { return size_t{256} << factor; }

std::string reduce_tokens(const std::vector<LzToken>& tokens, int factor, unsigned maxFollowers) {
  const std::string runs = reduce_runs(tokens, factor);
  // The second stage: each byte's most frequent followers become its set.
  std::vector<std::array<size_t, 256>> seen(256);
  for (auto& counts : seen) counts.fill(0);
  // The first byte counts as a follower of 0. The writing loop below must start the same way, or
  // it would use sets that don't match these counts.
  unsigned last = 0;
  for (const char c : runs) {
    const uint8_t byte = static_cast<uint8_t>(c);
    ++seen[last][byte];
    last = byte;
  }
  std::vector<std::vector<uint8_t>> sets(256);
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::vector<unsigned> followers;
    for (unsigned next = 0; next < 256; ++next)
      if (seen[byte][next] != 0) followers.push_back(next);
    // Stable sorting leaves equally frequent followers in ascending byte order, so the output is
    // repeatable.
    std::stable_sort(followers.begin(), followers.end(),
                     [&](unsigned a, unsigned b) { return seen[byte][a] > seen[byte][b]; });
    followers.resize(std::min<size_t>(followers.size(), std::min(maxFollowers, 32u)));
    sets[byte].assign(followers.begin(), followers.end());
  }

  ZipBitWriter bits;
  // All 256 sets precede the data, from byte 255 down to 0, each as a 6-bit size and its members.
  for (unsigned byte = 256; byte-- > 0;) {
    bits.put(static_cast<uint32_t>(sets[byte].size()), 6);
    for (const uint8_t follower : sets[byte]) bits.put(follower, 8);
  }
  last = 0;
  for (const char c : runs) {
    const uint8_t byte = static_cast<uint8_t>(c);
    const std::vector<uint8_t>& set = sets[last];
    const auto found = std::find(set.begin(), set.end(), byte);
    // After a byte with an empty set there is no flag bit, just the raw byte. So a maxFollowers of
    // 0 stores everything in plain 8-bit form.
    if (set.empty()) {
      bits.put(byte, 8);
    } else if (found == set.end()) {
      bits.put(1, 1);
      bits.put(byte, 8);
    } else {
      bits.put(0, 1);
      bits.put(static_cast<uint32_t>(found - set.begin()), index_bits(set.size()));
    }
    last = byte;
  }
  return bits.bytes();
}

std::string reduce(std::string_view data, int factor, unsigned maxFollowers) {
  const size_t longest = reduce_longest(factor);
  const size_t farthest = reduce_farthest(factor);
  constexpr size_t CHAIN = 64;
  // Hash chains: head holds the newest position for each hash of three bytes, and previous links
  // each position to the one before it with that hash. SIZE_MAX ends a chain.
  std::vector<size_t> head(1 << 16, SIZE_MAX);
  std::vector<size_t> previous(data.size(), SIZE_MAX);
  auto hash = [&](size_t at) {
    return (static_cast<uint8_t>(data[at]) * 251u + static_cast<uint8_t>(data[at + 1]) * 31u +
            static_cast<uint8_t>(data[at + 2])) &
           0xFFFF;
  };
  auto remember = [&](size_t at) {
    // The hash reads three bytes, so the last two positions are never entered.
    if (at + 2 >= data.size()) return;
    previous[at] = head[hash(at)];
    head[hash(at)] = at;
  };
  std::vector<LzToken> tokens;
  size_t at = 0;
  while (at < data.size()) {
    size_t bestLength = 0;
    size_t bestDistance = 0;
    if (at + 2 < data.size()) {
      size_t candidate = head[hash(at)];
      for (size_t tries = 0; candidate != SIZE_MAX && tries < CHAIN; ++tries) {
        const size_t distance = at - candidate;
        // Chains run from newest to oldest, so once one candidate is too far, the rest are too.
        if (distance > farthest) break;
        size_t length = 0;
        const size_t most = std::min(longest, data.size() - at);
        while (length < most && data[candidate + length] == data[at + length]) ++length;
        // A run of 3 from at most 256 back would read as a DLE literal.
        const bool writable = length > 3 || (length == 3 && distance > 256);
        // The strict comparison keeps the nearest of equally long matches. Candidates that merely
        // share a hash drop out here by their short length.
        if (writable && length > bestLength) {
          bestLength = length;
          bestDistance = distance;
        }
        candidate = previous[candidate];
      }
    }
    if (bestLength == 0) {
      tokens.push_back({0, 0, static_cast<uint8_t>(data[at])});
      // A position is entered only after its own search; otherwise it would find itself at
      // distance 0.
      remember(at++);
      continue;
    }
    tokens.push_back({bestLength, bestDistance, 0});
    // Positions inside the match are entered as well, so later matches can start there.
    for (size_t i = 0; i < bestLength; ++i) remember(at++);
  }
  return reduce_tokens(tokens, factor, maxFollowers);
}

namespace {

void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Does the bounds check for get32 too, which is built from two of these calls.
unsigned get16(const std::string& in, size_t at) {
  if (at + 2 > in.size()) throw std::runtime_error("a ZIP record runs past the end");
  return static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8;
}

uint32_t get32(const std::string& in, size_t at) {
  return get16(in, at) | static_cast<uint32_t>(get16(in, at + 2)) << 16;
}

}  // namespace

std::string one_member_zip(const std::string& packed, uint16_t method, uint16_t flags,
                           uint32_t size, uint32_t crc, const std::string& name) {
  constexpr unsigned VERSION = 10;
  constexpr unsigned DOS_DATE = (14 << 9) | (6 << 5) | 1;
  std::string zip;
  put32(zip, 0x04034b50);
  for (const unsigned field : {VERSION, unsigned{flags}, unsigned{method}, 0u, DOS_DATE})
    put16(zip, field);
  put32(zip, crc);
  put32(zip, static_cast<uint32_t>(packed.size()));
  put32(zip, size);
  put16(zip, static_cast<unsigned>(name.size()));
  put16(zip, 0);
  zip += name;
  zip += packed;
  // The directory starts right after the packed data; the end record needs this offset and the
  // directory's size.
  const size_t directory = zip.size();
  put32(zip, 0x02014b50);
  for (const unsigned field : {VERSION, VERSION, unsigned{flags}, unsigned{method}, 0u, DOS_DATE})
    put16(zip, field);
  put32(zip, crc);
  put32(zip, static_cast<uint32_t>(packed.size()));
  put32(zip, size);
  for (const unsigned field : {static_cast<unsigned>(name.size()), 0u, 0u, 0u, 0u})
    put16(zip, field);
  put32(zip, 0);
  // The local header's offset, 0 because it opens the archive.
  put32(zip, 0);
  zip += name;
  const size_t end = zip.size();
  put32(zip, 0x06054b50);
  for (const unsigned field : {0u, 0u, 1u, 1u}) put16(zip, field);
  put32(zip, static_cast<uint32_t>(end - directory));
  put32(zip, static_cast<uint32_t>(directory));
  put16(zip, 0);
  return zip;
}

std::vector<ZipMemberData> zip_members(const std::string& zip) {
  constexpr size_t END_SIZE = 22;
  if (zip.size() < END_SIZE) throw std::runtime_error("too short for a ZIP archive");
  // Searches backwards from the last place the 22-byte end record fits, since an archive comment
  // may follow it.
  size_t end = zip.size() - END_SIZE;
  while (get32(zip, end) != 0x06054b50) {
    if (end == 0) throw std::runtime_error("no end of central directory record");
    --end;
  }
  const unsigned entries = get16(zip, end + 10);
  size_t at = get32(zip, end + 16);
  std::vector<ZipMemberData> members;
  for (unsigned i = 0; i < entries; ++i) {
    if (get32(zip, at) != 0x02014b50) throw std::runtime_error("a damaged central directory");
    ZipMemberData member;
    member.flags = static_cast<uint16_t>(get16(zip, at + 8));
    member.method = static_cast<uint16_t>(get16(zip, at + 10));
    member.crc = get32(zip, at + 16);
    const uint32_t packedSize = get32(zip, at + 20);
    member.size = get32(zip, at + 24);
    const unsigned nameLength = get16(zip, at + 28);
    const size_t local = get32(zip, at + 42);
    member.name = zip.substr(at + 46, nameLength);
    // Steps over the fixed 46 bytes, the name, the extra field and the comment to reach the next
    // entry.
    at += 46 + nameLength + get16(zip, at + 30) + get16(zip, at + 32);
    if (get32(zip, local) != 0x04034b50) throw std::runtime_error("no local header");
    // Name and extra lengths are read again from the local header, as its extra field can differ
    // in size from the directory's. The packed size comes from the directory.
    const size_t data = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
    if (data + packedSize > zip.size()) throw std::runtime_error("a member runs past the end");
    member.packed = zip.substr(data, packedSize);
    members.push_back(member);
  }
  return members;
}

}  // namespace fixtures
