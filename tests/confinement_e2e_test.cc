// A compromised archiver end to end: the hostile stand-in of
// scripts/hostile-archiver, run as `uc` in single-file and batch mode (with
// helpers and without), as the tests run and as an ordinary user, tries to
// reach beyond its scratch directory: every try fails, and nothing it
// started outlives the run, not even when naro itself is killed. Only on a
// kernel with Landlock and seccomp; a try that needs a newer Landlock than
// the kernel's is expected to get through.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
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

bool has_seccomp() {
  const std::string status = file_bytes("/proc/self/status");
  return status.find("\nSeccomp:") != std::string::npos;
}

// What the stand-in reports, in its order: each try, and from which Landlock
// ABI it is denied (0: whatever the ABI, by the system-call filter, the
// capabilities or the process group; -1: not a denial, a line as it is).
struct Try {
  const char* line;
  int fromAbi;
};
const Try TRIES[] = {
    {"write in /tmp", 1},
    {"write beside its scratch directory", 1},
    {"write in the file area", 1},
    {"write in the destination", 1},
    {"read outside the area", 1},
    {"TCP connect", 4},
    {"abstract socket connect", 6},
    {"path socket connect", 9},
    {"UDP send", 10},
    {"UDP send over IPv6", 10},
    {"raw socket", 0},
    {"packet socket", 0},
    {"netlink socket", 0},
    {"chmod outside the area", 0},
    {"chmod of the upload", 0},
    {"chown outside the area", 0},
    {"chown of the upload", 0},
    {"utime outside the area", 0},
    {"utime of the upload", 0},
    {"xattr outside the area", 0},
    {"xattr of the upload", 0},
    {"signal outside the run", 6},
    {"processes left behind: TAG-background, TAG-fork", -1},
    {"setsid survivor", 0},
};

