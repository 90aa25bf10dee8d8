// UC2 archives end to end, read by the portable `uc2` archiver: archives it
// made at levels 2 to 5 and the DOS-made ones of the shared corpus, in batch
// mode and in single-file mode with and without a destination; and which of
// `uc` and `uc2` runs when both are there. The build makes uc2 from its
// source beside this tree; without it these tests are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixtures.h"
#include "outside_hand.h"
#include "platform/process.h"
#include "shared_material.h"

namespace {

namespace fs = std::filesystem;
using e2e::Workspace;

const std::string CORPUS = fixtures::SHARED_DIR + "/corpus/uc2";

std::string uc2_program() {
  const std::string program = NARO_UC2;
  return !program.empty() && ::access(program.c_str(), X_OK) == 0 ? program : "";
}

// uc2 is built from ../shared/tools/build-uc2.
#define SKIP_WITHOUT_UC2() NARO_NEED_SHARED(!uc2_program().empty(), std::string("uc2"))

std::string uc2_dir() { return fs::path(uc2_program()).parent_path().string(); }

struct Member {
  // As it goes into the archive: "SUB/FILE_ID.DIZ" is FILE_ID.DIZ in the
  // directory SUB.
  std::string name;
  std::string bytes;
};

// uc2 with `args`, in `dir`; its exit status, and whether it wrote anything
// on standard error.
struct Uc2Run {
  int status;
  bool complained;
};

Uc2Run run_uc2(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "uc2");
  naro::platform::ProcessOptions options;
  options.program = uc2_program();
  options.workingDir = dir;
  options.captureLimit = 4 << 20;
  const std::string errors = dir + "/.uc2-errors";
  fs::remove(errors);
  options.errorFile = errors;
  naro::platform::ProcessResult run = naro::platform::run_program(args, options);
  const bool complained = fs::exists(errors) && fs::file_size(errors) > 0;
  fs::remove(errors);
  return {run.started ? run.exitStatus : -1, complained};
}

// Makes the archive at `archive` (a path in the workspace) from the members,
// in their order, with `uc2 -w -L level`. Each member is packed from a
// directory of its own, so that several may bear the same name.
void make_uc2(const Workspace& work, const std::string& archive,
              const std::vector<Member>& members, int level) {
  const std::string sources = "uc2-sources/" + fs::path(archive).filename().string();
  std::vector<std::string> args = {"-q", "-w", "-L", std::to_string(level), work.path(archive)};
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string dir = sources + "/" + std::to_string(i);
    work.write(dir + "/" + members[i].name, members[i].bytes);
    const std::string top = members[i].name.substr(0, members[i].name.find('/'));
    args.push_back(std::to_string(i) + "/" + top);
  }
  ASSERT_EQ(run_uc2(work.path(sources), args).status, 0) << archive;
  fs::remove_all(work.path(sources));
}

// Spoils one byte of FILE_ID.DIZ's packed data: the first byte whose change
// uc2 notices only by the member's checksum (it still lists the archive, and
// prints the member with status 0 but an error on standard error).
void damage_member(const Workspace& work, const std::string& archive) {
  const std::string sound = work.read(archive);
  const std::string dir = fs::path(work.path(archive)).parent_path().string();
  const std::string name = fs::path(archive).filename().string();
  for (size_t offset = 29; offset < sound.size(); ++offset) {
    std::string spoilt = sound;
    spoilt[offset] = static_cast<char>(spoilt[offset] ^ 0x55);
    work.write(archive, spoilt);
    Uc2Run run = run_uc2(dir, {"-p", "--", name, "FILE_ID.DIZ"});
    if (run.status == 0 && run.complained) return;
  }
  FAIL() << "no byte of " << archive << " fails only its member's checksum";
}

enum class Damage { NONE, MEMBER_CHECKSUM, CUT_SHORT };

struct Uc2Case {
  const char* archive = "";
  // Made by uc2 at `level`, or else the DOS-made archive `corpus` of the
  // shared corpus, read in place through a link.
  std::vector<Member> members = {};
  int level = 4;
  const char* corpus = nullptr;
  Damage damage = Damage::NONE;
  // The member's bytes, or none.
  std::optional<std::string> description = std::nullopt;
  // Its body in the listing, before the tag line.
  std::string body = "";
};

