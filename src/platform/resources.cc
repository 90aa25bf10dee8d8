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
  // (up to 32 MiB), after which such blocks stay in its heap. Fixed here, a
  // block of 512 KiB or more is always a mapping of its own, unmapped when
  // freed; smaller ones, such as the 256 KiB that libarchive's ZIP reader
  // takes for every archive, stay in the heap for the next file rather than
  // cost a mapping, its page faults and its unmapping each time. The heap
  // keeps up to 1 MiB free at its top, so that such a block freed there is
  // not given back only to be taken again for the next file.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace naro::platform