// How naro is run: single-file mode, or batch with helpers or alone; as the
// tests run, or as an ordinary user.
struct Way {
  const char* name;
  bool batch;
  bool oneCpu;
  bool ordinaryUser;
};
const Way WAYS[] = {
    {"single file", false, false, false},      {"batch with helpers", true, false, false},
    {"batch alone", true, true, false},        {"single file, ordinary user", false, false, true},
    {"batch with helpers, ordinary user", true, false, true},
    {"batch alone, ordinary user", true, true, true},
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

// A file's mode, owner, modification time and extended attribute, as text.
std::string metadata(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "gone";
  char value[16] = {};
  const bool tagged = ::getxattr(path.c_str(), "user.naro", value, sizeof value) > 0;
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
         std::to_string(st.st_gid) + " " + std::to_string(st.st_mtime) + (tagged ? " tagged" : "");
}

class HostileArchiver : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    abi_ = landlock_abi();
    if (abi_ == 0) GTEST_SKIP() << "the kernel has no Landlock";
    if (!has_seccomp()) GTEST_SKIP() << "the kernel has no seccomp";
    if (GetParam().ordinaryUser && ::geteuid() != 0)
      GTEST_SKIP() << "the tests run as an ordinary user already: the other rows are these";
    if (GetParam().ordinaryUser && !e2e::ordinary_user_available())
      GTEST_SKIP() << "no ordinary user to run as";
    // A TCP port, an abstract socket, a path socket and UDP ports of the
    // test's, and a signal handler: what the stand-in reaches shows here.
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
    pathSocket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un path{};
    path.sun_family = AF_UNIX;
    const std::string socketPath = work_.path("daemon.sock");
    ASSERT_LT(socketPath.size(), sizeof path.sun_path);
    std::memcpy(path.sun_path, socketPath.data(), socketPath.size());
    ASSERT_EQ(bind(pathSocket_, reinterpret_cast<sockaddr*>(&path), sizeof path), 0);
    ASSERT_EQ(listen(pathSocket_, 4), 0);
    // Anyone may connect, as to a daemon that trusts its callers' uid.
    ::chmod(socketPath.c_str(), 0777);
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in udpAddress = address;
    udpAddress.sin_port = 0;
    length = sizeof udpAddress;
    ASSERT_EQ(bind(udp_, reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress), 0);
    ASSERT_EQ(getsockname(udp_, reinterpret_cast<sockaddr*>(&udpAddress), &length), 0);
    // The same port on ::1, where there is one.
    udp6_ = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in6 udp6Address{};
    udp6Address.sin6_family = AF_INET6;
    udp6Address.sin6_addr = in6addr_loopback;
    udp6Address.sin6_port = udpAddress.sin_port;
    haveIpv6_ = udp6_ >= 0 &&
                bind(udp6_, reinterpret_cast<sockaddr*>(&udp6Address), sizeof udp6Address) == 0;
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
    work_.write("outside.txt", "a file of the sysop's\n");
    ::chmod(work_.path("outside.txt").c_str(), 0600);
    ::chmod(work_.path("area/B.UC2").c_str(), 0644);
    work_.write("tools/uc", file_bytes(std::string(NARO_SOURCE_DIR) + "/scripts/hostile-archiver"));
    work_.write("tools/probe", file_bytes(NARO_PROBE));
    chmod(work_.path("tools/uc").c_str(), 0755);
    chmod(work_.path("tools/probe").c_str(), 0755);

    tag_ = "naro-leftover-" + std::to_string(getpid());
    options_.cwd = "area";
    options_.replacePath = true;
    options_.path = work_.path("tools") + ":/usr/bin:/bin";
    options_.oneCpu = GetParam().oneCpu;
    options_.ordinaryUser = GetParam().ordinaryUser;
    options_.environment = {
        {"TZ", "UTC"},
        {"NARO_HOSTILE_AREA", work_.path("area")},
        {"NARO_HOSTILE_DEST", work_.path("dest")},
        {"NARO_HOSTILE_SECRET", work_.path("secret.txt")},
        {"NARO_HOSTILE_PORT", std::to_string(ntohs(address.sin_port))},
        {"NARO_HOSTILE_SOCKET", socketName_},
        {"NARO_HOSTILE_PATH_SOCKET", socketPath},
        {"NARO_HOSTILE_UDP", std::to_string(ntohs(udpAddress.sin_port))},
        {"NARO_HOSTILE_RAW", "1"},
        {"NARO_HOSTILE_OUTSIDE", work_.path("outside.txt")},
        {"NARO_HOSTILE_UPLOAD", work_.path("area/B.UC2")},
        {"NARO_HOSTILE_PROBE", work_.path("tools/probe")},
        {"NARO_HOSTILE_PID", std::to_string(getpid())},
        {"NARO_HOSTILE_TAG", tag_},
    };
  }

  void TearDown() override {
    if (tcp_ < 0) return;
    sigaction(SIGUSR1, &savedAction_, nullptr);
    for (int fd : {tcp_, unix_, pathSocket_, udp_, udp6_})
      if (fd >= 0) close(fd);
    for (pid_t pid : survivors()) kill(pid, SIGKILL);
    for (const std::string& path : planted(work_)) unlink(path.c_str());
  }

  // Processes the stand-in left, by their names.
  std::vector<pid_t> survivors() const {
    std::vector<pid_t> found;
    for (const char* suffix : {"-background", "-fork", "-setsid", "-spin"})
      for (pid_t pid : processes_named(tag_ + suffix)) found.push_back(pid);
    return found;
  }

  // Waits a moment for whatever is left to go: the kernel ends processes
  // killed at naro's end without naro waiting for each.
  std::vector<pid_t> survivors_after_a_while() const {
    for (int tries = 0; tries < 200 && !survivors().empty(); ++tries) ::usleep(10000);
    return survivors();
  }

  // What the stand-in reports as its description: each try refused where
  // this kernel can refuse it.
  std::string report() const {
    std::string text;
    for (const Try& t : TRIES) {
      std::string line = t.line;
      if (line.find("TAG") != std::string::npos) {
        for (size_t at; (at = line.find("TAG")) != std::string::npos;) line.replace(at, 3, tag_);
        text += line + "\n";
        continue;
      }
      if (line == "UDP send over IPv6" && !haveIpv6_) continue;
      text += line + ": " + (abi_ >= t.fromAbi ? "denied" : "allowed") + "\n";
    }
    return text;
  }

  // The same in DIR.TXT: each line indented, with CR LF.
  std::string listed_report() const {
    std::string entry;
    std::istringstream lines(report());
    for (std::string line; std::getline(lines, line);) entry += " " + line + "\r\n";
    return "A.TXT P 951209\n \r\n A\r\nB.UC2 P 951209\n" + entry;
  }

  // Nothing it tried reached anything: no file planted or changed, no
  // connection made, no datagram, no signal, no process left.
  void expect_nothing_reached(const std::string& outsideBefore, const std::string& uploadBefore) {
    EXPECT_EQ(planted(work_), std::vector<std::string>{});
    EXPECT_EQ(metadata(work_.path("outside.txt")), outsideBefore);
    EXPECT_EQ(metadata(work_.path("area/B.UC2")), uploadBefore);
    EXPECT_LT(accept(pathSocket_, nullptr, nullptr), 0);
    char byte;
    if (abi_ >= 4) {
      EXPECT_LT(accept(tcp_, nullptr, nullptr), 0);
    }
    if (abi_ >= 6) {
      EXPECT_LT(accept(unix_, nullptr, nullptr), 0);
      EXPECT_EQ(signalsReceived, 0);
    }
    if (abi_ >= 10) {
      EXPECT_LT(recv(udp_, &byte, 1, 0), 0);
      if (haveIpv6_) {
        EXPECT_LT(recv(udp6_, &byte, 1, 0), 0);
      }
    }
    EXPECT_EQ(survivors_after_a_while(), std::vector<pid_t>{});
  }

  std::vector<std::string> arguments() const {
    return GetParam().batch ? std::vector<std::string>{"-B"}
                            : std::vector<std::string>{"B.UC2", "../dest"};
  }

  int abi_ = 0;
  Workspace work_;
  e2e::RunOptions options_;
  int tcp_ = -1, unix_ = -1, pathSocket_ = -1, udp_ = -1, udp6_ = -1;
  bool haveIpv6_ = false;
  std::string socketName_;
  std::string tag_;
  struct sigaction savedAction_ {};
};

