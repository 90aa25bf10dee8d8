/*
 * Decodes a shrunk stream the slow, plain way, one bit at a time, into either the full `size`
 * bytes or a fault with no bytes. Codes above 256 are links to a prefix code plus one last byte,
 * and a string is spelled by walking those links back to a literal. Each code after the first also
 * adds an entry at the lowest free code, while code 256 introduces a command that widens the codes
 * or frees entries.
 */
#include "unshrink_model.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace naro::fuzz {

namespace fuzz {

bool unzip_reads_on(Fault fault) {
  return fault == Fault::FIRST_NOT_BYTE || fault == Fault::COMMAND || fault == Fault::FREE_CODE ||
         fault == Fault::THROUGH_FREE;
}

Model model_unshrink(const std::string& packed, size_t size) {
  constexpr int CODES = 8192;
  std::vector<int> prefix(CODES, -1);
  std::vector<uint8_t> last(CODES, 0);
  std::vector<uint8_t> used(CODES, 0);
  size_t bit = 0;
  // Bits come lowest first. Past the end they read as 0 but `bit` still advances, which is how
  // ended() notices; a code that ends exactly on the last bit is fine.
  auto take = [&](unsigned width) {
    unsigned value = 0;
    for (unsigned i = 0; i < width; ++i, ++bit)
      if (bit / 8 < packed.size() && (static_cast<uint8_t>(packed[bit / 8]) >> (bit % 8)) & 1)
        value |= 1u << i;
    return value;
  };
  auto ended = [&] { return bit > packed.size() * 8; };
  // The lowest free code, looked for again from `from` up.
  int lowestFree = 257;
  auto find_free = [&](int from) {
    lowestFree = from;
    while (lowestFree < CODES && used[lowestFree]) ++lowestFree;
  };
  // The string of `code`; false when it leads through a free code (or round).
  auto spell = [&](int code, std::string& string) {
    string.clear();
    // A freed and reused code can end up in its own chain, so the step limit is what ends such a
    // walk.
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
    // At the end of the data the padded code means nothing, so ENDED takes precedence.
    if (previous < 0 && code >= 256) return fail(ended() ? Fault::ENDED : Fault::FIRST_NOT_BYTE);
    if (code == 256) {
      const unsigned command = take(width);
      if (ended()) return fail(Fault::ENDED);
      if (command == 1) {
        if (width == 13) return fail(Fault::WIDTH);
        ++width;
      } else if (command == 2) {
        // Marking finishes before freeing, so only codes that no entry extends at that moment go.
        // If 258 extends 257, this pass frees 258 and keeps 257. `previous` may itself be freed,
        // and the next entry can then take its number and link to itself.
        std::vector<uint8_t> extended(CODES, 0);
        for (int c = 257; c < CODES; ++c)
          if (used[c]) extended[prefix[c]] = 1;
        for (int c = 257; c < CODES; ++c)
          if (used[c] && !extended[c]) used[c] = 0;
        find_free(257);
      } else {
        return fail(Fault::COMMAND);
      }
      continue;
    }
    if (ended()) return fail(Fault::ENDED);
    std::string string;
    if (code < 256 || used[code]) {
      // Spelled before the new entry is made, since that entry needs this string's first byte: 'A'
      // then 'B' makes 257 "AB".
      if (!spell(code, string)) return fail(Fault::THROUGH_FREE);
      if (previous >= 0) {
        if (lowestFree == CODES) return fail(Fault::FULL);
        used[lowestFree] = 1;
        prefix[lowestFree] = previous;
        last[lowestFree] = static_cast<uint8_t>(string[0]);
        find_free(lowestFree + 1);
      }
    } else if (code == lowestFree) {
      // The code is the very one this step defines, so its last byte is the previous string's
      // first: 'A' then 257 gives "AA".
      used[code] = 1;
      prefix[code] = previous;
      last[code] = static_cast<uint8_t>(previousString[0]);
      find_free(code + 1);
      if (!spell(code, string)) return fail(Fault::THROUGH_FREE);
    } else {
      return fail(Fault::FREE_CODE);
    }
    // A string that overshoots is a fault, not cut short. The subtraction cannot wrap, as the loop
    // runs only below `size`.
    if (string.size() > size - model.bytes.size()) return fail(Fault::TOO_LONG);
    model.bytes += string;
    previous = code;
    previousString = string;
  }
  return model;
}

}  // namespace fuzz

}  // namespace naro::fuzz
