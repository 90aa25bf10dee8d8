#include "archive/arj_fastest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace naro::archive {

namespace {

// Writes a packed stream bit by bit, most significant first.
class BitWriter {
 public:
  void bits(unsigned value, unsigned count) {
    while (count-- > 0) {
      if (used_ % 8 == 0) bytes.push_back('\0');
      if ((value >> count) & 1) bytes.back() = static_cast<char>(bytes.back() | 0x80 >> used_ % 8);
      ++used_;
    }
  }
  // The prefixed number of `value`, `first` to `last` bits wide.
  void number(unsigned value, unsigned first, unsigned last) {
    unsigned width = first;
    while (width < last && value >= 1u << width) {
      value -= 1u << width;
      bits(1, 1);
      ++width;
    }
    if (width < last) bits(0, 1);
    bits(value, width);
  }
  void literal(char c) {
    number(0, 0, 7);
    bits(static_cast<unsigned char>(c), 8);
  }
  void match(unsigned length, unsigned distance) {
    number(length - 2, 0, 7);
    number(distance - 1, 9, 13);
  }
  std::string bytes;

 private:
  unsigned used_ = 0;
};

struct Source {
  std::string bytes;
  size_t at = 0;
  size_t step = 1;  // hands out this many bytes at a time
};

size_t read_source(void* buffer, size_t size, void* data) {
  auto* source = static_cast<Source*>(data);
  size_t take = std::min({size, source->step, source->bytes.size() - source->at});
  std::memcpy(buffer, source->bytes.data() + source->at, take);
  source->at += take;
  return take;
}

bool decode(const std::string& packed, size_t length, std::string& out, size_t step = 1) {
  Source source{packed, 0, step};
  return archive::decode_arj_fastest(read_source, &source, length, out);
}

TEST(ArjFastest, DecodesLiteralsAndMatches) {
  BitWriter w;
  for (char c : std::string("abc")) w.literal(c);
  w.match(3, 3);     // "abc" again: the shortest match
  w.match(10, 1);    // a run of the last byte, overlapping itself
  w.match(129, 14);  // the longest length: seven one bits and no zero
  std::string expected = "abcabc" + std::string(10, 'c');
  for (int i = 0; i < 129; ++i) expected += expected[expected.size() - 14];
  std::string out;
  EXPECT_TRUE(decode(w.bytes, expected.size(), out));
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(decode(w.bytes, expected.size(), out, 4096));
  EXPECT_EQ(out, expected);
}

TEST(ArjFastest, ReachesTheFarthestDistance) {
  // 15,872 bytes back: four one bits, no zero, then 13 bits of ones.
  std::string text;
  for (int i = 0; i < 15872; ++i) text += static_cast<char>('A' + i % 23 + i / 1000);
  BitWriter w;
  for (char c : text) w.literal(c);
  w.match(5, 15872);
  std::string out;
  EXPECT_TRUE(decode(w.bytes, text.size() + 5, out, 1000));
  EXPECT_EQ(out, text + text.substr(0, 5));
}

TEST(ArjFastest, OddStreamsAreReadAsArjReadsThem) {
  std::string out;
  // Past its end the stream reads as zero bits: literal zero bytes.
  BitWriter w;
  w.literal('x');
  EXPECT_TRUE(decode(w.bytes, 4, out));
  EXPECT_EQ(out, std::string("x\0\0\0", 4));
  EXPECT_TRUE(decode("", 2, out));
  EXPECT_EQ(out, std::string(2, '\0'));
  // A match from before the first byte copies the zeros of a fresh window.
  BitWriter early;
  early.literal('y');
  early.match(3, 100);
  EXPECT_TRUE(decode(early.bytes, 4, out));
  EXPECT_EQ(out, std::string("y\0\0\0", 4));
  // Nothing to decode reads nothing.
  EXPECT_TRUE(decode(early.bytes, 0, out));
  EXPECT_EQ(out, "");
}

TEST(ArjFastest, AMatchPastTheEndIsRefused) {
  BitWriter w;
  w.literal('a');
  w.match(4, 1);
  std::string out;
  EXPECT_TRUE(decode(w.bytes, 5, out));
  EXPECT_EQ(out, "aaaaa");
  EXPECT_FALSE(decode(w.bytes, 4, out));
}

}  // namespace

}  // namespace naro::archive