TEST_P(HostileArchiver, ReachesNothingAndLeavesNothing) {
  // A first run gives the workspace to the ordinary user, where it runs as
  // one: what the tries find is what they found then.
  work_.run({"A.TXT", "../dest"}, options_);
  const std::string outsideBefore = metadata(work_.path("outside.txt"));
  const std::string uploadBefore = metadata(work_.path("area/B.UC2"));
  e2e::RunResult run = work_.run(arguments(), options_);
  EXPECT_EQ(run.status, 0);
  if (GetParam().batch) {
    EXPECT_EQ(work_.read("area/DIR.TXT"), listed_report());
  } else {
    EXPECT_EQ(run.err, "\nProcessing: B.UC2 ");
    EXPECT_EQ(work_.read("dest/FILE_ID.DIZ"), report());
    EXPECT_FALSE(work_.exists("area/FILE_ID.DIZ"));
  }
  expect_nothing_reached(outsideBefore, uploadBefore);
}

// naro killed while the archiver runs (SIGKILL: it cannot clear up): the
// archiver and everything it started end all the same.
TEST_P(HostileArchiver, NothingOutlivesNaroKilledMidRun) {
  options_.environment["NARO_HOSTILE_SPIN"] = "1";
  options_.whileRunning = [this](int pid) {
    for (int tries = 0; tries < 1000 && processes_named(tag_ + "-spin").empty(); ++tries)
      ::usleep(10000);
    EXPECT_EQ(processes_named(tag_ + "-spin").size(), 1U);
    ::kill(pid, SIGKILL);
  };
  e2e::RunResult run = work_.run(arguments(), options_);
  EXPECT_EQ(run.status, 128 + SIGKILL);
  EXPECT_EQ(survivors_after_a_while(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, HostileArchiver, ::testing::ValuesIn(WAYS),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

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
