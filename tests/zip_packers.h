// Streams of the first ZIP methods made for the tests, and ZIP archives read
// and written at the byte level. No program on the machine writes reduce, and
// the shrink and implode streams a test needs (a code at an edge of the table,
// the longest match) are easier written token by token than searched for in a
// packer's output. Little is checked: a test can write unsound streams too.
#ifndef NARO_TESTS_ZIP_PACKERS_H_
#define NARO_TESTS_ZIP_PACKERS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

// Bits as the first ZIP methods take them: each byte from its lowest bit up.
class ZipBitWriter {
 public:
  // The low `count` bits of `value`, lowest first.
  void put(uint32_t value, unsigned count);
  // A prefix code of `length` bits, its highest bit first.
  void put_code(uint32_t code, unsigned length);
  // What was written, the last byte filled up with zero bits.
  std::string bytes() const;

 private:
  std::string bytes_;
  unsigned used_ = 8;  // bits used in the last byte
};

// A shrink stream: each step a code at the width the stream is at, or one of
// these two, which write the escape and its command (and widen the codes).
constexpr int SHRINK_WIDEN = -1;
constexpr int SHRINK_CLEAR = -2;
std::string shrink_codes(const std::vector<int>& steps);

// A literal (length 0) or a match of `length` bytes from `distance` bytes
// back, in a reduce or implode stream.
struct LzToken {
  size_t length = 0;
  size_t distance = 0;
  uint8_t byte = 0;
};
std::vector<LzToken> literals(std::string_view bytes);
// The bytes `tokens` stand for; a match that reaches before the start reads
// zeros there.
std::string lz_expand(const std::vector<LzToken>& tokens);

// The code lengths of implode's trees; `literals` is empty for a stream with
// two trees. Plain ones by default: 8 bits for every literal, 6 for every
// length and distance.
struct ImplodeTrees {
  std::vector<uint8_t> literals = std::vector<uint8_t>(256, 8);
  std::vector<uint8_t> lengths = std::vector<uint8_t>(64, 6);
  std::vector<uint8_t> distances = std::vector<uint8_t>(64, 6);
};
// The implode stream of `tokens` for the general-purpose `flags` (bit 1: the
// 8 KiB window, bit 2: the literal tree, which `trees.literals` must match).
std::string implode_tokens(const std::vector<LzToken>& tokens, uint16_t flags,
                           const ImplodeTrees& trees = {});
// The Shannon-Fano codes for `lengths`, as implode derives them.
std::vector<uint32_t> shannon_fano_codes(const std::vector<uint8_t>& lengths);

// A reduce stream of `tokens` at `factor` (1 to 4), with follower sets of at
// most `maxFollowers` bytes (the most frequent followers of each byte in the
// stream). Throws std::invalid_argument for a match the factor cannot write.
std::string reduce_tokens(const std::vector<LzToken>& tokens, int factor,
                          unsigned maxFollowers = 32);
// `data` reduced at `factor`: the longest matches the factor can write, found
// greedily.
std::string reduce(std::string_view data, int factor, unsigned maxFollowers = 32);
// The longest match and the farthest distance that `factor` can write.
size_t reduce_longest(int factor);
size_t reduce_farthest(int factor);

// A ZIP archive of one member named `name` holding `packed`.
std::string one_member_zip(const std::string& packed, uint16_t method, uint16_t flags,
                           uint32_t size, uint32_t crc, const std::string& name = "F");

// A member as the central directory and the local header give it.
struct ZipMemberData {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint32_t size = 0;
  std::string packed;
};
// Every member of the archive `zip`, in the central directory's order;
// throws std::runtime_error for an archive this cannot read.
std::vector<ZipMemberData> zip_members(const std::string& zip);

}  // namespace fixtures

#endif  // NARO_TESTS_ZIP_PACKERS_H_
