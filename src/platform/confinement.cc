// Landlock through its three system calls. The installed headers may be older
// than the running kernel, so what they lack is defined here; every access
// right is masked by the ABI the kernel reports, so an older kernel is given
// only what it knows.
#include "platform/confinement.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/syscall_filter.h"

#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_FS_RESOLVE_UNIX
#define LANDLOCK_ACCESS_FS_RESOLVE_UNIX (1ULL << 16)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_UDP
#define LANDLOCK_ACCESS_NET_BIND_UDP (1ULL << 2)
#define LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP (1ULL << 3)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

namespace naro::platform {

namespace {

constexpr int RULE_PATH_BENEATH = 1;

// The ruleset's attributes as the newest kernels take them; an older kernel
// is given only the fields it knows.
struct RulesetAttributes {
  uint64_t handledFs = 0;
  uint64_t handledNet = 0;
  uint64_t scoped = 0;
};

struct PathBeneath {
  uint64_t allowed;
  int32_t parent;
} __attribute__((packed));

constexpr uint64_t READ = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t RUN = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr uint64_t WRITE = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR |
                           LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SYM |
                           LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_REFER |
                           LANDLOCK_ACCESS_FS_TRUNCATE;
// What a rule on a file (rather than a directory) may grant.
constexpr uint64_t FILE_RIGHTS = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                 LANDLOCK_ACCESS_FS_IOCTL_DEV;

// Every file system right of an ABI version. Truncation is handled only where
// `truncation` says so: a handled right that no rule grants makes the kernel
// walk every path opened up to its mount's root, under a lock all processes
// share. Archivers, which are not ours, have it handled (granted in their
// scratch directory only); the run and its helpers, which open nothing for
// truncation, have their system-call filter stand in for it.
uint64_t fs_rights(int abi, bool truncation) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: bits 0-12
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3 && truncation) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  // Connecting to a socket by its path.
  if (abi >= 9) rights |= LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
  return rights;
}

// Every network right of an ABI version: TCP from 4, UDP from 10.
uint64_t net_rights(int abi) {
  uint64_t rights = 0;
  if (abi >= 4) rights |= LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
  if (abi >= 10) rights |= LANDLOCK_ACCESS_NET_BIND_UDP | LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP;
  return rights;
}

int query_abi() {
#ifdef NARO_NO_CONFINEMENT
  return 0;
#else
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
#endif
}

