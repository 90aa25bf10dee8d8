// The system calls a confined process may make, as a seccomp filter. Landlock
// decides which files and ports a process reaches; it does not see a change of
// a file's mode, owner, times or extended attributes, nor a socket of a family
// it does not know. The filter does:
//
//   - a helper, which only parses, gets an allow-list: what reading files,
//     holding memory, waiting and answering need, and nothing else (every other
//     call fails with EPERM). It opens nothing for truncation.
//   - an archiver, a program we did not write, gets a deny-list: no socket of
//     any family (it is handed none), no truncation by name, no way out of its
//     process group, no tracing, mounts, namespaces, BPF, keys, kernel images,
//     reboots or clock setting: each denial fails with EPERM. A change of a
//     file's mode, owner, times or extended attributes changes nothing and is
//     said to have worked, as archivers that set the times of what they
//     extract fail on a refusal.
//   - the run's own process is filtered only where Landlock no longer rules
//     it: it opens nothing for truncation and truncates nothing by name.
//
// Their programs are made when naro is built (filter_maker.cc), so that a
// process only installs one. Without seccomp (or in a build made without
// confinement) nothing is filtered and nothing is said.
#ifndef NARO_PLATFORM_SYSCALL_FILTER_H_
#define NARO_PLATFORM_SYSCALL_FILTER_H_

#include <linux/filter.h>
#include <sys/types.h>

namespace naro::platform {

// The filter of an archiver; nullptr when there is none.
// It is installed by the process about to run the program (see
// start_confined), with system calls only.
const sock_fprog* archiver_filter();

// The keepers' part of an archiver's filter: all of it but the denial of a
// session of its own, which a keeper's program makes before it runs. Put on
// the calling process (the keepers' maker) for the rest of its life, and so
// on every keeper and program it starts; false when it is not filtered.
bool filter_keepers();

// The filter a program's process installs once it has made its session: in
// a process that holds the keepers' part already, the rest (the denial of a
// session), else the whole of archiver_filter(). Together they do what
// archiver_filter() does.
const sock_fprog* archiver_start_filter();

// What the helpers' filter needs before they are forked: nothing any more,
// as it is made when naro is built.
void prepare_helper_filter();

// Puts the helper's filter on the calling process for the rest of its life,
// with its own process id as the one it may signal. False when it is not
// filtered.
bool filter_helper();

// Puts the run's filter on the calling process for the rest of its life.
bool filter_run();

// Installs a finished filter on the calling thread, with no_new_privs; makes
// system calls only, so it is safe in a child that shares our memory. False
// when the kernel refused.
bool install_filter(const sock_fprog* filter);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_SYSCALL_FILTER_H_
