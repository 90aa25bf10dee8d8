// The ARJ reader: hand-made headers for what the host's arj never writes, and
// archives that arj makes, read by naro and extracted by arj side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "archive/arj_reader.h"
#include "archive/read_member_test_support.h"
#include "fixtures.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/scratch.h"
#include "shared_material.h"

namespace naro::archive {

namespace {

using archive::DESCRIPTION_CAP;
using fixtures::ArchiveFile;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::put16;
using fixtures::put32;
using fixtures::write_file;


// One header as ARJ 2.x writes it, with the member's data after it.
struct Header {
  std::string name = "FILE_ID.DIZ";
  std::string data = "description";
  uint8_t flags = 0;
  uint8_t method = 0;
  uint8_t fileType = 0;
  uint16_t nameOffset = 0;
  // Stated sizes and CRC; by default those of `data`.
  int64_t packedSize = -1;
  int64_t originalSize = -1;
  bool badCrc = false;
  std::vector<std::string> extended = {};
  uint8_t fixedPart = 30;
};

std::string header_bytes(const Header& h) {
  std::string basic;
  basic += static_cast<char>(h.fixedPart);
  basic += '\x06';  // archiver version
  basic += '\x01';  // version to extract
  basic += '\x00';  // MS-DOS
  basic += static_cast<char>(h.flags);
  basic += static_cast<char>(h.method);
  basic += static_cast<char>(h.fileType);
  basic += '\0';
  put32(basic, 0x2B7A0000);  // date and time
  put32(basic, h.packedSize < 0 ? h.data.size() : static_cast<uint32_t>(h.packedSize));
  put32(basic, h.originalSize < 0 ? h.data.size() : static_cast<uint32_t>(h.originalSize));
  put32(basic, fixtures::crc32(h.data) ^ (h.badCrc ? 1 : 0));
  put16(basic, h.nameOffset);
  put16(basic, 0);  // file mode
  put16(basic, 0);  // host data
  basic.resize(h.fixedPart, '\0');
  basic += h.name + '\0' + '\0';  // and an empty comment
  std::string out = "\x60\xEA";
  put16(out, static_cast<uint32_t>(basic.size()));
  out += basic;
  put32(out, fixtures::crc32(basic));
  for (const std::string& extended : h.extended) {
    put16(out, static_cast<uint32_t>(extended.size()));
    out += extended;
    put32(out, fixtures::crc32(extended));
  }
  put16(out, 0);
  return out;
}

// An archive of a main header, the members and the end marker.
std::string arj_archive(const std::vector<Header>& members) {
  Header main;
  main.name = "TEST.ARJ";
  main.data = "";
  main.fileType = 2;
  std::string out = header_bytes(main);
  for (const Header& member : members) out += header_bytes(member) + member.data;
  return out + std::string("\x60\xEA\x00\x00", 4);
}

class ArjReaderTest : public ::testing::Test {
 protected:
  ArchiveStatus read(const std::string& path, std::string& bytes) {
    platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
    if (!opened.file) return ArchiveStatus::NOT_FOUND;
    return read_member(read_arj, *opened.file, path, scratch_, bytes);
  }
  ArchiveStatus read_bytes(const std::string& archive, std::string& bytes) {
    write_file(dir_.file("TEST.ARJ"), archive);
    return read(dir_.file("TEST.ARJ"), bytes);
  }

