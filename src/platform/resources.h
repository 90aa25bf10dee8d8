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

}  // namespace naro::platform

#endif  // NARO_PLATFORM_RESOURCES_H_
