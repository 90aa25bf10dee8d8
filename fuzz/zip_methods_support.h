// What the fuzz targets of the first ZIP methods share. An input may be a
// ZIP archive, of which the first member of the method is taken.
//
// Info-ZIP's unzip is the oracle of the shrink and implode decoders: a
// stream is wrapped as the one member of a ZIP archive, with the method,
// flags, size and CRC-32 given, and `unzip -p` prints it. Each run is a
// process, so a target asks it about a sample of its inputs (every
// NARO_FUZZ_ORACLE_EVERY-th, 8 by default, the first one included, so that a
// replayed input is always asked).
#ifndef NARO_FUZZ_ZIP_METHODS_SUPPORT_H_
#define NARO_FUZZ_ZIP_METHODS_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/member_rules.h"

#include "zip_packers.h"

namespace naro::fuzz {

namespace fuzz {

// The first member of `zip` whose method `wanted` accepts, walking the local
// headers; its packed bytes are cut short where the input ends. False when
// there is none.
bool first_zip_member(const std::string& zip, bool (*wanted)(uint16_t method),
                      fixtures::ZipMemberData& member);

// Tokens made of fuzz input: a byte below 0x80 and the literal byte after it,
// or a byte from 0x80 up and three more: a match whose length (minMatch to
// longest) comes from the first byte's low bit and the second byte, and whose
// distance (1 to farthest) from the last two. An unfinished token is left out,
// and so is every token after the first FUZZ_TOKEN_BYTES bytes.
constexpr size_t FUZZ_TOKEN_BYTES = 64 * 1024;
std::vector<fixtures::LzToken> fuzz_lz_tokens(const std::string& input, size_t minMatch,
                                              size_t longest, size_t farthest);

// Trees for implode made from the weights that the bytes of `weights` give
// (a byte b weighs 2 to the power b % 24), by Huffman's construction with the
// weights halved until no code is longer than 16 bits: 256 literals, then 64
// lengths and 64 distances.
fixtures::ImplodeTrees weighted_implode_trees(const std::string& weights);

// The CRC-32 of `bytes`.
uint32_t crc_of(const std::string& bytes);

struct UnzipAnswer {
  // unzip ran to its end (not killed, not out of time).
  bool ran = false;
  // It reported no error (a warning, a CRC-32 that does not match the
  // archive's, or no complaint at all): `output` is what it decoded.
  bool decoded = false;
  // The CRC-32 of `output` matched the archive's.
  bool crcMatched = false;
  std::string output;
  std::string messages;
};

class UnzipOracle {
 public:
  // Finds unzip on PATH and makes a private directory, removed when the
  // process ends; `available()` is false when there is no unzip.
  UnzipOracle();
  UnzipOracle(const UnzipOracle&) = delete;
  UnzipOracle& operator=(const UnzipOracle&) = delete;

  bool available() const { return !program_.empty(); }
  // True for the inputs the oracle is asked about.
  bool sample();

  UnzipAnswer ask(const std::string& packed, uint16_t method, uint16_t flags, uint32_t size,
                  uint32_t crc);

 private:
  std::string program_;
  std::string dir_;
  unsigned every_ = 8;
  unsigned long count_ = 0;
};

// A target's decoder, at a size.
using Decoder = std::function<archive::DecodeStatus(const std::string& packed, uint32_t size,
                                                    std::string& out)>;
// Whether unzip may read on where naro's decoder, at `size`, stops with
// DAMAGED: streams no packer writes that unzip reads in a way of its own.
using UnzipReadsOn = std::function<bool(const std::string& packed, uint32_t size)>;

// Asks unzip about `packed` and checks that it agrees with `decode`: what
// naro decodes, unzip decodes to the same bytes (given the stream without
// what follows the last code naro reads, which unzip may read on into); what
// unzip decodes without an error, to `size` bytes or to another length, naro
// decodes at that length to the same bytes. Except where `readsOn` says
// unzip reads on, and where unzip takes a last code that the data holds only
// in part (naro does, given zeros after the data).
void compare_with_unzip(UnzipOracle& oracle, uint16_t method, uint16_t flags,
                        const std::string& packed, uint32_t size, const Decoder& decode,
                        const UnzipReadsOn& readsOn);

}  // namespace fuzz

}  // namespace naro::fuzz

#endif  // NARO_FUZZ_ZIP_METHODS_SUPPORT_H_
