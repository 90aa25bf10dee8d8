// The wrapper for BBS software, examples/describe-upload, on every outcome of
// a single-file run into a destination: its status (0 described, 1 no
// description or a kind naro does not read, 2 failed), what it says on
// standard error, and what it leaves in the destination.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e.h"
#include "fixtures.h"
#include "outside_hand.h"

namespace {

using e2e::Workspace;

const std::string DIZ = "DEMOPACK v2.1\r\nThree effects, one tune.\r\n";

struct Case {
  const char* outcome;
  // Makes the upload in the workspace and the stand-ins it needs in tools/.
  void (*make)(const Workspace& work);
  std::string file;  // the upload, as the wrapper is given it
  std::string dest;
  int status;
  std::string err;
  // What out/ holds afterwards: its FILE_ID.DIZ, if there is one.
  bool left;
  std::string diz;
};

void zip_with_description(const Workspace& work) {
  fixtures::make_zip(work.path("UPLOAD.ZIP"), {{"README", "read me\n"}, {"FILE_ID.DIZ", DIZ}});
}
void zip_without_description(const Workspace& work) {
  fixtures::make_zip(work.path("UPLOAD.ZIP"), {{"README", "read me\n"}});
}
void text_without_description(const Workspace& work) { work.write("UPLOAD.TXT", "news\r\n"); }
void odd_name(const Workspace& work) { work.write("Error: UPLOAD.TXT", "news\r\n"); }
void picture(const Workspace& work) { work.write("UPLOAD.GIF", std::string("GIF89a\x01\x00", 8)); }
void nothing(const Workspace&) {}
void uc2_archive(const Workspace& work) { work.write("UPLOAD.UC2", "UC2\x1a" + DIZ); }
// An archiver that writes past the 1 MiB cap is stopped, and says nothing.
void uc2_archiver_cut(const Workspace& work) {
  uc2_archive(work);
  e2e::tool(work, "uc", "head -c 2097152 /dev/zero > FILE_ID.DIZ\n");
}
// While the archiver runs, naro is sent SIGTERM, as a shutdown would (the
// outside hand does it: a confined archiver cannot signal naro).
void uc2_run_interrupted(const Workspace& work) {
  uc2_archive(work);
  e2e::tool(work, "uc", "echo half > FILE_ID.DIZ\n" + std::string(e2e::ASK_OUTSIDE_HAND) + "sleep 10\n");
}
void upload_named_as_the_output(const Workspace& work) { work.write("out/FILE_ID.DIZ", DIZ); }
// The settings file beside the program names a kind naro does not know.
void settings_naro_does_not_know(const Workspace& work) {
  zip_with_description(work);
  work.write("bin/naro.CFG", "kinds = ZIP\n");
}

TEST(BbsWrapper, EveryOutcomeBecomesOneOfThreeStatuses) {
  const Case cases[] = {
      {"described", zip_with_description, "UPLOAD.ZIP", "out", 0, "", true, DIZ},
      {"no description, text", text_without_description, "UPLOAD.TXT", "out", 1, "", false, ""},
      {"no description, archive", zip_without_description, "UPLOAD.ZIP", "out/", 1, "", false,
       ""},
      {"no description, a name like a message", odd_name, "Error: UPLOAD.TXT", "out", 1, "",
       false, ""},
      {"unsupported kind", picture, "UPLOAD.GIF", "out", 1, "", false, ""},
      {"could not open", nothing, "UPLOAD.ZIP", "out", 2,
       "Error: Could not open file UPLOAD.ZIP.\n", true, ""},
      {"could not create", zip_with_description, "UPLOAD.ZIP", "missing", 2,
       "Error: Could not create FILE_ID.DIZ \n", false, ""},
      {"refused", upload_named_as_the_output, "out/FILE_ID.DIZ", "out", 2,
       "Error: Input file out/FILE_ID.DIZ is also the output file.\n", true, DIZ},
      {"archiver missing", uc2_archive, "UPLOAD.UC2", "out", 2, "Error: Unable to call UC2.\n",
       true, ""},
      {"archiver cut", uc2_archiver_cut, "UPLOAD.UC2", "out", 1, "", false, ""},
      {"interrupted", uc2_run_interrupted, "UPLOAD.UC2", "out", 2, "naro ended by signal 15\n",
       false, ""},
      {"settings naro does not know", settings_naro_does_not_know, "UPLOAD.ZIP", "out", 2,
       "Error: PROGRAM.CFG line 1: unknown kind \"ZIP\".\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    Workspace work;
    work.make_dir("out");
    work.make_dir("tools");
    // A program of its own, so that a case may put a settings file beside it.
    const std::string program = work.install_program("bin/naro");
    c.make(work);
    std::atomic<int> wrapper{0};
    e2e::OutsideHand hand(work.temp_dir(), [&wrapper](int, const std::string&) {
      while (wrapper == 0) std::this_thread::yield();
      ::kill(e2e::running_naro(wrapper), SIGTERM);
    });
    e2e::RunOptions options;
    options.whileRunning = [&wrapper](int pid) { wrapper = pid; };
    options.program = NARO_SOURCE_DIR "/examples/describe-upload";
    options.replacePath = true;
    // No uc or uc2 but the stand-ins.
    options.path = work.path("tools") + ":/usr/bin:/bin";
    options.environment["NARO"] = program;
    e2e::RunResult run = work.run({c.file, c.dest}, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    std::string err = c.err;
    if (err.find("PROGRAM") != std::string::npos)
      err.replace(err.find("PROGRAM"), 7, std::filesystem::canonical(program).string());
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(work.exists("out/FILE_ID.DIZ"), c.left);
    if (c.left) {
      EXPECT_EQ(work.read("out/FILE_ID.DIZ"), c.diz);
    }
  }
}

}  // namespace
