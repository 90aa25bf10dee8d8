// The process itself and the machine it runs on.
#include "platform/this_process.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace naro::platform {

std::string program_path(const char* argument0) {
  char resolved[4096];
  ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  // readlink adds no terminating null, so the string is built from the returned length.
  if (length > 0) return std::string(resolved, static_cast<size_t>(length));
  return argument0 != nullptr ? std::string(argument0) : std::string();
}

void open_closed_standard_streams() {
  // Ascending order matters, as open takes the lowest free number: with 0 and 2 closed, 0 is
  // filled first, then 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // The lowest free number is the closed one.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

unsigned usable_cpus() {
  cpu_set_t set;
  // The affinity mask can be smaller than the machine: bound to 2 of 8 CPUs, this gives 2.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; the result is never below 1.
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace naro::platform
