// A full disk never passes as success: a FILE_ID.DIZ or DIR.TXT that cannot be
// written is reported and the run ends with status 1. The tests mount a small
// tmpfs, which needs root; elsewhere they are skipped. A write past the
// file-size limit (ulimit -f) is such a failure too, not an end by SIGXFSZ.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixtures.h"

namespace {

using e2e::Workspace;

// Mounts a 64 KiB tmpfs over a workspace directory and runs the program against it, expecting exit
// status 1 and an error naming the file that did not fit. Each test declares its disk after the
// Workspace, so the disk is destroyed first and unmounted while the Workspace still exists. Where
// the mount fails, the test skips and the destructor leaves the directory alone.
class SmallDisk {
 public:
  SmallDisk(const Workspace& work, const std::string& relative) : path_(work.path(relative)) {
    // The mount point has to exist before mount() is called.
    work.make_dir(relative);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The 100000 characters between the markers exceed the disk's 65536 bytes; the text itself is
// written outside the disk.
const std::string BIG_TEXT =
    "@BEGIN_FILE_ID.DIZ\r\n" + std::string(100000, 'x') + "\r\n@END_FILE_ID.DIZ\r\n";

TEST(FullDisk, AWriteThatFailsEndsTheRun) {
  struct {
    const char* name;
    std::function<void(Workspace&)> setUp;
    std::vector<std::string> arguments;
    const char* cwd;
    // Standard error, whole or (batch mode, after the progress line's
    // output) how it ends.
    bool whole;
    std::string err;
  } cases[] = {
      {"single-file text",
       [](Workspace& work) { work.write("BIG.TXT", BIG_TEXT); },
       {"BIG.TXT", "full"},
       "",
       true,
       "\nProcessing: BIG.TXT Error: Could not write full/FILE_ID.DIZ\n"},
      {"single-file ZIP into a destination",
       [](Workspace& work) {
         fixtures::make_zip(work.path("BIG.ZIP"), {{"FILE_ID.DIZ", std::string(100000, 'z')}});
       },
       {"BIG.ZIP", "full"},
       "",
       true,
       "\nProcessing: BIG.ZIP Error: Could not write full/FILE_ID.DIZ\n"},
      {"batch listing",
       [](Workspace& work) {
         work.write("full/A.TXT", "@BEGIN_FILE_ID.DIZ\r\n" + std::string(40000, 'x'));
       },
       {"-B"},
       "full",
       false,
       "Error: Could not write DIR.TXT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace work;
    SmallDisk disk(work, "full");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    c.setUp(work);
    e2e::RunOptions options;
    options.cwd = c.cwd;
    e2e::RunResult run = work.run(c.arguments, options);
    EXPECT_EQ(run.status, 1);
    if (c.whole) {
      EXPECT_EQ(run.err, c.err);
    } else {
      ASSERT_GE(run.err.size(), c.err.size());
      EXPECT_EQ(run.err.substr(run.err.size() - c.err.size()), c.err);
    }
  }
}

// Under `ulimit -f` the write that reaches the limit fails, and the run says
// so and ends with status 1; what was written up to the limit stays.
TEST(FileSizeLimit, IsAWriteFailure) {
  constexpr long long LIMIT = 8192;
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool oneCpu;
    const char* output;
  } cases[] = {
      {"single file", {"BIG.TXT"}, false, "area/FILE_ID.DIZ"},
      {"batch, with helpers", {"-B"}, false, "area/DIR.TXT"},
      {"batch, alone", {"-B"}, true, "area/DIR.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace work;
    for (const char* name : {"A.TXT", "BIG.TXT", "C.TXT"})
      work.write(std::string("area/") + name,
                 "@BEGIN_FILE_ID.DIZ\r\n" + std::string(name[0] == 'B' ? 40000 : 10, 'x'));
    e2e::RunOptions options;
    options.cwd = "area";
    options.oneCpu = c.oneCpu;
    options.fileSizeLimit = LIMIT;
    e2e::RunResult run = work.run(c.arguments, options);
    EXPECT_EQ(run.status, 1);
    const std::string tail = c.arguments[0] == "-B"
                                 ? "Error: Could not write DIR.TXT\n"
                                 : "\nProcessing: BIG.TXT Error: Could not write FILE_ID.DIZ\n";
    ASSERT_GE(run.err.size(), tail.size());
    EXPECT_EQ(run.err.substr(run.err.size() - tail.size()), tail);
    EXPECT_EQ(work.read(c.output).size(), static_cast<size_t>(LIMIT));
  }
}

}  // namespace
