// The filters' programs are made when naro is built (filter_maker.cc, from
// one table), so that a process installs a finished program and makes none.
#include "platform/syscall_filter.h"

#include <errno.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>

#ifndef NARO_NO_CONFINEMENT
#include "platform/syscall_filter_programs.inc"
#endif

namespace naro::platform {

#ifndef NARO_NO_CONFINEMENT

namespace {

template <size_t N>
sock_fprog program_of(const sock_filter (&code)[N]) {
  static_assert(N > 0 && N <= BPF_MAXINSNS);
  // The kernel only reads it.
  return sock_fprog{static_cast<unsigned short>(N), const_cast<sock_filter*>(code)};
}

}  // namespace

namespace {

// Set in the process that put the keepers' filter on itself, and so in every
// process forked from it, which holds that filter too.
bool holdsKeeperFilter = false;

}  // namespace

const sock_fprog* archiver_filter() {
  static const sock_fprog program = program_of(programs::ARCHIVER);
  return &program;
}

bool filter_keepers() {
  static const sock_fprog program = program_of(programs::KEEPER);
  if (!install_filter(&program)) return false;
  holdsKeeperFilter = true;
  return true;
}

const sock_fprog* archiver_start_filter() {
  static const sock_fprog session = program_of(programs::SESSION);
  return holdsKeeperFilter ? &session : archiver_filter();
}

// Nothing is left to make: the helpers' filter was made when the program was
// built, and each helper puts its own process id in (filter_helper).
void prepare_helper_filter() {}

bool filter_helper() {
  // A copy with this helper's own process id where the program names one.
  sock_filter code[std::size(programs::HELPER)];
  for (size_t i = 0; i < std::size(code); ++i) {
    code[i] = programs::HELPER[i];
    sock_filter& step = code[i];
    if (BPF_CLASS(step.code) == BPF_JMP && BPF_OP(step.code) == BPF_JEQ &&
        BPF_SRC(step.code) == BPF_K && step.k == programs::SOME_HELPER)
      step.k = static_cast<uint32_t>(getpid());
  }
  const sock_fprog program = program_of(code);
  return install_filter(&program);
}

bool filter_run() {
  static const sock_fprog program = program_of(programs::RUN);
  return install_filter(&program);
}

#else

const sock_fprog* archiver_filter() { return nullptr; }
bool filter_keepers() { return false; }
const sock_fprog* archiver_start_filter() { return nullptr; }
void prepare_helper_filter() {}
bool filter_helper() { return false; }
bool filter_run() { return false; }

#endif

__attribute__((no_sanitize("address", "undefined"))) bool install_filter(
    const sock_fprog* filter) {
  if (filter == nullptr) return false;
  if (syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_prctl, PR_SET_SECCOMP, 2 /* SECCOMP_MODE_FILTER */, filter, 0, 0) == 0;
}

}  // namespace naro::platform
