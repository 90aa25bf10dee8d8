// The process itself and the machine it runs on.
#include "platform/this_process.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>

namespace naro::platform {

std::string program_path(const char* argument0) {
  // The name the system was given to start the program by, its links
  // resolved, names the file it started, as /proc/self/exe does; a few
  // lookups of names cost less than making this process's entries in /proc
  // (about 1% of a single-file run). /proc is asked only when the name does
  // not resolve (a program started through a descriptor).
  char resolved[PATH_MAX];
  const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (started != nullptr && ::realpath(started, resolved) != nullptr) return resolved;
  ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (length > 0) return std::string(resolved, static_cast<size_t>(length));
  return argument0 != nullptr ? std::string(argument0) : std::string();
}

void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // The lowest free number is the closed one.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

unsigned usable_cpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace naro::platform
