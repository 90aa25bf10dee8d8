// Running out of a resource: descriptors, memory, processes. Such a failure
// says nothing about the file or the program at hand, so it is never taken
// for "not there" or "no description": the caller tries once more after a
// short pause, and if it fails again the run ends with the system's reason.
#ifndef NARO_PLATFORM_RESOURCES_H_
#define NARO_PLATFORM_RESOURCES_H_

#include <functional>
#include <string>

namespace naro::platform {

// True for the errors that mean the process or the system ran out of
// something: EMFILE, ENFILE (descriptors), ENOMEM, ENOBUFS (memory), EAGAIN
// (what fork says at the process limit).
bool is_out_of_resources(int error);

// Calls `attempt`, which fails as system calls do (a negative result, errno
// set). When it fails for want of a resource, waits a moment and calls it
// once more. Returns the last attempt's result; errno is the last attempt's.
int with_one_retry(const std::function<int()>& attempt);

// "Error: Out of resources (REASON).\n", REASON being strerror's text for
// `error`.
std::string out_of_resources_message(int error);

// Memory that cannot be had ends the run as any resource does, wherever it
// was asked for: in naro's own code it is a std::bad_alloc, caught where the
// run ends. The C libraries naro calls report it as a failure with errno (or
// their own error number) ENOMEM; errno is cleared before such a call.
// Throws std::bad_alloc when `libraryError` or errno says so.
void end_if_out_of_memory(int libraryError = 0);

// Large blocks are taken from the system for each use and given back when
// freed, rather than kept by the allocator for the next: no process keeps
// the size of the largest description it ever held. Called first thing.
void give_back_large_blocks();

}  // namespace naro::platform

#endif  // NARO_PLATFORM_RESOURCES_H_
