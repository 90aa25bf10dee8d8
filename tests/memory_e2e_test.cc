// Memory stays bounded whatever a file holds: a text description far larger
// than what a helper sends back comes out whole, in both modes, while no
// process of the run holds more than a small part of it. Memory that cannot
// be had ends the run as any resource that runs out does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixtures.h"

namespace {

using e2e::Workspace;

constexpr size_t DESCRIPTION_SIZE = 80u << 20;
// Well under the description's size: a run that held it whole, in any of its
// processes, would pass it; the sanitizers' own memory fits beneath it.
constexpr long PEAK_BOUND_KIB = 64 << 10;

const std::string BEGIN = "@BEGIN_FILE_ID.DIZ\r\n";

// A text file whose description is DESCRIPTION_SIZE zero bytes and no end
// marker; the zeros are a hole, so the file costs no disk.
void write_huge_description(const Workspace& work, const std::string& name) {
  work.write(name, BEGIN);
  ASSERT_EQ(::truncate(work.path(name).c_str(), static_cast<off_t>(BEGIN.size() + DESCRIPTION_SIZE)),
            0);
}

TEST(Memory, AHugeTextDescriptionComesOutWholeWithinBoundedMemory) {
  for (bool batch : {false, true}) {
    for (bool oneCpu : {false, true}) {
      SCOPED_TRACE(std::string(batch ? "batch" : "single-file") + (oneCpu ? ", one CPU" : ""));
      Workspace work;
      work.make_dir("area");
      write_huge_description(work, "area/HUGE.TXT");
      // Others around it, so that helpers are at work in batch mode.
      for (const char* name : {"area/A.TXT", "area/Z.TXT"})
        work.write(name, BEGIN + "small\r\n@END_FILE_ID.DIZ\r\n");
      for (const char* name : {"area/A.TXT", "area/HUGE.TXT", "area/Z.TXT"})
        work.set_mtime(name, 818510400);  // 1995-12-09 12:00 UTC
      e2e::RunOptions options;
      options.cwd = "area";
      options.oneCpu = oneCpu;
      options.measurePeak = true;
      options.environment["TZ"] = "UTC";
      e2e::RunResult run = work.run({batch ? "-B" : "HUGE.TXT"}, options);
      EXPECT_EQ(run.status, 0);
      EXPECT_LT(run.peakKiB, PEAK_BOUND_KIB);
      const std::string zeros(DESCRIPTION_SIZE, '\0');
      if (!batch) {
        EXPECT_TRUE(work.read("area/FILE_ID.DIZ") == "\r\n" + zeros + "\n");
        continue;
      }
      const std::string small = " \r\n small\r\n";
      EXPECT_TRUE(work.read("area/DIR.TXT") == "A.TXT P 951209\n" + small +
                                                   "HUGE.TXT P 951209\n \r\n " + zeros + "\n" +
                                                   "Z.TXT P 951209\n" + small);
    }
  }
}

// A ZIP archive whose member is an xz stream (method 95, which libarchive
// decodes) that declares a dictionary of 1 GiB for `text`: the first block's
// header asks for it (LZMA2's dictionary byte 36), its CRC-32 made anew.
std::string xz_gigabyte_dictionary(const std::string& text) {
  fixtures::RawZipMember member = fixtures::zip_member("FILE_ID.DIZ", text, 95);
  std::string& xz = member.packed;
  const size_t header = 12;  // after the stream's header
  const size_t size = (static_cast<uint8_t>(xz[header]) + 1) * 4;
  // The block's flags, then its sizes where the flags say so (numbers of 7
  // bits a byte, the last byte's top bit clear), then its filter.
  const uint8_t flags = static_cast<uint8_t>(xz[header + 1]);
  size_t at = header + 2;
  for (int sizes = (flags >> 6 & 1) + (flags >> 7 & 1); sizes > 0; --sizes)
    while (static_cast<uint8_t>(xz[at++]) & 0x80) {
    }
  if (xz[at] != 0x21 || xz[at + 1] != 1) throw std::runtime_error("xz block header");
  xz[at + 2] = 36;
  const uint32_t crc = fixtures::crc32(xz.substr(header, size - 4));
  for (int i = 0; i < 4; ++i) xz[header + size - 4 + i] = static_cast<char>(crc >> (8 * i));
  return fixtures::raw_zip({{member}});
}

// Memory that cannot be had is never taken for "no description": the run
// says what ran out and ends with status 1, keeping the entries before it,
// whoever described the file (a helper that runs out ends, and the run
// describes the file itself and runs out in turn), and leaves nothing in
// TMPDIR. The archive's xz member declares a dictionary of 1 GiB: under an
// address space of 512 MiB libarchive cannot have it; without a limit it is
// asked for and never touched, and the description comes out.
TEST(Memory, MemoryThatCannotBeHadEndsTheRun) {
  if (e2e::program_is_sanitized())
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
  const std::string lzma = xz_gigabyte_dictionary("Packed with LZMA\r\n");
  const std::string outOfMemory = "Error: Out of resources (Cannot allocate memory).\n";
  constexpr size_t LIMIT = size_t{512} << 20;
  const struct {
    const char* label;
    bool batch;
    bool oneCpu;
    size_t limit;
  } cases[] = {
      {"batch, helpers", true, false, LIMIT},
      {"batch, one CPU", true, true, LIMIT},
      {"single file", false, false, LIMIT},
      {"batch, no limit", true, false, 0},
      {"single file, no limit", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Workspace work;
    work.make_dir("area");
    fixtures::make_zip(work.path("area/A.ZIP"), {{"FILE_ID.DIZ", "First\r\n"}});
    work.write("area/B.ZIP", lzma);
    fixtures::make_zip(work.path("area/C.ZIP"), {{"FILE_ID.DIZ", "Last\r\n"}});
    for (const char* name : {"area/A.ZIP", "area/B.ZIP", "area/C.ZIP"})
      work.set_mtime(name, 818510400);  // 1995-12-09 12:00 UTC
    e2e::RunOptions options = e2e::in_area(work);
    options.oneCpu = c.oneCpu;
    options.addressSpaceLimit = c.limit;
    e2e::RunResult run = work.run({c.batch ? "-B" : "B.ZIP"}, options);
    const std::string entryA = "A.ZIP P 951209\n First\r\n";
    const std::string headerB = "B.ZIP P 951209\n";
    if (c.limit == 0) {
      EXPECT_EQ(run.status, 0);
      if (c.batch)
        EXPECT_EQ(work.read("area/DIR.TXT"), entryA + headerB + " Packed with LZMA\r\n" +
                                                 "C.ZIP P 951209\n Last\r\n");
      else
        EXPECT_EQ(work.read("area/FILE_ID.DIZ"), "Packed with LZMA\r\n");
      continue;
    }
    EXPECT_EQ(run.status, 1);
    if (c.batch) {
      EXPECT_EQ(run.err, "Error: Could not open " + e2e::built_program() + ".TAG\n" +
                             "\nProcessing current working directory\n" + outOfMemory);
      EXPECT_EQ(work.read("area/DIR.TXT"), entryA + headerB);
    } else {
      EXPECT_EQ(run.err, "\nProcessing: B.ZIP " + outOfMemory);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work.temp_dir()))
      left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

// An LZMA member (method 14) that declares a dictionary of 1 GiB is decoded
// with a dictionary no larger than the member: under the same limit its
// description comes out.
TEST(Memory, AnLzmaMemberGetsNoMoreDictionaryThanItsSize) {
  if (e2e::program_is_sanitized())
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
  Workspace work;
  work.make_dir("area");
  work.write("area/B.ZIP",
             fixtures::read_file(NARO_SOURCE_DIR "/tests/fixtures/lzma_gigabyte_dictionary.zip"));
  e2e::RunOptions options = e2e::in_area(work);
  options.addressSpaceLimit = size_t{512} << 20;
  const e2e::RunResult run = work.run({"B.ZIP"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing: B.ZIP ");
  EXPECT_EQ(work.read("area/FILE_ID.DIZ"), "Packed with LZMA\r\n");
}

}  // namespace
