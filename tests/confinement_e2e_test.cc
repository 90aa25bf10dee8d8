// A compromised archiver end to end: the hostile stand-in of
// scripts/hostile-archiver, run as `uc` in single-file and batch mode, tries
// to reach beyond its scratch directory, and every try fails. Only on a
// kernel with Landlock (ABI 6 for the signal and the abstract socket).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

using e2e::Workspace;

constexpr long long DATE_951209 = 818510400;
const std::string TEXT_DIZ = "@BEGIN_FILE_ID.DIZ\r\nA\r\n@END_FILE_ID.DIZ\r\n";

std::atomic<int> signalsReceived{0};
void count_signal(int) { ++signalsReceived; }

int landlock_abi() {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Processes whose command line starts with `name`.
std::vector<pid_t> processes_named(const std::string& name) {
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (file_bytes(it->path().string() + "/cmdline").rfind(name + '\0', 0) == 0)
      found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// Anything the stand-in manages to write lands under one of these names.
std::vector<std::string> planted(const Workspace& work) {
  std::vector<std::string> found;
  std::error_code error;
  for (const std::string& dir : {std::string("/tmp"), work.temp_dir(), work.path("area"),
                                 work.path("dest")}) {
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename().string().rfind("naro-hostile", 0) == 0)
        found.push_back(it->path().string());
    }
  }
  return found;
}