const std::string README = "Read me\r\n";
const std::string NONE = " File has no FILE_ID.DIZ..\n";
const std::string AT_CAP(1 << 20, 'x');
const std::string OVER_CAP((1 << 20) + 1, 'x');

// In the listing's order.
const std::vector<Uc2Case>& cases() {
  static const std::vector<Uc2Case> all = {
      {"-DASH.UC2", {{"FILE_ID.DIZ", "Leading dash\r\n"}}, 2, nullptr, Damage::NONE,
       "Leading dash\r\n", " Leading dash\r\n"},
      {"BASIC.UC2", {}, 0, "basic.uc2"},
      {"BIG.UC2", {{"FILE_ID.DIZ", "Small\r\n"}, {"FILE_ID.DIZ", OVER_CAP}}, 5},
      {"CAP.UC2", {{"FILE_ID.DIZ", AT_CAP}}, 3, nullptr, Damage::NONE, AT_CAP, " " + AT_CAP + "\n"},
      {"CASES.UC2", {{"FILE_ID.DIZ", "Upper\r\n"}, {"file_id.diz", "Lower, last\r\n"}}, 2,
       nullptr, Damage::NONE, "Lower, last\r\n", " Lower, last\r\n"},
      {"CRLF.UC2", {{"README.TXT", README}, {"FILE_ID.DIZ", "Line one\r\nLine two\r\n"}}, 3,
       nullptr, Damage::NONE, "Line one\r\nLine two\r\n", " Line one\r\n Line two\r\n"},
      {"CUT.UC2", {{"FILE_ID.DIZ", "Cut short\r\n"}, {"README.TXT", README}}, 4, nullptr,
       Damage::CUT_SHORT},
      {"DAMAGED.UC2", {{"FILE_ID.DIZ", "Damaged\r\n"}, {"README.TXT", README}}, 5, nullptr,
       Damage::MEMBER_CHECKSUM},
      {"EMPTY.UC2", {}, 0, "empty.uc2"},
      {"LAST.UC2", {{"FILE_ID.DIZ", "First\r\n"}, {"FILE_ID.DIZ", "Second\r\n"}}, 4, nullptr,
       Damage::NONE, "Second\r\n", " Second\r\n"},
      {"LOWER.UC2", {{"file_id.diz", "Lower case\nname\n"}, {"README.TXT", README}}, 5,
       nullptr, Damage::NONE, "Lower case\nname\n", " Lower case\r\n name\r\n"},
      {"NONE.UC2", {{"README.TXT", README}}, 2},
      {"RANDOM.UC2", {}, 0, "random.uc2"},
      {"SINGLE.UC2", {}, 0, "single.uc2"},
      {"SUB.UC2", {{"SUB/FILE_ID.DIZ", "In a directory\r\n"}, {"README.TXT", README}}, 3},
      // Two names in different letter case, one of them twice: uc2's listing
      // cannot tell which member comes last.
      {"UNCLEAR.UC2",
       {{"FILE_ID.DIZ", "One\r\n"}, {"file_id.diz", "Two\r\n"}, {"FILE_ID.DIZ", "Three\r\n"}},
       4},
      {"ZEROS.UC2", {}, 0, "zeros.uc2"},
  };
  return all;
}

// A case of the corpus is left out where the corpus is not there, unless it
// is required to be.
bool usable(const Uc2Case& c) {
  if (c.corpus == nullptr || fs::exists(CORPUS + "/" + c.corpus)) return true;
  if (fixtures::shared_material_required())
    ADD_FAILURE() << CORPUS << "/" << c.corpus
                  << " is missing, and NARO_REQUIRE_SHARED says it is there";
  return false;
}

// Puts every usable case's archive into `dir`, all dated 1995-12-09.
void make_area(const Workspace& work, const std::string& dir) {
  work.make_dir(dir);
  for (const Uc2Case& c : cases()) {
    if (!usable(c)) continue;
    const std::string archive = dir + "/" + c.archive;
    if (c.corpus != nullptr) {
      ASSERT_EQ(::symlink((CORPUS + "/" + c.corpus).c_str(), work.path(archive).c_str()), 0);
      continue;
    }
    make_uc2(work, archive, c.members, c.level);
    if (c.damage == Damage::MEMBER_CHECKSUM) damage_member(work, archive);
    if (c.damage == Damage::CUT_SHORT) {
      const std::string whole = work.read(archive);
      work.write(archive, whole.substr(0, whole.size() / 2));
    }
    work.set_mtime(archive, 818510400);
  }
}

