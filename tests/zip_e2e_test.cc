// ZIP archives of every method end to end, read by naro itself: single-file
// mode without and with a destination, and batch mode, give the member's
// bytes and print nothing more, with no program at all on PATH; and with
// stand-ins for every archiver first on PATH, none of them is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "archive/zip_methods.h"
#include "e2e.h"
#include "fixtures.h"
#include "shared_material.h"

namespace {

namespace archive = naro::archive;

using e2e::Workspace;
using fixtures::RawZipMember;

const std::string DIZ = "Packed with every method v1.0\r\n  a second line\r\n\r\n";

// A description of some length, so that every method has something to do.
std::string long_description() {
  std::string text;
  for (int line = 0; line < 400; ++line)
    text += "Line " + std::to_string(line) + " of the description " + std::string(line % 40, '*') +
            "\r\n";
  return text;
}

// The programs a ZIP reader could start: each stand-in notes its name in
// `log` and does nothing else.
const char* const ARCHIVERS[] = {"unzip", "funzip", "7z", "7za", "7zz", "bsdtar", "unar", "uc",
                                 "uc2", "arj", "lha", "lhasa"};

void add_stand_ins(const Workspace& work, const std::string& log) {
  for (const char* name : ARCHIVERS) e2e::tool(work, name, "echo \"$0\" >> " + log + "\n");
}

// One archive of one method: its name, its FILE_ID.DIZ member and what that
// member holds.
struct MethodArchive {
  std::string name;
  RawZipMember member;
  std::string plain;
};

// Runs every mode on the archive, with PATH empty and then with the stand-ins
// first on PATH, and checks what each leaves and prints.
void expect_read_by_naro(const MethodArchive& archive) {
  Workspace work;
  const std::string log = work.path("started");
  add_stand_ins(work, log);
  for (const char* dir : {"area", "out", "batch", "twin"}) work.make_dir(dir);
  const std::string zip = fixtures::raw_zip({{fixtures::zip_member("README.TXT", "read me\r\n", 8),
                                              archive.member}});
  work.write("area/" + archive.name, zip);
  work.write("batch/" + archive.name, zip);
  // The same member stored, for the listing batch mode must give.
  work.write("twin/" + archive.name,
             fixtures::raw_zip({{fixtures::zip_member("FILE_ID.DIZ", archive.plain)}}));
  for (const char* dir : {"batch", "twin"}) work.set_mtime(std::string(dir) + "/" + archive.name, 818510400);

  for (const std::string& path : {std::string(), work.path("tools")}) {
    SCOPED_TRACE(path.empty() ? "PATH empty" : "stand-ins on PATH");
    e2e::RunOptions options;
    options.replacePath = true;
    options.path = path;
    options.environment["TZ"] = "UTC";
    options.cwd = "area";
    e2e::RunResult run = work.run({archive.name}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "\nProcessing: " + archive.name + " ");
    EXPECT_TRUE(work.read("area/FILE_ID.DIZ") == archive.plain);

    run = work.run({archive.name, "../out"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "\nProcessing: " + archive.name + " ");
    EXPECT_TRUE(work.read("out/FILE_ID.DIZ") == archive.plain);
    EXPECT_EQ(work.list("out"), std::vector<std::string>{"FILE_ID.DIZ"});

    options.cwd = "twin";
    const e2e::RunResult twin = work.run({"-B"}, options);
    options.cwd = "batch";
    run = work.run({"-B"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, twin.out);
    EXPECT_EQ(run.err, "Error: Could not open " + e2e::built_program() +
                           ".TAG\n\nProcessing current working directory\n");
    EXPECT_TRUE(work.read("batch/DIR.TXT") == work.read("twin/DIR.TXT"));
    EXPECT_EQ(work.list("batch"), (std::vector<std::string>{"DIR.TXT", archive.name}));
  }
  EXPECT_EQ(fixtures::read_file(log), "") << "an archiver was started";
}

class LibraryMethod : public testing::TestWithParam<uint16_t> {};

// Stored, deflate (zlib), deflate64 (naro's own), bzip2 and LZMA (their
// libraries), and xz (libarchive's, loaded for it).
TEST_P(LibraryMethod, ReadWithNoProgram) {
  const uint16_t method = GetParam();
  const std::string plain = method == 0 ? DIZ : long_description();
  RawZipMember member = fixtures::zip_member("FILE_ID.DIZ", plain, method);
  expect_read_by_naro({"M" + std::to_string(method) + ".ZIP", member, plain});
}

INSTANTIATE_TEST_SUITE_P(Zip, LibraryMethod, testing::Values(0, 8, 9, 12, 14, 95),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                           return "Method" + std::to_string(info.param);
                         });

// The program is linked with zlib alone of the libraries that decode:
// liblhasa, libbz2, liblzma and libarchive are opened by the first file that
// needs one, as the dynamic loader's own account of what it loads shows.
TEST(Zip, LibrariesAreOpenedOnlyForTheMethodsThatNeedThem) {
  const struct {
    uint16_t method;
    const char* opened;  // the library of the four it opens, if any
  } cases[] = {{0, nullptr}, {8, nullptr}, {9, nullptr}, {12, "libbz2.so.1.0"},
               {14, "liblzma.so.5"}, {95, "libarchive.so.13"}};
  const char* const LIBRARIES[] = {"liblhasa.so.0", "libbz2.so.1.0", "liblzma.so.5",
                                   "libarchive.so.13"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Workspace work;
    work.write("FOO.ZIP", fixtures::raw_zip({{fixtures::zip_member("FILE_ID.DIZ", DIZ, c.method)}}));
    e2e::RunOptions options;
    options.replacePath = true;
    options.path = "";
    options.environment["LD_DEBUG"] = "files";
    const e2e::RunResult run = work.run({"FOO.ZIP"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("FILE_ID.DIZ"), DIZ);
    for (const char* library : LIBRARIES) {
      const bool loaded = run.err.find(std::string("file=") + library) != std::string::npos;
      const bool wanted = c.opened != nullptr && std::string(c.opened) == library;
      // libarchive brings libbz2 and liblzma with it.
      if (c.method != 95 || wanted) {
        EXPECT_EQ(loaded, wanted) << library;
      }
    }
  }
}

// Shrink, reduce and implode, taken from real archives of the shared corpus
// (which hold no FILE_ID.DIZ: their members are made the description of an
// archive of its own), through the decoders of zip_methods.h.
struct FirstMethod {
  const char* what;
  const char* archive;
  const char* member;
  // Where the same file is stored or deflated, for its bytes; none: they
  // come from another method's decoder and must match the CRC-32.
  const char* plainArchive;
  const char* plainMember;
};

void PrintTo(const FirstMethod& method, std::ostream* os) { *os << method.what; }

class FirstMethods : public testing::TestWithParam<FirstMethod> {};

std::string corpus(const std::string& name) { return fixtures::SHARED_DIR + "/corpus/zip/" + name; }

// What naro's own decoder of the member's method makes of it.
archive::DecodeStatus decode_first(const RawZipMember& member, std::string& out) {
  const std::span<const uint8_t> packed(reinterpret_cast<const uint8_t*>(member.packed.data()),
                                        member.packed.size());
  if (member.method == 1) return archive::unshrink(packed, member.size, 1 << 20, out);
  if (member.method == 6) return archive::explode(packed, member.size, member.flags, 1 << 20, out);
  return archive::unreduce(packed, member.size, member.method - 1, 1 << 20, out);
}

TEST_P(FirstMethods, ReadWithNoProgram) {
  const FirstMethod& method = GetParam();
  NARO_NEED_SHARED(std::filesystem::exists(corpus(method.archive)), corpus(method.archive));
  RawZipMember member;
  ASSERT_TRUE(fixtures::member_of(corpus(method.archive), method.member, member));
  std::string plain;
  RawZipMember twin;
  if (method.plainMember != nullptr) {
    ASSERT_TRUE(fixtures::member_of(corpus(method.plainArchive), method.plainMember, twin));
    plain = fixtures::unpacked(twin);
  } else {
    ASSERT_TRUE(fixtures::member_of(corpus(method.plainArchive), method.member, twin));
    ASSERT_EQ(decode_first(twin, plain), archive::DecodeStatus::DECODED);
  }
  std::string decoded;
  ASSERT_EQ(decode_first(member, decoded), archive::DecodeStatus::DECODED);
  ASSERT_EQ(plain.size(), member.size);
  ASSERT_EQ(fixtures::crc32(plain), member.crc);
  member.name = "FILE_ID.DIZ";
  expect_read_by_naro({"OLD.ZIP", member, plain});
}

INSTANTIATE_TEST_SUITE_P(
    Zip, FirstMethods,
    testing::Values(
        FirstMethod{"Shrunk", "hwzip-shrink.zip", "TESTDAT2.TXT", "hwzip-reduce.zip",
                    "TESTDAT2.TXT"},
        FirstMethod{"ShrunkByPkzip080", "pkzip080-shrink.zip", "TEST.GIF", "pkzip204-deflate.zip",
                    "TEST.GIF"},
        // Factor 4; the same file shrunk gives its bytes.
        FirstMethod{"Reduced", "hwzip-reduce.zip", "TESTDAT1.TXT", "hwzip-shrink.zip", nullptr},
        FirstMethod{"Imploded8KThreeTrees", "hwzip-implode.zip", "TESTDAT2.TXT",
                    "hwzip-reduce.zip", "TESTDAT2.TXT"},
        FirstMethod{"Imploded4KTwoTrees", "pkzip110-implode.zip", "TEST.GIF",
                    "pkzip204-deflate.zip", "TEST.GIF"}),
    [](const testing::TestParamInfo<FirstMethod>& info) { return info.param.what; });

}  // namespace