// The program's, libraries' and loader's directories; those that do not exist
// are passed over.
const char* const SYSTEM_DIRS[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Of /etc, what a program reads to start and to tell the local time.
const char* const SYSTEM_FILES[] = {"/etc/ld.so.cache", "/etc/ld.so.preload", "/etc/localtime",
                                    "/dev/zero", "/dev/urandom"};

// Paths of rules looked up once, by hold_paths: a descriptor of each (-1:
// not there, passed over), and whether it is a directory. A process forked
// later has the same descriptors, and makes its rules from them too.
struct HeldPath {
  std::string path;
  int fd = -1;
  bool directory = false;
};
std::vector<HeldPath> heldPaths;

const HeldPath* held_path(const std::string& path) {
  for (const HeldPath& held : heldPaths)
    if (held.path == path) return &held;
  return nullptr;
}

class Ruleset {
 public:
  Ruleset(int abi, bool truncation) : handled_(fs_rights(abi, truncation)) {
    RulesetAttributes attributes;
    attributes.handledFs = handled_;
    size_t size = sizeof attributes.handledFs;
    if (abi >= 4) {
      attributes.handledNet = net_rights(abi);
      size += sizeof attributes.handledNet;
    }
    if (abi >= 6) {
      attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
      size += sizeof attributes.scoped;
    }
    fd_ = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (fd_ < 0) error_ = errno;
  }
  ~Ruleset() {
    if (fd_ >= 0) close(fd_);
  }
  Ruleset(const Ruleset&) = delete;
  Ruleset& operator=(const Ruleset&) = delete;

  bool usable() const { return fd_ >= 0 && !failed_; }
  // Why it is not: the system's error number.
  int error() const { return error_ != 0 ? error_ : EPERM; }
  int descriptor() const { return fd_; }

  // Allows `rights` on `path` (links followed) and, for a directory, on all
  // beneath it. A path that is not there is passed over.
  void allow(const std::string& path, uint64_t rights) {
    if (fd_ < 0 || path.empty()) return;
    if (const HeldPath* held = held_path(path)) {
      if (held->fd >= 0) add(held->fd, held->directory ? rights : rights & FILE_RIGHTS);
      return;
    }
    int target = open_path(path);
    // A path that is not there, or that we may not reach, is passed over; a
    // rule left out for want of a descriptor would leave out what the
    // process needs.
    if (target < 0) {
      if (errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ELOOP &&
          errno != ENAMETOOLONG) {
        failed_ = true;
        error_ = errno;
      }
      return;
    }
    add_to_either(target, rights);
    close(target);
  }

  // A rule for what `target` stands for, a directory or not, without asking
  // which: the kernel refuses a rule that grants a file more than
  // FILE_RIGHTS (EINVAL, for nothing else here), and the file is then given
  // its share of `rights`. Rights a file may have anyway go in one call.
  void add_to_either(int target, uint64_t rights) {
    const uint64_t allowed = rights & handled_;
    if ((allowed & ~FILE_RIGHTS) == 0) {
      add(target, allowed);
      return;
    }
    PathBeneath rule = {allowed, target};
    if (syscall(SYS_landlock_add_rule, fd_, RULE_PATH_BENEATH, &rule, 0) == 0) return;
    if (errno != EINVAL) {
      failed_ = true;
      error_ = errno;
      return;
    }
    add(target, rights & FILE_RIGHTS);
  }

  // Allows reading the regular file that `fd` stands for (a descriptor
  // taken earlier): the rule is made from it, so the file is the one that
  // was found then. Anything else (a directory) is granted nothing.
  void allow_file(int fd) {
    struct stat st;
    if (fd_ < 0 || fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    PathBeneath rule = {LANDLOCK_ACCESS_FS_READ_FILE & handled_, fd};
    if (syscall(SYS_landlock_add_rule, fd_, RULE_PATH_BENEATH, &rule, 0) != 0) {
      failed_ = true;
      error_ = errno;
    }
  }

  // A rule for what `target` stands for.
  void add(int target, uint64_t rights) {
    PathBeneath rule = {rights & handled_, target};
    if (rule.allowed != 0 &&
        syscall(SYS_landlock_add_rule, fd_, RULE_PATH_BENEATH, &rule, 0) != 0) {
      failed_ = true;
      error_ = errno;
    }
  }

  void allow_all(const Confinement& confinement) {
    for (const char* dir : SYSTEM_DIRS) allow(dir, READ | RUN);
    for (const char* file : SYSTEM_FILES) allow(file, LANDLOCK_ACCESS_FS_READ_FILE);
    // Shells open it with O_TRUNC for their redirections.
    allow("/dev/null", LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                           LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV);
    // A script on PATH is read by its interpreter.
    for (const std::string& dir : confinement.programDirs)
      allow(dir, LANDLOCK_ACCESS_FS_READ_FILE | RUN);
    for (const std::string& path : confinement.readable) allow(path, READ);
    for (int fd : confinement.readableFiles) allow_file(fd);
    allow(confinement.scratch, READ | WRITE);
    for (const std::string& dir : confinement.removableIn)
      allow(dir, LANDLOCK_ACCESS_FS_REMOVE_FILE);
    for (const std::string& dir : confinement.emptyDirsRemovableIn)
      allow(dir, LANDLOCK_ACCESS_FS_REMOVE_DIR);
    // Named for this process: "/proc/self" is resolved now.
    if (confinement.ownProcess) allow("/proc/self", READ);
    if (confinement.processes) allow("/proc", READ);
  }

 private:
  uint64_t handled_;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
};

// Confines the calling thread with a finished ruleset.
bool restrict_thread(const Ruleset& ruleset) {
  if (!ruleset.usable()) return false;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_landlock_restrict_self, ruleset.descriptor(), 0) == 0;
}

}  // namespace

