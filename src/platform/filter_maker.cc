// The filter maker, run when naro is built: it makes the system-call filters
// (the run's, a helper's and an archiver's, whole and in two parts) with
// libseccomp from one
// table, and writes their programs out as C++ arrays, which the program
// installs as they are (syscall_filter.cc). A row of the table names a call
// and what each filter does with it. A helper's filter denies every call
// without a row of its own; an archiver's and the run's allow every call
// without one.
//
// Usage: filter_maker OUTPUT
#include <errno.h>
#include <linux/filter.h>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Use {
  ALLOW,
  DENY,          // fails with EPERM
  ABSENT,        // fails with ENOSYS, so that the C library falls back on another call
  NOTHING,       // does nothing, and says it worked
  NO_TRUNCATE,   // allowed unless its flags ask for O_TRUNC
  OWN,           // a signal to itself (or a thread of its own) only
  NO_NAMESPACE,  // a process made without a namespace of its own
};

struct CallRule {
  const char* name;
  Use helper;
  Use archiver;
  // The run's own process is filtered only where Landlock no longer rules
  // truncation for it.
  Use run = Use::ALLOW;
};

constexpr Use A = Use::ALLOW;
constexpr Use D = Use::DENY;
constexpr Use N = Use::NOTHING;

// What each filter does; a helper denies, an archiver and the run allow, what
// is not here.
const CallRule CALLS[] = {
    // Reading files and directories, and the scratch directory's upkeep.
    {"read", A, A},
    {"pread64", A, A},
    {"readv", A, A},
    {"preadv", A, A},
    {"preadv2", A, A},
    {"write", A, A},
    {"writev", A, A},
    {"lseek", A, A},
    {"close", A, A},
    {"fstat", A, A},
    {"newfstatat", A, A},
    {"statx", A, A},
    {"stat", A, A},
    {"lstat", A, A},
    {"fstatfs", A, A},
    {"access", A, A},
    {"faccessat", A, A},
    {"faccessat2", A, A},
    {"readlink", A, A},
    {"readlinkat", A, A},
    {"getdents64", A, A},
    {"getcwd", A, A},
    {"fcntl", A, A},
    {"dup", A, A},
    {"dup3", A, A},
    {"fadvise64", A, A},
    {"open", Use::NO_TRUNCATE, A, Use::NO_TRUNCATE},
    {"openat", Use::NO_TRUNCATE, A, Use::NO_TRUNCATE},
    {"creat", D, A, D},
    {"openat2", D, A, Use::ABSENT},
    {"unlink", A, A},
    {"unlinkat", A, A},
    {"rmdir", A, A},
    {"mkdir", A, A},
    {"mkdirat", A, A},
    {"symlink", A, A},
    {"symlinkat", A, A},
    // Memory, threads' locks, time, waits and signals.
    {"mmap", A, A},
    {"munmap", A, A},
    {"mremap", A, A},
    {"mprotect", A, A},
    {"madvise", A, A},
    {"brk", A, A},
    {"futex", A, A},
    {"set_robust_list", A, A},
    {"rseq", A, A},
    {"getrandom", A, A},
    {"clock_gettime", A, A},
    {"clock_getres", A, A},
    {"clock_nanosleep", A, A},
    {"nanosleep", A, A},
    {"gettimeofday", A, A},
    {"time", A, A},
    {"poll", A, A},
    {"ppoll", A, A},
    {"rt_sigaction", A, A},
    {"rt_sigprocmask", A, A},
    {"rt_sigreturn", A, A},
    {"sigaltstack", A, A},
    {"restart_syscall", A, A},
    {"kill", Use::OWN, A},
    {"tgkill", Use::OWN, A},
    {"exit", A, A},
    {"exit_group", A, A},
    {"wait4", A, A},
    {"waitid", A, A},
    // What the process is and has.
    {"getpid", A, A},
    {"gettid", A, A},
    {"getppid", A, A},
    {"getuid", A, A},
    {"geteuid", A, A},
    {"getgid", A, A},
    {"getegid", A, A},
    {"uname", A, A},
    {"sysinfo", A, A},
    {"getrlimit", A, A},
    {"prlimit64", A, A},
    {"sched_getaffinity", A, A},
    {"sched_yield", A, A},
    {"prctl", A, A},
    // The helper's pipes and sockets to the run and to its keeper, made
    // before the filter.
    {"sendmsg", A, A},
    {"recvmsg", A, A},
    {"sendto", A, A},
    {"recvfrom", A, A},
    {"shutdown", A, A},
    // A pipe of its own (the sanitizers test memory by writing it into one).
    {"pipe", A, A},
    {"pipe2", A, A},

    // No socket: an archiver is handed none, and a helper talks only on the
    // ones it has.
    {"socket", D, D},
    {"socketpair", D, D},
    // No change of a file's mode, owner, times or extended attributes, and
    // no truncation by name (Landlock rules truncation by descriptor). An
    // archiver is told a change worked, and nothing changes: archivers that
    // set the times of what they extract take a refusal for a failed
    // extraction.
    {"chmod", D, N},
    {"fchmod", D, N},
    {"fchmodat", D, N},
    {"fchmodat2", D, N},
    {"chown", D, N},
    {"fchown", D, N},
    {"lchown", D, N},
    {"fchownat", D, N},
    {"utime", D, N},
    {"utimes", D, N},
    {"futimesat", D, N},
    {"utimensat", D, N},
    {"setxattr", D, N},
    {"lsetxattr", D, N},
    {"fsetxattr", D, N},
    {"removexattr", D, N},
    {"lremovexattr", D, N},
    {"fremovexattr", D, N},
    {"setxattrat", D, N},
    {"removexattrat", D, N},
    {"file_setattr", D, N},
    {"truncate", D, D, D},
    // Nothing outlives its run: it stays in its process group, which is
    // killed at the end, and makes no namespace to hide in.
    {"setsid", D, D},
    {"setpgid", D, D},
    {"clone", D, Use::NO_NAMESPACE},
    {"clone3", D, Use::ABSENT},
    {"unshare", D, D},
    {"setns", D, D},
    // No reach into other processes.
    {"ptrace", D, D},
    {"process_vm_readv", D, D},
    {"process_vm_writev", D, D},
    {"pidfd_getfd", D, D},
    // Calls that go round the others' checks.
    {"io_uring_setup", D, D},
    {"io_uring_enter", D, D},
    {"io_uring_register", D, D},
    {"open_by_handle_at", D, D},
    {"userfaultfd", D, D},
    {"perf_event_open", D, D},
    {"bpf", D, D},
    // The system's own: mounts, keys, kernels, the clock, the machine.
    {"mount", D, D},
    {"umount2", D, D},
    {"mount_setattr", D, D},
    {"move_mount", D, D},
    {"open_tree", D, D},
    {"open_tree_attr", D, D},
    {"fsopen", D, D},
    {"fsconfig", D, D},
    {"fsmount", D, D},
    {"fspick", D, D},
    {"pivot_root", D, D},
    {"chroot", D, D},
    {"keyctl", D, D},
    {"add_key", D, D},
    {"request_key", D, D},
    {"kexec_load", D, D},
    {"kexec_file_load", D, D},
    {"init_module", D, D},
    {"finit_module", D, D},
    {"delete_module", D, D},
    {"reboot", D, D},
    {"clock_settime", D, D},
    {"clock_adjtime", D, D},
    {"adjtimex", D, D},
    {"settimeofday", D, D},
    {"swapon", D, D},
    {"swapoff", D, D},
    {"acct", D, D},
    {"quotactl", D, D},
    {"quotactl_fd", D, D},
    {"iopl", D, D},
    {"ioperm", D, D},
    {"sethostname", D, D},
    {"setdomainname", D, D},
    {"vhangup", D, D},
    {"syslog", D, D},
    {"lsm_set_self_attr", D, D},
};