  TempDir dir_;
  fixtures::ScopedEnv tmpdir_{"TMPDIR", dir_.path()};
  platform::ScratchArea scratch_;
};

TEST_F(ArjReaderTest, ChoosesTheLastRegularTopLevelMember) {
  Header readme{.name = "README", .data = "read me"};
  Header sub{.name = "SUB\\FILE_ID.DIZ", .data = "sub", .nameOffset = 4};
  Header damaged{.data = "damaged", .badCrc = true};
  struct Case {
    const char* what;
    std::vector<Header> members;
    std::string expected;  // "" for no description, but for the empty member
  };
  const Case cases[] = {
      {"alone", {Header{}}, "description"},
      {"beside others", {readme, Header{.data = "top"}, readme}, "top"},
      {"lower case", {Header{.name = "file_id.diz", .data = "lower"}}, "lower"},
      {"last of two", {Header{.data = "first"}, Header{.name = "File_Id.Diz", .data = "2nd"}},
       "2nd"},
      {"text mode, as stored", {Header{.data = "a\r\nb\n", .fileType = 1}}, "a\r\nb\n"},
      {"the last is damaged, the first does not stand in", {Header{}, damaged}, ""},
      {"an earlier damaged one is passed over", {damaged, Header{.data = "good"}}, "good"},
      {"with extended headers", {Header{.data = "ext", .extended = {"x", std::string(300, 'e')}}},
       "ext"},
      {"a longer fixed part", {Header{.data = "arj 3", .fixedPart = 46}}, "arj 3"},
      {"only in a subfolder", {sub}, ""},
      {"either separator", {Header{.name = "SUB/FILE_ID.DIZ", .nameOffset = 4}}, ""},
      {"a parent path", {Header{.name = "..\\FILE_ID.DIZ", .nameOffset = 3}}, ""},
      {"a directory part by its offset alone", {Header{.nameOffset = 2}}, ""},
      {"a directory", {Header{.data = "", .fileType = 3}}, ""},
      {"a volume label", {Header{.fileType = 4}}, ""},
      {"a chapter label", {Header{.fileType = 5}}, ""},
      {"a directory after the file", {Header{}, Header{.data = "", .fileType = 3}}, "description"},
      {"garbled", {Header{.flags = 0x01}}, ""},
      {"continued on the next volume", {Header{.flags = 0x04}}, ""},
      {"continued from the last volume", {Header{.flags = 0x08}}, ""},
      {"an unknown method", {Header{.method = 5}}, ""},
      {"stored, sizes disagree", {Header{.originalSize = 5}}, ""},
      {"bad CRC", {Header{.badCrc = true}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = "left over";
    const ArchiveStatus status = read_bytes(arj_archive(c.members), bytes);
    EXPECT_EQ(status, c.expected.empty() ? ArchiveStatus::NOT_FOUND : ArchiveStatus::FOUND);
    EXPECT_EQ(bytes, c.expected);
  }
  std::string bytes;
  EXPECT_EQ(read_bytes(arj_archive({Header{.data = ""}}), bytes), ArchiveStatus::FOUND)
      << "an empty member";
  EXPECT_EQ(bytes, "");
}

TEST_F(ArjReaderTest, TheCapIsOnTheOriginalSize) {
  std::string bytes;
  // Exactly at the cap is a description; one byte more is none, and is not
  // decoded at all (the data here are not even there).
  std::string atCap(DESCRIPTION_CAP, 'c');
  EXPECT_EQ(read_bytes(arj_archive({Header{.data = atCap}}), bytes), ArchiveStatus::FOUND);
  EXPECT_EQ(bytes.size(), DESCRIPTION_CAP);
  EXPECT_EQ(read_bytes(arj_archive({Header{.data = atCap + "c"}}), bytes), ArchiveStatus::NOT_FOUND);
  EXPECT_EQ(read_bytes(arj_archive({Header{.data = "", .method = 4,
                                           .originalSize = 0xFFFFFFFF}}), bytes),
            ArchiveStatus::NOT_FOUND);
  EXPECT_EQ(bytes, "");
}

// Damaged and hostile headers end the walk; what came before them stands.
TEST_F(ArjReaderTest, EveryLengthIsCheckedBeforeUse) {
  const std::string good = arj_archive({Header{}});
  const std::string first = header_bytes(Header{});
  const size_t mainLength = good.size() - first.size() - 11 - 4;
  auto with = [&](size_t at, const std::string& bytes) {
    std::string out = good;
    out.replace(at, bytes.size(), bytes);
    return out;
  };
  struct Case {
    const char* what;
    std::string archive;
  };
  const Case cases[] = {
      {"empty", ""},
      {"only the id", "\x60\xEA"},
      {"no main header", first + "description"},
      {"main header cut short", good.substr(0, 20)},
      {"main header's CRC", with(10, "\x7F")},
      {"member header's CRC", with(mainLength + 10, "\x7F")},
      {"member header cut short", good.substr(0, mainLength + 20)},
      {"data cut short", good.substr(0, good.size() - 8)},
      {"no end marker, data cut short", good.substr(0, good.size() - 5)},
      {"header size over 2600", with(mainLength + 2, std::string("\x29\x0A", 2))},
      {"header size under 30", with(mainLength + 2, std::string("\x10\x00", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = "left over";
    EXPECT_EQ(read_bytes(c.archive, bytes), ArchiveStatus::NOT_FOUND);
    EXPECT_EQ(bytes, "");
  }
  std::string bytes;
  EXPECT_EQ(read_bytes(good.substr(0, good.size() - 4), bytes), ArchiveStatus::FOUND)
      << "no end marker";

  // Fixed parts and extended headers that do not fit, after a sound member.
  auto after_good = [&](std::string header) {
    std::string out = good.substr(0, good.size() - 4) + header;
    return out;
  };
  Header tooLong{.fixedPart = 200};
  std::string extendedPastEnd = header_bytes(Header{.data = "later"});
  extendedPastEnd.replace(extendedPastEnd.size() - 2, 2, "\xFF\x7F");
  std::string badExtendedCrc = header_bytes(Header{.data = "later", .extended = {"abc"}});
  badExtendedCrc[badExtendedCrc.size() - 3] ^= 1;
  std::string nameWithoutEnd = header_bytes(Header{.data = "later"});
  // The name's and the comment's zero bytes overwritten; the CRC made anew.
  {
    std::string basic = nameWithoutEnd.substr(4, nameWithoutEnd.size() - 4 - 4 - 2);
    basic[basic.size() - 1] = 'x';
    basic[basic.size() - 2] = 'x';
    nameWithoutEnd = nameWithoutEnd.substr(0, 4) + basic;
    put32(nameWithoutEnd, fixtures::crc32(basic));
    put16(nameWithoutEnd, 0);
  }
  for (const std::string& later : {header_bytes(tooLong) + "description", extendedPastEnd,
                                   badExtendedCrc + "later", nameWithoutEnd + "later"}) {
    std::string got;
    EXPECT_EQ(read_bytes(after_good(later), got), ArchiveStatus::FOUND);
    EXPECT_EQ(got, "description");
  }
}

// A packed stream that holds more than its header's original size is not
// the member: here arj's own archives of 5,000 bytes with the header made to
// say 4,999 (and the CRC of those), for every method that packs. arj writes
// the bytes past the size and fails the CRC; naro must not cut the stream
// short and take the rest.
TEST_F(ArjReaderTest, AStreamLongerThanTheMemberIsDamaged) {
  const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < 5000; ++i) t += "Line " + std::to_string(i % 37) + " of it\r\n";
    return t.substr(0, 5000);
  }();
  for (const char* method : {"-m1", "-m2", "-m3", "-m4"}) {
    SCOPED_TRACE(method);
    fixtures::make_dos_arj(dir_.file("MADE.ARJ"), {{"FILE_ID.DIZ", text}}, {method});
    std::string archive = read_file(dir_.file("MADE.ARJ"));
    std::string bytes;
    ASSERT_EQ(read_bytes(archive, bytes), ArchiveStatus::FOUND);
    ASSERT_EQ(bytes, text);
    // The first member's header follows the main header and its end marker.
    const size_t member = 4 + (static_cast<uint8_t>(archive[2]) | static_cast<uint8_t>(archive[3]) << 8) + 4 + 2;
    const size_t size = static_cast<uint8_t>(archive[member + 2]) |
                        static_cast<uint8_t>(archive[member + 3]) << 8;
    std::string basic = archive.substr(member + 4, size);
    ASSERT_EQ(basic[5], method[2] - '0');
    std::string fields;
    put32(fields, 4999);
    put32(fields, fixtures::crc32(text.substr(0, 4999)));
    basic.replace(16, 8, fields);
    std::string crc;
    put32(crc, fixtures::crc32(basic));
    archive.replace(member + 4, size + 4, basic + crc);
    bytes = "left over";
    EXPECT_EQ(read_bytes(archive, bytes), ArchiveStatus::NOT_FOUND);
    EXPECT_EQ(bytes, "");
  }
}

// --- side by side with the host's arj ---

// Content of the kinds that make arj choose each method's paths: text,
// repeated bytes, and bytes that do not compress (which arj stores).
std::string content(char kind, size_t size, unsigned seed) {
  std::string out;
  out.reserve(size);
  uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    switch (kind) {
      case 't':
        out += "Line " + std::to_string(out.size() % 997) + " of the description, v" +
               std::to_string(state % 7) + "\r\n";
        break;
      case 'r':
        out += static_cast<char>('a' + (out.size() / 5000) % 3);
        break;
      default:
        out += static_cast<char>(state >> 24);
    }
  }
  out.resize(size);
  return out;
}

// One archive of the comparison: how it is made, and where naro's rules
// choose differently from arj (`ruleDiffers`, with the description naro must
// give then).
struct Made {
  std::string what;
  std::vector<ArchiveFile> files;
  std::vector<std::string> switches;
  std::string volume = "";  // the volume read, "" for the first
  int flipAt = -1;          // the byte flipped, at this offset modulo the size
  std::string ruleDiffers = "";
  std::string naroGives = "";
};

std::vector<Made> archives_to_make() {
  std::vector<Made> all;
  const std::vector<size_t> sizes = {0, 1, 100, 5000, 70000};
  unsigned seed = 1;
  for (int method = 0; method <= 4; ++method) {
    const std::string m = "-m" + std::to_string(method);
    for (char kind : {'t', 'r', 'b'}) {
      for (size_t size : sizes) {
        std::string what = m + " " + kind + std::to_string(size);
        std::string data = content(kind, size, seed++);
        all.push_back({what + " alone", {{"FILE_ID.DIZ", data}}, {m}});
        all.push_back({what + " among others",
                       {{"README.TXT", content('t', 3000, seed++)},
                        {"FILE_ID.DIZ", data},
                        {"PROG.EXE", content('b', 2000, seed++)}},
                       {m}});
      }
    }
    all.push_back({m + " in a subfolder only", {{"SUB/FILE_ID.DIZ", "sub"}}, {m}});
    all.push_back({m + " subfolder and top", {{"SUB/FILE_ID.DIZ", "sub"}, {"FILE_ID.DIZ", "top"}},
                   {m}});
    all.push_back({m + " text mode", {{"FILE_ID.DIZ", content('t', 2000, seed++)}}, {m, "-t1"}});
    all.push_back({m + " garbled", {{"FILE_ID.DIZ", content('t', 2000, seed++)}}, {m, "-gpass"}});
    // Two members of one name: arj extracts both over each other, so the last stays.
    all.push_back({m + " two of one name",
                   {{"FILE_ID.DIZ", "first\r\n"}, {"SUB/FILE_ID.DIZ", "last\r\n"}},
                   {m, "-e"}});
    Made lower{m + " lower case", {{"file_id.diz", "lower\r\n"}}, {m}};
    lower.ruleDiffers = "arj matches names with letter case; naro without";
    lower.naroGives = "lower\r\n";
    all.push_back(lower);
    Made both{m + " upper then lower case", {{"FILE_ID.DIZ", "upper"}, {"file_id.diz", "lower"}},
              {m}};
    both.ruleDiffers = "arj takes the one spelled as asked; naro the last";
    both.naroGives = "lower";
    all.push_back(both);
    std::string atCap = content('t', DESCRIPTION_CAP, seed++);
    all.push_back({m + " exactly 1 MiB", {{"FILE_ID.DIZ", atCap}}, {m}});
    Made over{m + " over 1 MiB", {{"FILE_ID.DIZ", atCap + "x"}, {"README", "r"}}, {m}};
    over.ruleDiffers = "arj extracts any size; naro none over 1 MiB";
    all.push_back(over);
  }
  // Volumes of 40 KB: a member split across two, and one that is whole in
  // the second.
  const std::string noise = content('b', 60000, seed++);
  for (const char* method : {"-m0", "-m1", "-m4"}) {
    Made split{std::string(method) + " split across volumes, first",
               {{"FILE_ID.DIZ", noise}}, {method, "-v40k"}};
    split.ruleDiffers = "arj extracts the part in this volume; naro no part";
    all.push_back(split);
    all.push_back({std::string(method) + " split across volumes, second",
                   {{"FILE_ID.DIZ", noise}}, {method, "-v40k"}, "A01"});
    all.push_back({std::string(method) + " whole in the second volume",
                   {{"R1", noise}, {"FILE_ID.DIZ", "in volume two\r\n"}}, {method, "-v40k"},
                   "A01"});
  }
  // Damaged: one byte changed, in the headers or the data.
  const size_t sound = all.size();
  unsigned state = 7;
  for (size_t i = 0; i < sound; ++i) {
    const Made& source = all[i];
    if (!source.ruleDiffers.empty() || !source.volume.empty()) continue;
    if (source.files.size() == 1 && source.files[0].bytes.size() > 100000) continue;
    state = state * 1103515245u + 12345u;
    if (state % 2 != 0) continue;
    Made damaged = source;
    damaged.what += ", damaged";
    // Half of them in the first headers.
    damaged.flipAt = static_cast<int>(state >> 8) % ((state >> 4) & 1 ? 160 : 1 << 20);
    all.push_back(damaged);
  }
  return all;
}

struct Outcome {
  bool made = false;
  std::string failure;
  ArchiveStatus naro = ArchiveStatus::NOT_FOUND;
  std::string naroBytes;
  bool arjGives = false;
  std::string arjBytes;
};

Outcome compare_one(const Made& made, const std::string& dir) {
  Outcome outcome;
  const std::string archive = dir + "/ARCHIVE.ARJ";
  try {
    fixtures::make_dos_arj(archive, made.files, made.switches);
  } catch (const std::exception& e) {
    outcome.failure = e.what();
    return outcome;
  }
  outcome.made = true;
  std::string read = made.volume.empty() ? archive : dir + "/ARCHIVE." + made.volume;
  if (made.flipAt >= 0) {
    std::string bytes = read_file(read);
    bytes[static_cast<size_t>(made.flipAt) % bytes.size()] ^= 0x5A;
    write_file(read, bytes);
  }
  {
    platform::ScratchArea scratch;
    platform::InputFile::Opened opened = platform::InputFile::open_regular(read);
    outcome.naro = read_member(read_arj, *opened.file, read, scratch, outcome.naroBytes);
  }
  const std::string out = dir + "/out";
  std::filesystem::create_directory(out);
  platform::ProcessOptions options;
  options.workingDir = out;
  options.unsetEnv = {"ARJ_SW"};
  platform::run_program({"arj", "e", "-y", "-p", read, "FILE_ID.DIZ"}, options);
  if (fixtures::exists(out + "/FILE_ID.DIZ")) {
    outcome.arjGives = true;
    outcome.arjBytes = read_file(out + "/FILE_ID.DIZ");
  }
  return outcome;
}

// Every archive is read by naro and extracted by `arj e -y -p ARCHIVE
// FILE_ID.DIZ` (which takes the top-level member only): the description is
// what arj extracts, or there is none from either, except where naro's rules
// choose differently (names in any letter case, the last of several, the cap,
// no part of a split member), which each archive states.
TEST(ArjAgainstArj, EveryArchiveGivesWhatArjExtracts) {
  if (platform::find_program("arj").empty()) GTEST_SKIP() << "no arj";
  const std::vector<Made> all = archives_to_make();
  std::vector<Outcome> outcomes(all.size());
  TempDir work;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < all.size();) {
      const std::string dir = work.file(std::to_string(i));
      std::filesystem::create_directory(dir);
      outcomes[i] = compare_one(all[i], dir);
      std::filesystem::remove_all(dir);
    }
  };
  std::vector<std::thread> threads;
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  for (unsigned t = 0; t < count; ++t) threads.emplace_back(worker);
  for (std::thread& thread : threads) thread.join();

  size_t agree = 0, differ = 0, withDescription = 0, damaged = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const Made& made = all[i];
    const Outcome& got = outcomes[i];
    SCOPED_TRACE(made.what);
    ASSERT_TRUE(got.made) << got.failure;
    const bool naroGives = got.naro == ArchiveStatus::FOUND;
    if (made.flipAt >= 0) ++damaged;
    if (!made.ruleDiffers.empty()) {
      ++differ;
      EXPECT_NE(naroGives ? got.naroBytes : "<none>", got.arjGives ? got.arjBytes : "<none>")
          << made.ruleDiffers << ": the rules no longer differ here";
      EXPECT_EQ(naroGives, !made.naroGives.empty());
      EXPECT_TRUE(got.naroBytes == made.naroGives) << made.ruleDiffers;
      continue;
    }
    EXPECT_EQ(naroGives, got.arjGives);
    EXPECT_TRUE(got.naroBytes == got.arjBytes)
        << "naro " << got.naroBytes.size() << " bytes, arj " << got.arjBytes.size();
    if (naroGives == got.arjGives && got.naroBytes == got.arjBytes) ++agree;
    withDescription += naroGives;
  }
  std::printf("%zu archives (%zu damaged): %zu as arj (%zu with a description), %zu where "
              "the rules differ\n",
              all.size(), damaged, agree, withDescription, differ);
}

// Every member of the real DOS ARJ archives of the corpus decodes to the
// bytes that arj extracts.
TEST(ArjCorpus, DecodesLikeArj) {
  const std::string corpus = fixtures::SHARED_DIR + "/corpus/arj";
  NARO_NEED_SHARED(std::filesystem::is_directory(corpus), "the corpus at " + corpus);
  if (platform::find_program("arj").empty()) GTEST_SKIP() << "no arj";
  int members = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string archive = entry.path().string();
    SCOPED_TRACE(archive);
    TempDir reference;
    platform::ProcessOptions options;
    options.workingDir = reference.path();
    options.unsetEnv = {"ARJ_SW"};
    ASSERT_EQ(platform::run_program({"arj", "e", "-y", archive}, options).exitStatus, 0);
    platform::InputFile::Opened opened = platform::InputFile::open_regular(archive);
    ASSERT_TRUE(opened.file);
    std::vector<archive::ArjMember> found;
    ASSERT_TRUE(archive::walk_arj_members(
        *opened.file, [&](const archive::ArjMember& m) { found.push_back(m); }));
    for (const archive::ArjMember& member : found) {
      SCOPED_TRACE(member.storedName);
      std::string decoded;
      EXPECT_EQ(archive::decode_arj_member(*opened.file, member, decoded),
                archive::DecodeStatus::DECODED);
      EXPECT_TRUE(decoded == read_file(reference.file(member.storedName)));
      ++members;
    }
  }
  EXPECT_GT(members, 0);
}

}  // namespace

}  // namespace naro::archive