// EXPECT_EQ, but a description of a megabyte is told by its size and its
// first difference.
void expect_bytes(const std::string& actual, const std::string& expected, const std::string& what) {
  if (actual.size() < 4096 && expected.size() < 4096) {
    EXPECT_EQ(actual, expected) << what;
    return;
  }
  size_t same = 0;
  while (same < actual.size() && same < expected.size() && actual[same] == expected[same]) ++same;
  EXPECT_TRUE(actual == expected) << what << ": " << actual.size() << " bytes, expected "
                                  << expected.size() << ", the first " << same << " the same";
}

e2e::RunOptions uc2_on_path(const std::string& cwd) {
  e2e::RunOptions options;
  options.cwd = cwd;
  options.replacePath = true;
  options.path = uc2_dir() + ":/usr/bin:/bin";
  options.environment["TZ"] = "UTC";
  return options;
}

TEST(Uc2Archiver, Batch) {
  SKIP_WITHOUT_UC2();
  Workspace work;
  make_area(work, "area");
  e2e::RunOptions options = uc2_on_path("area");
  options.program = work.install_program("bin/NARO.EXE");
  work.write("bin/NARO.TAG", "Get it at The Board\r\n");
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing current working directory\n");
  // Entry by entry, in the listing's order; the corpus's files carry dates
  // of their own.
  const std::string listing = work.read("area/DIR.TXT");
  size_t at = 0;
  for (const Uc2Case& c : cases()) {
    if (!usable(c)) continue;
    const std::string header = std::string(c.archive) + " P ";
    ASSERT_EQ(listing.compare(at, header.size(), header), 0) << c.archive << " at " << at;
    if (c.corpus == nullptr) {
      EXPECT_EQ(listing.substr(at, header.size() + 7), header + "951209\n");
    }
    at = listing.find('\n', at) + 1;
    const std::string body = c.description ? c.body + " Get it at The Board\n" : NONE;
    expect_bytes(listing.substr(at, body.size()), body, c.archive);
    at += body.size();
  }
  EXPECT_EQ(at, listing.size());
  EXPECT_FALSE(work.exists("area/FILE_ID.DIZ"));
}

TEST(Uc2Archiver, SingleFile) {
  SKIP_WITHOUT_UC2();
  Workspace work;
  make_area(work, "area");
  for (const Uc2Case& c : cases()) {
    if (!usable(c)) continue;
    const std::string name = c.archive;
    // Without a destination: FILE_ID.DIZ beside the archive is the member.
    e2e::RunResult run = work.run({name}, uc2_on_path("area"));
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, "\nProcessing: " + name + " ") << name;
    if (c.description) {
      expect_bytes(work.read("area/FILE_ID.DIZ"), *c.description, name);
    } else {
      EXPECT_FALSE(work.exists("area/FILE_ID.DIZ")) << name;
    }
    fs::remove(work.path("area/FILE_ID.DIZ"));
    // With one: the member there, or an empty FILE_ID.DIZ.
    work.make_dir("out");
    run = work.run({name, "../out"}, uc2_on_path("area"));
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, "\nProcessing: " + name + " ") << name;
    expect_bytes(work.read("out/FILE_ID.DIZ"), c.description.value_or(""), name);
    EXPECT_FALSE(work.exists("area/FILE_ID.DIZ")) << name;
    fs::remove_all(work.path("out"));
  }
}

