/*
 * Checks two things: that a description survives being encoded and decoded, and that describing
 * real files gives the outcome, kind and body the run relies on. The codec tests need no files;
 * they build descriptions in memory and damage encoded bytes by hand. The file tests write small
 * inputs into a temporary directory and pass each path through both halves, opening with
 * classification and then extraction, using one scratch area for all cases of a test.
 */
#include "describe/describe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"
#include "platform/scratch.h"

namespace naro::describe {

namespace {

// What a helper sends back is what it described, byte for byte.
TEST(DescriptionCodec, RoundTrips) {
  Description plain;
  plain.kind = KIND_ZIP;
  // A packed DOS date, with years counted from 1980 in the top bits, then month and day: 15, 12, 9
  // is 9 December 1995.
  plain.dosDate = (15 << 9) | (12 << 5) | 9;
  plain.body = " Line one\r\n Tag\n";
  plain.keepsScreen = true;
  Description odd;
  odd.outcome = Description::Outcome::UNREADABLE;
  // The explicit length keeps all four bytes; without it the string would end at the leading zero
  // and be empty.
  odd.body = std::string("\0\xFF\r\n", 4);
  odd.messages = "Error: Could not open file \xC4.\n";
  odd.keepOutput = false;
  Description left;
  left.outcome = Description::Outcome::LEFT_OUT;
  for (const Description& original : {plain, odd, left, Description()}) {
    Description decoded;
    // The encoder takes its argument by value, so `original` is still whole for the comparisons
    // below.
    ASSERT_TRUE(decode_description(encode_description(original), decoded));
    EXPECT_EQ(decoded.outcome, original.outcome);
    EXPECT_EQ(decoded.kind, original.kind);
    EXPECT_EQ(decoded.dosDate, original.dosDate);
    EXPECT_EQ(decoded.body, original.body);
    EXPECT_EQ(decoded.messages, original.messages);
    EXPECT_EQ(decoded.keepsScreen, original.keepsScreen);
    EXPECT_EQ(decoded.keepOutput, original.keepOutput);
  }
}

TEST(DescriptionCodec, RefusesWhatMakesNoSense) {
  std::string bytes = encode_description(Description());
  Description decoded;
  EXPECT_FALSE(decode_description(bytes.substr(0, 8), decoded));
  std::string badKind = bytes;
  badKind[1] = 42;
  EXPECT_FALSE(decode_description(badKind, decoded));
  std::string longBody = bytes;
  // The default description has an empty body, so a length of one claims a byte that the buffer
  // lacks.
  longBody[5] = 1;  // one body byte more than there is
  EXPECT_FALSE(decode_description(longBody, decoded));
}

// What is not a regular file is left out, never opened; what cannot be opened
// ends the run. Either way the message is the one for an unopened file.
TEST(DescribeFile, OutcomesOfFilesThatCannotBeRead) {
  fixtures::TempDir dir;
  fixtures::write_file(dir.file("text"), "@BEGIN_FILE_ID.DIZ\nx\n@END_FILE_ID.DIZ\n");
  ::mkfifo(dir.file("fifo").c_str(), 0600);
  ::mkdir(dir.file("dir").c_str(), 0755);
  platform::ScratchArea scratch;
  ListingStyle batch;
  batch.delivery = Delivery::INTO_LISTING;
  struct {
    std::string path;
    Description::Outcome outcome;
  } cases[] = {
      {dir.file("text"), Description::Outcome::DESCRIBED},
      {dir.file("fifo"), Description::Outcome::LEFT_OUT},
      {dir.file("dir"), Description::Outcome::LEFT_OUT},
      {dir.file("gone"), Description::Outcome::LEFT_OUT},
  };
  for (const auto& c : cases) {
    Description description = describe_file(c.path, batch, scratch);
    EXPECT_EQ(description.outcome, c.outcome) << c.path;
    if (c.outcome != Description::Outcome::DESCRIBED) {
      EXPECT_EQ(description.messages, "Error: Could not open file " + c.path + ".\n");
    }
  }
  // Root passes over permission bits, so mode 0 would not stop the open and the text would be
  // described.
  if (::geteuid() != 0) {
    ::chmod(dir.file("text").c_str(), 0);
    EXPECT_EQ(describe_file(dir.file("text"), batch, scratch).outcome,
              Description::Outcome::UNREADABLE);
  }
}

// The kind and what the single-file run does with its output.
TEST(DescribeFile, KindBodyAndOutput) {
  fixtures::TempDir dir;
  platform::ScratchArea scratch;
  const ListingStyle single;
  // An empty body does not settle `keepOutput`: the unknown kind keeps its output, while text and
  // DOS executables without a description do not.
  struct {
    std::string bytes;
    FileKind kind;
    std::string body;
    bool keepOutput;
  } cases[] = {
      {"@BEGIN_FILE_ID.DIZ\r\nT\r\n@END_FILE_ID.DIZ\r\n", KIND_TEXT, "\r\nT\r\n", true},
      {"no markers\r\n", KIND_TEXT, "", false},
      {std::string("\x01\x02", 2), KIND_UNKNOWN, "", true},
      {std::string("MZ..FLIDexe\0\0FL", 15), KIND_DOS_EXE, "exe\n", true},
      {"MZ without a description", KIND_DOS_EXE, "", false},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same name, so the kind can only come from the bytes.
    fixtures::write_file(dir.file("f"), c.bytes);
    Description description = describe_file(dir.file("f"), single, scratch);
    EXPECT_EQ(description.kind, c.kind) << c.bytes;
    EXPECT_EQ(description.body, c.body) << c.bytes;
    EXPECT_EQ(description.keepOutput, c.keepOutput) << c.bytes;
  }
}

}  // namespace

}  // namespace naro::describe
