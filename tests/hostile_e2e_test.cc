// Archivers that fail, hang or leave processes behind, signals of every kind,
// long reads cut short, lost standard streams, a current directory deeper
// than the system's path limit, and no descriptor left: end to end.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "fixtures.h"
#include "outside_hand.h"

namespace {

using e2e::Workspace;
using Clock = std::chrono::steady_clock;

const std::string TEXT_DIZ = "@BEGIN_FILE_ID.DIZ\r\nA\r\n@END_FILE_ID.DIZ\r\n";
const std::string NONE = " File has no FILE_ID.DIZ..\n";
constexpr long long DATE_951209 = 818510400;

using e2e::in_area;
using e2e::tool;

void date_all(const Workspace& work) {
  for (const std::string& name : work.list("area")) work.set_mtime("area/" + name, DATE_951209);
}

std::vector<std::string> scratch_left(const Workspace& work) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(work.temp_dir()))
    left.push_back(entry.path().filename().string());
  return left;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// True once `pid` is gone or a zombie; a killed process may take a moment to
// be reaped by whoever adopted it.
bool gone(pid_t pid) {
  for (int tries = 0; tries < 300; ++tries) {
    std::string stat = fixtures::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The live children of `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = fixtures::read_file("/proc/" + name + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent && state != "Z") children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// The process ids, one a line, that the stand-ins wrote into `file`.
std::vector<pid_t> pids_in(const std::string& file) {
  std::vector<pid_t> pids;
  std::istringstream lines(fixtures::read_file(file));
  for (long pid; lines >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// The live processes of session `sid` (naro and its helpers; the archivers
// have sessions of their own).
std::vector<pid_t> session_members(pid_t sid) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = fixtures::read_file("/proc/" + name + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    std::string state;
    long ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    if (session == sid && state != "Z") members.push_back(std::stoi(name));
  }
  return members;
}

// Waits up to `seconds` for the child to end, without reaping it.
bool ends_within(pid_t pid, double seconds) {
  const auto start = Clock::now();
  while (seconds_since(start) < seconds) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits for the file to be there and to begin with `begin`.
bool wait_for_file(const std::string& path, const std::string& begin = "", double seconds = 30) {
  const auto start = Clock::now();
  while (seconds_since(start) < seconds) {
    if (fixtures::exists(path) && fixtures::read_file(path).rfind(begin, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A `uc` whose archives say what it does: it writes half a description, then
// fails, kills itself, leaves a process running, or does its work.
const std::string FAILING_UC =
    "[ \"$1\" = e ] && [ \"$3\" = FILE_ID.DIZ ] || exit 9\n"
    "how=$(tail -c +5 \"$2\")\n"
    "printf 'Half a description\\r\\n' > FILE_ID.DIZ\n"
    "case \"$how\" in\n"
    "  exit1) exit 1;;\n"
    "  exit2) exit 2;;\n"
    "  kill) kill -KILL $$;;\n"
    "  term) kill -TERM $$;;\n"
    "  background) sleep 1000 & echo $! > naro-note\n" +
    std::string(e2e::ASK_OUTSIDE_HAND) +
    "    rm -f naro-note;;\n"
    "esac\n";

// What a stand-in leaves in the note of its scratch directory (a confined
// archiver writes nowhere else) goes to the workspace's "left" when it asks
// the hand, and "started" is made.
std::unique_ptr<e2e::OutsideHand> note_taker(const Workspace& work) {
  const std::string left = work.path("left"), started = work.path("started");
  return std::make_unique<e2e::OutsideHand>(work.temp_dir(), [left, started](int, const std::string& dir) {
    std::ifstream note(dir + "/naro-note");
    std::ofstream(left, std::ios::app) << note.rdbuf();
    std::ofstream(started, std::ios::app);
  });
}

// A description is only what an archiver that did its work left; whatever an
// archiver started is gone when its run ends.
TEST(Hostile, FailingArchiversGiveNoDescription) {
  for (bool oneCpu : {false, true}) {
    SCOPED_TRACE(oneCpu ? "alone" : "with helpers");
    Workspace work;
    work.make_dir("area");
    tool(work, "uc", FAILING_UC);
    auto hand = note_taker(work);
    const char* hows[] = {"exit1", "exit2", "kill", "term", "background"};
    for (size_t i = 0; i < 5; ++i)
      work.write("area/" + std::string(1, static_cast<char>('A' + i)) + ".UC2",
                 std::string("UC2\x1a") + hows[i]);
    date_all(work);
    e2e::RunOptions options = in_area(work);
    options.oneCpu = oneCpu;
    e2e::RunResult run = work.run({"-B"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("area/DIR.TXT"),
              "A.UC2 P 951209\n" + NONE + "B.UC2 P 951209\n" + NONE + "C.UC2 P 951209\n" + NONE +
                  "D.UC2 P 951209\n" + NONE + "E.UC2 P 951209\n Half a description\r\n");
    std::vector<pid_t> left = pids_in(work.path("left"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(gone(left[0]));
    EXPECT_TRUE(scratch_left(work).empty());
  }
}

// Every signal that would end a process ends a run waiting on an archiver as
// an interrupt does: every finished entry kept, every scratch directory
// removed, no helper, archiver or process of an archiver left, and naro ends
// by that signal.
class EndingSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignal, EndsTheRunInOrder) {
  const int signal = GetParam();
  for (bool oneCpu : {false, true}) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (oneCpu ? ", alone" : ", with helpers"));
    Workspace work;
    work.make_dir("area");
    work.write("area/A.TXT", TEXT_DIZ);
    work.write("area/B.TXT", TEXT_DIZ);
    work.write("area/C.UC2", "UC2\x1a slow");
    date_all(work);
    tool(work, "uc",
         "echo $$ > naro-note\n"
         "sleep 1000 & echo $! >> naro-note\n" +
             std::string(e2e::ASK_OUTSIDE_HAND) + "sleep 1000\n");
    auto hand = note_taker(work);
    const std::string entries = "A.TXT P 951209\n \r\n A\r\nB.TXT P 951209\n \r\n A\r\n";
    e2e::RunOptions options = in_area(work);
    options.oneCpu = oneCpu;
    std::vector<pid_t> helpers;
    bool ended = false;
    options.whileRunning = [&](int pid) {
      // Once the archiver runs and the entries before it are written.
      if (!wait_for_file(work.path("started")) || !wait_for_file(work.path("area/DIR.TXT"), entries))
        ADD_FAILURE() << "the run did not get to the archiver";
      helpers = session_members(pid);
      ::kill(pid, signal);
      ended = ends_within(pid, 20);
      if (!ended) ::kill(pid, SIGKILL);
    };
    e2e::RunResult run = work.run({"-B"}, options);
    EXPECT_TRUE(ended);
    EXPECT_EQ(run.status, 128 + signal);
    // The entry under way may be its header line alone.
    const std::string listing = work.read("area/DIR.TXT");
    EXPECT_TRUE(listing == entries || listing == entries + "C.UC2 P 951209\n") << listing;
    EXPECT_TRUE(scratch_left(work).empty());
    for (pid_t pid : pids_in(work.path("left"))) EXPECT_TRUE(gone(pid)) << "archiver " << pid;
    for (pid_t pid : helpers) EXPECT_TRUE(gone(pid)) << "helper " << pid;
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, EndingSignal,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM,
                                           SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// A signal ignored when naro starts stays ignored, as shells and make leave
// it: under nohup a hangup, for a job a shell runs in the background Ctrl-C
// and Ctrl-\\, reach naro and its helpers mid-run and end nothing.
TEST(Hostile, SignalsIgnoredAtTheStartStayIgnored) {
  struct Case {
    const char* what;
    std::vector<int> ignored;
  } cases[] = {
      {"nohup", {SIGHUP}},
      {"a background job", {SIGINT, SIGQUIT}},
  };
  for (const Case& c : cases) {
    for (bool oneCpu : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (oneCpu ? ", alone" : ", with helpers"));
      Workspace work;
      work.write("area/A.TXT", TEXT_DIZ);
      work.write("area/B.UC2", "UC2\x1a");
      work.write("area/C.TXT", TEXT_DIZ);
      date_all(work);
      tool(work, "uc", std::string(e2e::ASK_OUTSIDE_HAND) + "printf 'B\\r\\n' > FILE_ID.DIZ\n");
      // The whole session: naro and its helpers, as a hangup reaches them.
      e2e::OutsideHand hand(work.temp_dir(), [&c](int, const std::string&) {
        const pid_t naro = e2e::running_naro();
        if (naro > 1)
          for (int signal : c.ignored) ::kill(-naro, signal);
      });
      e2e::RunOptions options = in_area(work);
      options.oneCpu = oneCpu;
      options.ignoredSignals = c.ignored;
      e2e::RunResult run = work.run({"-B"}, options);
      EXPECT_EQ(hand.requests(), 1);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(work.read("area/DIR.TXT"), "A.TXT P 951209\n \r\n A\r\nB.UC2 P 951209\n B\r\n"
                                           "C.TXT P 951209\n \r\n A\r\n");
      EXPECT_TRUE(scratch_left(work).empty());
    }
  }
}

// Ctrl-C while a huge text file is read ends the run at once, not when the
// read is done: 50 GB take a quarter of a minute or more to read.
TEST(Hostile, InterruptCutsALongReadShort) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool oneCpu;
  };
  const Case cases[] = {
      {"single file", {"BIG.TXT"}, false},
      {"batch, with helpers", {"-B"}, false},
      {"batch, alone", {"-B"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace work;
    work.make_dir("area");
    work.write("area/A.TXT", TEXT_DIZ);
    work.write("area/BIG.TXT", "A text without its marker\r\n");
    ASSERT_EQ(::truncate(work.path("area/BIG.TXT").c_str(), 50LL << 30), 0);
    date_all(work);
    e2e::RunOptions options = in_area(work);
    options.oneCpu = c.oneCpu;
    double afterSignal = 0;
    bool runningAtSignal = false;
    options.whileRunning = [&](int pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      runningAtSignal = !ends_within(pid, 0);
      const auto sent = Clock::now();
      ::kill(pid, SIGINT);
      if (!ends_within(pid, 60)) ::kill(pid, SIGKILL);
      afterSignal = seconds_since(sent);
    };
    e2e::RunResult run = work.run(c.arguments, options);
    EXPECT_TRUE(runningAtSignal);
    EXPECT_LT(afterSignal, 5.0);
    EXPECT_EQ(run.status, 128 + SIGINT);
    if (c.arguments[0] == "-B") {
      const std::string entry = "A.TXT P 951209\n \r\n A\r\n";
      const std::string listing = work.read("area/DIR.TXT");
      EXPECT_TRUE(listing == entry || listing == entry + "BIG.TXT P 951209\n") << listing;
    } else {
      EXPECT_FALSE(work.exists("area/FILE_ID.DIZ"));
    }
    EXPECT_TRUE(scratch_left(work).empty());
  }
}

// A standard stream whose reader has gone (`naro -B | head`) takes nothing
// more, and the listing is finished.
TEST(Hostile, LostStandardStreamDoesNotStopTheListing) {
  for (int stream : {1, 2}) {
    SCOPED_TRACE(stream);
    Workspace work;
    work.make_dir("area");
    std::string expected;
    for (int i = 0; i < 120; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      work.write(std::string("area/") + name, TEXT_DIZ);
      expected += std::string(name) + " P 951209\n \r\n A\r\n";
    }
    date_all(work);
    e2e::RunOptions options = in_area(work);
    options.brokenPipeStreams = {stream};
    e2e::RunResult run = work.run({"-B"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("area/DIR.TXT"), expected);
  }
}

// An LHA header of level 0 for a stored member of `size` bytes whose CRC-16
// is `crc`.
std::string lha_stored_header(const std::string& name, uint32_t size, uint16_t crc) {
  std::string body = "-lh0-";
  for (uint32_t value : {size, size, 0x2d210000u})
    for (int shift = 0; shift < 32; shift += 8) body += static_cast<char>(value >> shift);
  body += '\x20';  // attribute
  body += '\0';    // level
  body += static_cast<char>(name.size());
  body += name;
  body += static_cast<char>(crc & 0xff);
  body += static_cast<char>(crc >> 8);
  uint8_t sum = 0;
  for (char c : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum) + body;
}

// Of thousands of description members only the last counts, and only it is
// read: an archive of 5,000 members of 1 MiB each (a sparse file) costs no
// more than a small one. Reading them all takes minutes.
TEST(Hostile, OnlyTheLastOfManyDescriptionsIsRead) {
  Workspace work;
  work.make_dir("area");
  const std::string last = "the last\r\n";
  uint16_t crc = 0;
  for (char c : last) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  {
    int fd = ::open(work.path("area/DUP.LZH").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    off_t at = 0;
    const std::string header = lha_stored_header("FILE_ID.DIZ", 1 << 20, 0);  // zeros
    for (int i = 0; i < 5000; ++i) {
      ASSERT_EQ(::pwrite(fd, header.data(), header.size(), at), static_cast<ssize_t>(header.size()));
      at += static_cast<off_t>(header.size()) + (1 << 20);
    }
    const std::string tail = lha_stored_header("FILE_ID.DIZ", last.size(), crc) + last + '\0';
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const auto start = Clock::now();
  e2e::RunResult run = work.run({"DUP.LZH"}, in_area(work));
  EXPECT_LT(seconds_since(start), 10.0);  // a sanitizer build
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("area/FILE_ID.DIZ"), last);
}

// The archivers reach the archive however long the current directory's path.
TEST(Hostile, ArchiversWorkInADirectoryDeeperThanThePathLimit) {
  Workspace work;
  work.make_dir("area");
  tool(work, "uc", "tail -c +5 \"$2\" > FILE_ID.DIZ\n");
  const std::string deep = fixtures::make_deep_dir(work.path("area"), 25);
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  fixtures::write_deep(deep + "/A.UC2", "UC2\x1aUC2 text\r\n");
  // Read in-process beside it.
  fixtures::make_deflate64_zip(work.path("B.ZIP"), {{"FILE_ID.DIZ", "ZIP text\r\n"}});
  fixtures::write_deep(deep + "/B.ZIP", fixtures::read_file(work.path("B.ZIP")));
  e2e::RunOptions options = in_area(work);
  options.cwd = deep.substr(work.path("").size() + 1);
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.find("Unable"), std::string::npos) << run.err;
  const std::string listing = fixtures::read_deep(deep + "/DIR.TXT");
  EXPECT_NE(listing.find("A.UC2 P "), std::string::npos) << listing;
  EXPECT_NE(listing.find(" UC2 text\r\nB.ZIP P "), std::string::npos) << listing;
  EXPECT_EQ(listing.substr(listing.size() - 11), " ZIP text\r\n") << listing;
  EXPECT_TRUE(scratch_left(work).empty());
}

// An archiver that leaves a chain of directories deeper than any path in its
// scratch directory (3000 deep) spoils nothing: the chain is removed, the
// archives after it keep their descriptions, and nothing is left in $TMPDIR.
TEST(Hostile, ADeepTreeLeftInTheScratchDirectoryIsRemoved) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool oneCpu;
  } cases[] = {
      {"single file", {"A.UC2"}, false},
      {"batch, with helpers", {"-B"}, false},
      {"batch, alone", {"-B"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace work;
    for (const char* name : {"A.UC2", "B.UC2", "C.UC2", "D.UC2"})
      work.write(std::string("area/") + name, std::string("UC2\x1a") + name[0]);
    date_all(work);
    tool(work, "uc",
         "name=$(tail -c +5 \"$2\")\n"
         "printf '%s\\r\\n' \"$name\" > FILE_ID.DIZ\n"
         "[ \"$name\" = A ] || exit 0\n"
         "perl -e 'for (1..3000) { mkdir \"d\" or die; chdir \"d\" or die }' || exit 1\n");
    e2e::RunOptions options = in_area(work);
    options.oneCpu = c.oneCpu;
    e2e::RunResult run = work.run(c.arguments, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.find("Unable"), std::string::npos) << run.err;
    if (c.arguments[0] == "-B") {
      EXPECT_EQ(work.read("area/DIR.TXT"), "A.UC2 P 951209\n A\r\nB.UC2 P 951209\n B\r\n"
                                           "C.UC2 P 951209\n C\r\nD.UC2 P 951209\n D\r\n");
    } else {
      EXPECT_EQ(work.read("area/FILE_ID.DIZ"), "A\r\n");
    }
    EXPECT_EQ(scratch_left(work), std::vector<std::string>{});
  }
}

// A helper stopped in the middle of the run (SIGSTOP) holds nothing up: it is
// killed, the file it was on is described by the run itself and its others
// elsewhere, and the run ends long before the archivers' time limit, with
// every entry as a run without helpers writes it.
TEST(Hostile, AStoppedHelperIsKilledAndItsFilesDescribedElsewhere) {
  Workspace work;
  std::string expected;
  for (char name = 'A'; name <= 'H'; ++name) {
    work.write(std::string("area/") + name + ".UC2", std::string("UC2\x1a") + name);
    expected += std::string(1, name) + ".UC2 P 951209\n " + name + "\r\n";
  }
  date_all(work);
  tool(work, "uc",
       std::string(e2e::ASK_OUTSIDE_HAND) +
           "sleep 0.2\n"
           "printf '%s\\r\\n' \"$(tail -c +5 \"$2\")\" > FILE_ID.DIZ\n");
  // While the first archiver runs, every helper is stopped (among them the
  // one that asked for it): the processes of naro's that start nothing
  // themselves, where the processes that start the archivers have them.
  std::vector<pid_t> stopped;
  e2e::OutsideHand hand(work.temp_dir(), [&stopped](int request, const std::string&) {
    if (request != 1) return;
    for (pid_t child : children_of(e2e::running_naro())) {
      if (!children_of(child).empty()) continue;
      ::kill(child, SIGSTOP);
      stopped.push_back(child);
    }
  });
  const auto start = Clock::now();
  e2e::RunResult run = work.run({"-B"}, in_area(work));
  const double seconds = seconds_since(start);
  if (stopped.empty()) GTEST_SKIP() << "no helpers here";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("area/DIR.TXT"), expected);
  EXPECT_LT(seconds, 30.0);
  for (pid_t helper : stopped) EXPECT_TRUE(gone(helper));
  EXPECT_EQ(scratch_left(work), std::vector<std::string>{});
}

// With too few descriptors to start the archiver, the run never says that the
// archiver cannot be called, and never leaves a scratch directory: at the
// limit where naro itself runs short it says what ran out, and ends. (Above
// it, the archiver may run short itself; that is its own failure.)
TEST(Hostile, NoDescriptorLeftForTheArchiverEndsTheRun) {
  if (e2e::program_is_sanitized()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  const std::string message = "Error: Out of resources (Too many open files).\n";
  bool seen = false;
  const char* name = "A.UC2";
  for (unsigned limit = 4; limit <= 16; ++limit) {
    SCOPED_TRACE(std::string(name) + ", " + std::to_string(limit) + " descriptors");
    Workspace work;
    work.make_dir("area");
    tool(work, "uc", "tail -c +5 \"$2\" > FILE_ID.DIZ\n");
    work.write("area/A.UC2", "UC2\x1atext\r\n");
    e2e::RunOptions options = in_area(work);
    options.openFileLimit = static_cast<int>(limit);
    e2e::RunResult run = work.run({name}, options);
    EXPECT_EQ(run.err.find("Unable"), std::string::npos) << run.err;
    if (run.status == 0 && work.exists("area/FILE_ID.DIZ")) {
      EXPECT_EQ(work.read("area/FILE_ID.DIZ"), "text\r\n");
    }
    if (run.err.find("Out of resources") != std::string::npos) {
      // Fewer still, and FILE_ID.DIZ cannot be made before the file is
      // processed.
      const std::string atArchiver = std::string("\nProcessing: ") + name + " " + message;
      EXPECT_TRUE(run.err == atArchiver || run.err == message) << run.err;
      EXPECT_EQ(run.status, 1);
      seen = seen || run.err == atArchiver;
    }
    EXPECT_TRUE(scratch_left(work).empty());
  }
  EXPECT_TRUE(seen) << "no limit left naro short of descriptors at the archiver";
}

}  // namespace