void hold_paths(const Confinement& confinement) {
  if (confinement_abi() == 0) return;
  forget_held_paths();
  std::vector<std::string> paths(std::begin(SYSTEM_DIRS), std::end(SYSTEM_DIRS));
  paths.insert(paths.end(), std::begin(SYSTEM_FILES), std::end(SYSTEM_FILES));
  paths.push_back("/dev/null");
  paths.insert(paths.end(), confinement.programDirs.begin(), confinement.programDirs.end());
  for (const std::string& path : paths) {
    // Only absolute paths: "/proc/self" and relative ones name something
    // else in another process or directory.
    if (path.empty() || path[0] != '/' || path.rfind("/proc", 0) == 0 || held_path(path)) continue;
    HeldPath held;
    held.path = path;
    held.fd = open_path(path);
    struct stat st;
    if (held.fd >= 0 && fstat(held.fd, &st) == 0) {
      held.directory = S_ISDIR(st.st_mode);
    } else if (held.fd >= 0 || (errno != ENOENT && errno != ENOTDIR && errno != EACCES &&
                                errno != ELOOP && errno != ENAMETOOLONG)) {
      // Not to be passed over: a ruleset made later looks it up itself.
      if (held.fd >= 0) close(held.fd);
      continue;
    }
    heldPaths.push_back(std::move(held));
  }
}

void forget_held_paths() {
  // They were opened one after another: each run of numbers in one call.
  std::vector<int> fds;
  for (const HeldPath& held : heldPaths)
    if (held.fd >= 0) fds.push_back(held.fd);
  std::sort(fds.begin(), fds.end());
  for (size_t first = 0; first < fds.size();) {
    size_t last = first;
    while (last + 1 < fds.size() && fds[last + 1] == fds[last] + 1) ++last;
    if (last == first || syscall(SYS_close_range, fds[first], fds[last], 0) != 0)
      for (size_t i = first; i <= last; ++i) close(fds[i]);
    first = last + 1;
  }
  heldPaths.clear();
}

int confinement_abi() {
  static const int abi = query_abi();
  return abi;
}

#ifndef NARO_NO_CONFINEMENT

