// The decoders of shrink, reduce and implode: the real archives of the shared
// corpus, against what Info-ZIP's unzip makes of them; streams written here
// at the edges of each method (reduce's factors 1 to 3 are written by no tool
// on the machine), again against unzip where it reads the method; and
// streams that are not sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/member_rules.h"
#include "archive/zip_methods.h"
#include "fixtures.h"
#include "platform/process.h"
#include "shared_material.h"
#include "zip_packers.h"

namespace naro::archive {

namespace {

using fixtures::LzToken;

constexpr uint16_t SHRINK = 1;
constexpr uint16_t IMPLODE = 6;
constexpr uint16_t WINDOW_8K = 2;
constexpr uint16_t LITERAL_TREE = 4;
constexpr int WIDEN = fixtures::SHRINK_WIDEN;
constexpr int CLEAR = fixtures::SHRINK_CLEAR;

std::span<const uint8_t> bytes_of(const std::string& packed) {
  return {reinterpret_cast<const uint8_t*>(packed.data()), packed.size()};
}

// Decodes with the decoder of `method` (1 to 6).
DecodeStatus decode(uint16_t method, uint16_t flags, const std::string& packed, uint64_t size,
                    std::string& out, size_t cap = DESCRIPTION_CAP) {
  if (method == SHRINK) return unshrink(bytes_of(packed), size, cap, out);
  if (method == IMPLODE) return explode(bytes_of(packed), size, flags, cap, out);
  return unreduce(bytes_of(packed), size, method - 1, cap, out);
}

// What `unzip -p` writes for the archive at `path` (its member `name`, or
// every member).
std::string unzip_p(const std::string& path, const std::string& name = "") {
  platform::ProcessOptions options;
  options.captureLimit = 64 << 20;
  std::vector<std::string> args = {"unzip", "-p", path};
  if (!name.empty()) args.push_back(name);
  platform::ProcessResult result = platform::run_program(args, options);
  EXPECT_TRUE(result.started);
  return result.output;
}

bool have_unzip() { return !platform::find_program("unzip").empty(); }

// Decodes `packed` as a member of `expected.size()` bytes, which it must give;
// where unzip reads the method, so must it.
void expect_decodes(uint16_t method, uint16_t flags, const std::string& packed,
                    const std::string& expected) {
  std::string out;
  EXPECT_EQ(decode(method, flags, packed, expected.size(), out), DecodeStatus::DECODED);
  EXPECT_TRUE(out == expected) << out.size() << " bytes, " << expected.size() << " expected";
  if ((method == SHRINK || method == IMPLODE) && have_unzip()) {
    fixtures::TempDir dir;
    fixtures::write_file(
        dir.file("a.zip"),
        fixtures::one_member_zip(packed, method, flags, static_cast<uint32_t>(expected.size()),
                                 fixtures::crc32(expected)));
    EXPECT_TRUE(unzip_p(dir.file("a.zip")) == expected) << "unzip reads it otherwise";
  }
}

// --- the real archives ---

const std::string CORPUS = fixtures::SHARED_DIR + "/corpus/zip";

// The corpus's archives of the old methods, and the method each holds.
struct CorpusArchive {
  const char* file;
  uint16_t method;
};
constexpr CorpusArchive CORPUS_ARCHIVES[] = {
    {"pkzip080-shrink.zip", SHRINK}, {"hwzip-shrink.zip", SHRINK},
    {"pkzip1-implode.zip", IMPLODE}, {"pkzip110-implode.zip", IMPLODE},
    {"hwzip-implode.zip", IMPLODE},  {"hwzip-reduce.zip", 5},
};

// Every shrunk, reduced and imploded member of the corpus decodes to the
// bytes unzip gives and passes its CRC-32 (reduce, which unzip cannot read,
// gives the same file as the other two hwzip archives hold). Implode is
// there with either window and either number of trees. The members over
// the cap say so.
TEST(ZipMethodsCorpus, DecodesAsUnzipDoes) {
  NARO_NEED_SHARED(std::filesystem::is_directory(CORPUS), "the corpus at " + CORPUS);
  if (!have_unzip()) GTEST_SKIP() << "no unzip";
  std::map<std::string, std::string> hwzipFiles;  // from hwzip's shrink and implode
  std::set<uint16_t> implodeFlags;
  for (const CorpusArchive& archive : CORPUS_ARCHIVES) {
    const std::string path = CORPUS + "/" + archive.file;
    SCOPED_TRACE(path);
    const std::vector<fixtures::ZipMemberData> members =
        fixtures::zip_members(fixtures::read_file(path));
    int decoded = 0;
    for (const fixtures::ZipMemberData& member : members) {
      if (member.method != archive.method) continue;
      SCOPED_TRACE(member.name);
      std::string out;
      ASSERT_EQ(decode(member.method, member.flags, member.packed, member.size, out,
                       std::max<size_t>(member.size, DESCRIPTION_CAP)),
                DecodeStatus::DECODED);
      EXPECT_EQ(fixtures::crc32(out), member.crc);
      if (archive.method == 5) {
        ASSERT_EQ(hwzipFiles.count(member.name), 1u);
        EXPECT_TRUE(out == hwzipFiles[member.name]);
      } else {
        EXPECT_TRUE(out == unzip_p(path, member.name));
        if (std::string(archive.file).starts_with("hwzip")) hwzipFiles[member.name] = out;
      }
      if (archive.method == IMPLODE) implodeFlags.insert(member.flags & (WINDOW_8K | LITERAL_TREE));
      if (member.size > DESCRIPTION_CAP) {
        EXPECT_EQ(decode(member.method, member.flags, member.packed, member.size, out),
                  DecodeStatus::TOO_LARGE);
        EXPECT_TRUE(out.empty());
      }
      ++decoded;
    }
    EXPECT_GE(decoded, 2);
  }
  EXPECT_TRUE(implodeFlags.count(0) == 1 && implodeFlags.count(WINDOW_8K | LITERAL_TREE) == 1);
}

// --- shrink ---

struct ShrinkCase {
  const char* what;
  std::vector<int> steps;
  std::string expected;
};

// `count` bytes after a first one, in codes of 13 bits: each makes an entry,
// the last one 256 + count.
ShrinkCase filled_table(int count) {
  ShrinkCase c{"", {'a', WIDEN, WIDEN, WIDEN, WIDEN}, "a"};
  for (int i = 0; i < count; ++i) {
    const char byte = static_cast<char>('b' + i % 7);
    c.steps.push_back(static_cast<unsigned char>(byte));
    c.expected.push_back(byte);
  }
  return c;
}

// The last free code, 8191, made (as the entry about to be made), then the
// full table's leaves cleared: all of them, none extends another. 257 and
// 258 are made anew.
ShrinkCase full_table() {
  ShrinkCase c = filled_table(8190 - 256);
  c.what = "a full table, cleared";
  c.steps.insert(c.steps.end(), {8191, CLEAR, 'y', 'x', 258});
  c.expected += std::string(2, c.expected.back()) + "yxyx";
  return c;
}

TEST(Unshrink, DecodesEveryStepAsUnzipDoes) {
  const std::vector<ShrinkCase> cases = {
      {"bytes and an entry", {'A', 'B', 257, 258}, "ABABBA"},
      // The code about to be made: the string before it and its first byte.
      {"the entry about to be made", {'A', 257, 258}, "AAAAAA"},
      {"wider codes", {'A', WIDEN, 'B', WIDEN, WIDEN, WIDEN, 257, 'C'}, "ABABC"},
      // Only leaves go: 257 (AB) is extended by 260 (ABD) and stays; 258 to
      // 260 are given out again, lowest first.
      {"leaves cleared", {'A', 'B', 'C', 257, 'D', CLEAR, 'E', 257, 258}, "ABCABDEABDE"},
      // The clearing frees the previous code (258, BC); the entry made next
      // (257) extends code 258, and means its new string once 258 is given
      // out again (DE).
      {"an entry extending a freed code", {'A', 'B', 'C', 258, CLEAR, 'D', 'E', 257}, "ABCBCDEDED"},
      full_table(),
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_decodes(SHRINK, 0, fixtures::shrink_codes(c.steps), c.expected);
  }
}

// --- implode ---

// Lengths that make a complete tree of `values` values in which the last
// ones have codes of 16 bits: the longest there are.
std::vector<uint8_t> with_16_bit_codes(size_t values) {
  // 64 values: 10 of 5 bits, 42 of 6, then 6 to 16 and 16 once each.
  // 256 values: 8 of 7 bits, 239 of 8, then 9 to 16 and 16 once each.
  const bool small = values == 64;
  const size_t shortest = small ? 10 : 8;
  const size_t chain = small ? 52 : 247;
  std::vector<uint8_t> lengths(values);
  for (size_t i = 0; i < values; ++i) {
    if (i < shortest)
      lengths[i] = small ? 5 : 7;
    else if (i < chain)
      lengths[i] = small ? 6 : 8;
    else
      lengths[i] = static_cast<uint8_t>(std::min<size_t>((small ? 6 : 9) + i - chain, 16));
  }
  return lengths;
}

TEST(Explode, DecodesEveryTokenAsUnzipDoes) {
  const std::string text = "Imploded by hand, twice. Imploded by hand, twice.";
  fixtures::ImplodeTrees longCodes;
  longCodes.literals = with_16_bit_codes(256);
  longCodes.lengths = with_16_bit_codes(64);
  longCodes.distances = with_16_bit_codes(64);
  for (const int flags : {0, 2, 4, 6}) {
    const bool literalTree = (flags & LITERAL_TREE) != 0;
    const size_t window = (flags & WINDOW_8K) != 0 ? 8192 : 4096;
    const size_t minMatch = literalTree ? 3 : 2;
    const size_t longest = minMatch + 63 + 255;
    std::vector<LzToken> tokens = fixtures::literals(text);
    tokens.push_back({minMatch, 25});
    tokens.push_back({minMatch + 62, 3});  // the longest without an extra byte
    tokens.push_back({minMatch + 63, 1});  // an extra byte of 0
    tokens.push_back({longest, 7});        // the longest there is
    tokens.push_back({40, 2000});          // reaches before the start: zeros
    std::vector<LzToken> filler = fixtures::literals(std::string(window, 'w'));
    tokens.insert(tokens.end(), filler.begin(), filler.end());
    tokens.push_back({longest, window});  // the farthest
    tokens.push_back({0, 0, 0xFF});
    SCOPED_TRACE(flags);
    expect_decodes(IMPLODE, flags, fixtures::implode_tokens(tokens, flags),
                   fixtures::lz_expand(tokens));

    // Codes of every length up to 16 bits, the longest used.
    fixtures::ImplodeTrees trees = longCodes;
    if (!literalTree) trees.literals.clear();
    tokens = fixtures::literals(std::string("\xFF\xFE\x01\x00", 4));
    tokens.push_back({minMatch + 63, 64ull << ((flags & WINDOW_8K) ? 7 : 6)});
    tokens.push_back({minMatch + 62, 4});
    expect_decodes(IMPLODE, flags, fixtures::implode_tokens(tokens, flags, trees),
                   fixtures::lz_expand(tokens));
  }
}

// --- reduce ---

std::string sample_text() {
  std::string text;
  for (int line = 0; line < 200; ++line)
    text += "Line " + std::to_string(line * 37 % 101) + ": the quick brown fox, \x90 DLE " +
            std::string(static_cast<size_t>(line % 13), '=') + "\r\n";
  return text;
}

// Text reduced at every factor decodes, with follower sets of every size
// (none at all: every byte is 8 plain bits; one: an index of one bit).
TEST(Unreduce, DecodesEveryFactor) {
  const std::string text = sample_text();
  for (int factor = 1; factor <= 4; ++factor) {
    for (const unsigned followers : {0u, 1u, 2u, 3u, 32u}) {
      SCOPED_TRACE("factor " + std::to_string(factor) + ", sets of " + std::to_string(followers));
      const std::string packed = fixtures::reduce(text, factor, followers);
      if (followers == 32) {
        EXPECT_LT(packed.size(), text.size() / 2);
      }
      expect_decodes(static_cast<uint16_t>(factor + 1), 0, packed, text);
    }
  }
}

// Runs at the edges of each factor: the shortest, the longest with and
// without the length's extra byte, the farthest, one that reaches before
// the start, and DLE itself as a byte.
TEST(Unreduce, DecodesRunsAtTheirEdges) {
  for (int factor = 1; factor <= 4; ++factor) {
    SCOPED_TRACE("factor " + std::to_string(factor));
    const size_t mask = (size_t{1} << (8 - factor)) - 1;
    const size_t longest = fixtures::reduce_longest(factor);
    const size_t farthest = fixtures::reduce_farthest(factor);
    EXPECT_EQ(longest, mask + 258);
    EXPECT_EQ(farthest, size_t{256} << factor);
    std::vector<LzToken> tokens = fixtures::literals(
        "\x90"
        "ab\x90\x90"
        "cd");
    tokens.push_back({3, 257});  // the shortest (from 256 back it would read as DLE 0)
    tokens.push_back({4, 1});
    tokens.push_back({mask + 2, 3});  // no extra byte
    tokens.push_back({mask + 3, 5});  // an extra byte of 0
    tokens.push_back({longest, 2});
    std::vector<LzToken> filler = fixtures::literals(std::string(farthest, 'f'));
    for (size_t i = 0; i < filler.size(); i += 97) filler[i].byte = static_cast<uint8_t>(i);
    tokens.insert(tokens.end(), filler.begin(), filler.end());
    tokens.push_back({longest, farthest});
    tokens.insert(tokens.begin(), LzToken{10, 6});  // before the start: zeros
    for (const unsigned followers : {0u, 32u})
      expect_decodes(static_cast<uint16_t>(factor + 1), 0,
                     fixtures::reduce_tokens(tokens, factor, followers),
                     fixtures::lz_expand(tokens));
  }
}

// --- streams that are not sound ---

struct DamagedCase {
  const char* what;
  uint16_t method;
  uint16_t flags;
  std::string packed;
  uint64_t size;
  DecodeStatus expected = DecodeStatus::DAMAGED;
};

std::string truncated(std::string packed, size_t bytes = 1) {
  packed.resize(packed.size() - bytes);
  return packed;
}

// A reduce stream whose follower sets are given.
std::string reduce_with_sets(const std::vector<std::pair<int, std::vector<int>>>& sets,
                             const std::vector<std::pair<uint32_t, unsigned>>& data) {
  fixtures::ZipBitWriter bits;
  for (int byte = 255; byte >= 0; --byte) {
    const auto found =
        std::find_if(sets.begin(), sets.end(), [&](const auto& set) { return set.first == byte; });
    if (found == sets.end()) {
      bits.put(0, 6);
      continue;
    }
    bits.put(static_cast<uint32_t>(found->second.size()), 6);
    for (const int follower : found->second) bits.put(static_cast<uint32_t>(follower), 8);
  }
  for (const auto& [value, count] : data) bits.put(value, count);
  return bits.bytes();
}

TEST(ZipMethods, RejectUnsoundStreams) {
  const std::string abab = fixtures::shrink_codes({'A', 'B', 257});
  // Every code up to 8191 made, and one more code.
  ShrinkCase full = filled_table(8191 - 256);
  full.steps.push_back('z');
  const std::string fullTable = fixtures::shrink_codes(full.steps);
  const std::string text = sample_text();
  const std::string reduced = fixtures::reduce(text, 2);
  std::vector<LzToken> tokens = fixtures::literals("implode");
  tokens.push_back({9, 3});
  const std::string imploded = fixtures::implode_tokens(tokens, LITERAL_TREE);
  const size_t implodedSize = fixtures::lz_expand(tokens).size();
  fixtures::ImplodeTrees fewLiterals;
  fewLiterals.literals.pop_back();
  fixtures::ImplodeTrees incomplete;
  incomplete.distances[0] = 7;  // one code of 6 bits left unused
  fixtures::ImplodeTrees overfull;
  overfull.lengths[0] = 5;
  // Byte 0's set holds three bytes: an index has two bits.
  std::string inSet = reduce_with_sets({{0, {'a', 'b', 'c'}}}, {{0, 1}, {2, 2}});
  std::string pastSet = reduce_with_sets({{0, {'a', 'b', 'c'}}}, {{0, 1}, {3, 2}});
  std::string largeSet = reduce_with_sets({{7, std::vector<int>(33, 'x')}}, {});

  const std::vector<DamagedCase> cases = {
      {"shrink: sound", SHRINK, 0, abab, 4, DecodeStatus::DECODED},
      {"shrink: cut short", SHRINK, 0, truncated(abab, 2), 4},
      {"shrink: an empty member", SHRINK, 0, "", 0, DecodeStatus::DECODED},
      // The member is the first `size` bytes; what follows is not read.
      {"shrink: codes after the member", SHRINK, 0, fixtures::shrink_codes({'A', 'B', 257, 300}), 4,
       DecodeStatus::DECODED},
      {"shrink: the string runs past the size", SHRINK, 0, abab, 3},
      {"shrink: the data ends before the size", SHRINK, 0, abab, 5},
      {"shrink: over the cap", SHRINK, 0, abab, DESCRIPTION_CAP + 1, DecodeStatus::TOO_LARGE},
      {"shrink: the first code is no byte", SHRINK, 0, fixtures::shrink_codes({257, 'A'}), 2},
      {"shrink: an escape first", SHRINK, 0, fixtures::shrink_codes({CLEAR, 'A'}), 1},
      {"shrink: a code past the table", SHRINK, 0, fixtures::shrink_codes({'A', 'B', 259}), 4},
      {"shrink: a code when the table is full", SHRINK, 0, fullTable, full.expected.size() + 1},
      {"shrink: wider than 13 bits", SHRINK, 0,
       fixtures::shrink_codes({'A', WIDEN, WIDEN, WIDEN, WIDEN, WIDEN, 'B'}), 2},
      {"shrink: an unknown command", SHRINK, 0, fixtures::shrink_codes({'A', 256, 3, 'B'}), 2},
      // 257 extends 258, which the clearing freed and nothing has taken yet.
      {"shrink: an entry of a free code", SHRINK, 0,
       fixtures::shrink_codes({'A', 'B', 'C', 258, CLEAR, 'D', 257}), 9},
      // The entry made after the clearing takes the code it extends.
      {"shrink: an entry of itself", SHRINK, 0,
       fixtures::shrink_codes({'A', 'B', 257, CLEAR, 'C', 257}), 7},

      {"reduce: sound", 3, 0, reduced, text.size(), DecodeStatus::DECODED},
      {"reduce: cut short", 3, 0, truncated(reduced), text.size()},
      {"reduce: the data ends before the size", 3, 0, reduced, text.size() + 1},
      {"reduce: over the cap", 3, 0, reduced, DESCRIPTION_CAP + 1, DecodeStatus::TOO_LARGE},
      {"reduce: the follower sets cut short", 3, 0, reduced.substr(0, 20), text.size()},
      {"reduce: a set of 33", 3, 0, largeSet, 1},
      {"reduce: an index within its set", 3, 0, inSet, 1, DecodeStatus::DECODED},
      {"reduce: an index past its set", 3, 0, pastSet, 1},
      {"reduce: an empty member without follower sets", 3, 0, "", 0},
      {"reduce: a run past the size", 3, 0, fixtures::reduce_tokens({{0, 0, 'a'}, {5, 1, 0}}, 2),
       4},

      {"implode: sound", IMPLODE, LITERAL_TREE, imploded, implodedSize, DecodeStatus::DECODED},
      {"implode: cut short", IMPLODE, LITERAL_TREE, truncated(imploded), implodedSize},
      {"implode: bytes after the member", IMPLODE, LITERAL_TREE, imploded + "xyz", implodedSize,
       DecodeStatus::DECODED},
      {"implode: the data ends before the size", IMPLODE, LITERAL_TREE, imploded, implodedSize + 1},
      {"implode: a match past the size", IMPLODE, LITERAL_TREE, imploded, implodedSize - 1},
      {"implode: over the cap", IMPLODE, LITERAL_TREE, imploded, DESCRIPTION_CAP + 1,
       DecodeStatus::TOO_LARGE},
      {"implode: the trees cut short", IMPLODE, LITERAL_TREE, imploded.substr(0, 10), implodedSize},
      {"implode: a literal tree of 255", IMPLODE, LITERAL_TREE,
       fixtures::implode_tokens(fixtures::literals("x"), LITERAL_TREE, fewLiterals), 1},
      {"implode: a tree with a code unused", IMPLODE, LITERAL_TREE,
       fixtures::implode_tokens(fixtures::literals("x"), LITERAL_TREE, incomplete), 1},
      {"implode: a tree with too many codes", IMPLODE, LITERAL_TREE,
       fixtures::implode_tokens(fixtures::literals("x"), LITERAL_TREE, overfull), 1},
      {"implode: the literal tree missing", IMPLODE, 0, imploded, implodedSize},
      // unzip reads the trees of an empty member too.
      {"implode: an empty member", IMPLODE, LITERAL_TREE,
       fixtures::implode_tokens({}, LITERAL_TREE), 0, DecodeStatus::DECODED},
      {"implode: an empty member without trees", IMPLODE, LITERAL_TREE, "", 0},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = "left over";
    EXPECT_EQ(decode(c.method, c.flags, c.packed, c.size, out), c.expected);
    if (c.expected != DecodeStatus::DECODED) {
      EXPECT_TRUE(out.empty());
    }
  }
  for (const int factor : {0, 5}) {
    std::string out = "left over";
    EXPECT_EQ(unreduce(bytes_of(reduced), text.size(), factor, DESCRIPTION_CAP, out),
              DecodeStatus::DAMAGED);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace

}  // namespace naro::archive
