// The reduce decoder (`archive::unreduce`) on any stream, and on streams of
// the tests' reduce packer (tests/zip_packers.h), which is its oracle: no
// other program reads reduce. The input is one of:
// - a ZIP archive, whose first reduced member (methods 2 to 5) is taken as
//   it stands;
// - a byte with bit 7 clear whose low 2 bits are the factor less 1, the
//   member's size (two bytes, low first) and the packed bytes;
// - a byte with bit 7 set: its low 2 bits are the factor less 1, bits 2 to
//   6 the most followers a set may hold (31 for 32), then a byte whose low
//   bit chooses what follows: 0 for bytes the packer reduces, finding its
//   own matches, 1 for tokens (fuzz_lz_tokens in zip_methods_support.h).
//
// Properties: the decoder gives exactly `size` bytes or none, and says
// TOO_LARGE below the size; a packed stream decodes to the bytes it was
// packed from, and at one byte more or less to none or to the same bytes.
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

constexpr uint8_t PACKED_HERE = 0x80;

DecodeStatus decode(const std::string& packed, uint64_t size, int factor, std::string& out,
                    size_t cap = archive::DESCRIPTION_CAP) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(packed.data());
  return archive::unreduce({bytes, packed.size()}, size, factor, cap, out);
}

void check_any(const std::string& packed, uint64_t size, int factor, std::string& out) {
  out = "left over";
  const DecodeStatus status = decode(packed, size, factor, out);
  fuzz::check(status == DecodeStatus::DECODED || status == DecodeStatus::DAMAGED,
              "a member within the cap is decoded or damaged");
  fuzz::check(status == DecodeStatus::DECODED ? out.size() == size : out.empty(),
              "exactly the member's bytes, or none");
  if (size > 0) {
    std::string capped = "left over";
    fuzz::check(
        decode(packed, size, factor, capped, size - 1) == DecodeStatus::TOO_LARGE && capped.empty(),
        "a member over the cap is TOO_LARGE");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
  const std::string input(reinterpret_cast<const char*>(data), length);
  std::string out;
  if (input.starts_with("PK\x03\x04")) {
    fixtures::ZipMemberData member;
    if (!fuzz::first_zip_member(
            input, [](uint16_t method) { return method >= 2 && method <= 5; }, member))
      return 0;
    if (member.size <= archive::DESCRIPTION_CAP)
      check_any(member.packed, member.size, member.method - 1, out);
    return 0;
  }
  if (length < 3) return 0;
  const int factor = (data[0] & 3) + 1;
  if ((data[0] & PACKED_HERE) == 0) {
    check_any(input.substr(3), data[1] | data[2] << 8, factor, out);
    return 0;
  }

  const unsigned followers = ((data[0] >> 2) & 31) == 31 ? 32 : (data[0] >> 2) & 31;
  std::string expected;
  std::string packed;
  if ((data[1] & 1) == 0) {
    expected = input.substr(2);
    packed = fixtures::reduce(expected, factor, followers);
  } else {
    std::vector<fixtures::LzToken> tokens = fuzz::fuzz_lz_tokens(
        input.substr(2), 3, fixtures::reduce_longest(factor), fixtures::reduce_farthest(factor));
    // A run of 3 from at most 256 back would read as a DLE literal.
    for (fixtures::LzToken& token : tokens)
      if (token.length == 3 && token.distance <= 256) token.length = 4;
    packed = fixtures::reduce_tokens(tokens, factor, followers);
    expected = fixtures::lz_expand(tokens);
  }
  check_any(packed, expected.size(), factor, out);
  fuzz::check(out == expected, "a packed stream decodes to what it was packed from");
  // At another size the stream is damaged or begins with the same bytes
  // (the last byte's unused bits may read as one more byte).
  for (const size_t other : {expected.size() - 1, expected.size() + 1}) {
    if (other > expected.size() + 1) continue;
    check_any(packed, other, factor, out);
    fuzz::check(out.empty() || out.compare(0, std::min(other, expected.size()), expected, 0,
                                           std::min(other, expected.size())) == 0,
                "at another size, damaged or the same bytes");
  }
  return 0;
}

}  // namespace naro::fuzz
