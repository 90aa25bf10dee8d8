// Confinement: whatever reads a stranger's upload can touch little else. The
// kernel's Landlock restricts a process for good (it and everything it starts
// later), with no_new_privs set first. What a confined process may still do:
//
//   - read what a program needs to run: the system's program and library
//     directories (/usr, /bin, /sbin, /lib*), which hold the locales and the
//     time zones too; of /etc only the loader's cache and the local time zone
//     (not the rest: as root /etc holds secrets); /dev/null, /dev/zero and
//     /dev/urandom;
//   - run programs from those directories and from the `programDirs`;
//   - read the `readable` paths (a directory and all beneath it, or a file),
//     and the `readableFiles`: descriptors (O_PATH) of files resolved once,
//     earlier; one that is not a regular file is granted nothing;
//   - write, make and remove anything beneath `scratch`; with `truncation`,
//     truncate only there (and /dev/null): without it truncation is not
//     Landlock's to rule (the system-call filter of helpers denies it);
//   - remove files in the `removableIn` directories, and empty directories
//     in the `emptyDirsRemovableIn` (where scratch directories are made);
//   - with `ownProcess`, read its own /proc entries (the sanitizers' reports
//     need them); with `processes`, all of /proc that tracing rights do not
//     guard: the processes it starts later narrow that to their own
//     entries, and those entries are only known once they are there.
//     (Memory, environment and descriptors of processes outside stay out of
//     reach, as a confined process may not trace them.)
//
// From ABI 4 it may neither bind nor connect a TCP port, from ABI 10 no UDP
// port either; from ABI 6 it may not signal a process, nor reach an abstract
// unix socket, outside the confinement it is in (processes it started later
// are inside); from ABI 9 it may not connect to a socket by its path. Descriptors
// open before are not affected: outputs are opened first. Each feature is
// used as far as the running kernel offers it; without Landlock nothing is
// confined and nothing is said.
#ifndef NARO_PLATFORM_CONFINEMENT_H_
#define NARO_PLATFORM_CONFINEMENT_H_

#include <linux/filter.h>
#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace naro::platform {

struct Confinement {
  std::vector<std::string> readable;
  std::vector<int> readableFiles;
  std::string scratch;  // "" for none
  std::vector<std::string> removableIn;
  std::vector<std::string> emptyDirsRemovableIn;
  std::vector<std::string> programDirs;
  bool ownProcess = false;
  bool processes = false;
  bool truncation = false;
};

// The Landlock ABI version the running kernel offers; 0 without Landlock (or
// in a build made without confinement, for comparison).
int confinement_abi();

// Confines the calling process for the rest of its life. False when it is not
// confined (no Landlock, or the kernel refused); the process then runs as
// before.
bool confine(const Confinement& confinement);

// Looks up once the paths that every ruleset of the run has rules for (the
// system's directories and files, and the `programDirs`), so that rulesets
// made later, in this process or in the processes forked from it, take their
// rules from the descriptors held, until forget_held_paths closes them. A
// path is then taken as it was when it was held.
void hold_paths(const Confinement& confinement);
void forget_held_paths();

// Gives up every capability, in every set (bounding, ambient, effective,
// permitted, inheritable), but the one that lets root read any file: the run
// reads every upload, whatever its owner and mode, and so may what describes
// them (Landlock still bounds what they read). System calls only, so that it
// is safe in a child that shares our memory. False when a set could not be
// emptied.
bool drop_capabilities();

// Gives up every capability but that one in the bounding set, and the
// ambient set, for this process and every process it makes from now on
// (both are inherited), while it keeps the others it has: what the run does
// once before it forks its helpers, whose own drop_capabilities then has
// only the other sets to empty. False when nothing was dropped (no right to
// change the bounding set: an ordinary user's).
bool drop_bounding_set();

// What a program is started with: the same as run_program asks of
// posix_spawn.
struct ProgramStart {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* workingDir = nullptr;  // nullptr: ours
  // Its standard output; -1 for /dev/null, which is then its standard error
  // too. Standard input is /dev/null, standard error /dev/null or
  // `errorFile`, made anew (it must not exist yet); nothing else of ours
  // stays open in it but `passed`, a descriptor it is given as number
  // `passedAs` (-1: none).
  int output = -1;
  const char* errorFile = nullptr;
  // Its standard error, when not -1 (and `errorFile` is nullptr): a
  // descriptor of ours; standard output is then /dev/null unless `output`.
  int errors = -1;
  int passed = -1;
  int passedAs = 3;
  // Signals whose action it starts with is the default; every signal is let
  // through, and it runs in a session of its own.
  sigset_t defaults{};
  // The largest file it may write (0: no limit) and the processor time it
  // may take (0: no limit), both limits it cannot raise.
  size_t fileSizeLimit = 0;
  int cpuSeconds = 0;
  // Its system-call filter (see syscall_filter.h); nullptr for none.
  const sock_fprog* filter = nullptr;
};

// Starts a program confined as `confinement` says (its own ruleset, on top of
// the caller's), with no capability but the one above, ended by the kernel
// should the caller die, while the caller stays as it is. 0 with `pid` set, or the
// error number of what failed (the working directory, execve, a ruleset that
// could not be made for want of descriptors or memory: a program never starts
// less confined than asked). Without Landlock it starts unconfined.
int start_confined(const Confinement& confinement, const ProgramStart& start, pid_t& pid);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_CONFINEMENT_H_