// Calls newer than the library may be: their numbers, the same on x86-64 and
// i386 (as for every call since 5.1).
struct NewerCall {
  const char* name;
  int number;
};
const NewerCall NEWER_CALLS[] = {{"fchmodat2", 452}, {"lsm_set_self_attr", 460},
                                 {"setxattrat", 463}, {"removexattrat", 466},
                                 {"open_tree_attr", 467}, {"file_setattr", 469}};

constexpr uint64_t NAMESPACE_FLAGS = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                     CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// An archiver's filter comes in two parts too, which together do what
// ARCHIVER does: KEEPER, everything but the denial of a session of its own,
// which the keepers' maker holds (and so every keeper and every program it
// starts), and SESSION, that denial alone, which each program's process puts
// on once it has made its session. A keeper so needs no filter compiled for
// each program it starts.
enum class Role { RUN, HELPER, ARCHIVER, KEEPER, SESSION };

// What `role` does with the call of `rule`.
Use use_of(Role role, const CallRule& rule) {
  const bool session = std::strcmp(rule.name, "setsid") == 0;
  switch (role) {
    case Role::RUN:
      return rule.run;
    case Role::HELPER:
      return rule.helper;
    case Role::ARCHIVER:
      return rule.archiver;
    case Role::KEEPER:
      return session ? Use::ALLOW : rule.archiver;
    case Role::SESSION:
      return session ? rule.archiver : Use::ALLOW;
  }
  return Use::ALLOW;
}


