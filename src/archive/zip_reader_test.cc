// naro's own ZIP reader on archives written byte by byte: every method a
// library decodes, the end records (ZIP64 included), the choice from the
// central directory, and the local headers that must agree with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "archive/member_rules.h"
#include "archive/read_member_test_support.h"
#include "archive/zip_inflate64.h"
#include "archive/zip_reader.h"
#include "fixtures.h"
#include "shared_material.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/scratch.h"

namespace naro::archive {

namespace {

using fixtures::RawZip;
using fixtures::RawZipMember;
using fixtures::TempDir;

const std::string DIZ = "Packed for the test v1.0\r\nA second line\r\n";

// Text that every method packs into much less, and noise that none does.
std::string text_of(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "Line " + std::to_string(line) + " of a long description, " +
            std::string(line % 50, '=') + "\r\n";
  text.resize(size);
  return text;
}

std::string noise_of(size_t size) {
  std::string noise(size, '\0');
  uint32_t state = 12345;
  for (char& byte : noise) {
    state = state * 1103515245 + 12345;
    byte = static_cast<char>(state >> 24);
  }
  return noise;
}

void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

uint32_t get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

class ZipReaderTest : public ::testing::Test {
 protected:
  ArchiveStatus read(const std::string& zip, std::string& bytes) {
    const std::string path = dir_.file("TEST.ZIP");
    fixtures::write_file(path, zip);
    platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
    if (!opened.file) return ArchiveStatus::NOT_FOUND;
    // The kind test reads the first block first, as a run does.
    uint8_t probe[18];
    opened.file->read_at(probe, sizeof probe, 0);
    bytes = "left over";
    return read_member(read_zip, *opened.file, path, scratch_, bytes);
  }

