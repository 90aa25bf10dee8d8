// The implode decoder (`archive::explode`) on any stream. The input is one
// of:
// - a ZIP archive, whose first imploded member is taken as it stands;
// - a byte whose bits 1 and 2 are the member's flags (the 8 KiB window, the
//   literal tree) and whose bit 7 is clear, the member's size (two bytes, low
//   first) and the packed bytes;
// - a byte as above with bit 7 set, then tokens from which a stream is
//   written here (fuzz_lz_tokens in zip_methods_support.h), with the plain
//   trees of fixtures::ImplodeTrees or, when bit 0 is set, trees made from
//   the weights the input's last 384 bytes give (Huffman's construction,
//   lengths of at most 16 bits).
//
// Properties: the decoder gives exactly `size` bytes or none, and says
// TOO_LARGE below the size; a stream written from tokens decodes to the
// bytes they stand for. unzip is the oracle, on a sample of inputs
// (fuzz::compare_with_unzip); it ends at another length when its last match
// runs past the size.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/member_rules.h"
#include "archive/zip_methods.h"
#include "fuzz_support.h"
#include "zip_methods_support.h"
#include "zip_packers.h"

namespace naro::fuzz {

namespace {

using archive::DecodeStatus;

constexpr uint16_t IMPLODE = 6;
constexpr uint16_t WINDOW_8K = 2;
constexpr uint16_t LITERAL_TREE = 4;
constexpr uint8_t FROM_TOKENS = 0x80;
constexpr uint8_t WEIGHTED_TREES = 0x01;

DecodeStatus decode(const std::string& packed, uint64_t size, uint16_t flags, std::string& out,
                    size_t cap = archive::DESCRIPTION_CAP) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(packed.data());
  return archive::explode({bytes, packed.size()}, size, flags, cap, out);
}

fuzz::UnzipOracle* oracle = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  oracle = new fuzz::UnzipOracle;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  const std::string input(reinterpret_cast<const char*>(data), length);
  std::string packed;
  uint32_t size = 0;
  uint16_t flags = 0;
  std::string expected;
  bool fromTokens = false;
  if (input.starts_with("PK\x03\x04")) {
    fixtures::ZipMemberData member;
    if (!fuzz::first_zip_member(
            input, [](uint16_t method) { return method == IMPLODE; }, member))
      return 0;
    packed = member.packed;
    size = member.size;
    flags = member.flags;
  } else if (length >= 1 && (data[0] & FROM_TOKENS) != 0) {
    flags = data[0] & (WINDOW_8K | LITERAL_TREE);
    const size_t minMatch = (flags & LITERAL_TREE) != 0 ? 3 : 2;
    const std::vector<fixtures::LzToken> tokens = fuzz::fuzz_lz_tokens(
        input.substr(1), minMatch, minMatch + 63 + 255, (flags & WINDOW_8K) != 0 ? 8192 : 4096);
    fixtures::ImplodeTrees trees;
    if ((data[0] & WEIGHTED_TREES) != 0)
      trees = fuzz::weighted_implode_trees(input.size() > 384 ? input.substr(input.size() - 384)
                                                              : input);
    if ((flags & LITERAL_TREE) == 0) trees.literals.clear();
    packed = fixtures::implode_tokens(tokens, flags, trees);
    expected = fixtures::lz_expand(tokens);
    size = static_cast<uint32_t>(expected.size());
    fromTokens = true;
  } else {
    if (length < 3) return 0;
    flags = data[0] & (WINDOW_8K | LITERAL_TREE);
    size = data[1] | data[2] << 8;
    packed = input.substr(3);
  }
  if (size > archive::DESCRIPTION_CAP) return 0;

  std::string out = "left over";
  const DecodeStatus status = decode(packed, size, flags, out);
  fuzz::check(status == DecodeStatus::DECODED || status == DecodeStatus::DAMAGED,
              "a member within the cap is decoded or damaged");
  fuzz::check(status == DecodeStatus::DECODED ? out.size() == size : out.empty(),
              "exactly the member's bytes, or none");
  if (fromTokens)
    fuzz::check(status == DecodeStatus::DECODED && out == expected,
                "a stream written from tokens gives their bytes");
  if (size > 0) {
    std::string capped = "left over";
    fuzz::check(
        decode(packed, size, flags, capped, size - 1) == DecodeStatus::TOO_LARGE && capped.empty(),
        "a member over the cap is TOO_LARGE");
  }
  if (oracle->sample())
    fuzz::compare_with_unzip(
        *oracle, IMPLODE, flags, packed, size,
        [flags](const std::string& stream, uint32_t at, std::string& bytes) {
          return decode(stream, at, flags, bytes);
        },
        [](const std::string&, uint32_t) { return false; });
  return 0;
}

}  // namespace naro::fuzz