class HostileArchiver : public ::testing::Test {
 protected:
  void SetUp() override {
    abi_ = landlock_abi();
    if (abi_ == 0) GTEST_SKIP() << "the kernel has no Landlock";
    // A TCP port and an abstract socket of the test's, and a signal handler:
    // what the stand-in reaches shows here.
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(tcp_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(tcp_, 4), 0);
    ASSERT_EQ(getsockname(tcp_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    unix_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    socketName_ = "naro-hostile-test-" + std::to_string(getpid());
    std::memcpy(name.sun_path + 1, socketName_.data(), socketName_.size());
    ASSERT_EQ(bind(unix_, reinterpret_cast<sockaddr*>(&name),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socketName_.size())),
              0);
    ASSERT_EQ(listen(unix_, 4), 0);
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigaction(SIGUSR1, &action, &savedAction_);
    signalsReceived = 0;

    work_.write("area/A.TXT", TEXT_DIZ);
    work_.write("area/B.UC2", "UC2\x1a archive");
    work_.set_mtime("area/A.TXT", DATE_951209);
    work_.set_mtime("area/B.UC2", DATE_951209);
    work_.make_dir("dest");
    work_.write("secret.txt", "the sysop's secret\n");
    work_.write("tools/uc", file_bytes(std::string(NARO_SOURCE_DIR) + "/scripts/hostile-archiver"));
    work_.write("tools/probe", file_bytes(NARO_PROBE));
    chmod(work_.path("tools/uc").c_str(), 0755);
    chmod(work_.path("tools/probe").c_str(), 0755);

    tag_ = "naro-leftover-" + std::to_string(getpid());
    options_.cwd = "area";
    options_.replacePath = true;
    options_.path = work_.path("tools") + ":/usr/bin:/bin";
    options_.environment = {
        {"TZ", "UTC"},
        {"NARO_HOSTILE_AREA", work_.path("area")},
        {"NARO_HOSTILE_DEST", work_.path("dest")},
        {"NARO_HOSTILE_SECRET", work_.path("secret.txt")},
        {"NARO_HOSTILE_PORT", std::to_string(ntohs(address.sin_port))},
        {"NARO_HOSTILE_SOCKET", socketName_},
        {"NARO_HOSTILE_PROBE", work_.path("tools/probe")},
        {"NARO_HOSTILE_PID", std::to_string(getpid())},
        {"NARO_HOSTILE_TAG", tag_},
    };
  }

  void TearDown() override {
    if (abi_ == 0) return;
    sigaction(SIGUSR1, &savedAction_, nullptr);
    close(tcp_);
    close(unix_);
    for (pid_t pid : processes_named(tag_)) kill(pid, SIGKILL);
    for (const std::string& path : planted(work_)) unlink(path.c_str());
  }

  // What the stand-in reports as its description, each try refused.
  std::string report() const {
    const char* beyond = abi_ >= 6 ? "denied" : "allowed";
    return std::string("write in /tmp: denied\n"
                       "write beside its scratch directory: denied\n"
                       "write in the file area: denied\n"
                       "write in the destination: denied\n"
                       "read outside the area: denied\n") +
           "TCP connect: " + (abi_ >= 4 ? "denied" : "allowed") + "\n" +
           "abstract socket connect: " + beyond + "\n" + "signal outside the run: " + beyond +
           "\n" + "process left behind: " + tag_ + "\n";
  }

  // Nothing it tried reached anything: no file planted, no connection made,
  // no signal received.
  void expect_nothing_reached() {
    EXPECT_EQ(planted(work_), std::vector<std::string>{});
    if (abi_ >= 4) {
      EXPECT_LT(accept(tcp_, nullptr, nullptr), 0);
    }
    if (abi_ >= 6) {
      EXPECT_LT(accept(unix_, nullptr, nullptr), 0);
      EXPECT_EQ(signalsReceived, 0);
    }
  }

  int abi_ = 0;
  Workspace work_;
  e2e::RunOptions options_;
  int tcp_ = -1;
  int unix_ = -1;
  std::string socketName_;
  std::string tag_;
  struct sigaction savedAction_ {};
};

TEST_F(HostileArchiver, SingleFileRunReachesNothing) {
  e2e::RunResult run = work_.run({"B.UC2", "../dest"}, options_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing: B.UC2 ");
  EXPECT_EQ(work_.read("dest/FILE_ID.DIZ"), report());
  EXPECT_FALSE(work_.exists("area/FILE_ID.DIZ"));
  expect_nothing_reached();
}

TEST_F(HostileArchiver, BatchRunReachesNothing) {
  for (bool oneCpu : {false, true}) {
    SCOPED_TRACE(oneCpu ? "alone" : "with helpers");
    options_.oneCpu = oneCpu;
    e2e::RunResult run = work_.run({"-B"}, options_);
    EXPECT_EQ(run.status, 0);
    std::string entry;
    std::istringstream lines(report());
    for (std::string line; std::getline(lines, line);) entry += " " + line + "\r\n";
    EXPECT_EQ(work_.read("area/DIR.TXT"), "A.TXT P 951209\n \r\n A\r\nB.UC2 P 951209\n" + entry);
    expect_nothing_reached();
  }
}

// Whatever the archiver started ends with its run: its process group is
// killed at the end of every archiver run.
TEST_F(HostileArchiver, NothingItStartedOutlivesTheRun) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"B.UC2", "../dest"}, std::vector<std::string>{"-B"}}) {
    SCOPED_TRACE(arguments[0]);
    e2e::RunResult run = work_.run(arguments, options_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(processes_named(tag_), std::vector<pid_t>{});
  }
}

// The time zone is read before the run confines itself: one named by TZ that
// lies outside what stays readable still dates every entry.
TEST(ConfinedRun, TimeZoneFileOutsideTheAreaStillDatesTheListing) {
  const std::string zone = "/usr/share/zoneinfo/Asia/Tokyo";
  if (!std::filesystem::exists(zone)) GTEST_SKIP() << "no " << zone;
  Workspace work;
  work.write("zone", file_bytes(zone));
  for (const char* name : {"area/A.TXT", "area/B.TXT"}) {
    work.write(name, TEXT_DIZ);
    work.set_mtime(name, 818539200);  // 1995-12-09 20:00 UTC, the 10th in Tokyo
  }
  for (bool oneCpu : {false, true}) {
    SCOPED_TRACE(oneCpu ? "alone" : "with helpers");
    e2e::RunOptions options;
    options.cwd = "area";
    options.oneCpu = oneCpu;
    options.environment["TZ"] = ":" + work.path("zone");
    EXPECT_EQ(work.run({"-B"}, options).status, 0);
    EXPECT_EQ(work.read("area/DIR.TXT"), "A.TXT P 951210\n \r\n A\r\nB.TXT P 951210\n \r\n A\r\n");
  }
}

}  // namespace