  TempDir dir_;
  fixtures::ScopedEnv tmpdir_{"TMPDIR", dir_.path()};
  platform::ScratchArea scratch_;
};

TEST_F(ZipReaderTest, EveryLibraryMethodGivesTheMember) {
  struct Case {
    const char* what;
    uint16_t method;
    std::string bytes;
    bool endMarker = true;
  };
  const Case cases[] = {
      {"stored", 0, DIZ},
      {"stored, empty", 0, ""},
      {"deflated", 8, DIZ},
      {"deflated, large", 8, text_of(900000)},
      {"deflate64 (stored blocks)", 9, text_of(200000)},
      {"bzip2", 12, text_of(300000)},
      {"LZMA with an end marker", 14, text_of(100000)},
      {"LZMA without one", 14, text_of(100000), false},
      {"LZMA of noise", 14, noise_of(50000)},
      // libarchive's, loaded for it.
      {"xz", 95, text_of(100000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawZip zip;
    zip.members = {fixtures::zip_member("README.TXT", "read me\r\n", 8),
                   fixtures::zip_member("FILE_ID.DIZ", c.bytes, c.method, c.endMarker)};
    std::string bytes;
    EXPECT_EQ(read(fixtures::raw_zip(zip), bytes), ArchiveStatus::FOUND);
    EXPECT_TRUE(bytes == c.bytes) << bytes.size();
  }
}

// What a packer of another machine wrote: 7-Zip, where it is installed,
// writes deflate64 with its long matches and PPMd, which libarchive reads.
TEST_F(ZipReaderTest, MethodsOfAnotherPacker) {
  const std::string packer = platform::find_program("7zz");
  if (packer.empty()) GTEST_SKIP() << "no 7zz to pack with";
  const std::string text = text_of(400000) + noise_of(20000) + text_of(100000);
  fixtures::write_file(dir_.file("FILE_ID.DIZ"), text);
  for (const char* method : {"Deflate64", "PPMd", "LZMA", "BZip2", "Deflate"}) {
    SCOPED_TRACE(method);
    const std::string archive = dir_.file(std::string(method) + ".zip");
    platform::ProcessOptions options;
    options.workingDir = dir_.path();
    ASSERT_EQ(platform::run_program({packer, "a", "-tzip", std::string("-mm=") + method,
                                     archive, "FILE_ID.DIZ"},
                                    options)
                  .exitStatus,
              0);
    std::string bytes;
    EXPECT_EQ(read(fixtures::read_file(archive), bytes), ArchiveStatus::FOUND);
    EXPECT_TRUE(bytes == text) << bytes.size();
  }
}

// The end records and the directory: a member is found only where they are
// sound, however the archive ends.
TEST_F(ZipReaderTest, EndRecordsAndDirectory) {
  RawZipMember zip64Member = fixtures::zip_member("FILE_ID.DIZ", DIZ, 8);
  zip64Member.zip64 = true;
  RawZipMember zip64Descriptor = zip64Member;
  zip64Descriptor.flags |= 0x0008;
  struct Case {
    const char* what;
    RawZip zip;
    std::function<void(std::string&)> change;
    ArchiveStatus expected;
  };
  const RawZip plain{{fixtures::zip_member("FILE_ID.DIZ", DIZ, 8)}};
  const auto endAt = [](const std::string& zip) { return zip.rfind("PK\x05\x06"); };
  const Case cases[] = {
      {"plain", plain, nullptr, ArchiveStatus::FOUND},
      {"with a comment", {plain.members, false, "Call our board!"}, nullptr, ArchiveStatus::FOUND},
      // What an XMODEM transfer leaves: the last block padded out.
      {"padded after the end", {plain.members, false, "", std::string(100, '\x1a')}, nullptr,
       ArchiveStatus::FOUND},
      {"ZIP64 sizes and end record", {{zip64Member}, true}, nullptr, ArchiveStatus::FOUND},
      {"ZIP64 with a data descriptor", {{zip64Descriptor}, true}, nullptr, ArchiveStatus::FOUND},
      {"ZIP64 end record without its locator", {{zip64Member}, true},
       [&](std::string& zip) { zip[endAt(zip) - 20] = 'X'; }, ArchiveStatus::NOT_FOUND},
      {"no end record", plain, [&](std::string& zip) { zip[endAt(zip) + 3] = 'X'; },
       ArchiveStatus::NOT_FOUND},
      // The directory said to be a byte shorter than it is: its last entry
      // runs past its end.
      {"directory cut short", plain,
       [&](std::string& zip) { put32(zip, endAt(zip) + 12, get32(zip, endAt(zip) + 12) - 1); },
       ArchiveStatus::NOT_FOUND},
      {"directory past the end record", plain,
       [&](std::string& zip) { put32(zip, endAt(zip) + 12, get32(zip, endAt(zip) + 12) + 1); },
       ArchiveStatus::NOT_FOUND},
      {"directory not where it is said to be", plain,
       [&](std::string& zip) { put32(zip, endAt(zip) + 16, get32(zip, endAt(zip) + 16) - 1); },
       ArchiveStatus::NOT_FOUND},
      {"local header past the end of the file", plain,
       [&](std::string& zip) { put32(zip, zip.rfind("PK\x01\x02") + 42, 1u << 30); },
       ArchiveStatus::NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Small, the whole file in its first block; and after a large member,
    // read where it lies.
    for (bool large : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (large ? ", large" : ", small"));
      RawZip zip = c.zip;
      if (large) zip.members.insert(zip.members.begin(), fixtures::zip_member("NOISE.BIN", noise_of(100000)));
      std::string bytes = fixtures::raw_zip(zip);
      if (c.change) c.change(bytes);
      std::string got;
      EXPECT_EQ(read(bytes, got), c.expected);
      EXPECT_EQ(got, c.expected == ArchiveStatus::FOUND ? DIZ : "");
    }
  }
}

// The member is chosen from the central directory by the shared rules, and
// then its local header must agree with the directory on its name, method,
// sizes and CRC-32, except that with the data descriptor's flag the local
// header may hold zeros for the last three.
TEST_F(ZipReaderTest, LocalHeaderMustAgreeWithTheDirectory) {
  const RawZipMember member = fixtures::zip_member("FILE_ID.DIZ", DIZ, 8);
  RawZipMember descriptor = member;
  descriptor.flags |= 0x0008;
  RawZipMember encrypted = member;
  encrypted.flags |= 0x0001;
  RawZipMember aes = member;
  aes.method = 99;
  RawZipMember badCrc = member;
  badCrc.crc ^= 1;
  RawZipMember overCap = fixtures::zip_member("FILE_ID.DIZ", "x");
  overCap.size = DESCRIPTION_CAP + 1;
  RawZipMember shortSize = member;
  shortSize.size -= 1;
  RawZipMember trailing = member;  // packed data said to go on past the stream's end
  trailing.packed += "PK\x07\x08";
  RawZipMember longExtra = member;
  longExtra.localExtra = std::string("\x55\x54\x2c\x01", 4) + std::string(300, 'u');
  RawZipMember unixFile = member;
  unixFile.madeBy = 0x031E;
  unixFile.external = 0100644u << 16;
  RawZipMember unixLink = unixFile;
  unixLink.external = 0120777u << 16;
  RawZipMember dosDirectory = member;
  dosDirectory.external = 0x10;
  RawZipMember withNul = member;
  withNul.name = std::string("FILE_ID.DIZ\0.EXE", 16);
  const RawZipMember first = fixtures::zip_member("file_id.diz", "the first\r\n");

  // Offsets in the description's local header.
  constexpr size_t FLAGS = 6, METHOD = 8, CRC = 14, PACKED = 18, SIZE = 22, NAME = 30;
  struct Case {
    const char* what;
    std::vector<RawZipMember> members;
    std::function<void(std::string&, size_t local)> change;
    ArchiveStatus expected;
    std::string bytes;
  };
  const Case cases[] = {
      {"agrees", {member}, nullptr, ArchiveStatus::FOUND, DIZ},
      {"data descriptor, zeros in the local header", {descriptor}, nullptr, ArchiveStatus::FOUND,
       DIZ},
      {"data descriptor, the values in the local header too", {descriptor},
       [&](std::string& zip, size_t local) {
         put32(zip, local + CRC, member.crc);
         put32(zip, local + PACKED, static_cast<uint32_t>(member.packed.size()));
         put32(zip, local + SIZE, static_cast<uint32_t>(member.size));
       },
       ArchiveStatus::FOUND, DIZ},
      {"zeros without the data descriptor's flag", {descriptor},
       [](std::string& zip, size_t local) { zip[local + FLAGS] &= ~0x08; },
       ArchiveStatus::NOT_FOUND, ""},
      {"another name", {member}, [](std::string& zip, size_t local) { zip[local + NAME] = 'X'; },
       ArchiveStatus::NOT_FOUND, ""},
      {"the name in another case", {member},
       [](std::string& zip, size_t local) { zip[local + NAME] = 'f'; }, ArchiveStatus::NOT_FOUND,
       ""},
      {"another method", {member},
       [](std::string& zip, size_t local) { zip[local + METHOD] = 0; }, ArchiveStatus::NOT_FOUND,
       ""},
      {"another size", {member},
       [](std::string& zip, size_t local) { zip[local + SIZE] ^= 1; }, ArchiveStatus::NOT_FOUND,
       ""},
      {"another packed size", {member},
       [](std::string& zip, size_t local) { zip[local + PACKED] ^= 1; },
       ArchiveStatus::NOT_FOUND, ""},
      {"another CRC", {member}, [](std::string& zip, size_t local) { zip[local + CRC] ^= 1; },
       ArchiveStatus::NOT_FOUND, ""},
      {"a longer extra field there", {longExtra}, nullptr, ArchiveStatus::FOUND, DIZ},
      {"encrypted", {encrypted}, nullptr, ArchiveStatus::NOT_FOUND, ""},
      {"encrypted by the local header alone", {member},
       [](std::string& zip, size_t local) { zip[local + FLAGS] |= 0x01; },
       ArchiveStatus::NOT_FOUND, ""},
      {"AES", {aes}, nullptr, ArchiveStatus::NOT_FOUND, ""},
      {"fails its CRC", {badCrc}, nullptr, ArchiveStatus::NOT_FOUND, ""},
      {"the last fails its CRC: the first does not stand in", {first, badCrc}, nullptr,
       ArchiveStatus::NOT_FOUND, ""},
      {"said to be over the cap", {overCap}, nullptr, ArchiveStatus::NOT_FOUND, ""},
      {"makes more than its size", {shortSize}, nullptr, ArchiveStatus::NOT_FOUND, ""},
      {"the stream ends before its packed data", {trailing}, nullptr, ArchiveStatus::NOT_FOUND,
       ""},
      {"packed data past the end of the file", {member},
       [](std::string& zip, size_t local) {
         put32(zip, local + PACKED, 500000);
         put32(zip, zip.rfind("PK\x01\x02") + 20, 500000);
       },
       ArchiveStatus::NOT_FOUND, ""},
      {"made on Unix", {unixFile}, nullptr, ArchiveStatus::FOUND, DIZ},
      {"a link made on Unix", {unixLink}, nullptr, ArchiveStatus::NOT_FOUND, ""},
      {"a link after the file", {first, unixLink}, nullptr, ArchiveStatus::FOUND, "the first\r\n"},
      {"a DOS directory", {dosDirectory}, nullptr, ArchiveStatus::NOT_FOUND, ""},
      {"a zero byte in the name", {withNul}, nullptr, ArchiveStatus::NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    for (bool large : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (large ? ", large" : ", small"));
      RawZip zip{c.members};
      if (large) zip.members.insert(zip.members.begin(), fixtures::zip_member("NOISE.BIN", noise_of(100000)));
      std::string bytes = fixtures::raw_zip(zip);
      // The description's local header is the last one.
      const size_t local = bytes.rfind("PK\x03\x04", bytes.find("PK\x01\x02"));
      if (c.change) c.change(bytes, local);
      std::string got;
      EXPECT_EQ(read(bytes, got), c.expected);
      EXPECT_TRUE(got == c.bytes) << got.size();
    }
  }
}

// Bits as deflate packs them: from the lowest, except that a Huffman code
// goes in from its first bit.
struct BitWriter {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int count = 0;
  void bits(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      buffer |= ((value >> i) & 1) << count;
      if (++count == 8) {
        out.push_back(static_cast<uint8_t>(buffer));
        buffer = count = 0;
      }
    }
  }
  void code(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits((value >> i) & 1, 1);
  }
  // In the fixed code: literals 0-143 are 00110000 on, lengths 256-279
  // 0000000 on, 280-287 11000000 on; distances are their 5-bit numbers.
  void literal(int byte) { code(0x30 + byte, 8); }
  void length(int symbol) { symbol < 280 ? code(symbol - 256, 7) : code(0xC0 + symbol - 280, 8); }
  std::vector<uint8_t> end() {
    length(256);
    bits(0, 7);
    return out;
  }
};

// Deflate64's own codes, which deflate does not have: length code 285 with
// its 16 extra bits, and the distance codes 30 and 31, in a block of the
// fixed code.
TEST(Inflate64, LongLengthsAndDistances) {
  BitWriter stream;
  stream.bits(1, 1);  // the last block
  stream.bits(1, 2);  // of the fixed code
  // One literal and a copy of it 59,999 times at distance 1 (code 285: 3 +
  // 59,996); then a copy of 4 at 32,769 + 3 (distance code 30) and one at
  // 49,153 (code 31).
  stream.literal('a');
  stream.length(285);
  stream.bits(59996, 16);
  stream.code(0, 5);
  stream.literal('b');
  stream.length(258);  // length 4
  stream.code(30, 5);
  stream.bits(3, 14);
  stream.length(258);
  stream.code(31, 5);
  stream.bits(0, 14);
  const std::vector<uint8_t> packed = stream.end();
  std::string expected = std::string(60000, 'a') + "b";
  expected += expected.substr(expected.size() - 32772, 4);
  expected += expected.substr(expected.size() - 49153, 4);
  std::string decoded;
  EXPECT_EQ(inflate64(packed, expected.size(), DESCRIPTION_CAP, decoded),
            DecodeStatus::DECODED);
  EXPECT_TRUE(decoded == expected) << decoded.size();
  // Said to be a byte shorter or longer, it is not what was packed.
  for (size_t size : {expected.size() - 1, expected.size() + 1}) {
    EXPECT_EQ(inflate64(packed, size, DESCRIPTION_CAP, decoded),
              DecodeStatus::DAMAGED);
    EXPECT_EQ(decoded, "");
  }
  // Cut short.
  const std::vector<uint8_t> cut(packed.begin(), packed.end() - 3);
  EXPECT_EQ(inflate64(cut, expected.size(), DESCRIPTION_CAP, decoded),
            DecodeStatus::DAMAGED);
}

TEST(Inflate64, UnsoundStreamsAreDamaged) {
  auto fixed = [] {
    BitWriter stream;
    stream.bits(1, 1);
    stream.bits(1, 2);
    return stream;
  };
  BitWriter before = fixed();  // a copy from before the start
  before.literal('a');
  before.length(258);
  before.code(1, 5);  // distance 2
  BitWriter symbol = fixed();  // length symbol 286, which does not exist
  symbol.literal('a');
  symbol.length(286);
  symbol.code(0, 5);
  BitWriter reserved;  // block type 3
  reserved.bits(1, 1);
  reserved.bits(3, 2);
  BitWriter stored;  // a stored block whose length's complement is wrong
  stored.bits(1, 1);
  stored.bits(0, 2);
  stored.bits(0, 5);
  stored.bits(4, 16);
  stored.bits(0, 16);
  const std::vector<uint8_t> streams[] = {before.end(), symbol.end(), reserved.end(),
                                          stored.end()};
  for (const std::vector<uint8_t>& packed : streams) {
    std::string decoded = "left over";
    EXPECT_EQ(inflate64(packed, 5, DESCRIPTION_CAP, decoded),
              DecodeStatus::DAMAGED);
    EXPECT_EQ(decoded, "");
  }
}

// Every member of a real PKZIP 2.04 archive, made the description of an
// archive of its own, decodes to what unzip gives, and is the member of the
// CRC-32 the archive gives.
TEST_F(ZipReaderTest, RealDeflatedMembers) {
  const std::string corpus = fixtures::SHARED_DIR + "/corpus/zip/pkzip204-deflate.zip";
  NARO_NEED_SHARED(std::filesystem::exists(corpus), corpus);
  const char* names[] = {"TEST.ANS", "TEST.ASC", "TEST.BMP", "TEST.GIF", "TEST.JPG",
                         "TEST.PCX", "TEST.PNG", "TEST.TXT"};
  const bool oracle = !platform::find_program("unzip").empty();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    RawZipMember member;
    ASSERT_TRUE(fixtures::member_of(corpus, name, member));
    const uint32_t crc = member.crc;
    member.name = "FILE_ID.DIZ";
    std::string bytes;
    EXPECT_EQ(read(fixtures::raw_zip({{member}}), bytes), ArchiveStatus::FOUND);
    EXPECT_EQ(fixtures::crc32(bytes), crc);
    if (oracle) {
      platform::ProcessOptions options;
      options.captureLimit = 4 * DESCRIPTION_CAP;
      const platform::ProcessResult unzipped = platform::run_program({"unzip", "-p", corpus, name}, options);
      EXPECT_TRUE(bytes == unzipped.output) << bytes.size();
    }
  }
}

}  // namespace

}  // namespace naro::archive
