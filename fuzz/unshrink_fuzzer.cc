// The shrink decoder (`archive::unshrink`) on any stream. The input is the
// member's size (two bytes, low first) and the packed bytes, or a ZIP archive
// whose first shrunk member is taken as it stands.
//
// Properties: the decoder gives exactly `size` bytes or none, and says
// TOO_LARGE below the size; it agrees in status and bytes with a plain model
// of the method (unshrink_model.h), which also says why a stream is damaged.
// unzip is the oracle, on a sample of inputs (fuzz::compare_with_unzip).
// unzip decodes every code of the member's data, past the size too, so it
// ends at another length whenever more codes follow. Where unzip reads on
// past what a packer writes (fuzz::unzip_reads_on), naro says damaged and
// unzip's bytes are not compared.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/member_rules.h"
#include "archive/zip_methods.h"
#include "fuzz_support.h"
#include "unshrink_model.h"
#include "zip_methods_support.h"

namespace naro::fuzz {

namespace {

using archive::DecodeStatus;
using fuzz::Fault;
using fuzz::Model;
using fuzz::model_unshrink;
using fuzz::unzip_reads_on;

constexpr uint16_t SHRINK = 1;

DecodeStatus decode(const std::string& packed, uint64_t size, std::string& out,
                    size_t cap = archive::DESCRIPTION_CAP) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(packed.data());
  return archive::unshrink({bytes, packed.size()}, size, cap, out);
}

// The decoder and the model agree on the stream at `size`.
Model check_against_model(const std::string& packed, uint32_t size, std::string& out) {
  out = "left over";
  const DecodeStatus status = decode(packed, size, out);
  fuzz::check(status == DecodeStatus::DECODED || status == DecodeStatus::DAMAGED,
              "a member within the cap is decoded or damaged");
  fuzz::check(status == DecodeStatus::DECODED ? out.size() == size : out.empty(),
              "exactly the member's bytes, or none");
  const Model model = model_unshrink(packed, size);
  fuzz::check((status == DecodeStatus::DECODED) == (model.fault == Fault::NONE),
              "the decoder and the model agree on a damaged stream");
  fuzz::check(out == model.bytes, "the decoder and the model give the same bytes");
  return model;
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
  if (input.starts_with("PK\x03\x04")) {
    fixtures::ZipMemberData member;
    if (!fuzz::first_zip_member(
            input, [](uint16_t method) { return method == SHRINK; }, member))
      return 0;
    packed = member.packed;
    size = member.size;
  } else {
    if (length < 2) return 0;
    size = data[0] | data[1] << 8;
    packed = input.substr(2);
  }
  if (size > archive::DESCRIPTION_CAP) return 0;

  std::string out;
  check_against_model(packed, size, out);
  if (size > 0) {
    std::string capped = "left over";
    fuzz::check(decode(packed, size, capped, size - 1) == DecodeStatus::TOO_LARGE && capped.empty(),
                "a member over the cap is TOO_LARGE");
  }
  if (oracle->sample())
    fuzz::compare_with_unzip(
        *oracle, SHRINK, 0, packed, size,
        [](const std::string& stream, uint32_t at, std::string& bytes) {
          return decode(stream, at, bytes);
        },
        [](const std::string& stream, uint32_t at) {
          return unzip_reads_on(model_unshrink(stream, at).fault);
        });
  return 0;
}

}  // namespace naro::fuzz
