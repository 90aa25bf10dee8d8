// The shrink decoder (`formats::unshrink`) on any stream. The input is the
// member's size (two bytes, low first) and the packed bytes, or a ZIP archive
// whose first shrunk member is taken as it stands.
//
// Properties: the decoder gives exactly `size` bytes or none, and says
// TOO_LARGE below the size; it agrees in status and bytes with a plain model
// of the method written here (a table of codes and bytes, leaves found by
// looking at every entry), which also says why a stream is damaged. unzip is
// the oracle, on a sample of inputs (fuzz::compare_with_unzip). unzip decodes
// every code of the member's data, past the size too, so it ends at another
// length whenever more codes follow. Where unzip reads on past what a packer
// writes, naro says damaged and unzip's bytes are not compared: a first code
// that is no byte (unzip takes its low 8 bits), an escape with a command
// other than 1 or 2 (unzip skips it), a free code other than the next one
// (unzip takes it for the next) and a code whose string leads through a free
// code.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/readers.h"
#include "archive/zip_methods.h"
#include "fuzz_support.h"
#include "zip_methods_support.h"

namespace {

using formats::DecodeStatus;

constexpr uint16_t SHRINK = 1;

enum class Fault { NONE, ENDED, TOO_LONG, FIRST_NOT_BYTE, COMMAND, WIDTH, FREE_CODE, THROUGH_FREE, FULL };

// Where unzip reads on and naro does not.
bool unzip_reads_on(Fault fault) {
  return fault == Fault::FIRST_NOT_BYTE || fault == Fault::COMMAND || fault == Fault::FREE_CODE ||
         fault == Fault::THROUGH_FREE;
}

struct Model {
  Fault fault = Fault::NONE;
  std::string bytes;
};

// Shrink as plainly as it can be written.
Model model_unshrink(const std::string& packed, size_t size) {
  constexpr int CODES = 8192;
  std::vector<int> prefix(CODES, -1);
  std::vector<uint8_t> last(CODES, 0);
  std::vector<bool> used(CODES, false);
  size_t bit = 0;
  auto take = [&](unsigned width) {
    unsigned value = 0;
    for (unsigned i = 0; i < width; ++i, ++bit)
      if (bit / 8 < packed.size() && (static_cast<uint8_t>(packed[bit / 8]) >> (bit % 8)) & 1)
        value |= 1u << i;
    return value;
  };
  auto ended = [&] { return bit > packed.size() * 8; };
  auto lowest_free = [&] {
    int code = 257;
    while (code < CODES && used[code]) ++code;
    return code;
  };
  // The string of `code`; false when it leads through a free code (or round).
  auto spell = [&](int code, std::string& string) {
    string.clear();
    for (int steps = 0; code > 256; ++steps) {
      if (!used[code] || steps == CODES) return false;
      string.push_back(static_cast<char>(last[code]));
      code = prefix[code];
    }
    string.push_back(static_cast<char>(code));
    std::reverse(string.begin(), string.end());
    return true;
  };

  Model model;
  unsigned width = 9;
  int previous = -1;
  std::string previousString;
  auto fail = [&](Fault fault) {
    model.fault = fault;
    model.bytes.clear();
    return model;
  };
  while (model.bytes.size() < size) {
    const int code = static_cast<int>(take(width));
    if (previous < 0 && code >= 256) return fail(ended() ? Fault::ENDED : Fault::FIRST_NOT_BYTE);
    if (code == 256) {
      const unsigned command = take(width);
      if (ended()) return fail(Fault::ENDED);
      if (command == 1) {
        if (width == 13) return fail(Fault::WIDTH);
        ++width;
      } else if (command == 2) {
        std::vector<bool> extended(CODES, false);
        for (int c = 257; c < CODES; ++c)
          if (used[c]) extended[prefix[c]] = true;
        for (int c = 257; c < CODES; ++c)
          if (used[c] && !extended[c]) used[c] = false;
      } else {
        return fail(Fault::COMMAND);
      }
      continue;
    }
    if (ended()) return fail(Fault::ENDED);
    std::string string;
    if (code < 256 || used[code]) {
      if (!spell(code, string)) return fail(Fault::THROUGH_FREE);
      if (previous >= 0) {
        const int slot = lowest_free();
        if (slot == CODES) return fail(Fault::FULL);
        used[slot] = true;
        prefix[slot] = previous;
        last[slot] = static_cast<uint8_t>(string[0]);
      }
    } else if (code == lowest_free()) {
      used[code] = true;
      prefix[code] = previous;
      last[code] = static_cast<uint8_t>(previousString[0]);
      if (!spell(code, string)) return fail(Fault::THROUGH_FREE);
    } else {
      return fail(Fault::FREE_CODE);
    }
    if (string.size() > size - model.bytes.size()) return fail(Fault::TOO_LONG);
    model.bytes += string;
    previous = code;
    previousString = string;
  }
  return model;
}

DecodeStatus decode(const std::string& packed, uint64_t size, std::string& out,
                    size_t cap = formats::DESCRIPTION_CAP) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(packed.data());
  return formats::unshrink({bytes, packed.size()}, size, cap, out);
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
    if (!fuzz::first_zip_member(input, [](uint16_t method) { return method == SHRINK; }, member))
      return 0;
    packed = member.packed;
    size = member.size;
  } else {
    if (length < 2) return 0;
    size = data[0] | data[1] << 8;
    packed = input.substr(2);
  }
  if (size > formats::DESCRIPTION_CAP) return 0;

  std::string out;
  check_against_model(packed, size, out);
  if (size > 0) {
    std::string capped = "left over";
    fuzz::check(decode(packed, size, capped, size - 1) == DecodeStatus::TOO_LARGE &&
                    capped.empty(),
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
