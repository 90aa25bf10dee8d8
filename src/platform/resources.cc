#include "platform/resources.h"

#include <malloc.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace naro::platform {

namespace {

// Long enough for a helper or an archiver to finish and give back what it
// held, short enough not to be noticed.
constexpr long RETRY_PAUSE_NS = 50L * 1000 * 1000;

void pause_before_retry() {
  struct timespec pause = {0, RETRY_PAUSE_NS};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool is_out_of_resources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS ||
         error == EAGAIN;
}

int with_one_retry(const std::function<int()>& attempt) {
  int result = attempt();
  if (result >= 0 || !is_out_of_resources(errno)) return result;
  pause_before_retry();
  return attempt();
}

std::string out_of_resources_message(int error) {
  return std::string("Error: Out of resources (") + std::strerror(error) + ").\n";
}

void end_if_out_of_memory(int libraryError) {
  if (libraryError == ENOMEM || errno == ENOMEM) throw std::bad_alloc();
}

void give_back_large_blocks() {
#ifdef M_MMAP_THRESHOLD
  // The C library's own choice of threshold grows to the largest block freed
  // (up to 32 MiB), after which such blocks stay in its heap. Fixed here, at
  // its starting value, a block of 128 KiB or more is always a mapping of its
  // own, unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace naro::platform
