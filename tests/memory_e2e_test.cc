// Memory stays bounded whatever a file holds: a text description far larger
// than what a helper sends back comes out whole, in both modes, while no
// process of the run holds more than a small part of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e.h"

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

}  // namespace