// Where a call's open flags are.
unsigned flags_argument(const char* name) { return std::strcmp(name, "open") == 0 ? 1 : 2; }

int number_of(const char* name) {
  const int number = seccomp_syscall_resolve_name(name);
  if (number != __NR_SCMP_ERROR) return number;
  for (const NewerCall& call : NEWER_CALLS)
    if (std::strcmp(call.name, name) == 0) return call.number;
  return -1;
}

// Adds what `use` says for one call; a call the machine does not have is
// passed over.
bool add_rule(scmp_filter_ctx context, bool denying, const char* name, int number, Use use,
              pid_t self) {
  const uint32_t denied = SCMP_ACT_ERRNO(EPERM);
  int result = 0;
  switch (use) {
    case Use::ALLOW:
      result = seccomp_rule_add(context, SCMP_ACT_ALLOW, number, 0);
      break;
    case Use::DENY:
      result = seccomp_rule_add(context, denied, number, 0);
      break;
    case Use::ABSENT:
      result = seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), number, 0);
      break;
    case Use::NOTHING:
      result = seccomp_rule_add(context, SCMP_ACT_ERRNO(0), number, 0);
      break;
    case Use::NO_TRUNCATE:
      // Under a filter that denies what it does not name, the call is
      // allowed without the flag; under one that allows, denied with it.
      result = denying
                   ? seccomp_rule_add(context, SCMP_ACT_ALLOW, number, 1,
                                      SCMP_CMP(flags_argument(name), SCMP_CMP_MASKED_EQ, O_TRUNC, 0))
                   : seccomp_rule_add(context, denied, number, 1,
                                      SCMP_CMP(flags_argument(name), SCMP_CMP_MASKED_EQ, O_TRUNC,
                                               O_TRUNC));
      break;
    case Use::OWN:
      result = seccomp_rule_add(context, SCMP_ACT_ALLOW, number, 1,
                                SCMP_A0(SCMP_CMP_EQ, static_cast<uint64_t>(self), 0));
      break;
    case Use::NO_NAMESPACE:
      // Any one of the flags is enough to deny: one rule a flag.
      for (uint64_t flag = 1; flag != 0 && result == 0; flag <<= 1) {
        if ((NAMESPACE_FLAGS & flag) == 0) continue;
        result = seccomp_rule_add(context, denied, number, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag));
      }
      break;
  }
  // A call this machine lacks (EDOM, EFAULT) leaves nothing to filter; a
  // rule that says what the default says already is refused (EACCES).
  return result == 0 || result == -EDOM || result == -EFAULT || result == -EACCES;
}

// The process id a helper's filter is made with; each helper puts its own in
// its place. (A process id is below 2^22.)
constexpr uint32_t SOME_HELPER = 0x7ffffffe;