namespace {

// Set once this process (and so every process it starts later: the
// bounding set is inherited) has no capability left in its bounding set but
// the kept one. Written only by drop_bounding_set, never in a child that
// shares our memory.
bool boundingSetDropped = false;

constexpr uint32_t KEPT = 1U << CAP_DAC_READ_SEARCH;

// Drops every capability but the kept one from the bounding set, and clears
// the ambient set. True when every drop was made (a number past the
// kernel's last capability is refused as no capability at all).
__attribute__((no_sanitize("address", "undefined"))) bool drop_bounding_and_ambient() {
  bool dropped = true;
  for (long cap = 0; cap < 64; ++cap) {
    if (cap == CAP_DAC_READ_SEARCH) continue;
    if (syscall(SYS_prctl, PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) dropped = false;
  }
  syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return dropped;
}

}  // namespace

#endif

bool drop_bounding_set() {
#ifdef NARO_NO_CONFINEMENT
  return false;
#else
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Without the right to change it there is nothing to drop, and a try
  // changes nothing.
  if ((data[0].effective & (1U << CAP_SETPCAP)) == 0) return false;
  if (drop_bounding_and_ambient()) boundingSetDropped = true;
  return boundingSetDropped;
#endif
}

__attribute__((no_sanitize("address", "undefined"))) bool drop_capabilities() {
#ifdef NARO_NO_CONFINEMENT
  return false;
#else
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // The bounding set first, while the right to change it is still there; an
  // ordinary user has none to drop and may not try (each try would be
  // refused), and has nothing to gain from a program either (no_new_privs).
  // A process whose bounding set was dropped before it was made (a helper
  // forked by the run) has only the ambient set to clear.
  if (boundingSetDropped || (data[0].effective & (1U << CAP_SETPCAP)) == 0)
    syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  else
    drop_bounding_and_ambient();
  data[0].effective &= KEPT;
  data[0].permitted &= KEPT;
  data[0].inheritable = 0;
  data[1] = {};
  return syscall(SYS_capset, &header, data) == 0;
#endif
}

bool confine(const Confinement& confinement) {
  const int abi = confinement_abi();
  if (abi == 0) return false;
  Ruleset ruleset(abi, confinement.truncation);
  ruleset.allow_all(confinement);
  return restrict_thread(ruleset);
}

namespace {

// The ruleset of the programs a process starts, made once for as long as
// what they may reach stays the same: every archiver of a helper has the same.
struct ProgramRuleset {
  pid_t owner = 0;
  std::string key;
  std::unique_ptr<Ruleset> ruleset;
};

std::string key_of(const Confinement& c) {
  std::string key;
  auto add = [&key](const std::string& part) {
    key += std::to_string(part.size()) + ":" + part;
  };
  for (const auto* list : {&c.readable, &c.removableIn, &c.emptyDirsRemovableIn, &c.programDirs}) {
    for (const std::string& path : *list) add(path);
    key += ';';
  }
  for (int fd : c.readableFiles) add(std::to_string(fd));
  add(c.scratch);
  key += c.ownProcess ? '1' : '0';
  key += c.processes ? '1' : '0';
  key += c.truncation ? '1' : '0';
  return key;
}

const Ruleset& program_ruleset(int abi, const Confinement& confinement) {
  static ProgramRuleset cached;
  std::string key = key_of(confinement);
  if (!cached.ruleset || cached.owner != getpid() || cached.key != key ||
      !cached.ruleset->usable()) {
    cached.ruleset.reset();
    cached.ruleset = std::make_unique<Ruleset>(abi, confinement.truncation);
    cached.ruleset->allow_all(confinement);
    cached.owner = getpid();
    cached.key = std::move(key);
  }
  return *cached.ruleset;
}

}  // namespace

namespace {

// The kernel's sigaction, for the child below, which makes system calls only.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

struct ChildArguments {
  const ProgramStart* start;
  uint64_t defaults;  // bit sig - 1 for each signal set to its default action
  int ruleset;        // -1: not confined
  pid_t parent;       // the caller, whose death ends the program
  int error;          // set by the child when it could not start the program
};

// Limits `resource` to `soft` and `hard` (0: left as it is).
__attribute__((no_sanitize("address", "undefined"))) long limit_hard(int resource, uint64_t soft, uint64_t hard) {
  if (soft == 0) return 0;
  struct {
    uint64_t cur, max;
  } limit = {soft, hard}, old = {0, 0};
  if (syscall(SYS_prlimit64, 0, resource, nullptr, &old) != 0) return -1;
  // Never above what is there already.
  if (limit.max > old.max) limit.max = old.max;
  if (limit.cur > limit.max) limit.cur = limit.max;
  return syscall(SYS_prlimit64, 0, resource, &limit, nullptr);
}

// The child, sharing our memory until it runs the program (as posix_spawn's
// own child does): it makes system calls only, touches nothing of ours but
// `error`, and runs with every signal blocked until execve.
__attribute__((no_sanitize("address", "undefined"))) int start_child(void* argument) {
  auto* child = static_cast<ChildArguments*>(argument);
  const ProgramStart& start = *child->start;
  // No handler of ours may run here: caught signals, and those asked for,
  // get the default action; ignored ones stay ignored.
  // Those asked for are set without a look at what they were.
  for (int sig = 1; sig < 65; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction deflt{reinterpret_cast<void*>(SIG_DFL), 0, nullptr, 0};
    if ((child->defaults >> (sig - 1) & 1) != 0) {
      syscall(SYS_rt_sigaction, sig, &deflt, nullptr, 8);
      continue;
    }
    KernelSigaction old{};
    if (syscall(SYS_rt_sigaction, sig, nullptr, &old, 8) != 0) continue;
    if (old.handler != reinterpret_cast<void*>(SIG_DFL) &&
        old.handler != reinterpret_cast<void*>(SIG_IGN))
      syscall(SYS_rt_sigaction, sig, &deflt, nullptr, 8);
  }
  long failed = syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0;
  if (!failed && child->ruleset >= 0)
    failed = syscall(SYS_landlock_restrict_self, child->ruleset, 0) != 0;
  if (!failed) drop_capabilities();
  // It ends with us, however we end; should we have ended already, before
  // it asked, it ends now.
  if (!failed) {
    failed = syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
             syscall(SYS_getppid) != child->parent;
  }
  if (!failed) failed = syscall(SYS_setsid) < 0;
  if (!failed && start.workingDir != nullptr) failed = syscall(SYS_chdir, start.workingDir) != 0;
  if (!failed) {
    long in = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY);
    long null = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY);
    long error = start.errors >= 0        ? start.errors
                 : start.errorFile == nullptr ? null
                                              : syscall(SYS_openat, AT_FDCWD, start.errorFile,
                                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                                        0600);
    const long out = start.output >= 0                                  ? start.output
                     : start.errorFile != nullptr || start.errors >= 0 ? null
                                                                         : error;
    failed = in < 0 || null < 0 || error < 0 || syscall(SYS_dup3, in, 0, 0) < 0 ||
             syscall(SYS_dup3, error, 2, 0) < 0 || syscall(SYS_dup3, out, 1, 0) < 0;
  }
  if (!failed && start.passed >= 0 && start.passed != start.passedAs)
    failed = syscall(SYS_dup3, start.passed, start.passedAs, 0) < 0;
  if (!failed && start.passed >= 0) failed = syscall(SYS_fcntl, start.passedAs, F_SETFD, 0) != 0;
  // Descriptors of ours (the listing, the terminal, the ruleset) are none of
  // its business.
  if (!failed) {
    const unsigned first = start.passed >= 0 ? static_cast<unsigned>(start.passedAs) + 1 : 3;
    if (first > 3 && start.passedAs > 3) syscall(SYS_close_range, 3, start.passedAs - 1, 0);
    failed = syscall(SYS_close_range, first, ~0U, 0) != 0;
  }
  // Limits it cannot lift: the file size (the largest description, one byte
  // over), and the processor time a second past the time limit, which our
  // clock enforces before that.
  if (!failed) failed = limit_hard(RLIMIT_FSIZE, start.fileSizeLimit, start.fileSizeLimit) != 0;
  if (!failed && start.cpuSeconds > 0) {
    const uint64_t seconds = static_cast<uint64_t>(start.cpuSeconds);
    failed = limit_hard(RLIMIT_CPU, seconds, seconds + 1) != 0;
  }
  // The filter last: nothing of the above needs what it denies.
  if (!failed && start.filter != nullptr) failed = !install_filter(start.filter);
  if (!failed) {
    uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
    syscall(SYS_execve, start.path, start.argv, start.envp);
  }
  child->error = errno != 0 ? errno : ENOEXEC;
  syscall(SYS_exit, 127);
  return 127;
}

}  // namespace

