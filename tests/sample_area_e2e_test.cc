// The sample file area shipped in examples/ lists exactly as the DIR.TXT kept
// beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs and all other bytes as they are; a file that cannot be opened
// gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(SampleArea, ListsAsTheKeptListing) {
  const fs::path examples = fs::path(NARO_SOURCE_DIR) / "examples";
  e2e::Workspace work;
  const e2e::RunOptions options = work.board("bin/naro", read_file(examples / "naro.TAG"));
  for (const auto& entry : fs::directory_iterator(examples / "filearea")) {
    const std::string name = "area/" + entry.path().filename().string();
    work.write(name, read_file(entry.path()));
    // A fresh copy would carry the current time; the listing shows file dates, so it can match the
    // kept one only with a fixed time.
    work.set_mtime(name, 840110400);  // 1996-08-15 12:00 UTC
  }
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  // One carriage return more than there are files: six files give seven.
  EXPECT_EQ(run.out, "Using Tag line: '-= Uploaded to The Naro Board =-'\nFiles to process: 6\n" +
                         std::string(7, '\r'));
  EXPECT_EQ(run.err, "\nProcessing current working directory\n");
  EXPECT_EQ(work.read("area/DIR.TXT"), read_file(examples / "filearea-DIR.TXT"));
  EXPECT_FALSE(work.exists("area/FILE_ID.DIZ"));
}

}  // namespace