// Makes the filter of `role`; empty when it cannot be made. A helper's names
// SOME_HELPER as the one process it may signal.
std::vector<sock_filter> make_filter(Role role) {
  std::vector<sock_filter> code;
  const bool helper = role == Role::HELPER;
  const uint32_t fallback = helper ? SCMP_ACT_ERRNO(EPERM) : SCMP_ACT_ALLOW;
  scmp_filter_ctx context = seccomp_init(fallback);
  if (context == nullptr) return code;
  // no_new_privs is set by whoever installs it; a call of another machine
  // than ours (i386 on x86-64) is denied, unless an archiver's: a 32-bit
  // program has the same calls denied.
  seccomp_attr_set(context, SCMP_FLTATR_CTL_NNP, 0);
  seccomp_attr_set(context, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM));
  // The calls looked up as a tree rather than one after another: a call with
  // arguments to look at (every open) is not held up by the whole list.
  seccomp_attr_set(context, SCMP_FLTATR_CTL_OPTIMIZE, 2);
  const bool archiver = role == Role::ARCHIVER || role == Role::KEEPER || role == Role::SESSION;
  if (archiver && seccomp_arch_native() == SCMP_ARCH_X86_64)
    seccomp_arch_add(context, SCMP_ARCH_X86);
  bool made = true;
  for (const CallRule& rule : CALLS) {
    const Use use = use_of(role, rule);
    // What the filter does anyway needs no rule.
    if ((helper && use == Use::DENY) || (!helper && use == Use::ALLOW)) continue;
    const int number = number_of(rule.name);
    if (number < 0) continue;
    made = add_rule(context, helper, rule.name, number, use, static_cast<pid_t>(SOME_HELPER)) && made;
  }
  // The program, taken out through a memory file.
  int memory = made ? static_cast<int>(syscall(SYS_memfd_create, "naro-filter", MFD_CLOEXEC)) : -1;
  if (memory >= 0 && seccomp_export_bpf(context, memory) == 0) {
    off_t size = lseek(memory, 0, SEEK_END);
    if (size > 0 && size % static_cast<off_t>(sizeof(sock_filter)) == 0) {
      code.resize(static_cast<size_t>(size) / sizeof(sock_filter));
      if (pread(memory, code.data(), static_cast<size_t>(size), 0) != size) code.clear();
    }
  }
  if (memory >= 0) close(memory);
  seccomp_release(context);
  return code;
}

// One program as the definition of an array named `name`.
std::string array_of(const char* name, const std::vector<sock_filter>& code) {
  std::string text = "constexpr sock_filter " + std::string(name) + "[] = {\n";
  char step[64];
  for (const sock_filter& s : code) {
    std::snprintf(step, sizeof step, "    {0x%04x, %u, %u, 0x%08x},\n", s.code, s.jt, s.jf, s.k);
    text += step;
  }
  return text + "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: filter_maker OUTPUT\n");
    return 2;
  }
  struct Made {
    const char* name;
    Role role;
  };
  std::string text =
      "// The system-call filters' programs, made by the filter maker when naro was\n"
      "// built (src/platform/filter_maker.cc). Not to be edited.\n"
      "namespace naro::platform::programs {\n\n";
  char someHelper[96];
  std::snprintf(someHelper, sizeof someHelper, "constexpr uint32_t SOME_HELPER = 0x%08x;\n\n",
                SOME_HELPER);
  text += someHelper;
  for (const Made& made : {Made{"RUN", Role::RUN}, Made{"HELPER", Role::HELPER},
                           Made{"ARCHIVER", Role::ARCHIVER}, Made{"KEEPER", Role::KEEPER},
                           Made{"SESSION", Role::SESSION}}) {
    const std::vector<sock_filter> code = make_filter(made.role);
    if (code.empty() || code.size() > BPF_MAXINSNS) {
      std::fprintf(stderr, "filter_maker: the %s filter could not be made\n", made.name);
      return 1;
    }
    text += array_of(made.name, code) + "\n";
  }
  text += "}  // namespace naro::platform::programs\n";
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "filter_maker: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