int start_confined(const Confinement& confinement, const ProgramStart& start, pid_t& pid) {
  const int abi = confinement_abi();
  ChildArguments child{&start, 0, -1, getpid(), 0};
  for (int sig = 1; sig < 65; ++sig)
    if (sigismember(&start.defaults, sig) == 1) child.defaults |= uint64_t{1} << (sig - 1);
  if (abi > 0) {
    const Ruleset& ruleset = program_ruleset(abi, confinement);
    // Never started unconfined where the kernel confines: for want of a
    // descriptor, say, it is not started.
    if (!ruleset.usable()) return ruleset.error();
    child.ruleset = ruleset.descriptor();
  }
  // The child's stack, mapped once: each child is done with it when the
  // clone below returns, and a process forked later has its own copy.
  constexpr size_t STACK_SIZE = 64 * 1024;
  static void* stack = nullptr;
  if (stack == nullptr) {
    void* mapped = mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) return errno;
    stack = mapped;
  }
  // Nothing reaches a handler of ours in the child before it has put the
  // defaults back.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  // Like vfork: this thread waits until the child has run the program or
  // given up.
  pid = clone(start_child, static_cast<char*>(stack) + STACK_SIZE,
              CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
  const int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return cloneError;
  if (child.error != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return child.error;
  }
  return 0;
}

}  // namespace naro::platform
