// Shrink is LZW with codes of 9 to 13 bits. Codes 0 to 255 are the bytes
// themselves; 256 is an escape whose next code says what to do: 1 widens the
// codes by one bit, 2 frees every entry that no other entry extends (the
// leaves), so that their codes can be given out again, lowest first. Every
// other code names an entry of the table, made one code late as in all LZW:
// on reading a code, the code before it, extended by the first byte of this
// one, takes the lowest free code. A code may name the entry that is about to
// be made (the code before it, extended by its own first byte), but no other
// free code. The first code is a byte, and a packer whose table is full
// clears leaves before its next code (unzip refuses one that does not); a
// stream that does otherwise is damaged.
//
// An entry is a code and a byte, not a string: the entry made just after a
// clearing may extend a code that the clearing freed, and once that code is
// given out again the entry extends the new string. The packer keeps its
// table the same way, so the strings are found by following the codes at the
// time they are used.
#include "archive/zip_methods.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "archive/zip_bit_reader.h"

namespace naro::archive {

namespace {

constexpr unsigned FIRST_WIDTH = 9;
constexpr unsigned LAST_WIDTH = 13;
constexpr unsigned ESCAPE = 256;
constexpr unsigned WIDEN = 1;
constexpr unsigned CLEAR_LEAVES = 2;
constexpr unsigned FIRST_ENTRY = 257;
constexpr unsigned CODES = 1u << LAST_WIDTH;
constexpr unsigned NONE = CODES;

class Table {
 public:
  Table() {
    free_.fill(~uint64_t{0});
    free_[FIRST_ENTRY / 64] &= ~uint64_t{0} << (FIRST_ENTRY % 64);
    for (unsigned word = 0; word < FIRST_ENTRY / 64; ++word) free_[word] = 0;
  }

  bool in_use(unsigned code) const { return code < ESCAPE || (entry_[code] & USED) != 0; }
  unsigned next_free() const { return nextFree_; }

  // Gives the lowest free code to `prefix` extended by `byte`. False when
  // every code is taken: the packer clears leaves as soon as the table is
  // full.
  bool add(unsigned prefix, uint8_t byte) {
    const unsigned code = nextFree_;
    if (code == CODES) return false;
    entry_[code] = USED | uint32_t{byte} << BYTE_SHIFT | prefix;
    reset(free_, code);
    if (children_[code] == 0) set(leaves_, code);
    ++children_[prefix];
    reset(leaves_, prefix);
    nextFree_ = lowest(free_, code / 64);
    return true;
  }

  void clear_leaves() {
    const Bits cleared = leaves_;
    leaves_ = Bits{};
    for (unsigned word = 0; word < WORDS; ++word) {
      for (uint64_t bits = cleared[word]; bits != 0; bits &= bits - 1) {
        const unsigned code = word * 64 + static_cast<unsigned>(std::countr_zero(bits));
        entry_[code] &= ~USED;
        set(free_, code);
        const unsigned prefix = entry_[code] & PREFIX;
        if (--children_[prefix] == 0 && (entry_[prefix] & USED) != 0) set(leaves_, prefix);
      }
    }
    nextFree_ = lowest(free_, 0);
  }

  // The string of `code`, which is in use, put together backwards in
  // `spell_`: its start and length. 0 when it leads through a free code or
  // round in a circle, which no packer makes.
  size_t spell(unsigned code, const char*& start) {
    char* cursor = spell_.data() + spell_.size();
    size_t steps = 0;
    while (code > ESCAPE) {
      const uint32_t entry = entry_[code];
      if ((entry & USED) == 0 || ++steps == CODES) return 0;
      *--cursor = static_cast<char>(entry >> BYTE_SHIFT);
      code = entry & PREFIX;
    }
    *--cursor = static_cast<char>(code);
    start = cursor;
    return static_cast<size_t>(spell_.data() + spell_.size() - cursor);
  }

 private:
  static constexpr unsigned WORDS = CODES / 64;
  using Bits = std::array<uint64_t, WORDS>;
  static void set(Bits& bits, unsigned code) { bits[code / 64] |= uint64_t{1} << (code % 64); }
  static void reset(Bits& bits, unsigned code) { bits[code / 64] &= ~(uint64_t{1} << (code % 64)); }
  // The lowest code whose bit is set, from word `word` on; CODES if none.
  static unsigned lowest(const Bits& bits, unsigned word) {
    for (; word < WORDS; ++word)
      if (bits[word] != 0) return word * 64 + static_cast<unsigned>(std::countr_zero(bits[word]));
    return CODES;
  }

  // An entry: the code it extends, the byte it adds, and whether it is in
  // use; the bytes' own codes are never in use as entries.
  static constexpr uint32_t PREFIX = CODES - 1;
  static constexpr unsigned BYTE_SHIFT = 16;
  static constexpr uint32_t USED = uint32_t{1} << 24;
  std::array<uint32_t, CODES> entry_{};
  // How many entries in use extend each code. A code in use that none
  // extends is a leaf.
  std::array<uint16_t, CODES> children_{};
  Bits free_{};
  Bits leaves_{};
  std::array<char, CODES> spell_;
  unsigned nextFree_ = FIRST_ENTRY;
};

}  // namespace

DecodeStatus unshrink(std::span<const uint8_t> packed, uint64_t size, size_t cap,
                      std::string& out) {
  out.clear();
  if (size > cap) return DecodeStatus::TOO_LARGE;
  out.resize(static_cast<size_t>(size));
  char* const data = out.data();
  const size_t total = out.size();
  size_t done = 0;

  auto table = std::make_unique<Table>();
  ZipBitReader bits(packed);
  unsigned width = FIRST_WIDTH;
  unsigned previous = NONE;
  // The first byte of the previous code's string.
  uint8_t previousFirst = 0;
  while (done < total) {
    const unsigned code = bits.take(width);
    // A packer's first code is always a byte.
    if (previous == NONE && code >= ESCAPE) break;
    if (code == ESCAPE) {
      const unsigned command = bits.take(width);
      if (command == WIDEN && width < LAST_WIDTH) {
        ++width;
      } else if (command == CLEAR_LEAVES) {
        table->clear_leaves();
      } else {
        break;
      }
      continue;
    }
    if (bits.overrun()) break;
    const char* string = nullptr;
    size_t length = 0;
    if (table->in_use(code)) {
      length = table->spell(code, string);
      if (length == 0) break;
      if (previous != NONE && !table->add(previous, static_cast<uint8_t>(string[0]))) break;
    } else if (code == table->next_free()) {
      table->add(previous, previousFirst);
      length = table->spell(code, string);
      if (length == 0) break;
    } else {
      break;
    }
    if (length > total - done) break;
    std::memcpy(data + done, string, length);
    done += length;
    previous = code;
    previousFirst = static_cast<uint8_t>(string[0]);
  }
  if (done < total) {
    out.clear();
    return DecodeStatus::DAMAGED;
  }
  return DecodeStatus::DECODED;
}

}  // namespace naro::archive