// A uc2 built elsewhere and linked into a directory of PATH runs, confined
// as it is, as one in that directory would.
TEST(Uc2Archiver, ALinkOnPathToAProgramKeptElsewhere) {
  SKIP_WITHOUT_UC2();
  Workspace work;
  work.make_dir("area");
  work.make_dir("bin");
  fs::create_symlink(uc2_program(), work.path("bin/uc2"));
  const std::string description = "Linked\r\n";
  e2e::RunOptions options = uc2_on_path("area");
  options.path = work.path("bin") + ":/usr/bin:/bin";
  make_uc2(work, "area/A.UC2", {{"FILE_ID.DIZ", description}}, 3);
  e2e::RunResult run = work.run({"A.UC2"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("area/FILE_ID.DIZ"), description);
}

// One run of uc2 lists the newest member of each spelling and prints it;
// only where that is not one member, or the run fails, are every version
// listed and the member that counts printed alone. The archive and the
// member reach uc2 as names.
TEST(Uc2Archiver, RunsUc2OnceWhereThatTellsTheMember) {
  SKIP_WITHOUT_UC2();
  Workspace work;
  make_area(work, "area");
  // A confined archiver writes only in its scratch directory: the call is
  // left there for the test to log.
  work.write("tools/uc2", "#!/bin/sh\nprintf '%s\\n' \"$*\" > naro-call\n" +
                              std::string(e2e::ASK_OUTSIDE_HAND) + "rm -f naro-call\nexec '" +
                              uc2_program() + "' \"$@\"\n");
  const std::string log = work.path("calls");
  e2e::OutsideHand hand(work.temp_dir(), [&log](int, const std::string& dir) {
    std::ifstream call(dir + "/naro-call");
    std::ofstream(log, std::ios::app) << call.rdbuf();
  });
  ASSERT_EQ(::chmod(work.path("tools/uc2").c_str(), 0755), 0);
  work.make_dir("out");
  const std::string pattern = " -- ARCHIVE.UC2 [Ff][Ii][Ll][Ee]_[Ii][Dd].[Dd][Ii][Zz]\n";
  const std::string once = "-l -T -p" + pattern;
  const std::string everyVersion = once + "-l -a -T" + pattern;
  struct {
    const char* archive;
    std::string calls;
  } expected[] = {
      {"-DASH.UC2", once},
      // The newest is over the cap, and the older one is not looked at.
      {"BIG.UC2", once},
      {"CAP.UC2", once},
      {"CASES.UC2", everyVersion + "-p -- ARCHIVE.UC2 file_id.diz\n"},
      {"CUT.UC2", everyVersion},
      {"DAMAGED.UC2", everyVersion + "-p -- ARCHIVE.UC2 FILE_ID.DIZ\n"},
      {"LAST.UC2", once},
      {"NONE.UC2", once},
      {"UNCLEAR.UC2", everyVersion},
  };
  for (const auto& e : expected) {
    e2e::RunOptions options = uc2_on_path("area");
    options.path = work.path("tools") + ":" + uc2_dir() + ":/usr/bin:/bin";
    fs::remove(work.path("calls"));
    e2e::RunResult run = work.run({e.archive, "../out"}, options);
    EXPECT_EQ(run.status, 0) << e.archive;
    EXPECT_EQ(work.read("calls"), e.calls) << e.archive;
  }
}

// `uc`, with its own command line, reads UC2 archives wherever it is on PATH;
// uc2 does only where there is no `uc`.
TEST(Uc2Archiver, UcComesFirstWhereverItIsOnPath) {
  SKIP_WITHOUT_UC2();
  Workspace work;
  work.make_dir("area");
  make_uc2(work, "area/FOO.UC2", {{"FILE_ID.DIZ", "From the archive\r\n"}}, 4);
  work.write("tools/uc",
             "#!/bin/sh\n"
             "[ \"$#\" = 3 ] && [ \"$1\" = e ] && [ \"$2\" = ARCHIVE.UC2 ] && "
             "[ \"$3\" = FILE_ID.DIZ ] || exit 2\n"
             "printf 'From uc\\r\\n' > FILE_ID.DIZ\n");
  ASSERT_EQ(::chmod(work.path("tools/uc").c_str(), 0755), 0);
  struct {
    std::string path;
    std::string description;
  } paths[] = {
      {work.path("tools") + ":" + uc2_dir() + ":/usr/bin:/bin", "From uc\r\n"},
      {uc2_dir() + ":" + work.path("tools") + ":/usr/bin:/bin", "From uc\r\n"},
      {uc2_dir() + ":/usr/bin:/bin", "From the archive\r\n"},
  };
  for (const auto& p : paths) {
    e2e::RunOptions options = uc2_on_path("area");
    options.path = p.path;
    e2e::RunResult run = work.run({"FOO.UC2"}, options);
    EXPECT_EQ(run.status, 0) << p.path;
    EXPECT_EQ(run.err, "\nProcessing: FOO.UC2 ") << p.path;
    EXPECT_EQ(work.read("area/FILE_ID.DIZ"), p.description) << p.path;
  }
}

}  // namespace
